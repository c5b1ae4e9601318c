#!/bin/sh
# The JSON that decode and verify print holds to docs/decode.schema.json, for valid, invalid,
# short and unreadable files, with and without --against; and the schema catches a wrong field.
# So do the other documented outputs: check, issue, batch, station's lines, the registry's
# export, ranges, find and audit (on SQLite and on the PostgreSQL server of scripts/with-postgres.sh, PC_TEST_POSTGRES_URL)
# and the error object of each refusal.
# Usage: tests/json_schema_test.sh GENERATOR TOOL SOURCE_DIR
set -eu
generator=$1
tool=$2
source=$3
schema="$source/docs/decode.schema.json"
work=$(mktemp -d)
database=""
cleanup() {
  [ -z "$database" ] || psql "$PC_TEST_POSTGRES_URL" -qc "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

validate() {
  # Debian's own python3, where python3-jsonschema is installed. $2: another schema.
  /usr/bin/python3 - "$1" "${2:-$schema}" <<'PY'
import json, sys, jsonschema
with open(sys.argv[1]) as f:
    document = json.load(f)
with open(sys.argv[2]) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
PY
}

for example in "$source"/examples/*.txt; do
  name=$(basename "$example" .txt)
  "$generator" -i "$example" -o "$name.bin" >/dev/null
done
printf '\347\067\335\366' >short.bin
head -c 50 smart_plug.bin >truncated.bin
cp smart_plug.bin trailing.bin && printf 'x' >>trailing.bin
printf 'ias_zone_sensor\nmanufacturer_name = Caf\351\n' >latin.txt
"$generator" -i latin.txt -o latin.bin >/dev/null

files="generic_device.bin ias_zone_sensor.bin smart_plug.bin short.bin truncated.bin trailing.bin latin.bin absent.bin"
# shellcheck disable=SC2086
"$tool" decode --json $files >decode.json || true
# shellcheck disable=SC2086
"$tool" verify --json --against "$source/examples/smart_plug.txt" $files >verify.json || true
validate decode.json
validate verify.json
count=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' decode.json)
[ "$count" = 8 ] || { echo "decode --json gave $count elements, expected 8" >&2; exit 1; }

# Readbacks: erased flash after a block, and every candidate of a dump and of a HEX image.
cp smart_plug.bin padded.bin && head -c 3998 /dev/zero | tr '\000' '\377' >>padded.bin
{ head -c 1001 /dev/zero; cat truncated.bin; head -c 77 /dev/zero; cat smart_plug.bin; } >dump.bin
"$tool" generate "$source/examples/smart_plug.txt" --format ihex --address 0x08003000 -o plug.hex
"$tool" decode --json padded.bin >padded.json
"$tool" verify --json --scan dump.bin plug.hex >scan.json || true
validate padded.json
validate scan.json
count=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' scan.json)
[ "$count" = 3 ] || { echo "verify --json --scan gave $count elements, expected 3" >&2; exit 1; }

# verify --manifest --json over a batch with a file missing, one extra, one damaged and one of
# another device, against its own schema; a DIFFERENT element without its field is caught.
manifest_schema="$source/docs/verify_manifest.schema.json"
grep -v '^extended_address\|^installcode' "$source/examples/smart_plug.txt" >plug_template.txt
printf 'extended_address,installcode\n%s\n%s\n%s\n%s\n' \
  00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61 00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62 \
  00124B00ABCDEF03,E5A8E0F2D11B5E4396F1A7D20C3B8E63 00124B00ABCDEF04,F5A8E0F2D11B5E4396F1A7D20C3B8E64 \
  >devices.csv
"$tool" batch --template plug_template.txt --devices devices.csv --out-dir batch --no-sync >/dev/null
rm batch/00124B00ABCDEF01.bin
cp batch/00124B00ABCDEF02.bin batch/00124B00ABCDEF09.bin
cp batch/00124B00ABCDEF02.bin batch/00124B00ABCDEF04.bin
printf 'x' | dd of=batch/00124B00ABCDEF03.bin bs=1 seek=40 conv=notrunc 2>/dev/null
"$tool" verify --manifest batch/manifest.csv --json >manifest.json && exit 1
validate manifest.json "$manifest_schema"
verdicts=$(/usr/bin/python3 -c 'import json,sys; print(" ".join(f["verdict"] for f in json.load(open(sys.argv[1]))["files"]))' manifest.json)
[ "$verdicts" = "MISSING OK INVALID DIFFERENT EXTRA" ] || {
  echo "verify --manifest --json gave $verdicts" >&2
  exit 1
}
sed 's/"field":"extended_address",//' manifest.json >wrong_manifest.json
if validate wrong_manifest.json "$manifest_schema" 2>/dev/null; then
  echo "the manifest schema accepts a DIFFERENT element without its field" >&2
  exit 1
fi

# issue --json and registry export --format json against their schemas; each refusal with --json
# is one object on standard output, held to the error schema, with its reason.
"$tool" registry init --registry reg.db >/dev/null
"$tool" registry add-range --registry reg.db --first 00124B0000900000 --count 2 >/dev/null
mkdir station
"$tool" issue --registry reg.db --template plug_template.txt --out-dir station --json >issue.json
"$tool" issue --registry reg.db --template plug_template.txt --out-dir station --json \
  --extended-address 00124B0000990000 --outside-ranges >issue_outside.json
validate issue.json "$source/docs/issue.schema.json"
validate issue_outside.json "$source/docs/issue.schema.json"
"$tool" registry void --registry reg.db 00124B0000990000 --reason test >/dev/null
"$tool" registry export --registry reg.db --format json >export.json
validate export.json "$source/docs/registry_export.schema.json"
# A unit with a serial and a test of two measurements (its event written as the station writes
# one): find --serial --json and export --measurements against their schemas.
"$tool" issue --registry reg.db --template plug_template.txt --out-dir station \
  --extended-address 00124B0000980000 --outside-ranges --serial SN-SCHEMA >/dev/null
sqlite3 reg.db "UPDATE counters SET value = value + 1 WHERE name = 'events';
  INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,
  synthesised) SELECT value, '2027-01-04T10:00:00Z', '00124B0000980000',
  'test-failed', 'fixture-1', '', '{\"exit\":1,\"measurements\":[{\"name\":\"vcc\",
  \"value\":2.7,\"low\":3.0,\"high\":3.6,\"unit\":\"V\",\"passed\":false},{\"name\":\"rssi\",
  \"value\":-48,\"unit\":\"dBm\",\"passed\":true}],\"ignored\":0}', 0 FROM counters
  WHERE name = 'events'"
"$tool" registry find --registry reg.db --serial SN-SCHEMA --json >find_serial.json
validate find_serial.json "$source/docs/registry_find.schema.json"
"$tool" registry export --registry reg.db --measurements --format json >measurements.json
validate measurements.json "$source/docs/registry_measurements.schema.json"
/usr/bin/python3 - find_serial.json measurements.json <<'PY'
import json, sys
unit, rows = (json.load(open(path)) for path in sys.argv[1:])
assert unit["serial"] == "SN-SCHEMA" and unit["events"][-1]["measurements"][0]["passed"] is False, unit
assert [(r["name"], r["value"], r["low"], r["passed"]) for r in rows] == [
    ("vcc", 2.7, 3.0, False), ("rssi", -48, None, True)], rows
PY
error_schema="$source/docs/error.schema.json"
# refused REASON STATUS COMMAND...: the command exits STATUS and prints one error object with REASON.
refused() {
  reason=$1 want=$2
  shift 2
  status=0
  "$@" >refusal.json 2>refusal.err || status=$?
  [ "$status" = "$want" ] || { echo "$*: exit $status, expected $want" >&2; exit 1; }
  validate refusal.json "$error_schema"
  got=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["error"]["reason"])' refusal.json)
  [ "$got" = "$reason" ] || { echo "$*: reason $got, expected $reason" >&2; exit 1; }
}
printf 'smart_plug\nmac_tx_power = 99\n' >loose.txt
refused address_outside_ranges 1 "$tool" issue --registry reg.db --template plug_template.txt \
  --out-dir station --json --extended-address 00124B0000990001
refused address_issued_before 1 "$tool" issue --registry reg.db --template plug_template.txt \
  --out-dir station --json --extended-address 00124B0000900000
refused address_not_a_device 1 "$tool" issue --registry reg.db --template plug_template.txt \
  --out-dir station --json --extended-address 0000000000000000 --outside-ranges
refused template_refused 1 "$tool" issue --registry reg.db --template loose.txt --out-dir station --json
"$tool" issue --registry reg.db --template plug_template.txt --out-dir station >/dev/null
refused range_exhausted 1 "$tool" issue --registry reg.db --template plug_template.txt \
  --out-dir station --json
refused registry_unreachable 2 "$tool" issue --registry absent.db --template plug_template.txt \
  --out-dir station --json
refused usage 2 "$tool" issue --registry reg.db --template plug_template.txt --out - --json
refused not_found 1 "$tool" registry find --registry reg.db 00124B00009000AA --json
refused registry_unreachable 2 "$tool" registry ranges --registry absent.db --json
refused registry_unreachable 2 "$tool" registry export --registry absent.db --format json
refused address_not_a_device 1 "$tool" registry add-range --registry reg.db --first 0000000000000000 \
  --count 2 --json
refused registry_refused 1 "$tool" registry add-range --registry reg.db --first 00124B0000900001 \
  --count 2 --json
refused not_found 1 "$tool" registry void --registry reg.db 00124B00009000AA --reason x --json
refused refused 1 "$tool" registry void --registry reg.db 00124B0000990000 --reason x --json
refused registry_unreachable 2 "$tool" registry init --registry none/reg.db --json
refused registry_unreachable 2 "$tool" registry status --registry absent.db --json
refused registry_unreachable 2 "$tool" registry confirm --registry absent.db smart_plug.bin --json
refused not_found 1 "$tool" registry history --registry reg.db 00124B00009000AA --json
refused not_found 1 "$tool" registry ship --registry reg.db 00124B00009000AA --json
refused refused 1 "$tool" registry ship --registry reg.db 00124B0000900000 --json
refused settings_refused 1 "$tool" generate loose.txt --strict --json -o loose.bin
refused range_exhausted 1 "$tool" batch --registry reg.db --template plug_template.txt --count 5 \
  --out-dir registry_batch --json
"$tool" registry add-range --registry reg.db --first 00124B0000910000 --count 3 >/dev/null
refused refused 1 "$tool" batch --registry reg.db --template loose.txt --count 1 \
  --out-dir registry_batch --json
"$tool" batch --registry reg.db --template plug_template.txt --count 3 --out-dir registry_batch \
  --json --no-sync >batch.json 2>/dev/null
validate batch.json "$source/docs/batch.schema.json"
/usr/bin/python3 -c 'import json,sys; assert json.load(open(sys.argv[1]))["batch_id"] == 1' batch.json
sed 's/"reason": "[a-z_]*"/"reason": "something_else"/' refusal.json >wrong_refusal.json
if validate wrong_refusal.json "$error_schema" 2>/dev/null; then
  echo "the error schema accepts a reason outside its list" >&2
  exit 1
fi

# station --json: every line is one object on one line, a unit's held to docs/station.schema.json
# and a refusal's to the error schema too, with its reason; on SQLite here (the station's tests
# run both engines).
station_schema="$source/docs/station.schema.json"
sim="$source/tool/station/testdata"
# station_lines WANT_STATUS REASONS OUT STATION_OPTIONS...: the run exits WANT_STATUS, each line
# of OUT is valid, and the error objects' reasons, in order, are REASONS.
station_lines() {
  want=$1 reasons=$2 out=$3
  shift 3
  status=0
  "$tool" station --program "sh $sim/sim_program.sh {image} flash.bin" \
    --readback "sh $sim/sim_readback.sh flash.bin {readback}" --station json-st --json "$@" \
    >"$out" 2>/dev/null || status=$?
  [ "$status" = "$want" ] || { echo "station $*: exit $status, expected $want" >&2; exit 1; }
  /usr/bin/python3 - "$out" "$station_schema" "$error_schema" "$reasons" <<'PY'
import json, sys, jsonschema
text = open(sys.argv[1]).read()
assert text.endswith("\n"), "the last line has no end"
station, error = (json.load(open(path)) for path in sys.argv[2:4])
reasons = []
for line in text[:-1].split("\n"):
    item = json.loads(line)
    jsonschema.validate(item, station, cls=jsonschema.Draft202012Validator)
    if "error" in item:
        jsonschema.validate(item, error, cls=jsonschema.Draft202012Validator)
        reasons.append(item["error"]["reason"])
    elif item["action"] in ("retry", "operator"):
        assert item["command"][:3] == ["production_config_tool", "station", "--retry"], item
assert " ".join(reasons) == sys.argv[4], (reasons, sys.argv[4])
PY
}
station_lines 1 range_exhausted st1.json --registry reg.db --template plug_template.txt
station_lines 2 registry_unreachable st2.json --registry absent.db --template plug_template.txt
station_lines 2 usage st3.json --registry reg.db --template plug_template.txt --label-size 5 \
  --label-dir labels
station_lines 2 usage st4.json --registry reg.db --template plug_template.txt --count x
station_lines 1 not_found st5.json --registry reg.db --template plug_template.txt \
  --retry 00124B00009000AA
station_lines 1 nothing_to_retry st6.json --registry reg.db --template plug_template.txt \
  --retry 00124B0000990000
"$tool" registry init --registry st.db >/dev/null
"$tool" registry add-range --registry st.db --first 00124B0000B00000 --count 10 >/dev/null
station_lines 1 template_refused st7.json --registry st.db --template loose.txt
station_lines 0 "" st8.json --registry st.db --template plug_template.txt --count 2
SIM_PROGRAM_FAIL=1 station_lines 1 "" st9.json --registry st.db --template plug_template.txt
station_lines 1 unfinished_units st10.json --registry st.db --template plug_template.txt
[ "$(wc -l <st8.json)" = 2 ] && [ "$(wc -l <st10.json)" = 2 ] || {
  echo "station --json: not a line for each unit" >&2
  exit 1
}

# check --json: findings, an OK file, an empty one and one that cannot be read; a template.
check_schema="$source/docs/check.schema.json"
: >empty.txt
"$tool" check --json loose.txt "$source/examples/smart_plug.txt" empty.txt absent.txt \
  >check.json 2>/dev/null && exit 1
validate check.json "$check_schema"
verdicts=$(/usr/bin/python3 -c 'import json,sys; print(" ".join(f["verdict"] for f in json.load(open(sys.argv[1]))["files"]))' check.json)
[ "$verdicts" = "FAILED OK FAILED UNREADABLE" ] || { echo "check --json gave $verdicts" >&2; exit 1; }
"$tool" check --template --json plug_template.txt >check_template.json
validate check_template.json "$check_schema"
sed 's/"line": \([0-9]*\)/"line": "\1"/' check.json >wrong_check.json
if validate wrong_check.json "$check_schema" 2>/dev/null; then
  echo "the check schema accepts a line given as text" >&2
  exit 1
fi

# registry ranges --json and find --json on each engine: a range and a locally administered
# one, a device issued and confirmed (an event with its evidence), one of a batch made void.
ranges_schema="$source/docs/registry_ranges.schema.json"
find_schema="$source/docs/registry_find.schema.json"
ranges_and_find() {
  url=$1 name=$2
  "$tool" registry init --registry "$url" >/dev/null
  "$tool" registry add-range --registry "$url" --first 00124B0000A00000 --count 3 --name line-1 >/dev/null
  "$tool" registry add-range --registry "$url" --first 02124B0000A00000 --count 2 >/dev/null
  "$tool" issue --registry "$url" --template plug_template.txt --out "$name-unit.bin" 2>/dev/null >/dev/null
  "$tool" registry confirm --registry "$url" "$name-unit.bin" >/dev/null
  "$tool" batch --registry "$url" --template plug_template.txt --count 1 --out-dir "$name-batch" \
    --no-sync >/dev/null 2>&1
  "$tool" registry void --registry "$url" 00124B0000A00001 --reason cracked --operator ann >/dev/null
  "$tool" registry ranges --registry "$url" --json >"$name-ranges.json"
  validate "$name-ranges.json" "$ranges_schema"
  /usr/bin/python3 - "$name-ranges.json" <<'PY'
import json, sys
ranges = json.load(open(sys.argv[1]))
got = [(r["name"], r["issued"], r["void"], r["free"], r["locally_administered"]) for r in ranges]
want = [("line-1", 1, 1, 1, False), ("02124B0000A00000", 0, 0, 2, True)]
assert got == want, got
PY
  for address in 00124B0000A00000 00124B0000A00001; do
    "$tool" registry find --registry "$url" "$address" --json >"$name-find-$address.json"
    validate "$name-find-$address.json" "$find_schema"
  done
  /usr/bin/python3 - "$name-find-00124B0000A00000.json" "$name-find-00124B0000A00001.json" <<'PY'
import json, sys
unit, voided = (json.load(open(path)) for path in sys.argv[1:])
assert [e["event"] for e in unit["events"]] == ["issued", "programmed"], unit["events"]
assert unit["state"] == "programmed" and unit["batch_id"] is None, unit
assert voided["state"] == "void" and voided["void_operator"] == "ann" and voided["batch_id"] == 1, voided
PY
}
ranges_and_find "sqlite:ranges.db" sqlite
[ -n "${PC_TEST_POSTGRES_URL:-}" ] || {
  echo "PC_TEST_POSTGRES_URL is not set: run the tests through scripts/with-postgres.sh" >&2
  exit 1
}
database="pc_json_schema_test_$$"
psql "$PC_TEST_POSTGRES_URL" -qc "CREATE DATABASE $database" >/dev/null
ranges_and_find "$(echo "$PC_TEST_POSTGRES_URL" | sed "s|^\(postgresql://[^/]*/\)[^?]*|\1$database|")" postgres
sed 's/"free": \([0-9]*\)/"free": "\1"/' sqlite-ranges.json >wrong_ranges.json
if validate wrong_ranges.json "$ranges_schema" 2>/dev/null; then
  echo "the ranges schema accepts a count given as text" >&2
  exit 1
