#!/bin/sh
# Times batch for 100,000 devices against the generator started once per device (1,000 devices)
# and against plain_file_loop, the plain floor: a loop that only writes 100,000 files of 98 bytes
# (open, write, close; no rename, one thread). Prints microseconds per device and the ratios.
# Usage: bench/batch_speed.sh [BUILD_DIR]   (default build/default, built beforehand)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
tool=$build/production_config_tool
generator=$build/production_config_generator
plain=$build/plain_file_loop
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
awk -v n=$devices 'BEGIN {
  print "extended_address,installcode,model_id"
  for (i = 0; i < n; i++) printf "00124B00%08X,C5A8E0F2D11B5E43%016X,PLUG-EU-16A\n", i, i * 7919
}' >"$work/devices.csv"
mkdir "$work/inputs" "$work/generator" "$work/plain"
awk -v n=$processes -v dir="$work/inputs" 'NR > 1 && NR <= n + 1 {
  split($0, f, ",")
  file = dir "/" (NR - 2) ".txt"
  while ((getline line < ARGV[2]) > 0) print line > file
  close(ARGV[2])
  printf "extended_address = %s\ninstallcode = %s\nmodel_id = %s\n", f[1], f[2], f[3] > file
  close(file)
}' "$work/devices.csv" "$work/template.txt"

start=$(now)
"$tool" batch --template "$work/template.txt" --devices "$work/devices.csv" \
  --out-dir "$work/batch" >/dev/null
batch_ns=$(($(now) - start))

start=$(now)
i=0
while [ $i -lt $processes ]; do
  "$generator" -i "$work/inputs/$i.txt" -o "$work/generator/$i.bin" >/dev/null
  i=$((i + 1))
done
generator_ns=$(($(now) - start))

start=$(now)
"$plain" "$work/plain" $devices
plain_ns=$(($(now) - start))

cmp -s "$work/generator/0.bin" "$work/batch/00124B0000000000.bin" ||
  { echo "batch and generator disagree on device 0" >&2; exit 1; }

awk -v b=$batch_ns -v g=$generator_ns -v p=$plain_ns -v n=$devices -v m=$processes 'BEGIN {
  batch = b / n / 1000; generator = g / m / 1000; plain = p / n / 1000
  printf "batch, %d devices:              %8.2f us per device (%.2f s)\n", n, batch, b / 1e9
  printf "generator, one process each, %d: %8.2f us per device (%.2f s)\n", m, generator, g / 1e9
  printf "plain file loop, %d files:      %8.2f us per file (%.2f s)\n", n, plain, p / 1e9
  printf "one process per device / batch:  %8.1f x (aim: at least 50)\n", generator / batch
  printf "batch / plain file loop:         %8.2f x (aim: at most 2)\n", batch / plain
}'
