#!/bin/sh
# Units per minute of one station process driving 1, 4 and 8 fixtures at once (--line), each
# fixture's programmer sleeping a fixed time (SLEEP seconds) before it copies the image into the
# fixture's flash file, the readback a copy, labels drawn; on a SQLite registry. Prints the
# rate of each line and its ratio to one fixture's rate.
# Usage: bench/station_line_speed.sh [BUILD_DIR] [UNITS_PER_FIXTURE] [SLEEP]
#        (build/default, 20 units, 0.2 s)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
units=${2:-20}
pause=${3:-0.2}
tool=$(realpath "${TOOL:-$build/tool/production_config_tool}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
now() { date +%s%N; }
printf 'smart_plug\nmodel_id = PLUG-EU-16A\n' >template.txt
mkdir tmp
export TMPDIR="$work/tmp"
"$tool" registry init --registry line.db >/dev/null
"$tool" registry add-range --registry line.db --first 00124B0000700000 --count 100000 >/dev/null
# The programmer: a fixed time on the probe, then the image into the fixture's flash.
cat >program.sh <<SH
sleep $pause
cp "\$1" "\$2"
SH
one=""
for fixtures in 1 4 8; do
  {
    echo "program sh $work/program.sh {image} flash-{fixture}.bin"
    echo "readback cp flash-{fixture}.bin {readback}"
    i=1
    while [ "$i" -le "$fixtures" ]; do
      echo "fixture f$i"
      i=$((i + 1))
    done
  } >line-$fixtures.txt
  start=$(now)
  "$tool" station --registry line.db --template template.txt --line line-$fixtures.txt \
    --count "$units" --label-dir labels-$fixtures --station bench-$fixtures >/dev/null 2>&1
  end=$(now)
  rate=$(awk -v n=$((fixtures * units)) -v ns=$((end - start)) 'BEGIN { printf "%.0f", n * 60e9 / ns }')
  [ -n "$one" ] || one=$rate
  ratio=$(awk -v r="$rate" -v o="$one" 'BEGIN { printf "%.2f", r / o }')
  echo "$fixtures fixture(s): $rate units per minute ($ratio x one fixture)"
done
