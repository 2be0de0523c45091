"""Finding and loading the shared libraries, the emulated runtime, and the capture of what the
library writes to standard output and error during a call."""
from __future__ import annotations

import ctypes
import os
import re
import threading
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple, TypeVar

from .errors import RuntimeNotFoundError, VeruzError

_PACKAGE_LIBS = Path(__file__).resolve().parent / "_lib"

# Where each library comes from: an environment variable naming the file (a build tree's
# libraries, as the test suite uses them), else the copy shipped inside the package.
_LIBRARY_FILES = {
    "veruz": ("VERUZ_LIBRARY", "libVERUZLib.so"),
    "motion": ("VERUZ_MOTION_LIBRARY", "libVERUZMotion.so"),
    "desktop": ("VERUZ_DESKTOP_LIBRARY", "libveruz_desktop.so"),
}
RUNTIME_DIR_VARIABLE = "VERUZ_EMULATED_RUNTIME_DIR"  # holds qualcomm/ and mali/
RUNTIME_VARIABLE = "VERUZ_RUNTIME"  # read at import: qualcomm, mali or device
EMULATED_RUNTIMES = ("qualcomm", "mali")

_lock = threading.RLock()
_loaded: Dict[str, ctypes.CDLL] = {}
_runtime_handles: List[ctypes.CDLL] = []
_runtime: Optional[str] = None  # emulated runtime preloaded in this process
_engine_started = False  # the library's loader has run: the runtime can no longer change


def library_path(name: str) -> Path:
    variable, file_name = _LIBRARY_FILES[name]
    given = os.environ.get(variable)
    return Path(given) if given else _PACKAGE_LIBS / file_name


def runtime_dir() -> Path:
    given = os.environ.get(RUNTIME_DIR_VARIABLE)
    return Path(given) if given else _PACKAGE_LIBS / "runtime"


def load(name: str) -> ctypes.CDLL:
    """The library `name` (veruz, motion or desktop), loaded once."""
    with _lock:
        lib = _loaded.get(name)
        if lib is not None:
            return lib
        path = library_path(name)
        if not path.is_file():
            raise VeruzError(f"{path} is missing: the package was built without it "
                             f"(set {_LIBRARY_FILES[name][0]} to a built copy)")
        lib = ctypes.CDLL(str(path), mode=os.RTLD_NOW)
        _declare[name](lib)
        _loaded[name] = lib
        return lib


def use_emulated_runtime(name: str) -> None:
    """Makes the library use the packaged emulated phone runtime `name` ("qualcomm" or "mali").

    The library opens the device's runtime as ``dlopen("libOpenCL.so")`` (and, for Mali,
    ``libGLES_mali.so``); a library of that name already loaded satisfies that call, so the
    emulated runtime is loaded here by its path first. Call it before the first
    :class:`veruz.Dewarp` is made: the library's loader runs once per process. Also selected at
    import by ``VERUZ_RUNTIME=qualcomm|mali``.

    Raises:
        ValueError: an unknown name.
        RuntimeNotFoundError: the runtime's files are missing, or another runtime is already in
            use in this process.
    """
    if name not in EMULATED_RUNTIMES:
        raise ValueError(f"emulated runtime {name!r}: use one of {', '.join(EMULATED_RUNTIMES)}")
    global _runtime
    with _lock:
        if _runtime == name:
            return
        if _runtime is not None:
            raise RuntimeNotFoundError(
                f"the emulated {_runtime} runtime is already loaded in this process; a process "
                f"uses one runtime (start a new process for {name})")
        if _engine_started:
            raise RuntimeNotFoundError(
                "the library has already looked for its OpenCL runtime in this process; call "
                "use_emulated_runtime() before the first Dewarp (or set VERUZ_RUNTIME)")
        directory = runtime_dir() / name
        files = ["libOpenCL.so"] + (["libGLES_mali.so"] if name == "mali" else [])
        missing = [f for f in files if not (directory / f).is_file()]
        if missing:
            raise RuntimeNotFoundError(
                f"the emulated {name} runtime is not in {directory} (missing "
                f"{', '.join(missing)}); reinstall the package or set {RUNTIME_DIR_VARIABLE}")
        # The emulator reads its profile from the environment; the directory's own is the
        # default, but an inherited value for the other profile would win.
        os.environ["VERUZ_SIM_PROFILE"] = name
        for f in files:
            _runtime_handles.append(ctypes.CDLL(str(directory / f), mode=os.RTLD_NOW))
        _runtime = name


