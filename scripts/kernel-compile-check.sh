#!/usr/bin/env bash
# The phone compiler's view of the kernel program: VERUZLib/VERUZKernels.cl compiled by clang for
# spir64 as OpenCL C 1.2, 2.0 and 3.0 with real half and without fp64 (as on Adreno and Mali),
# every warning an error except "double precision constant requires cl_khr_fp64" (the kernels'
# unsuffixed constants, which such a device evaluates in float; clang has no flag for that one
# warning, so it is filtered from the output); then SPIR-V at -O0, validated by spirv-val.
# Unused parameters are not warned about: the kernel signatures are fixed by the interface.
# Needs clang-15, llvm-spirv-15 and spirv-tools. Usage: scripts/kernel-compile-check.sh [file.cl]
set -euo pipefail
cd "$(dirname "$0")/.."
kernels=${1:-VERUZLib/VERUZKernels.cl}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for std in CL1.2 CL2.0 CL3.0; do
  ext="-cl_khr_fp64,+cl_khr_fp16"
  [ "$std" = CL3.0 ] && ext="-cl_khr_fp64,-__opencl_c_fp64,+cl_khr_fp16"
  log="$out/$std.log"
  if ! clang-15 -x cl -cl-std="$std" -target spir64 -O0 -c -emit-llvm \
      -Xclang -finclude-default-header -Xclang -cl-ext="$ext" \
      -Wall -Wextra -Wno-unused-parameter -o "$out/$std.bc" "$kernels" 2> "$log"; then
    echo "kernel-compile-check: $std: clang failed"; cat "$log"; status=1; continue
  fi
  doubles=$(grep -c "warning: double precision constant requires cl_khr_fp64" "$log" || true)
  others=$(grep "warning:" "$log" | grep -v "double precision constant requires cl_khr_fp64" || true)
  if [ -n "$others" ]; then
    echo "kernel-compile-check: $std: warnings:"; echo "$others"; status=1
  fi
  llvm-spirv-15 "$out/$std.bc" -o "$out/$std.spv"
  if ! spirv-val "$out/$std.spv"; then
    echo "kernel-compile-check: $std: SPIR-V does not validate"; status=1; continue
  fi
  echo "kernel-compile-check: $std: compiled, $doubles double constants as float, SPIR-V valid"
done
exit $status
