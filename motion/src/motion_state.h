// The handle behind VzMotion: configuration, the gyro and accelerometer tracks, the frames, and
// the work areas of one frame's mesh. Everything is allocated in VzMotionCreate.
#pragma once

#include <cstdint>
#include <vector>

#include "motion/include/VERUZMotion.h"
#include "motion/src/frame_geometry.h"
#include "motion/src/gyro_track.h"
#include "motion/src/quaternion.h"

namespace vzm {

struct FrameRecord {
    int64_t start_ns = 0;
    double row0 = 0;  // seconds since the epoch: first row's exposure centre
    double mid = 0;   // middle row's
    double last = 0;  // last row's
    bool settled = false;
    bool has_real = false;  // the gyro covers the middle row
    Quat real;              // at the middle row
    bool has_fwd = false;
    Quat fwd;             // forward-smoothed path
    double fwd_time = 0;  // the time fwd belongs to
    Quat virt;            // offline: after both passes (and the horizon)
    bool has_up = false;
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

}  // namespace vzm

struct VzMotion {
    VzMotionConfig config{};
    vzm::Camera camera;
    double gyro_to_camera[9] = {};
    bool causal = true;
    bool finished = false;
    bool have_epoch = false;
    int64_t epoch_ns = 0;

    vzm::GyroTrack gyro;
    int64_t last_gyro_ns = 0;
    bool any_gyro = false;

    std::vector<vzm::AccelSample> accel;  // ring
    size_t accel_head = 0, accel_count = 0, accel_used = 0;
    int64_t last_accel_ns = 0;
    bool any_accel = false;
    vzm::Vec3 up;
    bool has_up = false;
    double up_time = 0;

    std::vector<vzm::FrameRecord> frames;  // ring by frame index
    int64_t frame_total = 0;               // frames announced
    int64_t settled_upto = 0;              // frames [0, settled_upto) are settled
    int64_t last_frame_ns = 0;

    vzm::FramePlan plan;
    std::vector<float> node_rows;  // two node rows of both planes, for the error walk
    int32_t max_error_nodes_x = 0;
};
