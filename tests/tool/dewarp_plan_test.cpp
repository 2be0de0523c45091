// Region, crop offsets and chroma swap of a dewarp call, and the regions the tool refuses.
#include "tools/dewarp_plan.h"

#include <gtest/gtest.h>

namespace tool {
namespace {

TEST(DewarpPlan, DerivedValues) {
    // clang-format off
    struct Case {
        int W, H, w, h;
        RequestedRegion region;
        int inFmt, outFmt;
        DewarpPlan expect;
    } cases[] = {
        {4000, 3000, 3840, 2160, {}, 17, 17, {80, 420, 3920, 2580, 80, 420, 0}},
        {1920, 1080, 2000, 1100, {}, 17, 18, {0, 0, 1920, 1080, 0, 0, 1}},
        {1920, 1080, 1920, 1080, {}, 18, 17, {0, 0, 1920, 1080, 0, 0, 1}},
        {1921, 1080, 1920, 1080, {}, 17, 17, {0, 0, 1920, 1080, 0, 0, 0}},
        {64, 32, 64, 32, {true, -16, 0, 64, 32}, 0x2001, 0x2001, {0, 0, 64, 32, 0, 0, 0}},
        {64, 32, 32, 16, {true, 16, 8, 48, 24}, 17, 17, {16, 8, 48, 24, 16, 8, 0}},
        {64, 32, 32, 16, {true, 4, 2, 36, 18}, 17, 17, {4, 2, 36, 18, 4, 2, 0}},
        // Left edge inside the centring margin: the crop is the edge, not the margin.
        {4000, 3000, 3840, 2160, {true, 40, 420, 3880, 2580}, 17, 17, {40, 420, 3880, 2580, 40, 420, 0}},
        // Regions off the centre and past the input: the library decides from the output's row
        // padding and plane height whether the writes fit.
        {4000, 3000, 3840, 2160, {true, 200, 420, 4000, 2580}, 17, 17, {200, 420, 4000, 2580, 80, 420, 0}},
        {1920, 1080, 1900, 1080, {true, 100, 0, 2000, 1080}, 17, 17, {100, 0, 2000, 1080, 10, 0, 0}},
        {640, 480, 640, 470, {true, 0, 8, 640, 478}, 17, 17, {0, 8, 640, 478, 0, 5, 0}},
        {64, 32, 64, 32, {true, 0, 0, 80, 32}, 17, 17, {0, 0, 80, 32, 0, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        DewarpPlan p;
        std::string error;
        ASSERT_TRUE(PlanDewarp(c.W, c.H, c.w, c.h, c.region, c.inFmt, c.outFmt, p, error)) << error;
        EXPECT_EQ(p.left, c.expect.left);
        EXPECT_EQ(p.top, c.expect.top);
        EXPECT_EQ(p.right, c.expect.right);
        EXPECT_EQ(p.bottom, c.expect.bottom);
        EXPECT_EQ(p.cropX, c.expect.cropX);
        EXPECT_EQ(p.cropY, c.expect.cropY);
        EXPECT_EQ(p.uvSwap, c.expect.uvSwap);
    }
}

TEST(DewarpPlan, RefusesWhatTheLibraryRefusesOrWritesNothingFor) {
    struct Case {
        int W, H, w, h;
        RequestedRegion region;
        const char* messagePart;
    } cases[] = {
        {64, 32, 64, 32, {true, 10, 0, 10, 32}, "empty"},
        {64, 32, 64, 32, {true, 64, 0, 80, 32}, "outside the 64x32 input"},
        {2000, 1080, 1920, 1080, {true, 0, 0, 2000, 1080}, "larger than the 1920x1080 output"},
    };
    for (const Case& c : cases) {
        DewarpPlan p;
        std::string error;
        EXPECT_FALSE(PlanDewarp(c.W, c.H, c.w, c.h, c.region, 17, 17, p, error));
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tool
