#!/bin/sh
# Writes the man page OUTPUT (section 1) of PROGRAM with help2man, from the program's --help and
# the include file INCLUDE, and OUTPUT.gz as a package ships it (gzip -9n: no name, no time).
# With "subcommands" the page also gets each subcommand's help (man/subcommands_h2m.sh).
# help2man dates the page from SOURCE_DATE_EPOCH when it is set.
# Usage: man/man_page.sh PROGRAM VERSION INCLUDE OUTPUT [subcommands]
set -eu
program="$1"
version="$2"
include="$3"
output="$4"
includes="--include=$include"
if [ "${5:-}" = subcommands ]; then
  "$(dirname "$0")/subcommands_h2m.sh" "$program" >"$output.subcommands.h2m"
  includes="--include=$output.subcommands.h2m $includes"
fi
# shellcheck disable=SC2086  # $includes is a list of options
help2man --no-info --section=1 --version-string="$version" $includes --output="$output.tmp" \
  "$program"
mv "$output.tmp" "$output"
gzip -9nc "$output" >"$output.gz"
