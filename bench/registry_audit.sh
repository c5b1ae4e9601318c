#!/bin/sh
# Time and peak memory of `registry audit` on a registry of 10^6 events (COUNT/2 devices, each
# issued and programmed: two events each), on SQLite and, when PC_TEST_POSTGRES_URL names a server
# (as under scripts/with-postgres.sh), on PostgreSQL. The devices and their events are written
# straight into a registry made as version 2 would hold them (no chain), so that
# `registry upgrade` gives them their chain in place: its time is measured too. Build first:
#   cmake --workflow --preset default
# Usage: bench/registry_audit.sh [BUILD_DIR] [COUNT]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
count=${2:-1000000}
devices=$((count / 2))
batches=$((devices / 1000))
tool=$(realpath "$build/tool/production_config_tool")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# rows_sql SERIES ADDRESS CODE: the devices (1,000 to a batch) and their two events each, in
# both engines' SQL, then the registry taken back to version 2: no chain columns, no head.
rows_sql() {
  cat <<SQL
INSERT INTO batches (id, template_sha256, station, created_at, count)
  SELECT i, 'bench', 'line', '2026-12-30T00:00:00Z', 1000 FROM ($1) AS s WHERE i <= $batches;
INSERT INTO devices (id, extended_address, address_key, installcode, installcode_crc,
    block_checksum, device_type, template_sha256, station, batch_id, issued_at, state,
    readback_sha256)
  SELECT i, $2, i - 9223372036854775807 - 1, $3, '0000', '00000000', 'smart_plug', 'bench',
    'line', (i - 1) / 1000 + 1, '2026-12-31T00:00:00Z', 'programmed', 'readback'
  FROM ($1) AS s;
INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,
    evidence_sha256, synthesised)
  SELECT 2 * i - 1, '2026-12-31T00:00:00Z', $2, 'issued', 'line', '',
    'batch ' || ((i - 1) / 1000 + 1), 'bench', 0 FROM ($1) AS s;
INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,
    evidence_sha256, synthesised)
  SELECT 2 * i, '2026-12-31T00:00:01Z', $2, 'programmed', 'line', 'op',
    'the readback matches the record', 'readback', 0 FROM ($1) AS s;
UPDATE counters SET value = $devices WHERE name = 'devices';
UPDATE counters SET value = $((devices * 2)) WHERE name = 'events';
UPDATE counters SET value = $batches WHERE name = 'batches';
DROP INDEX events_chain_index;
ALTER TABLE events DROP COLUMN record_sha256;
ALTER TABLE events DROP COLUMN chain_seq;
ALTER TABLE events DROP COLUMN chain_value;
DROP TABLE chain_head;
UPDATE registry_meta SET value = '2' WHERE name = 'schema_version';
SQL
}

# run ENGINE WHAT ARGS...: one run, its peak resident memory and time.
run() {
  engine=$1 what=$2
  shift 2
  /usr/bin/time -f "%M %e" -o "$work/time" "$tool" registry "$@" >"$work/out"
  read -r kb seconds <"$work/time"
  printf '%-8s %8s events  %-18s %8s KB %7s s\n' "$engine" "$count" "$what" "$kb" "$seconds"
}

measure() {
  engine=$1 url=$2
  run "$engine" "upgrade (chain)" upgrade --registry "$url"
  run "$engine" "audit" audit --registry "$url"
  head=$(cat "$work/out" | sed 's/.*head //')
  run "$engine" "audit --since" audit --registry "$url" --since "$head"
}

db="$work/audit.db"
"$tool" registry init --registry "$db" >/dev/null
rows_sql "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $devices) SELECT i FROM n" \
  "printf('%016X', i)" "printf('%032X', i)" | sqlite3 "$db"
measure sqlite "$db"
if [ -n "${PC_TEST_POSTGRES_URL:-}" ]; then
  database="audit_bench_$count"
  psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" -c "CREATE DATABASE $database"
  url=$(echo "$PC_TEST_POSTGRES_URL" | sed "s#/postgres?#/$database?#")
  "$tool" registry init --registry "$url" >/dev/null
  rows_sql "SELECT generate_series(1, $devices) AS i" "lpad(upper(to_hex(i)), 16, '0')" \
    "lpad(upper(to_hex(i)), 32, '0')" | psql -X -q -v ON_ERROR_STOP=1 -d "$url"
  psql -X -q -d "$url" -c "VACUUM ANALYZE"
  measure postgres "$url"
  psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE $database WITH (FORCE)"
fi
