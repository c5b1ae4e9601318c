#!/bin/sh
# How registry_v2_sqlite.sql and registry_v2_postgres.sql were made: with the program of commit
# acc7731 (registry schema version 2) as PROGRAM, a registry of one range, two devices issued one
# by one, a batch of three, one of them void, one confirmed from its readback and one readback
# refused; then `sqlite3 FILE .dump`, or
# `pg_dump --inserts --no-owner --no-privileges --no-comments` for PostgreSQL.
# Usage: make_registry_v2.sh PROGRAM REGISTRY_URL
set -eu
P="$1"
R="$2"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
printf 'smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\nmanufacturer_name = ACME\n' >"$W/template.txt"
"$P" registry init --registry "$R"
"$P" registry add-range --registry "$R" --first 00124B0001000000 --count 100 --name line-a
"$P" issue --registry "$R" --template "$W/template.txt" --out "$W/a.bin" --station station-1
"$P" issue --registry "$R" --template "$W/template.txt" --out "$W/b.bin" --station station-2 \
  --extended-address 00124B0001000050
"$P" batch --registry "$R" --template "$W/template.txt" --count 3 --out-dir "$W/batch" \
  --station station-1 >/dev/null
"$P" registry void --registry "$R" 00124B0001000001 --reason "flash failed, board scrapped" \
  --operator ann
"$P" registry confirm --registry "$R" "$W/a.bin" --station station-1 --operator bob
cp "$W/b.bin" "$W/bad.bin"
printf 'x' | dd of="$W/bad.bin" bs=1 seek=40 conv=notrunc 2>/dev/null
"$P" registry confirm --registry "$R" "$W/bad.bin" --station station-2 --operator bob || true
