"""The library's processing instance: mesh dewarp and warp fusion."""
from __future__ import annotations

import ctypes
import os
import weakref
from dataclasses import dataclass
from typing import Optional, Sequence, Tuple, Union

import numpy as np

from . import _native
from .errors import LibraryError, RuntimeNotFoundError
from .frame import NV12, NV21, PACKED10, Frame, FormatLike, format_code, format_name, is_8bit

PLATFORMS = {"qualcomm": 0, "samsung": 1, "mtk": 2}
PlatformLike = Union[str, int]
MAX_MESH_NODES = 1 << 20


def platform_code(platform: PlatformLike) -> int:
    """The library's code of a platform name ("qualcomm", "samsung", "mtk")."""
    if isinstance(platform, str) and platform.lower() in PLATFORMS:
        return PLATFORMS[platform.lower()]
    raise ValueError(f"unknown platform {platform!r}: use one of {', '.join(PLATFORMS)}")


def _open_frame(frame: object, name: str) -> Frame:
    if not isinstance(frame, Frame):
        raise TypeError(f"{name} must be a veruz.Frame, not {type(frame).__name__}")
    if frame.closed:
        raise ValueError(f"{name} is closed")
    # The library imports the descriptor's file: one cut shorter than the frame (ftruncate by
    # someone else) would fault on access.
    if os.fstat(frame.fd).st_size < frame.size:
        raise ValueError(f"{name}'s file holds {os.fstat(frame.fd).st_size} bytes, fewer than "
                         f"the {frame.size} its descriptor describes")
    return frame


def _mesh_plane(values: object, name: str, nx: int, ny: int) -> np.ndarray:
    if not isinstance(values, np.ndarray):
        raise TypeError(f"{name} must be a numpy float32 array")
    if values.dtype != np.float32:
        raise TypeError(f"{name} has dtype {values.dtype}; meshes are float32")
    if values.shape not in ((ny, nx), (nx * ny,)):
        raise ValueError(f"{name} has shape {values.shape}; this instance's mesh is {nx}x{ny} "
                         f"nodes: shape ({ny}, {nx}) or ({nx * ny},)")
    if not np.all(np.isfinite(values)):
        raise ValueError(f"{name} holds values that are not finite")
    return np.ascontiguousarray(values)


def _region(region: Optional[Sequence[int]]) -> Optional[_native.VRect]:
    if region is None:
        return None
    if len(region) != 4:
        raise ValueError("region is (left, top, right, bottom) in input pixels")
    for v in region:
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
            raise TypeError(f"region values are integers, not {type(v).__name__}")
    return _native.VRect(*(int(v) for v in region))


def _f32p(a: np.ndarray) -> "ctypes._Pointer[ctypes.c_float]":
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_float))


@dataclass(frozen=True)
class DewarpResult:
    """What a processed frame used: the region (input pixels, right/bottom exclusive), the crop
    offsets (input position - crop = output position) and whether chroma pairs were swapped."""

    region: Tuple[int, int, int, int]
    crop: Tuple[int, int]
    uv_swap: bool


def _release(lib: ctypes.CDLL, handle: int) -> None:
    lib.ZMCDeWarpUnInit(handle)
    lib.ZMCDeWarpDestroy(handle)


def _create_handle() -> Tuple[ctypes.CDLL, int]:
    _native.raise_environment_error()
    lib = _native.load("veruz")
    handle, output = _native.call_captured(lib.ZMCDeWarpCreate)
    _native.mark_engine_started()
    if not handle:
        raise RuntimeNotFoundError(
            "ZMCDeWarpCreate found no OpenCL device. On a desktop, call "
            "veruz.use_emulated_runtime('qualcomm') or ('mali') before the first instance, or "
            "set VERUZ_RUNTIME=qualcomm|mali before importing veruz; on a phone the vendor's "
            "libOpenCL.so must be on the loader's path."
            + (" Library output: " + output.strip() if output.strip() else ""))
    return lib, handle


