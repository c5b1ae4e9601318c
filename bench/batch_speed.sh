#!/bin/sh
# Times batch for 100,000 devices: into a fresh directory and again with --overwrite over the
# same files, each with the files and the directory flushed to disk (the default) and with
# --no-sync; then the generator started once per device (1,000 devices) and plain_file_loop,
# the plain floor (open, write, close of 100,000 files of 98 bytes; no rename, one thread).
# Last, the peak memory (maximum resident set size) of batch for 10^4, 10^5 and 10^6 devices.
# Prints microseconds per device, the ratios and the memory table.
# Usage: bench/batch_speed.sh [BUILD_DIR]   (default build/default; builds what it runs)
#        TOOL=path/to/production_config_tool overrides the tool (to time an older build).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules production_config_generator \
  plain_file_loop
tool=${TOOL:-$build/tool/production_config_tool}
generator=$build/production_config_generator
plain=$build/plain_file_loop
bench_program "$tool"
devices=100000
processes=1000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }

cat >"$work/template.txt" <<'TEMPLATE'
smart_plug
aps_channel_mask = 07FFF800
mac_tx_power = -3
manufacturer_name = Example Labs
manufacturer_code = 1234
overcurrent_ma = 16000
overvoltage_dv = 2530
TEMPLATE
table() {
  awk -v n="$1" 'BEGIN {
    print "extended_address,installcode,model_id"
    for (i = 0; i < n; i++) printf "00124B00%08X,C5A8E0F2D11B5E43%08X%08X,PLUG-EU-16A\n", i, i, (i * 7919) % 4294967296
  }' >"$2"
}
table $devices "$work/devices.csv"
mkdir "$work/inputs" "$work/generator" "$work/plain"
awk -v n=$processes -v dir="$work/inputs" 'NR > 1 && NR <= n + 1 {
  split($0, f, ",")
  file = dir "/" (NR - 2) ".txt"
  while ((getline line < ARGV[2]) > 0) print line > file
  close(ARGV[2])
  printf "extended_address = %s\ninstallcode = %s\nmodel_id = %s\n", f[1], f[2], f[3] > file
  close(file)
}' "$work/devices.csv" "$work/template.txt"

# An older tool has no --no-sync: it never flushed, so its runs count as "no sync".
if "$tool" batch --help 2>/dev/null | grep -q -- --no-sync; then has_sync=1; else has_sync=0; fi

# batch_run NAME OUT_DIR [OPTIONS...]: one timed run, its time in ns in $NAME.
batch_run() {
  name=$1 out=$2
  shift 2
  sync
  start=$(now)
  "$tool" batch --template "$work/template.txt" --devices "$work/devices.csv" --out-dir "$out" \
    "$@" >/dev/null
  eval "$name=$(($(now) - start))"
}
if [ $has_sync -eq 1 ]; then
  batch_run fresh_sync "$work/batch_sync"
  batch_run overwrite_sync "$work/batch_sync" --overwrite
  batch_run fresh_nosync "$work/batch" --no-sync
  batch_run overwrite_nosync "$work/batch" --overwrite --no-sync
else
  fresh_sync=0 overwrite_sync=0
  batch_run fresh_nosync "$work/batch"
  batch_run overwrite_nosync "$work/batch" --overwrite
fi
rm -rf "$work/batch_sync"

start=$(now)
i=0
while [ $i -lt $processes ]; do
  "$generator" -i "$work/inputs/$i.txt" -o "$work/generator/$i.bin" >/dev/null
  i=$((i + 1))
done
generator_ns=$(($(now) - start))

sync
start=$(now)
"$plain" "$work/plain" $devices
plain_ns=$(($(now) - start))

cmp -s "$work/generator/0.bin" "$work/batch/00124B0000000000.bin" ||
  { echo "batch and generator disagree on device 0" >&2; exit 1; }

awk -v fs=$fresh_sync -v os=$overwrite_sync -v fn=$fresh_nosync -v on=$overwrite_nosync \
  -v g=$generator_ns -v p=$plain_ns -v n=$devices -v m=$processes 'BEGIN {
  generator = g / m / 1000; plain = p / n / 1000
  if (fs > 0) {
    printf "batch, %d devices, fresh directory:        %8.2f us per device (%.2f s)\n", n, fs / n / 1000, fs / 1e9
    printf "batch, %d devices, --overwrite:            %8.2f us per device (%.2f s)\n", n, os / n / 1000, os / 1e9
  }
  printf "batch, %d devices, fresh, --no-sync:       %8.2f us per device (%.2f s)\n", n, fn / n / 1000, fn / 1e9
  printf "batch, %d devices, --overwrite --no-sync:  %8.2f us per device (%.2f s)\n", n, on / n / 1000, on / 1e9
  printf "generator, one process each, %d:          %8.2f us per device (%.2f s)\n", m, generator, g / 1e9
  printf "plain file loop, %d files:               %8.2f us per file (%.2f s)\n", n, plain, p / 1e9
  printf "one process per device / batch (no sync): %8.1f x\n", generator / (fn / n / 1000)
  printf "batch (no sync) / plain file loop:        %8.2f x\n", (fn / n / 1000) / plain
}'

# Peak memory: GNU time's maximum resident set size, in KiB.
echo "peak memory (maximum resident set size), fresh directory, --no-sync where known:"
for count in 10000 100000 1000000; do
  table $count "$work/memory.csv"
  rm -rf "$work/memory"
  set -- --template "$work/template.txt" --devices "$work/memory.csv" --out-dir "$work/memory"
  [ $has_sync -eq 1 ] && set -- "$@" --no-sync
  start=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$tool" batch "$@" >/dev/null
  ns=$(($(now) - start))
  awk -v c=$count -v k="$(cat "$work/rss")" -v ns=$ns 'BEGIN {
    printf "  %8d devices: %8.1f MiB, %6.1f bytes per device, %6.2f us per device\n", c, k / 1024, k * 1024 / c, ns / c / 1000
  }'
done
rm -rf "$work/memory"
