"""The motion library's C records and prototypes (VERUZMotion.h)."""
from __future__ import annotations

import ctypes

_i32 = ctypes.c_int32
_i64 = ctypes.c_int64
_dbl = ctypes.c_double
_p = ctypes.POINTER

LENS_PINHOLE = 0
LENS_FISHEYE = 1
READOUT_TOP_TO_BOTTOM = 0
READOUT_BOTTOM_TO_TOP = 1
MODE_CAUSAL = 0
MODE_OFFLINE = 1
ERR_NOT_READY = -8
ERR_UNREACHED = -13


class VzLens(ctypes.Structure):
    _fields_ = [("model", _i32), ("camera", _dbl * 9), ("distortion", _dbl * 14),
                ("distortion_count", _i32), ("calib_width", _i32), ("calib_height", _i32)]


class VzMotionConfig(ctypes.Structure):
    _fields_ = [("lens", VzLens), ("in_width", _i32), ("in_height", _i32),
                ("out_width", _i32), ("out_height", _i32), ("nodes_x", _i32), ("nodes_y", _i32),
                ("readout_ns", _i64), ("readout_direction", _i32), ("gyro_to_camera", _dbl * 9),
                ("time_offset_ns", _i64), ("smoothing_s", _dbl), ("lookahead_frames", _i32),
                ("margin", _dbl), ("horizon_lock", _i32), ("mode", _i32),
                ("gyro_capacity", _i32), ("frame_capacity", _i32), ("bias_still_s", _dbl)]


class VzGyroSample(ctypes.Structure):
    _fields_ = [("t_ns", _i64), ("w", _dbl * 3)]


class VzAccelSample(ctypes.Structure):
    _fields_ = [("t_ns", _i64), ("a", _dbl * 3)]


class VzFrameResult(ctypes.Structure):
    _fields_ = [("virtual_q", _dbl * 4), ("real_q", _dbl * 4), ("gaps_bridged", _i32),
                ("limited", _i32)]


class VzMeshError(ctypes.Structure):
    _fields_ = [("max_px", _dbl), ("rms_px", _dbl), ("pixels", _i64)]


def declare(lib: ctypes.CDLL) -> None:
    """Sets the prototypes of the calls `lib` exports (a build may lack the stabiliser's)."""
    f32p = _p(ctypes.c_float)
    f64p = _p(_dbl)
    vp = ctypes.c_void_p
    sz = ctypes.c_size_t
    prototypes = {
        "VzMotionStatusText": (ctypes.c_char_p, [_i32]),
        "VzMotionDefaultConfig": (None, [_p(VzMotionConfig)]),
        "VzMotionCreate": (_i32, [_p(VzMotionConfig), _p(vp)]),
        "VzMotionDestroy": (None, [vp]),
        "VzMotionAddGyro": (_i32, [vp, _p(VzGyroSample), sz, _p(sz)]),
        "VzMotionAddAccel": (_i32, [vp, _p(VzAccelSample), sz, _p(sz)]),
        "VzMotionAddFrame": (_i32, [vp, _i64, _i64, _p(_i64)]),
        "VzMotionFinish": (_i32, [vp]),
        "VzMotionGetMesh": (_i32, [vp, _i64, f32p, f32p, sz, _p(VzFrameResult)]),
        "VzMotionMeshError": (_i32, [vp, _i64, _i32, _i32, _p(VzMeshError)]),
        "VzMotionNodesForError": (_i32, [vp, _i64, _dbl, _p(_i32), _p(_i32), _p(VzMeshError)]),
        "VzLensDistort": (_i32, [_p(VzLens), f64p, sz, f64p]),
        "VzLensMesh": (_i32, [_p(VzLens), f64p, _i32, _i32, _i32, _i32, _i32, _i32, f32p, f32p,
                              sz]),
    }
    for name, (restype, argtypes) in prototypes.items():
        if not hasattr(lib, name):
            continue
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


def has_stabiliser(lib: ctypes.CDLL) -> bool:
    """Whether this motion library build exports the stabiliser's calls."""
    return all(hasattr(lib, n) for n in ("VzMotionCreate", "VzMotionGetMesh"))


def status_text(lib: ctypes.CDLL, status: int) -> str:
    if hasattr(lib, "VzMotionStatusText"):
        return lib.VzMotionStatusText(status).decode()
    return f"status {status}"
