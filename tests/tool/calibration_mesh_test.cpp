// mesh --calibration against OpenCV: for each lens model the node source positions of the
// written mesh must be where OpenCV's own undistortion map (cv::initUndistortRectifyMap,
// cv::fisheye::initUndistortRectifyMap, computed here one column and row larger than the frame so
// that the last nodes at x = W, y = H fall in it) puts them; the interpolation-error advice must
// give the figures of a real lens; bad calibration files are refused with their reason.
#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>

#include "tests/tool/tool_runner.h"
#include "tools/calibration_file.h"
#include "tools/dewarp_plan.h"
#include "tools/lens_view.h"
#include "tools/mesh.h"

namespace tool::test {
namespace {

// OpenCV's calibration of its own chessboard samples (left01..left14.jpg, 640x480).
const cv::Matx33d kSampleCamera(536.074, 0, 342.370, 0, 536.017, 235.538, 0, 0, 1);
const std::vector<double> kSampleLens = {-0.26509, -0.0467293, 0.00183324, -0.000314673, 0.252268};

void WriteCalibration(const std::string& path, const cv::Matx33d& k, const std::vector<double>& d,
                      int w, int h, bool fisheye) {
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    fs << "image_width" << w << "image_height" << h;
    if (fisheye) fs << "fisheye_model" << 1;
    fs << "camera_matrix" << cv::Mat(k) << "distortion_coefficients" << cv::Mat(d, true);
}

Mesh ReadMesh(const std::vector<uint8_t>& b) {
    Mesh m;
    std::string error;
    EXPECT_TRUE(ParseMeshText(b.data(), b.size(), m, error)) << error;
    return m;
}

double Figure(const std::string& out, const std::string& name) {
    std::smatch m;
    const std::regex re(name + " ([0-9.]+) (px|dB)");
    return std::regex_search(out, m, re) ? std::stod(m[1]) : NAN;
}

bool ExistsAt(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

TEST_F(ToolTest, CalibrationMeshNodesSitOnOpenCvsUndistortionMap) {
    struct Case {
        const char* name;
        const char* file;  // the extension picks YAML or XML
        cv::Matx33d camera;
        std::vector<double> lens;
        bool fisheye;
        int calW, calH;                                // calibrated size
        std::vector<std::string> options;              // --size, --out-size, --alpha, --nodes
        int W, H, outW, outH;                          // input grid and output sizes
        double alpha;                                  // NaN: the calibration's own matrix
        cv::Matx33d newCamera = cv::Matx33d::zeros();  // non-zero: --new-camera-matrix view.yml
    } cases[] = {
        {"pinhole 5 terms",
         "cal.yml",
         kSampleCamera,
         kSampleLens,
         false,
         640,
         480,
         {"--nodes", "33x25"},
         640,
         480,
         640,
         480,
         NAN},
        {"rational 8 terms, scaled and cropped",
         "cal.xml",
         cv::Matx33d(700, 0, 318.5, 0, 702, 243.25, 0, 0, 1),
         {-0.31, 0.12, 0.0009, -0.0006, 0.01, 0.05, -0.02, 0.004},
         false,
         640,
         480,
         {"--size", "1280x960", "--out-size", "1200x900", "--nodes", "17x13"},
         1280,
         960,
         1200,
         900,
         NAN},
        {"fisheye, alpha 0.5",
         "fish.yml",
         cv::Matx33d(290, 0, 322, 0, 291, 238, 0, 0, 1),
         {0.05, -0.01, 0.004, -0.001},
         true,
         640,
         480,
         {"--alpha", "0.5", "--nodes", "33x25"},
         640,
         480,
         640,
         480,
         0.5},
        {"pinhole with skew, scaled to another aspect",
         "skew.yml",
         cv::Matx33d(536, 1.5, 342.4, 0, 530, 235.5, 0, 0, 1),
         kSampleLens,
         false,
         640,
         480,
         {"--size", "1280x720", "--nodes", "33x25"},
         1280,
         720,
         1280,
         720,
         NAN},
        {"pinhole, alpha 0.7, output cropped unevenly",
         "alpha.yml",
         kSampleCamera,
         kSampleLens,
         false,
         640,
         480,
         {"--alpha", "0.7", "--out-size", "600x420", "--nodes", "33x25"},
         640,
         480,
         600,
         420,
         0.7},
        {"pinhole, own camera matrix, output cropped unevenly",
         "crop.yml",
         kSampleCamera,
         kSampleLens,
         false,
         640,
         480,
         {"--out-size", "600x420", "--nodes", "33x25"},
         640,
         480,
         600,
         420,
         NAN},
        {"new camera matrix from a file that also holds camera_matrix",
         "newcam.yml",
         kSampleCamera,
         kSampleLens,
         false,
         640,
         480,
         {"--new-camera-matrix", "view.yml", "--nodes", "33x25"},
         640,
         480,
         640,
         480,
         NAN,
         cv::Matx33d(450, 0, 318, 0, 452, 242, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCalibration(Path(c.file), c.camera, c.lens, c.calW, c.calH, c.fisheye);
        const bool newCamera = c.newCamera(0, 0) != 0;
        if (newCamera) {
            // new_camera_matrix is the view; the camera_matrix beside it must not be taken.
            cv::FileStorage fs(Path("view.yml"), cv::FileStorage::WRITE);
            fs << "camera_matrix" << cv::Mat(c.camera) << "new_camera_matrix"
               << cv::Mat(c.newCamera);
        }
        std::vector<std::string> args = {"mesh", "--calibration", c.file, "-o", "m.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string out = Ok(args);
        const Mesh m = ReadMesh(Bytes("m.txt"));
        ASSERT_GT(m.size.nodesX, 2);

        // The lens at the input size; the view is the output's camera matrix. Grid position g is
        // output pixel g - crop, so a map over grid positions uses the view moved back by crop.
        cv::Matx33d k = c.camera;
        const double sx = double(c.W) / c.calW, sy = double(c.H) / c.calH;
        k(0, 0) *= sx, k(0, 1) *= sx, k(0, 2) *= sx, k(1, 1) *= sy, k(1, 2) *= sy;
        const int cropX = (c.W - c.outW) / 2, cropY = (c.H - c.outH) / 2;
        cv::Matx33d view = k;
        if (newCamera) {
            view = c.newCamera;
        } else if (!std::isnan(c.alpha) && !c.fisheye) {
            view = cv::Matx33d(cv::getOptimalNewCameraMatrix(k, c.lens, cv::Size(c.W, c.H), c.alpha,
                                                             cv::Size(c.outW, c.outH)));
        } else if (!std::isnan(c.alpha)) {
            cv::Mat v;
            cv::fisheye::estimateNewCameraMatrixForUndistortRectify(k, c.lens, cv::Size(c.W, c.H),
                                                                    cv::Matx33d::eye(), v, c.alpha,
                                                                    cv::Size(c.outW, c.outH));
            view = cv::Matx33d(v);
        } else {
            view(0, 2) -= cropX, view(1, 2) -= cropY;
        }
        view(0, 2) += cropX, view(1, 2) += cropY;
        cv::Mat mx, my;
        const cv::Size grid(c.W + 1, c.H + 1);
        if (c.fisheye)
            cv::fisheye::initUndistortRectifyMap(k, c.lens, cv::Matx33d::eye(), view, grid,
                                                 CV_32FC1, mx, my);
        else
            cv::initUndistortRectifyMap(k, c.lens, cv::noArray(), view, grid, CV_32FC1, mx, my);
        double worst = 0, largestOffset = 0;
        for (int j = 0; j < m.size.nodesY; ++j)
            for (int i = 0; i < m.size.nodesX; ++i) {
                const int gx = i * c.W / (m.size.nodesX - 1), gy = j * c.H / (m.size.nodesY - 1);
                ASSERT_EQ(gx * (m.size.nodesX - 1), i * c.W)
                    << "test sizes keep nodes on whole pixels";
                const size_t n = static_cast<size_t>(j * m.size.nodesX + i);
                const double srcx = static_cast<float>(gx) - m.x[n],
                             srcy = static_cast<float>(gy) - m.y[n];
                worst = std::max(
                    worst, std::hypot(srcx - mx.at<float>(gy, gx), srcy - my.at<float>(gy, gx)));
                largestOffset = std::max(largestOffset, std::hypot(double(m.x[n]), double(m.y[n])));
            }
        EXPECT_LT(worst, 0.01);
        EXPECT_GT(largestOffset, 5.0) << "the lens must bend the mesh";
        EXPECT_NE(out.find("interpolation error over"), std::string::npos) << out;
    }
}

TEST_F(ToolTest, NodeCountAdviceMatchesARealLens) {
    WriteCalibration(Path("cal.yml"), kSampleCamera, kSampleLens, 640, 480, false);
    // Figures measured for this lens outside the project: max interpolation error per node count.
    const struct {
        const char* nodes;
        double maxPx;
    } expected[] = {{"9x7", 1.2}, {"17x13", 0.32}, {"33x25", 0.09}, {"65x49", 0.03}};
    for (const auto& e : expected) {
        const std::string out =
            Ok({"mesh", "--calibration", "cal.yml", "--nodes", e.nodes, "-o", "m.txt"});
        EXPECT_NEAR(Figure(out, "max"), e.maxPx, e.maxPx * 0.1) << e.nodes << ": " << out;
        EXPECT_LT(Figure(out, "RMS"), Figure(out, "max")) << out;
    }
    // --max-error: the chosen count meets the bound, the next smaller one of the series misses it.
    const std::string chosen =
        Ok({"mesh", "--calibration", "cal.yml", "--max-error", "0.1", "-o", "m.txt"});
    EXPECT_LE(Figure(chosen, "max"), 0.1) << chosen;
    const Mesh m = ReadMesh(Bytes("m.txt"));
    EXPECT_NE(
        chosen.find(std::to_string(m.size.nodesX) + "x" + std::to_string(m.size.nodesY) + " nodes"),
        std::string::npos);
    const int n = m.size.nodesX - 2;  // one block fewer across
    const std::string smaller =
        std::to_string(n + 1) + "x" + std::to_string(int(std::lround(n * 0.75)) + 1);
    const std::string out =
        Ok({"mesh", "--calibration", "cal.yml", "--nodes", smaller, "-o", "s.txt"});
    EXPECT_GT(Figure(out, "max"), 0.1) << out;
}

// A 180-degree fisheye (across the diagonal) at alpha 0: the error does not fall steadily with
// the node count, so a search by doubling and bisection lands on a count with smaller ones that
// also meet the bound. The search must return the first count of the series that meets it.
TEST_F(ToolTest, NodeSearchOnAStrongFisheyeTriesEveryCount) {
    const double f = 400 / (M_PI / 2);  // half the 640x480 diagonal at 90 degrees
    WriteCalibration(Path("fish.yml"), cv::Matx33d(f, 0, 319.5, 0, f, 239.5, 0, 0, 1),
                     {0.02, -0.01, 0.002, 0}, 640, 480, true);
    const double bound = 0.06;
    const std::string chosen = Ok({"mesh", "--calibration", "fish.yml", "--alpha", "0",
                                   "--max-error", "0.06", "-o", "m.txt"});
    EXPECT_LE(Figure(chosen, "max"), bound) << chosen;
    const Mesh m = ReadMesh(Bytes("m.txt"));
    EXPECT_EQ(m.size.nodesY, int(std::lround((m.size.nodesX - 1) * 0.75)) + 1)
        << "rows follow round(n H / W)";

    // Every smaller count of the series misses the bound (their errors by the tool's own
    // measure, which the read-back test holds to the library's output), and the series is not
    // monotonic below the chosen count: the case a bisection gets wrong.
    Calibration cal;
    std::string error;
    ASSERT_TRUE(LoadCalibration(Path("fish.yml"), cal, error)) << error;
    const UndistortView view = AlphaView(cal, 0, 640, 480);
    DewarpPlan plan;
    ASSERT_TRUE(PlanDewarp(640, 480, 640, 480, RequestedRegion{}, 17, 17, plan, error)) << error;
    cv::Mat mx, my;
    UndistortionMap(cal, view, {640, 480}, mx, my);
    bool rises = false;
    double previous = INFINITY;
    for (int n = 1; n < m.size.nodesX - 1; ++n) {
        int nx, ny;
        NodesForBlocks(n, 640, 480, nx, ny);
        const MeshError e =
            InterpolationError(CalibrationMesh(cal, view, 0, 0, nx, ny), 640, 480, plan, mx, my);
        EXPECT_GT(e.max, bound) << nx << "x" << ny;
        rises |= e.max > previous;
        previous = e.max;
    }
    EXPECT_TRUE(rises) << "the case must show an error that rises with more nodes";

    // Below every count's error: refused, naming the best count and the block-size floor.
    const RunResult r = RunTool({"mesh", "--calibration", "fish.yml", "--alpha", "0", "--max-error",
                                 "0.001", "-o", "none.txt"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("no node count up to 161x121"), std::string::npos) << r.output;
    std::smatch best;
    ASSERT_TRUE(std::regex_search(r.output, best,
                                  std::regex("smallest error is ([0-9.]+) px, at "
                                             "([0-9]+)x([0-9]+) nodes")))
        << r.output;
    const std::string out = Ok({"mesh", "--calibration", "fish.yml", "--alpha", "0", "--nodes",
                                best[2].str() + "x" + best[3].str(), "-o", "b.txt"});
    EXPECT_NEAR(Figure(out, "max"), std::stod(best[1]), 1e-4) << out;
    EXPECT_EQ(r.output.find("sets this floor") != std::string::npos,
              2 * (std::stoi(best[2]) - 1) > 160)
        << r.output;
    EXPECT_FALSE(Exists("none.txt"));
}

TEST_F(ToolTest, CalibrationFilesAndOptionsThatAreRefused) {
    WriteCalibration(Path("six.yml"), kSampleCamera, {0.1, 0, 0, 0, 0, 0}, 640, 480, false);
    WriteCalibration(Path("fish5.yml"), kSampleCamera, kSampleLens, 640, 480, true);
    WriteCalibration(Path("good.yml"), kSampleCamera, kSampleLens, 640, 480, false);
    WriteCalibration(Path("zero.yml"), cv::Matx33d(0, 0, 320, 0, 500, 240, 0, 0, 1), kSampleLens,
                     640, 480, false);
    SaveFile(Path("nosize.yml"),
             "%YAML:1.0\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n"
             "   dt: d\n   data: [ 500., 0., 320., 0., 500., 240., 0., 0., 1. ]\n"
             "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 4\n   dt: d\n"
             "   data: [ 0., 0., 0., 0. ]\n");
    SaveFile(Path("junk.yml"), "this is not a calibration\n\x01\x02");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--calibration", "six.yml"}, "has 6 terms"},
        {{"--calibration", "fish5.yml"}, "fisheye model takes 4"},
        {{"--calibration", "zero.yml"}, "camera_matrix must be"},
        {{"--calibration", "nosize.yml"}, "image_width and image_height"},
        {{"--calibration", "junk.yml"}, "junk.yml"},
        {{"--calibration", "missing.yml"}, "cannot open missing.yml"},
        {{"--calibration", "good.yml", "--k1", "-0.1"}, "leave out --k1"},
        {{"--calibration", "good.yml", "--alpha", "1.5"}, "--alpha must lie in 0..1"},
        {{"--calibration", "good.yml", "--alpha", "0", "--new-camera-matrix", "good.yml"},
         "not both"},
        {{"--calibration", "good.yml", "--max-error", "0.1", "--nodes", "9x7"},
         "leave out --nodes"},
        {{"--size", "640x480", "--alpha", "0"}, "need --calibration"},
    };
    for (const auto& c : cases) {
        std::remove(Path("m.txt").c_str());
        std::vector<std::string> args = {"mesh", "-o", "m.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1) << c.message << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(Exists("m.txt")) << c.message;
    }
}

TEST_F(ToolTest, LensCommandsRefuseBadInputAndWriteNothing) {
    WriteCalibration(Path("good.yml"), kSampleCamera, kSampleLens, 640, 480, false);
    Ok({"chart", "--size", "640x480", "-o", "chart.nv21"});
    Ok({"png", "-i", "chart.nv21", "--size", "640x480", "-o", "chart.png"});
    SaveFile(Path("short.nv21"), std::string(1000, '\0'));
    SaveFile(Path("text.jpg"), "not a picture");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"calibrate", "--board", "9x6", "-o", "out", "text.jpg"}, "cannot read the picture"},
        {{"calibrate", "--board", "2x6", "-o", "out", "chart.png"}, "at least 3x3"},
        {{"calibrate", "--board", "9x6", "-o", "out", "chart.png", "chart.png", "chart.png"},
         "found in 0 photos"},
        {{"import", "-i", "text.jpg", "-o", "out"}, "cannot read the picture"},
        {{"undistort", "-i", "short.nv21", "--calibration", "good.yml", "-o", "out"},
         "expected 460800 bytes"},
        {{"distort", "-i", "chart.nv21", "--calibration", "good.yml", "--alpha", "0", "-o", "out"},
         "no --out-size, --alpha"},
        {{"measure", "-i", "chart.nv21", "--size", "640x480", "--board", "9x6"},
         "no board corners"},
        {{"measure", "-i", "chart.nv21", "--size", "640x480", "--board", "9x6", "--chart",
          "640x480"},
         "not both"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 1) << c.message << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(Exists("out")) << c.message;
    }
    // The chart's own grid is straight, and a frame equals itself.
    const std::string out = Ok({"measure", "-i", "chart.nv21", "--size", "640x480", "--chart",
                                "640x480", "--reference", "chart.nv21", "--min-psnr", "90"});
    EXPECT_LT(Figure(out, "straightness"), 0.01) << out;
}

TEST_F(ToolTest, LensWorkflowAtItsEdges) {
    // calibrate skips a photo of another size and one without the board, and goes on.
    const std::string photos = "/usr/share/doc/opencv-doc/examples/data/";
    if (ExistsAt(photos + "left01.jpg")) {
        const cv::Mat small = cv::imread(photos + "left01.jpg");
        cv::Mat half;
        cv::resize(small, half, {320, 240});
        cv::imwrite(Path("half.png"), half);
        cv::imwrite(Path("blank.png"), cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)));
        const std::string out =
            Ok({"calibrate", "--board", "9x6", "-o", "cal.yml", photos + "left01.jpg", "half.png",
                photos + "left02.jpg", "blank.png", photos + "left03.jpg", photos + "left04.jpg"});
        EXPECT_NE(out.find("half.png: skipped, 320x240 (the first photo is 640x480)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("blank.png: no board, skipped"), std::string::npos) << out;
        EXPECT_NE(out.find("from 4 of 6 photos"), std::string::npos) << out;
    }
    // measure --board: a board too blurred and noisy for the classic detector is found by the
    // sector-based one.
    {
        cv::Mat board(480, 640, CV_8UC1, cv::Scalar(255));
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 10; ++c)
                if ((r + c) % 2 == 0) board(cv::Rect(120 + 40 * c, 100 + 40 * r, 40, 40)) = 0;
        cv::GaussianBlur(board, board, cv::Size(), 6);
        cv::Mat noise(board.size(), CV_16SC1);
        cv::RNG(1).fill(noise, cv::RNG::NORMAL, 0, 50);
        cv::Mat noisy;
        cv::add(board, noise, noisy, cv::noArray(), CV_8UC1);
        cv::imwrite(Path("blurred.png"), noisy);
        Ok({"import", "-i", "blurred.png", "-o", "blurred.nv21"});
        const std::string out =
            Ok({"measure", "-i", "blurred.nv21", "--size", "640x480", "--board", "9x6"});
        EXPECT_NE(out.find("board found by findChessboardCornersSB"), std::string::npos) << out;
        EXPECT_NE(out.find("(54 board corners)"), std::string::npos) << out;
    }
    WriteCalibration(Path("good.yml"), kSampleCamera, kSampleLens, 640, 480, false);
    // An output larger than the input: written, with a warning.
    const std::string big =
        Ok({"mesh", "--calibration", "good.yml", "--out-size", "800x600", "-o", "m.txt"});
    EXPECT_NE(big.find("warning: the 800x600 output is larger than the 640x480 input"),
              std::string::npos)
        << big;
    // measure --calibration counts only pixels whose source lies inside the input: two
    // undistorted views that differ only outside it are equal there.
    Ok({"chart", "--size", "640x480", "-o", "chart.nv21"});
    for (const char* fill : {"16", "235"})
        Ok({"undistort", "-i", "chart.nv21", "--calibration", "good.yml", "--alpha", "1", "--fill",
            fill, "-o", std::string("u") + fill + ".nv21"});
    const std::string whole =
        Ok({"measure", "-i", "u16.nv21", "--reference", "u235.nv21", "--size", "640x480"});
    EXPECT_LT(Figure(whole, "PSNR"), 30) << whole;
    const std::string inside =
        Ok({"measure", "-i", "u16.nv21", "--reference", "u235.nv21", "--size", "640x480",
            "--calibration", "good.yml", "--alpha", "1"});
    EXPECT_NE(inside.find("PSNR inf dB"), std::string::npos) << inside;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(inside, m, std::regex("input: ([0-9]+) of 307200 pixels")))
        << inside;
    EXPECT_LT(std::stoi(m[1]), 307200 * 95 / 100);
    EXPECT_GT(std::stoi(m[1]), 307200 / 2);
}

}  // namespace
}  // namespace tool::test
