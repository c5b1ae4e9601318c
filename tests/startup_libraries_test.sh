#!/bin/sh
# Each command of the tool loads only the libraries it uses, as the dynamic loader reports them
# (LD_DEBUG=libs): the program itself needs none of the label drawing's or the registry engines'
# (readelf), commands without a registry or labels (batch and verify --manifest among them) load
# none of them (nor libsrecord for a raw block), a SQLite registry never loads libpq, issue loads
# no drawing library (nor libzbar, which reads the labels back), label does load cairo and libzbar
# and a HEX file libsrecord (so the check can see one), label --manifest loads no registry
# engine, only label --verify loads poppler and librsvg, the readers of PDF and SVG, and only a
# sealed registry ship and shipment verify load GPGME. A program without its modules says which
# file it lacks and exits 2.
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
heavy='libcairo|libpq|libsqlite3|libqrencode|libfontconfig|libgpgme|libzbar|libpoppler|librsvg'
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
printf 'extended_address,installcode\n00124B0000A00000,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n' \
  >devices.csv
loaded batch "$tool" batch --template template.txt --devices devices.csv --out-dir batch_out
[ -f batch_out/manifest.csv ] || fail "batch wrote no manifest"
loaded verify_manifest "$tool" verify --manifest batch_out/manifest.csv
for name in version generate verify decode check batch verify_manifest; do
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
mkdir manifest_labels
loaded label_manifest "$tool" label --manifest batch_out/manifest.csv --out-dir manifest_labels \
  --format png
[ "$(ls manifest_labels | wc -l)" -eq 1 ] || fail "label --manifest drew no label"
grep -q 'libcairo' label_manifest.libs || fail "label --manifest did not load cairo"
without label_manifest 'libpq|libsqlite3' "a registry engine without a registry"
for name in ranges issue label; do
  without $name 'libgpgme' "GPGME, which only shipments need"
done

# Shipments: a sealed ship and shipment verify load GPGME; a plain ship does not.
mkdir -m 700 gnupg
gpg --homedir gnupg --batch --quiet --passphrase '' --quick-gen-key startup@example.invalid \
  future-default default never 2>/dev/null
gpg --homedir gnupg --batch --export startup@example.invalid >key.pub
gpg --homedir gnupg --batch --export-secret-keys startup@example.invalid >key.sec
chmod 600 key.sec
gpgconf --homedir gnupg --kill gpg-agent
address=$("$tool" registry export --registry reg.db | awk -F, 'NR == 2 { print $1 }')
loaded ship_sealed "$tool" registry ship --registry reg.db "$address" --for key.pub --sign key.sec \
  --out shipment.asc
[ -f shipment.asc ] || fail "registry ship --out wrote no shipment"
grep -q 'libgpgme' ship_sealed.libs || fail "a sealed ship did not load GPGME: the check sees nothing"
loaded shipment_verify "$tool" shipment verify shipment.asc --signer key.pub
grep -q 'libgpgme' shipment_verify.libs || fail "shipment verify did not load GPGME"
for name in ship_sealed shipment_verify; do
  without $name "$drawing|libpq|libsrecord" "a drawing library, libpq or libsrecord"
done
"$tool" registry add-range --registry reg.db --first 00124B0000A00000 --count 1 >/dev/null
"$tool" issue --registry reg.db --template template.txt --out-dir issued >/dev/null
"$tool" label --registry reg.db --state issued --out-dir labels --format png >/dev/null
address=$("$tool" registry export --registry reg.db | awk -F, '$10 == "labelled" { print $1 }')
loaded ship_plain "$tool" registry ship --registry reg.db "$address"
[ "$("$tool" registry export --registry reg.db | grep -c ',shipped,')" -eq 2 ] ||
  fail "the plain ship shipped nothing: the check sees nothing"
without ship_plain 'libgpgme' "GPGME for a ship without --out"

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
mkdir hex_batch
for command in "registry ranges --registry reg.db" "label --registry reg.db --out-dir labels" \
  "verify block.hex --address 0x8000" "shipment verify shipment.asc --signer key.pub" \
  "label --verify labels/00124B0000900000.png" \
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

# Modules are trusted by owner and mode, not by place alone: beside a copy of the program, a
# planted module that someone else could have written is refused, and its code never runs.
umask 022
real_module=$(find "$(dirname "$(realpath "$tool")")/.." -name registry_sqlite.so | head -n 1)
relative=$(realpath --relative-to="$(dirname "$(realpath "$tool")")" "$(dirname "$real_module")")
planted_dir=$(realpath -m "$work/alone/$relative")
mkdir -p "$planted_dir"
printf '#include <stdio.h>\n__attribute__((constructor)) static void planted(void) {\n  fclose(fopen("%s", "w"));\n}\n' \
  "$work/planted_ran" >planted.c
cc -shared -fPIC -o "$planted_dir/registry_sqlite.so" planted.c
# planted SETUP WHY: after SETUP, a command that loads the module is refused, saying WHY.
planted() {
  chmod 0644 "$planted_dir/registry_sqlite.so"
  chmod 0755 "$planted_dir"
  chown "$(id -u):$(id -g)" "$planted_dir/registry_sqlite.so"
  eval "$1"
  status=0
  alone/production_config_tool registry ranges --registry reg.db >out.txt 2>err.txt || status=$?
  [ "$status" -eq 2 ] || fail "a planted module ($1) ran the command: exit $status"
  grep -q "cannot load the module .*/production-config-tool/.*$2" err.txt ||
    fail "a planted module ($1) was refused with: $(cat err.txt)"
  [ ! -e "$work/planted_ran" ] || fail "the planted module's code ran ($1)"
}
planted 'chmod 0666 "$planted_dir/registry_sqlite.so"' "its file is writable by others (mode 0666)"
planted 'chmod 0646 "$planted_dir/registry_sqlite.so"' "its file is writable by others (mode 0646)"
planted 'chmod 0777 "$planted_dir"' "its folder is writable by others (mode 0777)"
if [ "$(id -u)" -eq 0 ]; then
  # Another user's module beside root's program (a hard link or copy made by root).
  planted 'chown nobody "$planted_dir/registry_sqlite.so"' "owned by uid $(id -u nobody)"
fi
# The module of the program's owner, writable by no one else, is loaded: the planted code runs,
# which shows that the refusals above came from the check, not from a module that cannot load.
chmod 0644 "$planted_dir/registry_sqlite.so"
chown "$(id -u):$(id -g)" "$planted_dir/registry_sqlite.so"
alone/production_config_tool registry ranges --registry reg.db >/dev/null 2>&1 || true
[ -e "$work/planted_ran" ] || fail "a module of the program's owner was not loaded"
