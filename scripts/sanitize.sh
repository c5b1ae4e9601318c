#!/bin/sh
# Builds the asan preset in build/asan (clang with AddressSanitizer and UndefinedBehaviorSanitizer,
# the fuzz targets too) and runs every test there, the PostgreSQL ones against the throwaway
# server of scripts/with-postgres.sh. With --build-only it builds and stops there.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh clang libclang-rt-14-dev
jobs=$(scripts/jobs.sh)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" >/dev/null
[ "${1:-}" = --build-only ] && exit 0
# One test more than the cores: the tests wait on their programs, files and the database
# server for about a third of the time, which the extra one fills.
scripts/with-postgres.sh ctest --preset asan -j "$((jobs + 1))"
