#!/usr/bin/env bash
# Checks the installed forms of the stack, as CI runs it after the tests:
#  1. builds the Debian package (scripts/package.sh; reuses the Release build in build/);
#  2. installs the tree with `cmake --install` into a scratch prefix and, in a scratch registry that
#     already holds another vendor's entries, registers it with the installed utility ("create"),
#     checks what that wrote, runs the installed hx-diag and hx-pdu against the installed simulated
#     device, unregisters it ("delete") and checks nothing of ours is left and the other vendor's
#     entries are untouched;
#  3. as root, on a machine without the package and without /var/lib/ktazelmo: the same with the
#     package (installed by apt-get beside another vendor's entries, reinstalled, removed, purged),
#     then once more installed and purged alone, after which no registry folder may be left.
# Usage: scripts/package-check.sh [--prefix-only]    (--prefix-only: steps 1 and 2, any user)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix_only=0
[ "${1:-}" = "--prefix-only" ] && prefix_only=1

failures=0
fail() {
  echo "package-check: FAILED: $*" >&2
  failures=$((failures + 1))
}
step() { echo "-- $* (${SECONDS} s)"; }

system_registry=/var/lib/ktazelmo/registry
work=$(mktemp -d)
installed_by_us=0
dpdu_backup=""
# True while dpkg knows the package in any state but gone (purged, or never there).
package_present() {
  local status
  status=$(dpkg-query -W -f='${Status}' ktazelmo 2> /dev/null) || return 1
  [[ -n $status && $status != *not-installed ]]
}
cleanup() {
  set +e # every step, whatever the one before did
  if ((installed_by_us)) && package_present; then
    dpkg --purge ktazelmo > /dev/null || true
  fi
  ((installed_by_us)) && rm -rf /var/lib/ktazelmo
  if [ -n "$dpdu_backup" ]; then
    # Put back what was there before (a purge may have taken /etc/ktazelmo with it).
    rm -rf /etc/ktazelmo/dpdu
    mkdir -p /etc/ktazelmo
    cp -a "$dpdu_backup" /etc/ktazelmo/dpdu
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- registry stand-in: a key is a folder, its values lines of values.reg ---------------------
key_dir() { printf '%s/%s' "$1" "${2//\\//}"; }
sz() { printf 'sz:"%s"' "$1"; }
dword() { printf 'dword:%08x' "$1"; }
# expect_value ROOT KEY NAME DATA: the key holds the value exactly so.
expect_value() {
  local file
  file="$(key_dir "$1" "$2")/values.reg"
  if ! grep -qxF "\"$3\"=$4" "$file" 2> /dev/null; then
    fail "$2 \"$3\": expected $4, found $(grep -F "\"$3\"=" "$file" 2> /dev/null || echo nothing)"
  fi
}
# write_key ROOT KEY LINE...: a key with the given value lines, as another vendor's installer left it.
write_key() {
  local dir
  dir=$(key_dir "$1" "$2")
  shift 2
  mkdir -p "$dir"
  printf '%s\n' "$@" > "$dir/values.reg"
}
# Another vendor's registrations in all three areas; "delete" must leave every one of them.
plant_other_vendor() {
  write_key "$1" 'Software\PassThruSupport.04.04\Other Tools - Box' '"Name"=sz:"Box"' \
    '"Vendor"=sz:"Other Tools"' '"FunctionLibrary"=sz:"/opt/other/box32.so"'
  write_key "$1" 'Software\PassThruSupport.05.00\Other Tools - Box' '"Name"=sz:"Box"' \
    '"Vendor"=sz:"Other Tools"' '"FunctionLibrary"=sz:"/opt/other/box0500.so"'
  write_key "$1" 'Software\PassThruSupport\Vendor1' '"Name"=sz:"Other Tools"'
  write_key "$1" 'Software\PassThruSupport\Vendor1\Devices\Device1' '"Name"=sz:"Box"' \
    '"FunctionLibrary"=sz:"/opt/other/box0305.so"'
  (cd "$1" && find . -type f -name values.reg -exec sha256sum {} + | sort) > "$work/other-vendor.sums"
}
expect_other_vendor_intact() {
  if ! (cd "$1" && sha256sum --quiet -c "$work/other-vendor.sums"); then
    fail "another vendor's registry entries changed in $1"
  fi
}
# expect_nothing_of_ours ROOT LIBDIR DPDUDIR: no key or value names us, our files or our folders.
expect_nothing_of_ours() {
  local found
  found=$( (grep -rliE 'ktazelmo|kta-zelmo|divizezezuzi|halvern' "$1" || true;
            grep -rlF -e "$2" -e "$3" "$1" || true;
            find "$1" -iname '*kta-zelmo*' || true) 2> /dev/null)
  [ -z "$found" ] || fail "registration left behind in $1: $found"
}
# The legacy device keys named KTA-Zelmo below the legacy vendor's key.
legacy_device_keys() {
  local vendor
  for vendor in "$1"/Software/PassThruSupport/Vendor*; do
    grep -qxF '"Name"=sz:"Halvern Group Technology, Inc."' "$vendor/values.reg" 2> /dev/null || continue
    grep -lxF '"Name"=sz:"KTA-Zelmo"' "$vendor"/Devices/Device*/values.reg 2> /dev/null || true
  done
}

