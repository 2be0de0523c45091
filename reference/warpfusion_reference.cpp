#include "reference/warpfusion_reference.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "reference/device_arithmetic.h"

namespace veruz::ref {
namespace {

// Geometry and transforms of one launch, as the kernel receives them.
struct FusionParams {
    int uWidth, uHeight, uInStride, uOutStride;
    float aLeft00, aLeft01, aLeft10, aLeft11, bLeft0, bLeft1;
    float aRight00, aRight01, aRight10, aRight11, bRight0, bRight1;
    int leftWeight;
    float startx_l, starty_l, startx_r, starty_r;
    int uvInOffset, uvOutOffset;
    int maskWidth, maskHeight, maskStride;
};

template <typename T>
float bilinear(const T* p, int stride, float u, float v) {
    int ui = static_cast<int>(u);
    int vi = static_cast<int>(v);
    float fu = u - static_cast<float>(ui);
    float fv = v - static_cast<float>(vi);
    int z00 = p[ui + vi * stride];
    int z01 = p[ui + 1 + vi * stride];
    int z10 = p[ui + (vi + 1) * stride];
    int z11 = p[ui + 1 + (vi + 1) * stride];
    float t0 = fv * static_cast<float>(z10 - z00) + static_cast<float>(z00);
    float t1 = fv * static_cast<float>(z11 - z01) + static_cast<float>(z01);
    return fu * (t1 - t0) + t0;
}

// OpenCL convert_int_sat (round toward zero, NaN to 0).
int convert_int_sat(float f) {
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return INT_MAX;
    if (f <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(f);
}

bool inside(float u, float v, int w, int h) {
    return u >= 0.0f && u <= static_cast<float>(w - 2) && v >= 0.0f &&
           v <= static_cast<float>(h - 2);
}

bool in_margin(float u, float v, int w, int h) {
    return u >= -0.01f && u <= static_cast<float>(w) - 0.99f && v >= -0.01f &&
           v <= static_cast<float>(h) - 0.99f;
}

// One work-item. kRoundLuma: 8-bit adds 128 before the luma shift, 16-bit truncates.
// kSkipOutside: 16-bit returns for blocks outside uWidth x uHeight.
template <typename T, bool kRoundLuma, bool kSkipOutside>
void work_item(const T* leftImg, const T* rightImg, T* resImg, const uint8_t* maskImg,
               const FusionParams& p, int gx, int gy) {
    float maskScalex =
        Divide(static_cast<float>(p.uWidth - 1), static_cast<float>(p.maskWidth - 1));
    float maskScaley =
        Divide(static_cast<float>(p.uHeight - 1), static_cast<float>(p.maskHeight - 1));
    if (kSkipOutside && (2 * gx >= p.uWidth || 2 * gy >= p.uHeight)) return;

    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            int x = 2 * gx + i;
            int y = 2 * gy + j;
            float X = static_cast<float>(x);
            float Y = static_cast<float>(y);
            float xl = p.aLeft00 * (X - p.startx_l) + p.aLeft01 * (Y - p.starty_l) + p.bLeft0;
            float yl = p.aLeft10 * (X - p.startx_l) + p.aLeft11 * (Y - p.starty_l) + p.bLeft1;
            float xr = p.aRight00 * (X - p.startx_r) + p.aRight01 * (Y - p.starty_r) + p.bRight0;
            float yr = p.aRight10 * (X - p.startx_r) + p.aRight11 * (Y - p.starty_r) + p.bRight1;
            bool chroma = i == 0 && j == 0;
            int ro = p.uvOutOffset + x + (y >> 1) * p.uOutStride;
            T* luma = &resImg[x + y * p.uOutStride];

            if (inside(xl, yl, p.uWidth, p.uHeight)) {
                int xli = static_cast<int>(xl);
                int yli = static_cast<int>(yl);
                float fLeft = bilinear(leftImg, p.uInStride, xl, yl);
                int li = p.uvInOffset + 2 * (xli >> 1) + (yli >> 1) * p.uInStride;
                if (inside(xr, yr, p.uWidth, p.uHeight)) {
                    int xri = static_cast<int>(xr);
                    int yri = static_cast<int>(yr);
                    float fRight = bilinear(rightImg, p.uInStride, xr, yr);
                    float fMask = bilinear(maskImg, p.maskStride, Divide(xr, maskScalex),
                                           Divide(yr, maskScaley));
                    int w = static_cast<int>(
                        256.0f - Divide(fMask * static_cast<float>(256 - p.leftWeight), 255.0f));
                    int blend = static_cast<int>(fLeft * static_cast<float>(w) +
                                                 static_cast<float>(256 - w) * fRight);
                    *luma = static_cast<T>((kRoundLuma ? blend + 128 : blend) >> 8);
                    if (chroma) {
                        int ri = p.uvInOffset + 2 * (xri >> 1) + (yri >> 1) * p.uInStride;
                        resImg[ro] =
                            static_cast<T>((leftImg[li] * w + (256 - w) * rightImg[ri] + 128) >> 8);
                        resImg[ro + 1] = static_cast<T>(
                            (leftImg[li + 1] * w + (256 - w) * rightImg[ri + 1] + 128) >> 8);
                    }
                } else {
                    *luma = static_cast<T>(fLeft);
                    if (chroma) {
                        resImg[ro] = leftImg[li];
                        resImg[ro + 1] = leftImg[li + 1];
                    }
                }
            } else if (in_margin(xr, yr, p.uWidth, p.uHeight)) {
                int xri = std::clamp(static_cast<int>(xr), 0, p.uWidth - 1);
                int yri = std::clamp(static_cast<int>(yr), 0, p.uHeight - 1);
                *luma = rightImg[xri + yri * p.uInStride];
                if (chroma) {
                    int ri = p.uvInOffset + 2 * (xri >> 1) + (yri >> 1) * p.uInStride;
                    resImg[ro] = rightImg[ri];
                    resImg[ro + 1] = rightImg[ri + 1];
                }
            } else {
                int xli = std::clamp(convert_int_sat(xl), 0, p.uWidth - 1);
                int yli = std::clamp(convert_int_sat(yl), 0, p.uHeight - 1);
                *luma = leftImg[xli + yli * p.uInStride];
                if (chroma) {
                    int li = p.uvInOffset + 2 * (xli >> 1) + (yli >> 1) * p.uInStride;
                    resImg[ro] = leftImg[li];
                    resImg[ro + 1] = leftImg[li + 1];
                }
            }
        }
    }
}

template <typename T, bool kRoundLuma, bool kSkipOutside>
void run(const T* leftImg, const T* rightImg, T* resImg, const uint8_t* maskImg,
         const FusionParams& p, size_t globalX, size_t globalY) {
    for (size_t gy = 0; gy < globalY; gy++)
        for (size_t gx = 0; gx < globalX; gx++)
            work_item<T, kRoundLuma, kSkipOutside>(leftImg, rightImg, resImg, maskImg, p,
                                                   static_cast<int>(gx), static_cast<int>(gy));
}

}  // namespace

