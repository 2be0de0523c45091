"""Shared set-up: the runtime the run uses (VERUZ_RUNTIME, default qualcomm), the tool of the
same build (VERUZ_TOOL) run on the same emulated runtime, and frames of random content."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import List, Tuple

import numpy as np
import pytest

import veruz

RUNTIME = os.environ.get("VERUZ_RUNTIME") or "qualcomm"
if veruz.current_runtime() is None:
    veruz.use_emulated_runtime(RUNTIME)
# The platform value the runtime's import serves.
PLATFORM = "qualcomm" if RUNTIME == "qualcomm" else "mtk"


def emulator():
    """The emulated runtime loaded in this process (its control calls)."""
    from veruz import _native
    return _native._runtime_handles[0]


@pytest.fixture
def tool(tmp_path: Path):
    """Runs `veruz-warp` on the same emulated runtime; returns its standard output."""
    exe = os.environ.get("VERUZ_TOOL")
    if not exe:
        pytest.skip("VERUZ_TOOL is not set: the tool comparisons run in the build's CTest run")
    runtime_dir = Path(os.environ.get("VERUZ_EMULATED_RUNTIME_DIR") or
                       Path(veruz.__file__).parent / "_lib" / "runtime")
    env = dict(os.environ, LD_LIBRARY_PATH=str(runtime_dir / RUNTIME),
               VERUZ_SIM_PROFILE=RUNTIME)

    def run(args: List[str]) -> str:
        done = subprocess.run([exe] + [str(a) for a in args], cwd=tmp_path, env=env,
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    return run


def random_frame(rng: np.random.Generator, width: int, height: int, fmt: str = "nv21",
                 stride=None, scanline=None) -> veruz.Frame:
    """A frame whose every byte (padding included) is random; 10-bit values for p010."""
    f = veruz.Frame(width, height, fmt, stride, scanline)
    if f.format == veruz.P010:
        f.data.view(np.uint16)[...] = rng.integers(0, 1024, f.size // 2, dtype=np.uint16)
    else:
        f.data[...] = rng.integers(0, 256, f.size, dtype=np.uint8)
    return f


def smooth_mesh(rng: np.random.Generator, nx: int, ny: int, amplitude: float):
    """A mesh of random offsets up to `amplitude` pixels."""
    mx = rng.uniform(-amplitude, amplitude, (ny, nx)).astype(np.float32)
    my = rng.uniform(-amplitude, amplitude, (ny, nx)).astype(np.float32)
    return mx, my


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def mappings() -> int:
    """Mappings of memory files (frames, and the runtime's imports of them): what a leak of a
    frame or an import would leave; the interpreter's own heap mappings come and go."""
    with open("/proc/self/maps") as f:
        return sum(1 for line in f if "/memfd:" in line)


def settle() -> Tuple[int, int]:
    """Open descriptors and memory-file mappings once garbage is collected and the host runtime
    has let go of released imports (it may run their destructors shortly after the last
    release)."""
    import gc
    import time
    gc.collect()
    count = emulator().devsim_api_import_mappings
    for _ in range(200):
        if count() <= 0:
            break
        time.sleep(0.01)
    return open_fds(), mappings()
