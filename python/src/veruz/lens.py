"""Static lens meshes from a calibration, with the interpolation error of the kernels' walk."""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Any, Optional, Tuple, Union

import numpy as np

from . import _native
from ._motion_c import LENS_FISHEYE, LENS_PINHOLE, VzLens, status_text
from .calibration import Calibration, _size, calibration_of, load_calibration
from .dewarp import MAX_MESH_NODES
from .errors import MotionError

_f64p = ctypes.POINTER(ctypes.c_double)
_f32p = ctypes.POINTER(ctypes.c_float)


@dataclass(frozen=True)
class LensMeshReport:
    """What :func:`lens_mesh` made: node counts, the interpolation error over `pixels` output
    pixels (max and RMS, pixels), the view's camera matrix (output pixels), the input and output
    sizes and the crop offsets the library derives from them, and True when the node count was
    chosen by `max_error` (None otherwise)."""

    nodes: Tuple[int, int]
    max_error: float
    rms_error: float
    pixels: int
    view_camera: np.ndarray
    in_size: Tuple[int, int]
    out_size: Tuple[int, int]
    crop: Tuple[int, int]
    met_max_error: Optional[bool]


def vz_lens(cal: Calibration) -> VzLens:
    """The motion library's lens record of a calibration."""
    lens = VzLens()
    lens.model = LENS_FISHEYE if cal.fisheye else LENS_PINHOLE
    for k, v in enumerate(cal.K.ravel()):
        lens.camera[k] = float(v)
    for k, v in enumerate(cal.D):
        lens.distortion[k] = float(v)
    lens.distortion_count = int(cal.D.size)
    lens.calib_width, lens.calib_height = cal.width, cal.height
    return lens


def _motion_check(function: str, status: int) -> None:
    if status != 0:
        lib = _native.load("motion")
        raise MotionError(function, status, status_text(lib, status))


def distort(cal: Calibration, xy: np.ndarray) -> np.ndarray:
    """Pixel positions under the lens of normalised camera coordinates (N, 2) (x/z, y/z), as
    OpenCV's projectPoints / fisheye.distortPoints with the calibration's own K."""
    pts = np.ascontiguousarray(xy, dtype=np.float64)
    if pts.ndim != 2 or pts.shape[1] != 2:
        raise ValueError("xy must have shape (N, 2)")
    out = np.empty_like(pts)
    lens = vz_lens(cal)
    lib = _native.load("motion")
    _motion_check("VzLensDistort", lib.VzLensDistort(
        ctypes.byref(lens), pts.ctypes.data_as(_f64p), pts.shape[0], out.ctypes.data_as(_f64p)))
    return out


def _mesh(cal: Calibration, view: np.ndarray, out_size: Tuple[int, int], nx: int,
          ny: int) -> Tuple[np.ndarray, np.ndarray]:
    lib = _native.load("motion")
    lens = vz_lens(cal)
    cam = np.ascontiguousarray(view, dtype=np.float64).ravel()
    mx = np.empty((ny, nx), np.float32)
    my = np.empty((ny, nx), np.float32)
    _motion_check("VzLensMesh", lib.VzLensMesh(
        ctypes.byref(lens), cam.ctypes.data_as(_f64p), cal.width, cal.height, out_size[0],
        out_size[1], nx, ny, mx.ctypes.data_as(_f32p), my.ctypes.data_as(_f32p), nx * ny))
    return mx, my


