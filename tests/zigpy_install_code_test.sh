#!/bin/sh
# A coordinator's library reads the tool's label strings: for 100 devices of a batch the tool
# made, Debian's python3-zigpy takes each label string's address (EUI64) and install code with
# its CRC (convert_install_code, which checks the CRC-16/X-25 and derives the link key). The
# address is the row's extended_address, the key the row's link_key, and the same code with one
# CRC bit changed is refused. zigpy has no parser of the label string itself, so the test splits
# it at its fixed places.
# Usage: zigpy_install_code_test.sh TOOL SOURCE_DIR
set -eu
tool=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
grep -v '^extended_address\|^installcode' "$source/examples/smart_plug.txt" >template.txt
/usr/bin/python3 - >devices.csv <<'PY'
import random
random.seed(18004)
print("extended_address,installcode")
for i in range(100):
    print("00124B0000%06X,%032X" % (0xB00000 + i, random.getrandbits(128)))
PY
"$tool" batch --template template.txt --devices devices.csv --out-dir out >/dev/null
# Debian's own python3, where python3-zigpy is installed.
/usr/bin/python3 - out/manifest.csv <<'PY'
import csv
import sys

import zigpy.types as t
from zigpy.util import convert_install_code

rows = list(csv.DictReader(open(sys.argv[1], newline="")))
assert len(rows) == 100, f"{len(rows)} rows"
for row in rows:
    label = row["label"]
    name = row["extended_address"]
    assert len(label) == 57 and label[:2] == "Z:" and label[18:21] == "$I:", name
    address = t.EUI64.convert(":".join(label[i:i + 2] for i in range(2, 18, 2)))
    assert str(address).replace(":", "").upper() == name, name
    code = bytes.fromhex(label[21:])
    key = convert_install_code(code)
    assert key is not None, f"{name}: zigpy refuses the install code's CRC"
    assert bytes(key).hex().upper() == row["link_key"], f"{name}: another link key"
    damaged = code[:-1] + bytes([code[-1] ^ 1])
    assert convert_install_code(damaged) is None, f"{name}: a wrong CRC passes"
print(f"zigpy read {len(rows)} label strings")
PY
