#!/usr/bin/env bash
# Stabilisation figures on simulated footage whose true motion is known: `simulate` films the chart
# through a lens with hand shake, a rolling shutter and a gyro log with noise, bias and a time
# offset; `stabilise` removes shake, wobble and the lens in one mesh per frame (the library dewarps
# on the emulated Qualcomm-like runtime); veruz-stabilise-figures measures against the truth and,
# with --require, fails when a figure misses its bound. Runs: offline; causal (lookahead 4);
# offline without the per-row rotation (wobble); --sync (time offset from the footage); a still
# frame through the static lens mesh (lens straightness).
#   VERUZ_BUILD_DIR       build with the tool and the emulated runtime (default build)
#   VERUZ_STAB_WORK       scratch directory (default <build>/stabilise-figures)
#   VERUZ_STAB_SIZE       frame size (default 320x240)
#   VERUZ_STAB_FRAMES     frames (default 40, at 30 fps)
#   VERUZ_STAB_CALIBRATION lens (default: the main job's 4000x3000 lens, scaled to the size)
#   VERUZ_STAB_SHAKE      shake amplitude in degrees (default 1)
#   VERUZ_STAB_PAN        slow pan in degrees per second (default 0)
#   VERUZ_STAB_PREVIEW    directory for before/after PNGs and the angle plot (default none)
#   VERUZ_STAB_REQUIRE    1 (default): fail when a figure misses its bound
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VERUZ_BUILD_DIR:-build}
tool=$build/tools/veruz-warp
figures=$build/tools/veruz-stabilise-figures
if [ ! -x "$tool" ] || [ ! -x "$figures" ]; then
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" \
    --target veruz-warp veruz-stabilise-figures devsim_all >/dev/null
fi
if [ -z "${VERUZ_SIM_PROFILE:-}" ]; then
  export LD_LIBRARY_PATH="$build/devicesim/qualcomm${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export VERUZ_SIM_PROFILE=qualcomm
  export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$build/pocl-cache}
fi
work=${VERUZ_STAB_WORK:-$build/stabilise-figures}
size=${VERUZ_STAB_SIZE:-320x240}
frames=${VERUZ_STAB_FRAMES:-40}
shake=${VERUZ_STAB_SHAKE:-1}
require=()
[ "${VERUZ_STAB_REQUIRE:-1}" = 1 ] && require=(--require)
rm -rf "$work" && mkdir -p "$work" "$build/camera-cache"
cal=${VERUZ_STAB_CALIBRATION:-}
if [ -z "$cal" ]; then
  cal=$work/camera.yml
  cp scripts/main-job-camera.yml "$cal"
fi
readout=25
offset=12.5
sim=$work/sim
"$tool" simulate --calibration "$cal" --size "$size" --frames "$frames" --fps 30 \
  --readout-ms $readout --amplitude-deg "$shake" --pan-deg-s "${VERUZ_STAB_PAN:-0}" \
  --time-offset-ms $offset --gyro-format gcsv \
  --gyro-rate 400 -o "$sim" | tail -3
"$tool" simulate --calibration "$cal" --size "$size" --frames 1 --readout-ms $readout \
  --amplitude-deg 0 --gyro-noise 0 --gyro-bias 0,0,0 -o "$work/still" >/dev/null
common=(--calibration "$sim/lens.yml" --gyro "$sim/gyro.gcsv" --frames "$sim/frames.nv21"
  --size "$size" --frame-times "$sim/frame-times.txt" --margin 0.1)
preview=()
[ -n "${VERUZ_STAB_PREVIEW:-}" ] && preview=(--preview "$VERUZ_STAB_PREVIEW" --preview-every 10)

run() {  # name, then stabilise's options
  local name=$1
  shift
  "$tool" stabilise "${common[@]}" "$@" -o "$work/$name.nv21" > "$work/$name.log" ||
    { cat "$work/$name.log"; exit 1; }
  grep -E '^(sync|stabilise|timing|figures|note):' "$work/$name.log" | sed "s/^/  $name: /"
}
echo "stabilise-figures: offline"
run offline --readout-ms $readout --time-offset-ms $offset --offline --smoothing 0.5 \
  --path-out "$work/offline-path.csv" --meshes-out "$work/offline-meshes.f32" "${preview[@]}"
run unrolled --readout-ms 0 --time-offset-ms $offset --offline --smoothing 0.5
run sync --readout-ms $readout --sync --offline --smoothing 0.5
echo "stabilise-figures: causal, lookahead 4"
run causal --readout-ms $readout --time-offset-ms $offset --lookahead 4 --smoothing 1 \
  --path-out "$work/causal-path.csv" --meshes-out "$work/causal-meshes.f32"
"$figures" --sim "$sim" --write-static-mesh "$work/static-mesh.txt" >/dev/null
"$tool" dewarp -i "$work/still/frames.nv21" --size "$size" -m "$work/static-mesh.txt" \
  -o "$work/still-dewarped.nv21" >/dev/null

status=0
echo "stabilise-figures: offline against the truth"
"$figures" --sim "$sim" --stabilised "$work/offline.nv21" --path "$work/offline-path.csv" \
  --unrolled "$work/unrolled.nv21" --meshes "$work/offline-meshes.f32" \
  --still-out "$work/still-dewarped.nv21" --sync-log "$work/sync.log" \
  --truth-out "$work/truth.nv21" "${require[@]}" | sed 's/^/  /' || status=1
echo "stabilise-figures: causal (lookahead 4) against the truth"
"$figures" --sim "$sim" --stabilised "$work/causal.nv21" --path "$work/causal-path.csv" \
  --meshes "$work/causal-meshes.f32" "${require[@]}" | sed 's/^/  /' || status=1
[ $status = 0 ] && echo "stabilise-figures: all figures within their bounds" ||
  echo "stabilise-figures: FAILED"
exit $status