void warpfusion_8bit_ION(const uint8_t* leftImg, const uint8_t* rightImg, uint8_t* resImg,
                         int uWidth, int uHeight, int uInStride, int uOutStride, float aLeft00,
                         float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
                         float aRight00, float aRight01, float aRight10, float aRight11,
                         float bRight0, float bRight1, int leftWeight, float startx_l,
                         float starty_l, float startx_r, float starty_r, int uvInOffset,
                         int uvOutOffset, const uint8_t* maskImg, int maskWidth, int maskHeight,
                         int maskStride, size_t globalX, size_t globalY) {
    FusionParams p{uWidth,     uHeight,     uInStride,  uOutStride, aLeft00,   aLeft01,  aLeft10,
                   aLeft11,    bLeft0,      bLeft1,     aRight00,   aRight01,  aRight10, aRight11,
                   bRight0,    bRight1,     leftWeight, startx_l,   starty_l,  startx_r, starty_r,
                   uvInOffset, uvOutOffset, maskWidth,  maskHeight, maskStride};
    run<uint8_t, true, false>(leftImg, rightImg, resImg, maskImg, p, globalX, globalY);
}

void warpfusion_16bit_ION(const uint16_t* leftImg, const uint16_t* rightImg, uint16_t* resImg,
                          int uWidth, int uHeight, int uInStride, int uOutStride, float aLeft00,
                          float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
                          float aRight00, float aRight01, float aRight10, float aRight11,
                          float bRight0, float bRight1, int leftWeight, float startx_l,
                          float starty_l, float startx_r, float starty_r, int uvInOffset,
                          int uvOutOffset, const uint8_t* maskImg, int maskWidth, int maskHeight,
                          int maskStride, size_t globalX, size_t globalY) {
    FusionParams p{uWidth,     uHeight,     uInStride,  uOutStride, aLeft00,   aLeft01,  aLeft10,
                   aLeft11,    bLeft0,      bLeft1,     aRight00,   aRight01,  aRight10, aRight11,
                   bRight0,    bRight1,     leftWeight, startx_l,   starty_l,  startx_r, starty_r,
                   uvInOffset, uvOutOffset, maskWidth,  maskHeight, maskStride};
    run<uint16_t, false, true>(leftImg, rightImg, resImg, maskImg, p, globalX, globalY);
}

}  // namespace veruz::ref
