/*
 * Converts frames between packed 10-bit samples and 16-bit samples, one group of five bytes and
 * four samples at a time. Both directions take their offsets from GroupsOf, so packing puts each
 * group back where unpacking found it. The range alone decides how much is converted: nothing is
 * clipped against the frame size, so it must keep every group inside both buffers.
 */
#include "reference/packed10_reference.h"

namespace veruz::reference {

void Unpack10Group(const uint8_t* src, uint16_t* dst) {
    int b0 = src[0], b1 = src[1], b2 = src[2], b3 = src[3], b4 = src[4];
    // Each sample takes the bits left over in one byte and the low bits of the next: FF 03 gives
    // 0xFF | (3 << 8) = 1023 here, and 0x03 >> 2 = 0 for the next sample.
    dst[0] = static_cast<uint16_t>(b0 | ((b1 & 0x03) << 8));
    dst[1] = static_cast<uint16_t>((b1 >> 2) | ((b2 & 0x0F) << 6));
    dst[2] = static_cast<uint16_t>((b2 >> 4) | ((b3 & 0x3F) << 4));
    dst[3] = static_cast<uint16_t>((b3 >> 6) | (b4 << 2));
}

void Pack10Group(const uint16_t* src, uint8_t* dst) {
    // The mask keeps stray upper bits of one sample from spilling into its neighbour's bits in the
    // shared bytes.
    int s0 = src[0] & 0x3FF, s1 = src[1] & 0x3FF, s2 = src[2] & 0x3FF, s3 = src[3] & 0x3FF;
    dst[0] = static_cast<uint8_t>(s0 & 0xFF);
    dst[1] = static_cast<uint8_t>(((s1 & 0x3F) << 2) | (s0 >> 8));
    dst[2] = static_cast<uint8_t>(((s2 & 0x0F) << 4) | (s1 >> 6));
    dst[3] = static_cast<uint8_t>(((s3 & 0x03) << 6) | (s2 >> 4));
    dst[4] = static_cast<uint8_t>(s3 >> 2);
}

namespace {

// Indices of the three groups of work-item (g0, g1): packed byte offsets s[] and 16-bit element
// offsets t[] for luma rows y, y + 1 and chroma row y / 2.
struct Groups {
    int s[3];
    int t[3];
};

Groups GroupsOf(size_t g0, size_t g1, int uWidth, int uHeight, int uInStride, int uOutStride) {
    int x = 5 * static_cast<int>(g0);
    int y = 2 * static_cast<int>(g1);
    int s = y * uInStride + x;
    // Five packed bytes become four elements, so x * 4 / 5 is exact: g0 = 3 gives x = 15 and
    // element 12.
    int t = x * 4 / 5 + y * uWidth;
    return Groups{{s, s + uInStride, (y / 2 + uHeight) * uInStride + x},
                  {t, t + uWidth, x * 4 / 5 + (y / 2) * uWidth + (uOutStride * uHeight) / 2}};
}

}  // namespace

void parsepacked10data(const uint8_t* srcImg, uint16_t* resImg, int uWidth, int uHeight,
                       int uInStride, int uOutStride, size_t globalX, size_t globalY) {
    for (size_t g1 = 0; g1 < globalY; g1++)
        for (size_t g0 = 0; g0 < globalX; g0++) {
            Groups g = GroupsOf(g0, g1, uWidth, uHeight, uInStride, uOutStride);
            for (int k = 0; k < 3; k++) Unpack10Group(srcImg + g.s[k], resImg + g.t[k]);
        }
}

void savepacked10data(uint8_t* srcImg, const uint16_t* resImg, int uWidth, int uHeight,
                      int uInStride, int uOutStride, size_t globalX, size_t globalY) {
    for (size_t g1 = 0; g1 < globalY; g1++)
        for (size_t g0 = 0; g0 < globalX; g0++) {
            Groups g = GroupsOf(g0, g1, uWidth, uHeight, uInStride, uOutStride);
            for (int k = 0; k < 3; k++) Pack10Group(resImg + g.t[k], srcImg + g.s[k]);
        }
}

}  // namespace veruz::reference
