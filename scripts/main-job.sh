#!/usr/bin/env bash
# The main job: installs what is missing, builds (build/, shared with scripts/test.sh), and removes
# a real lens distortion. A 4000x3000 test chart is photographed through a known camera model
# (OpenCV's forward distortion, independent of the library); that model's calibration file gives
# the mesh (mesh --calibration); the library dewarps the photo to 3840x2160 on the emulated
# Qualcomm-like device; the result is checked against the reference model and compared with
# OpenCV's own undistortion, and the grid's straightness is measured before and after. Writes
# out/photo.png (the distorted frame), out/dewarped.png and out/before-after.png.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${VERUZ_MAIN_BUILD_DIR:-build}  # build/ unless told otherwise
# Same configuration as scripts/test.sh, so both commands share one build.
cmake --preset test -B "$build" >/dev/null
echo "main-job: building the library, the emulated runtime and veruz-warp in $build/ ($jobs jobs)"
# One line per finished target, so a first build (about two minutes on two cores) shows progress.
cmake --build "$build" -j"$jobs" --target veruz-warp devsim_all |
  { grep --line-buffered -E '^\[ *[0-9]+%\] Built target' || true; } | sed -u 's/^/  /'
stage() { echo "main-job: $*"; }
mkdir -p "$build/camera-cache" "$build/pocl-cache" out

# The emulated phone runtime: the library finds its libOpenCL.so on the loader search path.
export LD_LIBRARY_PATH="$PWD/$build/devicesim/qualcomm${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export VERUZ_SIM_PROFILE=qualcomm
export POCL_CACHE_DIR="$PWD/$build/pocl-cache"
tool=$build/tools/veruz-warp

stage "a 4000x3000 test chart, photographed through a barrel lens (OpenCV's forward model)"
$tool chart --size 4000x3000 --format 17 -o out/chart.nv21 >/dev/null
# The camera: OpenCV's pinhole model with a strong barrel distortion, as a calibration file.
cp scripts/main-job-camera.yml out/camera.yml
$tool distort -i out/chart.nv21 --calibration out/camera.yml -o out/photo.nv21 >/dev/null
stage "the mesh from the calibration file (node count for an interpolation error of 0.1 px)"
$tool mesh --calibration out/camera.yml --out-size 3840x2160 --max-error 0.1 -o out/lens-mesh.txt
stage "ten dewarps of the photo on the emulated Qualcomm-like device, checked against the model"
$tool dewarp -i out/photo.nv21 --size 4000x3000 -m out/lens-mesh.txt --out-size 3840x2160 \
  --platform qualcomm --frames 10 --check -o out/dewarped.nv21 | tee out/dewarp.log
stage "OpenCV's own undistortion of the photo, and the grid measured in each picture"
$tool undistort -i out/photo.nv21 --calibration out/camera.yml --out-size 3840x2160 \
  -o out/opencv-undistorted.nv21 >/dev/null
# The chart's grid crossings, located in each picture: in the photo where the camera model puts
# them, in the dewarped frame as the centred 3840x2160 crop of the chart (crop offsets 80, 420).
before=$($tool measure -i out/photo.nv21 --size 4000x3000 --chart 4000x3000 \
  --chart-through out/camera.yml)
after=$($tool measure -i out/dewarped.nv21 --size 3840x2160 \
  --reference out/opencv-undistorted.nv21 --chart 4000x3000 --chart-offset 80,420)
echo "$before" >out/measure-before.txt
echo "$after" >out/measure-after.txt
stage "PNG pictures"
$tool png -i out/photo.nv21 --size 4000x3000 -o out/photo.png >/dev/null
$tool png -i out/dewarped.nv21 --size 3840x2160 -o out/dewarped.png >/dev/null
$tool png -i out/photo.nv21 --size 4000x3000 --after out/dewarped.nv21 --after-size 3840x2160 \
  --downscale 2 -o out/before-after.png >/dev/null

num() { sed -n "s/.*$1 \([-+0-9.]*\) .*/\1/p" <<<"$2" | head -1; }
echo
echo "main-job: the lens distortion removed. Straightness of the chart's grid (RMS distance of its"
echo "  crossings from their fitted lines): before $(num straightness "$before") px, after" \
  "$(num straightness "$after") px (OpenCV's undistortion: $(num reference "$after") px)."
echo "  PSNR against OpenCV's undistortion of the same photo: $(num PSNR "$after") dB (luma)."
echo "  Reference model: $(sed -n 's/^check: \(.* samples differ.*\)/\1/p' out/dewarp.log)."
echo "main-job: done in $(( $(date +%s) - start )) s. Pictures:"
for f in photo.png dewarped.png before-after.png; do echo "  $PWD/out/$f"; done
echo "Raw frames, calibration and mesh: $PWD/out/photo.nv21, out/dewarped.nv21,"
echo "  out/opencv-undistorted.nv21, out/camera.yml, out/lens-mesh.txt"