fi
sed 's/"synthesised": false/"synthesised": 0/' sqlite-find-00124B0000A00000.json >wrong_find.json
if validate wrong_find.json "$find_schema" 2>/dev/null; then
  echo "the find schema accepts an event whose synthesised is a number" >&2
  exit 1
fi

# registry audit --json, clean and after a tampering, against its schema; and the chain of the
# SQLite registry above computed again from the canonical form docs/registry.md describes
# (Python's hashlib over the rows sqlite3 gives), value for value and the head.
audit_schema="$source/docs/registry_audit.schema.json"
"$tool" registry audit --registry ranges.db --json >audit.json
validate audit.json "$audit_schema"
"$tool" registry audit --registry ranges.db --head --json >audit_head.json
validate audit_head.json "$audit_schema"
/usr/bin/python3 - ranges.db audit.json <<'PY'
import hashlib, json, sqlite3, sys
def field(value):
    if value is None:
        return b"-,"
    data = str(value).encode()
    return str(len(data)).encode() + b":" + data + b","
db = sqlite3.connect(sys.argv[1])
previous = "0" * 64
rows = db.execute("SELECT chain_seq, id, at, extended_address, event, station, operator_name, detail,"
                  " evidence_sha256, record_sha256, synthesised, chain_value FROM events ORDER BY chain_seq")
