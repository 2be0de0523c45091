/*
 * Runs the dewarp kernels on the host in work items of four pixels. The mesh gives each item a
 * source walk: a first position and a step per pixel. Buffer models clamp each position,
 * interpolate luma and copy whole chroma pairs; image models normalize the unclamped positions and
 * pass them to a sink that stores a sampled value or an interval. Positions follow the thread's
 * arithmetic settings, which must therefore be in place before a call.
 */
#include "reference/dewarp_reference.h"

#include <algorithm>
#include <cmath>

#include "reference/bilinear.h"
#include "reference/device_arithmetic.h"

namespace veruz::reference {

// Mesh values are offsets subtracted from the node's grid position. The four corners of the block
// around (x, y) are interpolated to the left and right ends of that row, and the line between them
// gives start and step. Both node counts must be at least 2, as the block sizes divide by one
// less, and (x, y) must lie inside the frame so that the nodes right and below exist.
DewarpWalk DewarpBlockWalk(const float* M, int x, int y, int uWidth, int uHeight, int BlockNumX,
                           int BlockNumY) {
    // The block sizes divide in double precision (the kernel's unsuffixed 1.0; in float on a
    // device without fp64) and are stored as float; every later operation is single precision.
    const float blocksizex = WidenedQuotient(uWidth, BlockNumX - 1);
    const float blocksizey = WidenedQuotient(uHeight, BlockNumY - 1);
    // Width 64 with 5 nodes gives blocks of 16, so x = 20 falls in block 1 with left edge 16 and
    // offx 4.
    const int xblocknum = static_cast<int>(Divide(static_cast<float>(x), blocksizex));
    const int yblocknum = static_cast<int>(Divide(static_cast<float>(y), blocksizey));
    const float topleftx = static_cast<float>(xblocknum) * blocksizex;
    const float toplefty = static_cast<float>(yblocknum) * blocksizey;

    const int planeSize = BlockNumX * BlockNumY;
    const int index0 = BlockNumX * yblocknum + xblocknum;
    const int index1 = index0 + BlockNumX;
    // Y values follow all X values, so a node's Y is planeSize further on: in a 5 x 4 mesh, node 6
    // has X at 6 and Y at 26.
    const int indey0 = index0 + planeSize;
    const int indey1 = index1 + planeSize;

    const float topLeftX = topleftx - M[index0];
    const float topLeftY = toplefty - M[indey0];
    const float topRightX = topleftx + blocksizex - M[index0 + 1];
    const float topRightY = toplefty - M[indey0 + 1];
    const float botLeftX = topleftx - M[index1];
    const float botLeftY = toplefty + blocksizey - M[indey1];
    const float botRightX = topleftx + blocksizex - M[index1 + 1];
    const float botRightY = toplefty + blocksizey - M[indey1 + 1];

    const float fdetalMovex = Divide(1.0f, blocksizex);
    const float fdetalMovey = Divide(1.0f, blocksizey);
    const float offx = static_cast<float>(x) - topleftx;
    const float offy = static_cast<float>(y) - toplefty;

    const float xStart = (botLeftX - topLeftX) * offy * fdetalMovey + topLeftX;
    const float xEnd = (botRightX - topRightX) * offy * fdetalMovey + topRightX;
    const float detalx = (xEnd - xStart) * fdetalMovex;
    const float yStart = (botLeftY - topLeftY) * offy * fdetalMovey + topLeftY;
    const float yEnd = (botRightY - topRightY) * offy * fdetalMovey + topRightY;
    const float detaly = (yEnd - yStart) * fdetalMovex;

    // The step comes from the block of the item's first pixel and serves all four, even past a
    // block edge: with blocks of 10, the item at x = 8 extrapolates block 0 for pixels 10 and 11.
    return DewarpWalk{xStart + offx * detalx, yStart + offx * detaly, detalx, detaly};
}

void DewarpClampedPositions(const float* M, int x, int y, int uWidth, int uHeight, int BlockNumX,
                            int BlockNumY, float px[4], float py[4]) {
    const DewarpWalk walk = DewarpBlockWalk(M, x, y, uWidth, uHeight, BlockNumX, BlockNumY);
    const float limitx = static_cast<float>(uWidth - 1);
    const float limity = static_cast<float>(uHeight - 1);
    float ux = walk.firstX, uy = walk.firstY;
    for (int k = 0; k < 4; ++k) {
        // Only the copy is clamped. From -2 with step 1.5 the walk is -2, -0.5, 1, 2.5 and yields
        // 0, 0, 1, 2.5; clamping ux itself would give 0, 1.5, 3, 4.5. fmax turns a NaN into 0,
        // which keeps the later integer casts in range.
        px[k] = std::fmin(std::fmax(ux, 0.0f), limitx);
        py[k] = std::fmin(std::fmax(uy, 0.0f), limity);
        ux = ux + walk.stepX;
        uy = uy + walk.stepY;
    }
}

// Rounds x down to its work item, so that block choice and accumulated rounding match the kernel,
// then picks the pixel: x = 22 is pixel 2 of the item at 20.
SourcePosition DewarpBufferSource(const float* M, int x, int y, int uWidth, int uHeight,
                                  int BlockNumX, int BlockNumY) {
    float px[4], py[4];
    DewarpClampedPositions(M, x & ~3, y, uWidth, uHeight, BlockNumX, BlockNumY, px, py);
    return SourcePosition{px[x & 3], py[x & 3]};
}

SourcePosition DewarpImageSource(const float* M, int x, int y, int uWidth, int uHeight,
                                 int BlockNumX, int BlockNumY) {
    const DewarpWalk walk = DewarpBlockWalk(M, x & ~3, y, uWidth, uHeight, BlockNumX, BlockNumY);
    float ux = walk.firstX, uy = walk.firstY;
    // Repeats the additions of ImageItemLuma; firstX + k * stepX could round differently.
    for (int k = 0; k < (x & 3); ++k) {
        ux += walk.stepX;
        uy += walk.stepY;
    }
    return SourcePosition{ux, uy};
}

namespace {

// Takes the pair covering a luma position, without interpolation. Clearing the column's low bit
// keeps the index on a pair's first element: (5.7, 3.2) with stride 64 gives 1 * 64 + 4 = 68.
// Positions must already be clamped.
int ChromaSource(float px, float py, int uInStride) {
    return (static_cast<int>(py) >> 1) * uInStride + ((static_cast<int>(px) >> 1) << 1);
}

// An item passes only if its four columns all fit. With ROI_RIGHT = 62 the item at 56 passes but
// the one at 60 does not, as 60 >= 59, so columns 60 and 61 stay unwritten; with ROI_LEFT = 2 the
// first item is at 4.
bool OutsideRegion(int x, int y, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT) {
    return x < ROI_LEFT || x >= ROI_RIGHT - 3 || y < ROI_TOP || y >= ROI_BOT;
}

// Bilinear luma at a clamped position. The one-buffer kernels always read the next element and
// the next row; the separate-plane kernel (stayInside) stays on the last column and row.
template <typename T>
float SampleLuma(const T* src, int uInStride, int uWidth, int uHeight, float px, float py,
                 bool stayInside) {
    const int xi = static_cast<int>(px);
    const int yi = static_cast<int>(py);
    const int base = yi * uInStride + xi;
    int right = 1;
    int below = uInStride;
    // On the last column or row the fraction is 0, so the neighbour does not affect the result,
    // but it is still read. Without stayInside the buffer must therefore extend past the luma by
    // an element and a row.
    if (stayInside) {
        right = xi < uWidth - 1 ? 1 : 0;
        below = yi < uHeight - 1 ? uInStride : 0;
    }
    return BilinearSamples(src[base], src[base + right], src[base + below],
                           src[base + below + right], px - static_cast<float>(xi),
                           py - static_cast<float>(yi));
}

// Luma of one buffer-kernel work item; returns false when the work item writes nothing.
template <typename T>
bool BufferItemLuma(const T* srcImg, int uInStride, const float* M, T* dstImg, int uWidth,
                    int uHeight, int uOutStride, int x, int y, int ROI_LEFT, int ROI_RIGHT,
                    int ROI_TOP, int ROI_BOT, int BlockNumX, int BlockNumY, int CropOffsetX,
                    int CropOffsetY, bool stayInside, float px[4], float py[4]) {
    if (OutsideRegion(x, y, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT)) return false;
    DewarpClampedPositions(M, x, y, uWidth, uHeight, BlockNumX, BlockNumY, px, py);
    // The crop turns grid positions into output positions. A negative difference is not clamped
    // here, so the region must not begin before the crop.
    const int lumaIndex = (y - CropOffsetY) * uOutStride + (x - CropOffsetX);
    for (int k = 0; k < 4; ++k) {
        dstImg[lumaIndex + k] = static_cast<T>(
            SampleLuma(srcImg, uInStride, uWidth, uHeight, px[k], py[k], stayInside));
    }
    return true;
}

template <typename T>
void CopyPair(const T* src, int j, T* dst, int i, bool swap) {
    dst[i] = src[swap ? j + 1 : j];
    dst[i + 1] = src[swap ? j : j + 1];
}

// Where the chroma pairs of a buffer kernel come from and go to; the variants differ only here.
template <typename T, typename OutIndex>
struct ChromaLayout {
    const T* src;       // input chroma plane (or the whole frame)
    int srcOffset;      // element offset of the input chroma plane in `src`
    T* dst;             // output chroma plane (or the whole frame)
    OutIndex outIndex;  // (oy, ox) -> element index of the first output pair
    bool swap;
};

// Every work item of a buffer kernel's range (uWidth / 4, uHeight): luma, then on even output
// rows the two chroma pairs taken from positions 0 and 2.
template <typename T, typename OutIndex>
void RunBufferKernel(const T* srcImg, int uInStride, const float* M, T* dstImg, int uWidth,
                     int uHeight, int uOutStride, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP,
                     int ROI_BOT, int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY,
                     bool stayInside, const ChromaLayout<T, OutIndex>& chroma) {
    for (int g1 = 0; g1 < uHeight; ++g1) {
        // The shift drops a remainder: with width 66, 16 items cover columns 0 to 63 and the last
        // two are not visited.
        for (int g0 = 0; g0 < (uWidth >> 2); ++g0) {
            const int x = 4 * g0, y = g1;
            float px[4], py[4];
            if (!BufferItemLuma(srcImg, uInStride, M, dstImg, uWidth, uHeight, uOutStride, x, y,
                                ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT, BlockNumX, BlockNumY,
                                CropOffsetX, CropOffsetY, stayInside, px, py))
                continue;
            const int ox = x - CropOffsetX, oy = y - CropOffsetY;
            // Parity is that of the output row, not the input row: with CropOffsetY = 1, input row
            // 1 is output row 0 and carries chroma.
            if (oy % 2 != 0) continue;
            const int uvIndex = chroma.outIndex(oy, ox);
            // Each pair spans two output pixels and uses the position of the left one, so px[1]
            // and px[3] do not affect chroma.
            for (int pair = 0; pair < 2; ++pair) {
                const int j =
                    ChromaSource(px[2 * pair], py[2 * pair], uInStride) + chroma.srcOffset;
                CopyPair(chroma.src, j, chroma.dst, uvIndex + 2 * pair, chroma.swap);
            }
        }
    }
}

template <typename T, typename OutIndex>
ChromaLayout<T, OutIndex> Chroma(const T* src, int srcOffset, T* dst, OutIndex outIndex,
                                 bool swap) {
    return ChromaLayout<T, OutIndex>{src, srcOffset, dst, outIndex, swap};
}

// The record's values as the kernels read them (every parameter is an int in the kernels).
struct KernelInts {
    int uWidth, uHeight, uInStride, uOutStride, uvInOffset, uvOutOffset;
    int ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT;
    int BlockNumX, BlockNumY, CropOffsetX, CropOffsetY, UVExChangeFlag;
};

// Signed values let differences go negative: ROI_RIGHT = 2 makes ROI_RIGHT - 3 equal -1 and
// rejects every item, where unsigned arithmetic would wrap to a huge bound. The initializers are
// positional and must follow the field order of KernelInts, with right before top.
KernelInts AsKernelInts(const DewarpLaunch& launch) {
    const auto i = [](uint32_t v) { return static_cast<int>(v); };
    const DewarpGeometry& g = launch.geometry;
    const DewarpWindow& w = launch.window;
    return KernelInts{i(g.width), i(g.height), i(g.inStride),      i(g.outStride),
                      i(g.uvIn),  i(g.uvOut),  i(w.left),          i(w.right),
                      i(w.top),   i(w.bottom), launch.mesh.nodesX, launch.mesh.nodesY,
                      w.cropX,    w.cropY,     launch.uvExchange};
}

}  // namespace

void dewarp_filter_8bit_ION(const uint8_t* srcImg, const float* srcCoordinates, uint8_t* dstImg,
                            const DewarpLaunch& launch) {
    const KernelInts k = AsKernelInts(launch);
    // Halves the stride before multiplying, while the other buffer kernels halve the product. Even
    // strides agree, but with stride 65 and oy = 2 this gives 64 and the others 65, so the forms
    // are not interchangeable.
    const auto outIndex = [=](int oy, int ox) {
        return oy * (k.uOutStride >> 1) + ox + k.uvOutOffset;
    };
    RunBufferKernel(srcImg, k.uInStride, srcCoordinates, dstImg, k.uWidth, k.uHeight, k.uOutStride,
                    k.ROI_LEFT, k.ROI_RIGHT, k.ROI_TOP, k.ROI_BOT, k.BlockNumX, k.BlockNumY,
                    k.CropOffsetX, k.CropOffsetY, false,
                    Chroma(srcImg, k.uvInOffset, dstImg, outIndex, k.UVExChangeFlag != 0));
}

void dewarp_filter_16bit_ION(const uint16_t* srcImg, const float* srcCoordinates, uint16_t* dstImg,
                             const DewarpLaunch& launch) {
    const KernelInts k = AsKernelInts(launch);
    const auto outIndex = [=](int oy, int ox) {
        return ((oy * k.uOutStride) >> 1) + ox + k.uvOutOffset;
    };
    // Chroma order is fixed here: the record's exchange flag is not applied.
    RunBufferKernel(srcImg, k.uInStride, srcCoordinates, dstImg, k.uWidth, k.uHeight, k.uOutStride,
                    k.ROI_LEFT, k.ROI_RIGHT, k.ROI_TOP, k.ROI_BOT, k.BlockNumX, k.BlockNumY,
                    k.CropOffsetX, k.CropOffsetY, false,
                    Chroma(srcImg, k.uvInOffset, dstImg, outIndex, false));
}

void dewarp_filter_SamsungION(const uint8_t* srcImg, const uint8_t* srcImgUV,
                              const float* srcCoordinates, uint8_t* dstImg, uint8_t* dstImgUV,
                              const DewarpLaunch& launch) {
    const KernelInts k = AsKernelInts(launch);
    const auto outIndex = [=](int oy, int ox) { return ((oy * k.uOutStride) >> 1) + ox; };
    // Chroma has planes of its own, so neither chroma offset is added, and stayInside is on to
    // keep luma reads within the frame.
    RunBufferKernel(srcImg, k.uInStride, srcCoordinates, dstImg, k.uWidth, k.uHeight, k.uOutStride,
                    k.ROI_LEFT, k.ROI_RIGHT, k.ROI_TOP, k.ROI_BOT, k.BlockNumX, k.BlockNumY,
                    k.CropOffsetX, k.CropOffsetY, true,
                    Chroma(srcImgUV, 0, dstImgUV, outIndex, k.UVExChangeFlag != 0));
}

namespace {

// Where an image kernel's samples go: the host-mirroring model stores the value read through
// the half sampler model; the portable model stores the interval any sampler lands in.
template <typename T>
struct StoreSample {
    T* dst;
    void Put(int index, const NormImage& image, float s, float t, int channel, float scale) const {
        float texel[4];
        ReadImageHalfLinear(image, s, t, texel);
        // Adding 0.5 before the cast rounds to nearest, where the buffer models truncate: 0.5 *
        // 255 + 0.5 is stored as 128, and 1.0 gives 255.5, stored as 255.
        dst[index] = static_cast<T>(texel[channel] * scale + 0.5f);
    }
};

// Takes the same Put arguments as StoreSample, so one traversal serves both and an element's
// interval stands at that element's index.
struct StoreBounds {
    SampleBounds* dst;
    void Put(int index, const NormImage& image, float s, float t, int channel, float scale) const {
        dst[index] = LinearSampleBounds(image, s, t, channel, scale);
    }
};

// One image-kernel work item: the four normalized luma positions, unclamped.
template <typename Sink>
bool ImageItemLuma(const NormImage& luma, const float* M, const Sink& sink, int uOutStride,
                   int uWidth, int uHeight, int x, int y, int ox, int oy, int ROI_LEFT,
                   int ROI_RIGHT, int ROI_TOP, int ROI_BOT, int BlockNumX, int BlockNumY,
                   float scale, float ns[4], float nt[4]) {
    // ns and nt are filled only for an accepted item; the caller then reuses them for chroma. ox
    // and oy come from the caller because the 8-bit and 16-bit models treat positions before the
    // crop differently.
    if (OutsideRegion(x, y, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT)) return false;
    const DewarpWalk walk = DewarpBlockWalk(M, x, y, uWidth, uHeight, BlockNumX, BlockNumY);
    const float widthNormalizationFactor = WidenedReciprocal(uWidth);
    const float heightNormalizationFactor = WidenedReciprocal(uHeight);
    float posX = walk.firstX, posY = walk.firstY;
    const int lumaIndex = oy * uOutStride + ox;
    for (int k = 0; k < 4; ++k) {
        // Multiplying by a rounded reciprocal can differ in the last bit from dividing by the
        // width, so the two-step form matters. At width 64, position 32 becomes 0.5.
        ns[k] = posX * widthNormalizationFactor;
        nt[k] = posY * heightNormalizationFactor;
        sink.Put(lumaIndex + k, luma, ns[k], nt[k], 0, scale);
        posX += walk.stepX;
        posY += walk.stepY;
    }
    return true;
}

template <typename Sink>
void DewarpImage8(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                  const float* srcCoordinates, const Sink& sink, int uvOffset, int uOutStride,
                  int uWidth, int uHeight, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                  int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY,
                  int UVExChangeFlag) {
    for (int g1 = 0; g1 < uHeight; ++g1) {
        for (int g0 = 0; g0 < (uWidth >> 2); ++g0) {
            const int x = 4 * g0, y = g1;
            const int ox = x - CropOffsetX, oy = y - CropOffsetY;
            float ns[4], nt[4];
            if (!ImageItemLuma(srcLumaImg, srcCoordinates, sink, uOutStride, uWidth, uHeight, x, y,
                               ox, oy, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT, BlockNumX, BlockNumY,
                               255.0f, ns, nt))
                continue;
            if (oy % 2 != 0) continue;
            const int uvIndex = (oy >> 1) * uOutStride + uvOffset + ox;
            for (int pair = 0; pair < 2; ++pair) {
                const int i = uvIndex + 2 * pair;
                // Flag 0 stores channels 0, 1 and any other value stores 1, 0. Normalized
                // positions do not depend on image size, so those computed for luma address the
                // chroma image directly.
                const int first = UVExChangeFlag == 0 ? 0 : 1;
                sink.Put(i, srcUVImg, ns[2 * pair], nt[2 * pair], first, 255.0f);
                sink.Put(i + 1, srcUVImg, ns[2 * pair], nt[2 * pair], 1 - first, 255.0f);
            }
        }
    }
}

template <typename Sink>
void DewarpImage16(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                   const float* srcCoordinates, const Sink& sink, int uvOffset, int uOutStride,
                   int uWidth, int uHeight, int ROI_LEFT, int ROI_RIGHT, int ROI_TOP, int ROI_BOT,
                   int BlockNumX, int BlockNumY, int CropOffsetX, int CropOffsetY) {
    for (int g1 = 0; g1 < uHeight; ++g1) {
        for (int g0 = 0; g0 < (uWidth >> 2); ++g0) {
            const int x = 4 * g0, y = g1;
            // Positions before the crop collapse to 0, which DewarpImage8 does not do. With
            // CropOffsetX = 8, accepted items at 0, 4 and 8 share ox = 0 and the last one visited
            // wins. Rows before the crop become row 0, which is even, so they write chroma too.
            const int ox = std::max(x - CropOffsetX, 0), oy = std::max(y - CropOffsetY, 0);
            float ns[4], nt[4];
            if (!ImageItemLuma(srcLumaImg, srcCoordinates, sink, uOutStride, uWidth, uHeight, x, y,
                               ox, oy, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT, BlockNumX, BlockNumY,
                               65535.0f, ns, nt))
                continue;
            if (oy % 2 != 0) continue;
            const int uvIndex = ((oy * uOutStride) >> 1) + uvOffset + ox;
            for (int pair = 0; pair < 2; ++pair) {
                const int i = uvIndex + 2 * pair;
                sink.Put(i, srcUVImg, ns[2 * pair], nt[2 * pair], 0, 65535.0f);
                sink.Put(i + 1, srcUVImg, ns[2 * pair], nt[2 * pair], 1, 65535.0f);
            }
        }
    }
}

}  // namespace

void dewarp_filterV1(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                     const float* srcCoordinates, uint8_t* dstImg, const DewarpLaunch& launch) {
    const KernelInts k = AsKernelInts(launch);
    DewarpImage8(srcLumaImg, srcUVImg, srcCoordinates, StoreSample<uint8_t>{dstImg}, k.uvOutOffset,
                 k.uOutStride, k.uWidth, k.uHeight, k.ROI_LEFT, k.ROI_RIGHT, k.ROI_TOP, k.ROI_BOT,
                 k.BlockNumX, k.BlockNumY, k.CropOffsetX, k.CropOffsetY, k.UVExChangeFlag);
}

void dewarp_filter_16bitV1(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                           const float* srcCoordinates, uint16_t* dstImg,
                           const DewarpLaunch& launch) {
    const KernelInts k = AsKernelInts(launch);
    DewarpImage16(srcLumaImg, srcUVImg, srcCoordinates, StoreSample<uint16_t>{dstImg},
                  k.uvOutOffset, k.uOutStride, k.uWidth, k.uHeight, k.ROI_LEFT, k.ROI_RIGHT,
                  k.ROI_TOP, k.ROI_BOT, k.BlockNumX, k.BlockNumY, k.CropOffsetX, k.CropOffsetY);
}

void DewarpFilterV1Bounds(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                          const float* srcCoordinates, SampleBounds* dstImg,
                          const DewarpLaunch& launch) {
    const KernelInts k = AsKernelInts(launch);
    // Same traversal as dewarp_filterV1 with another sink, so dstImg needs as many elements as
    // that output and can be compared with it index by index.
    DewarpImage8(srcLumaImg, srcUVImg, srcCoordinates, StoreBounds{dstImg}, k.uvOutOffset,
                 k.uOutStride, k.uWidth, k.uHeight, k.ROI_LEFT, k.ROI_RIGHT, k.ROI_TOP, k.ROI_BOT,
                 k.BlockNumX, k.BlockNumY, k.CropOffsetX, k.CropOffsetY, k.UVExChangeFlag);
}

void DewarpFilter16bitV1Bounds(const NormImage& srcLumaImg, const NormImage& srcUVImg,
                               const float* srcCoordinates, SampleBounds* dstImg,
                               const DewarpLaunch& launch) {
    const KernelInts k = AsKernelInts(launch);
    // No exchange flag is passed, so channel order is fixed as in dewarp_filter_16bitV1.
    DewarpImage16(srcLumaImg, srcUVImg, srcCoordinates, StoreBounds{dstImg}, k.uvOutOffset,
                  k.uOutStride, k.uWidth, k.uHeight, k.ROI_LEFT, k.ROI_RIGHT, k.ROI_TOP, k.ROI_BOT,
                  k.BlockNumX, k.BlockNumY, k.CropOffsetX, k.CropOffsetY);
}

}  // namespace veruz::reference
