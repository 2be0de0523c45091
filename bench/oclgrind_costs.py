#!/usr/bin/env python3
"""Reads Oclgrind's instruction histograms (oclgrind --inst-counts, one per enqueue) and gives a
kernel's cost per output pixel as a phone GPU compiler would see the code: LLVM IR instructions
(a vector operation counts once, as on a GPU that runs a work item's vectors natively), memory
operations on global and constant memory (loads, stores, vload/vstore calls; private-memory
traffic left out: a compiler keeps it in registers), and divisions.

  oclgrind_costs.py FILE KERNEL PIXELS   prints "ir MEM div" per output pixel, summed over every
                                         histogram of KERNEL in FILE; PIXELS = output pixels of
                                         all its launches together
"""
import re
import sys

DIVISIONS = ("fdiv", "sdiv", "udiv", "frem", "srem", "urem")


def costs(path, kernel, pixels):
    ir = mem = div = 0
    current = None
    with open(path) as f:
        for line in f:
            m = re.match(r"Instructions executed for kernel '([^']+)':", line)
            if m:
                current = m.group(1)
                continue
            m = re.match(r"\s*(\d+) - (.*)", line)
            if not m or current != kernel:
                continue
            count, op = int(m.group(1)), m.group(2).strip()
            if op.startswith("call llvm.lifetime") or op.startswith("call llvm.dbg"):
                continue  # markers, no work
            ir += count
            name = op.split()[0]
            if name in ("load", "store") and "private" not in op:
                mem += count
            elif name == "call" and re.search(r"vload|vstore", op):
                mem += count
            if name in DIVISIONS:
                div += count
    if ir == 0:
        raise SystemExit(f"{path}: no histogram of {kernel}")
    return ir / pixels, mem / pixels, div / pixels


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    print("%.2f %.2f %.3f" % costs(sys.argv[1], sys.argv[2], float(sys.argv[3])))
