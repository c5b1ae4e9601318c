#!/bin/sh
# Requests per second of `serve` for the device page and the overview, on a SQLite registry of
# 10^5 and 10^6 devices (and on PostgreSQL when PC_TEST_POSTGRES_URL names a server, as under
# scripts/with-postgres.sh). The devices are written straight into a registry that
# `registry init` made, 1,000 to a batch, issued over the last 48 hours. wrk drives the server
# with 2 threads and 16 connections for 5 seconds per page. Build first:
#   cmake --workflow --preset default
# Usage: bench/serve_speed.sh [BUILD_DIR] [COUNTS...]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ "$#" -gt 0 ] && shift
counts=${*:-100000 1000000}
tool=$(realpath "$build/tool/production_config_tool")
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# INSERT ... SELECT over i = 1..N, in both engines' SQL: the device text made from its number.
devices_sql() {
  series=$1
  cat <<SQL
INSERT INTO batches (id, template_sha256, station, created_at, count)
  SELECT i, 'bench', 'line-' || (i % 4), '2026-12-30T00:00:00Z', 1000 FROM ($2) AS s;
INSERT INTO devices (id, extended_address, address_key, installcode, installcode_crc,
    block_checksum, device_type, template_sha256, station, batch_id, issued_at, state)
  SELECT i, $3, i - 9223372036854775807, $4, '0000', '00000000', 'smart_plug', 'bench',
    'line-' || (((i - 1) / 1000 + 1) % 4), (i - 1) / 1000 + 1, $5,
    CASE WHEN i % 50 = 0 THEN 'void' ELSE 'issued' END FROM ($series) AS s;
SQL
}

measure() {
  engine=$1 url=$2 count=$3
  "$tool" serve --registry "$url" --listen 127.0.0.1:0 2>"$work/serve.err" &
  server=$!
  sleep 1
  port=$(sed -n 's#.*http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$work/serve.err")
  middle=$(printf '%016X' $((count / 2)))
  for page in "/device?q=$middle" "/"; do
    rate=$(wrk -t2 -c16 -d5s "http://127.0.0.1:$port$page" | awk '/Requests\/sec/ { print $2 }')
    echo "$engine $count devices: GET $page: $rate requests/s"
  done
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
}

for count in $counts; do
  db="$work/registry-$count.db"
  "$tool" registry init --registry "$db" >/dev/null
  series="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count) SELECT i FROM n"
  bseries="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $((count / 1000))) SELECT i FROM n"
  devices_sql "$series" "$bseries" "printf('%016X', i)" "printf('%032X', i)" \
    "strftime('%Y-%m-%dT%H:%M:%SZ', 1798675200 - (i % 172800), 'unixepoch')" |
    sqlite3 "$db"
  measure sqlite "$db" "$count"
  if [ -n "${PC_TEST_POSTGRES_URL:-}" ]; then
    database="serve_bench_$count"
    psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" -c "CREATE DATABASE $database"
    url=$(echo "$PC_TEST_POSTGRES_URL" | sed "s#/postgres?#/$database?#")
    "$tool" registry init --registry "$url" >/dev/null
    devices_sql "SELECT generate_series(1, $count) AS i" "SELECT generate_series(1, $((count / 1000))) AS i" \
      "lpad(upper(to_hex(i)), 16, '0')" "lpad(upper(to_hex(i)), 32, '0')" \
      "to_char(to_timestamp(1798675200 - (i % 172800)) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')" |
      psql -X -q -d "$url"
    measure postgres "$url" "$count"
    psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE $database WITH (FORCE)"
  fi
done
