#!/bin/sh
# Runs the generator of the default build under valgrind memcheck on every example and on the
# runs that fail (input missing or a directory, unknown type word, output that cannot be
# written, help). Any memory error or any leak, of whatever kind, fails the script.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh valgrind
cmake --preset default >/dev/null
cmake --build --preset default --target production_config_generator >/dev/null

generator="$PWD/build/default/production_config_generator"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir"
printf 'no_such_type\n' >"$work/unknown.txt"

failed=0
memcheck() {
  # The generator's own exit status does not matter here; valgrind's 99 does.
  status=0
  (cd "$work" && valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all "$generator" "$@" >/dev/null) || status=$?
  if [ "$status" -eq 99 ]; then
    echo "memcheck: errors or leaks in: production_config_generator $*" >&2
    failed=1
  fi
}

runs=0
for example in examples/*.txt; do
  memcheck --verbose -i "$PWD/$example" -o out.bin
  memcheck -i "$PWD/$example" -o out.bin
  runs=$((runs + 2))
done
memcheck -i absent.txt -o out.bin
memcheck -i dir -o out.bin
memcheck -i unknown.txt -o out.bin
memcheck -i "$PWD/examples/smart_plug.txt" -o /dev/full
memcheck --help
runs=$((runs + 5))

[ "$failed" -eq 0 ] || exit 1
echo "memcheck: $runs runs of the generator, no error and no leak"
