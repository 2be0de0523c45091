"""Per-call overhead of the Python binding against the bare C call of ZMCDeWarpProcess.

    python call_overhead.py [--calls 300] [--runtime qualcomm]

Times, per call (median over `calls`, after warm-up), on the same instance, frames and mesh:
  c         the library's entry point called with prepared descriptors through ctypes (the C
            call plus ctypes' own argument passing),
  python    Dewarp.process(): argument checks, descriptors, output capture, result,
  binding   the part of each process() call spent outside the C call (timed inside the same
            call, so the device time's spread does not enter it),
  nocap     that part with the output capture off (veruz.set_output_capture(False)).
A benchmark, not a test: figures depend on the machine."""
from __future__ import annotations

import argparse
import ctypes
import statistics
import time

import numpy as np

import veruz
from veruz import _native


def median_us(fn, calls: int) -> float:
    for _ in range(20):
        fn()
    times = []
    for _ in range(calls):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1e6


class TimedLibrary:
    """The library with its ZMCDeWarpProcess timed, so a process() call can be split into the
    C call and the rest."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self._lib = lib
        self.inner = 0.0

    def __getattr__(self, name: str):
        return getattr(self._lib, name)

    def ZMCDeWarpProcess(self, *a):  # noqa: N802 (the C name)
        t0 = time.perf_counter()
        r = self._lib.ZMCDeWarpProcess(*a)
        self.inner = time.perf_counter() - t0
        return r


def binding_us(d: veruz.Dewarp, call, calls: int) -> float:
    timed = TimedLibrary(d._lib)
    d._lib = timed
    try:
        for _ in range(20):
            call()
        rest = []
        for _ in range(calls):
            t0 = time.perf_counter()
            call()
            rest.append(time.perf_counter() - t0 - timed.inner)
    finally:
        d._lib = timed._lib
    return statistics.median(rest) * 1e6


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=300)
    ap.add_argument("--runtime", default="qualcomm", choices=_native.EMULATED_RUNTIMES)
    args = ap.parse_args()
    veruz.use_emulated_runtime(args.runtime)
    platform = "qualcomm" if args.runtime == "qualcomm" else "mtk"
    print(f"{'frame':>10} {'nodes':>6} {'c (us)':>9} {'python':>9} {'binding':>9} "
          f"{'nocap':>9}")
    for (w, h), nodes in (((64, 32), (5, 4)), ((640, 480), (33, 25)), ((1920, 1080), (65, 37))):
        src, dst = veruz.Frame(w, h), veruz.Frame(w, h)
        mx = np.zeros(nodes[::-1], np.float32)
        my = np.ones(nodes[::-1], np.float32)
        with veruz.Dewarp(w, h, nodes=nodes) as d:
            din, dout = src.descriptor(), dst.descriptor()
            fx = mx.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
            fy = my.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
            code = veruz.PLATFORMS[platform]
            lib, handle = d._lib, d._handle

            def bare() -> None:
                assert lib.ZMCDeWarpProcess(handle, ctypes.byref(din), ctypes.byref(dout), fx,
                                            fy, 0, None, None, code) == 1

            c = median_us(bare, args.calls)
            def call() -> None:
                d.process(src, dst, mx, my, platform=platform)

            py = median_us(call, args.calls)
            binding = binding_us(d, call, args.calls)
            veruz.set_output_capture(False)
            nocap = binding_us(d, call, args.calls)
            veruz.set_output_capture(True)
        print(f"{f'{w}x{h}':>10} {f'{nodes[0]}x{nodes[1]}':>6} {c:9.1f} {py:9.1f} "
              f"{binding:9.1f} {nocap:9.1f}")


if __name__ == "__main__":
    main()