def current_runtime() -> Optional[str]:
    """The emulated runtime loaded in this process, or None (the device's own, if any)."""
    return _runtime


def mark_engine_started() -> None:
    global _engine_started
    _engine_started = True


# ---- capture of the library's standard output and error ----

_ERROR_LINE = re.compile(r"^\S+\(\d+\) OpenCL returned error: .*$", re.MULTILINE)
_capture_enabled = True
_capture_fds: Optional[Tuple[int, int]] = None
_libc = ctypes.CDLL(None)
_libc.fflush.argtypes = [ctypes.c_void_p]

T = TypeVar("T")


def set_output_capture(enabled: bool) -> None:
    """Whether library calls capture what the library writes to file descriptors 1 and 2 (the
    error lines end up in :class:`LibraryError`). On by default; off saves a few system calls
    per call and leaves the library's output on the process's streams."""
    global _capture_enabled
    _capture_enabled = bool(enabled)


def _capture_files() -> Tuple[int, int]:
    global _capture_fds
    if _capture_fds is None:
        _capture_fds = (os.memfd_create("veruz-stdout", os.MFD_CLOEXEC),
                        os.memfd_create("veruz-stderr", os.MFD_CLOEXEC))
    return _capture_fds


def call_captured(fn: Callable[[], T]) -> Tuple[T, str]:
    """Runs `fn` with file descriptors 1 and 2 sent to memory files; returns its result and the
    text written. Process-wide while it runs (one call at a time)."""
    if not _capture_enabled:
        return fn(), ""
    with _lock:
        files = _capture_files()
        _libc.fflush(None)
        saved = (os.dup(1), os.dup(2))
        try:
            for target, f in zip((1, 2), files):
                os.ftruncate(f, 0)
                os.lseek(f, 0, os.SEEK_SET)
                os.dup2(f, target)
            try:
                result = fn()
            finally:
                _libc.fflush(None)
                for target, s in zip((1, 2), saved):
                    os.dup2(s, target)
        finally:
            for s in saved:
                os.close(s)
        text = ""
        for f in files:
            size = os.lseek(f, 0, os.SEEK_END)
            if size:
                text += os.pread(f, size, 0).decode("utf-8", "replace")
        return result, text


def error_lines(text: str) -> List[str]:
    """The library's OpenCL error lines in captured text."""
    return _ERROR_LINE.findall(text)


# ---- C records and prototypes ----

class VImageEx(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("plane", ctypes.c_void_p * 4),
                ("stride", ctypes.c_int32 * 4), ("scanline", ctypes.c_int32 * 4),
                ("reserved", ctypes.c_uint8 * 16), ("fd", ctypes.c_int32 * 4)]


class VImage(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("plane", ctypes.c_void_p * 4),
                ("stride", ctypes.c_int32 * 4)]


class VRect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


class VzdDewarpPlan(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32), ("right", ctypes.c_int32),
                ("bottom", ctypes.c_int32), ("crop_x", ctypes.c_int32),
                ("crop_y", ctypes.c_int32), ("uv_swap", ctypes.c_int32)]


class VzdMeshError(ctypes.Structure):
    _fields_ = [("max", ctypes.c_double), ("rms", ctypes.c_double), ("pixels", ctypes.c_int64)]


assert ctypes.sizeof(VImageEx) == 112 and ctypes.sizeof(VImage) == 64

_p = ctypes.POINTER
_f32p = _p(ctypes.c_float)
_f64p = _p(ctypes.c_double)
_i32 = ctypes.c_int32
_vp = ctypes.c_void_p


