#!/bin/sh
# Times station against the same steps run by hand, per unit, on a SQLite registry and the
# simulated device of the station's tests (tool/station/testdata): station --count N with
# labels, then N rounds of issue --out-dir, the programmer script, the readback script,
# registry confirm and label --registry --out-dir. Prints milliseconds per unit and the ratio.
# Usage: bench/station_speed.sh [BUILD_DIR] [UNITS]   (default build/default and 50 units)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
units=${2:-50}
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
start=$(now)
"$tool" station --registry station.db --template template.txt --count "$units" \
  --program "sh $sim/sim_program.sh {image} flash.bin" \
  --readback "sh $sim/sim_readback.sh flash.bin {readback}" \
  --label-dir labels --station bench >/dev/null 2>&1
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
  sh "$sim/sim_program.sh" "unit$i/$image" flash.bin >/dev/null
  sh "$sim/sim_readback.sh" flash.bin "unit$i/readback.bin"
  "$tool" registry confirm --registry hand.db "unit$i/readback.bin" --station bench >/dev/null
  "$tool" label --registry hand.db --out-dir hand-labels --format png >/dev/null
  i=$((i + 1))
done
hand_ns=$(($(now) - start))

echo "units: $units"
echo "station: $((station_ns / units / 1000000)) ms per unit"
echo "by hand: $((hand_ns / units / 1000000)) ms per unit (issue, program, readback, confirm, label)"
awk -v s="$station_ns" -v h="$hand_ns" 'BEGIN { printf "station / by hand: %.2f\n", s / h }'
