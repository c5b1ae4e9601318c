#!/bin/sh
# Blocks per second and peak memory of decode (text and --json) and verify (text and --json)
# over the same 50,000 files, against plain_read_loop (open, read, close of each file, the
# plain floor), in one run; then the instructions per block of each, counted by callgrind over
# 1,000 of the files (instruction counts repeat exactly; times do not).
# Usage: bench/decode_speed.sh [BUILD_DIR]   (default build/default, built beforehand)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
tool=${TOOL:-$build/tool/production_config_tool}
generator=$build/production_config_generator
plain=$build/plain_read_loop
files=50000
counted=1000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }

"$generator" -i examples/smart_plug.txt -o "$work/plug.bin" >/dev/null
mkdir "$work/f"
cd "$work/f"
seq 0 $((files - 1)) | sed 's/$/.bin/' |
  xargs -n 5000 sh -c 'tee "$@" <"$0" >/dev/null' "$work/plug.bin"
ls | sort -n >"$work/names"

# measure LABEL COMMAND...: time and peak memory of one run over every file.
measure() {
  label=$1
  shift
  start=$(now)
  # shellcheck disable=SC2046
  /usr/bin/time -f %M -o "$work/rss" "$@" $(cat "$work/names") >/dev/null || true
  ns=$(($(now) - start))
  awk -v l="$label" -v ns=$ns -v n=$files -v k="$(tail -n 1 "$work/rss")" 'BEGIN {
    printf "%-22s %10.0f blocks/s %8.2f us per block %8.1f MiB peak\n", l, n / (ns / 1e9), ns / n / 1000, k / 1024
  }'
}
echo "$files files of 98 bytes, one process each:"
measure "plain read loop" "$OLDPWD/$plain"
measure "decode" "$tool" decode
measure "decode --json" "$tool" decode --json
measure "verify" "$tool" verify
measure "verify --json" "$tool" verify --json

count() {
  # shellcheck disable=SC2046
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    $(head -n $counted "$work/names") >/dev/null 2>&1 || true
  callgrind_annotate "$work/callgrind.out" 2>/dev/null |
    awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
echo "instructions per block over $counted files (callgrind):"
base=$(count "$OLDPWD/$plain")
text=0
for form in "decode" "decode --json" "verify" "verify --json"; do
  # shellcheck disable=SC2086
  n=$(count "$tool" $form)
  [ "$form" = "decode" ] && text=$n
  awk -v l="$form" -v n="$n" -v b="$base" -v t="$text" -v c=$counted 'BEGIN {
    printf "%-22s %10.0f per block %6.1f x the plain loop %5.2f x decode text\n", l, n / c, n / b, n / t
  }'
done
awk -v b="$base" -v c=$counted 'BEGIN { printf "%-22s %10.0f per block\n", "plain read loop", b / c }'
