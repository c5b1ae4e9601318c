#!/bin/sh
# How registry_v3_sqlite.sql and registry_v3_postgres.sql were made: with the program of commit
# ce781e5 (registry schema version 3, the released tool) as PROGRAM, a registry of two ranges,
# devices in every state (one shipped, two labelled, one programmed, two issued, one void), a
# batch of three, a readback refused, and a station's run whose programmer failed once before
# its retry labelled the unit; then `sqlite3 FILE .dump`, or
# `pg_dump --inserts --no-owner --no-privileges --no-comments` for PostgreSQL.
# registry_v1_to_v3_sqlite.sql and registry_v1_to_v3_postgres.sql: registry_v1_*.sql loaded
# (`sqlite3 FILE <DUMP`, `psql -f DUMP`) and upgraded by that program's `registry upgrade`, then
# dumped as above: a version 3 registry whose past was synthesised by the released upgrade.
# Usage: make_registry_v3.sh PROGRAM REGISTRY_URL
set -eu
P="$1"
R="$2"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
printf 'smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\nmanufacturer_name = ACME\n' >"$W/template.txt"
"$P" registry init --registry "$R"
"$P" registry add-range --registry "$R" --first 00124B0001000000 --count 100 --name line-a
"$P" registry add-range --registry "$R" --first 00124B0002000000 --count 10 --name line-b
"$P" issue --registry "$R" --template "$W/template.txt" --out "$W/a.bin" --station station-1
"$P" issue --registry "$R" --template "$W/template.txt" --out "$W/b.bin" --station station-2 \
  --extended-address 00124B0001000050
"$P" batch --registry "$R" --template "$W/template.txt" --count 3 --out-dir "$W/batch" \
  --station station-1 >/dev/null
"$P" registry void --registry "$R" 00124B0001000001 --reason "flash failed, board scrapped" \
  --operator ann
"$P" registry confirm --registry "$R" "$W/a.bin" --station station-1 --operator bob
"$P" registry confirm --registry "$R" "$W/batch/00124B0001000002.bin" --station station-1 \
  --operator bob
cp "$W/b.bin" "$W/bad.bin"
printf 'x' | dd of="$W/bad.bin" bs=1 seek=40 conv=notrunc 2>/dev/null
"$P" registry confirm --registry "$R" "$W/bad.bin" --station station-2 --operator bob || true
"$P" label --registry "$R" --out-dir "$W/labels" >/dev/null
"$P" registry ship --registry "$R" 00124B0001000000 --station dispatch --operator cy
"$P" registry confirm --registry "$R" "$W/batch/00124B0001000003.bin" --station station-1 \
  --operator bob
# A station whose programmer fails once; its retry programs, reads back and labels the unit.
printf '#!/bin/sh\necho "programmer: target not responding" >&2\nexit 1\n' >"$W/fail"
printf '#!/bin/sh\ncp "$1" "$2"\n' >"$W/flash"
chmod +x "$W/fail" "$W/flash"
"$P" station --registry "$R" --template "$W/template.txt" --station station-3 --operator dee \
  --program "$W/fail {image}" --readback "cat $W/flash.bin" --label-dir "$W/labels" || true
"$P" station --registry "$R" --template "$W/template.txt" --station station-3 --operator dee \
  --retry 00124B0001000004 --program "$W/flash {image} $W/flash.bin" \
  --readback "cat $W/flash.bin" --label-dir "$W/labels"
