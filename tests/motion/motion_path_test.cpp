// The motion library's orientations against a path known in closed form: integration accuracy
// at every supported gyro rate, the bias estimate, the smoothed path, horizon lock, the causal
// lookahead.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "tests/motion/shake_path.h"
#include "tests/motion/test_lenses.h"

namespace {

using motion_test::Mat3;

constexpr double kFps = 30;

struct PathRun {
    std::vector<VzFrameResult> results;
    std::vector<double> mids;  // middle-row times of the frames, seconds
    int32_t firstError = VZ_MOTION_OK;
};

// Feeds the log and frames every 1/30 s from `from` to `to`, in causal order (each frame's
// samples first) or offline, and collects every frame's result.
PathRun RunPath(VzMotionConfig c, const std::vector<VzGyroSample>& log,
                const std::vector<VzAccelSample>& accel, double from, double to) {
    PathRun r;
    VzMotion* m = nullptr;
    EXPECT_EQ(VzMotionCreate(&c, &m), VZ_MOTION_OK);
    if (m == nullptr) return r;
    EXPECT_EQ(VzMotionAddGyro(m, log.data(), log.size(), nullptr), VZ_MOTION_OK);
    if (!accel.empty()) {
        EXPECT_EQ(VzMotionAddAccel(m, accel.data(), accel.size(), nullptr), VZ_MOTION_OK);
    }
    const double readout = double(c.readout_ns) * 1e-9;
    int64_t n = 0;
    for (double t = from; t <= to; t += 1 / kFps, ++n) {
        int64_t index = -1;
        EXPECT_EQ(VzMotionAddFrame(m, motion_test::Ns(t), 0, &index), VZ_MOTION_OK);
        EXPECT_EQ(index, n);
        r.mids.push_back(double(motion_test::Ns(t)) * 1e-9 + 0.5 * readout);
    }
    if (c.mode == VZ_MODE_OFFLINE) {
        EXPECT_EQ(VzMotionFinish(m), VZ_MOTION_OK);
    }
    std::vector<float> mx(size_t(c.nodes_x * c.nodes_y)), my(mx.size());
    const int64_t last = c.mode == VZ_MODE_OFFLINE ? n : n - c.lookahead_frames;
    for (int64_t k = 0; k < last; ++k) {
        VzFrameResult res{};
        const int32_t s = VzMotionGetMesh(m, k, mx.data(), my.data(), mx.size(), &res);
        if (s != VZ_MOTION_OK && r.firstError == VZ_MOTION_OK) r.firstError = s;
        r.results.push_back(res);
    }
    VzMotionDestroy(m);
    return r;
}

// The truth in the library's world: the camera at the first gyro sample is the identity.
Mat3 TruthAt(const motion_test::ShakePath& p, double t0, double t) {
    return motion_test::MatMul(motion_test::Transposed(p.RotationAt(t0)), p.RotationAt(t));
}

VzMotionConfig SmallConfig() {
    VzMotionConfig c = motion_test::ConfigFor(motion_test::kLensCases[2].lens, 160, 120);
    c.nodes_x = 9;
    c.nodes_y = 7;
    c.margin = 0.2;
    c.frame_capacity = 256;  // every frame is announced before the first mesh is asked for
    return c;
}

TEST(MotionPath, IntegratedOrientationAtEveryRate) {
    // Irregular spacing (each interval +-30 %). The integration is of second order: the bound
    // falls with the step's square (down to the double-precision floor of the comparison).
    const struct { double hz, bound; } rates[] = {{100, 1e-3}, {1000, 1e-5}, {8000, 2e-7}};
    const motion_test::ShakePath path = motion_test::HandShake(1.0, 0.3);
    for (const auto& r : rates) {
        SCOPED_TRACE(r.hz);
        const auto log = motion_test::GyroLog(path, 0.0, 2.0, r.hz, 0.3);
        VzMotionConfig c = SmallConfig();
        c.readout_ns = 20000000;
        const PathRun run = RunPath(c, log, {}, 0.05, 1.9);
        ASSERT_EQ(run.firstError, VZ_MOTION_OK);
        double worst = 0;
        for (size_t k = 0; k < run.results.size(); ++k) {
            const Mat3 want = TruthAt(path, double(log[0].t_ns) * 1e-9, run.mids[k]);
            worst = std::max(worst, motion_test::AngleBetween(
                                        motion_test::MatOfQuat(run.results[k].real_q), want));
        }
        EXPECT_LE(worst, r.bound);
        EXPECT_GT(run.results.size(), 50u);
    }
}

// Coning (two axes swinging a quarter period apart, 0.05 rad at 8 Hz): the rate vector turns, and
// the commutator term of the integration halves the error a plain trapezoid leaves (2.7e-3 rad
// at 200 Hz, 1.1e-4 at 1 kHz without it).
TEST(MotionPath, IntegrationUnderConing) {
    motion_test::ShakePath path;
    path.pitch = {{0.05, 8.0, 0.0}};
    path.roll = {{0.05, 8.0, M_PI / 2}};
    const struct { double hz, bound; } rates[] = {{200, 2e-3}, {1000, 8e-5}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.hz);
        const auto log = motion_test::GyroLog(path, 0.0, 2.0, r.hz, 0.3);
        const PathRun run = RunPath(SmallConfig(), log, {}, 0.05, 1.9);
        ASSERT_EQ(run.firstError, VZ_MOTION_OK);
        double worst = 0;
        for (size_t k = 0; k < run.results.size(); ++k) {
            const Mat3 want = TruthAt(path, double(log[0].t_ns) * 1e-9, run.mids[k]);
            worst = std::max(worst, motion_test::AngleBetween(
                                        motion_test::MatOfQuat(run.results[k].real_q), want));
        }
        EXPECT_LE(worst, r.bound);
    }
}

