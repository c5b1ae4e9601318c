#!/bin/sh
# Configures BUILD_DIR as a Debian package build does: CMake's build type None (no flags of its
# own) and the C/C++ compiler and linker flags from dpkg-buildflags, with bindnow hardening
# (-Wl,-z,now) added; warnings are errors (PC_WERROR). Further arguments go to cmake.
# Usage: scripts/distro_configure.sh BUILD_DIR [CMAKE_ARGUMENTS...]
set -eu
cd "$(dirname "$0")/.."
build_dir="$1"
shift

DEB_BUILD_MAINT_OPTIONS="hardening=+bindnow"
export DEB_BUILD_MAINT_OPTIONS
# CMake reads no CPPFLAGS: the preprocessor flags (-D_FORTIFY_SOURCE=2) go with the compiler's,
# as debhelper passes them.
cppflags=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
case " $LDFLAGS " in
  *" -Wl,-z,now "*) ;;
  *)
    echo "distro_configure: dpkg-buildflags gave no -Wl,-z,now: $LDFLAGS" >&2
    exit 1
    ;;
esac
# CFLAGS and friends count only when the build folder is first configured.
rm -f "$build_dir/CMakeCache.txt"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=None -DPC_WERROR=ON "$@" >/dev/null
