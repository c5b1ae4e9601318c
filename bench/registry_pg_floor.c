/* The floor of one issue on a PostgreSQL registry: the statements `production_config_tool issue`
 * must run, in a minimal C program that links only libpq. It connects, runs the transaction that
 * takes the next free address of the first range and records the device and its event (the same
 * statements as the tool, each sent once with its parameters, no statement kept), commits and
 * disconnects. With OUT_FILE it then writes a 98-byte file under a temporary name, syncs it,
 * renames it into place and syncs the directory, as issue does after the record. No block is built.
 * bench/registry_speed.sh and bench/registry_pg_speed.sh time it beside issue.
 * Usage: registry_pg_floor URL [OUT_FILE] */
#include <fcntl.h>
#include <inttypes.h>
#include <libpq-fe.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

static PGconn *conn;

static void fail(const char *what) {
  fprintf(stderr, "registry_pg_floor: %s: %s", what, conn != NULL ? PQerrorMessage(conn) : "\n");
  exit(2);
}

/* Runs one statement with text parameters; returns its first cell (a static copy) or "". */
static const char *run(const char *sql, int count, const char *const *params) {
  static char cell[64];
  PGresult *result = PQexecParams(conn, sql, count, NULL, params, NULL, NULL, 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    fail(sql);
  }
  cell[0] = '\0';
  if (PQntuples(result) > 0 && PQnfields(result) > 0) {
    snprintf(cell, sizeof cell, "%s", PQgetvalue(result, 0, 0));
  }
  PQclear(result);
  return cell;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: registry_pg_floor URL [OUT_FILE]\n");
    return 2;
  }
  conn = PQconnectdb(argv[1]);
  if (PQstatus(conn) != CONNECTION_OK) {
    fail("connect");
  }
  unsigned char code[16];
  if (getrandom(code, sizeof code, 0) != (ssize_t)sizeof code) {
    fail("getrandom");
  }
  char code_text[33];
  for (size_t i = 0; i < sizeof code; ++i) {
    snprintf(code_text + 2 * i, 3, "%02X", code[i]);
  }
  char now[32];
  const time_t seconds = time(NULL);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &parts);

  run("BEGIN", 0, NULL);
  run("UPDATE counters SET value = value WHERE name = 'ranges'", 0, NULL);
  char next[32];
  snprintf(next, sizeof next, "%s",
           run("SELECT next_address FROM ranges WHERE next_address IS NOT NULL ORDER BY first_key"
               " LIMIT 1",
               0, NULL));
  if (next[0] == '\0') {
    fail("no free address");
  }
  const uint64_t address = strtoull(next, NULL, 16);
  char key[24];
  snprintf(key, sizeof key, "%" PRId64, (int64_t)(address ^ 0x8000000000000000ULL));
  const char *range_keys[] = {key, key};
  run("SELECT address_key FROM devices WHERE address_key >= $1 AND address_key <= $2", 2,
      range_keys);
  char eui64[17];
  char following[17];
  snprintf(eui64, sizeof eui64, "%016" PRIX64, address);
  snprintf(following, sizeof following, "%016" PRIX64, address + 1);
  const char *moved[] = {following};
  run("UPDATE ranges SET next_address = $1 WHERE id = (SELECT id FROM ranges"
      " WHERE next_address IS NOT NULL ORDER BY first_key LIMIT 1)",
      1, moved);
  char device_id[24];
  snprintf(
      device_id, sizeof device_id, "%s",
      run("UPDATE counters SET value = value + 1 WHERE name = 'devices' RETURNING value", 0, NULL));
  const char sha[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const char *device[] = {device_id,    eui64, key,     code_text, "0000", "00000000",
                          "smart_plug", sha,   "floor", now,       sha,    "0"};
  run("INSERT INTO devices (id, extended_address, address_key, installcode, installcode_crc,"
      " block_checksum, device_type, template_sha256, station, issued_at, template_block_sha256,"
      " outside_ranges, batch_id, state)"
      " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, NULL, 'issued')",
      12, device);
  char event_id[24];
  snprintf(
      event_id, sizeof event_id, "%s",
      run("UPDATE counters SET value = value + 1 WHERE name = 'events' RETURNING value", 0, NULL));
  const char *event[] = {event_id, now, eui64, sha};
  run("INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,"
      " evidence_sha256, synthesised) VALUES ($1, $2, $3, 'issued', 'floor', '', 'issue', $4, 0)",
      4, event);
  run("COMMIT", 0, NULL);
  PQfinish(conn);
  conn = NULL;

  if (argc == 3) {
    /* The file after the record: whole under a temporary name, synced, renamed, the folder
     * synced. */
    unsigned char block[98] = {0xE7, 0x37, 0xDD, 0xF6};
    for (int i = 0; i < 8; ++i) {
      block[4 + i] = (unsigned char)(address >> (8 * i));
    }
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.tmp", argv[2]);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, block, sizeof block) != (ssize_t)sizeof block || fsync(fd) != 0 ||
        close(fd) != 0 || rename(temporary, argv[2]) != 0) {
      fail("write the file");
    }
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", argv[2]);
    char *slash = strrchr(folder, '/');
    if (slash != NULL) {
      slash[1] = '\0';
    } else {
      snprintf(folder, sizeof folder, ".");
    }
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) {
      fail("sync the folder");
    }
  }
  printf("%s\n", eui64);
  return 0;
}