// Gyro axes turned against the camera's: the configured rotation brings them back.
TEST(MotionPath, GyroAxesRotatedIntoCameraAxes) {
    const motion_test::ShakePath path = motion_test::HandShake(2.0);
    auto log = motion_test::GyroLog(path, 0.0, 1.0, 500);
    // Gyro x = camera y, gyro y = -camera x, gyro z = camera z: w_gyro = G^T w_cam.
    const double g[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (VzGyroSample& s : log) {
        const double w[3] = {s.w[0], s.w[1], s.w[2]};
        s.w[0] = g[0] * w[0] + g[3] * w[1] + g[6] * w[2];
        s.w[1] = g[1] * w[0] + g[4] * w[1] + g[7] * w[2];
        s.w[2] = g[2] * w[0] + g[5] * w[1] + g[8] * w[2];
    }
    VzMotionConfig c = SmallConfig();
    for (int k = 0; k < 9; ++k) c.gyro_to_camera[k] = g[k];
    const PathRun run = RunPath(c, log, {}, 0.05, 0.9);
    ASSERT_EQ(run.firstError, VZ_MOTION_OK);
    for (size_t k = 0; k < run.results.size(); ++k)
        EXPECT_LE(motion_test::AngleBetween(motion_test::MatOfQuat(run.results[k].real_q),
                                            TruthAt(path, 0.0, run.mids[k])),
                  1e-4);
}

// A constant gyro bias, with the camera still over the first second: estimated and removed, the
// error stays at the bias-free integration error (500 Hz); without the estimate it grows with time.
TEST(MotionPath, BiasEstimatedWhileStill) {
    // Still until 1.2 s, then a turn about x: angle A (1 - cos(2 pi f (t - 1.2))), whose rate
    // starts from 0.
    const double A = 0.05, f = 1.5, start = 1.2;
    const double bias[3] = {0.004, -0.003, 0.002};
    const auto angle = [&](double t) {
        return t <= start ? 0.0 : A * (1 - std::cos(2 * M_PI * f * (t - start)));
    };
    std::vector<VzGyroSample> log;
    for (int k = 0; k <= 1500; ++k) {
        VzGyroSample s{};
        const double t = k * 0.002;
        s.t_ns = motion_test::Ns(t);
        s.w[0] = t <= start ? 0.0 : A * 2 * M_PI * f * std::sin(2 * M_PI * f * (t - start));
        for (int i = 0; i < 3; ++i) s.w[i] += bias[i];
        log.push_back(s);
    }
    const auto truth = [&](double t) { return motion_test::RotX(angle(t)); };
    for (const double window : {0.0, 1.0}) {
        SCOPED_TRACE(window);
        VzMotionConfig c = SmallConfig();
        c.bias_still_s = window;
        const PathRun run = RunPath(c, log, {}, 1.3, 2.9);
        ASSERT_EQ(run.firstError, VZ_MOTION_OK);
        double worst = 0;
        for (size_t k = 0; k < run.results.size(); ++k)
            worst = std::max(
                worst, motion_test::AngleBetween(motion_test::MatOfQuat(run.results[k].real_q),
                                                 truth(run.mids[k])));
        const double drift = std::sqrt(bias[0] * bias[0] + bias[1] * bias[1] + bias[2] * bias[2]);
        if (window > 0)
            EXPECT_LE(worst, 1e-4);
        else
            EXPECT_GE(worst, 0.9 * drift * 1.3);  // 1.3 s of drift at the first frame
    }
}

// Frame-to-frame rotation of a path, summed.
double PathMotion(const std::vector<Mat3>& path) {
    double sum = 0;
    for (size_t k = 1; k < path.size(); ++k) sum += motion_test::AngleBetween(path[k - 1], path[k]);
    return sum;
}

// The virtual camera keeps the slow pan and drops the shake: its frame-to-frame motion after the
// pan is removed stays a small part of the real camera's, in both modes and with any lookahead;
// a lookahead takes the causal path nearer the offline one.
TEST(MotionPath, SmoothedPathRemovesShake) {
    const double pan = 0.2;  // rad/s about the world's vertical
    const motion_test::ShakePath path = motion_test::HandShake(1.0, pan);
    const auto log = motion_test::GyroLog(path, 0.0, 6.0, 1000, 0.2);
    const struct {
        int32_t mode, lookahead;
        double ratio;
    } cases[] = {{VZ_MODE_OFFLINE, 0, 0.05}, {VZ_MODE_CAUSAL, 0, 0.2}, {VZ_MODE_CAUSAL, 8, 0.12}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << cs.mode << " lookahead " << cs.lookahead);
        VzMotionConfig c = SmallConfig();
        c.mode = cs.mode;
        c.lookahead_frames = cs.lookahead;
        c.smoothing_s = 0.5;
        c.margin = 0.5;  // room enough that the smoothing never gives way here
        const PathRun run = RunPath(c, log, {}, 0.1, 5.9);
        ASSERT_EQ(run.firstError, VZ_MOTION_OK);
        // Both paths with the pan taken out: the world's y rotation at the pan rate, in the
        // library's world (the first sample's camera).
        const Mat3 r0 = path.RotationAt(0.0);
        std::vector<Mat3> real, virt;
        for (size_t k = 0; k < run.results.size(); ++k) {
            const Mat3 unpan =
                motion_test::MatMul(motion_test::Transposed(r0),
                                    motion_test::MatMul(motion_test::RotY(-pan * run.mids[k]), r0));
            real.push_back(
                motion_test::MatMul(unpan, motion_test::MatOfQuat(run.results[k].real_q)));
            virt.push_back(
                motion_test::MatMul(unpan, motion_test::MatOfQuat(run.results[k].virtual_q)));
            EXPECT_EQ(run.results[k].limited, 0);
        }
        // Measured away from the ends, where the smoother starts on the real orientation and
        // catches up with the pan (1.5 s, three time constants).
        const std::vector<Mat3> r(real.begin() + 45, real.end() - 45),
            v(virt.begin() + 45, virt.end() - 45);
        EXPECT_LT(PathMotion(v), cs.ratio * PathMotion(r));
    }
}

