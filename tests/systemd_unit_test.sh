#!/bin/sh
# The package's unit for serve passes systemd-analyze verify (its directives, the program it
# starts, its man page), with the program's path pointed at this build's tool and the man page
# at this build's; and the unit starts the program the package installs.
# Usage: systemd_unit_test.sh SOURCE_DIR TOOL MAN_DIR
set -eu
source=$1
tool=$2
man=$3
unit=$source/packaging/production-config-serve.service
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "systemd_unit_test: $*" >&2
  exit 1
}
grep -q '^ExecStart=/usr/bin/production_config_tool serve ' "$unit" ||
  fail "the unit does not start /usr/bin/production_config_tool serve"
mkdir -p "$work/man/man1"
cp "$man/production_config_tool.1" "$work/man/man1/"
sed "s|/usr/bin/production_config_tool|$(realpath "$tool")|" "$unit" \
  >"$work/production-config-serve.service"
MANPATH=$work/man systemd-analyze verify "$work/production-config-serve.service" \
  >"$work/verify.txt" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.txt")"
[ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify said: $(cat "$work/verify.txt")"
