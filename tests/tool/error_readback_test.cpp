// The interpolation error `mesh --calibration` prints is what the library does: 16-bit ramp frames
// (luma 256 x, then 256 y) dewarped by the library through the mesh give back, at every output
// pixel, the source position the kernels sampled (to 1/256 px). Over the pixels whose exact source
// lies in the input, their largest distance from OpenCV's undistortion map must be the printed
// maximum, over as many pixels, border work items and the out-of-input band of --alpha 1 included.
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <regex>

#include "tests/tool/tool_runner.h"

namespace tool::test {
namespace {

double Figure(const std::string& out, const std::string& re) {
    std::smatch m;
    return std::regex_search(out, m, std::regex(re)) ? std::stod(m[1]) : NAN;
}

TEST_F(ToolTest, PrintedInterpolationErrorIsWhatTheLibraryDoes) {
    const int W = 160, H = 120;
    // OpenCV's calibration of its chessboard samples, at a quarter of their size.
    const cv::Matx33d k(134.0185, 0, 85.5925, 0, 134.00425, 58.8845, 0, 0, 1);
    const std::vector<double> d = {-0.26509, -0.0467293, 0.00183324, -0.000314673, 0.252268};
    {
        cv::FileStorage fs(Path("cal.yml"), cv::FileStorage::WRITE);
        fs << "image_width" << W << "image_height" << H << "camera_matrix" << cv::Mat(k)
           << "distortion_coefficients" << cv::Mat(d, true);
    }
    const FrameGeometry geo = Geometry(kFormatP010, W, H);
    for (const char* alpha : {"1", "0.5"}) {
        SCOPED_TRACE(std::string("alpha ") + alpha);
        const std::string printed = Ok({"mesh", "--calibration", "cal.yml", "--alpha", alpha,
                                        "--nodes", "9x7", "-o", "m.txt"});
        const double max = Figure(printed, "max ([0-9.]+) px");
        const double pixels = Figure(printed, "over ([0-9]+) output pixels");
        Frame out[2];
        for (int axis = 0; axis < 2; ++axis) {
            Frame ramp = MakeFrame(geo);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) SetLuma(ramp, x, y, 256 * (axis ? y : x));
            SaveFile(Path("ramp.raw"), std::string(ramp.bytes.begin(), ramp.bytes.end()));
            Ok({"dewarp", "-i", "ramp.raw", "--format", "0x2001", "--size", "160x120", "-m",
                "m.txt", "-o", "out.raw"});
            out[axis] = frame("out.raw", geo);
        }
        cv::Mat mx, my;
        const cv::Mat view = cv::getOptimalNewCameraMatrix(k, d, {W, H}, std::stod(alpha), {W, H});
        cv::initUndistortRectifyMap(k, d, cv::noArray(), view, {W, H}, CV_32FC1, mx, my);
        double worst = 0;
        int64_t measured = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double ex = mx.at<float>(y, x), ey = my.at<float>(y, x);
                if (!(ex >= 0 && ex <= W - 1 && ey >= 0 && ey <= H - 1)) continue;
                const double px = GetLuma(out[0], x, y) / 256.0;
                const double py = GetLuma(out[1], x, y) / 256.0;
                worst = std::max(worst, std::hypot(px - ex, py - ey));
                ++measured;
            }
        EXPECT_EQ(measured, int64_t(pixels)) << printed;
        EXPECT_LT(measured, int64_t{W} * H) << "the view must reach outside the input";
        // Read-back positions are truncated to 1/256 px on each axis.
        EXPECT_NEAR(worst, max, 1.5 / 256) << printed;
    }
}

}  // namespace
}  // namespace tool::test
