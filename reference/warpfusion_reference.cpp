/*
 * Blends two affinely warped frames into one output frame, on the host, with a mask setting the
 * mix. Run walks the global range and WorkItem fills one 2x2 luma block and its chroma pair. Every
 * output pixel is mapped back to a position in each source, and where those positions fall picks
 * one of four cases: blend both, interpolated left only, nearest right, or nearest left. The tests
 * on the positions come before the sample reads and keep their indices inside the source frames.
 */
#include "reference/warpfusion_reference.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "reference/bilinear.h"
#include "reference/device_arithmetic.h"

namespace veruz::reference {
namespace {

// Truncation equals floor only for non-negative positions, and the right and lower neighbours are
// read even when the fraction is 0. Callers must therefore keep u and v at least one sample short
// of the last column and row.
template <typename T>
float Bilinear(const T* p, int stride, float u, float v) {
    int ui = static_cast<int>(u);
    int vi = static_cast<int>(v);
    float fu = u - static_cast<float>(ui);
    float fv = v - static_cast<float>(vi);
    return BilinearSamples(p[ui + vi * stride], p[ui + 1 + vi * stride], p[ui + (vi + 1) * stride],
                           p[ui + 1 + (vi + 1) * stride], fu, fv);
}

// OpenCL convert_int_sat (round toward zero, NaN to 0).
int ConvertIntSat(float f) {
    // NaN needs its own test because it fails both comparisons below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(f)) return 0;
    // 2147483648 is 2^31, one more than INT_MAX; INT_MAX itself has no exact float value, so the
    // limit is tested with >=.
    if (f >= 2147483648.0f) return INT_MAX;
    if (f <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(f);
}

// Tells whether all four bilinear neighbours exist. With w = 8 the limit is u = 6, which reads
// columns 6 and 7. NaN fails the comparisons and counts as outside.
bool Inside(float u, float v, int w, int h) {
    return u >= 0.0f && u <= static_cast<float>(w - 2) && v >= 0.0f &&
           v <= static_cast<float>(h - 2);
}

// Wider than Inside, for reads of a single sample: with w = 8 it accepts about -0.01 to 7.01,
// which truncates to columns 0 to 7. The slack lets positions that rounding pushed just over the
// edge still count.
bool InMargin(float u, float v, int w, int h) {
    return u >= -0.01f && u <= static_cast<float>(w) - 0.99f && v >= -0.01f &&
           v <= static_cast<float>(h) - 0.99f;
}

// One work-item. kRoundLuma: 8-bit adds 128 before the luma shift, 16-bit truncates.
// kSkipOutside: 16-bit returns for blocks outside uWidth x uHeight.
template <typename T, bool KRoundLuma, bool KSkipOutside>
void WorkItem(const T* leftImg, const T* rightImg, T* resImg, const uint8_t* maskImg,
              const FusionLaunch& launch, int gx, int gy) {
    // The kernel takes the sizes as unsigned and works with them as int.
    const FusionGeometry& g = launch.geometry;
    const FusionAffine& L = launch.transforms.left;
    const FusionAffine& R = launch.transforms.right;
    const int W = static_cast<int>(g.width), H = static_cast<int>(g.height);
    const int inStride = static_cast<int>(g.inStride), outStride = static_cast<int>(g.outStride);
    const int maskStride = static_cast<int>(g.maskStride);
    const int leftWeight = launch.transforms.leftWeight;
    // Frame steps per mask step, measured between first and last samples so that the corners
    // coincide. A frame width of 9 and a mask width of 5 give 8 / 4 = 2, so xr = 6 reads mask
    // column 3.
    float maskScalex =
        Divide(static_cast<float>(W - 1), static_cast<float>(static_cast<int>(g.maskWidth) - 1));
    float maskScaley =
        Divide(static_cast<float>(H - 1), static_cast<float>(static_cast<int>(g.maskHeight) - 1));
    if (KSkipOutside && (2 * gx >= W || 2 * gy >= H)) return;

    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            int x = 2 * gx + i;
            int y = 2 * gy + j;
            float X = static_cast<float>(x);
            float Y = static_cast<float>(y);
            // Maps the output pixel back into the left frame: the offset from the start point goes
            // through the 2x2 matrix, then b is added. The terms are summed in this order because
            // another order could round differently.
            float xl = L.a[0] * (X - L.startX) + L.a[1] * (Y - L.startY) + L.b[0];
            float yl = L.a[2] * (X - L.startX) + L.a[3] * (Y - L.startY) + L.b[1];
            float xr = R.a[0] * (X - R.startX) + R.a[1] * (Y - R.startY) + R.b[0];
            float yr = R.a[2] * (X - R.startX) + R.a[3] * (Y - R.startY) + R.b[1];
            // One chroma pair serves the whole block, and its source position is that of the
            // block's top-left pixel.
            bool chroma = i == 0 && j == 0;
            // Meaningful only when chroma is set: x is then even, so ro and ro + 1 are the two
            // elements of one interleaved pair.
            int ro = g.uvOut + x + (y >> 1) * outStride;
            T* luma = &resImg[x + y * outStride];

            if (Inside(xl, yl, W, H)) {
                int xli = static_cast<int>(xl);
                int yli = static_cast<int>(yl);
                float fLeft = Bilinear(leftImg, inStride, xl, yl);
                // Clearing the low bit of the column lands on the first element of a pair: xli = 7
                // gives offset 6. Chroma is not interpolated.
                int li = g.uvIn + 2 * (xli >> 1) + (yli >> 1) * inStride;
                if (Inside(xr, yr, W, H)) {
                    int xri = static_cast<int>(xr);
                    int yri = static_cast<int>(yr);
                    float fRight = Bilinear(rightImg, inStride, xr, yr);
                    // The mask is looked up at the right frame's position, not at the output
                    // pixel.
                    float fMask = Bilinear(maskImg, maskStride, Divide(xr, maskScalex),
                                           Divide(yr, maskScaley));
                    // Weight of the left frame in 1/256 steps: mask 0 gives 256, left only, and
                    // mask 255 brings it down to leftWeight. Mask 85 with leftWeight 64 gives
                    // about 256 - 64 = 192.
                    int w = static_cast<int>(
                        256.0f - Divide(fMask * static_cast<float>(256 - leftWeight), 255.0f));
                    // The sum is cut to an integer before the shift. Left 100, right 51 and w =
                    // 128 give 19328, which becomes 76 with the added 128 and 75 without it.
                    int blend = static_cast<int>(fLeft * static_cast<float>(w) +
                                                 static_cast<float>(256 - w) * fRight);
                    *luma = static_cast<T>((KRoundLuma ? blend + 128 : blend) >> 8);
                    if (chroma) {
                        int ri = g.uvIn + 2 * (xri >> 1) + (yri >> 1) * inStride;
                        // Chroma is blended in integers and rounded for both sample types, unlike
                        // luma, where KRoundLuma decides.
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
            } else if (InMargin(xr, yr, W, H)) {
                // The right frame wins here even if the left position is only slightly outside.
                // InMargin has already bounded xr and yr, so the plain cast is defined.
                int xri = std::clamp(static_cast<int>(xr), 0, W - 1);
                int yri = std::clamp(static_cast<int>(yr), 0, H - 1);
                *luma = rightImg[xri + yri * inStride];
                if (chroma) {
                    int ri = g.uvIn + 2 * (xri >> 1) + (yri >> 1) * inStride;
                    resImg[ro] = rightImg[ri];
                    resImg[ro + 1] = rightImg[ri + 1];
                }
            } else {
                // Neither test bounds xl and yl here, so they may be huge or NaN; they must
                // saturate before the clamp to the nearest edge sample.
                int xli = std::clamp(ConvertIntSat(xl), 0, W - 1);
                int yli = std::clamp(ConvertIntSat(yl), 0, H - 1);
                *luma = leftImg[xli + yli * inStride];
                if (chroma) {
                    int li = g.uvIn + 2 * (xli >> 1) + (yli >> 1) * inStride;
                    resImg[ro] = leftImg[li];
                    resImg[ro + 1] = leftImg[li + 1];
                }
            }
        }
    }
}

template <typename T, bool KRoundLuma, bool KSkipOutside>
void Run(const T* leftImg, const T* rightImg, T* resImg, const uint8_t* maskImg,
         const FusionLaunch& launch, size_t globalX, size_t globalY) {
    // Work-items read only the sources and write only their own block, so with separate buffers
    // the order of the loops does not affect the result.
    for (size_t gy = 0; gy < globalY; gy++)
        for (size_t gx = 0; gx < globalX; gx++)
            WorkItem<T, KRoundLuma, KSkipOutside>(leftImg, rightImg, resImg, maskImg, launch,
                                                  static_cast<int>(gx), static_cast<int>(gy));
}

}  // namespace

void warpfusion_8bit_ION(const uint8_t* leftImg, const uint8_t* rightImg, uint8_t* resImg,
                         const uint8_t* maskImg, const FusionLaunch& launch, size_t globalX,
                         size_t globalY) {
    Run<uint8_t, true, false>(leftImg, rightImg, resImg, maskImg, launch, globalX, globalY);
}

void warpfusion_16bit_ION(const uint16_t* leftImg, const uint16_t* rightImg, uint16_t* resImg,
                          const uint8_t* maskImg, const FusionLaunch& launch, size_t globalX,
                          size_t globalY) {
    // Skipping outside blocks lets the global range be larger than the frame, for example when
    // rounded up; the 8-bit variant has no such check.
    Run<uint16_t, false, true>(leftImg, rightImg, resImg, maskImg, launch, globalX, globalY);
}

}  // namespace veruz::reference
