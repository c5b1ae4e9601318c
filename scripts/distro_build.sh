#!/bin/sh
# Builds as a user and a distribution would, with warnings as errors: a plain Release configure
# (GCC at -O3) in build/release, then Debian's flags (scripts/distro_configure.sh) in
# build/distro, whose tests it runs.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev
jobs=6

rm -f build/release/CMakeCache.txt
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPC_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
echo "distro_build: Release build done (build/release)"

scripts/distro_configure.sh build/distro
cmake --build build/distro -j "$jobs" >/dev/null
ctest --test-dir build/distro -j "$jobs" --output-on-failure >build/distro/ctest.log ||
  { tail -n 60 build/distro/ctest.log >&2; exit 1; }
echo "distro_build: build with dpkg-buildflags done, $(grep 'tests passed' build/distro/ctest.log)"
