#!/usr/bin/env bash
# The lens workflow on real photos: calibrates from OpenCV's chessboard samples left01..left14.jpg
# (Debian package opencv-doc, read where the package installs them), makes a 33x25 mesh with
# mesh --calibration, dewarps every photo with the library on the emulated Qualcomm-like runtime
# and compares with OpenCV's undistortion of the same photo: luma PSNR >= 45 dB, board
# straightness within 0.02 px of OpenCV's, corners within 0.1 px RMS of OpenCV's.
#   VERUZ_BUILD_DIR      build with the tool and the emulated runtime (default build; built here
#                        when the tool is missing)
#   VERUZ_VALIDATE_WORK  scratch directory (default <build>/validate-calibration)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VERUZ_BUILD_DIR:-build}
photos=/usr/share/doc/opencv-doc/examples/data
if [ ! -f "$photos/left01.jpg" ]; then
  echo "validate-calibration: $photos/left01.jpg is missing: install opencv-doc (scripts/setup.sh)"
  exit 1
fi
tool=$build/tools/veruz-warp
if [ ! -x "$tool" ]; then
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target veruz-warp devsim_all >/dev/null
fi
if [ -z "${VERUZ_SIM_PROFILE:-}" ]; then
  export LD_LIBRARY_PATH="$build/devicesim/qualcomm${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export VERUZ_SIM_PROFILE=qualcomm
  export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$build/pocl-cache}
fi
work=${VERUZ_VALIDATE_WORK:-$build/validate-calibration}
rm -rf "$work" && mkdir -p "$work" "$build/camera-cache"
list=()
for n in 01 02 03 04 05 06 07 08 09 11 12 13 14; do list+=("$photos/left$n.jpg"); done

"$tool" calibrate --board 9x6 --square 0.025 -o "$work/camera.yml" "${list[@]}" | tail -3
"$tool" mesh --calibration "$work/camera.yml" --nodes 33x25 -o "$work/mesh.txt"
fail=0
for photo in "${list[@]}"; do
  name=$(basename "$photo" .jpg)
  f=$work/$name
  "$tool" import -i "$photo" -o "$f.nv21" >/dev/null
  "$tool" dewarp -i "$f.nv21" --size 640x480 -m "$work/mesh.txt" --check -o "$f-library.nv21" \
    > "$f-dewarp.log" || { cat "$f-dewarp.log"; fail=1; continue; }
  "$tool" undistort -i "$f.nv21" --calibration "$work/camera.yml" -o "$f-opencv.nv21" >/dev/null
  raw=$("$tool" measure -i "$f.nv21" --size 640x480 --board 9x6 | sed -n 's/.*straightness \([0-9.]*\) px.*/\1/p')
  if out=$("$tool" measure -i "$f-library.nv21" --size 640x480 --board 9x6 \
      --reference "$f-opencv.nv21" --min-psnr 45 --max-straightness-gap 0.02 \
      --max-corner-rms 0.1 2>&1); then status=ok; else status=FAILED; fail=1; fi
  psnr=$(sed -n 's/.*PSNR \([0-9.]*\) dB.*/\1/p' <<<"$out")
  mean=$(sed -n 's/.*mean difference \([-+0-9.]*\) DN.*/\1/p' <<<"$out")
  st=$(sed -n 's/.*straightness \([0-9.]*\) px.*reference \([0-9.]*\) px.*/\1 \2/p' <<<"$out")
  corner=$(sed -n 's/.*against the reference: max \([0-9.]*\) px, RMS \([0-9.]*\) px.*/\2 px RMS, max \1/p' <<<"$out")
  printf 'validate-calibration: %s: PSNR %s dB (mean %s DN), straightness raw %s px, library %s px, OpenCV %s px, corners %s px from OpenCV: %s\n' \
    "$name" "$psnr" "$mean" "$raw" ${st:-"? ?"} "${corner:-?}" "$status"
  [ "$status" = ok ] || echo "$out"
done
if [ $fail -eq 0 ]; then echo "validate-calibration: all photos pass"; else echo "validate-calibration: FAILED"; fi
exit $fail
