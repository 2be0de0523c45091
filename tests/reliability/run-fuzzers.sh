#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs each for a while.
#   tests/reliability/run-fuzzers.sh [seconds per target, default 10] [build dir, default build-fuzz]
# Each target starts from its corpus in tests/reliability/corpus/<target>/ (copied into the build
# directory; the source tree is never written). New crash inputs land in
# <build>/fuzz-artifacts/<target>/: copy one into the target's corpus directory to keep it as a
# regression case (test_rel_fuzz_replay replays the corpus in every build).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
build=${2:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target veruz_fuzzers -j"$jobs" >/dev/null
status=0
for target in cache_header dewarp_geometry fusion_geometry mesh_parsers frame_parser; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  cp -n tests/reliability/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  log="$build/fuzz-artifacts/$target.log"
  if "$build/tests/reliability/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz_$target: ${runs:-?} executions in ${seconds}s: $result"
  [ "$result" = ok ] || tail -30 "$log"
done
exit $status
