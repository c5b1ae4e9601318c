#!/bin/sh
# Installs the default build into a temporary prefix and builds the Debian package, then checks
# that both hold the two programs, README.md and the examples, that the package declares its
# version, dependencies and maintainer, and that the installed generator works.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev
cmake --preset default >/dev/null
cmake --build --preset default --target production_config_generator production_config_tool >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

files="bin/production_config_generator bin/production_config_tool share/doc/production_config/README.md"
for example in examples/*.txt; do
  files="$files share/doc/production_config/$example"
done

cmake --install build/default --prefix "$work/root" >/dev/null
for file in $files; do
  [ -f "$work/root/$file" ] || fail "cmake --install did not install $file"
done
root="$work/root"
"$root/bin/production_config_generator" -i "$root/share/doc/production_config/examples/smart_plug.txt" \
  -o "$work/installed.bin" >/dev/null
build/default/production_config_generator -i examples/smart_plug.txt -o "$work/built.bin" >/dev/null
cmp -s "$work/installed.bin" "$work/built.bin" || fail "the installed generator gives other bytes"
version=$("$root/bin/production_config_tool" --version | sed -n 's/^production_config_tool \([^ ]*\) .*/\1/p')
[ -n "$version" ] || fail "production_config_tool --version names no version"

cpack --config build/default/CPackConfig.cmake -G DEB -B "$work/package" >/dev/null
deb="$work/package/production-config_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $(basename "$deb")"
dpkg-deb -c "$deb" >"$work/contents"
for file in $files; do
  grep -q " \./usr/$file\$" "$work/contents" || fail "the package lacks /usr/$file"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package declares no dependency on libc6"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package has no maintainer"

# The packaged (stripped) programs run as the built ones do.
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/production_config_generator" -i examples/smart_plug.txt \
  -o "$work/packaged.bin" >/dev/null
cmp -s "$work/packaged.bin" "$work/built.bin" || fail "the packaged generator gives other bytes"
"$work/unpacked/usr/bin/production_config_tool" --version >/dev/null

echo "package: $(basename "$deb") ($(dpkg-deb -f "$deb" Depends)); install and package hold every file"
