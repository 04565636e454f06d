#!/usr/bin/env bash
# Cross-builds for Windows what builds there so far, for x86-64 and i686, and runs the x86-64
# platform tests under wine64 (the i686 build only has to build: there is no 32-bit Wine here).
# Usage: scripts/test-windows.sh [BUILD_ROOT]   (default: ./build-windows)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$here/build-windows}
parts=${HX_WINDOWS_PARTS:-platform;wire}
test_parts=${HX_WINDOWS_TEST_PARTS:-platform;wire}
targets=${HX_WINDOWS_TARGETS:-platform_tests platform_test_helper wire_tests}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -x "$wine64" ]; then
  echo "wine64 not found: run scripts/install-windows-deps.sh" >&2
  exit 1
fi

for arch in x86_64 i686; do
  dir=$root/$arch
  cmake -S "$here" -B "$dir" -G Ninja "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/mingw-$arch.cmake" \
    -DHX_BENCH=OFF -DHX_PARTS="$parts" -DHX_TEST_PARTS="$test_parts"
  # shellcheck disable=SC2086 # the target list is meant to split
  cmake --build "$dir" --target $targets
done

# A prefix of our own, so a run neither depends on nor changes the user's Wine setup.
export WINEPREFIX=${WINEPREFIX:-$root/wineprefix}
export WINEDEBUG=-all
if [ ! -d "$WINEPREFIX" ]; then
  "$wine64" wineboot -i >/dev/null 2>&1 || true
fi
status=0
ctest --test-dir "$root/x86_64" --output-on-failure -j "$(nproc)" --timeout 120 || status=$?
wineserver -k >/dev/null 2>&1 || true
exit $status