# The version text the installed 04.04 library reports, which the registration records.
library_version() {
  python3 - "$1" << 'PY'
import ctypes, sys
buffer = ctypes.create_string_buffer(79)
if ctypes.CDLL(sys.argv[1]).GetVersionStr(buffer, 79) == 0:
    print(buffer.value.decode())
PY
}

# check_registration ROOT LIBDIR LOGDIR JSONDIR DPDUDIR: what "create" wrote for this install.
check_registration() {
  local root=$1 libdir=$2 logdir=$3 jsondir=$4 dpdudir=$5 version key devices
  version=$(library_version "$libdir/hxKTAZelmo32.so")
  [ -n "$version" ] || fail "GetVersionStr of $libdir/hxKTAZelmo32.so gave no text"
  key='Software\PassThruSupport.04.04\RI Divizezezuzi - KTA-Zelmo'
  expect_value "$root" "$key" APIVersion "$(sz 04.04)"
  expect_value "$root" "$key" FunctionLibrary "$(sz "$libdir/hxKTAZelmo32.so")"
  expect_value "$root" "$key" ConfigApplication "$(sz "$libdir/KTAZelmoUtility")"
  expect_value "$root" "$key" LoggingDirectory "$(sz "$logdir")"
  expect_value "$root" "$key" Logging "$(dword 0)"
  expect_value "$root" "$key" LoggingSizeMaxKB "$(dword 524288)"
  expect_value "$root" "$key" BTCommPort "$(sz None)"
  expect_value "$root" "$key" ISO15765 "$(dword 1)"
  expect_value "$root" "$key" CAN_PS "$(dword 4)"
  expect_value "$root" "$key" Name "$(sz KTA-Zelmo)"
  expect_value "$root" "$key" Vendor "$(sz 'RI Divizezezuzi')"
  expect_value "$root" "$key" ProductVersion "$(sz "$version")"
  key='Software\PassThruSupport.05.00\RI Divizezezuzi - KTA-Zelmo'
  expect_value "$root" "$key" APIVersion "$(sz 05.00)"
  expect_value "$root" "$key" FunctionLibrary "$(sz "$libdir/hxKTAZelmo050032.so")"
  expect_value "$root" "$key" ConfigApplication "$(sz "$libdir/KTAZelmoUtility")"
  expect_value "$root" "$key" LoggingDirectory "$(sz "$logdir")"
  expect_value "$root" "$key" ProductVersion "$(sz "$version")"
  devices=$(legacy_device_keys "$root")
  if [ "$(printf '%s' "$devices" | grep -c .)" != 1 ]; then
    fail "expected one legacy KTA-Zelmo device key, found: ${devices:-none}"
  else
    key=${devices#"$root"/}
    key=${key%/values.reg}
    expect_value "$root" "$key" FunctionLibrary "$(sz "$libdir/hxKTAZelmo030532.so")"
    expect_value "$root" "$key" DeviceId "$(dword 101)"
    expect_value "$root" "$key" APIVersion "$(sz 03.05)"
  fi
  python3 - "$jsondir/hxKTAZelmo32.json" "$libdir/hxKTAZelmo32.so" << 'PY' || fail "J2534 JSON file $jsondir/hxKTAZelmo32.json"
import json, sys
with open(sys.argv[1]) as f:
    entry = json.load(f)
sys.exit(0 if entry.get("FUNCTION_LIB") == sys.argv[2] and entry.get("NAME") else 1)
PY
  grep -qF "URI=\"file://$libdir/HX_DPDU.so\"" "$dpdudir/pdu_api_root.xml" 2> /dev/null ||
    fail "D-PDU root file $dpdudir/pdu_api_root.xml does not name $libdir/HX_DPDU.so"
  [ -f "$dpdudir/HX_DPDU_MDF.xml" ] || fail "D-PDU module description file missing in $dpdudir"
  expect_value "$root" 'Software\D-PDU API' 'Root File' "$(sz "$dpdudir/pdu_api_root.xml")"
}
# check_unregistered ROOT JSONDIR DPDUDIR LIBDIR: "delete" took out everything "create" wrote.
check_unregistered() {
  expect_nothing_of_ours "$1" "$4" "$3"
  expect_other_vendor_intact "$1"
  [ ! -e "$2/hxKTAZelmo32.json" ] || fail "$2/hxKTAZelmo32.json left behind"
  [ ! -e "$3/HX_DPDU_MDF.xml" ] || fail "$3/HX_DPDU_MDF.xml left behind"
  if grep -qs 'HX_DPDU' "$3/pdu_api_root.xml"; then fail "$3/pdu_api_root.xml still names HX_DPDU"; fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# run_sessions BINDIR LIBDIR: the installed programs, through their links, against the installed
# simulated device (on a port and in a runtime folder of this check alone), reading the VIN.
run_sessions() {
  local bindir=$1 libdir=$2 profile=$work/session-profile out
  mkdir -p "$profile"
  printf '[TCP]\nPort=%s\n' "$(free_port)" > "$profile/VNI_Relay_Core32.ini"
  out=$(HX_PROFILE_DIR=$profile HX_RUNTIME_DIR=$work/run HX_ROUTERSERVER_IDLE_MS=200 \
        timeout 60 "$bindir/hx-diag" 2>&1) || fail "hx-diag from $bindir: exit $?: $out"
  grep -q 'VIN: *WZLSMV12345678901' <<< "$out" || fail "hx-diag from $bindir read no VIN: $out"
  # The D-PDU library and the 04.04 library below it, from the installed folder.
  out=$(HX_PROFILE_DIR=$profile HX_RUNTIME_DIR=$work/run HX_ROUTERSERVER_IDLE_MS=200 \
        timeout 60 "$bindir/hx-pdu" 2>&1) || fail "hx-pdu from $bindir: exit $?: $out"
  grep -q 'VIN: *WZLSMV12345678901' <<< "$out" || fail "hx-pdu from $bindir read no VIN: $out"
  "$bindir/logconv" --list > /dev/null 2>&1 || fail "logconv from $bindir does not start (LogTranscoder.so beside it?)"
  # The router server started from the installed folder ends once its last client left.
  timeout 10 pidwait -f "^$libdir/HX_RouterServer" || true
  if pgrep -f "^$libdir/HX_RouterServer" > /dev/null; then
    fail "router server $libdir/HX_RouterServer still running"
    HX_RUNTIME_DIR=$work/run "$libdir/HX_RouterServer" --quit || true
  fi
}

step "building the package"
package=$(bash "$here/scripts/package.sh")
echo "   $package"
listing=$(dpkg-deb -c "$package")
grep -q '/usr/lib/ktazelmo/KTAZelmoUtility$' <<< "$listing" ||
  fail "the package holds no /usr/lib/ktazelmo/KTAZelmoUtility"

step "cmake --install to a scratch prefix, registered in a scratch registry"
prefix=$work/prefix
cmake --install "$here/build" --prefix "$prefix" > /dev/null
(
  export HX_REGISTRY_ROOT=$work/registry HX_PROFILE_DIR=$prefix/etc/ktazelmo
  export HX_PASSTHRU_JSON_DIR=$work/passthru HX_DPDU_ROOT_DIR=$work/dpdu
  unset HX_SYSTEM_DIR
  plant_other_vendor "$HX_REGISTRY_ROOT"
  "$prefix/bin/KTAZelmoUtility" create
  check_registration "$HX_REGISTRY_ROOT" "$prefix/lib/ktazelmo" "$prefix/var/log/ktazelmo" \
    "$HX_PASSTHRU_JSON_DIR" "$HX_DPDU_ROOT_DIR"
  run_sessions "$prefix/bin" "$prefix/lib/ktazelmo"
  "$prefix/bin/KTAZelmoUtility" delete
  check_unregistered "$HX_REGISTRY_ROOT" "$HX_PASSTHRU_JSON_DIR" "$HX_DPDU_ROOT_DIR" "$prefix/lib/ktazelmo"
  exit "$failures"
) || failures=$((failures + $?))

if ((prefix_only)); then
  echo "package-check: the package itself was not installed (--prefix-only)"
else
  step "the package on this machine"
  [ "$(id -u)" -eq 0 ] || { echo "package-check: installing the package needs root" >&2; exit 2; }
  if package_present || [ -e /var/lib/ktazelmo ]; then
    echo "package-check: ktazelmo or /var/lib/ktazelmo is already here; run on a fresh machine" >&2
    exit 2
  fi
  # The package's own places; the caller's environment must not redirect the sessions' libraries.
  unset HX_REGISTRY_ROOT HX_PROFILE_DIR HX_PASSTHRU_JSON_DIR HX_DPDU_ROOT_DIR HX_SYSTEM_DIR HX_DPDU_PASSTHRU
  if [ -d /etc/ktazelmo/dpdu ]; then
    dpdu_backup=$work/dpdu-backup
    cp -a /etc/ktazelmo/dpdu "$dpdu_backup"
  fi
  installed_by_us=1
  plant_other_vendor "$system_registry"

  step "apt-get install $(basename "$package")"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install"; exit 1; }
  check_registration "$system_registry" /usr/lib/ktazelmo /var/log/ktazelmo /etc/ktazelmo/passthru /etc/ktazelmo/dpdu
  grep -qxF 'PresentPath=/usr/lib/ktazelmo' /etc/ktazelmo/HXKTAZelmo.INI || fail "settings file /etc/ktazelmo/HXKTAZelmo.INI"
  run_sessions /usr/bin /usr/lib/ktazelmo

  step "reinstalled over itself (delete, then create)"
  dpkg -i "$package" > /dev/null
  check_registration "$system_registry" /usr/lib/ktazelmo /var/log/ktazelmo /etc/ktazelmo/passthru /etc/ktazelmo/dpdu

  step "removed, then purged, beside another vendor's entries"
  dpkg -r ktazelmo > /dev/null
  check_unregistered "$system_registry" /etc/ktazelmo/passthru /etc/ktazelmo/dpdu /usr/lib/ktazelmo
  [ ! -e /usr/lib/ktazelmo ] || fail "/usr/lib/ktazelmo left after removal"
  dpkg --purge ktazelmo > /dev/null
  check_unregistered "$system_registry" /etc/ktazelmo/passthru /etc/ktazelmo/dpdu /usr/lib/ktazelmo
  [ ! -e /etc/ktazelmo/HXKTAZelmo.INI ] || fail "settings file left after purge"

  step "installed and purged alone: no registry folder left"
  rm -rf /var/lib/ktazelmo
  dpkg -i "$package" > /dev/null
  dpkg --purge ktazelmo > /dev/null
  [ ! -e /var/lib/ktazelmo ] || fail "purge left $(find /var/lib/ktazelmo | tr '\n' ' ')"
  [ ! -e /var/log/ktazelmo ] || fail "purge left /var/log/ktazelmo"
fi

if ((failures)); then
  echo "package-check: $failures check(s) failed" >&2
  exit 1
fi
echo "package-check: all checks passed (${SECONDS} s)"
