#!/usr/bin/env bash
# What the Windows cross build needs on Debian: the mingw-w64 cross compilers (posix-thread
# variants, for std::thread), GoogleTest's sources to build with them, and wine64 to run the
# x86-64 programs. Not part of install-deps.sh: the Linux build needs none of it.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64 \
  googletest cmake ninja-build wine wine64
