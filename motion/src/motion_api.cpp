// The C interface of the motion library: configuration, samples, frames, meshes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "motion/include/VERUZMotion.h"
#include "motion/src/lens_model.h"
#include "motion/src/mesh_limits.h"
#include "motion/src/motion_frames.h"
#include "motion/src/motion_state.h"

namespace {

using motion::Vec3;

// Capacities used when the configuration gives 0. A causal ring drops its oldest entry, so it
// needs to cover recent time; an offline one refuses when full, so it has to hold the whole
// recording.
constexpr int32_t kDefaultGyroCausal = 1 << 15;   // 4 s at 8 kHz
constexpr int32_t kDefaultGyroOffline = 1 << 19;  // 65 s at 8 kHz, 87 min at 100 Hz
constexpr int32_t kDefaultFramesCausal = 64;
constexpr int32_t kDefaultFramesOffline = 1 << 16;  // 36 min at 30 frames/s
constexpr int32_t kMaxCapacity = 1 << 24;
constexpr int32_t kMaxLookahead = 1000;
constexpr double kMaxMargin = 4.0;
constexpr double kMaxSmoothing = 3600.0;
constexpr double kMaxBiasWindow = 60.0;
// Bounds the exposure time in VzMotionAddFrame as well as the readout.
constexpr int64_t kMaxReadout = 1000000000;       // 1 s
constexpr int64_t kMaxOffset = 1000000000000000;  // 11.6 days
constexpr double kMaxAccel = 1000.0;              // m/s^2 (about 100 g)

bool FiniteAll(const double* v, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

bool IsRotation(const double* r) {
    // Has to come first: a NaN would pass the comparison below, since it is not greater than the
    // tolerance.
    if (!FiniteAll(r, 9)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The dot product of rows i and j has to be 1 on the diagonal and 0 elsewhere.
            const double d =
                r[3 * i] * r[3 * j] + r[3 * i + 1] * r[3 * j + 1] + r[3 * i + 2] * r[3 * j + 2];
            if (std::fabs(d - (i == j ? 1.0 : 0.0)) > 1e-6) return false;
        }
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    // Orthonormal rows also allow a mirror: diag(1, 1, -1) passes the loop but has determinant -1
    // and is refused.
    return det > 0;
}

int32_t CheckConfig(const VzMotionConfig& c) {
    const int32_t lens = motion::CheckLens(c.lens);
    if (lens != VZ_MOTION_OK) return lens;
    // Floating-point ranges are written as !(low && high) so that a NaN fails them. The lens is
    // checked earlier so that its own error code reaches the caller.
    if (!motion::FrameSizesValid(c.in_width, c.in_height, c.out_width, c.out_height) ||
        !motion::NodeCountValid(c.nodes_x, c.nodes_y) || c.readout_ns < 0 ||
        c.readout_ns > kMaxReadout ||
        (c.readout_direction != VZ_READOUT_TOP_TO_BOTTOM &&
         c.readout_direction != VZ_READOUT_BOTTOM_TO_TOP) ||
        !IsRotation(c.gyro_to_camera) || c.time_offset_ns < -kMaxOffset ||
        c.time_offset_ns > kMaxOffset || !(c.smoothing_s >= 0 && c.smoothing_s <= kMaxSmoothing) ||
        c.lookahead_frames < 0 || c.lookahead_frames > kMaxLookahead ||
        !(c.margin >= 0 && c.margin <= kMaxMargin) ||
        (c.horizon_lock != 0 && c.horizon_lock != 1) ||
        (c.mode != VZ_MODE_CAUSAL && c.mode != VZ_MODE_OFFLINE) || c.gyro_capacity < 0 ||
        c.gyro_capacity > kMaxCapacity || c.frame_capacity < 0 || c.frame_capacity > kMaxCapacity ||
        !(c.bias_still_s >= 0 && c.bias_still_s <= kMaxBiasWindow))
        return VZ_MOTION_ERR_CONFIG;
    if (c.gyro_capacity != 0 && c.gyro_capacity < 16) return VZ_MOTION_ERR_CONFIG;
    // The frame ring has to hold a frame, its whole lookahead and one more; a lookahead of 30
    // needs at least 32.
    if (c.frame_capacity != 0 && c.frame_capacity < c.lookahead_frames + 2)
        return VZ_MOTION_ERR_CONFIG;
    return VZ_MOTION_OK;
}

motion::Camera MakeCamera(const VzMotionConfig& c) {
    motion::Camera cam;
    cam.lens = motion::ScaledLens(c.lens, c.in_width, c.in_height);
    cam.W = c.in_width, cam.H = c.in_height, cam.w = c.out_width, cam.h = c.out_height;
    cam.window = motion::MakeOutputWindow(cam.W, cam.H, cam.w, cam.h);
    // The output camera has a longer focal length than the input, which narrows its view and
    // leaves spare image around it. With fx 1000 and a margin of 0.1 it is 1100.
    cam.fxo = cam.lens.fx * (1 + c.margin);
    cam.fyo = cam.lens.fy * (1 + c.margin);
    cam.invFxo = 1 / cam.fxo;
    cam.invFyo = 1 / cam.fyo;
    // Pixel centres sit at whole numbers, so an output 1920 wide has its centre at 959.5.
    cam.cxo = 0.5 * (cam.w - 1);
    cam.cyo = 0.5 * (cam.h - 1);
    cam.readout = double(c.readout_ns) * 1e-9;
    cam.bottomToTop = c.readout_direction == VZ_READOUT_BOTTOM_TO_TOP;
    return cam;
}

double Seconds(const VzMotion& m, int64_t ns) {
    // Subtracts as integers before converting. A double near 1.7e18 ns has steps of 256 ns, so
    // converting first would blur the sample intervals.
    return double(ns - m.epochNs) * 1e-9;
}

void SetEpoch(VzMotion& m, int64_t ns) {
    // The first gyro sample, accelerometer sample or frame sets the epoch and it then stays, so a
    // time from another stream may be negative in seconds.
    if (!m.haveEpoch) m.epochNs = ns, m.haveEpoch = true;
}

Vec3 ToCamera(const VzMotion& m, const double* v) {
    // The matrix is stored row by row; gyro and accelerometer vectors both go through it, so they
    // share the camera's axes.
    const double* r = m.gyroToCamera;
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}

bool FrameClock(const VzMotion& m, int64_t tNs, int64_t& out) {
    // Moves a sensor time onto the frame clock. Keeping the result within half the int64 range
    // means that subtracting the epoch cannot overflow.
    return !__builtin_add_overflow(tNs, m.config.time_offset_ns, &out) &&
           out < std::numeric_limits<int64_t>::max() / 2 &&
           out > std::numeric_limits<int64_t>::min() / 2;
}

void FillResult(const VzMotion& m, VzFrameResult* r) {
    if (r == nullptr) return;
    const motion::FramePlan& p = m.plan;
    const motion::Quat v = p.view.virt, q = p.real;
    // Quaternions go out in the order w, x, y, z.
    r->virtual_q[0] = v.w, r->virtual_q[1] = v.x, r->virtual_q[2] = v.y, r->virtual_q[3] = v.z;
    r->real_q[0] = q.w, r->real_q[1] = q.x, r->real_q[2] = q.y, r->real_q[3] = q.z;
    r->gaps_bridged = p.gaps;
    r->limited = p.limited ? 1 : 0;
}

}  // namespace

extern "C" {

const char* VzMotionStatusText(int32_t status) {
    // The texts are string literals, valid for the life of the program, and must not be freed by
    // the caller.
    switch (status) {
        case VZ_MOTION_OK:
            return "ok";
        case VZ_MOTION_ERR_NULL:
            return "a required pointer is null";
        case VZ_MOTION_ERR_CONFIG:
            return "a configuration value is out of range";
        case VZ_MOTION_ERR_LENS:
            return "the lens model is not usable";
        case VZ_MOTION_ERR_SAMPLE_ORDER:
            return "sample time not after the previous sample's";
        case VZ_MOTION_ERR_SAMPLE_VALUE:
            return "sample not finite or implausibly large";
        case VZ_MOTION_ERR_FRAME_ORDER:
            return "frame time not after the previous frame's";
        case VZ_MOTION_ERR_NO_DATA:
            return "the frame's rows lie outside the gyro samples";
        case VZ_MOTION_ERR_NOT_READY:
            return "the lookahead's samples or frames are not in yet";
        case VZ_MOTION_ERR_FRAME:
            return "no such frame";
        case VZ_MOTION_ERR_CAPACITY:
            return "more samples or frames than the capacity";
        case VZ_MOTION_ERR_STATE:
            return "the call does not fit the mode or the state";
        case VZ_MOTION_ERR_BUFFER:
            return "an output array is smaller than the mesh";
        case VZ_MOTION_ERR_UNREACHED:
            return "no node count within the limits meets the error";
        default:
            return "unknown status";
    }
}

void VzMotionDefaultConfig(VzMotionConfig* c) {
    if (c == nullptr) return;
    *c = VzMotionConfig{};
    // The fields not set from here on stay zero. Zero capacities select the defaults, but zero
    // frame and calibration sizes are refused, so the caller has to fill those in before
    // VzMotionCreate.
    c->lens.model = VZ_LENS_PINHOLE;
    c->lens.camera[0] = c->lens.camera[4] = c->lens.camera[8] = 1;
    c->nodes_x = 33;
    c->nodes_y = 25;
    c->readout_direction = VZ_READOUT_TOP_TO_BOTTOM;
    c->gyro_to_camera[0] = c->gyro_to_camera[4] = c->gyro_to_camera[8] = 1;
    c->smoothing_s = 0.5;
    c->lookahead_frames = 0;
    c->margin = 0.1;
    c->mode = VZ_MODE_CAUSAL;
}

int32_t VzMotionCreate(const VzMotionConfig* config, VzMotion** handle) {
    if (config == nullptr || handle == nullptr) return VZ_MOTION_ERR_NULL;
    const int32_t status = CheckConfig(*config);
    if (status != VZ_MOTION_OK) return status;
    const motion::Camera cam = MakeCamera(*config);
    // With the real and the virtual camera the same and no readout, the output must fit.
    {
        motion::GyroTrack none;
        motion::FrameView still;
        if (!motion::FootprintInside(cam, still, none, -1e-6)) return VZ_MOTION_ERR_CONFIG;
    }
    // Neither this allocation nor the vectors below may throw through the C interface, hence
    // nothrow here and the try block after it.
    VzMotion* m = new (std::nothrow) VzMotion;
    if (m == nullptr) return VZ_MOTION_ERR_CAPACITY;
    try {
        m->config = *config;
        m->camera = cam;
        m->causal = config->mode == VZ_MODE_CAUSAL;
        for (int k = 0; k < 9; ++k) m->gyroToCamera[k] = config->gyro_to_camera[k];
        const int32_t gcap = config->gyro_capacity
                                 ? config->gyro_capacity
                                 : (m->causal ? kDefaultGyroCausal : kDefaultGyroOffline);
        int32_t fcap = config->frame_capacity
                           ? config->frame_capacity
                           : (m->causal ? kDefaultFramesCausal : kDefaultFramesOffline);
        // The default may be too small for the lookahead: in causal mode with a lookahead of 100,
        // 64 is raised to 102. A configured capacity has already passed this test in CheckConfig.
        if (fcap < config->lookahead_frames + 2) fcap = config->lookahead_frames + 2;
        motion::InitTrack(m->gyro, size_t(gcap), m->causal, config->bias_still_s);
        // The accelerometer ring takes the gyro's capacity; it has no setting of its own.
        m->accel.assign(size_t(gcap), motion::AccelSample{});
        m->frames.assign(size_t(fcap), motion::FrameRecord{});
        // Node rows for the error walk: up to a node every 4 pixels across.
        m->maxErrorNodesX = std::max(config->nodes_x, config->in_width / 4 + 1);
        // Four rows: dx and dy for each of the two node rows that the error walk keeps.
        m->nodeRows.assign(size_t(m->maxErrorNodesX) * 4, 0.0f);
    } catch (const std::bad_alloc&) {
        // The handle is written only on success, so the caller's pointer is unchanged after a
        // failure.
        delete m;
        return VZ_MOTION_ERR_CAPACITY;
    }
    *handle = m;
    return VZ_MOTION_OK;
}

void VzMotionDestroy(VzMotion* handle) {
    delete handle;
}

int32_t VzMotionAddGyro(VzMotion* m, const VzGyroSample* samples, size_t count, size_t* accepted) {
    if (accepted != nullptr) *accepted = 0;
    if (m == nullptr || (count > 0 && samples == nullptr)) return VZ_MOTION_ERR_NULL;
    if (m->finished) return VZ_MOTION_ERR_STATE;
    // Samples are taken one by one and a failure does not undo the earlier ones. If the third of
    // five is bad, `accepted` is 2 and the first two are in the track.
    for (size_t k = 0; k < count; ++k) {
        const VzGyroSample& s = samples[k];
        int64_t t;
        if (!FrameClock(*m, s.t_ns, t) || !FiniteAll(s.w, 3)) return VZ_MOTION_ERR_SAMPLE_VALUE;
        for (double w : s.w)
            if (std::fabs(w) > motion::kMaxGyroRate) return VZ_MOTION_ERR_SAMPLE_VALUE;
        // Compared in nanoseconds on the frame clock, where the order is exact.
        if (m->anyGyro && t <= m->lastGyroNs) return VZ_MOTION_ERR_SAMPLE_ORDER;
        SetEpoch(*m, t);
        // Fails when an offline ring is full; a causal one overwrites its oldest sample instead.
        if (!motion::PushSample(m->gyro, Seconds(*m, t), ToCamera(*m, s.w)))
            return VZ_MOTION_ERR_CAPACITY;
        m->lastGyroNs = t;
        m->anyGyro = true;
        if (accepted != nullptr) *accepted = k + 1;
    }
    return VZ_MOTION_OK;
}

int32_t VzMotionAddAccel(VzMotion* m, const VzAccelSample* samples, size_t count,
                         size_t* accepted) {
    if (accepted != nullptr) *accepted = 0;
    if (m == nullptr || (count > 0 && samples == nullptr)) return VZ_MOTION_ERR_NULL;
    if (m->finished) return VZ_MOTION_ERR_STATE;
    for (size_t k = 0; k < count; ++k) {
        const VzAccelSample& s = samples[k];
        int64_t t;
        if (!FrameClock(*m, s.t_ns, t) || !FiniteAll(s.a, 3)) return VZ_MOTION_ERR_SAMPLE_VALUE;
        for (double a : s.a)
            if (std::fabs(a) > kMaxAccel) return VZ_MOTION_ERR_SAMPLE_VALUE;
        if (m->anyAccel && t <= m->lastAccelNs) return VZ_MOTION_ERR_SAMPLE_ORDER;
        // A full causal ring gives up its oldest sample by moving the head on one slot. The counts
        // go down with it, and accelUsed stops at 0.
        if (m->accelCount == m->accel.size()) {
            if (!m->causal) return VZ_MOTION_ERR_CAPACITY;
            m->accelHead = (m->accelHead + 1) % m->accel.size();
            --m->accelCount;
            if (m->accelUsed > 0) --m->accelUsed;
        }
        SetEpoch(*m, t);
        // The free slot follows the newest sample, wrapping round: with 16 slots, head 10 and 8
        // samples held, it is slot 2.
        m->accel[(m->accelHead + m->accelCount) % m->accel.size()] = {Seconds(*m, t),
                                                                      ToCamera(*m, s.a)};
        ++m->accelCount;
        m->lastAccelNs = t;
        m->anyAccel = true;
        if (accepted != nullptr) *accepted = k + 1;
    }
    return VZ_MOTION_OK;
}

int32_t VzMotionAddFrame(VzMotion* m, int64_t startNs, int64_t exposureNs, int64_t* index) {
    if (m == nullptr) return VZ_MOTION_ERR_NULL;
    if (m->finished) return VZ_MOTION_ERR_STATE;
    // Frame times are already on the frame clock, so no offset is added; they are held to half the
    // int64 range for the same reason as sample times.
    if (exposureNs < 0 || exposureNs > kMaxReadout || startNs > INT64_MAX / 2 ||
        startNs < INT64_MIN / 2)
        return VZ_MOTION_ERR_CONFIG;
    if (m->frameTotal > 0 && startNs <= m->lastFrameNs) return VZ_MOTION_ERR_FRAME_ORDER;
    // Offline, no frame may be overwritten, so a full ring is an error; in causal mode the oldest
    // record is replaced.
    if (!m->causal && m->frameTotal >= int64_t(m->frames.size())) return VZ_MOTION_ERR_CAPACITY;
    SetEpoch(*m, startNs);
    motion::FrameRecord f;
    f.startNs = startNs;
    // A row's time is the middle of its exposure. With 10 ms of exposure, 30 ms of readout and H =
    // 1080, row0 is 5 ms after the start, mid 20 ms and last about 34.97 ms.
    f.row0 = Seconds(*m, startNs) + 0.5e-9 * double(exposureNs);
    f.mid = f.row0 + 0.5 * m->camera.readout;
    f.last = f.row0 + double(m->camera.H - 1) / m->camera.H * m->camera.readout;
    const int64_t k = m->frameTotal;
    // Frame k goes to slot k modulo the capacity: with 64 slots, frame 70 replaces frame 6. The
    // index handed out keeps counting and does not wrap.
    m->frames[size_t(k % int64_t(m->frames.size()))] = f;
    ++m->frameTotal;
    m->lastFrameNs = startNs;
    if (index != nullptr) *index = k;
    return VZ_MOTION_OK;
}

int32_t VzMotionFinish(VzMotion* m) {
    if (m == nullptr) return VZ_MOTION_ERR_NULL;
    // Applies to offline handles that are not yet finished. Once `finished` is set, the three add
    // calls return the same error.
    if (m->causal || m->finished) return VZ_MOTION_ERR_STATE;
    return motion::FinishOffline(*m);
}

int32_t VzMotionGetMesh(VzMotion* m, int64_t index, float* coordX, float* coordY, size_t count,
                        VzFrameResult* result) {
    if (m == nullptr || coordX == nullptr || coordY == nullptr) return VZ_MOTION_ERR_NULL;
    // Checked before planning, so a short buffer leaves the stored plan as it was.
    if (count < size_t(m->config.nodes_x) * size_t(m->config.nodes_y)) return VZ_MOTION_ERR_BUFFER;
    // Stores the plan in the handle, where the next two calls read it. The mesh error calls
    // replace the same plan, so calls on one handle must not run at the same time.
    const int32_t status = motion::PlanFrame(*m, index);
    if (status != VZ_MOTION_OK) return status;
    motion::MeshOfPlan(*m, coordX, coordY);
    FillResult(*m, result);
    return VZ_MOTION_OK;
}

}  // extern "C"
