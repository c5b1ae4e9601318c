#!/bin/sh
# Builds as a user does, with warnings as errors: a plain Release configure (GCC at -O3, NDEBUG)
# in build/release. Only the build is checked: the tests run in the default build, the build
# with Debian's flags (scripts/package.sh) and the sanitizer build.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
rm -f build/release/CMakeCache.txt
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPC_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$(scripts/jobs.sh)" >/dev/null
echo "release_build: Release build with -Werror done (build/release)"
