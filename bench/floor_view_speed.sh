#!/bin/sh
# The floor view's cost against the registry's size: the time of one `GET /`, `/api/status` and
# `/metrics` (median of 20, each on a keep-alive connection to `serve`) and of `registry status`
# (median of 5, nothing stale), on SQLite registries of each COUNT devices (default 10^4, 10^5,
# 10^6) filled by bench/registry_devices.sh; then a device lookup's wait (median, p90, p99 of 200)
# idle and with 8 and 16 overview requests in flight (wrk, 2 threads, a process of its own).
# PC_REGISTRY_NOW fixes the clock at the fill's end and --stale 1000 leaves no unit stale.
# TOOL=path times another build of the tool. ORDERS=N (default 0) adds N open orders, past due,
# and gives every device one of them, so that the Orders panel and its alarms are drawn.
# Build first:
#   cmake --workflow --preset default
# Usage: bench/floor_view_speed.sh [BUILD_DIR] [COUNTS...]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ "$#" -gt 0 ] && shift
counts=${*:-10000 100000 1000000}
tool=$(realpath "${TOOL:-$build/tool/production_config_tool}")
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
export PC_REGISTRY_NOW=2027-01-01T00:00:00Z

. bench/registry_devices.sh

# timings.py PORT: the figures over HTTP, each request timed on its own keep-alive connection.
cat >"$work/timings.py" <<'PY'
import http.client, statistics, subprocess, sys, time

port = int(sys.argv[1])
lookup = sys.argv[2]

def timed(conn, path):
    start = time.perf_counter()
    conn.request("GET", path)
    response = conn.getresponse()
    response.read()
    if response.status != 200:
        sys.exit(f"GET {path}: {response.status}")
    return time.perf_counter() - start

def times(path, n):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    return sorted(timed(conn, path) for _ in range(n))

def ms(value):
    return f"{value * 1000:.2f} ms"

for path in ("/", "/api/status", "/metrics"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("GET", path)
    response = conn.getresponse()
    body = response.read()
    if response.status == 404:
        print(f"GET {path}: not served")
        continue
    print(f"GET {path}: median {ms(statistics.median(times(path, 20)))}, {len(body)} bytes")

def waits(load):
    # The overview requests come from wrk, a process of its own, so that this one's threads
    # do not wait on each other.
    wrk = None
    if load:
        wrk = subprocess.Popen(["wrk", "-t2", f"-c{load}", "-d600s", f"http://127.0.0.1:{port}/"],
                               stdout=subprocess.DEVNULL)
        time.sleep(1)
    found = times(lookup, 200)
    if wrk:
        wrk.terminate()
        wrk.wait()
    q = lambda p: found[min(len(found) - 1, int(p * len(found)))]
    print(f"lookup with {load} overview requests in flight: median {ms(q(0.5))},"
          f" p90 {ms(q(0.9))}, p99 {ms(q(0.99))}")

for load in (0, 8, 16):
    waits(load)
PY

median_status() {
  for run in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$tool" registry status --registry "$1" --stale 1000 >/dev/null
    echo $(( ($(date +%s%N) - start) / 1000 ))
  done | sort -n | sed -n 3p
}

orders=${ORDERS:-0}
# add_orders FILE COUNT: ORDERS orders of one product, each device given one (by its id).
add_orders() {
  printf 'smart_plug\n' >"$work/template.txt"
  "$tool" registry product add --registry "$1" bench --template "$work/template.txt" >/dev/null
  i=0
  while [ "$i" -lt "$orders" ]; do
    "$tool" registry order add --registry "$1" "order-$i" --product bench \
      --count $(($2 / orders + 1)) --due 2026-12-31T00:00Z >/dev/null
    i=$((i + 1))
  done
  echo "UPDATE devices SET work_order = 'order-' || (id % $orders), product = 'bench';" |
    sqlite3 "$1"
}

for count in $counts; do
  db="$work/registry-$count.db"
  sqlite_devices "$tool" "$db" "$count"
  [ "$orders" -gt 0 ] && add_orders "$db" "$count"
  echo "sqlite, $count devices, $orders orders:"
  echo "registry status: median $(median_status "$db") us"
  "$tool" serve --registry "$db" --listen 127.0.0.1:0 --stale 1000 2>"$work/serve.err" &
  server=$!
  while ! grep -q 'http://127.0.0.1:[0-9]*/' "$work/serve.err"; do sleep 0.1; done
  port=$(sed -n 's#.*http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$work/serve.err")
  python3 "$work/timings.py" "$port" "/device?q=$(printf '%016X' $((count / 2)))"
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
  rm -f "$db" "$db-wal" "$db-shm"
done