class Dewarp:
    """One processing instance (``ZMCDeWarpCreate`` + ``ZMCDeWarpInit``) for frames of one
    input size, output size, format and mesh size.

    Release it with :meth:`close` or a ``with`` block; garbage collection releases it too.
    The instance also runs warp fusion (:meth:`fuse`).

    Raises:
        RuntimeNotFoundError: no OpenCL device (see :func:`veruz.use_emulated_runtime`).
        LibraryError: ``ZMCDeWarpInit`` refused the geometry.
    """

    def __init__(self, in_width: int, in_height: int, out_width: Optional[int] = None,
                 out_height: Optional[int] = None, format: FormatLike = "nv21",
                 nodes: Tuple[int, int] = (33, 25)) -> None:
        self._handle: Optional[int] = None
        code = format_code(format)
        if code == PACKED10:
            raise ValueError("dewarp takes nv21, nv12 and p010; packed10 frames go through "
                             "fuse()")
        out_width = in_width if out_width is None else out_width
        out_height = in_height if out_height is None else out_height
        for name, v in (("in_width", in_width), ("in_height", in_height),
                        ("out_width", out_width), ("out_height", out_height)):
            if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v < 2 or v % 2:
                raise ValueError(f"{name} {v!r} must be an even integer of at least 2")
        nx, ny = (int(n) for n in nodes)
        if nx < 2 or ny < 2 or nx * ny > MAX_MESH_NODES:
            raise ValueError(f"mesh of {nx}x{ny} nodes: at least 2x2 and at most "
                             f"{MAX_MESH_NODES} nodes")
        self.in_size = (int(in_width), int(in_height))
        self.out_size = (int(out_width), int(out_height))
        self.format = code
        self.nodes = (nx, ny)
        lib, handle = _create_handle()
        ok, output = _native.call_captured(
            lambda: lib.ZMCDeWarpInit(handle, self.in_size[0], self.in_size[1], self.out_size[0],
                                      self.out_size[1], code, nx, ny))
        if ok != 1:
            _release(lib, handle)
            raise LibraryError("ZMCDeWarpInit", ok, "the geometry or the mesh was refused",
                               _native.error_lines(output), output)
        self._lib = lib
        self._handle = handle
        self._finalizer = weakref.finalize(self, _release, lib, handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Releases the instance (``ZMCDeWarpUnInit`` + ``ZMCDeWarpDestroy``); harmless twice."""
        if self._handle is not None:
            self._handle = None
            self._finalizer()

    def __enter__(self) -> "Dewarp":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _live_handle(self) -> int:
        if self._handle is None:
            raise ValueError("the Dewarp instance is closed")
        return self._handle

    def process(self, frame_in: Frame, frame_out: Frame, mesh_x: np.ndarray,
                mesh_y: np.ndarray, region: Optional[Sequence[int]] = None,
                swap_uv: bool = False, platform: PlatformLike = "qualcomm") -> DewarpResult:
        """Dewarps `frame_in` into `frame_out` through the mesh (``ZMCDeWarpProcess``).

        Args:
            mesh_x, mesh_y: float32 per-node offsets (grid position minus source position),
                shape ``(nodes_y, nodes_x)`` or flat.
            region: (left, top, right, bottom) in input pixels; None: the output-sized window
                centred in the input. The crop offsets follow from the two frame sizes.
            swap_uv: describe the output with the other 8-bit chroma order (nv21 <-> nv12)
                than the input's, so the chroma pairs are exchanged on the way.
            platform: "qualcomm", "samsung" or "mtk"; it must match the runtime's import.

        Returns the region, crop and swap used. Raises :class:`LibraryError` (code 0 and the
        library's error line) when the frame was not processed, and TypeError / ValueError for
        bad arguments before anything reaches the library.
        """
        handle = self._live_handle()
        fin = _open_frame(frame_in, "frame_in")
        fout = _open_frame(frame_out, "frame_out")
        if fin is fout:
            raise ValueError("frame_in and frame_out must be different frames")
        pcode = platform_code(platform)
        if fin.format != self.format:
            raise ValueError(f"frame_in is {format_name(fin.format)}; this instance was made for "
                             f"{format_name(self.format)}")
        if (fin.width, fin.height) != self.in_size:
            raise ValueError(f"frame_in is {fin.width}x{fin.height}; this instance takes "
                             f"{self.in_size[0]}x{self.in_size[1]}")
        if (fout.width, fout.height) != self.out_size:
            raise ValueError(f"frame_out is {fout.width}x{fout.height}; this instance writes "
                             f"{self.out_size[0]}x{self.out_size[1]}")
        out_format = fout.format
        if is_8bit(fin.format) != is_8bit(out_format) or out_format == PACKED10:
            raise ValueError(f"frame_in ({format_name(fin.format)}) and frame_out "
                             f"({format_name(out_format)}) must both be 8-bit or both p010")
        if swap_uv:
            if not is_8bit(fin.format):
                raise ValueError("swap_uv needs 8-bit frames (nv21 or nv12)")
            out_format = NV12 if fin.format == NV21 else NV21
        nx, ny = self.nodes
        mx = _mesh_plane(mesh_x, "mesh_x", nx, ny)
        my = _mesh_plane(mesh_y, "mesh_y", nx, ny)
        roi = _region(region)
        fits, plan = _native.plan_dewarp(roi, fin.width, fin.height, fout.width, fout.height,
                                         fin.format, out_format)
        if not fits:
            raise ValueError(f"region {tuple(region or ())} is larger than the "
                             f"{fout.width}x{fout.height} output")
        if plan.right <= plan.left or plan.bottom <= plan.top:
            raise ValueError(f"region {tuple(region or ())} is empty")
        if plan.left >= fin.width or plan.top >= fin.height:
            raise ValueError(f"region {tuple(region or ())} lies outside the "
                             f"{fin.width}x{fin.height} input")
        din = fin.descriptor()
        dout = fout.descriptor(out_format)
        rect = ctypes.byref(roi) if roi is not None else None
        lib = self._lib
        result, output = _native.call_captured(
            lambda: lib.ZMCDeWarpProcess(handle, ctypes.byref(din), ctypes.byref(dout),
                                         _f32p(mx), _f32p(my), 0, rect, None, pcode))
        if result != 1:
            raise LibraryError("ZMCDeWarpProcess", result,
                               "the frame was not processed (a geometry the library refuses, a "
                               "frame it could not import, or a platform the runtime does not "
                               "serve)", _native.error_lines(output), output)
        return DewarpResult((plan.left, plan.top, plan.right, plan.bottom),
                            (plan.crop_x, plan.crop_y), bool(plan.uv_swap))

    def fuse(self, left: Frame, right: Frame, out: Frame, mask: np.ndarray,
             a_left: Sequence[float], b_left: Sequence[float], a_right: Sequence[float],
             b_right: Sequence[float], left_weight: int = 128,
             start_left: Tuple[float, float] = (0.0, 0.0),
             start_right: Tuple[float, float] = (0.0, 0.0),
             platform: PlatformLike = "qualcomm") -> None:
        """Warp fusion on this instance; see :func:`veruz.fuse`."""
        _fuse(self._lib, self._live_handle(), left, right, out, mask, a_left, b_left, a_right,
              b_right, left_weight, start_left, start_right, platform)


def _affine(values: Sequence[float], n: int, name: str) -> "ctypes.Array[ctypes.c_double]":
    a = np.asarray(values, dtype=np.float64).ravel()
    if a.size != n or not np.all(np.isfinite(a)):
        raise ValueError(f"{name} must be {n} finite numbers")
    return (ctypes.c_double * n)(*a.tolist())


def _fuse(lib: ctypes.CDLL, handle: int, left: Frame, right: Frame, out: Frame,
          mask: np.ndarray, a_left: Sequence[float], b_left: Sequence[float],
          a_right: Sequence[float], b_right: Sequence[float], left_weight: int,
          start_left: Tuple[float, float], start_right: Tuple[float, float],
          platform: PlatformLike) -> None:
    fl = _open_frame(left, "left")
    fr = _open_frame(right, "right")
    fo = _open_frame(out, "out")
    pcode = platform_code(platform)
    if (fl.width, fl.height, fl.format) != (fr.width, fr.height, fr.format):
        raise ValueError("left and right must have the same size and format")
    if (fo.width, fo.height, fo.format) != (fl.width, fl.height, fl.format):
        raise ValueError("out must have the size and format of left and right")
    if not isinstance(mask, np.ndarray) or mask.dtype != np.uint8 or mask.ndim != 2:
        raise TypeError("mask must be a 2-D uint8 numpy array")
    if mask.strides[1] != 1 or mask.strides[0] < mask.shape[1]:
        mask = np.ascontiguousarray(mask)
    if isinstance(left_weight, bool) or not isinstance(left_weight, (int, np.integer)):
        raise TypeError("left_weight must be an integer")
    al, bl = _affine(a_left, 4, "a_left"), _affine(b_left, 2, "b_left")
    ar, br = _affine(a_right, 4, "a_right"), _affine(b_right, 2, "b_right")
    sl = [float(v) for v in start_left]
    sr = [float(v) for v in start_right]
    if len(sl) != 2 or len(sr) != 2:
        raise ValueError("start_left and start_right are (x, y)")
    if not 0 <= left_weight <= 256:
        raise ValueError(f"left_weight {left_weight} must lie in 0..256")
    vmask = _native.VImage()  # the mask's format field stays 0: the library reads no format
    vmask.width, vmask.height = mask.shape[1], mask.shape[0]
    vmask.plane[0] = mask.ctypes.data
    vmask.stride[0] = mask.strides[0]
    dl, dr, do = fl.descriptor(), fr.descriptor(), fo.descriptor()
    # Only checks the handle; called as a camera process calls it before each format's use.
    _native.call_captured(lambda: lib.ZMCWarpFusionInit(handle, 0, 0, 0, 0, 0, 0, fl.format))
    status, output = _native.call_captured(
        lambda: lib.ZMCWarpFusionProcess(handle, ctypes.byref(dl), ctypes.byref(dr),
                                         ctypes.byref(vmask), ctypes.byref(do), al, bl, ar, br,
                                         int(left_weight), sl[0], sl[1], sr[0], sr[1], pcode))
    if status != 0:
        raise LibraryError("ZMCWarpFusionProcess", status,
                           f"the output was not written ({_native.cl_status_name(status)})",
                           _native.error_lines(output), output)


_shared_fusion: Optional["_FusionInstance"] = None


class _FusionInstance:
    def __init__(self) -> None:
        self.lib, self.handle = _create_handle()
        weakref.finalize(self, self.lib.ZMCDeWarpDestroy, self.handle)


def fuse(left: Frame, right: Frame, out: Frame, mask: np.ndarray, a_left: Sequence[float],
         b_left: Sequence[float], a_right: Sequence[float], b_right: Sequence[float],
         left_weight: int = 128, start_left: Tuple[float, float] = (0.0, 0.0),
         start_right: Tuple[float, float] = (0.0, 0.0),
         platform: PlatformLike = "qualcomm") -> None:
    """Warp fusion (``ZMCWarpFusionProcess``): `left` and `right`, each warped by its 2x3 affine
    transform (`a_*`: row-major 2x2, `b_*`: translation), blended by the 8-bit `mask` with
    `left_weight` (out of 256 where the mask is 255), into `out`. Frames of one size and format
    (nv21, nv12, p010; packed10 on "mtk").

    Uses one processing instance shared by the module's calls (made on the first call); a
    :class:`Dewarp` runs the same on its own instance (:meth:`Dewarp.fuse`).

    Raises :class:`LibraryError` with the OpenCL status (e.g. -30 ``CL_INVALID_VALUE``) when the
    output was not written.
    """
    global _shared_fusion
    if _shared_fusion is None:
        _shared_fusion = _FusionInstance()
    _fuse(_shared_fusion.lib, _shared_fusion.handle, left, right, out, mask, a_left, b_left,
          a_right, b_right, left_weight, start_left, start_right, platform)
