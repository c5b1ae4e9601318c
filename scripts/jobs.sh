#!/bin/sh
# Prints how many build and test jobs to run: JOBS when set, else the cores this process may use
# (nproc honours taskset), at most 6 so that others on a shared machine can build too.
set -eu
if [ -n "${JOBS:-}" ]; then
  echo "$JOBS"
  exit 0
fi
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
echo "$jobs"
