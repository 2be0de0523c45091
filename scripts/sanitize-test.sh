#!/usr/bin/env bash
# Builds the library and every test with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the suites there. CI calls it after the plain build's tests.
#   VERUZ_SANITIZE_ALL=1   also run the tests labelled `slow` (the fault sweeps: about 2 min
#                          each here, one after the other; the plain build always runs them)
#   VERUZ_SOAK_FRAMES=n    soak length in this build (default 500; the plain build runs 2000)
#   --ci                   what CI runs (.ci/run): the same list as without arguments
#   JOBS=n                 build and test parallelism (default: every core)
# PoCL and the host ICD loader are not instrumented: leaks reported inside them are suppressed
# (tests/reliability/lsan.supp lists those third-party libraries only).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build-asan
cmake --preset sanitize >/dev/null
cmake --build "$build" -j"$jobs"
mkdir -p "$build/camera-cache"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tests/reliability/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export VERUZ_SOAK_FRAMES="${VERUZ_SOAK_FRAMES:-500}"

# test_packaging builds an uninstrumented consumer against the installed library: it checks the
# package, not memory safety, and cannot load the instrumented library first. The Python tests
# load the libraries into the uninstrumented interpreter, which cannot load them either; the
# library's calls they make run instrumented in the GoogleTest suites.
skip='oclgrind'
if [ "${VERUZ_SANITIZE_ALL:-0}" != "1" ]; then
  skip='slow|oclgrind'
fi
# Runs ctest in the build with the given arguments (the first one: extra ASAN_OPTIONS). A failed
# test whose output shows LeakSanitizer's tracer stopping at exit and no sanitizer report
# (scripts/sanitizer-tracer-stops.py) checked no leaks and is run again, at most twice, and must
# then pass whole; any other failure fails at once.
RunSuite() {
  local extra=$1; shift
  local junit="$PWD/$build/Testing/sanitize-junit.xml"
  local attempt stops
  local selection=("$@")
  for attempt in 1 2 3; do
    if (cd "$build" && ASAN_OPTIONS="$ASAN_OPTIONS$extra" \
          ctest --output-on-failure -j"$jobs" --output-junit "$junit" "${selection[@]}"); then
      return 0
    fi
    stops=$(python3 scripts/sanitizer-tracer-stops.py "$junit") || return 1
    # A failed run without a failed test in its file (ctest itself failed): nothing to run again.
    [ -n "$stops" ] || return 1
    [ "$attempt" = 3 ] && break
    echo "sanitize-test: LeakSanitizer's tracer stopped at exit in: $(echo $stops); running again"
    selection=(-R "^($(echo "$stops" | paste -sd'|'))\$")
  done
  echo "sanitize-test: the tracer stopped three times in: $(echo $stops)" >&2
  return 1
}

status=0
RunSuite "" -E '^(test_packaging|test_python_.*)$' -LE "^($skip)$" || status=1

# Findings that lie in a third-party runtime's own code, each switched off only in the processes
# that load that runtime, one option per finding:
#   new_delete_type_mismatch=0  Oclgrind's clReleaseMemObject (liboclgrind-rt-icd.so) deletes an
#                               image object (264 bytes) through its 184-byte memory-object record.
#                               ASan has no suppression by library for this report. The same
#                               suites run on PoCL above with the check on.
oclgrind_options="new_delete_type_mismatch=0"
RunSuite ":$oclgrind_options" -L '^oclgrind$' || status=1
exit $status
