#!/bin/sh
# Configures BUILD_DIR as a Debian package build does: CMake's build type None (no flags of its
# own) and the C/C++ compiler and linker flags from dpkg-buildflags with bindnow hardening
# (PC_DEBIAN_FLAGS, cmake/debian_flags.cmake); warnings are errors (PC_WERROR). The default
# preset is this configuration with the tests. Further arguments go to cmake.
# Usage: scripts/distro_configure.sh BUILD_DIR [CMAKE_ARGUMENTS...]
set -eu
cd "$(dirname "$0")/.."
build_dir="$1"
shift
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=None -DPC_DEBIAN_FLAGS=ON -DPC_WERROR=ON "$@" >/dev/null
