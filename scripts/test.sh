#!/usr/bin/env bash
# Installs what is missing, builds everything in build/ and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset test >/dev/null  # build/; the kernel cache goes to build/camera-cache/
cmake --build build -j"$jobs"
mkdir -p build/camera-cache
(cd build && ctest --output-on-failure -j"$jobs")
