#!/bin/sh
# A simulated functional test of unit ADDRESS: prints the file OUTPUT (the measurement lines the
# test case wrote, and any other text) and exits with SIM_TEST_EXIT (default 0). Each run's
# address is appended to OUTPUT.runs.
set -eu
address=$1
output=$2
echo "$address" >> "$output.runs"
cat "$output"
exit "${SIM_TEST_EXIT:-0}"
