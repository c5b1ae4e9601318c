#!/bin/sh
# Peak memory and time of `registry export` (CSV, JSON, CSV to -o, --measurements as CSV and
# JSON, a tested event of four measurements a device) and `registry status` (nothing
# stale; and every issued unit stale, with --json) on a SQLite registry of 10^4 and 10^6 devices,
# and on PostgreSQL when PC_TEST_POSTGRES_URL names a server (as under scripts/with-postgres.sh).
# The devices are written straight into the registry (bench/registry_devices.sh), issued over
# the 48 hours before 2027-01-01, the clock of status set to then. It builds what it runs.
# Usage: bench/export_memory.sh [BUILD_DIR] [COUNTS...]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules
[ "$#" -gt 0 ] && shift
counts=${*:-10000 1000000}
tool=$(realpath "$build/tool/production_config_tool")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/registry_devices.sh

# A passed test of four measurements for every device, as the station records one (its event's
# detail), for export --measurements: 4 rows a device.
TEST_DETAIL='{"exit":0,"measurements":[{"name":"vcc","value":3.3,"low":3.0,"high":3.6,"unit":"V","passed":true},{"name":"current","value":12.5,"low":10,"high":15,"unit":"mA","passed":true},{"name":"rssi","value":-48,"low":null,"high":-30,"unit":"dBm","passed":true},{"name":"temperature","value":21.5,"low":null,"high":null,"unit":"C","passed":true}],"ignored":0}'
tests_sql() {
  cat <<SQL
INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,
    synthesised, chain_seq, chain_value)
  SELECT id, '2026-12-31T00:00:00Z', extended_address, 'tested', station, '', '$TEST_DETAIL', 0,
    id, '' FROM devices;
SQL
}

# run ENGINE COUNT WHAT ARGS...: one run, its peak resident memory and time.
run() {
  engine=$1 count=$2 what=$3
  shift 3
  PC_REGISTRY_NOW=2027-01-01T00:00:00Z /usr/bin/time -f "%M %e" -o "$work/time" \
    "$tool" registry "$@" >/dev/null
  read -r kb seconds <"$work/time"
  printf '%-8s %8s devices  %-22s %8s KB %7s s\n' "$engine" "$count" "$what" "$kb" "$seconds"
}

measure() {
  engine=$1 url=$2 count=$3
  run "$engine" "$count" "export csv" export --registry "$url"
  run "$engine" "$count" "export json" export --registry "$url" --format json
  run "$engine" "$count" "export csv -o" export --registry "$url" -o "$work/export.csv"
  run "$engine" "$count" "export --measurements" export --registry "$url" --measurements
  run "$engine" "$count" "... --format json" export --registry "$url" --measurements --format json
  run "$engine" "$count" "status (none stale)" status --registry "$url" --stale 1000
  run "$engine" "$count" "status --json (all)" status --registry "$url" --stale 0 --json
}

for count in $counts; do
  db="$work/registry-$count.db"
  sqlite_devices "$tool" "$db" "$count"
  tests_sql | sqlite3 "$db"
  measure sqlite "$db" "$count"
  rm -f "$db" "$db-wal" "$db-shm"
  if [ -n "${PC_TEST_POSTGRES_URL:-}" ]; then
    database="export_bench_$count"
    psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" -c "CREATE DATABASE $database"
    url=$(echo "$PC_TEST_POSTGRES_URL" | sed "s#/postgres?#/$database?#")
    postgres_devices "$tool" "$url" "$count"
    tests_sql | psql -X -q -d "$url"
    psql -X -q -d "$url" -c "VACUUM ANALYZE devices"
    measure postgres "$url" "$count"
    psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE $database WITH (FORCE)"
  fi
done