for row in rows:
    value = hashlib.sha256(previous.encode() + b"".join(field(v) for v in row[:11])).hexdigest()
    assert value == row[11], (row, value)
    previous = value
for row in db.execute("SELECT e.record_sha256, d.extended_address, d.installcode, d.installcode_crc,"
                      " d.block_checksum, d.device_type, d.template_sha256, d.template_block_sha256,"
                      " d.station, d.batch_id, d.issued_at, d.outside_ranges FROM events e"
                      " JOIN devices d USING (extended_address) WHERE e.event = 'issued'"):
    assert hashlib.sha256(b"".join(field(v) for v in row[1:])).hexdigest() == row[0], row
report = json.load(open(sys.argv[2]))
assert report["ok"] and report["events"] == 4 and report["head"] == "%d:%s" % (report["events"], previous), report
PY
sqlite3 ranges.db "DROP TRIGGER events_no_update; UPDATE events SET detail = 'x' WHERE id = 2"
"$tool" registry audit --registry ranges.db --json >audit_broken.json && exit 1
validate audit_broken.json "$audit_schema"
/usr/bin/python3 -c 'import json,sys; assert json.load(open(sys.argv[1]))["problem"]["finding"] == "broken_link"' audit_broken.json
sed 's/"finding": "broken_link"/"finding": "something_else"/' audit_broken.json >wrong_audit.json
if validate wrong_audit.json "$audit_schema" 2>/dev/null; then
  echo "the audit schema accepts a finding outside its list" >&2
  exit 1
