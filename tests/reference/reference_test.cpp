// The reference models against facts known without any device: the packed 10-bit byte patterns,
// the dewarp worked example, the blend rounding rules. Everything else compares kernels with
// these models, so they must hold on their own (and on every target architecture: this program
// runs without a runtime, so the cross build runs it under emulation too). The packed-10 and
// rounding tables are shared with the kernel tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "reference/dewarp_reference.h"
#include "reference/packed10_reference.h"
#include "reference/warpfusion_reference.h"
#include "tests/reference/blend_rounding_cases.h"
#include "tests/reference/packed10_group_cases.h"
#include "tests/support/dewarp_records.h"

namespace {

TEST(Packed10Reference, GroupsFollowTheBitLayout) {
    for (const packed10_cases::Group& c : packed10_cases::kGroups) {
        SCOPED_TRACE(testing::PrintToString(c.samples));
        uint16_t got[4] = {};
        veruz::reference::Unpack10Group(c.bytes, got);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c.samples[k]) << "sample " << k;
        uint8_t packed[5] = {};
        veruz::reference::Pack10Group(c.samples, packed);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(packed[k], c.bytes[k]) << "byte " << k;
    }
    for (const packed10_cases::HighBits& c : packed10_cases::kHighBits) {
        SCOPED_TRACE(testing::PrintToString(c.samples));
        uint8_t packed[5] = {};
        veruz::reference::Pack10Group(c.samples, packed);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(packed[k], c.bytes[k]) << "byte " << k;
    }
}

TEST(DewarpReference, WorkedExample) {
    // 64 x 32, 3 x 3 nodes (blocks of 32 x 16), X value 8.0 at node (1, 0), luma 3 * column.
    const int W = 64, H = 32, bx = 3, by = 3;
    std::vector<float> mesh(2 * bx * by, 0.0f);
    mesh[1] = 8.0f;
    std::vector<uint8_t> src(W * H * 3 / 2, 0), dst(src.size(), 0);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) src[y * W + x] = static_cast<uint8_t>(3 * x);
    veruz::reference::dewarp_filter_8bit_ION(src.data(), mesh.data(), dst.data(),
                                             veruz::test::WholeFrameDewarp(W, H, W, {bx, by}));
    const uint8_t row0[4] = {36, 38, 40, 42}, row8[4] = {42, 44, 47, 49};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(dst[16 + k], row0[k]) << k;
        EXPECT_EQ(dst[8 * W + 16 + k], row8[k]) << k;
    }
}

// The walk as it was: the first position clamped, the next three stepped on from the clamped
// value. Kept here only to show that the mended walk changes nothing where nothing is clamped.
void ClampThenStep(const float* mesh, int x, int y, int W, int H, int bx, int by, float px[4],
                   float py[4], bool& clamped) {
    const veruz::reference::DewarpWalk w =
        veruz::reference::DewarpBlockWalk(mesh, x, y, W, H, bx, by);
    float ux = w.firstX, uy = w.firstY;
    clamped = false;
    for (int k = 0; k < 4; ++k) {
        px[k] = std::fmin(std::fmax(ux, 0.0f), float(W - 1));
        py[k] = std::fmin(std::fmax(uy, 0.0f), float(H - 1));
        clamped = clamped || px[k] != ux || py[k] != uy;
        ux = px[k] + w.stepX;
        uy = py[k] + w.stepY;
    }
}

