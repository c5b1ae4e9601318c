#!/bin/sh
# A simulated chip-id reader: prints the board's chip identifier, the content of the file CHIP
# (the test writes it for the board it places). Faults by environment:
#   SIM_CHIP_FAIL=1        says why on standard error and exits 1
#   SIM_CHIP_KILL_STATION=1   SIGKILL to the station after printing the identifier
#   SIM_CHIP_BARRIER=DIR   waits until DIR holds SIM_CHIP_BARRIER_COUNT files (each reader adds
#                          its own) before it prints: readers of several stations print at once
set -eu
chip=$1
if [ "${SIM_CHIP_FAIL:-}" = 1 ]; then
  echo "chip-id: no answer from the target" >&2
  exit 1
fi
if [ -n "${SIM_CHIP_BARRIER:-}" ]; then
  : > "$SIM_CHIP_BARRIER/$$"
  until [ "$(ls "$SIM_CHIP_BARRIER" | wc -l)" -ge "$SIM_CHIP_BARRIER_COUNT" ]; do sleep 0.01; done
fi
cat "$chip"
if [ "${SIM_CHIP_KILL_STATION:-}" = 1 ]; then
  kill -KILL "$PPID"
fi
