#!/bin/sh
# Counts instructions with callgrind (the counts repeat exactly) and prints each ratio:
# - one generator run against a minimal C program doing the same file I/O (bench/minimal_io.c);
# - production_config_tool --version, and verify of one block, against a minimal dynamically
#   linked C++ program printing one line (bench/minimal_line.cpp), and against that program
#   linked also with libnettle and libcsv, the libraries the tool's program needs.
# Usage: bench/startup_cost.sh [BUILD_DIR] [input]   (default build/default; builds what it runs)
set -eu
cd "$(dirname "$0")/.."
build="${1:-build/default}"
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules production_config_generator
generator="$build/production_config_generator"
tool="$build/tool/production_config_tool"
input="${2:-examples/smart_plug.txt}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/minimal_io" bench/minimal_io.c
c++ -O2 -o "$work/minimal_line" bench/minimal_line.cpp
c++ -O2 -o "$work/minimal_line_libs" bench/minimal_line.cpp -Wl,--no-as-needed -lnettle -lcsv

count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" >/dev/null 2>&1
  callgrind_annotate "$work/callgrind.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

generator_count="$(count "$generator" -i "$input" -o "$work/generator.bin")"
minimal_count="$(count "$work/minimal_io" "$input" "$work/minimal.bin")"
echo "production_config_generator: $generator_count instructions"
echo "minimal C program:           $minimal_count instructions"
echo "ratio: $(ratio "$generator_count" "$minimal_count")"

line_count="$(count "$work/minimal_line")"
libs_count="$(count "$work/minimal_line_libs")"
version_count="$(count "$tool" --version)"
verify_count="$(count "$tool" verify "$work/generator.bin")"
echo "minimal C++ program, one line:              $line_count instructions"
echo "  the same, with libnettle and libcsv:        $libs_count ($(ratio "$libs_count" "$line_count")x)"
echo "production_config_tool --version:           $version_count ($(ratio "$version_count" "$line_count")x)"
echo "production_config_tool verify, one block:   $verify_count ($(ratio "$verify_count" "$line_count")x)"
