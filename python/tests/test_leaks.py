"""Nothing leaks: descriptors and mappings stay as they were after 1,000 calls, after refused
calls, after failed launches, and after instances and frames are released."""
from __future__ import annotations

import numpy as np
import pytest

import veruz
from conftest import PLATFORM, emulator, random_frame, settle, smooth_mesh


def test_no_descriptor_or_mapping_leaks_over_a_thousand_calls():
    rng = np.random.default_rng(7)
    mx, my = smooth_mesh(rng, 5, 4, 3.0)
    bad = np.zeros((4, 5), np.float64)
    lib = emulator()
    with veruz.Dewarp(64, 32, nodes=(5, 4)) as d:
        fin, fout = random_frame(rng, 64, 32), veruz.Frame(64, 32)
        d.process(fin, fout, mx, my, platform=PLATFORM)  # first-call set-up done
        fds, maps = settle()
        for k in range(1000):
            d.process(fin, fout, mx, my, platform=PLATFORM)
            if k % 100 == 0:
                with pytest.raises(TypeError):
                    d.process(fin, fout, bad, my, platform=PLATFORM)
                lib.devsim_api_fault_set(b"clEnqueueNDRangeKernel", 1, -5)
                with pytest.raises(veruz.LibraryError):
                    d.process(fin, fout, mx, my, platform=PLATFORM)
                lib.devsim_api_fault_clear()
        assert settle() == (fds, maps)
        fin.close()
        fout.close()


def test_released_frames_and_instances_give_everything_back():
    def cycle():
        frames = [veruz.Frame(64, 32, fmt) for fmt in ("nv21", "p010", "packed10")]
        d = veruz.Dewarp(64, 32, nodes=(5, 4))
        mesh = np.zeros((4, 5), np.float32)
        d.process(frames[0], veruz.Frame(64, 32), mesh, mesh, platform=PLATFORM)
        del frames, d  # released by garbage collection, not by close()

    # The Mali-like runtime keeps the mappings of the last 8 released imports for a later
    # import of the same file (its documented cache): fill it before counting.
    for _ in range(8):
        cycle()
    fds, maps = settle()
    for _ in range(20):
        cycle()
    assert settle() == (fds, maps)
