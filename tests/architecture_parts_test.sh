#!/bin/sh
# ARCHITECTURE.md names every part of the tool: each folder under tool/ has its row in the table
# under "## The parts" and its line in the drawing, and the table names no folder that is gone.
# Usage: architecture_parts_test.sh SOURCE_DIR
set -eu
source=$1
doc=$source/ARCHITECTURE.md
[ -f "$doc" ] || { echo "architecture_parts_test: no $doc" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The folders, the table's first column and the drawing's names, one NAME a line, sorted.
for dir in "$source"/tool/*/; do
  basename "$dir"
done | sort >"$work/folders"
awk '/^## / { in_parts = ($0 == "## The parts") } in_parts' "$doc" |
  sed -n 's#^| *`tool/\([^/`]*\)/` *|.*#\1#p' | sort >"$work/table"
awk '/^```/ { drawing++; next } drawing == 1' "$doc" |
  grep -o 'tool/[a-z_]*/' | sed 's|^tool/||; s|/$||' | sort -u >"$work/drawing"

[ -s "$work/folders" ] || { echo "architecture_parts_test: no folder under $source/tool" >&2; exit 1; }
[ -s "$work/table" ] || { echo "architecture_parts_test: no tool/ row under \"## The parts\"" >&2; exit 1; }
status=0
for name in $(comm -23 "$work/folders" "$work/table"); do
  echo "architecture_parts_test: tool/$name/ has no row in ARCHITECTURE.md's parts table" >&2
  status=1
done
for name in $(comm -13 "$work/folders" "$work/table"); do
  echo "architecture_parts_test: the parts table names tool/$name/, which does not exist" >&2
  status=1
done
duplicates=$(uniq -d "$work/table")
if [ -n "$duplicates" ]; then
  echo "architecture_parts_test: the parts table has more than one row for: $duplicates" >&2
  status=1
fi
for name in $(comm -23 "$work/folders" "$work/drawing"); do
  echo "architecture_parts_test: tool/$name/ is not in ARCHITECTURE.md's drawing" >&2
  status=1
done
for name in $(comm -13 "$work/folders" "$work/drawing"); do
  echo "architecture_parts_test: the drawing names tool/$name/, which does not exist" >&2
  status=1
done
exit "$status"
