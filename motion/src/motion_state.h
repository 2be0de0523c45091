// The handle behind VzMotion: configuration, the gyro and accelerometer tracks, the frames, and
// the work areas of one frame's mesh. Everything is allocated in VzMotionCreate.
#pragma once

#include <cstdint>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "motion/src/frame_geometry.h"
#include "motion/src/gyro_track.h"
#include "motion/src/quaternion.h"

namespace motion {

struct FrameRecord {
    int64_t startNs = 0;
    double row0 = 0;  // seconds since the epoch: first row's exposure centre
    double mid = 0;   // middle row's
    double last = 0;  // last row's
    bool settled = false;
    bool hasReal = false;  // the gyro covers the middle row
    Quat real;             // at the middle row
    bool hasFwd = false;
    Quat fwd;            // forward-smoothed path
    double fwdTime = 0;  // the time fwd belongs to
    Quat virt;           // offline: after both passes (and the horizon)
    bool hasUp = false;
    Vec3 up;  // world "up" estimated from the accelerometer by this frame
};

struct AccelSample {
    double t = 0;
    Vec3 a;  // camera axes
};

// What one frame's mesh needs beyond the handle: its view, and the outcome.
struct FramePlan {
    FrameView view;
    Quat smooth;      // the smoothed (and levelled) path's orientation
    double pull = 0;  // how far the virtual camera was pulled toward the real one (0..1)
    Quat real;
    int32_t gaps = 0;
    bool limited = false;
};

// The accelerometer's world "up" follows its samples with this time constant (seconds).
constexpr double kUpTimeConstant = 1.0;

}  // namespace motion

struct VzMotion {
    VzMotionConfig config{};
    motion::Camera camera;
    double gyroToCamera[9] = {};
    bool causal = true;
    bool finished = false;
    bool haveEpoch = false;
    int64_t epochNs = 0;

    motion::GyroTrack gyro;
    int64_t lastGyroNs = 0;
    bool anyGyro = false;

    std::vector<motion::AccelSample> accel;  // ring
    size_t accelHead = 0, accelCount = 0, accelUsed = 0;
    int64_t lastAccelNs = 0;
    bool anyAccel = false;
    motion::Vec3 up;
    bool hasUp = false;
    double upTime = 0;

    std::vector<motion::FrameRecord> frames;  // ring by frame index
    int64_t frameTotal = 0;                   // frames announced
    int64_t settledUpto = 0;                  // frames [0, settled_upto) are settled
    int64_t lastFrameNs = 0;

    motion::FramePlan plan;
    std::vector<float> nodeRows;  // two node rows of both planes, for the error walk
    int32_t maxErrorNodesX = 0;
};
