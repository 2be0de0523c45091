// The gyro's samples on the frame clock, integrated into camera orientations.
//
// Samples sit in a ring of fixed capacity (allocated once). Each holds its time, the angular
// velocity in camera axes and the camera-to-world orientation at that time; the orientation
// between two samples integrates the linearly interpolated angular velocity. With a bias window
// the samples are held unintegrated until the window is complete, then integrated with the
// window's mean removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "motion/src/quaternion.h"

namespace motion {

// Largest accepted rate on any axis, rad/s: the full scale of a 2000 degree/s phone gyro
// (34.9 rad/s) with a little headroom. A saturated sample (at full scale) is accepted.
constexpr double kMaxGyroRate = 35.0;
// An interval is a gap when longer than 3 times the median of the previous 8 intervals, or
// longer than 25 ms (2.5 intervals at the slowest supported rate, 100 Hz).
constexpr double kGapFactor = 3.0;
constexpr double kGapAlways = 0.025;
// While still, the rates stay within this of their mean over the bias window (rad/s).
constexpr double kStillSpread = 0.05;

struct GyroSample {
    double t = 0;      // seconds since the handle's epoch, frame clock
    Vec3 w;            // rad/s, camera axes (bias removed once integrated)
    Quat q;            // camera-to-world at t
    bool gap = false;  // the interval ending at this sample was a gap
};

struct GyroTrack {
    std::vector<GyroSample> ring;
    size_t head = 0, count = 0;  // oldest sample's slot, samples held
    bool overwrite = false;      // a full ring drops its oldest sample (causal) or refuses
    size_t integrated = 0;       // samples (from the oldest) whose q is valid
    double recent[8] = {};       // the last intervals, for the gap test
    size_t intervals = 0;
    double biasWindow = 0;  // seconds; 0: no bias estimate
    bool biasDone = true;
    Vec3 bias;
    bool biasFound = false;  // the window was still, and its mean removed
    double lastT = 0;
    bool any = false;

    const GyroSample& At(size_t i) const { return ring[(head + i) % ring.size()]; }
    GyroSample& At(size_t i) { return ring[(head + i) % ring.size()]; }
};

void InitTrack(GyroTrack& g, size_t capacity, bool overwrite, double biasWindow);

// Appends a sample (t after the previous sample's, w in camera axes, already checked finite and
// in range); false when the ring is full and may not overwrite.
bool PushSample(GyroTrack& g, double t, const Vec3& w);

// The integrated span: [first, last] sample times whose orientations are known; false if none.
bool IntegratedSpan(const GyroTrack& g, double& first, double& last);

// Orientation at time t inside the integrated span (clamped to it).
Quat OrientationAt(const GyroTrack& g, double t);

// Gap intervals overlapping [t0, t1].
int32_t GapsBetween(const GyroTrack& g, double t0, double t1);

// One integration step over dt from rate w0 to rate w1 (linear in between): the rotation
// vector of the body-frame increment, to third order (Magnus, with the commutator term).
inline Vec3 StepRotation(const Vec3& w0, const Vec3& w1, double dt) {
    const double h2 = dt * dt / 12.0;
    return {0.5 * (w0.x + w1.x) * dt + h2 * (w0.y * w1.z - w0.z * w1.y),
            0.5 * (w0.y + w1.y) * dt + h2 * (w0.z * w1.x - w0.x * w1.z),
            0.5 * (w0.z + w1.z) * dt + h2 * (w0.x * w1.y - w0.y * w1.x)};
}

}  // namespace motion
