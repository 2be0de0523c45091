"""The kernels' host models (reference/), operation for operation, for checking results:
``expected = veruz.reference.dewarp(frame_in, frame_out, mesh_x, mesh_y)`` is what the library
writes into ``frame_out`` on a device with the host's arithmetic.

They are C++ models; the package reaches them through its desktop helper library
(libveruz_desktop.so), which a camera process never loads."""
from __future__ import annotations

import ctypes
from typing import Optional, Sequence

import numpy as np

from . import _native
from .dewarp import _mesh_plane, _open_frame, _region
from .frame import NV12, NV21, PACKED10, Frame, is_8bit


def device_has_fp64() -> bool:
    """False on the emulated runtime's strict-driver profile (no fp64), True otherwise."""
    if not _native._runtime_handles:
        return True
    get = getattr(_native._runtime_handles[0], "devsim_api_get_strict", None)
    if get is None:
        return True
    get.restype = ctypes.c_int
    get.argtypes = [ctypes.c_char_p]
    return get(b"strict") != 1


def dewarp(frame_in: Frame, frame_out: Frame, mesh_x: np.ndarray, mesh_y: np.ndarray,
           region: Optional[Sequence[int]] = None, swap_uv: bool = False,
           fp64: Optional[bool] = None) -> Frame:
    """The buffer kernel the library runs for these frames, on a copy of `frame_out` (its
    current contents are the samples the kernel does not write); returns that copy.

    `fp64=False` models a device without fp64 (the kernels' double constants in float); None:
    the device's, as far as it is known (the emulated runtime's strict-driver profile has no
    fp64; otherwise the host's arithmetic)."""
    if fp64 is None:
        fp64 = device_has_fp64()
    fin = _open_frame(frame_in, "frame_in")
    fout = _open_frame(frame_out, "frame_out")
    if fin.format == PACKED10 or fout.format == PACKED10:
        raise ValueError("dewarp takes nv21, nv12 and p010")
    if is_8bit(fin.format) != is_8bit(fout.format):
        raise ValueError("frame_in and frame_out must both be 8-bit or both p010")
    out_format = fout.format
    if swap_uv:
        if not is_8bit(fin.format):
            raise ValueError("swap_uv needs 8-bit frames (nv21 or nv12)")
        out_format = NV12 if fin.format == NV21 else NV21
    if not isinstance(mesh_x, np.ndarray):
        raise TypeError("mesh_x must be a numpy float32 array of shape (rows, columns)")
    if mesh_x.ndim != 2:
        raise ValueError("the reference needs the mesh's shape: (rows, columns)")
    ny, nx = mesh_x.shape
    mx = _mesh_plane(mesh_x, "mesh_x", nx, ny)
    my = _mesh_plane(mesh_y, "mesh_y", nx, ny)
    roi = _region(region)
    expected = fout.copy()
    din = fin.descriptor()
    dout = expected.descriptor(out_format)
    f32p = ctypes.POINTER(ctypes.c_float)
    status = _native.load("desktop").VzdReferenceDewarp(
        ctypes.byref(din), ctypes.byref(dout), mx.ctypes.data_as(f32p),
        my.ctypes.data_as(f32p), nx, ny, ctypes.byref(roi) if roi is not None else None, 0,
        1 if fp64 else 0)
    if status != 0:
        expected.close()
        raise ValueError("the region does not fit the frames" if status == -1
                         else "unsupported format pair")
    return expected