def exact_map(cal: Calibration, view: np.ndarray,
              out_size: Tuple[int, int]) -> Tuple[np.ndarray, np.ndarray]:
    """The per-pixel source positions of every output pixel (float32 maps of shape
    (out_height, out_width)), as an undistortion map: the view's inverse, then the lens (double
    precision, rounded to float32 like OpenCV's CV_32FC1 maps)."""
    w, h = out_size
    inv = np.linalg.inv(view)
    map_x = np.empty((h, w), np.float32)
    map_y = np.empty((h, w), np.float32)
    xs = np.arange(w, dtype=np.float64)
    step = max(1, (1 << 20) // w)
    for top in range(0, h, step):
        rows = np.arange(top, min(h, top + step), dtype=np.float64)
        px, py = np.meshgrid(xs, rows)
        p = np.stack([px.ravel(), py.ravel(), np.ones(px.size)])
        q = inv @ p
        src = distort(cal, np.stack([q[0] / q[2], q[1] / q[2]], axis=1))
        map_x[top: top + rows.size] = src[:, 0].reshape(rows.size, w)
        map_y[top: top + rows.size] = src[:, 1].reshape(rows.size, w)
    return map_x, map_y


def interpolation_error(mesh_x: np.ndarray, mesh_y: np.ndarray, in_size: Tuple[int, int],
                        plan: _native.VzdDewarpPlan, map_x: np.ndarray,
                        map_y: np.ndarray) -> _native.VzdMeshError:
    """Distance between the kernels' interpolated source positions (their float walk) and the
    exact map over every output pixel they write whose exact source lies in the input."""
    mx = np.ascontiguousarray(mesh_x, np.float32)
    my = np.ascontiguousarray(mesh_y, np.float32)
    ex = np.ascontiguousarray(map_x, np.float32)
    ey = np.ascontiguousarray(map_y, np.float32)
    ny, nx = mx.shape
    err = _native.VzdMeshError()
    _native.load("desktop").VzdInterpolationError(
        mx.ctypes.data_as(_f32p), my.ctypes.data_as(_f32p), nx, ny, in_size[0], in_size[1],
        ctypes.byref(plan), ex.ctypes.data_as(_f32p), ey.ctypes.data_as(_f32p), ex.shape[1],
        ex.shape[0], ctypes.byref(err))
    return err


def nodes_for_blocks(n: int, width: int, height: int) -> Tuple[int, int]:
    """The node counts of n blocks across: n + 1 columns, round(n * H / W) (at least 1) + 1
    rows."""
    return n + 1, max(1, int(np.floor(n * height / width + 0.5))) + 1


def _alpha_view(cal: Calibration, alpha: float, out_size: Tuple[int, int]) -> np.ndarray:
    try:
        import cv2  # optional: the view of an alpha is OpenCV's own computation
    except ImportError:
        raise ValueError("alpha views are OpenCV's getOptimalNewCameraMatrix (fisheye: "
                         "estimateNewCameraMatrixForUndistortRectify); install OpenCV "
                         "(opencv-python-headless) or pass new_camera= with the matrix "
                         "computed elsewhere") from None
    size = (cal.width, cal.height)
    if cal.fisheye:
        k = cv2.fisheye.estimateNewCameraMatrixForUndistortRectify(
            cal.K, cal.D, size, np.eye(3), balance=alpha, new_size=tuple(out_size))
        return np.asarray(k, dtype=np.float64)
    k, _ = cv2.getOptimalNewCameraMatrix(cal.K, cal.D.reshape(1, -1), size, alpha,
                                         tuple(out_size))
    return np.asarray(k, dtype=np.float64)


def lens_mesh(calibration: Union[str, "os.PathLike[str]", Calibration, np.ndarray],
              D: Optional[Any] = None, size: Optional[Tuple[int, int]] = None,
              out_size: Optional[Tuple[int, int]] = None, nodes: Optional[Tuple[int, int]] = None,
              max_error: Optional[float] = None, alpha: Optional[float] = None,
              new_camera: Optional[np.ndarray] = None,
              fisheye: bool = False) -> Tuple[np.ndarray, np.ndarray, LensMeshReport]:
    """The dewarp mesh that removes a lens's distortion, as ``veruz-warp mesh --calibration``
    makes it.

    Args:
        calibration: a calibration file (OpenCV FileStorage YAML, XML or JSON), a
            :class:`Calibration`, or the camera matrix K (then `D` and `size` are needed).
        D: distortion terms when `calibration` is K.
        size: input frame size (width, height); default the calibrated size (another size
            scales K); required with K.
        out_size: output size (default the input's); a smaller output is the centred part.
        nodes: (columns, rows); default 33x25, or chosen by `max_error`.
        max_error: the smallest node count of the tool's series whose interpolation error
            stays within this many pixels.
        alpha: the view of cv::getOptimalNewCameraMatrix (fisheye: balance); needs OpenCV.
        new_camera: the view's camera matrix in output pixels, given directly.
        fisheye: with K, the fisheye model.

    Returns ``(mesh_x, mesh_y, report)``: float32 arrays of shape (rows, columns) and a
    :class:`LensMeshReport`.
    """
    if isinstance(calibration, Calibration):
        cal = calibration
    elif isinstance(calibration, (str, os.PathLike)):
        cal = load_calibration(calibration)
    else:
        if D is None or size is None:
            raise ValueError("with a camera matrix, give D and size")
        cal = calibration_of(calibration, D, size, fisheye)
    W, H = _size(size, "size") if size is not None else (cal.width, cal.height)
    if (W, H) != (cal.width, cal.height):
        cal = cal.scaled_to(W, H)
    w, h = _size(out_size, "out_size") if out_size is not None else (W, H)
    if alpha is not None and new_camera is not None:
        raise ValueError("give alpha or new_camera, not both")
    if alpha is not None and not (0 <= alpha <= 1):
        raise ValueError("alpha must lie in 0..1")
    if max_error is not None:
        if nodes is not None:
            raise ValueError("max_error chooses the node count: leave out nodes")
        if not (max_error > 0 and np.isfinite(max_error)):
            raise ValueError("max_error must be a positive number of pixels")
    if w > W or h > H:
        raise ValueError(f"the {w}x{h} output is larger than the {W}x{H} input: the lens mesh "
                         f"takes an output at most the input's size")
    fits, plan = _native.plan_dewarp(None, W, H, w, h, 17, 17)
    if not fits:
        raise ValueError(f"the {w}x{h} output does not fit the {W}x{H} input")
    if new_camera is not None:
        view = np.asarray(new_camera, dtype=np.float64)
        if view.shape != (3, 3) or not np.all(np.isfinite(view)):
            raise ValueError("new_camera must be a finite 3x3 matrix")
    elif alpha is not None:
        view = _alpha_view(cal, float(alpha), (w, h))
    else:
        view = cal.K.copy()
        view[0, 2] -= plan.crop_x
        view[1, 2] -= plan.crop_y
    map_x, map_y = exact_map(cal, view, (w, h))

    def error_at(nx: int, ny: int) -> Tuple[np.ndarray, np.ndarray, _native.VzdMeshError]:
        mx, my = _mesh(cal, view, (w, h), nx, ny)
        return mx, my, interpolation_error(mx, my, (W, H), plan, map_x, map_y)

    met: Optional[bool] = None
    if max_error is not None:
        nx, ny, (mx, my, err), met = _nodes_for_error(error_at, W, H, float(max_error))
        if not met:
            raise ValueError(f"no node count up to {nx}x{ny} keeps the interpolation error "
                             f"within {max_error:.4f} px (that one: max {err.max:.4f} px)")
    else:
        nx, ny = (33, 25) if nodes is None else (int(nodes[0]), int(nodes[1]))
        if nx < 2 or ny < 2 or nx * ny > MAX_MESH_NODES:
            raise ValueError(f"mesh of {nx}x{ny} nodes: at least 2x2 and at most "
                             f"{MAX_MESH_NODES} nodes")
        mx, my, err = error_at(nx, ny)
    bad = ~(np.isfinite(mx) & np.isfinite(my))
    if bad.any():
        j, i = np.argwhere(bad)[0]
        raise ValueError(f"the lens model gives no finite source position for node {i},{j} of "
                         f"this view (try a smaller alpha)")
    report = LensMeshReport((nx, ny), err.max, err.rms, int(err.pixels), view, (W, H), (w, h),
                            (plan.crop_x, plan.crop_y), met)
    return mx, my, report


def _nodes_for_error(error_at: Any, W: int, H: int, max_error: float) -> Tuple[int, int, Any,
                                                                              bool]:
    """The tool's node-count search: doubling the blocks across, then bisection; blocks at
    least 4 pixels wide and the node total within the mesh limit."""
    def at(n: int) -> Any:
        return error_at(*nodes_for_blocks(n, W, H))

    def allowed(n: int) -> bool:
        cx, cy = nodes_for_blocks(n, W, H)
        return n <= W // 4 and cx * cy <= MAX_MESH_NODES

    lo, hi = 0, 1
    at_hi = at(hi)
    while at_hi[2].max > max_error:
        if not allowed(hi * 2):
            return (*nodes_for_blocks(hi, W, H), at_hi, False)
        lo, hi = hi, hi * 2
        at_hi = at(hi)
    while hi - lo > 1:
        mid = (lo + hi) // 2
        e = at(mid)
        if e[2].max <= max_error:
            hi, at_hi = mid, e
        else:
            lo = mid
    return (*nodes_for_blocks(hi, W, H), at_hi, True)
