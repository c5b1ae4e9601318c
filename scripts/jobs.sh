#!/bin/sh
# Prints how many build and test jobs to run: JOBS when set, else the cores this process may use
# (nproc honours taskset).
set -eu
if [ -n "${JOBS:-}" ]; then
  echo "$JOBS"
  exit 0
fi
nproc
