"""The examples run as a user runs them (OpenCV and matplotlib installed): they finish, write
their pictures, and the lens example's dewarp agrees with the kernel's model."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def run(script: str, args, cwd: Path) -> str:
    env = dict(os.environ)
    env.pop("VERUZ_RUNTIME", None)  # the examples choose their runtime themselves
    done = subprocess.run([sys.executable, str(EXAMPLES / script)] + args, cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_lens_example(tmp_path):
    pytest.importorskip("cv2")
    runtime = os.environ.get("VERUZ_RUNTIME") or "qualcomm"
    out = run("lens.py", ["--runtime", runtime, "-o", "ba.png"], tmp_path)
    assert "agrees sample for sample" in out
    assert (tmp_path / "ba.png").stat().st_size > 1000


def test_stabilise_example(tmp_path):
    pytest.importorskip("cv2")
    pytest.importorskip("matplotlib")
    from veruz import _motion_c, _native
    if not _motion_c.has_stabiliser(_native.load("motion")):
        pytest.skip("this motion library build has no stabiliser calls")
    run("stabilise.py", ["--frames", "14", "--out-dir", "s"], tmp_path)
    assert (tmp_path / "s" / "angles.png").is_file()
    assert (tmp_path / "s" / "frame010.png").is_file()
