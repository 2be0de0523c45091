#!/usr/bin/env bash
# The stabilisation demo: installs what is missing and builds like scripts/main-job.sh, then films
# the chart through the main job's lens (4000x3000 calibration, scaled to 1280x960) as a shaking
# phone would: 1 degree of hand shake at 1-12 Hz, a 25 ms rolling-shutter readout, 3 s at 30 fps,
# a 400 Hz gyro log with noise, bias and a 12.5 ms time offset. `stabilise` removes the shake, the
# wobble and the lens in one mesh per frame and the library dewarps every frame on the emulated
# Qualcomm-like device; the figures are measured against the simulation's truth
# (scripts/stabilise-figures.sh) and the pictures written to out/stabilise/.
#   VERUZ_DEMO_SIZE, VERUZ_DEMO_FRAMES  frame size and count (default 1280x960, 90)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${VERUZ_MAIN_BUILD_DIR:-build}
cmake --preset test -B "$build" >/dev/null
echo "stabilise-demo: building the library, the motion library, the emulated runtime and the tools in $build/ ($jobs jobs)"
cmake --build "$build" -j"$jobs" --target veruz-warp veruz-stabilise-figures devsim_all >/dev/null
out=out/stabilise
size=${VERUZ_DEMO_SIZE:-1280x960}
rm -rf "$out" && mkdir -p "$out"
VERUZ_BUILD_DIR=$build VERUZ_STAB_WORK=$out/work VERUZ_STAB_SIZE=$size \
  VERUZ_STAB_FRAMES=${VERUZ_DEMO_FRAMES:-90} VERUZ_STAB_PREVIEW=$out \
  ./scripts/stabilise-figures.sh | tee "$out/figures.txt"
tool=$build/tools/veruz-warp
w=${size%x*}
h=${size#*x}
frame_bytes=$((w * h * 3 / 2))
# One frame before and after, and the truth, side by side at half size.
for pair in "work/sim/frames.nv21:raw" "work/offline.nv21:stabilised" "work/truth.nv21:truth"; do
  dd if="$out/${pair%%:*}" of="$out/work/${pair##*:}-30.nv21" bs=$frame_bytes skip=30 count=1 \
    status=none
done
"$tool" png -i "$out/work/raw-30.nv21" --size "$size" --after "$out/work/stabilised-30.nv21" \
  --after-size "$size" --downscale 2 -o "$out/before-after.png" >/dev/null
"$tool" png -i "$out/work/stabilised-30.nv21" --size "$size" --after "$out/work/truth-30.nv21" \
  --after-size "$size" --downscale 2 -o "$out/stabilised-truth.png" >/dev/null
echo
echo "stabilise-demo: done in $(( $(date +%s) - start )) s. Pictures in $PWD/$out:"
echo "  before-after.png (frame 30: shaky, rolling-shutter and lens-distorted input | stabilised)"
echo "  stabilised-truth.png (frame 30: stabilised | the scene rendered from the smoothed orientation)"
echo "  angles.png (camera angles from the gyro and the smoothed path), frame-*.png (every 10th frame)"
