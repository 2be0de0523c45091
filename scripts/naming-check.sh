#!/usr/bin/env bash
# Checks the naming style of the project's own C++ (CONTRIBUTING.md, .clang-tidy) with clang-tidy's
# readability-identifier-naming over a compile database; fails listing every name that breaks it.
#
#   scripts/naming-check.sh [BUILD_DIR]
#
# BUILD_DIR: a configured build with compile_commands.json (CMAKE_EXPORT_COMPILE_COMMANDS=ON).
# Without it the host build with tests, tool and benchmarks is configured into build-naming/check
# (configuring only: nothing is built, generated sources are not checked). JOBS=N sets the jobs.
# scripts/apply-naming.sh fixes what this reports.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
llvm=/usr/lib/llvm-15/bin
[ -x $llvm/clang-tidy ] || llvm=$(dirname "$(command -v clang-tidy)")
if [ $# -ge 1 ]; then
    build=$(cd "$1" && pwd)
else
    build=$root/build-naming/check
    mkdir -p "$root/build-naming"
    cxx=()
    if command -v clang++-15 >/dev/null; then cxx=(-DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15); fi
    cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVERUZ_BUILD_TESTS=ON -DVERUZ_BUILD_TOOLS=ON -DVERUZ_BUILD_BENCH=ON "${cxx[@]}" >"$build.log" 2>&1 ||
        { echo "naming-check: configuring failed (see $build.log)" >&2; exit 2; }
fi
[ -f "$build/compile_commands.json" ] || { echo "naming-check: no compile_commands.json in $build" >&2; exit 2; }
# The project's C++ files only: C sources and the build tree's generated files are left out.
files=$(python3 - "$root" "$build/compile_commands.json" <<'EOF'
import json, os, sys
root, db = sys.argv[1], sys.argv[2]
seen = set()
for e in json.load(open(db)):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    rel = os.path.relpath(f, root)
    if rel.endswith(".cpp") and not rel.startswith(("build", "..")) and f not in seen:
        seen.add(f)
        print(f)
EOF
)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
printf '%s\n' $files | xargs -P "$jobs" -n 4 "$llvm/clang-tidy" -p "$build" --quiet \
    --warnings-as-errors='readability-identifier-naming' >"$log" 2>&1 || true
warnings=$(grep -E '(warning|error): .*\[(readability-identifier-naming|clang-diagnostic-error)' "$log" | sort -u || true)
if [ -n "$warnings" ]; then
    echo "$warnings"
    echo "naming-check: $(echo "$warnings" | wc -l) names break the naming style (scripts/apply-naming.sh fixes them)" >&2
    exit 1
fi
echo "naming-check: $(printf '%s\n' $files | wc -l) files follow the naming style"
