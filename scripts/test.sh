#!/bin/sh
# Builds everything and runs every test, the registry's PostgreSQL tests against a throwaway
# server that scripts/with-postgres.sh starts and removes.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/with-postgres.sh cmake --workflow --preset default
