#!/usr/bin/env bash
# Builds and runs the log transcoder benchmark: every conversion type over a generated log,
# next to `wc -l` and python-can on the same files.
#   scripts/bench-logtranscoder.sh [build folder (default build)] [frames (default 1000000)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
frames=${2:-1000000}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_logtranscoder
"$build/bin/bench_logtranscoder" "$frames"
