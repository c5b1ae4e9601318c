#!/bin/sh
# Checks that every C and C++ source is formatted by .clang-format, then runs clang-tidy
# (.clang-tidy: warnings are errors) over every source file in src/ and tool/ (tool/.clang-tidy adds the
# naming rule of the tool's code), with the compile commands
# of the default build.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh clang-tidy clang-format
git ls-files 'src/*.cpp' 'src/*.h' 'tool/*.cpp' 'tool/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' \
  'bench/*.cpp' 'bench/*.c' | xargs clang-format --dry-run --Werror
echo "clang-format: every source formatted"
cmake --preset default >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
git ls-files 'src/*.cpp' 'tool/*.cpp' | xargs -P "$(nproc)" -n 1 clang-tidy -p build/default --quiet >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed on every file; the findings are the rest.
grep -v '^[0-9]* warnings\? generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings in src/ or tool/" >&2
  exit 1
fi
echo "clang-tidy: no finding in src/ or tool/"
