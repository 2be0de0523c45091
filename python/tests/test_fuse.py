"""Warp fusion through Python: the same bytes as the tool; refusals carry the OpenCL status."""
from __future__ import annotations

import numpy as np
import pytest

import veruz
from conftest import PLATFORM, random_frame

FUSE_CASES = [  # format, width, height, stride, mask size
    ("nv21", 64, 32, None, (64, 32)),
    ("nv12", 64, 48, 96, (32, 24)),
    ("p010", 64, 32, None, (64, 32)),
    ("packed10", 64, 32, None, (64, 32)),  # mtk only
]
TRANSFORM = dict(a_left=(0.98, 0.05, -0.04, 1.01), b_left=(1.5, -0.75),
                 a_right=(1.02, -0.03, 0.02, 0.99), b_right=(-2.25, 1.0), left_weight=160)


@pytest.mark.parametrize("fmt,w,h,stride,mask_size", FUSE_CASES)
def test_fuse_equals_the_tool(fmt, w, h, stride, mask_size, tool, tmp_path):
    if fmt == "packed10" and PLATFORM != "mtk":
        pytest.skip("packed 10-bit fusion runs on the mtk path (the mali runtime's run)")
    rng = np.random.default_rng(11)
    left, right = random_frame(rng, w, h, fmt, stride), random_frame(rng, w, h, fmt, stride)
    out = veruz.Frame(w, h, fmt, stride)
    out.fill_black()
    mask = rng.integers(0, 256, (mask_size[1], mask_size[0])).astype(np.uint8)
    veruz.fuse(left, right, out, mask, platform=PLATFORM, **TRANSFORM)
    (tmp_path / "l.raw").write_bytes(left.data.tobytes())
    (tmp_path / "r.raw").write_bytes(right.data.tobytes())
    (tmp_path / "m.raw").write_bytes(mask.tobytes())
    args = ["fuse", "-l", tmp_path / "l.raw", "-r", tmp_path / "r.raw", "-o", tmp_path / "o.raw",
            "--size", f"{w}x{h}", "--format", str(veruz.FORMATS[fmt]), "--mask",
            tmp_path / "m.raw", "--mask-size", f"{mask_size[0]}x{mask_size[1]}",
            "--platform", PLATFORM, "--left-weight", TRANSFORM["left_weight"]]
    for key in ("a_left", "b_left", "a_right", "b_right"):
        args += ["--" + key.replace("_", "-"), ",".join(repr(v) for v in TRANSFORM[key])]
    args += ["--stride", stride] if stride else []
    tool(args)
    assert out.data.tobytes() == (tmp_path / "o.raw").read_bytes()


def test_fuse_refusals_carry_the_opencl_status():
    left, right, out = (veruz.Frame(64, 32) for _ in range(3))
    mask = np.zeros((32, 64), np.uint8)
    with pytest.raises(veruz.LibraryError) as info:
        veruz.fuse(left, right, out, mask, platform="samsung", **TRANSFORM)
    assert info.value.code == -32 and "CL_INVALID_PLATFORM" in str(info.value)
    bad = [  # change, exception
        (dict(mask=mask.astype(np.uint16)), TypeError),
        (dict(mask=np.zeros(64, np.uint8)), TypeError),
        (dict(a_left=(1.0, 0.0, 0.0)), ValueError),
        (dict(b_right=(0.0, np.inf)), ValueError),
        (dict(left_weight=300), ValueError),
        (dict(right=veruz.Frame(64, 32, "p010")), ValueError),
        (dict(out=veruz.Frame(32, 32)), ValueError),
    ]
    for change, exc in bad:
        args = dict(left=left, right=right, out=out, mask=mask, platform=PLATFORM, **TRANSFORM)
        args.update(change)
        with pytest.raises(exc):
            veruz.fuse(**args)
