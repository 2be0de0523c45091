#!/usr/bin/env bash
# Checks that every C, C++ and OpenCL C file of the tree follows .clang-format (CI runs it).
# With --fix the files are reformatted in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
if [ "${1:-}" = "--fix" ]; then mode=(-i); fi
git ls-files '*.c' '*.h' '*.cpp' '*.cl' | xargs clang-format "${mode[@]}"
echo "format-check: $(git ls-files '*.c' '*.h' '*.cpp' '*.cl' | wc -l) files follow .clang-format"
