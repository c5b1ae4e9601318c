#!/bin/sh
# A simulated scanner in keyboard mode: reads the QR code of the label that sim_print.sh put in
# PRINTED for ADDRESS (zbarimg, which ends what it read with a line end) and prints it. Faults by
# environment:
#   SIM_SCAN=other     reads the first other label in PRINTED instead: the wrong label picked up
#   SIM_SCAN=nothing   reads nothing (a label printed blank, out of the scanner's view)
#   SIM_SCAN=hang      never ends, as a scanner waiting for a trigger
#   SIM_SCAN=bytes:N   prints N letters A and a line end: noise
set -eu
address=$1
printed=$2
case "${SIM_SCAN:-}" in
  nothing) exit 0 ;;
  hang) exec sleep 600 ;;
  bytes:*)
    head -c "${SIM_SCAN#bytes:}" /dev/zero | tr '\0' A
    echo
    exit 0 ;;
  other)
    for file in "$printed"/*.png; do
      if [ "$file" != "$printed/$address.png" ]; then
        exec zbarimg --raw -q "$file"
      fi
    done
    exit 1 ;;
esac
exec zbarimg --raw -q "$printed/$address.png"
