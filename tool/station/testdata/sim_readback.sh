#!/bin/sh
# A simulated readback: copies the device's flash file FLASH to OUT, or to standard output when
# OUT is not given. Faults by environment:
#   SIM_READBACK_FAIL=1     exits 1
#   SIM_READBACK_FLIP=N     the byte at offset N changed (inverted)
#   SIM_READBACK_PAD=N      N bytes of 0xFF after the flash, as a dump of a larger part
#   SIM_KILL_STATION=after-readback   SIGKILL to the station once the readback is written
set -eu
flash=$1
out=${2:-/dev/stdout}
if [ "${SIM_READBACK_FAIL:-}" = 1 ]; then
  echo "readback: no connection" >&2
  exit 1
fi
{
  if [ -n "${SIM_READBACK_FLIP:-}" ]; then
    n=$SIM_READBACK_FLIP
    head -c "$n" "$flash"
    value=$(head -c $((n + 1)) "$flash" | tail -c 1 | od -An -tu1)
    printf "\\$(printf %o $((255 - value)))"
    tail -c +$((n + 2)) "$flash"
  else
    cat "$flash"
  fi
  if [ -n "${SIM_READBACK_PAD:-}" ]; then
    head -c "$SIM_READBACK_PAD" /dev/zero | tr '\000' '\377'
  fi
} > "$out"
if [ "${SIM_KILL_STATION:-}" = after-readback ]; then
  kill -KILL "$PPID"
fi
