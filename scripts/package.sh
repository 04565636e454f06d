#!/usr/bin/env bash
# Builds the Debian package ktazelmo from the Release build in build/ (the tree scripts/test.sh
# makes; what is already built is not built again) and prints the package file's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" >&2
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release >&2
rm -f "$here"/build/package/ktazelmo_*.deb
(cd "$here/build" && cpack --config CPackConfig.cmake >&2)
package=$(ls "$here"/build/package/ktazelmo_*.deb)
echo "$package"
