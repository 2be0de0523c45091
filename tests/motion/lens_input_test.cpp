// Lens records and mesh requests the lens calls refuse, each with its code, and what they leave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "tests/motion/test_lenses.h"

namespace {

// One way to make a good lens unusable. `spoil` edits a copy in place, and `name` labels the
// failure trace.
struct BadLens {
    const char* name;
    std::function<void(VzLens&)> spoil;
};

TEST(MotionLensInput, UnusableLensesAreRefused) {
    // OpenCV's pinhole model takes 4, 5, 8, 12 or 14 distortion terms and its fisheye model
    // exactly 4, so counts of 3, 15 and 5 fit neither. The fisheye case sets the model as well as
    // the count, so that 5 is judged by the fisheye rule.
    const BadLens cases[] = {
        {"unknown model", [](VzLens& l) { l.model = 2; }},
        {"pinhole with 3 terms", [](VzLens& l) { l.distortion_count = 3; }},
        {"pinhole with 15 terms", [](VzLens& l) { l.distortion_count = 15; }},
        {"fisheye with 5 terms",
         [](VzLens& l) { l.model = VZ_LENS_FISHEYE, l.distortion_count = 5; }},
        {"fx zero", [](VzLens& l) { l.camera[0] = 0; }},
        {"fy negative", [](VzLens& l) { l.camera[4] = -150; }},
        {"cx not finite", [](VzLens& l) { l.camera[2] = NAN; }},
        {"last row not 0 0 1", [](VzLens& l) { l.camera[8] = 2; }},
        {"term not finite", [](VzLens& l) { l.distortion[1] = INFINITY; }},
        {"calibrated width 0", [](VzLens& l) { l.calib_width = 0; }},
    };
    const double xy[2] = {0.1, -0.2};
    // A valid row-major camera matrix with focal length 150 and its centre at (80, 60), the middle
    // of 160 x 120. With the view and sizes in order, a refusal can only come from the lens.
    const double view[9] = {150, 0, 80, 0, 150, 60, 0, 0, 1};
    std::vector<float> mx(4, 7.0f), my(4, 7.0f);
    for (const BadLens& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied afresh for each case, so one case's damage does not carry into the next.
        VzLens lens = motion_test::kLensCases[3].lens;
        c.spoil(lens);
        double uv[2] = {-1, -1};
        EXPECT_EQ(VzLensDistort(&lens, xy, 1, uv), VZ_MOTION_ERR_LENS);
        EXPECT_EQ(uv[0], -1);
        EXPECT_EQ(VzLensMesh(&lens, view, 160, 120, 160, 120, 2, 2, mx.data(), my.data(), 4),
                  VZ_MOTION_ERR_LENS);
        EXPECT_EQ(mx[0], 7.0f);
    }
}

TEST(MotionLensInput, MeshRequestsOutOfRange) {
    const VzLens lens = motion_test::kLensCases[2].lens;
    const double view[9] = {150, 0, 80, 0, 150, 60, 0, 0, 1};
    // The all-zero last row makes the determinant 0, so the matrix has no inverse to turn output
    // pixels into rays.
    const double singular[9] = {150, 0, 80, 300, 0, 160, 0, 0, 0};
    // W and H are the input size, w and h the output size, nx and ny the node counts, and `count`
    // the capacity claimed for each array.
    struct Case {
        const char* name;
        const double* view;
        int32_t W, H, w, h, nx, ny;
        size_t count;
        int32_t want;
    };
    // Each row breaks one rule and keeps the others. 2048 * 1024 nodes equal the claimed 1 << 21,
    // so the node limit is what refuses them, not the buffer check. In the last row 3 * 3 = 9
    // nodes meet a capacity of 8.
    const Case cases[] = {
        {"one node column", view, 160, 120, 160, 120, 1, 2, 4, VZ_MOTION_ERR_CONFIG},
        {"too many nodes", view, 160, 120, 160, 120, 2048, 1024, 1 << 21, VZ_MOTION_ERR_CONFIG},
        {"output wider than input", view, 160, 120, 161, 120, 2, 2, 4, VZ_MOTION_ERR_CONFIG},
        {"empty input", view, 0, 120, 0, 120, 2, 2, 4, VZ_MOTION_ERR_CONFIG},
        {"singular view", singular, 160, 120, 160, 120, 2, 2, 4, VZ_MOTION_ERR_CONFIG},
        {"buffer one short", view, 160, 120, 160, 120, 3, 3, 8, VZ_MOTION_ERR_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Far smaller than the claimed 1 << 21, so that case relies on the refusal coming before
        // any write.
        std::vector<float> mx(16, 7.0f), my(16, 7.0f);
        EXPECT_EQ(VzLensMesh(&lens, c.view, c.W, c.H, c.w, c.h, c.nx, c.ny, mx.data(), my.data(),
                             c.count),
                  c.want);
        EXPECT_EQ(mx[0], 7.0f);
    }
    float m[4];
    EXPECT_EQ(VzLensMesh(nullptr, view, 160, 120, 160, 120, 2, 2, m, m, 4), VZ_MOTION_ERR_NULL);
    EXPECT_EQ(VzLensMesh(&lens, nullptr, 160, 120, 160, 120, 2, 2, m, m, 4), VZ_MOTION_ERR_NULL);
    EXPECT_EQ(VzLensDistort(&lens, nullptr, 1, nullptr), VZ_MOTION_ERR_NULL);
    // With zero points the arrays are not needed, so null is accepted. The line above passes the
    // same nulls with one point and gets an error.
    EXPECT_EQ(VzLensDistort(&lens, nullptr, 0, nullptr), VZ_MOTION_OK);
}

// A view whose rays reach the lens's own plane (here output row 120, the last node row) has no
// finite source position there: the call fails and writes nothing.
TEST(MotionLensInput, NoFiniteSourceLeavesTheMeshUntouched) {
    const VzLens lens = motion_test::kLensCases[1].lens;
    const double tiltedView[9] = {150, 200, -160, 0, 300, -120, 0, 2.5, -2};  // z = y / 120 - 1
    std::vector<float> mx(9, 7.0f), my(9, 7.0f);
    // The node rows lie at y = 0, 60 and 120, where z is -1, -0.5 and 0. Only the last row has no
    // finite position.
    EXPECT_EQ(VzLensMesh(&lens, tiltedView, 160, 120, 160, 120, 3, 3, mx.data(), my.data(), 9),
              VZ_MOTION_ERR_LENS);
    // All nine nodes are checked because the bad row comes last: a mesh written node by node would
    // already have changed the first six.
    for (float v : mx) EXPECT_EQ(v, 7.0f);
}

}  // namespace
