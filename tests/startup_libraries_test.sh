#!/bin/sh
# Each command of the tool loads only the libraries it uses, as the dynamic loader reports them
# (LD_DEBUG=libs): the program itself needs none of the label drawing's or the registry engines'
# (readelf), commands without a registry or labels load none of them (nor libsrecord for a raw
# block), a SQLite registry never loads libpq, issue loads no drawing library (nor libzbar, which
# reads the labels back), and label does load cairo and libzbar and a HEX file libsrecord (so the
# check can see one). Only label --verify loads poppler and librsvg, the readers of PDF and SVG. A program without its modules says which file it lacks and exits 2.
# Usage: startup_libraries_test.sh TOOL SOURCE_DIR
set -eu
tool=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "startup_libraries_test: $*" >&2
  exit 1
}
heavy='libcairo|libpq|libsqlite3|libqrencode|libfontconfig|libzbar|libpoppler|librsvg'
drawing='libcairo|libqrencode|libfontconfig|libzbar'

needed=$(readelf -d "$tool" | awk '/\(NEEDED\)/ { print $NF }')
[ -n "$needed" ] || fail "readelf finds no NEEDED entry in $tool"
if echo "$needed" | grep -Eq "$heavy|libsrecord"; then
  fail "the program needs $(echo "$needed" | grep -E "$heavy|libsrecord" | tr '\n' ' ')"
fi

# loaded NAME COMMAND...: runs the command (any exit status) and leaves in NAME.libs the file
# names of the shared objects the loader opened for it, then at least libc's.
loaded() {
  name=$1
  shift
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/$name.debug" "$@" >/dev/null 2>&1 || true
  cat "$work/$name.debug".* | sed -n 's|.*calling init: ||p' | sort -u >"$name.libs"
  rm -f "$work/$name.debug".*
  grep -q 'libc\.so' "$name.libs" || fail "$name: the loader reported no library at all"
}
# without NAME PATTERN WHAT: NAME loaded nothing that PATTERN matches.
without() {
  if grep -Eq "$2" "$1.libs"; then
    fail "$1 loads $3: $(grep -E "$2" "$1.libs" | tr '\n' ' ')"
  fi
}

grep -v '^extended_address\|^installcode' "$source/examples/smart_plug.txt" >template.txt
"$tool" generate "$source/examples/smart_plug.txt" -o block.bin >/dev/null
loaded version "$tool" --version
loaded generate "$tool" generate "$source/examples/smart_plug.txt" -o generated.bin
loaded verify "$tool" verify block.bin
loaded decode "$tool" decode --json block.bin
loaded check "$tool" check "$source/examples/smart_plug.txt"
for name in version generate verify decode check; do
  without $name "$heavy|libsrecord" "a library of the labels, the registry or HEX files"
done
# HEX and S-records need libsrecord, from their module.
"$tool" generate "$source/examples/smart_plug.txt" --format ihex --address 0x8000 -o block.hex \
  >/dev/null
loaded verify_hex "$tool" verify block.hex --address 0x8000
grep -q 'libsrecord' verify_hex.libs || fail "verify of a HEX file did not load libsrecord"
without verify_hex "$heavy" "a library of the labels or the registry"

"$tool" registry init --registry reg.db >/dev/null
"$tool" registry add-range --registry reg.db --first 00124B0000900000 --count 4 >/dev/null
loaded ranges "$tool" registry ranges --registry reg.db
mkdir issued labels
loaded issue "$tool" issue --registry reg.db --template template.txt --out-dir issued
[ "$(ls issued | wc -l)" -eq 1 ] || fail "issue wrote no block"
grep -q 'libsqlite3' issue.libs || fail "issue did not load libsqlite3: the check sees nothing"
for name in ranges issue; do
  without $name 'libpq' "libpq for a SQLite registry"
  without $name "$drawing" "a drawing library"
