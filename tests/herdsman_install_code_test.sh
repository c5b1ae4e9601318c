#!/bin/sh
# A second coordinator stack reads the tool's label strings: for 100 devices of a batch the tool
# made, the npm registry's zigbee-herdsman parses each label string with its own install-code
# parser (parseInstallCode, which the controller's addInstallCode uses) and checks the code's
# CRC (checkInstallCode without adjusting, which throws on a wrong CRC-16/X-25). The address it
# gives is the row's extended_address, the code the row's installcode_and_crc, and the same
# string with one CRC bit changed is refused.
# The package is installed once into CACHE (in the build tree), pinned, without its install
# scripts; a second run finds it there and fetches nothing.
# Usage: herdsman_install_code_test.sh TOOL SOURCE_DIR CACHE
set -eu
tool=$1
source=$2
cache=$3
version=11.3.0
package="$cache/node_modules/zigbee-herdsman"
if ! grep -qs "\"version\": \"$version\"" "$package/package.json"; then
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-save --no-audit --no-fund --ignore-scripts \
    --loglevel=error "zigbee-herdsman@$version" >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
grep -v '^extended_address\|^installcode' "$source/examples/smart_plug.txt" >template.txt
/usr/bin/python3 - >devices.csv <<'PY'
import random
random.seed(4012)
print("extended_address,installcode")
for i in range(100):
    print("00124B0000%06X,%032X" % (0xC00000 + i, random.getrandbits(128)))
PY
"$tool" batch --template template.txt --devices devices.csv --out-dir out >/dev/null
HERDSMAN="$package" node - out/manifest.csv <<'JS'
const fs = require("fs");
const path = require("path");
const {parseInstallCode, checkInstallCode} = require(
    path.join(process.env.HERDSMAN, "dist/controller/helpers/installCodes.js"));
const [header, ...lines] = fs.readFileSync(process.argv[2], "utf8").trim().split("\n");
const names = header.split(",");
const rows = lines.map((line) => {
  const values = line.split(",");
  return Object.fromEntries(names.map((name, i) => [name, values[i]]));
});
if (rows.length !== 100) throw new Error(`${rows.length} rows`);
for (const row of rows) {
  const name = row.extended_address;
  const [ieee, key] = parseInstallCode(row.label);
  if (ieee !== "0x" + name.toLowerCase()) throw new Error(`${name}: herdsman reads ${ieee}`);
  if (key.toUpperCase() !== row.installcode_and_crc) throw new Error(`${name}: another code`);
  const [checked, adjusted] = checkInstallCode(Buffer.from(key, "hex"), false);
  if (adjusted !== undefined || checked.toString("hex").toUpperCase() !== row.installcode_and_crc) {
    throw new Error(`${name}: herdsman changed the install code (${adjusted})`);
  }
  const last = parseInt(key.slice(-1), 16) ^ 1;
  const damaged = row.label.slice(0, -1) + last.toString(16).toUpperCase();
  let refused = false;
  try {
    checkInstallCode(Buffer.from(parseInstallCode(damaged)[1], "hex"), false);
  } catch (e) {
    refused = true;
  }
  if (!refused) throw new Error(`${name}: a wrong CRC passes`);
}
console.log(`zigbee-herdsman read ${rows.length} label strings`);
JS
