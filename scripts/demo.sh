#!/usr/bin/env bash
# The main job: installs what is missing, builds into build/, registers the pass-thru library in a
# registry kept under build/state/, and loads the library as an application would, showing what
# it found at load (settings, debug log path).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"

state="$here/build/state"
export HX_REGISTRY_ROOT="$state/registry"
export HX_PROFILE_DIR="$state/profile"
export HX_RUNTIME_DIR="$state/runtime"
mkdir -p "$HX_REGISTRY_ROOT" "$HX_PROFILE_DIR" "$HX_RUNTIME_DIR"

echo "== registering the library"
"$here/scripts/register.sh" "$here/build" --log-dir "$state/logs" --logging 7
echo
echo "== loading the library"
"$here/build/bin/hx-loadcheck" "$here/build/bin/hxKTAZelmo050032.so"
