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
# The units to check, one a line: "MODE PATH". A unity unit (CMake's UNITY_BUILD,
# unity_N_cxx.cxx: the libraries and programs) is checked as it is built, its files together:
# the system's headers, whose walk is most of a check's time, are then read once for up to 8
# files (a third of the time of checking each file alone). Its mode says whose rules apply: "tool"
# for the tool's files (the naming rule of tool/.clang-tidy, findings in tool/ only: the
# generator's headers are checked under their own rules by its own units), "root" for the
# generator's. The test units, built a file to a unit, are checked one by one ("file").
# misc-unused-using-decls looks at a unit's main file only, which a unity unit's files are not,
# so each of their files that holds a using-declaration is checked for it on its own ("using").
# The copy of the compile database names every file of a unity unit too, with its unit's command.
python3 - "$PWD" build/default/compile_commands.json "$database/compile_commands.json" >"$units" <<'PY'
import json, os, re, sys
root, source, target = sys.argv[1:4]
ours = ("src", "tool", "tests")
using_declaration = re.compile(r"^\s*using\s+[^=;(]*::[^=;(]*;", re.M)
entries = []
lines = set()
def relative(path):
    return os.path.relpath(path, root)
for entry in json.load(open(source)):
    entries.append(entry)
    path = os.path.join(entry["directory"], entry["file"])
    if not re.search(r"unity_[0-9]+_cxx\.cxx$", path):
        if relative(path).split(os.sep)[0] in ours:
            lines.add("file " + relative(path))
        continue
    included = re.findall(r'^#include "([^"]+)"', open(path).read(), re.M)
    mine = [f for f in included if relative(f).split(os.sep)[0] in ours]
    if not mine:
        continue
    mode = "tool" if all(relative(f).startswith("tool" + os.sep) for f in mine) else "root"
    lines.add(mode + " " + path)
    for file in mine:
        expanded = dict(entry)
        expanded["file"] = file
        if "command" in entry:
            expanded["command"] = entry["command"].replace(entry["file"], file)
        else:
            expanded["arguments"] = [file if a == entry["file"] else a for a in entry["arguments"]]
        entries.append(expanded)
        if using_declaration.search(open(file).read()):
            lines.add("using " + relative(file))
json.dump(entries, open(target, "w"))
print("\n".join(sorted(lines)))
PY
[ -s "$units" ] || { echo "clang-tidy: no unit of src/, tool/ or tests/ in build/default" >&2; exit 1; }
# A unity unit includes its files as .cpp files, which bugprone-suspicious-include reports of its
# main file; in the project's own files the same rule is this search.
if git grep -nE '^\s*#\s*include\s*[<"][^">]*\.(c|cc|cpp|cxx)[">]' -- '*.cpp' '*.h' '*.c'; then
  echo "clang-tidy: a source file included (bugprone-suspicious-include)" >&2
  exit 1
fi
# The headers whose findings count: this checkout's under src/, tool/ and tests/, by their
# absolute path, which is how the compiler names them (the include folders are absolute), and
# not those of the build tree, the system or another checkout whatever this one's path holds.
# The path's characters that are special in an extended regular expression are escaped.
root_pattern=$(printf '%s\n' "$PWD" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
status=0
# The units are parsed without optimisation (and so without _FORTIFY_SOURCE, which needs it):
# that changes only which inline variants the C library's headers declare, not this code, and
# takes a sixth less time.
# shellcheck disable=SC2016  # the script's words are expanded by the sh that xargs runs
xargs -P "$(scripts/jobs.sh)" -L 1 sh -c '
  database=$1 root=$2 mode=$3 unit=$4
  case $mode in
    file) set -- --header-filter="^$root/(src|tool|tests)/" ;;
    root) set -- --header-filter="^$root/(src|tool|tests)/" --checks=-bugprone-suspicious-include ;;
    tool) set -- --header-filter="^$root/tool/" \
      --checks=readability-identifier-naming,-bugprone-suspicious-include ;;
    using) set -- --header-filter="^$root/(src|tool|tests)/" --checks="-*,misc-unused-using-decls" ;;
  esac
  exec clang-tidy -p "$database" --quiet --extra-arg=-O0 --extra-arg=-U_FORTIFY_SOURCE "$@" "$unit"
' sh "$database" "$root_pattern" <"$units" >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed on every file; the findings are the rest.
grep -v '^[0-9]* warnings\? generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings in src/, tool/ or tests/" >&2
  exit 1
fi
echo "clang-tidy: no finding in the $(grep -cv '^using ' "$units") units of src/, tool/ and tests/ (headers too)"
