#!/bin/sh
# Requests per second of `serve` for the device page and the overview, on a SQLite registry of
# 10^5 and 10^6 devices (and on PostgreSQL when PC_TEST_POSTGRES_URL names a server, as under
# scripts/with-postgres.sh). The devices are written straight into a registry that
# `registry init` made, 1,000 to a batch, issued over the last 48 hours. wrk drives the server
# with 2 threads and 16 connections for 5 seconds per page. It builds what it runs.
# Usage: bench/serve_speed.sh [BUILD_DIR] [COUNTS...]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules
[ "$#" -gt 0 ] && shift
counts=${*:-100000 1000000}
tool=$(realpath "$build/tool/production_config_tool")
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

. bench/registry_devices.sh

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
  sqlite_devices "$tool" "$db" "$count"
  measure sqlite "$db" "$count"
  if [ -n "${PC_TEST_POSTGRES_URL:-}" ]; then
    database="serve_bench_$count"
    psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" -c "CREATE DATABASE $database"
    url=$(echo "$PC_TEST_POSTGRES_URL" | sed "s#/postgres?#/$database?#")
    postgres_devices "$tool" "$url" "$count"
    measure postgres "$url" "$count"
    psql -X -q -d "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE $database WITH (FORCE)"
  fi
done
