#include "VERUZLib/DewarpGeometry.h"

#include <algorithm>
#include <climits>

namespace veruz {
namespace {

int64_t Half(int64_t v) {
    return v / 2;
}  // truncating toward zero, like the 32-bit halving

bool ValidFrame(const VImageEx& f, int64_t bytesPerSample) {
    return f.width > 0 && f.height > 0 && f.stride[0] > 0 && f.scanline[0] > 0 &&
           int64_t{f.stride[0]} >= int64_t{f.width} * bytesPerSample && f.scanline[0] >= f.height &&
           FrameBytes(f.stride[0], f.scanline[0]) > 0;
}

}  // namespace

bool DeriveDewarpRegion(const VRect* roi, int32_t inWidth, int32_t inHeight, int32_t outWidth,
                        int32_t outHeight, DewarpRegion* region) {
    const int64_t W = inWidth, H = inHeight, w = outWidth, h = outHeight;
    int64_t left, top, right, bottom;
    if (roi != nullptr) {
        left = std::max<int64_t>(roi->left, 0);
        top = std::max<int64_t>(roi->top, 0);
        right = roi->right;
        bottom = roi->bottom;
    } else if (W == w && H == h) {
        left = 0;
        top = 0;
        right = W;
        bottom = H;
    } else {
        left = std::max<int64_t>(Half(W - w), 0);
        top = std::max<int64_t>(Half(H - h), 0);
        right = std::min<int64_t>(Half(W + w), W);
        bottom = std::min<int64_t>(Half(H + h), H);
    }
    if ((right - left > w && W != w) || (bottom - top > h && H != h)) return false;
    const int64_t dx = W - w > 1 ? Half(W - w) : 0;
    const int64_t dy = H - h > 1 ? Half(H - h) : 0;
    const auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
    };
    region->left = clamp32(left);
    region->top = clamp32(top);
    region->right = clamp32(right);
    region->bottom = clamp32(bottom);
    region->cropX = clamp32(std::min(left, dx));
    region->cropY = clamp32(std::min(top, dy));
    return true;
}

int32_t DewarpChromaSwap(int32_t inFormat, int32_t outFormat) {
    return (inFormat == VIMAGE_FORMAT_YUV420SP_SWAPPED && outFormat == VIMAGE_FORMAT_YUV420SP) ||
           (inFormat == VIMAGE_FORMAT_YUV420SP && outFormat == VIMAGE_FORMAT_YUV420SP_SWAPPED);
}

bool DewarpFitsFrames(const VImageEx& in, const VImageEx& out, const DewarpRegion& region,
                      DewarpLayout layout, int32_t blockNumX, int32_t blockNumY) {
    if (blockNumX < 2 || blockNumY < 2) return false;
    if (int64_t{blockNumX} * blockNumY > INT32_MAX / 8) return false;
    if (region.right < INT32_MIN + 3) return false;  // the kernels' ROI_RIGHT - 3 would wrap

    const int64_t sampleBytes = layout == DewarpLayout::OneBuffer16 ? 2 : 1;
    if (!ValidFrame(in, sampleBytes) || !ValidFrame(out, sampleBytes)) return false;
    // Grid positions are the input's; output positions are worked out in integers.
    if (in.width > kMaxKernelExtent || in.height > kMaxKernelExtent) return false;

    // Everything below counts elements of the sample type, as the kernels do.
    const auto elems = [&](int64_t bytes) { return sampleBytes == 2 ? bytes >> 1 : bytes; };
    const int64_t inStride = elems(in.stride[0]), outStride = elems(out.stride[0]);
    const int64_t inLuma = elems(int64_t{in.stride[0]} * in.scanline[0]);
    const int64_t outLuma = elems(int64_t{out.stride[0]} * out.scanline[0]);
    const int64_t inFrame = elems(FrameBytes(in.stride[0], in.scanline[0]));
    const int64_t outFrame = elems(FrameBytes(out.stride[0], out.scanline[0]));
    const int64_t W = in.width, H = in.height;

    // Reads: positions are clamped to the input, the bilinear neighbours reach one element right
    // and one row down (the separate-plane kernel stays on the last row and column), chroma
    // pairs by nearest.
    if (layout == DewarpLayout::SeparatePlanes8) {
        if ((H - 1) * inStride + W - 1 >= inLuma) return false;
        if (((H - 1) >> 1) * inStride + ((W - 1) & ~int64_t{1}) + 1 >= inLuma / 2) return false;
    } else {
        if (H * inStride + W >= inFrame) return false;
        if (((H - 1) >> 1) * inStride + ((W - 1) & ~int64_t{1}) + 1 + inLuma >= inFrame)
            return false;
    }

    // Writes: work items cover the input width rounded down to a multiple of four; a group of
    // four writes only when it lies wholly inside the region.
    const int64_t xFirst = (int64_t{region.left} + 3) / 4 * 4;
    const int64_t xLastAllowed = std::min<int64_t>(W / 4 * 4 - 4, int64_t{region.right} - 4);
    if (xLastAllowed < 0) return true;
    const int64_t xLast = xLastAllowed / 4 * 4;
    const int64_t yFirst = region.top;
    const int64_t yLast = std::min<int64_t>(H, region.bottom) - 1;
    if (xFirst > xLast || yFirst > yLast) return true;  // nothing is written

    const int64_t oxMin = xFirst - region.cropX, oxMax = xLast + 3 - region.cropX;
    const int64_t oyMin = yFirst - region.cropY, oyMax = yLast - region.cropY;
    // Writes past the output's width or height are accepted while they stay in its row padding
    // and scanline: the allocation is what must hold them.
    if (oxMin < 0 || oyMin < 0 || oxMax >= outStride || oyMax >= out.scanline[0]) return false;
    if (oyMax * outStride + oxMax >= outLuma) return false;

    const int64_t oyEven = (oyMax % 2 == 0) ? oyMax : oyMax - 1;
    if (oyEven < oyMin) return true;  // no chroma row written
    int64_t chromaIndex = 0, chromaLimit = 0;
    switch (layout) {
        case DewarpLayout::OneBuffer8:
            chromaIndex = oyEven * (outStride >> 1) + oxMax + outLuma;
            chromaLimit = outFrame;
            break;
        case DewarpLayout::OneBuffer16:
            chromaIndex = ((oyEven * outStride) >> 1) + oxMax + outLuma;
            chromaLimit = outFrame;
            break;
        case DewarpLayout::SeparatePlanes8:
            chromaIndex = ((oyEven * outStride) >> 1) + oxMax;
            chromaLimit = outLuma / 2;
            break;
    }
    return chromaIndex < chromaLimit;
}

}  // namespace veruz
