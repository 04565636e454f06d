#!/usr/bin/env bash
# Log transcoder benchmark: in-process figures of every conversion type, then whole processes
# timed directly (no shell in between): logconv for Varkel -> ASC and ASC -> Varkel next to
# `wc -l` and `cat in > out` on the same files. Medians of RUNS runs.
#   scripts/bench-logtranscoder.sh [build folder (default build)] [frames (default 1000000)] [runs (default 5)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
frames=${2:-1000000}
runs=${3:-5}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_logtranscoder logconv
"$build/bin/bench_logtranscoder" "$frames" --no-python

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/bench_logtranscoder" "$frames" --generate "$work" >/dev/null
"$build/bin/logconv" -q 1 "$work/in.log" "$work/in.asc"

# Median of the elapsed and the CPU (user + system) seconds of one command, run directly by
# GNU time.
measure() {
    local label=$1; shift
    : >"$work/runs"
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null
        awk '{ print $1, $2 + $3 }' "$work/time" >>"$work/runs"
    done
    local m=$(( (runs + 1) / 2 ))
    local wall cpu
    wall=$(cut -d' ' -f1 "$work/runs" | sort -n | sed -n "${m}p")
    cpu=$(cut -d' ' -f2 "$work/runs" | sort -n | sed -n "${m}p")
    printf '%-28s wall %6.3f s   cpu %6.3f s\n' "$label" "$wall" "$cpu"
}

echo
echo "whole processes, median of $runs runs ($frames frames)"
measure "wc -l in.log" wc -l "$work/in.log"
measure "wc -l in.asc" wc -l "$work/in.asc"
measure "cat in.log > out" sh -c 'exec cat "$1" > "$2"' sh "$work/in.log" "$work/cat.out"
measure "logconv 1 Varkel -> ASC" "$build/bin/logconv" -q 1 "$work/in.log" "$work/out.asc"
measure "logconv 4 ASC -> Varkel" "$build/bin/logconv" -q 4 "$work/in.asc" "$work/out.log"
