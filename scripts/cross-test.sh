#!/usr/bin/env bash
# AArch64 cross build and test: builds libVERUZLib.so and the tests that need no OpenCL runtime
# (CTest label "no-runtime") with Debian's g++-aarch64-linux-gnu, checks the library's ELF
# (machine, no libOpenCL in NEEDED, same exported names as the host build when there is one) and
# runs those tests under qemu-aarch64 with the cross sysroot.
#   --full             also build every test and run the whole suite on Debian's arm64 PoCL and
#                      ICD loader under qemu (needs root; takes minutes: not for CI)
#   VERUZ_CROSS_BUILD  build directory (default build-arm64)
#   VERUZ_HOST_BUILD   host build directory whose library's exports are compared (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
full=0
if [ "${1:-}" = "--full" ]; then full=1; fi
VERUZ_SETUP_EXTRA="g++-aarch64-linux-gnu qemu-user ${VERUZ_SETUP_EXTRA:-}" ./scripts/setup.sh

build=${VERUZ_CROSS_BUILD:-build-arm64}
case $build in /*) ;; *) build=$root/$build ;; esac
host_build=${VERUZ_HOST_BUILD:-build}
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

# The preset turns the tests on (a cross build has none by default); the kernel cache of the
# test runs goes into the build tree.
cmake --preset cross -B "$build" >/dev/null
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
echo "cross-test: no-runtime set: $(($(date +%s) - start)) s"

if [ $full -eq 0 ]; then exit $fail; fi

# ---- The whole suite on Debian's arm64 PoCL (opt-in) ----
# The arm64 packages are fetched with private apt lists and unpacked into the build tree: the
# machine's dpkg architectures and packages stay as they are.
rt=$build/arm64-runtime
apt_opts=(-o APT::Architectures::=amd64 -o APT::Architectures::=arm64
  -o Dir::State::Lists="$rt/apt/lists" -o Dir::Cache="$rt/apt/cache")
if [ ! -f "$rt/ready" ]; then
  rm -rf "$rt"
  mkdir -p "$rt/apt/lists/partial" "$rt/apt/cache/archives/partial" "$rt/debs" "$rt/root"
  apt-get "${apt_opts[@]}" update -qq
  # Run-time closure of the ICD loader and PoCL, less the C library (the cross sysroot's is used)
  # and the development and sanitizer packages.
  mapfile -t pkgs < <(apt-cache "${apt_opts[@]}" depends --recurse --no-recommends --no-suggests \
      --no-conflicts --no-breaks --no-replaces --no-enhances \
      pocl-opencl-icd:arm64 ocl-icd-libopencl1:arm64 | grep -E '^[a-z0-9].*:arm64$' |
    grep -vE '^(libc6|libc6-dev|libc-dev-bin|linux-libc-dev|libcrypt-dev|libnsl-dev|libtirpc-dev|rpcsvc-proto|libstdc\+\+-12-dev|libobjc-12-dev|libobjc4|libgcc-12-dev|libasan8|libtsan2|libhwasan0|liblsan0|libubsan1|libitm1|libgomp1):arm64$' |
    sort -u)
  (cd "$rt/debs" && apt-get "${apt_opts[@]}" download "${pkgs[@]}" >/dev/null)
  for deb in "$rt"/debs/*.deb; do dpkg-deb -x "$deb" "$rt/root"; done
  libdir=$rt/root/usr/lib/aarch64-linux-gnu
  # One library folder: it is mounted over /usr/lib/aarch64-linux-gnu, so links that leave it
  # (libclang-cpp -> ../llvm-15/lib) become copies.
  cp -a "$rt/root/lib/aarch64-linux-gnu/." "$libdir/"
  find "$libdir" -maxdepth 1 -type l -lname '../*' | while read -r l; do
    cp --remove-destination "$(readlink -f "$l")" "$l"
  done
  ln -sf libOpenCL.so.1 "$libdir/libOpenCL.so"
  # PoCL's data folder: the host's headers plus the arm64 kernel library.
  cp -a /usr/share/pocl "$rt/pocl-share"
  cp "$rt"/root/usr/share/pocl/*.bc "$rt/pocl-share/"
  touch "$rt/ready"
fi

full_start=$(date +%s)
cmake --build "$build" -j"$jobs" -- -k || echo "cross-test: some targets did not build (see above)"
mkdir -p /usr/lib/aarch64-linux-gnu
# qemu-user maps the sysroot only for some path calls (not faccessat2, which PoCL's file checks
# use), so the arm64 libraries and PoCL's data are mounted at their own paths in a private mount
# namespace of this run.
status=0
OCL_ICD_VENDORS=$rt/root/etc/OpenCL/vendors unshare -m --propagation private bash -c '
  mount --bind "$1/pocl-share" /usr/share/pocl &&
  mount --bind "$1/root/usr/lib/aarch64-linux-gnu" /usr/lib/aarch64-linux-gnu &&
  cd "$2" && ctest --output-on-failure -j"$3" --timeout 900' _ "$rt" "$build" "$jobs" || status=1
echo "cross-test: full suite on arm64 PoCL: $(($(date +%s) - full_start)) s"
[ $status -eq 0 ] || fail=1
exit $fail
