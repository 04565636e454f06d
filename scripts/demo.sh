#!/usr/bin/env bash
# The main job: a diagnostic session against the simulated vehicle interface. Installs what is
# missing, builds into build/, registers the pass-thru library in a registry kept under
# build/state/, gives the simulated device its router-link port, and runs hx-diag, which loads the
# library by path, scans, opens the first device, connects CAN and an ISO 15765 channel to the
# simulated engine ECU, reads its VIN, part and serial numbers and stored DTCs, prints them and
# closes everything; then sends one CAN request to the ECU and prints it and the answer, and
# downloads a generated 64 KiB image to the ECU with hx-diag flash. The router server starts on
# demand and ends by itself once its last client is gone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release

state="$here/build/state"
export HX_REGISTRY_ROOT="$state/registry"
export HX_PROFILE_DIR="$state/profile"
export HX_RUNTIME_DIR="$state/runtime"
mkdir -p "$HX_REGISTRY_ROOT" "$HX_PROFILE_DIR" "$HX_RUNTIME_DIR"

echo "== registering the library"
"$here/scripts/register.sh" "$here/build" --log-dir "$state/logs" --logging 7

# The router engine listens on the port of its port file; keep one the user already set.
port_file="$HX_PROFILE_DIR/VNI_Relay_Core32.ini"
if [ ! -f "$port_file" ]; then
  printf '[TCP]\nPort=%s\n' "${HX_ENGINE_PORT:-7501}" > "$port_file"
fi
echo "   router-link port: $(sed -n 's/^Port=//p' "$port_file")"

diag=("$here/build/bin/hx-diag" --library "$here/build/bin/hxKTAZelmo050032.so")
echo
echo "== diagnostic session (hx-diag)"
status=0
"${diag[@]}" || status=$?
echo
echo "== CAN request to the simulated ECU (hx-diag send 7E0#02010D)"
"${diag[@]}" send 7E0#02010D || status=$?
echo
echo "== download of a 64 KiB image to the ECU (hx-diag flash)"
image="$state/demo-image.bin"
head -c 65536 /dev/urandom > "$image"
"${diag[@]}" flash "$image" || status=$?

# The router server ends a short while after its last client left; wait for it (bounded).
server="$here/build/bin/HX_RouterServer"
for _ in $(seq 1 100); do
  pgrep -f "^$server" > /dev/null || break
  sleep 0.1
done
if pgrep -f "^$server" > /dev/null; then
  echo "demo.sh: the router server is still running after 10 s" >&2
  [ "$status" -ne 0 ] || status=1
else
  echo
  echo "== router server ended; no processes left behind"
fi
echo "   debug log: $state/logs/J2534KTAZelmo.csv"
exit "$status"
