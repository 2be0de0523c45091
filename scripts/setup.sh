#!/usr/bin/env bash
# Installs the Debian packages the build, tests, tools and benchmarks need; idempotent.
# Runs apt-get update at most once, and only when something is missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  opencl-headers opencl-clhpp-headers ocl-icd-opencl-dev pocl-opencl-icd
  libpng-dev libcli11-dev
  oclgrind libopencv-dev opencv-doc
  liblensfun-data-v1 liblensfun-dev
  python3 python3-venv python3-numpy python3-pytest python3-opencv
)
if [ "${VERUZ_SETUP_EXTRA:-}" != "" ]; then
  # shellcheck disable=SC2206
  packages+=(${VERUZ_SETUP_EXTRA})
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
