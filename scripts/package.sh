#!/bin/sh
# Builds the Debian package as a distribution builds it, in the default preset's tree
# (build/default: Debian's flags from dpkg-buildflags, scripts/distro_configure.sh), and leaves it
# there, its path printed last. The first build is that tree with its tests, brought up to date
# and tested (the PostgreSQL tests against the throwaway server of scripts/with-postgres.sh)
# unless --tested says that scripts/test.sh has just built and tested it, as .ci/run does.
# Checks that cmake --install and the package hold every file, that the package declares its
# version, dependencies and maintainer, that the installed and packaged programs work, that man
# finds the pages and bash-completion the completion, and that lintian --pedantic reports no
# error and no warning. Then builds it a second time from scratch in the same folder, without
# the tests, and checks that both packages are byte-identical: every time stamp comes from
# SOURCE_DATE_EPOCH, the time of the last commit, and the tests add nothing to the programs.
# The folder is then left without its tests: scripts/test.sh builds them again.
# Usage: scripts/package.sh [--tested]
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev binutils lintian man-db bash-completion
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
build=build/default
jobs=$(scripts/jobs.sh)
tested=no
[ "${1:-}" = --tested ] && tested=yes

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

# Makes the package in $build.
make_package() {
  (cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
}

cmake --preset default >/dev/null
# The man pages carry a date, SOURCE_DATE_EPOCH's here; a tree built without it (scripts/test.sh)
# holds pages dated the day they were built, which the second build would not reproduce.
rm -f "$build"/man/*.1 "$build"/man/*.1.gz
cmake --build "$build" -j "$jobs" >/dev/null
if [ "$tested" = no ]; then
  scripts/with-postgres.sh ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$work/ctest.log" ||
    { tail -n 60 "$work/ctest.log" >&2; fail "tests failed in the build with Debian's flags"; }
  echo "package: build with Debian's flags, $(grep 'tests passed' "$work/ctest.log")"
fi
make_package
version=$("$build/tool/production_config_tool" --version | sed -n 's/^production_config_tool \([^ ]*\) .*/\1/p')
[ -n "$version" ] || fail "production_config_tool --version names no version"
[ "$(dpkg-parsechangelog -l packaging/changelog -S Version)" = "$version" ] ||
  fail "packaging/changelog's latest entry is not version $version"
deb="$build/production-config_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb"

doc=share/doc/production-config
files="bin/production_config_generator bin/production_config_tool $doc/README.md $doc/docs/registry.md
  $doc/docs/decode.schema.json $doc/copyright
  $doc/changelog.gz share/man/man1/production_config_generator.1.gz
  share/man/man1/production_config_tool.1.gz share/bash-completion/completions/production_config_tool
  lib/systemd/system/production-config-serve.service"
# The tool's modules, in the package's own folder under the multiarch library folder.
modules="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/production-config-tool"
for module in label label_verify registry_sqlite registry_postgres image_text shipment; do
  files="$files $modules/$module.so"
done
for example in examples/*.txt; do
  files="$files $doc/$example"
done

cmake --install "$build" --prefix "$work/root" >/dev/null
root="$work/root"
for file in $files; do
  [ -f "$root/$file" ] || fail "cmake --install did not install $file"
done
"$build/production_config_generator" -i examples/smart_plug.txt -o "$work/built.bin" >/dev/null
"$root/bin/production_config_generator" -i "$root/$doc/examples/smart_plug.txt" \
  -o "$work/installed.bin" >/dev/null
cmp -s "$work/installed.bin" "$work/built.bin" || fail "the installed generator gives other bytes"

dpkg-deb -c "$deb" >"$work/contents"
for file in $files; do
  grep -q " \./usr/$file\$" "$work/contents" || fail "the package lacks /usr/$file"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package declares no dependency on libc6"
dpkg-deb -f "$deb" Depends | grep -q 'fonts-dejavu-core' ||
  fail "the package does not depend on fonts-dejavu-core, the labels' font"
# Every library the programs load by name (libsrecord0 for the flash images, libcsv3, ...)
# comes from a package that Depends names.
depends=$(dpkg-deb -f "$deb" Depends | sed 's/ *([^)]*)//g; s/,/ /g')
for program in production_config_generator tool/production_config_tool \
  $(cd "$build" && echo "$modules"/*.so); do
  for library in $(objdump -p "$build/$program" | awk '$1 == "NEEDED" { print $2 }'); do
    # ldd names the dynamic loader (NEEDED by a program that calls __tls_get_addr) by its path.
    path=$(ldd "$build/$program" | awk -v name="$library" '$1 == name { print $3 }
      $1 ~ "/" name "$" { print $1 }')
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null) ||
      fail "no Debian package holds $library ($path) of $program"
    owner=${owner%%:*}
    echo " $depends " | grep -q " $owner " || fail "$program loads $library, but Depends lacks $owner"
  done
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package has no maintainer"

# The packaged (stripped) programs run as the built ones do; man and bash-completion find what
# the package ships where they look.
unpacked="$work/unpacked/usr"
dpkg-deb -x "$deb" "$work/unpacked"
"$unpacked/bin/production_config_generator" -i examples/smart_plug.txt -o "$work/packaged.bin" \
  >/dev/null
cmp -s "$work/packaged.bin" "$work/built.bin" || fail "the packaged generator gives other bytes"
"$unpacked/bin/production_config_tool" --version >/dev/null
# The packaged tool finds its modules where the package puts them: a SQLite registry and a label.
"$unpacked/bin/production_config_tool" registry init --registry "$work/packaged.db" >/dev/null ||
  fail "the packaged tool cannot open a SQLite registry (its module)"
# An empty registry has no device to label: refused (1), where a module not found is 2.
status=0
"$unpacked/bin/production_config_tool" label --registry "$work/packaged.db" --state issued \
  --out-dir "$work/labels" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the packaged tool's label command did not run (its module)"

for program in production_config_generator production_config_tool; do
  page=$(MANPATH="$unpacked/share/man" man -w "$program") || fail "man finds no page $program"
  [ "$page" = "$unpacked/share/man/man1/$program.1.gz" ] || fail "man finds $page for $program"
  warnings=$(MANPATH="$unpacked/share/man" MANWIDTH=80 man --warnings "$program" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings $program: $warnings"
done
XDG_DATA_DIRS="$unpacked/share" bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader production_config_tool
  complete -p production_config_tool' >/dev/null 2>&1 ||
  fail "bash-completion does not load a completion for production_config_tool from the package"
bash tests/completion_test.sh "$unpacked/share/bash-completion/completions/production_config_tool" \
  "$unpacked/bin" >/dev/null || fail "the packaged completion does not complete as it should"

# lintian prints its tags (I: information, P: pedantic, X: experimental as well) and fails on
# errors and warnings. It reads a copy of the package beside the second build, which replaces
# the folder.
cp "$deb" "$work/first.deb"
(
  status=0
  lintian --pedantic --display-info --display-experimental --fail-on error,warning \
    "$work/first.deb" >"$work/lintian.out" 2>"$work/lintian.err" || status=$?
  echo "$status" >"$work/lintian.status"
) &
lintian_pid=$!

rm -rf "$build"
cmake --preset default -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
make_package

wait "$lintian_pid" || true
cat "$work/lintian.out"
if [ "$(cat "$work/lintian.status")" != 0 ]; then
  cat "$work/lintian.err" >&2
  fail "lintian reports errors or warnings"
fi
grep -v 'running with root privileges is not recommended' "$work/lintian.err" >&2 || true
echo "package: lintian --pedantic: no error, no warning"
if ! cmp "$work/first.deb" "$deb"; then
  # Name the files that differ, to find what the build does not fix.
  mkdir "$work/first" "$work/second"
  dpkg-deb -R "$work/first.deb" "$work/first"
  dpkg-deb -R "$deb" "$work/second"
  diff -r "$work/first" "$work/second" >&2 || true
  fail "a second build of this commit gives another package"
fi
echo "package: built twice from commit $(git log -1 --format=%h), byte-identical"
echo "package: $(dpkg-deb -f "$deb" Depends); install and package hold every file"
echo "$deb"