def _declare_veruz(lib: ctypes.CDLL) -> None:
    lib.ZMCDeWarpCreate.restype = _vp
    lib.ZMCDeWarpCreate.argtypes = []
    lib.ZMCDeWarpInit.restype = ctypes.c_int
    lib.ZMCDeWarpInit.argtypes = [_vp] + [ctypes.c_int] * 7
    lib.ZMCDeWarpProcess.restype = ctypes.c_int
    lib.ZMCDeWarpProcess.argtypes = [_vp, _p(VImageEx), _p(VImageEx), _f32p, _f32p, ctypes.c_int,
                                     _p(VRect), _p(VRect), ctypes.c_int]
    lib.ZMCDeWarpUnInit.restype = ctypes.c_int
    lib.ZMCDeWarpUnInit.argtypes = [_vp]
    lib.ZMCDeWarpDestroy.restype = ctypes.c_int
    lib.ZMCDeWarpDestroy.argtypes = [_vp]
    lib.ZMCWarpFusionInit.restype = ctypes.c_int
    lib.ZMCWarpFusionInit.argtypes = [_vp] + [ctypes.c_int] * 7
    lib.ZMCWarpFusionProcess.restype = ctypes.c_int
    lib.ZMCWarpFusionProcess.argtypes = [_vp, _p(VImageEx), _p(VImageEx), _p(VImage),
                                         _p(VImageEx), _f64p, _f64p, _f64p, _f64p, ctypes.c_int,
                                         ctypes.c_double, ctypes.c_double, ctypes.c_double,
                                         ctypes.c_double, ctypes.c_int]
    lib.ZMCWarpFusionUnInit.restype = ctypes.c_int
    lib.ZMCWarpFusionUnInit.argtypes = [_vp]
    lib.cluPrintError.restype = ctypes.c_char_p
    lib.cluPrintError.argtypes = [ctypes.c_int]


def _declare_desktop(lib: ctypes.CDLL) -> None:
    lib.VzdPlanDewarp.restype = _i32
    lib.VzdPlanDewarp.argtypes = [_p(VRect)] + [_i32] * 6 + [_p(VzdDewarpPlan)]
    lib.VzdReferenceDewarp.restype = _i32
    lib.VzdReferenceDewarp.argtypes = [_p(VImageEx), _p(VImageEx), _f32p, _f32p, _i32, _i32,
                                       _p(VRect), _i32, _i32]
    lib.VzdInterpolationError.restype = _i32
    lib.VzdInterpolationError.argtypes = [_f32p, _f32p, _i32, _i32, _i32, _i32,
                                          _p(VzdDewarpPlan), _f32p, _f32p, _i32, _i32,
                                          _p(VzdMeshError)]
    lib.VzdRecordLayout.restype = _i32
    lib.VzdRecordLayout.argtypes = [ctypes.c_char_p, ctypes.c_char_p, _p(_i32)]


def _declare_motion(lib: ctypes.CDLL) -> None:
    from . import _motion_c
    _motion_c.declare(lib)


_declare = {"veruz": _declare_veruz, "desktop": _declare_desktop, "motion": _declare_motion}


def cl_status_name(code: int) -> str:
    """The OpenCL status name the library uses for `code` (e.g. -30: CL_INVALID_VALUE)."""
    return load("veruz").cluPrintError(int(code)).decode()


def plan_dewarp(roi: Optional[VRect], in_w: int, in_h: int, out_w: int, out_h: int,
                in_format: int, out_format: int) -> Tuple[bool, VzdDewarpPlan]:
    plan = VzdDewarpPlan()
    status = load("desktop").VzdPlanDewarp(
        ctypes.byref(roi) if roi is not None else None, in_w, in_h, out_w, out_h, in_format,
        out_format, ctypes.byref(plan))
    return status == 0, plan


_environment_error: Optional[Exception] = None


def select_runtime_from_environment() -> None:
    """Applies VERUZ_RUNTIME at import; a failure is kept and raised when a Dewarp is made, so
    that importing the package never fails on it."""
    global _environment_error
    name = os.environ.get(RUNTIME_VARIABLE, "")
    if name in ("", "device"):
        return
    try:
        if name not in EMULATED_RUNTIMES:
            raise RuntimeNotFoundError(
                f"{RUNTIME_VARIABLE}={name!r}: use qualcomm, mali or device")
        use_emulated_runtime(name)
    except RuntimeNotFoundError as e:
        _environment_error = e


def raise_environment_error() -> None:
    if _environment_error is not None:
        raise _environment_error
