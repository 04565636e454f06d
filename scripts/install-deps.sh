#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the tools need, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          python3 python3-can binutils procps ccache
          tshark) # the capture tests decode the simulated buses with it
packages+=(dpkg-dev file) # the Debian package: dpkg-shlibdeps finds its dependencies, file its programs
packages+=(libpugixml-dev) # D-PDU root and module description files (hx-register)
packages+=(qt6-base-dev fonts-dejavu-core) # the configuration utility's windows, drawn in DejaVu Sans
packages+=(pkg-config libsystemd-dev dbus-daemon) # BlueZ's devices over D-Bus; tests run a private bus
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  # tshark's package asks whether non-root users may capture: no, without asking.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
