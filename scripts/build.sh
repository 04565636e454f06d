#!/usr/bin/env bash
# Usage: scripts/build.sh BUILD_DIR [extra cmake arguments...]
# Compiles through ccache when it is installed; paths are hashed relative to the checkout, so
# another checkout (a worktree, CI's clone) reuses the same cache entries.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build}; shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$dir" -G Ninja "${launcher[@]}" "$@"
cmake --build "$dir" -j "$(nproc)"
