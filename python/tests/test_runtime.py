"""Finding the runtime: each case in a fresh process (the library's loader runs once per
process); no runtime is an exception that says what to do, never a crash or an exit."""
from __future__ import annotations

import os
import subprocess
import sys

import pytest

PROBE = """
import veruz
try:
    with veruz.Dewarp(64, 32):
        print("created on", veruz.current_runtime())
    veruz.use_emulated_runtime("mali" if veruz.current_runtime() == "qualcomm" else "qualcomm")
except veruz.RuntimeNotFoundError as e:
    print("RuntimeNotFoundError:", e)
"""

CASES = [  # environment changes, expected lines of output
    (dict(VERUZ_RUNTIME=None), ["RuntimeNotFoundError: ZMCDeWarpCreate found no OpenCL device",
                                "use_emulated_runtime"]),
    (dict(VERUZ_RUNTIME="qualcomm"), ["created on qualcomm", "already loaded"]),
    (dict(VERUZ_RUNTIME="mali"), ["created on mali", "already loaded"]),
    (dict(VERUZ_RUNTIME="adreno"), ["RuntimeNotFoundError: VERUZ_RUNTIME='adreno'"]),
    (dict(VERUZ_RUNTIME="mali", VERUZ_EMULATED_RUNTIME_DIR="/nonexistent"),
     ["RuntimeNotFoundError: the emulated mali runtime is not in /nonexistent/mali"]),
]


@pytest.mark.parametrize("change,expected", CASES)
def test_runtime_selection(change, expected):
    env = dict(os.environ)
    for key, value in change.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    done = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    for text in expected:
        assert text in done.stdout, done.stdout + done.stderr
