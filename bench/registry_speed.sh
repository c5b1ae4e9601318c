#!/bin/sh
# Times the registry on SQLite and on PostgreSQL (a throwaway server from
# scripts/with-postgres.sh, started when PC_TEST_POSTGRES_URL is not set):
# - issue, one device per run of the tool: one process at a time, and 8 processes at once;
# - issue against its floor, in turns of 50 runs each: on SQLite bench/registry_floor.cpp (the
#   same statements, syncs and file in a program that links only libsqlite3), on PostgreSQL
#   bench/registry_pg_floor.c (the same statements and file in a C program that links only
#   libpq); bench/registry_issue_floor.sh takes the same ratio in pairs, on one core and on any;
# - batch of 100,000 devices with --registry (the table's addresses, and --count allocating)
#   against the same batch without a registry, in the same run.
# Usage: bench/registry_speed.sh [BUILD_DIR]   (default build/default; builds what it runs)
set -eu
cd "$(dirname "$0")/.."
if [ -z "${PC_TEST_POSTGRES_URL:-}" ]; then
  exec scripts/with-postgres.sh "$0" "$@"
fi
build=${1:-build/default}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules registry_floor \
  registry_pg_floor
tool=$PWD/$build/tool/production_config_tool
floor=$PWD/$build/registry_floor
pg_floor=$PWD/$build/registry_pg_floor
issues=500
stations=8
per_station=200
devices=100000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
cd "$work"

cat >template.txt <<'TEMPLATE'
smart_plug
aps_channel_mask = 07FFF800
mac_tx_power = -3
manufacturer_name = Example Labs
model_id = PLUG-EU-16A
TEMPLATE
awk -v n=$devices 'BEGIN {
  print "extended_address,installcode"
  for (i = 0; i < n; i++) printf "00124B01%08X,C5A8E0F2D11B5E43%016X\n", i, i * 7919
}' >devices.csv

# us_per N NANOSECONDS: microseconds per item, one decimal.
us_per() { awk -v n="$1" -v ns="$2" 'BEGIN { printf "%.1f", ns / n / 1000 }'; }

# The floor of a run of the tool on this machine: starting it and letting it print its version.
start=$(now)
i=0
while [ $i -lt $issues ]; do
  "$tool" --version >/dev/null
  i=$((i + 1))
done
start_ns=$(($(now) - start))
echo "start-up floor: production_config_tool --version: $(us_per $issues $start_ns) us per run"

start=$(now)
"$tool" batch --template template.txt --devices devices.csv --out-dir plain >/dev/null
plain_ns=$(($(now) - start))
echo "batch without registry: $devices devices in $((plain_ns / 1000000)) ms ($(us_per $devices $plain_ns) us per device)"

for engine in sqlite postgres; do
  if [ $engine = sqlite ]; then
    url="sqlite:$work/registry.db"
  else
    url=$PC_TEST_POSTGRES_URL
  fi
  "$tool" registry init --registry "$url" >/dev/null
  "$tool" registry add-range --registry "$url" --first 00124B0000000000 --count 1000000 >/dev/null

  start=$(now)
  i=0
  while [ $i -lt $issues ]; do
    "$tool" issue --registry "$url" --template template.txt --out $engine-one.bin >/dev/null
    i=$((i + 1))
  done
  one_ns=$(($(now) - start))

  # Turns of 50 issues and 50 floor runs, so that both see the same state of the machine.
  issue_ns=0
  floor_ns=0
  turn=0
  while [ $turn -lt $((issues / 50)) ]; do
    start=$(now)
    i=0
    while [ $i -lt 50 ]; do
      "$tool" issue --registry "$url" --template template.txt --out $engine-one.bin >/dev/null
      i=$((i + 1))
    done
    middle=$(now)
    i=0
    while [ $i -lt 50 ]; do
      if [ $engine = sqlite ]; then
        "$floor" "$work/registry.db" floor.bin >/dev/null
      else
        "$pg_floor" "$url" floor.bin >/dev/null
      fi
      i=$((i + 1))
    done
    issue_ns=$((issue_ns + middle - start))
    floor_ns=$((floor_ns + $(now) - middle))
    turn=$((turn + 1))
  done
  floor_name="the floor program"
  echo "$engine: issue $(us_per $((turn * 50)) $issue_ns) us, $floor_name $(us_per $((turn * 50)) $floor_ns)" \
    "us per device: $(awk -v a=$issue_ns -v b=$floor_ns 'BEGIN { printf "%.2f", a / b }') x the floor"

  start=$(now)
  s=0
  while [ $s -lt $stations ]; do
    (
      i=0
      while [ $i -lt $per_station ]; do
        "$tool" issue --registry "$url" --template template.txt --out $engine-$s.bin \
          --station "s$s" >/dev/null
        i=$((i + 1))
      done
    ) &
    s=$((s + 1))
  done
  wait
  many_ns=$(($(now) - start))
  many=$((stations * per_station))

  rm -rf "$work/plain"
  start=$(now)
  "$tool" batch --registry "$url" --template template.txt --devices devices.csv \
    --out-dir $engine-table >/dev/null
  table_ns=$(($(now) - start))
  start=$(now)
  "$tool" batch --registry "$url" --template template.txt --count $devices \
    --out-dir $engine-count >/dev/null
  count_ns=$(($(now) - start))

  echo "$engine: issue, one process: $(us_per $issues $one_ns) us per device ($issues devices)"
  echo "$engine: issue, $stations processes at once: $(us_per $many $many_ns) us per device" \
    "($many devices in $((many_ns / 1000000)) ms; $(us_per $per_station $many_ns) us per device" \
    "of each process)"
  echo "$engine: batch --registry, table: $((table_ns / 1000000)) ms," \
    "$(awk -v a=$table_ns -v b=$plain_ns 'BEGIN { printf "%.2f", a / b }') x batch without registry"
  echo "$engine: batch --registry --count: $((count_ns / 1000000)) ms," \
    "$(awk -v a=$count_ns -v b=$plain_ns 'BEGIN { printf "%.2f", a / b }') x batch without registry"
  rm -rf "$work/$engine-table" "$work/$engine-count"
done
