#!/usr/bin/env bash
# The Python package as a user installs it: a fresh virtual environment, `pip install ./python`
# (scikit-build-core builds the libraries and the emulated runtime with CMake; the build
# requirements and numpy come from PyPI), then the package's tests against the installed copy.
# The tool comparisons use build/'s veruz-warp (scripts/test.sh builds it) when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
VERUZ_SETUP_EXTRA="python3-venv" ./scripts/setup.sh
venv=${VERUZ_PYTHON_VENV:-build/python-venv}
rm -rf "$venv"
/usr/bin/python3 -m venv "$venv"
"$venv/bin/pip" install -q --upgrade pip
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)} \
  "$venv/bin/pip" install -q ./python pytest
tool=""
if [ -x build/tools/veruz-warp ]; then tool=$PWD/build/tools/veruz-warp; fi
# Run from outside the source tree, so that `import veruz` is the installed package.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for runtime in qualcomm mali; do
  (cd "$work" && env -u PYTHONPATH -u VERUZ_LIBRARY -u VERUZ_MOTION_LIBRARY \
     -u VERUZ_DESKTOP_LIBRARY -u VERUZ_EMULATED_RUNTIME_DIR VERUZ_RUNTIME=$runtime \
     VERUZ_TOOL="$tool" POCL_CACHE_DIR="$work/pocl-cache" \
     "$OLDPWD/$venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests")
done
"$venv/bin/python" -c "import veruz, os; print('python: installed', veruz.__file__)"
