#!/bin/sh
# Builds the generator and runs it on a shipped example, then shows the output file.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target production_config_generator >/dev/null
example="${1:-examples/smart_plug.txt}"
build/default/production_config_generator --verbose -i "$example" -o build/default/output.bin
od -A d -t x1 build/default/output.bin
