/* The motion library: gyro samples, frame times and a lens -> one dewarp mesh per frame that
 * removes hand shake, rolling-shutter wobble and the lens's distortion in one resampling pass.
 *
 * CPU only, no OpenCL, no OpenCV. A camera process links it beside libVERUZLib.so: per frame it
 * feeds the gyro samples that arrived, announces the frame's start-of-readout time, and passes
 * the mesh it gets back to ZMCDeWarpProcess as coordX / coordY.
 *
 * Conventions
 * - Camera axes as OpenCV's: x right, y down, z forward. Orientations are camera-to-world unit
 *   quaternions (w, x, y, z). Angular velocity is the body rate in camera axes after
 *   gyro_to_camera: with R(t) the camera-to-world rotation, R'(t) = R(t) [w]x.
 * - Times are nanoseconds. Frame times are on the frame clock; a gyro sample stamped t on the
 *   gyro clock was taken at frame-clock time t + time_offset_ns.
 * - Meshes: nodes_x * nodes_y floats per plane, node (i, j) at index j * nodes_x + i, sitting at
 *   input grid position (i * W / (nodes_x - 1), j * H / (nodes_y - 1)) of the W x H input (as the
 *   kernels compute it: the spacing W * 1.0 / (nodes_x - 1) stored as float, times float(i)); each
 *   value is grid position minus source position, in input pixels (the mesh ZMCDeWarpProcess
 *   takes). Integer positions are pixel centres. An output smaller than the input is its centred
 *   part: output pixel (ox, oy) is grid position (ox + (W - w) / 2, oy + (H - h) / 2), the
 *   halves rounded down and 0 where the sizes differ by 1 (the library's crop offsets).
 * - Rows: row y of the input is read at start + exposure / 2 + y / H * readout_ns (bottom to top:
 *   (H - 1 - y) in place of y); each node uses the real camera at the time of the row its source
 *   lies on, found by a fixed-point iteration on that row.
 * - The output camera: focal lengths fx, fy of the scaled lens times (1 + margin), no skew,
 *   principal point at the output's centre ((w - 1) / 2, (h - 1) / 2). Per output pixel: ray
 *   through it, virtual-to-real rotation at the row's time, the lens, input position.
 * - Virtual camera: one orientation per frame, an exponential SLERP of the real orientations at
 *   the frames' middle rows with time constant smoothing_s: offline forward then backward over
 *   the recording; causal forward, then backward over the lookahead frames (none for 0).
 *   Where the output's footprint would leave the input, the virtual camera is pulled toward the
 *   real one (at the middle row) just enough, and `limited` is set. No written output pixel ever
 *   samples outside the input; if even the real orientation cannot keep it inside (readout
 *   rotation past the margin), the mesh's source positions are clamped into the input.
 * - Gyro samples: |w| at most 35 rad/s on each axis (a 2000 degree/s gyro's full scale) and
 *   finite, else refused; an interval longer than 3 times the median of the 8 before it, or than
 *   25 ms, is a gap: bridged by the same linear interpolation of the rate and counted in
 *   gaps_bridged of the frames whose readout it overlaps. Orientation: the rate integrated over
 *   each interval, linear between samples, with the commutator term, renormalised (second
 *   order); the first sample's camera is the world. Bias (bias_still_s > 0): the mean rate over
 *   the first bias_still_s seconds (or the samples a full ring holds), removed when every rate in
 *   that window lies within
 *   0.05 rad/s of it (still), else no bias is removed; frames wait (NOT_READY) until the window
 *   is in.
 * - Accelerometer (horizon lock): the specific force, m/s^2, |a| at most 1000 per axis; at rest
 *   it points up. Each sample is turned into world axes with the camera's orientation at its
 *   time and averaged with a 1 s time constant into the world's up; the virtual camera is rolled
 *   about its optical axis so that its y axis points as near to down as the axis allows.
 * - Frames: NO_DATA when the frame's rows start before the first gyro sample (or, offline, end
 *   after the last); NOT_READY (causal) while samples up to the frame's last row, and the
 *   lookahead frames' middle rows, are not in. Exposure 0 to 1 s (else ERR_CONFIG).
 * - Capacities (0: default): gyro and accelerometer 32768 samples causal (4 s at 8 kHz; the
 *   oldest are dropped), 524288 offline (refused past it: ERR_CAPACITY); frames 64 causal (the
 *   oldest dropped: ERR_FRAME), 65536 offline; at least lookahead_frames + 2 frames.
 * - Ranges: margin 0 to 4, and the output must fit the input with no motion (ERR_CONFIG);
 *   smoothing_s 0 to 3600; lookahead 0 to 1000; readout 0 to 1 s; gyro_to_camera a rotation
 *   (orthonormal to 1e-6, determinant +1); bias_still_s 0 to 60; nodes at most 2^20 in all.
 *
 * Every call returns VZ_MOTION_OK (0) or a negative status; VzMotionStatusText names it. A failed
 * call changes nothing (the sample calls keep the samples before a refused one). Thread rules: one
 * handle is used by one thread at a time (the caller serialises); separate handles are independent;
 * there is no global state. After VzMotionCreate no call allocates memory. */
