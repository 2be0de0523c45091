"""Dewarp through Python: the same bytes as the tool and as the kernel's model; bad arguments
stop in Python (the runtime sees no call); library failures carry the code and error line."""
from __future__ import annotations

import ctypes

import numpy as np
import pytest

import veruz
from conftest import PLATFORM, emulator, random_frame, smooth_mesh

CASES = [  # in (w, h, format, stride, scanline), out (w, h, format, stride, scanline), nodes,
    # region, swap_uv
    ((64, 32, "nv21", None, None), (64, 32, "nv21", None, None), (5, 4), None, False),
    ((96, 64, "nv21", 128, 72), (64, 48, "nv21", 80, 50), (9, 7), None, False),
    ((64, 48, "nv12", None, None), (64, 48, "nv12", None, None), (4, 4), (8, 4, 56, 40), False),
    ((64, 32, "nv21", None, None), (64, 32, "nv12", None, None), (5, 4), None, True),
    ((64, 32, "p010", 160, None), (64, 32, "p010", None, 34), (5, 4), None, False),
    ((128, 64, "p010", None, None), (96, 48, "p010", None, None), (17, 9), None, False),
]


def _write(path, data: bytes) -> str:
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


@pytest.mark.parametrize("src,dst,nodes,region,swap", CASES)
def test_dewarp_equals_the_tool_and_the_reference(src, dst, nodes, region, swap, tool,
                                                  tmp_path):
    if src[2] == "p010" and PLATFORM != "qualcomm":
        pytest.skip("16-bit dewarp imports through the Qualcomm path (the qualcomm run)")
    rng = np.random.default_rng(sum(map(ord, repr((src, dst)))))
    fin = random_frame(rng, *src)
    fout = veruz.Frame(*dst)
    fout.fill_black()
    before = fout.copy()
    mx, my = smooth_mesh(rng, nodes[0], nodes[1], 6.0)
    with veruz.Dewarp(src[0], src[1], dst[0], dst[1], src[2], nodes) as d:
        result = d.process(fin, fout, mx, my, region=region, swap_uv=swap, platform=PLATFORM)
    args = ["dewarp", "-i", _write(tmp_path / "in.raw", fin.data.tobytes()),
            "--size", f"{src[0]}x{src[1]}", "--format", str(veruz.FORMATS[src[2]]),
            "-m", _write(tmp_path / "mesh.f32", mx.tobytes() + my.tobytes()),
            "--mesh-nodes", f"{nodes[0]}x{nodes[1]}", "-o", tmp_path / "out.raw",
            "--out-size", f"{dst[0]}x{dst[1]}", "--platform", PLATFORM]
    args += ["--stride", src[3]] if src[3] else []
    args += ["--scanline", src[4]] if src[4] else []
    args += ["--out-stride", dst[3]] if dst[3] else []
    args += ["--out-scanline", dst[4]] if dst[4] else []
    args += ["--roi", ",".join(map(str, region))] if region else []
    args += ["--swap-uv"] if swap else []
    printed = tool(args)
    expected_tool = (tmp_path / "out.raw").read_bytes()
    assert fout.data.tobytes() == expected_tool
    assert f"crop {result.crop[0]},{result.crop[1]}" in printed
    assert ("chroma swapped" in printed) == result.uv_swap
    expected_model = veruz.reference.dewarp(fin, before, mx, my, region=region, swap_uv=swap)
    np.testing.assert_array_equal(fout.data, expected_model.data)
    assert not np.array_equal(fout.data, before.data)  # the kernel wrote something


def _trace_count() -> int:
    lib = emulator()
    lib.devsim_api_trace_count.restype = ctypes.c_size_t
    return lib.devsim_api_trace_count()


@pytest.fixture
def traced():
    """Counts the runtime calls made inside the block (the emulator's call trace)."""
    lib = emulator()
    lib.devsim_api_trace_enable(1)
    lib.devsim_api_trace_clear()
    yield _trace_count
    lib.devsim_api_trace_enable(0)