// Random meshes over frames whose walks stay inside (small offsets) and over frames where they
// leave it (large ones): the positions are bit-identical to the old walk's on every work item
// where the old walk clamped nothing, and on the others each position is its own clamped walk.
TEST(DewarpReference, MendedWalkChangesNothingWhereNothingIsClamped) {
    struct WalkCase {
        int W, H, bx, by;
        float amplitude;
    };
    const WalkCase frames[] = {
        {640, 480, 9, 7, 3.0f}, {1282, 722, 33, 25, 1.5f}, {320, 240, 5, 4, 60.0f}};
    size_t unclamped = 0, clampedItems = 0;
    for (const WalkCase& f : frames) {
        std::mt19937 rng(static_cast<uint32_t>(f.W * 31 + f.bx));
        std::uniform_real_distribution<float> d(-f.amplitude, f.amplitude);
        std::vector<float> mesh(static_cast<size_t>(2 * f.bx * f.by));
        for (float& v : mesh) v = d(rng);
        for (int y = 0; y < f.H; ++y) {
            for (int x = 0; x + 3 < f.W; x += 4) {
                float oldX[4], oldY[4], newX[4], newY[4];
                bool clamped = false;
                ClampThenStep(mesh.data(), x, y, f.W, f.H, f.bx, f.by, oldX, oldY, clamped);
                veruz::reference::DewarpClampedPositions(mesh.data(), x, y, f.W, f.H, f.bx, f.by,
                                                         newX, newY);
                const veruz::reference::DewarpWalk w =
                    veruz::reference::DewarpBlockWalk(mesh.data(), x, y, f.W, f.H, f.bx, f.by);
                float ux = w.firstX, uy = w.firstY;
                for (int k = 0; k < 4; ++k) {
                    if (!clamped) {
                        ASSERT_EQ(newX[k], oldX[k]) << x << "," << y << " pixel " << k;
                        ASSERT_EQ(newY[k], oldY[k]) << x << "," << y << " pixel " << k;
                    }
                    ASSERT_EQ(newX[k], std::fmin(std::fmax(ux, 0.0f), float(f.W - 1)));
                    ASSERT_EQ(newY[k], std::fmin(std::fmax(uy, 0.0f), float(f.H - 1)));
                    const veruz::reference::SourcePosition s = veruz::reference::DewarpBufferSource(
                        mesh.data(), x + k, y, f.W, f.H, f.bx, f.by);
                    ASSERT_EQ(s.x, newX[k]);
                    ASSERT_EQ(s.y, newY[k]);
                    const veruz::reference::SourcePosition u = veruz::reference::DewarpImageSource(
                        mesh.data(), x + k, y, f.W, f.H, f.bx, f.by);
                    ASSERT_EQ(u.x, ux);
                    ASSERT_EQ(u.y, uy);
                    ux += w.stepX;
                    uy += w.stepY;
                }
                (clamped ? clampedItems : unclamped)++;
            }
        }
    }
    // Both kinds of work item were seen.
    EXPECT_GT(unclamped, 0u);
    EXPECT_GT(clampedItems, 0u);
}

template <typename T, typename Model>
void BlendConstantFrames(const blend_cases::Rounding& c, Model model) {
    // 4 x 4 frames, mask 2 x 2.
    const int W = 4, H = 4;
    const std::vector<uint8_t> mask(4, 255);
    std::vector<T> l(W * H * 3 / 2, static_cast<T>(c.left)), r(l.size(), static_cast<T>(c.right));
    std::vector<T> o(l.size(), 0);
    const veruz::FusionAffine identity{{1, 0, 0, 1}, {0, 0}, 0, 0};
    const veruz::FusionLaunch launch{{W, H, W, W, W * H, W * H, 2, 2, 2},
                                     {identity, identity, 128}};
    model(l.data(), r.data(), o.data(), mask.data(), launch, W / 2, H / 2);
    EXPECT_EQ(o[0], c.luma);
    EXPECT_EQ(o[W * H], c.chroma);
    EXPECT_EQ(o[W * H + 1], c.chroma);
    // The last column and row lie outside the left test and take the right frame.
    EXPECT_EQ(o[W - 1], c.right);
    EXPECT_EQ(o[(H - 1) * W], c.right);
}

TEST(WarpFusionReference, BlendRoundingOfEightAndSixteenBit) {
    for (const blend_cases::Rounding& c : blend_cases::kRounding) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.left << " / " << c.right);
        if (c.bits == 8)
            BlendConstantFrames<uint8_t>(c, veruz::reference::warpfusion_8bit_ION);
        else
            BlendConstantFrames<uint16_t>(c, veruz::reference::warpfusion_16bit_ION);
    }
}

}  // namespace