// Horizon lock: the camera is rolled 5 degrees and shakes; gravity from the accelerometer (the
// specific force, up, in camera axes) levels the virtual camera: its x axis stays perpendicular
// to the world's up. Without the lock the roll stays.
TEST(MotionPath, HorizonLockLevelsTheRoll) {
    motion_test::ShakePath path = motion_test::HandShake(1.0);
    path.roll.push_back({5 * M_PI / 180, 0.0, M_PI / 2});  // a constant 5 degree roll
    const auto log = motion_test::GyroLog(path, 0.0, 3.0, 1000);
    // World: y down, so up is -y. The library's world is the first sample's camera.
    const Mat3 r0 = path.RotationAt(0.0);
    double upLib[3];
    const double upWorld[3] = {0, -9.81, 0};
    motion_test::Apply(motion_test::Transposed(r0), upWorld, upLib);
    std::vector<VzAccelSample> accel;
    for (double t = 0; t <= 3.0; t += 0.005) {
        VzAccelSample a{};
        a.t_ns = motion_test::Ns(t);
        motion_test::Apply(motion_test::Transposed(path.RotationAt(double(a.t_ns) * 1e-9)), upWorld,
                           a.a);
        accel.push_back(a);
    }
    for (const int32_t lock : {1, 0}) {
        SCOPED_TRACE(lock);
        VzMotionConfig c = SmallConfig();
        c.horizon_lock = lock;
        c.mode = VZ_MODE_OFFLINE;
        c.margin = 0.5;
        const PathRun run = RunPath(c, log, accel, 0.1, 2.9);
        ASSERT_EQ(run.firstError, VZ_MOTION_OK);
        double worst = 0;
        for (const VzFrameResult& res : run.results) {
            const Mat3 v = motion_test::MatOfQuat(res.virtual_q);
            const double xDotUp =
                (v.m[0] * upLib[0] + v.m[3] * upLib[1] + v.m[6] * upLib[2]) / 9.81;
            worst = std::max(worst, std::fabs(xDotUp));
            EXPECT_EQ(res.limited, 0);
        }
        if (lock)
            EXPECT_LE(worst, 1e-3);
        else
            EXPECT_GE(worst, std::sin(4 * M_PI / 180));
    }
}

}  // namespace
