"""veruz: the VERUZLib camera-warp library from Python, for tuning and calibration work.

Frames live in memfds as on a phone, with numpy views of their planes; calls go to the library
(libVERUZLib.so) and the motion library through their C interfaces (ctypes). On a desktop the
library runs on the packaged emulated phone runtime over PoCL.

Quick start::

    import numpy as np, veruz
    veruz.use_emulated_runtime("qualcomm")        # or VERUZ_RUNTIME=qualcomm at import
    mesh_x, mesh_y, report = veruz.lens_mesh("camera.yml", max_error=0.1)
    src = veruz.Frame(4000, 3000)                 # nv21 in a memfd
    src.y[...] = luma; src.uv[...] = chroma       # numpy views onto the frame
    dst = veruz.Frame(4000, 3000)
    before = dst.copy()
    with veruz.Dewarp(4000, 3000, nodes=report.nodes) as d:
        d.process(src, dst, mesh_x, mesh_y)
    expected = veruz.reference.dewarp(src, before, mesh_x, mesh_y)  # the kernel's model

Contents:
    Frame, unpack10, pack10             frames and packed 10-bit helpers
    Dewarp, DewarpResult, fuse          the library's calls
    lens_mesh, LensMeshReport           lens meshes with the interpolation error
    Calibration, load_calibration       OpenCV calibration files, read without OpenCV
    Stabiliser, FrameMotion             gyro samples -> a mesh per frame
    reference                           the kernels' host models
    use_emulated_runtime                the packaged emulated runtime ("qualcomm" | "mali")
    VeruzError, LibraryError, RuntimeNotFoundError, MotionError
"""
from __future__ import annotations

from . import reference
from ._native import (EMULATED_RUNTIMES, cl_status_name, current_runtime,
                      select_runtime_from_environment, set_output_capture, use_emulated_runtime)
from .calibration import Calibration, load_calibration, load_camera_matrix
from .dewarp import PLATFORMS, Dewarp, DewarpResult, fuse
from .errors import LibraryError, MotionError, RuntimeNotFoundError, VeruzError
from .frame import FORMATS, NV12, NV21, P010, PACKED10, Frame, pack10, unpack10
from .lens import LensMeshReport, distort, lens_mesh
from .stabiliser import FrameMotion, Stabiliser

__version__ = "1.0.0"

__all__ = [
    "Calibration", "Dewarp", "EMULATED_RUNTIMES", "DewarpResult", "FORMATS", "Frame", "FrameMotion", "LensMeshReport",
    "LibraryError", "MotionError", "NV12", "NV21", "P010", "PACKED10", "PLATFORMS",
    "RuntimeNotFoundError", "Stabiliser", "VeruzError", "cl_status_name", "current_runtime",
    "distort", "fuse", "lens_mesh", "load_calibration", "load_camera_matrix", "pack10",
    "reference", "set_output_capture", "unpack10", "use_emulated_runtime",
]

select_runtime_from_environment()
