#!/usr/bin/env python3
"""Sorts the failed tests of a sanitizer run (a CTest JUnit file) into tracer stops and findings.

LeakSanitizer's leak check at exit stops the other threads with a tracer, and that tracer now and
then dies of its own signal ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal
error"; a known LeakSanitizer fault, seen here about once in a few hundred processes that host the
OpenCL runtime's worker threads). Such a run checked no leaks at exit, so it is neither a pass nor
a finding: the caller runs the test again.

A tracer stop counts when the test's output carries the stop and no sanitizer report. The stop
may be the test program's own or that of a program the test ran (the tool tests run the
instrumented tool, whose stop fails the case that ran it), so a failed case alone does not make a
finding; the run again must pass whole, so a test that fails for its own reasons still fails.

Prints the names of the failed tests whose failure is a tracer stop, one per line. Exit status 0
when every failure is such a stop, 1 when any failure is a finding or a test failure without a
stop (those names go to stderr)."""
import sys
import xml.etree.ElementTree as ElementTree

# A report of any sanitizer: never a tracer stop.
REPORT_MARKS = (
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer: detected memory leaks",
    "runtime error:",
)
STOP_MARKS = ("Tracer caught signal", "LeakSanitizer has encountered a fatal error")


def IsTracerStop(output: str) -> bool:
    return (all(mark in output for mark in STOP_MARKS)
            and not any(mark in output for mark in REPORT_MARKS))


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: sanitizer-tracer-stops.py <ctest-junit.xml>", file=sys.stderr)
        return 2
    stops, findings = [], []
    for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
        if case.get("status") != "fail":
            continue
        output = case.findtext("system-out") or ""
        (stops if IsTracerStop(output) else findings).append(case.get("name"))
    for name in stops:
        print(name)
    for name in findings:
        print(name, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