#ifndef VERUZ_MOTION_H
#define VERUZ_MOTION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VZ_MOTION_API __attribute__((visibility("default")))
#else
#define VZ_MOTION_API
#endif

/* Status codes. */
#define VZ_MOTION_OK 0
#define VZ_MOTION_ERR_NULL (-1)         /* a required pointer is null */
#define VZ_MOTION_ERR_CONFIG (-2)       /* a configuration value is out of range */
#define VZ_MOTION_ERR_LENS (-3)         /* the lens model is not usable */
#define VZ_MOTION_ERR_SAMPLE_ORDER (-4) /* timestamp not after the previous sample's */
#define VZ_MOTION_ERR_SAMPLE_VALUE (-5) /* non-finite or implausibly large sample */
#define VZ_MOTION_ERR_FRAME_ORDER (-6)  /* frame time not after the previous frame's */
#define VZ_MOTION_ERR_NO_DATA (-7)      /* the frame's rows lie outside the gyro samples */
#define VZ_MOTION_ERR_NOT_READY (-8)    /* the lookahead's samples or frames are not in yet */
#define VZ_MOTION_ERR_FRAME (-9)        /* no such frame (unknown, or dropped from the window) */
#define VZ_MOTION_ERR_CAPACITY (-10)    /* more samples or frames than the configured capacity */
#define VZ_MOTION_ERR_STATE (-11)       /* the call does not fit the mode or the state */
#define VZ_MOTION_ERR_BUFFER (-12)      /* an output array is smaller than the mesh */
#define VZ_MOTION_ERR_UNREACHED (-13)   /* no node count within the limits meets the error */

/* Lens models. */
#define VZ_LENS_PINHOLE 0 /* OpenCV's pinhole model: 0, 4, 5, 8, 12 or 14 terms */
#define VZ_LENS_FISHEYE 1 /* OpenCV's fisheye model: 4 terms */

typedef struct VzLens {
    int32_t model;            /* VZ_LENS_PINHOLE or VZ_LENS_FISHEYE */
    double camera[9];         /* camera matrix K, row by row, for calib_width x calib_height */
    double distortion[14];    /* in OpenCV's order */
    int32_t distortion_count; /* terms used */
    int32_t calib_width, calib_height;
} VzLens;

#define VZ_READOUT_TOP_TO_BOTTOM 0
#define VZ_READOUT_BOTTOM_TO_TOP 1

#define VZ_MODE_CAUSAL 0  /* mesh of frame k once frames up to k + lookahead are covered */
#define VZ_MODE_OFFLINE 1 /* whole recording: feed everything, VzMotionFinish, then any frame */

typedef struct VzMotionConfig {
    VzLens lens;                   /* scaled to the input size as fx,cx by W/calib_width... */
    int32_t in_width, in_height;   /* input frame */
    int32_t out_width, out_height; /* output frame, at most the input's size */
    int32_t nodes_x, nodes_y;      /* mesh nodes, at least 2 x 2 */
    int64_t readout_ns;            /* first row to last row; 0: global shutter */
    int32_t readout_direction;     /* VZ_READOUT_* */
    double gyro_to_camera[9];      /* rotation from gyro axes to camera axes, row by row */
    int64_t time_offset_ns;        /* frame-clock time of gyro stamp t: t + time_offset_ns */
    double smoothing_s;            /* time constant of the virtual camera's path */
    int32_t lookahead_frames;      /* causal mode; 0 allowed */
    double margin;                 /* crop margin: output focal = lens focal * (1 + margin) */
    int32_t horizon_lock;          /* 1: hold the virtual camera's roll level (accelerometer) */
    int32_t mode;                  /* VZ_MODE_* */
    int32_t gyro_capacity;         /* samples held (0: default) */
    int32_t frame_capacity;        /* frames held (0: default) */
    double bias_still_s;           /* >0: estimate a gyro bias over the first still seconds */
} VzMotionConfig;

typedef struct VzGyroSample {
    int64_t t_ns; /* gyro clock */
    double w[3];  /* rad/s in gyro axes */
} VzGyroSample;

typedef struct VzAccelSample {
    int64_t t_ns; /* gyro clock */
    double a[3];  /* m/s^2 in gyro axes */
} VzAccelSample;

