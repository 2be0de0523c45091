#!/usr/bin/env bash
# AArch64 cross build and test: builds libVERUZLib.so and the tests that need no OpenCL runtime
# (CTest label "no-runtime") with Debian's g++-aarch64-linux-gnu, checks the library's ELF
# (machine, no libOpenCL in NEEDED, same exported names as the host build when there is one) and
# runs those tests under qemu-aarch64 with the cross sysroot.
#   VERUZ_CROSS_BUILD  build directory (default build-arm64)
#   VERUZ_HOST_BUILD   host build directory whose library's exports are compared (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
VERUZ_SETUP_EXTRA="g++-aarch64-linux-gnu qemu-user ${VERUZ_SETUP_EXTRA:-}" ./scripts/setup.sh

build=${VERUZ_CROSS_BUILD:-build-arm64}
host_build=${VERUZ_HOST_BUILD:-build}
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERUZ_BUILD_TOOLS=OFF -DVERUZ_BUILD_BENCH=OFF \
  -DVERUZ_CACHE_DIR="$root/$build/camera-cache/" >/dev/null
cmake --build "$build" -j"$jobs" --target VERUZLib veruz_no_runtime_tests
mkdir -p "$build/camera-cache"

lib=$build/VERUZLib/libVERUZLib.so
fail=0
check() {  # check <description> <command...>
  if "${@:2}"; then echo "cross-test: ok: $1"; else echo "cross-test: FAILED: $1"; fail=1; fi
}
exported_names() { nm -D --defined-only "$1" | awk '{print $NF}' | sed 's/@.*//' | sort -u; }

check "library is AArch64" grep -q "AArch64" <(readelf -h "$lib")
check "no OpenCL library in NEEDED" bash -c "! readelf -d '$lib' | grep NEEDED | grep -qi opencl"
if [ -f "$host_build/CMakeCache.txt" ]; then
  cmake --build "$host_build" --target VERUZLib >/dev/null
  host_lib=$host_build/VERUZLib/libVERUZLib.so
  check "same exported names as $host_lib" \
    diff <(exported_names "$host_lib") <(exported_names "$lib")
else
  echo "cross-test: no host build in $host_build: exported names not compared"
fi

count=$(cd "$build" && ctest -N -L no-runtime | sed -n 's/^Total Tests: //p')
check "tests labelled no-runtime exist ($count)" test "${count:-0}" -gt 0
(cd "$build" && ctest -L no-runtime --output-on-failure -j"$jobs") || fail=1

echo "cross-test: $(($(date +%s) - start)) s"
exit $fail
