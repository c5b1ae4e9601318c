#!/bin/sh
# Times station against the same steps run by hand, per unit, on a SQLite registry and the
# simulated device of the station's tests (tool/station/testdata): station --count N with
# labels, then N rounds of issue --out-dir, the programmer script, the readback script,
# registry confirm and label --registry --out-dir. Prints milliseconds per unit and the ratio.
# With MODE lean, the case of a real line's fast, silent programmer: cp as programmer and
# readback, no labels, so that the station's own cost per unit is what is timed (run it on one
# core: taskset -c 0 bench/station_speed.sh build/default 50 lean).
# Usage: bench/station_speed.sh [BUILD_DIR] [UNITS] [MODE]   (build/default, 50 units, sim)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
. bench/bench_build.sh
bench_build "$build" production_config_tool production_config_tool_modules
bench_program "${TOOL:-$build/tool/production_config_tool}"
units=${2:-50}
mode=${3:-sim}
tool=$(realpath "${TOOL:-$build/tool/production_config_tool}")
sim=$(realpath tool/station/testdata)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
now() { date +%s%N; }
printf 'smart_plug\nmodel_id = PLUG-EU-16A\n' >template.txt
mkdir labels hand-labels tmp
export TMPDIR="$work/tmp"

"$tool" registry init --registry station.db >/dev/null
"$tool" registry add-range --registry station.db --first 00124B0000600000 --count 100000 >/dev/null
if [ "$mode" = lean ]; then
  program="cp {image} flash.bin"
  readback="cp flash.bin {readback}"
  set --
else
  program="sh $sim/sim_program.sh {image} flash.bin"
  readback="sh $sim/sim_readback.sh flash.bin {readback}"
  set -- --label-dir labels
fi
start=$(now)
"$tool" station --registry station.db --template template.txt --count "$units" \
  --program "$program" --readback "$readback" "$@" --station bench >/dev/null 2>&1
station_ns=$(($(now) - start))

"$tool" registry init --registry hand.db >/dev/null
"$tool" registry add-range --registry hand.db --first 00124B0000600000 --count 100000 >/dev/null
start=$(now)
i=0
while [ "$i" -lt "$units" ]; do
  mkdir "unit$i"
  "$tool" issue --registry hand.db --template template.txt --out-dir "unit$i" --station bench \
    >/dev/null
  image=$(ls "unit$i")
  if [ "$mode" = lean ]; then
    cp "unit$i/$image" flash.bin
    cp flash.bin "unit$i/readback.bin"
  else
    sh "$sim/sim_program.sh" "unit$i/$image" flash.bin >/dev/null
    sh "$sim/sim_readback.sh" flash.bin "unit$i/readback.bin"
  fi
  "$tool" registry confirm --registry hand.db "unit$i/readback.bin" --station bench >/dev/null
  [ "$mode" = lean ] ||
    "$tool" label --registry hand.db --out-dir hand-labels --format png >/dev/null
  i=$((i + 1))
done
hand_ns=$(($(now) - start))

echo "units: $units"
echo "station: $((station_ns / units / 1000000)) ms per unit"
echo "by hand: $((hand_ns / units / 1000000)) ms per unit (issue, program, readback, confirm$([ "$mode" = lean ] || echo ", label"))"
awk -v s="$station_ns" -v h="$hand_ns" 'BEGIN { printf "station / by hand: %.2f\n", s / h }'
