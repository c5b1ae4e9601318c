#!/bin/sh
# Checks that every C and C++ source in git is formatted by .clang-format, then runs clang-tidy
# (.clang-tidy: warnings are errors) over every unit under src/ and tool/ in the default build's
# compile database (tool/.clang-tidy adds the naming rule of the tool's code), as many at once as
# there are cores.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh clang-tidy clang-format
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
echo "clang-format: every source formatted"
[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
units=$(mktemp)
log=$(mktemp)
trap 'rm -f "$units" "$log"' EXIT
# Every unit the build compiles under src/ or tool/, at any depth, once.
python3 - "$PWD" build/default/compile_commands.json >"$units" <<'PY'
import json, os, sys
root = sys.argv[1]
files = set()
for entry in json.load(open(sys.argv[2])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.split(os.sep)[0] in ("src", "tool"):
        files.add(path)
print("\n".join(sorted(files)))
PY
[ -s "$units" ] || { echo "clang-tidy: no unit of src/ or tool/ in build/default" >&2; exit 1; }
status=0
xargs -P "$(scripts/jobs.sh)" -n 1 clang-tidy -p build/default --quiet <"$units" >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed on every file; the findings are the rest.
grep -v '^[0-9]* warnings\? generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings in src/ or tool/" >&2
  exit 1
fi
echo "clang-tidy: no finding in the $(wc -l <"$units") units of src/ and tool/"
