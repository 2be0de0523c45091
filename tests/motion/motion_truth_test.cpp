// The motion library's meshes against an independent truth: a closed-form orientation path, the
// rolling-shutter readout solved row by row in this test, OpenCV's projectPoints for the lens,
// and the kernels' interpolation from the reference models. Output pixel (ox, oy) of the virtual
// camera (an ideal pinhole with the lens's focal length times 1 + margin, centred on the output)
// looks along a world direction; the real camera, turned as the path says at the time its row
// is read, images that direction somewhere: that is where the mesh must sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "reference/dewarp_reference.h"
#include "tests/motion/shake_path.h"
#include "tests/motion/test_lenses.h"

namespace {

using motion_test::Mat3;

struct Scene {
    VzLens lens;
    int W, H, w, h;
    double margin;
    double readoutS;
    motion_test::ShakePath path;
    bool bottomToTop = false;
};

// The exact sources of output pixels (ox, oy) of one frame, each row solved consistently (a
// fixed number of steps, far past convergence).
std::vector<cv::Point2d> TrueSources(const Scene& s, const Mat3& virt, double tFirstRow, double t0,
                                     const std::vector<cv::Point2d>& out) {
    const double fx = s.lens.camera[0] * s.W / s.lens.calib_width * (1 + s.margin);
    const double fy = s.lens.camera[4] * s.H / s.lens.calib_height * (1 + s.margin);
    cv::Matx33d k(s.lens.camera);
    k(0, 0) *= double(s.W) / s.lens.calib_width, k(0, 2) *= double(s.W) / s.lens.calib_width;
    k(1, 1) *= double(s.H) / s.lens.calib_height, k(1, 2) *= double(s.H) / s.lens.calib_height;
    const std::vector<double> d(s.lens.distortion, s.lens.distortion + s.lens.distortion_count);
    const Mat3 r0t = motion_test::Transposed(s.path.RotationAt(t0));
    std::vector<std::array<double, 3>> world(out.size());
    std::vector<double> row(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const double dv[3] = {(out[i].x - 0.5 * (s.w - 1)) / fx, (out[i].y - 0.5 * (s.h - 1)) / fy,
                              1};
        motion_test::Apply(virt, dv, world[i].data());
        row[i] = out[i].y + (s.H - s.h) / 2;
    }
    std::vector<cv::Point2d> px;
    for (int it = 0; it < 8; ++it) {
        std::vector<cv::Point3d> cam(out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const double y = std::clamp(row[i], 0.0, s.H - 1.0);
            const double t = tFirstRow + (s.bottomToTop ? s.H - 1 - y : y) / s.H * s.readoutS;
            const Mat3 r = motion_test::MatMul(r0t, s.path.RotationAt(t));
            double c[3];
            motion_test::Apply(motion_test::Transposed(r), world[i].data(), c);
            cam[i] = {c[0], c[1], c[2]};
        }
        if (s.lens.model == VZ_LENS_FISHEYE) {
            std::vector<cv::Point2d> n;
            for (const cv::Point3d& c : cam) n.push_back({c.x / c.z, c.y / c.z});
            cv::fisheye::distortPoints(n, px, k, d, 0.0);
        } else {
            cv::projectPoints(cam, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, d, px);
        }
        for (size_t i = 0; i < out.size(); ++i) row[i] = px[i].y;
    }
    return px;
}

struct Outcome {
    double maxError = 0;  // px, kernels' interpolated position against the truth
    int64_t outside = 0;  // written pixels whose interpolated source leaves the input
    int limited = 0;      // frames where the smoothing gave way
    int frames = 0;
    double meshError = 0;     // the library's own estimate, worst frame
    double limitedSlack = 0;  // px: on limited frames, how near the nearest sample comes to the
                              // input's edge (the worst frame)
};

// Offline stabilisation of 1.2 s of the scene at 30 frames/s, with the library configured for
// `assumed_readout_s`. Every written pixel of every frame is checked for the border; every 4th
// frame is checked against the truth at every 3rd pixel and at the output's edges.
Outcome RunScene(const Scene& s, double assumedReadoutS, int nx, int ny) {
    Outcome o;
    VzMotionConfig c = motion_test::ConfigFor(s.lens, s.W, s.H);
    c.out_width = s.w, c.out_height = s.h;
    c.nodes_x = nx, c.nodes_y = ny;
    c.margin = s.margin;
    c.readout_ns = motion_test::Ns(assumedReadoutS);
    c.readout_direction = s.bottomToTop ? VZ_READOUT_BOTTOM_TO_TOP : VZ_READOUT_TOP_TO_BOTTOM;
    c.mode = VZ_MODE_OFFLINE;
    c.smoothing_s = 0.4;
    VzMotion* m = nullptr;
    EXPECT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    if (m == nullptr) return o;
    const auto log = motion_test::GyroLog(s.path, 0.0, 1.4, 1000, 0.2);
    const double t0 = double(log[0].t_ns) * 1e-9;
    EXPECT_EQ(VzMotionAddGyro(m, log.data(), log.size(), nullptr), VZ_MOTION_OK);
    std::vector<double> starts;
    for (double t = 0.1; t < 1.3; t += 1 / 30.0) {
        EXPECT_EQ(VzMotionAddFrame(m, motion_test::Ns(t), 0, nullptr), VZ_MOTION_OK);
        starts.push_back(double(motion_test::Ns(t)) * 1e-9);
    }
    EXPECT_EQ(VzMotionFinish(m), VZ_MOTION_OK);
    const size_t n = size_t(nx) * size_t(ny);
    std::vector<float> coords(2 * n);
    const int left = (s.W - s.w) / 2, top = (s.H - s.h) / 2;
    const int right = s.W == s.w ? s.W : (s.W + s.w) / 2;
    const int bottom = s.H == s.h ? s.H : (s.H + s.h) / 2;
    const int cropX = s.W - s.w > 1 ? left : 0, cropY = s.H - s.h > 1 ? top : 0;
    const int firstItem = (left + 3) / 4 * 4;
    for (size_t k = 0; k < starts.size(); ++k) {
        VzFrameResult res{};
        EXPECT_EQ(VzMotionGetMesh(m, int64_t(k), coords.data(), coords.data() + n, n, &res),
                  VZ_MOTION_OK);
        ++o.frames;
        o.limited += res.limited;
        const bool check = k % 4 == 0;
        double slack = 1e9;
        std::vector<cv::Point2d> out, got;
        for (int y = top; y < bottom; ++y)
            for (int x = firstItem; x + 3 < right; x += 4) {
                float px[4], py[4];
                veruz::reference::DewarpClampedPositions(coords.data(), x, y, s.W, s.H, nx, ny, px,
                                                         py);
                const veruz::reference::DewarpWalk walk =
                    veruz::reference::DewarpBlockWalk(coords.data(), x, y, s.W, s.H, nx, ny);
                float wx = walk.firstX, wy = walk.firstY;
                for (int i = 0; i < 4; ++i, wx += walk.stepX, wy += walk.stepY) {
                    if (!(wx >= 0 && wx <= float(s.W - 1) && wy >= 0 && wy <= float(s.H - 1)))
                        ++o.outside;
                    slack =
                        std::min({slack, double(wx), double(wy), s.W - 1.0 - wx, s.H - 1.0 - wy});
                    const bool edge =
                        y == top || y == bottom - 1 || x == firstItem || x + 7 >= right;
                    if (!check || (!edge && (x + i + y) % 3 != 0)) continue;
                    out.push_back({double(x + i - cropX), double(y - cropY)});
                    got.push_back({px[i], py[i]});
                }
            }
        if (res.limited) o.limitedSlack = std::max(o.limitedSlack, slack);
        if (!check) continue;
        VzMeshError err{};
        EXPECT_EQ(VzMotionMeshError(m, int64_t(k), 0, 0, &err), VZ_MOTION_OK);
        o.meshError = std::max(o.meshError, err.max_px);
        const std::vector<cv::Point2d> want =
            TrueSources(s, motion_test::MatOfQuat(res.virtual_q), starts[k], t0, out);
        for (size_t i = 0; i < want.size(); ++i)
            o.maxError =
                std::max(o.maxError, std::hypot(got[i].x - want[i].x, got[i].y - want[i].y));
    }
    VzMotionDestroy(m);
    return o;
}

Scene MakeScene(double shake, double readoutS, double margin, int lensCase = 2) {
    Scene s{motion_test::kLensCases[lensCase].lens, 160, 120, 160, 120, margin, readoutS,
            motion_test::HandShake(shake, 0.05)};
    return s;
}

// Each model's lens, rolling shutter on: the mesh samples where the true camera saw each output
// pixel's direction, within the interpolation error the library itself reports (and no border).
TEST(MotionTruth, MeshFollowsTheTrueCameraForEveryLens) {
    for (int lens = 0; lens < 7; ++lens) {
        SCOPED_TRACE(motion_test::kLensCases[lens].name);
        const Scene s = MakeScene(1.0, 0.025, 0.15, lens);
        const Outcome o = RunScene(s, s.readoutS, 17, 13);
        EXPECT_EQ(o.outside, 0);
        EXPECT_EQ(o.limited, 0);
        EXPECT_LE(o.maxError, o.meshError + 1e-3);
        EXPECT_GT(o.frames, 30);
    }
}

// The per-row rotation is what removes the wobble: the same footage made with the readout taken
// as 0 misses by a factor of ten more; read bottom to top, likewise.
TEST(MotionTruth, RollingShutterCorrection) {
    for (const bool bottomToTop : {false, true}) {
        SCOPED_TRACE(bottomToTop ? "bottom to top" : "top to bottom");
        Scene s = MakeScene(1.5, 0.030, 0.2);
        s.bottomToTop = bottomToTop;
        const Outcome withRs = RunScene(s, s.readoutS, 17, 13);
        const Outcome without = RunScene(s, 0.0, 17, 13);
        EXPECT_LE(withRs.maxError, 0.1 * without.maxError);
        EXPECT_LE(withRs.maxError, withRs.meshError + 1e-3);
        EXPECT_GT(without.maxError, 0.5);
    }
}

// A smaller output (centred crop), and shake well past the margin: the smoothing gives way on
// some frames, just enough (the footprint then comes within a pixel of the input's edge), and
// not a single written pixel samples outside the input.
TEST(MotionTruth, FootprintStaysInsideUnderHeavyShake) {
    const struct {
        const char* name;
        int w, h;
        double shake, margin;
    } cases[] = {
        {"full size, 4 degrees, margin 0.05", 160, 120, 4.0, 0.05},
        {"cropped 150x113, 3 degrees, margin 0.02", 150, 113, 3.0, 0.02},
        {"full size, 15 degrees, margin 0.1", 160, 120, 15.0, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = MakeScene(c.shake, 0.02, c.margin);
        s.w = c.w, s.h = c.h;
        const Outcome o = RunScene(s, s.readoutS, 17, 13);
        EXPECT_EQ(o.outside, 0);
        EXPECT_GT(o.limited, 0);
        EXPECT_LE(o.limitedSlack, 1.0);
    }
}

// The node-count advice: the count it names meets the bound, one block fewer across does not.
TEST(MotionTruth, NodeCountAdviceMeetsTheBound) {
    const Scene s = MakeScene(1.0, 0.025, 0.15, 5);
    VzMotionConfig c = motion_test::ConfigFor(s.lens, s.W, s.H);
    c.margin = s.margin;
    c.readout_ns = motion_test::Ns(s.readoutS);
    VzMotion* m = nullptr;
    ASSERT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    const auto log = motion_test::GyroLog(s.path, 0.0, 0.5, 1000);
    ASSERT_EQ(VzMotionAddGyro(m, log.data(), log.size(), nullptr), VZ_MOTION_OK);
    ASSERT_EQ(VzMotionAddFrame(m, motion_test::Ns(0.2), 0, nullptr), VZ_MOTION_OK);
    for (const double bound : {0.2, 0.02}) {
        SCOPED_TRACE(bound);
        int32_t nx = 0, ny = 0;
        VzMeshError e{};
        ASSERT_EQ(VzMotionNodesForError(m, 0, bound, &nx, &ny, &e), VZ_MOTION_OK);
        EXPECT_LE(e.max_px, bound);
        VzMeshError again{};
        ASSERT_EQ(VzMotionMeshError(m, 0, nx, ny, &again), VZ_MOTION_OK);
        EXPECT_EQ(again.max_px, e.max_px);
        const int32_t fewer = nx - 2;
        VzMeshError coarser{};
        ASSERT_EQ(VzMotionMeshError(
                      m, 0, fewer + 1,
                      std::max<int32_t>(1, int32_t(std::lround(double(fewer) * s.H / s.W))) + 1,
                      &coarser),
                  VZ_MOTION_OK);
        if (fewer >= 1) {
            EXPECT_GT(coarser.max_px, bound);
        }
    }
    int32_t nx = 0, ny = 0;
    VzMeshError e{};
    EXPECT_EQ(VzMotionNodesForError(m, 0, 1e-9, &nx, &ny, &e), VZ_MOTION_ERR_UNREACHED);
    VzMotionDestroy(m);
}

}  // namespace
