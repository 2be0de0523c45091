// The split of non-uniform ranges into uniform pieces, checked item by item: every piece is
// uniform and overlaps the window, no work item runs twice, every work item of the range inside
// the window runs, and the body keeps the local size it was given.
#include <gtest/gtest.h>

#include <vector>

#include "VERUZLib/UniformLaunch.h"

namespace {

struct SplitCase {
    const char* name;
    size_t global[2], local[2];
    int left, right, top, bottom;  // a dewarp region, as the kernels test it
    int pieces;                    // how many pieces run
};

// clang-format off
const SplitCase kCases[] = {
    // name                                   global       local    L     R     T     B   pieces
    {"main job: 4000x3000 into 3840x2160",  {1000, 3000}, {32, 16}, 80, 3920,  420, 2580, 1},
    {"whole 4000x3000 frame",               {1000, 3000}, {32, 16},  0, 4000,    0, 3000, 4},
    {"1080 high: the bottom strip",         {480, 1080},  {32, 16},  0, 1922,    0, 1080, 2},
    {"uniform already",                     {64, 32},     {32, 16},  0,  256,    0,   32, 1},
    {"smaller than one group",              {16, 48},     {32, 16},  0,   64,    0,   48, 1},
    {"region in the corner strip only",     {1000, 3000}, {32, 16}, 3970, 4000, 2995, 3000, 1},
    {"region ends at the strip's first item", {1000, 3000}, {32, 16},  0, 3972,    0, 2992, 2},
    {"mali 4x4 over 161x121",               {161, 121},   {4, 4},    0,  644,    0,  121, 4},
    {"empty region: every piece runs",      {1000, 3000}, {32, 16},  7,    8,    5,    6, 4},
};
// clang-format on

TEST(UniformLaunch, PiecesAreUniformAndRunEveryItemOfTheWindowOnce) {
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t origin[2] = {0, 0};
        const veruz::ItemWindow window = veruz::DewarpItemWindow(c.left, c.right, c.top, c.bottom);
        veruz::LaunchPiece pieces[4];
        const int count = veruz::SplitUniform(origin, c.global, c.local, window, pieces);
        EXPECT_EQ(count, c.pieces);
        std::vector<int> runs(c.global[0] * c.global[1], 0);
        for (int k = 0; k < count; ++k) {
            const veruz::LaunchPiece& p = pieces[k];
            for (int d = 0; d < 2; ++d) {
                ASSERT_GT(p.local[d], 0u);
                EXPECT_EQ(p.global[d] % p.local[d], 0u) << "piece " << k << " dimension " << d;
                EXPECT_LE(p.local[d], c.local[d]);
                ASSERT_LE(p.offset[d] + p.global[d], c.global[d]);
            }
            for (size_t y = p.offset[1]; y < p.offset[1] + p.global[1]; ++y)
                for (size_t x = p.offset[0]; x < p.offset[0] + p.global[0]; ++x)
                    ++runs[y * c.global[0] + x];
        }
        // The body, when there is one, has the given local size.
        if (c.global[0] >= c.local[0] && c.global[1] >= c.local[1] && count > 0 &&
            pieces[0].offset[0] == 0 && pieces[0].offset[1] == 0) {
            EXPECT_EQ(pieces[0].local[0], c.local[0]);
            EXPECT_EQ(pieces[0].local[1], c.local[1]);
        }
        size_t twice = 0, missing = 0, inWindow = 0;
        for (size_t y = 0; y < c.global[1]; ++y) {
            for (size_t x = 0; x < c.global[0]; ++x) {
                const int r = runs[y * c.global[0] + x];
                twice += r > 1;
                // The kernels' own test, written out: x = 4 g0 in [left, right - 3), y in
                // [top, bottom).
                const long gx = 4 * static_cast<long>(x), gy = static_cast<long>(y);
                const bool writes =
                    gx >= c.left && gx < c.right - 3 && gy >= c.top && gy < c.bottom;
                inWindow += writes;
                missing += writes && r == 0;
            }
        }
        EXPECT_EQ(twice, 0u);
        EXPECT_EQ(missing, 0u);
        if (inWindow == 0) {
            // Nothing to skip for: the whole range runs.
            size_t ran = 0;
            for (int r : runs) ran += static_cast<size_t>(r);
            EXPECT_EQ(ran, runs.size());
        }
    }
}

TEST(UniformLaunch, ZeroSizesPassAsGiven) {
    const size_t origin[2] = {0, 0}, global[2] = {0, 3000}, local[2] = {32, 16};
    veruz::LaunchPiece pieces[4];
    ASSERT_EQ(
        veruz::SplitUniform(origin, global, local, veruz::DewarpItemWindow(0, 4, 0, 3000), pieces),
        1);
    EXPECT_EQ(pieces[0].global[0], 0u);
    EXPECT_EQ(pieces[0].local[0], 32u);
}

}  // namespace
