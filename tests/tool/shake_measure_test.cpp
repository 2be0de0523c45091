// The simulator's renderings (rolling-shutter timing, the lens against OpenCV's own undistortion)
// and the footage measures on synthetic tracks with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "tools/chart.h"
#include "tools/frame_cv.h"
#include "tools/lens_measure.h"
#include "tools/motion_measure.h"
#include "tools/shake_render.h"

namespace tool {
namespace {

constexpr int kW = 160, kH = 120;

Calibration TestLens(bool distortion) {
    Calibration c;
    c.camera = cv::Matx33d(150, 0, 80.5, 0, 150, 59.25, 0, 0, 1);
    c.distortion = distortion ? std::vector<double>{-0.25, 0.08, 0.0005, -0.0003, -0.01}
                              : std::vector<double>{0, 0, 0, 0, 0};
    c.width = kW;
    c.height = kH;
    return c;
}

FrameGeometry Geo(int w, int h) {
    return WithDefaults(FrameGeometry{kFormatNV21, w, h, 0, 0});
}

Scene ChartScene() {
    Scene s;
    s.picture = MakeChart(Geo(240, 180));
    s.camera = cv::Matx33d(150, 0, 119.5, 0, 150, 89.5, 0, 0, 1);
    return s;
}

ShakePath Pan(double degPerS) {
    ShakeSettings s;
    s.amplitudeDeg = 0;
    s.panDegPerS = degPerS;
    return ShakePath(s);
}

// Row y of a rolling-shutter frame is row y of a global-shutter frame taken at that row's time.
TEST(ShakeRender, EveryRowAtItsOwnTime) {
    const Scene scene = ChartScene();
    const Calibration lens = TestLens(true);
    const LensRays rays = MakeLensRays(lens);
    const ShakePath path = Pan(40);
    const double start = 0.2, readout = 0.03;
    const Frame rs = RenderShaky(scene, rays, path, {start, readout}, Geo(kW, kH));
    const cv::Mat rsY = LumaOf(rs);
    for (int y : {0, 37, 60, 119}) {
        const Frame gs = RenderShaky(scene, rays, path, {start + y * readout / kH, 0}, Geo(kW, kH));
        EXPECT_EQ(cv::norm(rsY.row(y), LumaOf(gs).row(y), cv::NORM_INF), 0) << y;
    }
    // And the pan moves the rows apart: the frame is not the global-shutter one.
    const Frame gs0 = RenderShaky(scene, rays, path, {start, 0}, Geo(kW, kH));
    EXPECT_GT(cv::norm(rsY.row(100), LumaOf(gs0).row(100), cv::NORM_INF), 20);
}

// The lens against OpenCV's own undistortion map (cv::initUndistortRectifyMap, built on its
// forward model): the rendered frame undistorted shows the scene where the pinhole view does, the
// features tracked between the two within a few hundredths of a pixel; without distortion the
// rendering is the pinhole view outright.
TEST(ShakeRender, LensAgreesWithOpenCVsUndistortion) {
    Scene scene;
    scene.picture = MakeChart(Geo(960, 720));
    cv::Mat y = LumaOf(scene.picture).clone();
    cv::GaussianBlur(y, y, cv::Size(0, 0), 1.5);  // a lens's blur: no detail to alias
    for (int r = 0; r < y.rows; ++r)
        for (int c = 0; c < y.cols; ++c) SetLuma(scene.picture, c, r, y.at<uint8_t>(r, c));
    scene.camera = cv::Matx33d(600, 0, 479.5, 0, 600, 359.5, 0, 0, 1);
    struct Case {
        bool distortion;
        double rms;  // largest RMS feature distance, pixels
    };
    for (const Case c : {Case{false, 0.01}, Case{true, 0.04}}) {
        const Calibration lens = ScaledTo(TestLens(c.distortion), 640, 480);
        const Frame shot = RenderShaky(scene, MakeLensRays(lens), Pan(0), {0, 0}, Geo(640, 480));
        const Frame pinhole = RenderPinhole(scene, lens.camera, Quat{}, Geo(640, 480));
        cv::Mat mx, my, undistorted;
        cv::initUndistortRectifyMap(lens.camera, lens.distortion, cv::noArray(), lens.camera,
                                    cv::Size(640, 480), CV_32FC1, mx, my);
        cv::remap(LumaOf(shot), undistorted, mx, my, cv::INTER_LINEAR);
        const cv::Rect inner(40, 40, 560, 400);
        const TrackPair t =
            TrackFeatures(undistorted(inner).clone(), LumaOf(pinhole)(inner).clone());
        ASSERT_GE(t.a.size(), 50u);
        double sum = 0;
        for (size_t i = 0; i < t.a.size(); ++i)
            sum += double((t.b[i] - t.a[i]).dot(t.b[i] - t.a[i]));
        EXPECT_LT(std::sqrt(sum / double(t.a.size())), c.rms) << c.distortion;
    }
    const Calibration flat = TestLens(false);
    const Frame plain = RenderShaky(scene, MakeLensRays(flat), Pan(0), {0, 0}, Geo(kW, kH));
    EXPECT_LE(
        cv::norm(LumaOf(plain), LumaOf(RenderPinhole(scene, flat.camera, Quat{}, Geo(kW, kH))),
                 cv::NORM_INF),
        1);
}

cv::Matx33d Rotation(const double v[3]) {
    cv::Matx33d r;
    cv::Rodrigues(cv::Vec3d(v[0], v[1], v[2]), r);
    return r;
}

TEST(FootageMeasures, RotationBetweenFramesFromTracks) {
    const cv::Matx33d K(300, 0, 160, 0, 300, 120, 0, 0, 1);
    const RayFunction ray = [&](const cv::Point2f& p) {
        return cv::normalize(K.inv() * cv::Vec3d(p.x, p.y, 1));
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(10, 310), uy(10, 230);
    for (const cv::Vec3d& phi : {cv::Vec3d(0.01, -0.02, 0.005), cv::Vec3d(-0.03, 0.0, 0.02)}) {
        const double v[3] = {-phi[0], -phi[1], -phi[2]};
        const cv::Matx33d m = Rotation(v);  // b = R_b^T R_a a for a body turn phi
        TrackPair p;
        for (int i = 0; i < 60; ++i) {
            const cv::Point2f a(float(ux(rng)), float(uy(rng)));
            const cv::Vec3d b = K * (m * ray(a));
            p.a.push_back(a);
            p.b.push_back(cv::Point2f(float(b[0] / b[2]), float(b[1] / b[2])));
        }
        // A few wrong tracks are refitted away.
        for (int i = 0; i < 5; ++i) p.b[size_t(i)] += cv::Point2f(7, -5);
        double got[3];
        ASSERT_TRUE(RotationBetween(p, ray, got));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], phi[k], 2e-5) << k;
    }
    TrackPair few;
    few.a = few.b = {cv::Point2f(1, 1), cv::Point2f(2, 2)};
    double v[3];
    EXPECT_FALSE(RotationBetween(few, ray, v));
}

// Rotations seen over frame intervals (from the true path) against a gyro log with a known time
// offset and bias: the offset comes back well within a millisecond.
TEST(FootageMeasures, TimeOffsetFromSeenRotations) {
    ShakeSettings s;
    s.amplitudeDeg = 1;
    const ShakePath path(s);
    for (double offset : {0.0073, -0.031}) {
        GyroErrors e;
        e.noiseRadS = 0.002;
        e.biasRadS[1] = 0.004;
        e.timeOffsetS = offset;
        const GyroIntegral gyro(SampleGyro(path, e, 0, 2.5));
        std::vector<SeenRotation> seen;
        for (int k = 0; k < 40; ++k) {
            SeenRotation r;
            r.t0 = 0.5 + k / 30.0 + 0.011;
            r.t1 = r.t0 + 1 / 30.0;
            QuatToRotvec(QuatMul(QuatConj(path.Orientation(r.t0)), path.Orientation(r.t1)), r.v);
            seen.push_back(r);
        }
        const double coarse = EstimateTimeOffset(seen, gyro, 0.1);
        EXPECT_NEAR(coarse, offset, 2e-4) << offset;
        // Feature by feature, each at its own row's time in a 25 ms readout.
        std::vector<SeenFeatures> features;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-0.4, 0.4), row(0, 1);
        for (int k = 0; k < 30; ++k) {
            SeenFeatures f;
            for (int i = 0; i < 40; ++i) {
                const cv::Vec3d a = cv::normalize(cv::Vec3d(u(rng), u(rng), 1));
                const double ta = 0.5 + k / 30.0 + row(rng) * 0.025;
                const double tb = 0.5 + (k + 1) / 30.0 + row(rng) * 0.025;
                double m[9];
                QuatToMatrix(QuatMul(QuatConj(path.Orientation(tb)), path.Orientation(ta)), m);
                const cv::Matx33d r(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
                f.a.push_back(a);
                f.b.push_back(r * a);
                f.ta.push_back(ta);
                f.tb.push_back(tb);
            }
            features.push_back(f);
        }
        EXPECT_NEAR(RefineTimeOffset(features, gyro, offset + 0.002, 0.003), offset, 1e-4);
        // The footage's angles are the gyro's: ratio 1; a still output: 0.
        EXPECT_NEAR(AngleRatio(seen, gyro, offset), 1.0, 0.05);
        for (SeenRotation& r : seen) r.v[0] = r.v[1] = r.v[2] = 0;
        EXPECT_EQ(AngleRatio(seen, gyro, offset), 0.0);
    }
}

TEST(FootageMeasures, ShakeAndWobbleOfKnownTracks) {
    std::vector<TrackPair> steady, jitter, sheared, turned;
    for (int k = 0; k < 20; ++k) {
        TrackPair s, j, sh, t;
        const float sign = k % 2 ? 1.f : -1.f;
        for (int i = 0; i < 30; ++i) {
            const cv::Point2f a(float(10 + (i * 37) % 300), float(5 + (i * 53) % 230));
            s.a.push_back(a);
            s.b.push_back(a + cv::Point2f(3, -1));  // a steady pan
            j.a.push_back(a);
            j.b.push_back(a + cv::Point2f(3 + sign, -1));  // plus 1 px of jitter
            sh.a.push_back(a);
            sh.b.push_back(a + cv::Point2f(0.01f * a.y, 0));  // rolling-shutter shear
            t.a.push_back(a);
            t.b.push_back(a + cv::Point2f(-0.01f * a.y, 0.01f * a.x));  // a small roll
        }
        steady.push_back(s);
        jitter.push_back(j);
        sheared.push_back(sh);
        turned.push_back(t);
    }
    EXPECT_NEAR(ResidualShake(steady, 5), 0, 1e-6);
    EXPECT_NEAR(ResidualShake(jitter, 5), 1, 0.25);
    EXPECT_NEAR(MeasureWobble(sheared, 240), 0.01 / 2 * 240, 1e-3);
    EXPECT_NEAR(MeasureWobble(turned, 240), 0, 1e-3);
    EXPECT_NEAR(MeasureWobble(steady, 240), 0, 1e-3);
}

TEST(FootageMeasures, PixelsSampledOutsideTheInput) {
    struct Case {
        float dx, dy;
        int w, h;
        int64_t outside;
    };
    // Mesh values are grid minus source: -1 samples one pixel to the right.
    for (const Case c :
         {Case{0, 0, 64, 48, 0}, Case{-1, 0, 64, 48, 48}, Case{0.5f, 0, 64, 48, 48},
          Case{0, -2, 64, 48, 2 * 64}, Case{-1, 0, 60, 44, 0}, Case{-3, 0, 60, 44, 44}}) {
        Mesh m;
        m.size.nodesX = 9;
        m.size.nodesY = 7;
        m.x.assign(63, c.dx);
        m.y.assign(63, c.dy);
        EXPECT_EQ(PixelsOutside(m, 64, 48, c.w, c.h), c.outside) << c.dx << "," << c.dy;
    }
}

}  // namespace
}  // namespace tool
