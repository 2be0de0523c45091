// The reference models against facts known without any device: the packed 10-bit byte patterns,
// the dewarp worked example, the blend rounding rules. Everything else compares kernels with
// these models, so they must hold on their own (and on every target architecture).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reference/dewarp_reference.h"
#include "reference/packed10_reference.h"
#include "reference/warpfusion_reference.h"

namespace {

TEST(Packed10Reference, GroupPatternsAndRoundTrip) {
    const struct {
        uint8_t bytes[5];
        uint16_t samples[4];
    } cases[] = {
        {{0xFF, 0x03, 0x00, 0x00, 0x00}, {1023, 0, 0, 0}},
        {{0x00, 0x00, 0x00, 0x00, 0xFF}, {0, 0, 0, 1020}},
        {{0x00, 0xFC, 0x0F, 0x00, 0x00}, {0, 1023, 0, 0}},
    };
    for (const auto& c : cases) {
        uint16_t got[4] = {};
        veruz::ref::unpack10_group(c.bytes, got);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c.samples[k]) << k;
        uint8_t packed[5] = {};
        veruz::ref::pack10_group(c.samples, packed);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(packed[k], c.bytes[k]) << k;
    }
    const uint16_t high[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, ten[4] = {1023, 1023, 1023, 1023};
    uint8_t a[5], b[5];
    veruz::ref::pack10_group(high, a);
    veruz::ref::pack10_group(ten, b);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(a[k], b[k]);
}

TEST(DewarpReference, WorkedExample) {
    // 64 x 32, 3 x 3 nodes (blocks of 32 x 16), X value 8.0 at node (1, 0), luma 3 * column.
    const int W = 64, H = 32, bx = 3, by = 3;
    std::vector<float> mesh(2 * bx * by, 0.0f);
    mesh[1] = 8.0f;
    std::vector<uint8_t> src(W * H * 3 / 2, 0), dst(src.size(), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src[y * W + x] = static_cast<uint8_t>(3 * x);
    veruz::ref::dewarp_filter_8bit_ION(src.data(), W, mesh.data(), dst.data(), W * H, W * H, 0, 0,
                                       W, H, W, 0, W, 0, H, bx, by, 0, 0, 0);
    const uint8_t row0[4] = {36, 38, 40, 42}, row8[4] = {42, 44, 47, 49};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(dst[16 + k], row0[k]) << k;
        EXPECT_EQ(dst[8 * W + 16 + k], row8[k]) << k;
    }
}

TEST(WarpFusionReference, BlendRoundingOfEightAndSixteenBit) {
    // 4 x 4 frames, identity transforms, mask 255 everywhere, leftWeight 128: the overlap is the
    // mean, rounded half up in 8-bit luma and truncated in 16-bit luma.
    const int W = 4, H = 4;
    const std::vector<uint8_t> mask(4, 255);
    std::vector<uint8_t> l8(W * H * 3 / 2, 201), r8(l8.size(), 200), o8(l8.size(), 0);
    veruz::ref::warpfusion_8bit_ION(l8.data(), r8.data(), o8.data(), W, H, W, W, 1, 0, 0, 1, 0, 0,
                                    1, 0, 0, 1, 0, 0, 128, 0, 0, 0, 0, W * H, W * H, mask.data(),
                                    2, 2, 2, W / 2, H / 2);
    EXPECT_EQ(o8[0], 201);
    std::vector<uint16_t> l16(W * H * 3 / 2, 1001), r16(l16.size(), 1000), o16(l16.size(), 0);
    veruz::ref::warpfusion_16bit_ION(l16.data(), r16.data(), o16.data(), W, H, W, W, 1, 0, 0, 1, 0,
                                     0, 1, 0, 0, 1, 0, 0, 128, 0, 0, 0, 0, W * H, W * H,
                                     mask.data(), 2, 2, 2, W / 2, H / 2);
    EXPECT_EQ(o16[0], 1000);
    EXPECT_EQ(o16[W * H], 1001);  // chroma keeps the +128 rounding
    // The last column and row lie outside the left test and take the right frame.
    EXPECT_EQ(o8[W - 1], 200);
    EXPECT_EQ(o16[(H - 1) * W], 1000);
}

}  // namespace
