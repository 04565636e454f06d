#!/usr/bin/env bash
# Registers the pass-thru library of a built tree in the registry stand-in.
# Usage: scripts/register.sh [BUILD_DIR] [hx-register options...]
#   BUILD_DIR defaults to build/; options as in `hx-register --help` (e.g. --log-dir DIR --logging 7,
#   or --remove). The registry root is $HX_REGISTRY_ROOT (default /var/lib/ktazelmo/registry).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
if (($#)) && [ -d "$1" ]; then
  build=$(cd "$1" && pwd)
  shift
fi
tool="$build/bin/hx-register"
library="$build/bin/hxKTAZelmo050032.so"
if [ ! -x "$tool" ] || [ ! -f "$library" ]; then
  echo "register.sh: $build is not a built tree (run scripts/build.sh $build first)" >&2
  exit 2
fi
exec "$tool" --library "$library" "$@"
