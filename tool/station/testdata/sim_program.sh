#!/bin/sh
# A simulated programmer: writes IMAGE into the device's flash file FLASH (raw bytes from address
# 0; a HEX or S-record image through srec_cat). Faults by environment:
#   SIM_PROGRAM_FAIL=1   says why on standard error and exits 1
#   SIM_PROGRAM_HANG=1   never ends (a background child of its own too)
#   SIM_PROGRAM_NOOP=1   writes nothing and says it succeeded
#   SIM_PROGRAM_FAIL_AFTER=1   writes the flash, then says it failed and exits 1
#   SIM_FAIL_NTH=N       the Nth run on this FLASH (counted in FLASH.runs) fails as FAIL_AFTER
#   SIM_FAIL_EVERY=N     every Nth run on this FLASH fails as FAIL_AFTER (1 in N of its units)
#   SIM_KEEP_FLASH=1     each run's flash also kept as FLASH.RUN (its number in FLASH.runs)
#   SIM_PROGRAM_ENV=1    prints its environment's registry, PostgreSQL and SIM_ variables, exits 1
#   SIM_PROGRAM_DUMP=1   prints a raw image's first 50 bytes as hexadecimal (the magic, the block
#                        up to the first 10 bytes of its install code), 1004 dots, and exits 1:
#                        the last 1 KiB of that holds 20 of the code's 32 digits
#   SIM_KILL_STATION=before-program | after-program   SIGKILL to the station at that point
#   SIM_SIGNAL_STATION=INT   SIGINT to the station, then a hang, as Ctrl-C during programming
#   SIM_ORPHAN=1         starts a helper in its group, writes its own and the helper's process
#                        ids into FLASH.pids, SIGKILLs the station and hangs
set -eu
image=$1
flash=$2
if [ "${SIM_KILL_STATION:-}" = before-program ]; then
  kill -KILL "$PPID"
  exit 0
fi
if [ "${SIM_ORPHAN:-}" = 1 ]; then
  sleep 600 &
  echo "$$ $!" > "$flash.pids"
  kill -KILL "$PPID"
  sleep 600
fi
if [ -n "${SIM_SIGNAL_STATION:-}" ]; then
  kill "-$SIM_SIGNAL_STATION" "$PPID"
  sleep 600
fi
if [ "${SIM_PROGRAM_FAIL:-}" = 1 ]; then
  echo "programmer: target not responding" >&2
  exit 1
fi
[ "${SIM_PROGRAM_NOOP:-}" = 1 ] && exit 0
if [ "${SIM_PROGRAM_ENV:-}" = 1 ]; then
  env | grep -E '^(PC_|PG|SIM_)' || true
  exit 1
fi
if [ "${SIM_PROGRAM_DUMP:-}" = 1 ]; then
  head -c 50 "$image" | od -An -tx1 -v | tr -d ' \n'
  head -c 1004 /dev/zero | tr '\0' .
  exit 1
fi
if [ "${SIM_PROGRAM_HANG:-}" = 1 ]; then
  echo "programmer: waiting for the target"
  sleep 600 &
  echo $! > "$flash.hang.pid"
  sleep 600
fi
case "$image" in
  *.hex) srec_cat "$image" -intel -o "$flash.new" -binary ;;
  *.srec) srec_cat "$image" -motorola -o "$flash.new" -binary ;;
  *) cp "$image" "$flash.new" ;;
esac
mv "$flash.new" "$flash"
echo "programmer: $(wc -c < "$flash") bytes written"
runs=$(( $(cat "$flash.runs" 2>/dev/null || echo 0) + 1 ))
echo "$runs" > "$flash.runs"
if [ "${SIM_KEEP_FLASH:-}" = 1 ]; then cp "$flash" "$flash.$runs"; fi
if [ "${SIM_PROGRAM_FAIL_AFTER:-}" = 1 ] || [ "$runs" = "${SIM_FAIL_NTH:-}" ] ||
  { [ -n "${SIM_FAIL_EVERY:-}" ] && [ $((runs % SIM_FAIL_EVERY)) = 0 ]; }; then
  echo "programmer: verify failed after writing" >&2
  exit 1
fi
if [ "${SIM_KILL_STATION:-}" = after-program ]; then
  kill -KILL "$PPID"
fi
