"""Frames: the views sit where the descriptor says, on the memfd's own bytes; arrays in and out;
packed 10-bit bytes; refused geometries and arrays."""
from __future__ import annotations

import os

import numpy as np
import pytest

import veruz
from conftest import random_frame

GEOMETRIES = [  # width, height, format, stride, scanline
    (64, 32, "nv21", None, None),
    (64, 32, "nv12", 96, 40),
    (62, 30, "nv21", 64, 32),
    (64, 32, "p010", None, None),
    (60, 34, "p010", 128, 36),
    (64, 32, "packed10", None, None),
    (64, 32, "packed10", 96, 34),
]


@pytest.mark.parametrize("w,h,fmt,stride,scanline", GEOMETRIES)
def test_views_follow_the_descriptor(w, h, fmt, stride, scanline):
    rng = np.random.default_rng(1)
    with veruz.Frame(w, h, fmt, stride, scanline) as f:
        d = f.descriptor()
        assert (d.width, d.height, d.stride[0], d.scanline[0]) == (w, h, f.stride, f.scanline)
        assert d.fd[0] == f.fd and d.fd[1] == 0 and d.format == veruz.FORMATS[fmt]
        assert os.fstat(f.fd).st_size == f.stride * f.scanline * 3 // 2
        item = 2 if fmt == "p010" else 1
        assert f.y.strides[0] == d.stride[0] and f.uv.strides[0] == d.stride[0]
        assert f.y.__array_interface__["data"][0] == d.plane[0]
        assert f.uv.__array_interface__["data"][0] == d.plane[1]
        assert d.plane[1] - d.plane[0] == d.stride[0] * d.scanline[0]
        if fmt == "packed10":
            assert f.y.shape == (h, w // 4 * 5) and f.uv.shape == (h // 2, w // 4 * 5)
        else:
            assert f.y.shape == (h, w) and f.uv.shape == (h // 2, w // 2, 2)
            assert f.y.dtype.itemsize == item and f.uv.strides[1:] == (2 * item, item)
        # A write through a view lands in the descriptor's file at the descriptor's offsets.
        f.y[...] = rng.integers(0, 200, f.y.shape).astype(f.y.dtype)
        row = h - 1
        on_file = os.pread(f.fd, f.y.shape[1] * item, row * f.stride)
        assert on_file == f.y[row].tobytes()
        f.uv[...] = rng.integers(0, 200, f.uv.shape).astype(f.uv.dtype)
        last = h // 2 - 1
        on_file = os.pread(f.fd, f.uv[last].nbytes, f.uv_offset + last * f.stride)
        assert on_file == f.uv[last].tobytes()


@pytest.mark.parametrize("fmt,dtype", [("nv21", np.uint8), ("nv12", np.uint8),
                                       ("p010", np.uint16)])
def test_from_arrays_copies_both_planes(fmt, dtype):
    rng = np.random.default_rng(2)
    y = rng.integers(0, 1024 if dtype == np.uint16 else 256, (32, 48)).astype(dtype)
    uv = rng.integers(0, 1024 if dtype == np.uint16 else 256, (16, 24, 2)).astype(dtype)
    with veruz.Frame.from_arrays(y, uv, fmt, stride=128, scanline=36) as f:
        assert f.format == veruz.FORMATS[fmt] and f.stride == 128
        np.testing.assert_array_equal(f.y, y)
        np.testing.assert_array_equal(f.uv, uv)
        y[0, 0] ^= 1
        assert f.y[0, 0] != y[0, 0]  # a copy, not a view of the caller's array


def _unpack_groups_by_integers(packed: bytes, width: int):
    """Packed rows decoded group by group with Python integers: the independent model."""
    out = []
    for g in range(width // 4):
        v = int.from_bytes(packed[5 * g: 5 * g + 5], "little")
        out += [(v >> (10 * k)) & 0x3FF for k in range(4)]
    return out


def test_packed10_bytes_round_trip():
    rng = np.random.default_rng(3)
    w, h = 64, 32
    with random_frame(rng, w, h, "packed10", stride=96) as f:
        y, uv = f.unpack()
        assert y.dtype == np.uint16 and y.shape == (h, w) and uv.shape == (h // 2, w // 2, 2)
        for r in (0, h - 1):
            assert list(y[r]) == _unpack_groups_by_integers(f.y[r].tobytes(), w)
        assert list(uv[-1].ravel()) == _unpack_groups_by_integers(f.uv[-1].tobytes(), w)
        before = f.data.copy()
        f.pack(y, uv)
        np.testing.assert_array_equal(f.data, before)  # packing again gives the same bytes
        samples = rng.integers(0, 1024, (h, w)).astype(np.uint16)
        f.pack(samples, uv)
        np.testing.assert_array_equal(f.unpack()[0], samples)


BAD_FRAMES = [  # arguments, exception
    ((63, 32), ValueError),  # odd width
    ((64, 31), ValueError),
    ((0, 32), ValueError),
    ((64, 32, "yuyv"), ValueError),
    ((64, 32, "nv21", 63), ValueError),  # stride shorter than a row
    ((64, 32, "p010", 129), ValueError),  # odd 16-bit stride
    ((64, 32, "p010", 100), ValueError),  # shorter than 64 16-bit samples
    ((64, 32, "nv21", None, 30), ValueError),  # scanline below the height
    ((64, 32, "nv21", None, 33), ValueError),  # odd scanline
    ((62, 32, "packed10"), ValueError),  # not whole groups
    ((64.0, 32), TypeError),
    ((65536, 32768, "p010"), ValueError),  # beyond 32-bit sizes
]


@pytest.mark.parametrize("args,exc", BAD_FRAMES)
def test_bad_geometry_is_refused(args, exc):
    with pytest.raises(exc):
        veruz.Frame(*args)


BAD_ARRAYS = [  # y, uv, format, exception
    (np.zeros((32, 64), np.float32), np.zeros((16, 32, 2), np.float32), None, TypeError),
    (np.zeros((32, 64), np.uint8), np.zeros((16, 32, 2), np.uint16), "nv21", TypeError),
    (np.zeros((32, 64), np.uint16), np.zeros((16, 32, 2), np.uint16), "nv21", TypeError),
    (np.zeros((32, 64), np.uint8), np.zeros((16, 31, 2), np.uint8), None, ValueError),
    (np.zeros((32, 64), np.uint8), np.zeros((16, 64), np.uint8), None, ValueError),
    (np.zeros((32, 64, 1), np.uint8), np.zeros((16, 32, 2), np.uint8), None, ValueError),
    (np.zeros((32, 81), np.uint8), np.zeros((16, 81), np.uint8), "packed10", ValueError),
]


@pytest.mark.parametrize("y,uv,fmt,exc", BAD_ARRAYS)
def test_bad_arrays_are_refused(y, uv, fmt, exc):
    with pytest.raises(exc):
        veruz.Frame.from_arrays(y, uv, fmt)


def test_closed_frame_refuses_use_and_releases_its_descriptor():
    f = veruz.Frame(64, 32)
    fd = f.fd
    view = f.y
    f.close()
    with pytest.raises(OSError):
        os.fstat(fd)
    for use in (lambda: f.y, lambda: f.descriptor(), lambda: f.fd, lambda: f.data):
        with pytest.raises(ValueError):
            use()
    view[0, 0] = 7  # a view taken before keeps its mapping alive
    assert view[0, 0] == 7
    f.close()  # harmless twice
