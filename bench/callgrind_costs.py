#!/usr/bin/env python3
"""Reads callgrind dumps made by host_cost (scripts/bench-table.sh runs it).

  callgrind_costs.py totals FILE            total instructions of one dump
  callgrind_costs.py own FILE FUNCTION LIB  instructions spent inside FUNCTION (called from
                                            outside LIB) less those of the calls it makes from
                                            LIB into the OpenCL runtime: the library's own work,
                                            its C library calls included
"""
import re
import sys


def totals(path):
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise SystemExit(f"{path}: no totals")


def call_edges(path):
    """Yields (caller object, caller function, callee object, callee function, inclusive cost)."""
    names = {}

    def name(text):
        text = text.strip()
        m = re.match(r"\((\d+)\)\s*(.*)", text)
        if not m:
            return text
        if m.group(2):
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), text)

    ob = fn = cob = cfn = None
    pending = False
    with open(path) as f:
        for line in f:
            if line.startswith("ob="):
                ob = "ob:" + name(line[3:])
            elif line.startswith("fn="):
                fn = name(line[3:])
            elif line.startswith("cob="):
                cob = "ob:" + name(line[4:])
            elif line.startswith("cfn="):
                cfn = name(line[4:])
            elif line.startswith("calls="):
                pending = True
            elif pending and line[:1] and (line[0].isdigit() or line[0] in "+-*"):
                parts = line.split()
                yield ob, fn, cob or ob, cfn, int(parts[1]) if len(parts) > 1 else 0
                pending = False
                cob = None


def own(path, function, lib):
    inside = 0
    into_runtime = 0
    runtime = ("libOpenCL", "libpocl", "devicesim")
    for ob, fn, cob, cfn, cost in call_edges(path):
        in_lib = ob.endswith(lib)
        if cfn == function and not in_lib:
            inside += cost
        if in_lib and not cob.endswith(lib) and any(r in cob for r in runtime):
            into_runtime += cost
    return inside, into_runtime


if __name__ == "__main__":
    if sys.argv[1] == "totals":
        print(totals(sys.argv[2]))
    elif sys.argv[1] == "own":
        inside, rt = own(sys.argv[2], sys.argv[3], sys.argv[4])
        print(inside - rt, inside, rt)
