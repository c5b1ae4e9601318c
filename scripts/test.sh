#!/bin/sh
# Builds everything and runs every test, the registry's PostgreSQL tests against a throwaway
# server that scripts/with-postgres.sh starts and removes. With --build-only it builds and
# stops there (.ci/run runs the tests as a step of their own).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(scripts/jobs.sh)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" >/dev/null
[ "${1:-}" = --build-only ] && exit 0
scripts/with-postgres.sh ctest --preset default -j "$jobs"
