#!/usr/bin/env bash
# Installs what is missing, builds into build/ (Release, with the benchmarks) and runs the whole
# test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release
cd "$here/build"
ctest --output-on-failure -j "$(nproc)" "$@"
