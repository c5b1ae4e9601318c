// The station's leases on its identities; see registry_lease.h.
#include "registry_lease.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>

#include "db_transaction.h"
#include "json_refusal.h"
#include "registry_events.h"
#include "registry_text.h"
#include "status.h"

namespace {

// The primary key allows one row per identity, so of two starts inserting the same identity the
// second fails with UNIQUE, which take_lease reports as LEASE_HELD. Both times are kept as text
// and compared as text.
constexpr const char *CREATE_LEASES =
    "CREATE TABLE IF NOT EXISTS station_leases (identity TEXT PRIMARY KEY, host TEXT NOT NULL, "
    "pid BIGINT NOT NULL, process_start TEXT NOT NULL, renewed_at TEXT NOT NULL, "
    "expires_at TEXT NOT NULL)";

std::string host_name() {
  std::array<char, 256> name{};
  // One byte less than the zero-filled array is offered, so even a name that fills it still ends
  // in a NUL.
  if (gethostname(name.data(), name.size() - 1) != 0) {
    return "localhost";
  }
  return name.data();
}

// Field 22 of /proc/PID/stat (the start time, in clock ticks since boot), or empty when the
// process is gone.
std::string start_time_of(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name in field 2 stands in parentheses and may itself hold spaces or ')', so
  // counting starts from the last ')'. A stat file that cannot be opened reads as empty text and
  // ends here too.
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) {
    return "";
  }
  // Fields after the name: state is field 3, the start time field 22.
  for (int field = 2; field < 22 && at != std::string::npos; ++field) {
    // Each step moves to the space before the next field: the first reaches the one before field
    // 3, the twentieth the one before field 22.
    at = text.find(' ', at + 1);
  }
  if (at == std::string::npos) {
    return "";
  }
  return text.substr(at + 1, text.find(' ', at + 1) - at - 1);
}

std::string utc_after(std::chrono::seconds from_now) {
  return iso8601_utc(std::time(nullptr) + from_now.count());
}

// Reads columns by position, so a SELECT feeding it must list host, pid, process_start,
// renewed_at, expires_at in that order.
lease_holder holder_of(const db_row &row) {
  return {.host = row[0].value_or(""),
          .pid = std::stoll(row[1].value_or("0")),
          .process_start = row[2].value_or(""),
          .renewed_at = row[3].value_or(""),
          .expires_at = row[4].value_or("")};
}

}  // namespace

// Host, pid and start time together name the process; renew_lease and release_lease find their row
// by these three, so the caller must keep them unchanged.
lease_holder this_holder(std::chrono::seconds hold) {
  return {.host = host_name(),
          .pid = getpid(),
          .process_start = start_time_of(getpid()),
          .renewed_at = now_utc(),
          .expires_at = utc_after(hold + LEASE_GRACE)};
}

bool holder_lives(const lease_holder &holder) {
  if (holder.host == host_name()) {
    // On this host the expiry is not consulted. A pid that the system has given to a newer process
    // shows another start time, so the old holder counts as gone.
    return start_time_of(holder.pid) == holder.process_start;
  }
  // A process elsewhere cannot be looked up, so only its expiry counts; at the very second of
  // expires_at it has already lapsed.
  return now_utc() < holder.expires_at;
}

std::string holder_text(const lease_holder &holder) {
  return "host " + holder.host + ", process " + std::to_string(holder.pid) + ", renewed at " +
         holder.renewed_at;
}

