#!/bin/sh
# Builds the fuzz preset and runs every fuzz target for SECONDS each (default 60). A crash, a
# sanitizer report, a leak or a timeout fails the script; the input that caused it is kept in
# build/fuzz/artifacts/. Each target NAME_fuzz starts from fuzz/corpus/NAME (and, for the
# generator, examples/) and uses fuzz/NAME.dict when there is one.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

mkdir -p build/fuzz/artifacts
failed=""
for program in build/fuzz/*_fuzz; do
  target=$(basename "$program")
  name=${target%_fuzz}
  work="build/fuzz/corpus/$name"  # grows during the run; the committed seeds stay as they are
  mkdir -p "$work"
  seeds="fuzz/corpus/$name"
  [ "$name" = generator ] && seeds="$seeds examples"
  dict=""
  [ -f "fuzz/$name.dict" ] && dict="-dict=fuzz/$name.dict"
  log="build/fuzz/$target.log"
  # shellcheck disable=SC2086  # $dict and $seeds are lists of words
  if "$program" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" $dict "$work" $seeds >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED"
    failed="$failed $target"
    tail -n 40 "$log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "$target: $result, ${runs:-?} executions in ${seconds} s, ${rate:-?} exec/s (log: $log)"
done

if [ -n "$failed" ]; then
  echo "fuzzing found a fault in:$failed" >&2
  exit 1
fi
