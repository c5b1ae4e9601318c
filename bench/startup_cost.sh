#!/bin/sh
# Counts the instructions of one generator run and of a minimal C program doing the same file I/O,
# both on the same input, with callgrind (instruction counts repeat exactly), and prints the ratio.
# Usage: bench/startup_cost.sh [path to production_config_generator] [input]
set -eu
cd "$(dirname "$0")/.."
generator="${1:-build/default/production_config_generator}"
input="${2:-examples/smart_plug.txt}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/minimal_io" bench/minimal_io.c

count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" >/dev/null 2>&1
  callgrind_annotate "$work/callgrind.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

generator_count="$(count "$generator" -i "$input" -o "$work/generator.bin")"
minimal_count="$(count "$work/minimal_io" "$input" "$work/minimal.bin")"
echo "production_config_generator: $generator_count instructions"
echo "minimal C program:           $minimal_count instructions"
awk -v g="$generator_count" -v m="$minimal_count" 'BEGIN { printf "ratio: %.3f\n", g / m }'
