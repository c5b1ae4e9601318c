#!/bin/sh
# How long a station's issue waits while a large batch --registry runs, on SQLite and on
# PostgreSQL (a throwaway server from scripts/with-postgres.sh, started when PC_TEST_POSTGRES_URL
# is not set): issue run one after another for as long as a batch of --count N devices runs,
# then the longest and the median time of one issue, against the same issue with no batch, and
# how often the batch checked again because an issue took addresses it was built with.
# Usage: bench/registry_lock_wait.sh [BUILD_DIR] [DEVICES]   (default build/default, 200000; it
#        builds what it runs)
set -eu
cd "$(dirname "$0")/.."
if [ -z "${PC_TEST_POSTGRES_URL:-}" ]; then
  exec scripts/with-postgres.sh "$0" "$@"
fi
build=${1:-build/default}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules
devices=${2:-200000}
tool=$PWD/$build/tool/production_config_tool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
cd "$work"
printf 'smart_plug\nmodel_id = PLUG-EU-16A\n' >template.txt

# issue_times URL FILE: one issue, its wall time in nanoseconds appended to FILE.
issue_once() {
  start=$(now)
  "$tool" issue --registry "$1" --template template.txt --out one.bin >/dev/null
  echo $(($(now) - start)) >>"$2"
}

# summary FILE: "N issues, median M ms, longest L ms".
summary() {
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    printf "%d issues, median %.0f ms, longest %.0f ms", NR, t[int((NR + 1) / 2)] / 1e6, t[NR] / 1e6
  }'
}

for engine in sqlite postgres; do
  if [ $engine = sqlite ]; then
    url="sqlite:$work/registry.db"
  else
    url=$PC_TEST_POSTGRES_URL
  fi
  "$tool" registry init --registry "$url" >/dev/null
  "$tool" registry add-range --registry "$url" --first 00124B0000000000 --count $((devices * 2)) \
    >/dev/null
  rm -f alone.times during.times
  i=0
  while [ $i -lt 20 ]; do
    issue_once "$url" alone.times
    i=$((i + 1))
  done
  "$tool" batch --registry "$url" --template template.txt --count "$devices" \
    --out-dir "$engine-out" --no-sync >/dev/null 2>batch.err &
  batch=$!
  while kill -0 $batch 2>/dev/null; do
    issue_once "$url" during.times
  done
  wait $batch
  echo "$engine: issue alone: $(summary alone.times)"
  echo "$engine: issue during a batch of $devices: $(summary during.times);" \
    "the batch checked again $(grep -c 'checking it again' batch.err || true) times"
  rm -rf "$engine-out"
done
