// The motion library's lens against OpenCV: cv::projectPoints and cv::fisheye::distortPoints over
// every pixel of a frame for each model, and VzLensMesh against the tool's calibration mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "tests/motion/test_lenses.h"
#include "tools/lens_view.h"

namespace {

using motion_test::LensCase;

// Normalised points that the lens images over the whole frame: every pixel's undistorted
// position under the camera matrix, a little past the frame's edge.
std::vector<cv::Point3d> FrameRays(const VzLens& lens, int W, int H) {
    std::vector<cv::Point3d> rays;
    const double fx = lens.camera[0], cx = lens.camera[2], fy = lens.camera[4], cy = lens.camera[5];
    // The margin is two pixels on every side, so a 160 x 120 frame gives 164 * 124 = 20336 rays.
    for (int y = -2; y < H + 2; ++y)
        for (int x = -2; x < W + 2; ++x) rays.push_back({(x - cx) / fx, (y - cy) / fy, 1.0});
    return rays;
}

// The reference pixel positions from OpenCV. Both branches take the same normalised rays. The
// fisheye call wants them as 2D points, while projectPoints wants 3D points, and its zero rotation
// and translation leave them in the camera's own frame.
std::vector<cv::Point2d> OpencvPositions(const VzLens& lens, const std::vector<cv::Point3d>& rays) {
    const cv::Matx33d k(lens.camera);
    // Empty when the lens has no terms, which projectPoints treats as no distortion.
    const std::vector<double> d(lens.distortion, lens.distortion + lens.distortion_count);
    std::vector<cv::Point2d> out;
    if (lens.model == VZ_LENS_FISHEYE) {
        std::vector<cv::Point2d> n;
        for (const cv::Point3d& r : rays) n.push_back({r.x, r.y});
        cv::fisheye::distortPoints(n, out, k, d, 0.0);
    } else {
        cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, d, out);
    }
    return out;
}

// Holds no state. Each test below runs once for every entry of kLensCases.
class LensAgainstOpenCV : public ::testing::TestWithParam<LensCase> {};

TEST_P(LensAgainstOpenCV, WholeFrameWithinMicroPixel) {
    const VzLens lens = GetParam().lens;
    const std::vector<cv::Point3d> rays = FrameRays(lens, lens.calib_width, lens.calib_height);
    const std::vector<cv::Point2d> want = OpencvPositions(lens, rays);
    // Both arrays interleave x and y, two doubles per point, while VzLensDistort is given the
    // number of points.
    std::vector<double> xy, uv(2 * rays.size());
    for (const cv::Point3d& r : rays) xy.insert(xy.end(), {r.x, r.y});
    ASSERT_EQ(VzLensDistort(&lens, xy.data(), rays.size(), uv.data()), VZ_MOTION_OK);
    double worst = 0;
    for (size_t k = 0; k < rays.size(); ++k)
        worst = std::max(worst, std::hypot(uv[2 * k] - want[k].x, uv[2 * k + 1] - want[k].y));
    EXPECT_LE(worst, 1e-6) << GetParam().name;
}

// The tool's calibration mesh for the same camera, view and crop (input scaled from the
// calibrated size as `mesh --size` does).
struct MeshView {
    const char* name;
    int inW, inH, outW, outH;
    double alpha;  // < 0: the calibration's own camera matrix, moved by the crop
    // Nodes across and down, with the outer ones on the output's edges: 33 x 25 over 160 x 120
    // puts a node every 5 pixels.
    int nx, ny;
};

const MeshView kViews[] = {
    {"same size, own camera", 160, 120, 160, 120, -1, 33, 25},
    {"scaled up, cropped, own camera", 320, 240, 300, 226, -1, 17, 13},
    {"alpha 0 view", 160, 120, 160, 120, 0.0, 9, 7},
    {"alpha 1 view, odd crop", 160, 120, 151, 117, 1.0, 65, 49},
};

// Builds each mesh twice from one calibration. The tool gets a calibration already scaled to the
// input size, whereas VzLensMesh gets the unscaled lens plus the input size and has to do that
// scaling itself.
TEST_P(LensAgainstOpenCV, MeshMatchesCalibrationMesh) {
    const VzLens lens = GetParam().lens;
    tool::Calibration cal;
    cal.camera = cv::Matx33d(lens.camera);
    cal.distortion.assign(lens.distortion, lens.distortion + lens.distortion_count);
    if (cal.distortion.empty()) cal.distortion.assign(4, 0.0);  // calibration files carry 4 or more
    cal.fisheye = lens.model == VZ_LENS_FISHEYE;
    cal.width = lens.calib_width;
    cal.height = lens.calib_height;
    for (const MeshView& v : kViews) {
        SCOPED_TRACE(v.name);
        const tool::Calibration s = tool::ScaledTo(cal, v.inW, v.inH);
        tool::DewarpPlan plan;
        std::string error;
        // Fills `plan`, whose crop offsets are used below, so a failure must end the test here.
        ASSERT_TRUE(tool::PlanDewarp(v.inW, v.inH, v.outW, v.outH, tool::RequestedRegion{}, 0, 0,
                                     plan, error))
            << error;
        // SameCameraView takes the crop offsets to shift the camera matrix. AlphaView is given
        // only the output size.
        const tool::UndistortView view =
            v.alpha < 0 ? tool::SameCameraView(s, v.outW, v.outH, plan.cropX, plan.cropY)
                        : tool::AlphaView(s, v.alpha, v.outW, v.outH);
        const tool::Mesh want = tool::CalibrationMesh(s, view, plan.cropX, plan.cropY, v.nx, v.ny);
        double k[9];
        // Flattens the matrix row by row, the layout VzLensMesh reads: i = 5 is row 1, column 2,
        // the vertical centre.
        for (int i = 0; i < 9; ++i) k[i] = view.camera(i / 3, i % 3);
        const size_t n = size_t(v.nx) * size_t(v.ny);
        std::vector<float> mx(n), my(n);
        ASSERT_EQ(
            VzLensMesh(&lens, k, v.inW, v.inH, v.outW, v.outH, v.nx, v.ny, mx.data(), my.data(), n),
            VZ_MOTION_OK);
        double worst = 0;
        for (size_t i = 0; i < n; ++i) {
            // std::max keeps its first argument when compared with NaN, so a NaN in the reference
            // would otherwise drop out of `worst` unnoticed.
            ASSERT_TRUE(std::isfinite(want.x[i]) && std::isfinite(want.y[i]));
            worst =
                std::max(worst, std::hypot(double(mx[i]) - want.x[i], double(my[i]) - want.y[i]));
        }
        // Looser than the point test because mesh nodes are floats: between 256 and 512
        // neighbouring floats are about 3e-5 apart, so 1e-6 could not be met.
        EXPECT_LE(worst, 1e-4);
    }
}

// Test names may hold only letters, digits and underscores, so the suffix is the case's `id` and
// not its `name`. Each `id` must be unique.
INSTANTIATE_TEST_SUITE_P(Models, LensAgainstOpenCV, ::testing::ValuesIn(motion_test::kLensCases),
                         [](const auto& p) { return std::string(p.param.id); });

}  // namespace