done
loaded label "$tool" label --registry reg.db --state issued --out-dir labels --format png
[ "$(ls labels | wc -l)" -eq 1 ] || fail "label drew no label"
grep -q 'libcairo' label.libs || fail "label did not load cairo: the check sees nothing"
grep -q 'libzbar' label.libs || fail "label did not load libzbar: its labels are not read back"
without label 'libpoppler|librsvg' "a reader of label files, which only label --verify needs"
loaded label_verify "$tool" label --verify labels/*.png
grep -q 'libpoppler' label_verify.libs || fail "label --verify did not load poppler"
grep -q 'libzbar' label_verify.libs || fail "label --verify did not load libzbar"
without label_verify 'libpq' "libpq without a registry"
without label 'libpq' "libpq for a SQLite registry"
for name in ranges issue; do
  without $name 'libsrecord' "libsrecord for a raw block"
done

# Each engine's module needs its database library and the C++ runtime only (readelf): none of
# the block builder's, the flash formats' or the drawing's libraries. And on PostgreSQL, as on
# SQLite, issue of a raw block loads neither libsrecord nor a drawing library.
for module in $(find "$(dirname "$(realpath "$tool")")/.." -name 'registry_*.so' 2>/dev/null); do
  extra=$(readelf -d "$module" | awk '/\(NEEDED\)/ { print $NF }' |
    grep -Ev '^\[?(libsqlite3|libpq|libstdc\+\+|libgcc_s|libc|libm)\.so' || true)
  [ -z "$extra" ] || fail "$(basename "$module") needs $(echo "$extra" | tr '\n' ' ')"
  engines=$((${engines:-0} + 1))
done
[ "${engines:-0}" -eq 2 ] || fail "found ${engines:-0} registry modules beside $tool, not 2"
[ -n "${PC_TEST_POSTGRES_URL:-}" ] ||
  fail "PC_TEST_POSTGRES_URL is not set: run the tests through scripts/with-postgres.sh"
database=pc_startup_libraries_$$
psql -q -X "$PC_TEST_POSTGRES_URL" -c "CREATE DATABASE $database" >/dev/null
trap 'psql -q -X "$PC_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1;
  rm -rf "$work"' EXIT
postgres=$(echo "$PC_TEST_POSTGRES_URL" | sed "s|/postgres?|/$database?|")
"$tool" registry init --registry "$postgres" >/dev/null
"$tool" registry add-range --registry "$postgres" --first 00124B0000900000 --count 4 >/dev/null
mkdir issued_pg
loaded issue_pg "$tool" issue --registry "$postgres" --template template.txt --out-dir issued_pg
[ "$(ls issued_pg | wc -l)" -eq 1 ] || fail "issue on PostgreSQL wrote no block"
grep -q 'libpq' issue_pg.libs || fail "issue on PostgreSQL did not load libpq: the check sees nothing"
without issue_pg 'libsqlite3' "libsqlite3 for a PostgreSQL registry"
without issue_pg "$drawing|libsrecord|libgcrypt|libgpg-error" "a drawing library or libsrecord"

# The program alone, without its modules: each command that needs one names the missing file.
mkdir alone
cp "$tool" alone/production_config_tool
printf 'extended_address,installcode\n00124B0000A00000,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n' \
  >devices.csv
mkdir hex_batch
for command in "registry ranges --registry reg.db" "label --registry reg.db --out-dir labels" \
  "label --verify labels/00124B0000900000.png" \
  "verify block.hex --address 0x8000" \
  "batch --template template.txt --devices devices.csv --format ihex --address 0x8000 --out-dir hex_batch"; do
  status=0
  # shellcheck disable=SC2086 # the command's words
  alone/production_config_tool $command >out.txt 2>err.txt || status=$?
  [ "$status" -eq 2 ] || fail "'$command' without its module exited $status, not 2"
  grep -q "cannot load the module .*/production-config-tool/.*\.so" err.txt ||
    fail "'$command' without its module said: $(cat err.txt)"
done
# The batch stopped before its writing threads: nothing written.
[ -z "$(ls hex_batch)" ] || fail "a HEX batch without its module wrote $(ls hex_batch | tr '\n' ' ')"
