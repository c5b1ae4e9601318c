#!/bin/sh
# A simulated label printer: copies LABEL into the folder PRINTED. Faults by environment:
#   SIM_KILL_STATION=print   SIGKILL to the station instead of printing
#   SIM_PRINT_FAIL=1         exits 1
set -eu
if [ "${SIM_KILL_STATION:-}" = print ]; then
  kill -KILL "$PPID"
  exit 0
fi
if [ "${SIM_PRINT_FAIL:-}" = 1 ]; then
  echo "printer: out of labels" >&2
  exit 1
fi
cp "$1" "$2/"
exit 0
