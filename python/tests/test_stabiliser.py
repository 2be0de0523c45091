"""The stabiliser through Python: configuration, gyro feeds and per-frame meshes, and the motion
library's codes as exceptions. Runs where the motion library exports the stabiliser's calls."""
from __future__ import annotations

import numpy as np
import pytest

import veruz
from veruz import _motion_c, _native

pytestmark = pytest.mark.skipif(
    not _motion_c.has_stabiliser(_native.load("motion")),
    reason="this motion library build has the lens calls only (no VzMotionCreate)")

LENS = veruz.Calibration(np.array([[520.0, 0, 320], [0, 520.0, 240], [0, 0, 1]]),
                         np.array([-0.2, 0.05, 0, 0, 0]), 640, 480)
MS = 1_000_000


def _shake(t_ns):
    """Angular velocity of a small sinusoidal shake (rad/s)."""
    t = t_ns * 1e-9
    return np.stack([0.02 * np.sin(2 * np.pi * 3 * t), 0.015 * np.cos(2 * np.pi * 5 * t),
                     0.01 * np.sin(2 * np.pi * 2 * t)], axis=1)


@pytest.mark.parametrize("lookahead", [0, 2])
def test_causal_meshes_for_every_frame(lookahead):
    with veruz.Stabiliser(LENS, (640, 480), (576, 432), nodes=(9, 7), readout_s=0.02,
                          lookahead=lookahead, margin=0.15, smoothing_s=0.5) as s:
        t = np.arange(0, 1000 * MS, MS, dtype=np.int64)  # 1 kHz for one second
        assert s.add_gyro(t, _shake(t)) == t.size
        frames = [s.add_frame(k * 33 * MS) for k in range(25)]
        assert frames == list(range(25))
        for k in frames[: 25 - lookahead]:
            mx, my, motion = s.mesh(k)
            assert mx.shape == (7, 9) and mx.dtype == np.float32
            assert np.all(np.isfinite(mx)) and np.all(np.isfinite(my))
            assert motion.virtual_q.shape == (4,)
            assert abs(np.linalg.norm(motion.real_q) - 1) < 1e-9
        if lookahead:
            assert not s.ready(24)
            with pytest.raises(veruz.MotionError) as info:
                s.mesh(24)
            assert info.value.code == -8


def test_refused_samples_are_exceptions_with_the_code():
    with veruz.Stabiliser(LENS, (640, 480), nodes=(9, 7)) as s:
        t = np.array([0, MS, 2 * MS, 2 * MS, 3 * MS], np.int64)  # a duplicated stamp
        with pytest.raises(veruz.MotionError) as info:
            s.add_gyro(t, np.zeros((5, 3)))
        assert info.value.code == -4 and info.value.accepted == 3
        with pytest.raises(veruz.MotionError) as info:
            s.add_gyro(np.array([4 * MS], np.int64), np.array([[np.nan, 0, 0]]))
        assert info.value.code == -5
        with pytest.raises(TypeError):
            s.add_gyro(np.array([5e6]), np.zeros((1, 3)))  # float times
        with pytest.raises(ValueError):
            s.add_gyro(np.array([5 * MS], np.int64), np.zeros((1, 2)))
    with pytest.raises(veruz.MotionError) as info:
        veruz.Stabiliser(LENS, (640, 480), nodes=(1, 7))
    assert info.value.code == -2


def test_a_still_camera_gives_one_mesh_and_the_advice_meets_its_error():
    with veruz.Stabiliser(LENS, (640, 480), (600, 450), nodes=(17, 13), offline=True,
                          margin=0.05) as s:
        t = np.arange(0, 600 * MS, 2 * MS, dtype=np.int64)  # 500 Hz
        s.add_gyro(t, np.zeros((t.size, 3)))
        for k in range(10):
            s.add_frame(50 * MS + k * 40 * MS)
        with pytest.raises(veruz.MotionError):
            s.add_gyro(t[:1], np.zeros((1, 3)))  # behind the samples already in
        s.finish()
        first = s.mesh(0)
        for k in (4, 9):
            mx, my, motion = s.mesh(k)
            np.testing.assert_array_equal(mx, first[0])
            np.testing.assert_array_equal(my, first[1])
            np.testing.assert_allclose(motion.virtual_q, motion.real_q, atol=1e-12)
        nodes, err = s.nodes_for_error(4, 0.2)
        assert err <= 0.2
        assert s.mesh_error(4, nodes)[0] == err
        coarser = (max(2, nodes[0] // 2), max(2, nodes[1] // 2))
        assert s.mesh_error(4, coarser)[0] > 0.2  # the advice is not wastefully fine
        with pytest.raises(veruz.MotionError) as info:
            s.nodes_for_error(4, 1e-9)
        assert info.value.code == -13
