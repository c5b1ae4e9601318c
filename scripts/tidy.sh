#!/bin/sh
# Checks that every C and C++ source in git is formatted by .clang-format, then runs clang-tidy
# (.clang-tidy: warnings are errors) over every unit under src/, tool/ and tests/ in the default
# build's compile database (tool/.clang-tidy adds the naming rule of the tool's code), as many at
# once as there are cores, with the findings in this checkout's own headers under those folders.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh clang-tidy clang-format
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
echo "clang-format: every source formatted"
[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
units=$(mktemp)
log=$(mktemp)
database=$(mktemp -d)
trap 'rm -rf "$units" "$log" "$database"' EXIT
# Every unit the build compiles under src/, tool/ or tests/, at any depth, once. A unity unit (CMake's
# UNITY_BUILD, unity_N_cxx.cxx) stands for the files it includes: each is checked on its own,
# with the unity unit's command, from a copy of the compile database that names them.
python3 - "$PWD" build/default/compile_commands.json "$database/compile_commands.json" >"$units" <<'PY'
import json, os, re, sys
root, source, target = sys.argv[1:4]
files = set()
entries = []
for entry in json.load(open(source)):
    path = os.path.join(entry["directory"], entry["file"])
    included = [path]
    if re.search(r"unity_[0-9]+_cxx\.cxx$", path):
        included = re.findall(r'^#include "([^"]+)"', open(path).read(), re.M)
    for file in included:
        expanded = dict(entry)
        expanded["file"] = file
        if "command" in entry:
            expanded["command"] = entry["command"].replace(entry["file"], file)
        else:
            expanded["arguments"] = [file if a == entry["file"] else a for a in entry["arguments"]]
        entries.append(expanded)
        relative = os.path.relpath(file, root)
        if relative.split(os.sep)[0] in ("src", "tool", "tests"):
            files.add(relative)
json.dump(entries, open(target, "w"))
print("\n".join(sorted(files)))
PY
[ -s "$units" ] || { echo "clang-tidy: no unit of src/, tool/ or tests/ in build/default" >&2; exit 1; }
# The headers whose findings count: this checkout's under src/, tool/ and tests/, by their
# absolute path, which is how the compiler names them (the include folders are absolute), and
# not those of the build tree, the system or another checkout whatever this one's path holds.
# The path's characters that are special in an extended regular expression are escaped.
root_pattern=$(printf '%s\n' "$PWD" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
header_filter="^$root_pattern/(src|tool|tests)/"
status=0
# The units are parsed without optimisation (and so without _FORTIFY_SOURCE, which needs it):
# that changes only which inline variants the C library's headers declare, not this code, and
# takes a sixth less time.
xargs -P "$(scripts/jobs.sh)" -n 1 clang-tidy -p "$database" --quiet \
  --header-filter="$header_filter" --extra-arg=-O0 --extra-arg=-U_FORTIFY_SOURCE <"$units" >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed on every file; the findings are the rest.
grep -v '^[0-9]* warnings\? generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings in src/, tool/ or tests/" >&2
  exit 1
fi
echo "clang-tidy: no finding in the $(wc -l <"$units") units of src/, tool/ and tests/ (headers too)"
