#!/bin/sh
# Runs every fuzz target for SECONDS each (default 60) of a core, all at once, from
# the build of PRESET (default asan: the sanitizer tree whose tests run; the fuzz preset builds
# the targets alone, optimised). A crash, a sanitizer report, a leak or a timeout fails the
# script; the input that caused it is kept in build/PRESET/fuzz/artifacts/. Each target
# NAME_fuzz starts from fuzz/corpus/NAME (and, for the generator, examples/) and uses
# fuzz/NAME.dict when there is one.
# Usage: scripts/fuzz.sh [SECONDS [PRESET]]
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
preset="${2:-asan}"
build="build/$preset"

scripts/deps.sh clang libclang-rt-14-dev
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(scripts/jobs.sh)" --target fuzz_targets >/dev/null

out="$build/fuzz"
mkdir -p "$out/artifacts"
# fuzz_one TARGET: runs it for $seconds and leaves "ok" or "FAILED" in $out/TARGET.result.
fuzz_one() {
  target=$1
  name=${target%_fuzz}
  work="$out/corpus/$name"  # grows during the run; the committed seeds stay as they are
  mkdir -p "$work"
  seeds="fuzz/corpus/$name"
  [ "$name" = generator ] && seeds="$seeds examples"
  dict=""
  [ -f "fuzz/$name.dict" ] && dict="-dict=fuzz/$name.dict"
  # shellcheck disable=SC2086  # $dict and $seeds are lists of words
  if "$build/$target" -max_total_time="$seconds" -timeout="$timeout" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" $dict "$work" $seeds >"$out/$target.log" 2>&1; then
    echo ok >"$out/$target.result"
  else
    echo FAILED >"$out/$target.result"
  fi
}

# Every target at once. With more targets than cores, each runs longer in proportion, so that
# each still gets about SECONDS of a core and no core waits for the last round's one target.
jobs=$(scripts/jobs.sh)
count=$(find "$build" -maxdepth 1 -name '*_fuzz' -type f | wc -l)
timeout=10  # seconds an input may take, wall clock: longer too when the cores are shared
if [ "$count" -gt "$jobs" ]; then
  seconds=$(((seconds * count + jobs - 1) / jobs))
  timeout=$(((timeout * count + jobs - 1) / jobs))
fi
targets=""
for program in "$build"/*_fuzz; do
  target=$(basename "$program")
  targets="$targets $target"
  rm -f "$out/$target.result"
  fuzz_one "$target" &
done
wait

failed=""
for target in $targets; do
  log="$out/$target.log"
  result=$(cat "$out/$target.result" 2>/dev/null || echo FAILED)
  if [ "$result" != ok ]; then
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
