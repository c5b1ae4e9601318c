#!/bin/sh
# One issue against its floor, on PostgreSQL (a throwaway server from scripts/with-postgres.sh,
# started when PC_TEST_POSTGRES_URL is not set) and on SQLite: bench/paired_runs.c times
# `production_config_tool issue` and the floor in turns, whole processes, silent (output to
# /dev/null), and prints the medians and the median of the pairs' ratios; once with both held to
# one core (taskset -c CPU) and once as the machine schedules them.
# - PostgreSQL: bench/registry_pg_floor.c, the same statements in a C program that links only
#   libpq; with the record only (issue --out -, the floor without a file) and with the file
#   written and synced as issue writes it.
# - SQLite: bench/registry_floor.cpp, the same statements, syncs and file.
# Usage: bench/registry_issue_floor.sh [BUILD_DIR] [PAIRS] [CPU]   (build/default, 60, 2; it
#        builds what it runs)
#        TOOL=path/to/production_config_tool overrides the tool (to time an older build).
set -eu
cd "$(dirname "$0")/.."
if [ -z "${PC_TEST_POSTGRES_URL:-}" ]; then
  exec scripts/with-postgres.sh "$0" "$@"
fi
build=${1:-build/default}
pairs=${2:-60}
cpu=${3:-2}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules registry_floor \
  registry_pg_floor paired_runs
tool=$(realpath "${TOOL:-$build/tool/production_config_tool}")
bench_program "$tool"
paired=$PWD/$build/paired_runs
pg_floor=$PWD/$build/registry_pg_floor
sqlite_floor=$PWD/$build/registry_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'smart_plug\nmac_tx_power = -3\nmanufacturer_name = Example Labs\nmodel_id = PLUG-EU-16A\n' \
  >template.txt
mkdir out

# both LABEL COMMAND_A... --vs COMMAND_B...: the pairs on one core, then unpinned.
both() {
  label=$1
  shift
  echo "$label, one core (taskset -c $cpu): $(taskset -c "$cpu" "$paired" "$pairs" "$@")"
  echo "$label, any core: $("$paired" "$pairs" "$@")"
}

url=$PC_TEST_POSTGRES_URL
psql -X -q "$url" -c "DROP DATABASE IF EXISTS issue_floor" -c "CREATE DATABASE issue_floor"
url=$(echo "$url" | sed 's|///[^?]*|///issue_floor|')
"$tool" registry init --registry "$url" >/dev/null
"$tool" registry add-range --registry "$url" --first 00124B0000000000 --count 1000000 >/dev/null
both "postgres, the record only: issue --out - (A) against registry_pg_floor URL (B)" \
  "$tool" issue --registry "$url" --template template.txt --out - --vs "$pg_floor" "$url"
both "postgres, with the file: issue --out-dir out (A) against registry_pg_floor URL FILE (B)" \
  "$tool" issue --registry "$url" --template template.txt --out-dir out \
  --vs "$pg_floor" "$url" floor.bin
psql -X -q "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE issue_floor"

url=sqlite:$work/registry.db
"$tool" registry init --registry "$url" >/dev/null
"$tool" registry add-range --registry "$url" --first 00124B0000000000 --count 1000000 >/dev/null
both "sqlite, with the file: issue --out-dir out (A) against registry_floor DB FILE (B)" \
  "$tool" issue --registry "$url" --template template.txt --out-dir out \
  --vs "$sqlite_floor" "$work/registry.db" floor.bin
