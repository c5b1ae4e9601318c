#!/bin/sh
# A real Prometheus server (Debian's prometheus) scrapes serve's /metrics on loopback: promtool
# accepts the text, and the values the server stored equal the registry's own counts. The
# registry: devices written straight into it (as another program might), one made void by
# `registry void`, on a range named with a double quote and a backslash.
# Usage: serve_prometheus_test.sh TOOL
set -eu
tool=$1
work=$(mktemp -d)
serve_pid="" prometheus_pid=""
trap 'for pid in $serve_pid $prometheus_pid; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "serve_prometheus_test: $*" >&2; exit 1; }

"$tool" registry init --registry r.db >/dev/null
"$tool" registry add-range --registry r.db --first 00124B0000A00000 --count 100 \
  --name 'line "A" \ 1' >/dev/null
sqlite3 r.db "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7)
  INSERT INTO devices (id, extended_address, address_key, installcode, installcode_crc,
    block_checksum, device_type, template_sha256, station, batch_id, issued_at, state)
  SELECT i, printf('00124B0000A%05X', i), 0x00124B0000A00000 + i - 9223372036854775807 - 1,
    printf('%032X', i), '0000', '00000000', 'smart_plug', 't', 'station-1', NULL,
    '2027-01-01T00:00:00Z', 'issued' FROM n;"
"$tool" registry void --registry r.db --reason 'bent "pins"' --operator op 00124B0000A00003 >/dev/null

# Waits up to 60 s for FILE to hold a line matching PATTERN.
wait_for() {
  tries=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || fail "no \"$2\" in $1: $(cat "$1" 2>/dev/null)"
    sleep 0.1
  done
}

"$tool" serve --registry r.db --listen 127.0.0.1:0 2>serve.err &
serve_pid=$!
wait_for serve.err 'http://127.0.0.1:[0-9]*/'
port=$(sed -n 's#.*http://127.0.0.1:\([0-9]*\)/.*#\1#p' serve.err)

curl -sf "http://127.0.0.1:$port/metrics" >metrics.txt
promtool check metrics <metrics.txt || fail "promtool refused: $(cat metrics.txt)"

cat >prometheus.yml <<YML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: registry
    static_configs:
      - targets: ["127.0.0.1:$port"]
YML
prometheus --config.file=prometheus.yml --storage.tsdb.path=data \
  --web.listen-address=127.0.0.1:0 >prometheus.log 2>&1 &
prometheus_pid=$!
wait_for prometheus.log 'msg="Listening on" address=127.0.0.1:[0-9]'
api=$(sed -n 's#.*msg="Listening on" address=127.0.0.1:\([0-9]*\).*#\1#p' prometheus.log | head -n 1)

# The value the server holds for QUERY, once it has scraped it.
stored() {
  tries=0
  while :; do
    value=$(curl -sf "http://127.0.0.1:$api/api/v1/query" --data-urlencode "query=$1" |
      jq -r '.data.result[0].value[1] // empty') || true
    [ -n "$value" ] && { echo "$value"; return; }
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || fail "Prometheus never stored $1"
    sleep 0.1
  done
}

check() {
  got=$(stored "$1")
  [ "$got" = "$2" ] || fail "$1: Prometheus stored $got, the registry holds $2"
}
check 'production_config_devices{state="issued"}' \
  "$(sqlite3 r.db "SELECT COUNT(*) FROM devices WHERE state = 'issued'")"
check 'production_config_devices{state="void"}' 1
check 'production_config_events_total{kind="void",reason="bent \"pins\""}' \
  "$(sqlite3 r.db "SELECT COUNT(*) FROM events WHERE event = 'void'")"
check 'production_config_range_free_addresses{range="line \"A\" \\ 1"}' \
  "$((100 - $(sqlite3 r.db 'SELECT COUNT(*) FROM devices')))"
echo "serve_prometheus_test: Prometheus scraped the registry's figures"
