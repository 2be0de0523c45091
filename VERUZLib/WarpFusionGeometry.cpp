#include "VERUZLib/WarpFusionGeometry.h"

#include <cstdint>

#include "VERUZLib/DewarpGeometry.h"

namespace veruz {
namespace {

bool MaskFits(const VImage& mask) {
    // The kernels divide by width - 1 and height - 1 and sample 2 x 2 neighbourhoods.
    return mask.plane[0] != nullptr && mask.width >= 2 && mask.height >= 2 &&
           mask.stride[0] >= mask.width && int64_t{mask.stride[0]} * mask.height <= INT32_MAX;
}

// The left frame sets the processed size; the right frame and the output are read and written
// with geometry taken from elsewhere, so only their allocations are checked.
bool AllocationSane(const VImageEx& f) {
    return f.stride[0] > 0 && f.scanline[0] > 0 && FrameBytes(f.stride[0], f.scanline[0]) > 0;
}

// The left frame sets the processed size (its plane height on the packed-10 path), which the
// kernels' float positions must name exactly.
bool DescriptorSane(const VImageEx& f, int32_t processedHeight) {
    return f.width > 0 && f.height > 0 && f.width <= kMaxKernelExtent &&
           processedHeight <= kMaxKernelExtent && AllocationSane(f);
}

// Largest element index the blend writes for a W x H result with row pitch `outStride` and the
// chroma plane at `uvOut` (elements); each work item covers a 2 x 2 block and its chroma pair.
int64_t BlendLastWrite(int64_t W, int64_t H, int64_t outStride, int64_t uvOut) {
    const int64_t lastX = 2 * (W >> 1) - 1, lastY = 2 * (H >> 1) - 1;
    const int64_t luma = lastX + lastY * outStride;
    const int64_t chroma = uvOut + (lastX - 1) + 1 + ((lastY - 1) >> 1) * outStride;
    return luma > chroma ? luma : chroma;
}

// Largest element index the blend reads from an input of W x H with pitch `inStride` and the
// chroma plane at `uvIn` (nearest samples reach the last column and row).
int64_t BlendLastRead(int64_t W, int64_t H, int64_t inStride, int64_t uvIn) {
    const int64_t luma = (W - 1) + (H - 1) * inStride;
    const int64_t chroma = uvIn + 2 * ((W - 1) >> 1) + 1 + ((H - 1) >> 1) * inStride;
    return luma > chroma ? luma : chroma;
}

}  // namespace

bool WarpFusionFits(const VImageEx& left, const VImageEx& right, const VImageEx& out,
                    const VImage& mask, bool sixteenBit) {
    if (!MaskFits(mask) || !DescriptorSane(left, left.height) || !AllocationSane(right) ||
        !AllocationSane(out))
        return false;
    const int64_t W = left.width, H = left.height;
    const int64_t leftBytes = FrameBytes(left.stride[0], left.scanline[0]);
    // The right frame is imported and read with the left frame's size and geometry.
    if (FrameBytes(right.stride[0], right.scanline[0]) < leftBytes) return false;
    const int64_t sample = sixteenBit ? 2 : 1;
    const int64_t inStride = sixteenBit ? left.stride[0] / 2 : left.stride[0];
    const int64_t outStride = sixteenBit ? out.stride[0] / 2 : out.stride[0];
    const int64_t uvIn = inStride * left.scanline[0];
    const int64_t uvOut = outStride * out.scanline[0];
    if (inStride < W || left.scanline[0] < H) return false;
    if (BlendLastRead(W, H, inStride, uvIn) >= leftBytes / sample) return false;
    if (outStride < 2 * (W >> 1) || out.scanline[0] < 2 * (H >> 1)) return false;
    return BlendLastWrite(W, H, outStride, uvOut) <
           FrameBytes(out.stride[0], out.scanline[0]) / sample;
}

bool WarpFusionPacked10Fits(const VImageEx& left, const VImageEx& right, const VImageEx& out,
                            const VImage& mask) {
    // The output's width is the blend's row pitch in the scratch frame, so it stays checked.
    if (!MaskFits(mask) || !DescriptorSane(left, left.scanline[0]) || !AllocationSane(right) ||
        !AllocationSane(out))
        return false;
    const int64_t W = left.width, S = left.scanline[0], stride = left.stride[0];
    const int64_t leftBytes = FrameBytes(left.stride[0], left.scanline[0]);
    // Every packed frame is imported with the left frame's size and unpacked or packed with its
    // stride; the right frame is unpacked with its own plane height into a scratch frame sized
    // by the left one.
    if (FrameBytes(right.stride[0], right.scanline[0]) < leftBytes) return false;
    if (FrameBytes(out.stride[0], out.scanline[0]) < leftBytes) return false;
    // The blend reads the right scratch frame with the left plane height, and the pack reads the
    // result with the left width as pitch and the left plane height: any other right plane
    // height, output pitch or output plane height leaves scratch elements read that no kernel
    // wrote.
    if (right.scanline[0] != S || out.width != W || out.scanline[0] != S) return false;
    const int64_t groupBytes = 5 * (W >> 2);
    if (stride < groupBytes) return false;
    const int64_t lastPackedRow = S + (S >> 1) - 1;  // last chroma row a work item touches
    if ((S >> 1) > 0 && lastPackedRow * stride + groupBytes > leftBytes) return false;
    // The 16-bit blend writes into a scratch frame of S x W x 3 / 2 samples with the output's
    // width as pitch and its plane height placing the chroma.
    const int64_t scratch = S * W * 3 / 2;
    if (int64_t{out.width} < 2 * (W >> 1)) return false;
    if (BlendLastWrite(W, S, out.width, int64_t{out.scanline[0]} * out.width) >= scratch)
        return false;
    return BlendLastRead(W, S, W, S * W) < scratch;
}

}  // namespace veruz
