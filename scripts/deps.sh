#!/bin/sh
# Installs the Debian packages the build needs, and any extra ones named as arguments, when
# they are missing. Does nothing on a machine that has them all. help2man writes the man pages;
# man-db, bash-completion and expect check them and the completion in the tests. CI names the
# tools of its extra checks (clang and its runtime for the fuzzers, valgrind, clang-tidy,
# dpkg-dev and lintian for the package). python3-jsonschema checks the JSON output against its schema.
set -eu

packages="cmake make g++ dpkg-dev libgtest-dev libgmock-dev nlohmann-json3-dev libcli11-dev libcsv-dev libbenchmark-dev
  python3-jsonschema
  help2man man-db bash-completion expect
  libsqlite3-dev sqlite3 libpq-dev libssl-dev postgresql
  libsrecord-dev libboost-dev srecord
  $*"
# Labels and link keys: QR codes, drawing, fonts, AES, and the programs their tests check with
# (the link key's test checks against libcrypto, from libssl-dev above). libzbar decodes each
# label drawn before it is written; label --verify reads PDF through poppler and SVG through
# librsvg. python3-zigpy, a coordinator's library, reads the label strings back in a test.
packages="$packages libqrencode-dev libcairo2-dev libfontconfig-dev fonts-dejavu-core nettle-dev zbar-tools
  zlib1g-dev librsvg2-bin poppler-utils libzbar-dev libpoppler-glib-dev librsvg2-dev python3-zigpy"
# zigbee-herdsman, a second coordinator stack, comes from the npm registry for a test: Debian's
# nodejs and npm, unless a node with npm is installed already.
command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
# The registry's web view: Boost.Beast (libboost-dev, above); its test drives Debian's Chromium
# through chromedriver and Selenium; wrk measures it (bench/serve_speed.sh).
packages="$packages chromium chromium-driver python3-selenium wrk"
# serve's /metrics: promtool checks its text, and a Prometheus server scrapes it in a test.
packages="$packages prometheus"
# Batch and decode limits: strace counts fsync calls, GNU time reads a child's peak memory,
# setpriv (util-linux) runs a case as nobody.
packages="$packages strace time util-linux"
# serve's unit file: systemd-analyze verifies it.
packages="$packages systemd"
# Shipments: OpenPGP through GPGME (its module, shipment.so) and GnuPG, which GPGME drives and
# the tests check with as the customer would.
packages="$packages libgpgme-dev gnupg gpg-agent"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
