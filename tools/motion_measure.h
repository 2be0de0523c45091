// Measurements of shaky and stabilised footage with OpenCV's feature tracking
// (goodFeaturesToTrack + calcOpticalFlowPyrLK): residual shake, rolling-shutter wobble, the
// camera's rotation between frames, the gyro-to-frame time offset found from the footage, and
// the output pixels a mesh samples from outside its input.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "tools/gyro_log.h"
#include "tools/mesh.h"

namespace tool {

// Feature positions in frame a and the same features in frame b (tracked both ways; features
// whose backward track misses by more than 0.5 px are dropped).
struct TrackPair {
    std::vector<cv::Point2f> a, b;
};
TrackPair TrackFeatures(const cv::Mat& greyA, const cv::Mat& greyB, int maxCorners = 400);

// RMS displacement of the tracked features between consecutive frames after removing the
// intended path: the moving average (over `window` frame pairs) of the pairs' mean displacement.
double ResidualShake(const std::vector<TrackPair>& pairs, int window);

// Rolling-shutter wobble of one pair, in pixels over the frame height: the affine fit of the
// displacements over the frame, less its rotation and its uniform scale (what a global-shutter
// camera turning between frames gives), is left with the shear and stretch a rolling shutter
// adds; RMS over the pairs.
double MeasureWobble(const std::vector<TrackPair>& pairs, int height);

// Pixel -> unit ray in camera axes.
using RayFunction = std::function<cv::Vec3d(const cv::Point2f&)>;

// Body rotation (rotation vector, camera axes) from frame a to frame b from the rays of the
// tracked features (orthogonal Procrustes, outliers refitted away); false with fewer than 8.
bool RotationBetween(const TrackPair& pair, const RayFunction& ray, double rotvec[3]);

// The gyro's rotation over frame-clock interval [t0, t1], with gyro stamps t mapped to t + offset
// (small-angle integral of the body rate, trapezoidal; rates rotated into camera axes).
class GyroIntegral {
  public:
    explicit GyroIntegral(const GyroLog& log);
    void Rotation(double t0, double t1, double offset, double rotvec[3]) const;
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    double first() const { return t_.front(); }
    double Last() const { return t_.back(); }

  private:
    void At(double t, double out[3]) const;
    std::vector<double> t_;
    std::vector<std::array<double, 3>> sum_;
};

// One frame pair's rotation seen in the footage, and the frame-clock interval it spans.
struct SeenRotation {
    double t0 = 0, t1 = 0;
    double v[3] = {};
};

// The time offset (seconds; gyro stamp t at frame time t + offset) within +-range that best
// matches the gyro's rotations to the seen ones (least squares with a constant bias removed),
// searched in 0.25 ms steps and refined by a parabola.
double EstimateTimeOffset(const std::vector<SeenRotation>& seen, const GyroIntegral& gyro,
                          double range);

// Tracked features as rays with their own row times (frame clock): one pair of frames each.
struct SeenFeatures {
    std::vector<cv::Vec3d> a, b;
    std::vector<double> ta, tb;
};

// Refines an offset within +-half_range of `start`: the one whose gyro rotations, integrated over
// each feature's own interval (its row's time in one frame to its row's time in the next), carry
// its ray in the first frame closest to its ray in the second. A rolling shutter turns each row
// at its own time; this model follows it feature by feature, where the rotation per frame pair
// only matches the mean row.
double RefineTimeOffset(const std::vector<SeenFeatures>& seen, const GyroIntegral& gyro,
                        double start, double halfRange);

// Camera-angle to gyro-angle ratio: the largest peak-to-peak over the three axes of the
// accumulated seen rotation, over that of the gyro's over the same intervals.
double AngleRatio(const std::vector<SeenRotation>& seen, const GyroIntegral& gyro, double offset);

// Output pixels of a w x h output (the centred part of the W x H input) whose source position,
// interpolated bilinearly from the mesh nodes, lies outside the input's pixel centres [0, W-1] x
// [0, H-1].
int64_t PixelsOutside(const Mesh& mesh, int W, int H, int w, int h);

}  // namespace tool