fi

# registry product and order --json against their schemas, and their refusals.
products_schema="$source/docs/registry_products.schema.json"
orders_schema="$source/docs/registry_orders.schema.json"
"$tool" registry init --registry orders.db >/dev/null
"$tool" registry add-range --registry orders.db --first 00124B0000E00000 --count 4 --name plug-line >/dev/null
"$tool" registry product add plug --registry orders.db --template plug_template.txt --range plug-line \
  --json >product.json
"$tool" registry product list --registry orders.db --json >products.json
head -c 4096 /dev/urandom >order_firmware.bin
"$tool" registry order add o-1 --registry orders.db --product plug --count 3 \
  --firmware order_firmware.bin --due 2027-03-31 --json >order.json
"$tool" registry order show o-1 --registry orders.db --json >order_show.json
"$tool" registry order list --registry orders.db --json >order_list.json
"$tool" registry order close o-1 --registry orders.db --json >order_closed.json
for file in product.json products.json; do validate $file "$products_schema"; done
for file in order.json order_show.json order_list.json order_closed.json; do
  validate $file "$orders_schema"
done
refused not_found 1 "$tool" registry product add lamp --registry orders.db --template plug_template.txt \
  --range none --json
refused registry_refused 1 "$tool" registry product add plug --registry orders.db \
  --template plug_template.txt --json
printf 'smart_plug\nextended_address = 00124B0000E00009\n' >own_address.txt
refused template_refused 1 "$tool" registry product add lamp --registry orders.db \
  --template own_address.txt --json
refused not_found 1 "$tool" registry order add o-2 --registry orders.db --product lamp --count 1 --json
refused usage 2 "$tool" registry order add o-2 --registry orders.db --product plug --count 1 --due soon --json
refused not_found 1 "$tool" registry order show o-9 --registry orders.db --json
refused registry_refused 1 "$tool" registry order close o-1 --registry orders.db --json
sed 's/"remaining": 3/"remaining": -1/' order_show.json >wrong_order.json
if validate wrong_order.json "$orders_schema" 2>/dev/null; then
  echo "the orders schema accepts a negative remaining" >&2
  exit 1
fi

# A checksum given as a number is caught.
sed 's/"crc": "0x[0-9A-F]*"/"crc": 123/' decode.json >wrong.json
if validate wrong.json 2>/dev/null; then
  echo "the schema accepts a checksum given as a number" >&2
  exit 1
fi
echo "json schema: decode, verify, verify --manifest, check, issue, batch, registry export, ranges, find and audit, products and orders, station lines, and refusals valid"