def _bad_calls():
    f32 = np.zeros((4, 5), np.float32)
    return [  # name, change of the arguments, exception
        ("mesh float64", dict(mesh_x=np.zeros((4, 5))), TypeError),
        ("mesh list", dict(mesh_y=[[0.0] * 5] * 4), TypeError),
        ("mesh shape", dict(mesh_x=np.zeros((5, 4), np.float32)), ValueError),
        ("mesh size", dict(mesh_y=np.zeros(21, np.float32)), ValueError),
        ("mesh NaN", dict(mesh_x=np.full((4, 5), np.nan, np.float32)), ValueError),
        ("input size", dict(frame_in=veruz.Frame(64, 30)), ValueError),
        ("output size", dict(frame_out=veruz.Frame(32, 32)), ValueError),
        ("input format", dict(frame_in=veruz.Frame(64, 32, "p010")), ValueError),
        ("8-bit into 16-bit", dict(frame_out=veruz.Frame(64, 32, "p010")), ValueError),
        ("not a frame", dict(frame_in=np.zeros((48, 64), np.uint8)), TypeError),
        ("platform", dict(platform="adreno"), ValueError),
        ("region empty", dict(region=(10, 10, 10, 20)), ValueError),
        ("region outside", dict(region=(64, 0, 70, 10)), ValueError),
        ("region arity", dict(region=(0, 0, 10)), ValueError),
        ("region floats", dict(region=(0.5, 0, 10, 10)), TypeError),
        ("swap on p010", dict(swap_uv=True, frame_in=veruz.Frame(64, 32, "p010"),
                              frame_out=veruz.Frame(64, 32, "p010")), ValueError),
        ("same frame", dict(frame_out="in"), ValueError),
        ("unchanged", dict(), None),
    ], f32


@pytest.mark.parametrize("name,change,exc", _bad_calls()[0],
                         ids=[row[0] for row in _bad_calls()[0]])
def test_bad_arguments_never_reach_the_library(name, change, exc, traced):
    f32 = _bad_calls()[1]
    args = dict(frame_in=veruz.Frame(64, 32), frame_out=veruz.Frame(64, 32), mesh_x=f32,
                mesh_y=f32, platform=PLATFORM)
    args.update(change)
    if args["frame_out"] == "in":
        args["frame_out"] = args["frame_in"]
    with veruz.Dewarp(64, 32, nodes=(5, 4)) as d:
        start = traced()
        if exc is None:
            d.process(**args)
            assert traced() > start  # the unchanged call does reach the runtime
        else:
            with pytest.raises(exc):
                d.process(**args)
            assert traced() == start


def test_truncated_closed_and_released_things_are_refused():
    mesh = np.zeros((4, 5), np.float32)
    fin, fout = veruz.Frame(64, 32), veruz.Frame(64, 32)
    d = veruz.Dewarp(64, 32, nodes=(5, 4))
    fout.close()
    with pytest.raises(ValueError, match="closed"):
        d.process(fin, fout, mesh, mesh, platform=PLATFORM)
    short = veruz.Frame(64, 32)
    import os
    os.ftruncate(short.fd, 100)
    with pytest.raises(ValueError, match="fewer than"):
        d.process(fin, short, mesh, mesh, platform=PLATFORM)
    d.close()
    with pytest.raises(ValueError, match="closed"):
        d.process(fin, veruz.Frame(64, 32), mesh, mesh, platform=PLATFORM)
    d.close()  # harmless twice


INIT_REFUSALS = [  # constructor arguments, exception
    (dict(in_width=64, in_height=32, nodes=(1, 4)), ValueError),
    (dict(in_width=64, in_height=32, nodes=(2048, 1024)), ValueError),
    (dict(in_width=63, in_height=32), ValueError),
    (dict(in_width=64, in_height=32, format="packed10"), ValueError),
    (dict(in_width=64, in_height=32, format="rgb"), ValueError),
]


@pytest.mark.parametrize("kwargs,exc", INIT_REFUSALS)
def test_bad_instances_are_refused(kwargs, exc):
    with pytest.raises(exc):
        veruz.Dewarp(**kwargs)


def test_a_failed_launch_is_an_exception_with_the_code_and_error_line():
    rng = np.random.default_rng(5)
    fin, fout = random_frame(rng, 64, 32), veruz.Frame(64, 32)
    mx, my = smooth_mesh(rng, 5, 4, 2.0)
    lib = emulator()
    with veruz.Dewarp(64, 32, nodes=(5, 4)) as d:
        lib.devsim_api_fault_set(b"clEnqueueNDRangeKernel", 0, -5)  # every launch
        try:
            with pytest.raises(veruz.LibraryError) as info:
                d.process(fin, fout, mx, my, platform=PLATFORM)
        finally:
            lib.devsim_api_fault_clear()
        e = info.value
        assert e.function == "ZMCDeWarpProcess" and e.code == 0
        assert any("CL_OUT_OF_RESOURCES" in line for line in e.error_lines), e.output
        d.process(fin, fout, mx, my, platform=PLATFORM)  # the instance still works


def test_the_other_platform_is_refused_by_the_library():
    other = "mtk" if PLATFORM == "qualcomm" else "qualcomm"
    mesh = np.zeros((4, 5), np.float32)
    with veruz.Dewarp(64, 32, nodes=(5, 4)) as d:
        with pytest.raises(veruz.LibraryError) as info:
            d.process(veruz.Frame(64, 32), veruz.Frame(64, 32), mesh, mesh, platform=other)
    assert info.value.code == 0
