#!/bin/sh
# How registry_v1_sqlite.sql and registry_v1_postgres.sql were made: with the program of commit
# 7c468a8 (registry schema version 1) as PROGRAM, a registry of one range, two devices issued
# one by one, a batch of three and one of them void; then `sqlite3 FILE .dump`, or
# `pg_dump --inserts --no-owner --no-privileges --no-comments` for PostgreSQL.
# Usage: make_registry_v1.sh PROGRAM REGISTRY_URL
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
"$P" registry void --registry "$R" 00124B0001000001 --reason "flash failed, board scrapped"
