# Devices written straight into a registry that `registry init` made, for the benchmarks: sourced
# by bench/serve_speed.sh and bench/export_memory.sh. 1,000 devices to a batch, issued over the
# last 48 hours before 2027-01-01, every 50th void.

# INSERT ... SELECT over i = 1..N, in both engines' SQL: the device text made from its number,
# its address key the registry's (the address with its top bit flipped, as a signed number).
devices_sql() {
  series=$1
  cat <<SQL
INSERT INTO batches (id, template_sha256, station, created_at, count)
  SELECT i, 'bench', 'line-' || (i % 4), '2026-12-30T00:00:00Z', 1000 FROM ($2) AS s;
INSERT INTO devices (id, extended_address, address_key, installcode, installcode_crc,
    block_checksum, device_type, template_sha256, station, batch_id, issued_at, state)
  SELECT i, $3, i - 9223372036854775807 - 1, $4, '0000', '00000000', 'smart_plug', 'bench',
    'line-' || (((i - 1) / 1000 + 1) % 4), (i - 1) / 1000 + 1, $5,
    CASE WHEN i % 50 = 0 THEN 'void' ELSE 'issued' END FROM ($series) AS s;
SQL
}

# sqlite_devices TOOL FILE COUNT: a SQLite registry of COUNT devices.
sqlite_devices() {
  "$1" registry init --registry "$2" >/dev/null
  series="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $3) SELECT i FROM n"
  bseries="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $(($3 / 1000))) SELECT i FROM n"
  devices_sql "$series" "$bseries" "printf('%016X', i)" "printf('%032X', i)" \
    "strftime('%Y-%m-%dT%H:%M:%SZ', 1798675200 - (i % 172800), 'unixepoch')" |
    sqlite3 "$2"
}

# postgres_devices TOOL URL COUNT: the same in the PostgreSQL database URL names.
postgres_devices() {
  "$1" registry init --registry "$2" >/dev/null
  devices_sql "SELECT generate_series(1, $3) AS i" "SELECT generate_series(1, $(($3 / 1000))) AS i" \
    "lpad(upper(to_hex(i)), 16, '0')" "lpad(upper(to_hex(i)), 32, '0')" \
    "to_char(to_timestamp(1798675200 - (i % 172800)) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')" |
    psql -X -q -d "$2"
}