// Reads the row, judges its holder and replaces it in one transaction. A live holder refuses the
// lease even when it is the calling process itself, so a process extends its lease through
// renew_lease, not by taking it again.
lease_taken take_lease(registry &target, const std::string &identity, const lease_holder &self) {
  try {
    registry_db &db = target.db();
    const std::vector<std::string> tables = db.table_names();
    if (std::find(tables.begin(), tables.end(), "station_leases") == tables.end()) {
      // Under init's lock, so that two first starts at once do not both make it (PostgreSQL's
      // catalogue would refuse the second).
      db_transaction creating(db);
      db.lock_schema();
      db.execute(CREATE_LEASES);
      // Committed apart from the lease, so a refusal below does not undo the table.
      creating.commit();
    }
    db_transaction transaction(db);
    const std::vector<db_row> rows = db.execute(
        "SELECT host, pid, process_start, renewed_at, expires_at FROM station_leases "
        "WHERE identity = $1",
        {identity});
    lease_taken taken;
    if (!rows.empty()) {
      const lease_holder holder = holder_of(rows[0]);
      if (holder_lives(holder)) {
        throw registry_error(TOOL_INVALID,
                             "station " + escape_bytes(identity) + ": held by " +
                                 escape_bytes(holder_text(holder)) +
                                 "; one identity runs in one place: give this fixture another "
                                 "--station or --fixture name",
                             refusal_reason::LEASE_HELD);
      }
      // Set only when a dead holder's row is replaced; that row must go first, or the insert would
      // break the primary key.
      taken.previous = holder;
      db.execute("DELETE FROM station_leases WHERE identity = $1", {identity});
    }
    db.execute(
        "INSERT INTO station_leases (identity, host, pid, process_start, renewed_at, expires_at) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {identity, self.host, self.pid, self.process_start, self.renewed_at, self.expires_at});
    transaction.commit();
    return taken;
  } catch (const db_error &error) {
    if (error.failure() == db_failure::UNIQUE) {
      // Another start took it between the read and the write: it is held.
      throw registry_error(TOOL_INVALID,
                           "station " + escape_bytes(identity) + ": taken by another start now",
                           refusal_reason::LEASE_HELD);
    }
    throw from_db(error);
  }
}

// Only reads: a missing table is not created, and a lapsed row is reported as no holder but left
// for take_lease to replace.
std::optional<lease_holder> live_holder(registry &target, const std::string &identity) {
  try {
    const std::vector<std::string> tables = target.db().table_names();
    if (std::find(tables.begin(), tables.end(), "station_leases") == tables.end()) {
      return std::nullopt;  // no station has taken a lease on this registry yet
    }
    const std::vector<db_row> rows = target.db().execute(
        "SELECT host, pid, process_start, renewed_at, expires_at FROM station_leases "
        "WHERE identity = $1",
        {identity});
    if (rows.empty() || !holder_lives(holder_of(rows[0]))) {
      return std::nullopt;
    }
    return holder_of(rows[0]);
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

bool renew_lease(registry &target, const std::string &identity, lease_holder &self,
                 std::chrono::seconds hold) {
  try {
    // The caller's copy gets the new times before the database is asked, so they change even when
    // the renewal returns false or throws.
    self.renewed_at = now_utc();
    self.expires_at = utc_after(hold + LEASE_GRACE);
    db_transaction transaction(target.db());
    // No row comes back when the lease was released or another process has taken it, and the
    // result is then false. Expiry is not tested, so a lapsed lease that nobody took over is
    // renewed.
    const std::vector<db_row> rows = target.db().execute(
        "UPDATE station_leases SET renewed_at = $1, expires_at = $2 WHERE identity = $3 AND "
        "host = $4 AND pid = $5 AND process_start = $6 RETURNING identity",
        {self.renewed_at, self.expires_at, identity, self.host, self.pid, self.process_start});
    transaction.commit();
    return !rows.empty();
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

void release_lease(registry &target, const std::string &identity, const lease_holder &self) {
  try {
    db_transaction transaction(target.db());
    // Matching the process as well as the identity keeps a late release from deleting the lease of
    // a successor.
    target.db().execute(
        "DELETE FROM station_leases WHERE identity = $1 AND host = $2 AND pid = $3 AND "
        "process_start = $4",
        {identity, self.host, self.pid, self.process_start});
    transaction.commit();
  } catch (const db_error &) {
    // The lease then lapses: its holder is gone.
  }
}
