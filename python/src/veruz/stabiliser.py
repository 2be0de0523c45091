"""The motion library's stabiliser: gyro samples and frame times in, one dewarp mesh per frame
out (hand shake, rolling-shutter wobble and the lens removed in one pass)."""
from __future__ import annotations

import ctypes
import weakref
from dataclasses import dataclass
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from . import _motion_c as C
from . import _native
from .calibration import Calibration
from .errors import MotionError, VeruzError
from .lens import vz_lens


@dataclass(frozen=True)
class FrameMotion:
    """Per frame: the virtual (smoothed) and the real camera orientation (camera-to-world unit
    quaternions w, x, y, z; the real one at the frame's middle row), gyro gaps bridged inside
    the frame's readout, and whether the smoothing gave way to keep the output inside the
    input."""

    virtual_q: np.ndarray
    real_q: np.ndarray
    gaps_bridged: int
    limited: bool


def _destroy(lib: ctypes.CDLL, handle: int) -> None:
    lib.VzMotionDestroy(handle)


class Stabiliser:
    """A motion-library handle (``VzMotionCreate``), configured once.

    Args:
        calibration: the lens (scaled to `in_size` as the library does).
        in_size, out_size: input and output frame sizes (output at most the input).
        nodes: mesh (columns, rows).
        readout_s: rolling-shutter readout, first row to last row (0: global shutter).
        bottom_to_top: readout direction.
        gyro_to_camera: 3x3 rotation from gyro axes to camera axes (x right, y down,
            z forward).
        time_offset_s: frame-clock time of gyro stamp t is t + offset.
        smoothing_s: time constant of the virtual camera's path.
        lookahead: frames held back in causal mode (0 allowed).
        margin: crop margin, output focal = lens focal * (1 + margin).
        horizon_lock: hold the virtual camera's roll level (needs accelerometer samples).
        offline: whole recording: feed everything, :meth:`finish`, then any frame's mesh.
        gyro_capacity, frame_capacity: samples and frames held (0: the library's default).
        bias_still_s: > 0: estimate a gyro bias over the first still seconds.

    Unset arguments keep the library's defaults (``VzMotionDefaultConfig``). Times given to
    the calls are integer nanoseconds.
    """

    def __init__(self, calibration: Calibration, in_size: Tuple[int, int],
                 out_size: Optional[Tuple[int, int]] = None, *,
                 nodes: Optional[Tuple[int, int]] = None, readout_s: Optional[float] = None,
                 bottom_to_top: bool = False, gyro_to_camera: Optional[Any] = None,
                 time_offset_s: Optional[float] = None, smoothing_s: Optional[float] = None,
                 lookahead: Optional[int] = None, margin: Optional[float] = None,
                 horizon_lock: bool = False, offline: bool = False, gyro_capacity: int = 0,
                 frame_capacity: int = 0, bias_still_s: Optional[float] = None) -> None:
        self._handle: Optional[int] = None
        if not isinstance(calibration, Calibration):
            raise TypeError("calibration must be a veruz.Calibration (veruz.load_calibration)")
        lib = _native.load("motion")
        if not C.has_stabiliser(lib):
            raise VeruzError(f"the motion library {_native.library_path('motion')} has no "
                             f"stabiliser calls (VzMotionCreate): a build of the lens part only")
        cfg = C.VzMotionConfig()
        lib.VzMotionDefaultConfig(ctypes.byref(cfg))
        cfg.lens = vz_lens(calibration)
        w, h = (int(v) for v in in_size)
        ow, oh = (w, h) if out_size is None else (int(v) for v in out_size)
        cfg.in_width, cfg.in_height, cfg.out_width, cfg.out_height = w, h, ow, oh
        if nodes is not None:
            cfg.nodes_x, cfg.nodes_y = (int(v) for v in nodes)
        if readout_s is not None:
            cfg.readout_ns = int(round(readout_s * 1e9))
        cfg.readout_direction = C.READOUT_BOTTOM_TO_TOP if bottom_to_top else \
            C.READOUT_TOP_TO_BOTTOM
        if gyro_to_camera is not None:
            r = np.asarray(gyro_to_camera, dtype=np.float64)
            if r.shape != (3, 3):
                raise ValueError("gyro_to_camera must be a 3x3 rotation")
            for k, v in enumerate(r.ravel()):
                cfg.gyro_to_camera[k] = float(v)
        if time_offset_s is not None:
            cfg.time_offset_ns = int(round(time_offset_s * 1e9))
        if smoothing_s is not None:
            cfg.smoothing_s = float(smoothing_s)
        if lookahead is not None:
            cfg.lookahead_frames = int(lookahead)
        if margin is not None:
            cfg.margin = float(margin)
        cfg.horizon_lock = 1 if horizon_lock else 0
        cfg.mode = C.MODE_OFFLINE if offline else C.MODE_CAUSAL
        cfg.gyro_capacity, cfg.frame_capacity = int(gyro_capacity), int(frame_capacity)
        if bias_still_s is not None:
            cfg.bias_still_s = float(bias_still_s)
        handle = ctypes.c_void_p()
        self._check(lib, "VzMotionCreate", lib.VzMotionCreate(ctypes.byref(cfg),
                                                              ctypes.byref(handle)))
        if not handle.value:
            raise MotionError("VzMotionCreate", 0, "no handle returned")
        self._lib = lib
        self._handle = handle.value
        self.nodes = (cfg.nodes_x, cfg.nodes_y)
        self.config = cfg
        self._finalizer = weakref.finalize(self, _destroy, lib, handle.value)
        self._mesh_x = np.empty(self.nodes[::-1], np.float32)
        self._mesh_y = np.empty(self.nodes[::-1], np.float32)

    @staticmethod
    def _check(lib: ctypes.CDLL, function: str, status: int,
               accepted: Optional[int] = None) -> None:
        if status != 0:
            raise MotionError(function, status, C.status_text(lib, status),
                              accepted)

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the Stabiliser is closed")
        return self._handle

    def close(self) -> None:
        """Destroys the handle; harmless twice."""
        if self._handle is not None:
            self._handle = None
            self._finalizer()

    def __enter__(self) -> "Stabiliser":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @staticmethod
    def _samples(t_ns: Sequence[int], values: Any, kind: Any, field: str) -> Any:
        t = np.asarray(t_ns)
        v = np.asarray(values, dtype=np.float64)
        if not np.issubdtype(t.dtype, np.integer):
            raise TypeError("sample times are integer nanoseconds (e.g. np.int64)")
        if t.ndim != 1 or v.shape != (t.size, 3):
            raise ValueError(f"{t.size} sample times need values of shape ({t.size}, 3), "
                             f"not {v.shape}")
        records = np.zeros(t.size, dtype=[("t_ns", np.int64), (field, np.float64, 3)])
        records["t_ns"] = t
        records[field] = v
        return records

    def add_gyro(self, t_ns: Sequence[int], w: Any) -> int:
        """Feeds gyro samples (gyro clock, ns) of angular velocity (rad/s, gyro axes), in time
        order. Returns how many were kept; raises :class:`MotionError` (with `accepted`) when
        one was refused (out of order, duplicated, non-finite or implausibly large)."""
        return self._feed("VzMotionAddGyro", C.VzGyroSample, t_ns, w, "w")

    def add_accel(self, t_ns: Sequence[int], a: Any) -> int:
        """Feeds accelerometer samples (m/s^2, gyro axes) for horizon lock."""
        return self._feed("VzMotionAddAccel", C.VzAccelSample, t_ns, a, "a")

    def _feed(self, function: str, kind: Any, t_ns: Sequence[int], values: Any,
              field: str) -> int:
        handle = self._live()
        records = self._samples(t_ns, values, kind, field)
        assert records.itemsize == ctypes.sizeof(kind)
        accepted = ctypes.c_size_t(0)
        fn = getattr(self._lib, function)
        status = fn(handle, records.ctypes.data_as(ctypes.POINTER(kind)), records.size,
                    ctypes.byref(accepted))
        self._check(self._lib, function, status, accepted.value)
        return accepted.value

    def add_frame(self, start_ns: int, exposure_ns: int = 0) -> int:
        """Announces a frame by its start-of-readout time (frame clock, ns); returns its
        index."""
        index = ctypes.c_int64()
        self._check(self._lib, "VzMotionAddFrame",
                    self._lib.VzMotionAddFrame(self._live(), int(start_ns), int(exposure_ns),
                                               ctypes.byref(index)))
        return index.value

    def finish(self) -> None:
        """Offline mode: every sample and frame is in; runs the smoothing passes."""
        self._check(self._lib, "VzMotionFinish", self._lib.VzMotionFinish(self._live()))

    def ready(self, index: int) -> bool:
        """Whether frame `index`'s mesh can be made now (causal mode: the lookahead's samples
        and frames are in)."""
        status = self._get(index, C.VzFrameResult())
        if status == C.ERR_NOT_READY:
            return False
        self._check(self._lib, "VzMotionGetMesh", status)
        return True

    def _get(self, index: int, result: C.VzFrameResult) -> int:
        f32p = ctypes.POINTER(ctypes.c_float)
        return self._lib.VzMotionGetMesh(
            self._live(), int(index), self._mesh_x.ctypes.data_as(f32p),
            self._mesh_y.ctypes.data_as(f32p), self._mesh_x.size, ctypes.byref(result))

    def mesh(self, index: int) -> Tuple[np.ndarray, np.ndarray, FrameMotion]:
        """Frame `index`'s mesh (float32, shape (rows, columns); new arrays each call) and its
        :class:`FrameMotion`. Raises :class:`MotionError` (e.g. -8 not ready yet)."""
        result = C.VzFrameResult()
        self._check(self._lib, "VzMotionGetMesh", self._get(index, result))
        return (self._mesh_x.copy(), self._mesh_y.copy(),
                FrameMotion(np.array(result.virtual_q[:]), np.array(result.real_q[:]),
                            int(result.gaps_bridged), bool(result.limited)))

    def mesh_error(self, index: int, nodes: Optional[Tuple[int, int]] = None) -> Tuple[float,
                                                                                      float, int]:
        """How far the kernels' interpolation of frame `index`'s mesh at `nodes` (default: the
        configured count) strays from the exact per-pixel mapping: (max px, RMS px, pixels
        measured)."""
        nx, ny = (0, 0) if nodes is None else (int(nodes[0]), int(nodes[1]))
        err = C.VzMeshError()
        self._check(self._lib, "VzMotionMeshError",
                    self._lib.VzMotionMeshError(self._live(), int(index), nx, ny,
                                                ctypes.byref(err)))
        return err.max_px, err.rms_px, int(err.pixels)

    def nodes_for_error(self, index: int, max_error: float) -> Tuple[Tuple[int, int], float]:
        """The smallest node count of the lens advice's series whose mesh error for frame
        `index` stays within `max_error` px, with that error's max. MotionError -13 when none
        does."""
        nx, ny = ctypes.c_int32(), ctypes.c_int32()
        err = C.VzMeshError()
        self._check(self._lib, "VzMotionNodesForError",
                    self._lib.VzMotionNodesForError(self._live(), int(index), float(max_error),
                                                    ctypes.byref(nx), ctypes.byref(ny),
                                                    ctypes.byref(err)))
        return (nx.value, ny.value), err.max_px