typedef struct VzFrameResult {
    double virtual_q[4];  /* virtual camera orientation (w, x, y, z) */
    double real_q[4];     /* real camera orientation at the frame's middle row */
    int32_t gaps_bridged; /* gyro gaps bridged inside this frame's readout */
    int32_t limited;      /* 1: the smoothing gave way to keep the output inside the input */
} VzFrameResult;

typedef struct VzMotion VzMotion; /* opaque handle */

VZ_MOTION_API const char* VzMotionStatusText(int32_t status);
/* Fills every field with its default: identity rotations, 33 x 25 nodes, causal, lookahead 0,
 * smoothing 0.5 s, margin 0.1, global shutter, no horizon lock, no bias window, default
 * capacities; the lens (an identity camera matrix, no size) and the frame sizes are the
 * caller's to set. */
VZ_MOTION_API void VzMotionDefaultConfig(VzMotionConfig* config);
VZ_MOTION_API int32_t VzMotionCreate(const VzMotionConfig* config, VzMotion** handle);
VZ_MOTION_API void VzMotionDestroy(VzMotion* handle);

/* Samples in time order; a refused sample ends the call, the ones before it are kept
 * (*accepted tells how many, may be null). */
VZ_MOTION_API int32_t VzMotionAddGyro(VzMotion* handle, const VzGyroSample* samples, size_t count,
                                      size_t* accepted);
VZ_MOTION_API int32_t VzMotionAddAccel(VzMotion* handle, const VzAccelSample* samples, size_t count,
                                       size_t* accepted);
/* Announces a frame: start of readout and exposure (frame clock); *index gets its number. */
VZ_MOTION_API int32_t VzMotionAddFrame(VzMotion* handle, int64_t start_ns, int64_t exposure_ns,
                                       int64_t* index);
/* Offline mode: every sample and frame is in; runs the smoothing passes. */
VZ_MOTION_API int32_t VzMotionFinish(VzMotion* handle);
/* The mesh of frame `index` (count floats per plane, at least nodes_x * nodes_y). */
VZ_MOTION_API int32_t VzMotionGetMesh(VzMotion* handle, int64_t index, float* coord_x,
                                      float* coord_y, size_t count, VzFrameResult* result);

/* The lens alone. Pixel position of normalised camera coordinates (x/z, y/z) under the lens,
 * as OpenCV's projectPoints / fisheye::distortPoints with the lens's own K (xy and uv hold count
 * pairs). Like OpenCV's, the distortion reads fx, fy, cx, cy of K and ignores its skew. */
VZ_MOTION_API int32_t VzLensDistort(const VzLens* lens, const double* xy, size_t count, double* uv);
/* A static lens mesh: output pixels through the view's camera matrix (output pixels, row by
 * row) to normalised coordinates, then the lens (scaled to in_width x in_height), over a W x H
 * input with the centred crop: the mesh `veruz-warp mesh --calibration` makes. ERR_LENS (and
 * nothing written) when a node has no finite source position. */
/* How far the kernels' interpolation of frame `index`'s mesh at nodes_x x nodes_y nodes (0, 0:
 * the configured count) strays from the exact per-pixel mapping (double precision, every row's
 * rotation integrated at its own time), over every output pixel the kernels write whose exact
 * source lies inside the input. The interpolation is modelled as the kernels do it: four pixels
 * per work item from the block of the first, in single precision. The frame must be ready as for
 * VzMotionGetMesh; nodes_x is at most max(configured nodes_x, in_width / 4 + 1). */
typedef struct VzMeshError {
    double max_px, rms_px; /* input pixels */
    int64_t pixels;        /* output pixels measured */
} VzMeshError;
VZ_MOTION_API int32_t VzMotionMeshError(VzMotion* handle, int64_t index, int32_t nodes_x,
                                        int32_t nodes_y, VzMeshError* error);
/* The smallest node count of the series n + 1 across, round(n * H / W) + 1 down (n = 1, 2, 4, ...
 * then bisection) whose VzMotionMeshError max stays within max_error_px for frame `index`, with
 * blocks at least 4 pixels wide. VZ_MOTION_ERR_UNREACHED when none does (the largest tried is
 * returned with its error). */
VZ_MOTION_API int32_t VzMotionNodesForError(VzMotion* handle, int64_t index, double max_error_px,
                                            int32_t* nodes_x, int32_t* nodes_y, VzMeshError* error);

VZ_MOTION_API int32_t VzLensMesh(const VzLens* lens, const double view_camera[9], int32_t in_width,
                                 int32_t in_height, int32_t out_width, int32_t out_height,
                                 int32_t nodes_x, int32_t nodes_y, float* coord_x, float* coord_y,
                                 size_t count);

#ifdef __cplusplus
}
#endif

#endif
