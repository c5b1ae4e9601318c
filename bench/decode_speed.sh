#!/bin/sh
# Blocks per second and peak memory of decode (text and --json) and verify (text and --json)
# over the same 50,000 distinct blocks, against plain_read_loop (open, read, close of each file, the
# plain floor), in one run; then the instructions per block of each, counted by callgrind over
# 1,000 of the files less a run over one (instruction counts repeat exactly; times do not).
# Usage: bench/decode_speed.sh [BUILD_DIR]   (default build/default; builds what it runs)
#        TOOL=path/to/production_config_tool overrides the tool (to time an older build).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules plain_read_loop
bench_program "${TOOL:-$build/tool/production_config_tool}"
tool=$(realpath "${TOOL:-$build/tool/production_config_tool}")
plain=$(realpath "$build/plain_read_loop")
files=50000
counted=1000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }

# Distinct blocks, as a batch writes them: each its own extended address and install code (so
# its own checksum and link key), from the smart plug example.
awk -v n=$files 'BEGIN {
  print "extended_address,installcode"
  for (i = 0; i < n; i++) printf "00124B%010X,%016X%016X\n", i + 1, i * 7919 + 13, i + 77
}' >"$work/devices.csv"
"$tool" batch --template examples/smart_plug.txt --devices "$work/devices.csv" --out-dir "$work/f" \
  --no-sync >/dev/null
rm "$work/f/manifest.csv"
cd "$work/f"
ls >"$work/names"

# measure LABEL COMMAND...: time and peak memory of one run over every file.
measure() {
  label=$1
  shift
  start=$(now)
  # shellcheck disable=SC2046
  /usr/bin/time -f %M -o "$work/rss" "$@" $(cat "$work/names") >/dev/null
  ns=$(($(now) - start))
  awk -v l="$label" -v ns=$ns -v n=$files -v k="$(tail -n 1 "$work/rss")" 'BEGIN {
    printf "%-22s %10.0f blocks/s %8.2f us per block %8.1f MiB peak\n", l, n / (ns / 1e9), ns / n / 1000, k / 1024
  }'
}
echo "$files distinct blocks of 98 bytes, one process for all of them:"
measure "plain read loop" "$plain"
measure "decode" "$tool" decode
measure "decode --json" "$tool" decode --json
measure "verify" "$tool" verify
measure "verify --json" "$tool" verify --json

# count N COMMAND...: the instructions of one run over the first N files.
count() {
  n=$1
  shift
  # shellcheck disable=SC2046
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    $(head -n "$n" "$work/names") >/dev/null 2>&1
  callgrind_annotate "$work/callgrind.out" 2>/dev/null |
    awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
# per_block COMMAND...: the instructions of each further block, the start-up taken away (a run
# over one file against a run over all the counted ones).
per_block() {
  one=$(count 1 "$@")
  all=$(count $counted "$@")
  awk -v a="$all" -v o="$one" -v c=$counted 'BEGIN { printf "%.0f", (a - o) / (c - 1) }'
}
echo "instructions per block, start-up left out ($counted files against 1, callgrind):"
base=$(per_block "$plain")
text=0
for form in "decode" "decode --json" "verify" "verify --json"; do
  # shellcheck disable=SC2086
  n=$(per_block "$tool" $form)
  [ "$form" = "decode" ] && text=$n
  awk -v l="$form" -v n="$n" -v b="$base" -v t="$text" 'BEGIN {
    printf "%-22s %10.0f per block %6.1f x the plain loop %5.2f x decode text\n", l, n, n / b, n / t
  }'
done
awk -v b="$base" 'BEGIN { printf "%-22s %10.0f per block\n", "plain read loop", b }'
