#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR WORK_DIR LIBDIR CONSUMER_SOURCE SOURCE_TREE
# 1. `cmake --install` (default component) holds exactly the library, its public headers and the
#    package files; the dev component holds the emulated runtime (and the tool when built).
# 2. Every installed header compiles on its own with the installed include flags.
# 3. The consumer builds through find_package(VERUZLib) and through pkg-config, links no OpenCL
#    library, and runs on the installed emulated Qualcomm runtime.
# 4. The consumer builds with the source tree as its subdirectory, linking the alias
#    VERUZLib::VERUZLib; that build holds the library alone (no tests, tool or emulated runtime).
set -euo pipefail
build=$1 work=$2 libdir=$3 consumer=$4 source_tree=$5
prefix=$work/prefix dev=$work/dev
rm -rf "$work"
mkdir -p "$work"
fail() { echo "packaging: FAILED: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cmake --install "$build" --prefix "$dev" --component dev >"$work/install-dev.log"

# 1. What each component installs.
while IFS= read -r f; do
  case "$f" in
    "$libdir"/libVERUZLib.so | include/VERUZLib/*.h | "$libdir"/cmake/VERUZLib/*.cmake | \
      "$libdir"/pkgconfig/VERUZLib.pc) ;;
    *) fail "default install holds $f" ;;
  esac
done < <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
expected_headers="clruntime/OpenclEntryPointList.h clruntime/OpenclSymbols.h clruntime/VERUZExport.h
GPUEng/ErrorLine.h GPUEng/OpenCLEngine.h VERUZLib/GPUParam.h VERUZLib/VERUZLib.h
VERUZLib/VERUZLibInterface.h VERUZLib/VERUZResourceManager.h VERUZLib/VERUZVersion.h"
diff <(tr ' ' '\n' <<<"$expected_headers" | LC_ALL=C sort) \
  <(cd "$prefix/include/VERUZLib" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) ||
  fail "installed headers differ from the public header set (< expected, > installed)"
for f in "$libdir"/libVERUZLib.so "$libdir"/cmake/VERUZLib/VERUZLibConfig.cmake \
  "$libdir"/cmake/VERUZLib/VERUZLibTargets.cmake "$libdir"/pkgconfig/VERUZLib.pc; do
  [ -e "$prefix/$f" ] || fail "default install lacks $f"
done
devsim=$dev/$libdir/VERUZLib/devicesim/qualcomm
[ -e "$devsim/libOpenCL.so" ] || fail "dev component lacks the emulated runtime ($devsim)"
[ ! -e "$dev/$libdir/libOpenCL.so" ] || fail "dev component puts libOpenCL.so into $libdir"
[ ! -e "$dev/$libdir/libVERUZLib.so" ] || fail "dev component holds the product library"
if [ -e "$dev/bin/veruz-warp" ]; then
  # Both components in one prefix: the tool finds the library beside it, without LD_LIBRARY_PATH.
  cmake --install "$build" --prefix "$dev" >>"$work/install-dev.log"
  env -u LD_LIBRARY_PATH "$dev/bin/veruz-warp" --help >/dev/null || fail "installed veruz-warp does not run"
fi
echo "packaging: ok: installed files"

# 2. Each public header on its own.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a cflags <<<"$(pkg-config --cflags VERUZLib)"
while IFS= read -r h; do
  printf '#include "%s"\n' "$h" >"$work/one_header.cpp"
  "$CXX" -std=c++17 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror -fsyntax-only \
    "${cflags[@]}" "$work/one_header.cpp" ||
    fail "installed header $h does not compile on its own"
done < <(cd "$prefix/include/VERUZLib" && find . -name '*.h' | sed 's|^\./||' | sort)
echo "packaging: ok: every installed header compiles on its own"

# 3. The consumer, both ways.
for way in cmake-package pkg-config; do
  out=$work/consumer-$way
  pc=OFF
  [ "$way" = pkg-config ] && pc=ON
  cmake -S "$consumer" -B "$out" -DCMAKE_PREFIX_PATH="$prefix" -DVERUZ_CONSUMER_PKGCONFIG=$pc \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" >"$out.log" 2>&1 ||
    { cat "$out.log"; fail "consumer configure ($way)"; }
  cmake --build "$out" >>"$out.log" 2>&1 || { cat "$out.log"; fail "consumer build ($way)"; }
  needed=$(readelf -d "$out/veruz_consumer" | grep NEEDED)
  grep -q "libVERUZLib.so" <<<"$needed" || fail "consumer ($way) does not need libVERUZLib.so"
  ! grep -qi "opencl" <<<"$needed" || fail "consumer ($way) links an OpenCL library"
  env LD_LIBRARY_PATH="$prefix/$libdir:$devsim" VERUZ_SIM_PROFILE=qualcomm \
    "$out/veruz_consumer" || fail "consumer run ($way)"
  echo "packaging: ok: consumer through $way"
done

# 4. The source tree as a subdirectory of the consumer; its kernel cache goes into the work folder.
out=$work/consumer-add_subdirectory
cmake -S "$consumer" -B "$out" -DVERUZ_CONSUMER_SOURCE_TREE="$source_tree" \
  -DVERUZ_CACHE_DIR="$out/camera-cache/" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  >"$out.log" 2>&1 || { cat "$out.log"; fail "consumer configure (add_subdirectory)"; }
cmake --build "$out" -j2 >>"$out.log" 2>&1 || { cat "$out.log"; fail "consumer build (add_subdirectory)"; }
for d in tests tools devicesim bench; do
  [ ! -e "$out/veruz/$d" ] || fail "add_subdirectory build holds $d/"
done
mkdir -p "$out/camera-cache"
env LD_LIBRARY_PATH="$devsim" VERUZ_SIM_PROFILE=qualcomm "$out/veruz_consumer" ||
  fail "consumer run (add_subdirectory)"
[ -s "$out/camera-cache/GPUWarpKernel.bin" ] || fail "add_subdirectory build ignores VERUZ_CACHE_DIR"
echo "packaging: ok: consumer through add_subdirectory"
