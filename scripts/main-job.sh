#!/usr/bin/env bash
# The main job: installs what is missing, builds (build/, shared with scripts/test.sh), makes a
# 4000x3000 test chart and a barrel-distortion mesh, dewarps the chart to 3840x2160 on the
# emulated Qualcomm-like device, checks the result against the reference model, and writes
# out/chart.png, out/dewarped.png and out/before-after.png.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${VERUZ_MAIN_BUILD_DIR:-build}  # build/ unless told otherwise
# Same configuration as scripts/test.sh, so both commands share one build.
cmake --preset test -B "$build" >/dev/null
echo "main-job: building the library, the emulated runtime and veruz-warp in $build/ ($jobs jobs)"
cmake --build "$build" -j"$jobs" --target veruz-warp devsim_all >/dev/null
mkdir -p "$build/camera-cache" "$build/pocl-cache" out

# The emulated phone runtime: the library finds its libOpenCL.so on the loader search path.
export LD_LIBRARY_PATH="$PWD/$build/devicesim/qualcomm${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export VERUZ_SIM_PROFILE=qualcomm
export POCL_CACHE_DIR="$PWD/$build/pocl-cache"
tool=$build/tools/veruz-warp

$tool chart --size 4000x3000 --format 17 -o out/chart.nv21
$tool mesh --size 4000x3000 --nodes 41x31 --k1 -0.12 --k2 0.02 -o out/barrel-mesh.txt
$tool dewarp -i out/chart.nv21 --size 4000x3000 -m out/barrel-mesh.txt --out-size 3840x2160 \
  --platform qualcomm --frames 10 --check -o out/dewarped.nv21
$tool png -i out/chart.nv21 --size 4000x3000 -o out/chart.png
$tool png -i out/dewarped.nv21 --size 3840x2160 -o out/dewarped.png
$tool png -i out/chart.nv21 --size 4000x3000 --after out/dewarped.nv21 --after-size 3840x2160 \
  --downscale 2 -o out/before-after.png

echo
echo "main-job: done in $(( $(date +%s) - start )) s. Pictures:"
for f in chart.png dewarped.png before-after.png; do echo "  $PWD/out/$f"; done
echo "Raw frames and the mesh: $PWD/out/chart.nv21, out/dewarped.nv21, out/barrel-mesh.txt"
