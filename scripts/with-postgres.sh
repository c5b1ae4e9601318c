#!/bin/sh
# Runs COMMAND... with a throwaway PostgreSQL server: installs the Debian postgresql package when
# it is missing, creates a cluster in a temporary directory (owned by the postgres user when run
# as root, since the server refuses to run as root), listens on a Unix socket in that directory
# only, exports PC_TEST_POSTGRES_URL for the tests, runs COMMAND, and always stops the server and
# removes the cluster. The exit status is COMMAND's.
set -eu
[ "$#" -gt 0 ] || { echo "usage: scripts/with-postgres.sh COMMAND..." >&2; exit 2; }
"$(dirname "$0")/deps.sh" postgresql

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "with-postgres: no initdb under /usr/lib/postgresql/*/bin" >&2; exit 2; }

work=$(mktemp -d /tmp/pc-postgres.XXXXXX)
if [ "$(id -u)" -eq 0 ]; then
  user=postgres
  chown postgres: "$work"
  as_user() { runuser -u postgres -- "$@"; }
else
  user=$(id -un)
  as_user() { "$@"; }
fi
port=5432  # only names the socket file in $work

stop() {
  as_user "$bin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

as_user "$bin/initdb" -D "$work/data" -U "$user" --auth=trust --encoding=UTF8 --locale=C.UTF-8 \
  >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 2; }
# Members of the role pc_password_users (which a test makes) log in with a password, so that the
# tests can give one through a URL, PC_REGISTRY or PGPASSFILE; everyone else is trusted.
as_user sed -i '1i local all +pc_password_users scram-sha-256' "$work/data/pg_hba.conf"
as_user "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-c listen_addresses='' -k $work -p $port -c fsync=on" start >/dev/null ||
  { cat "$work/server.log" >&2; exit 2; }

export PC_TEST_POSTGRES_URL="postgresql:///postgres?host=$work&port=$port&user=$user"
status=0
"$@" || status=$?
exit "$status"
