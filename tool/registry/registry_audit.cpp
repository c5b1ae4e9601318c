// registry audit: the chain, the devices' replay, and the counters, batches and ranges.
#include "registry_audit.h"

#include "db_transaction.h"
#include "registry_lifecycle.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Audits a registry by recomputing what its tables should hold and reporting the first
// disagreement. audit_registry runs three passes inside one read snapshot: check_chain recomputes
// the event log's links and compares the head, check_devices replays the events of one device
// after another through device_replay and compares the row with the outcome, and check_counters
// compares counters, batches and ranges with the rows they describe. A pass runs only when those
// before it found nothing, so the replay can rely on an order the chain pass has confirmed. Events
// are read in pages of this many rows, so state that outlives a page is kept outside the page
// callbacks.
constexpr std::size_t AUDIT_PAGE_ROWS = 1000;

// The first row of a query, if it has any.
std::optional<db_row> first_row(registry_db &db, const std::string &sql) {
  // The whole result is fetched before its first row is taken, so the callers' queries carry LIMIT
  // 1.
  std::vector<db_row> rows = db.execute(sql);
  return rows.empty() ? std::nullopt : std::optional<db_row>(std::move(rows[0]));
}

// NULL reads as 0, so a caller for which NULL and 0 differ has to test the cell itself first.
std::int64_t number_of(const std::optional<std::string> &cell) {
  return cell ? std::stoll(*cell) : 0;
}

// The last three parameters are column indexes, because the chain query and the device query place
// these cells differently. The text reads like "event 12 (issued of <address>)"; kind and address
// pass through escape_bytes since they are printed as the database holds them.
std::string event_name(const db_row &row, std::size_t id, std::size_t kind, std::size_t address) {
  return "event " + row.at(id).value_or("?") + " (" + escape_bytes(row.at(kind).value_or("")) +
         " of " + escape_bytes(row.at(address).value_or("")) + ")";
}

// `id`, `address` and `seq` are column indexes into `row`, not values. `seq` is nullopt for an
// event that has no chain position to report.
audit_problem problem_at(audit_finding finding, std::string message, const db_row &row,
                         std::size_t id, std::size_t address, std::optional<std::size_t> seq) {
  audit_problem problem{finding, std::move(message), number_of(row.at(id)), std::nullopt,
                        row.at(address).value_or("")};
  if (seq) {
    problem.chain_seq = number_of(row.at(*seq));
  }
  return problem;
}

// The chain's events in their order: CHAIN_FIELDS (0 to 10), then the chain value.
constexpr std::size_t SEQ = 0;
constexpr std::size_t ID = 1;
constexpr std::size_t ADDRESS = 3;
constexpr std::size_t KIND = 4;
// Serves twice: as the index of the stored chain value, and as the number of cells before it (0 to
// 10) that go into the recomputation. A field added to CHAIN_FIELDS moves it.
constexpr std::size_t VALUE = 11;

// Every link, the head, and `since` among them. Returns the first that does not hold.
std::optional<audit_problem> check_chain(registry_db &db, audit_report &report,
                                         const std::optional<chain_link> &since) {
  const std::vector<db_row> head = db.execute("SELECT chain_seq, chain_value FROM chain_head");
  report.head = head.size() == 1 ? chain_link{number_of(head[0].at(0)), head[0].at(1).value_or("")}
                                 : chain_link{0, ""};  // no head: a finding below
  // Runs before the walk because number_of would turn a NULL position into 0, and SQLite and
  // PostgreSQL sort NULLs at opposite ends; such an event would then be reported as a gap instead
  // of as one outside the chain.
  if (const std::optional<db_row> row =
          first_row(db,
                    "SELECT id, extended_address, event FROM events"
                    " WHERE chain_seq IS NULL OR chain_value IS NULL ORDER BY id LIMIT 1")) {
    return problem_at(
        audit_finding::OUTSIDE_CHAIN,
        event_name(*row, 0, 2, 1) + " has no place in the chain: it was added without the chain",
        *row, 0, 1, std::nullopt);
  }
  // The last link verified so far. It moves forward only after a row passes both tests below, so
  // at the end of the walk it is what the head should be.
  chain_link link;
  std::string last_event = "the chain's start";
  std::optional<audit_problem> found;
  std::optional<std::string> since_there;  // what the chain holds at since's position
  db.each_page(
      "SELECT " + std::string(CHAIN_FIELDS) + ", chain_value FROM events ORDER BY chain_seq", {},
      AUDIT_PAGE_ROWS, [&](const std::vector<db_row> &rows) {
        for (const db_row &row : rows) {
          const std::int64_t seq = number_of(row.at(SEQ));
          const std::string name = event_name(row, ID, KIND, ADDRESS);
          // Tested before the value, since a missing event would also break the next link and be
          // reported as a changed one. After position 5, a row at position 7 is reported as
          // position 6 missing.
          if (seq != link.position + 1) {
            std::string text = "the chain has no event at position ";
            text += std::to_string(link.position + 1);
            text += " (from ";
            text += last_event;
            text += " it goes on to ";
            text += name;
            text += " at position ";
            text += std::to_string(seq);
            text += "): an event was deleted";
            found =
                problem_at(audit_finding::MISSING_POSITION, std::move(text), row, ID, ADDRESS, SEQ);
            return false;
          }
          // Computed from the link verified before it and this row's first 11 cells, so a change
          // in one event shows at that event and not further down the log.
          const std::string value =
              chain_value(link.value, std::vector<std::optional<std::string>>(
                                          row.begin(), row.begin() + static_cast<long>(VALUE)));
          if (row.at(VALUE).value_or("") != value) {
            found = problem_at(audit_finding::BROKEN_LINK,
                               name + " at chain position " + std::to_string(seq) +
                                   ": its chain value is not the one its fields and the event "
                                   "before it give: it, or its place in the log, was changed",
                               row, ID, ADDRESS, SEQ);
            return false;
          }
          link = {seq, value};
          // Remembers the value at the kept position while passing it, which spares a second
          // query; it is judged only after the head has been compared.
          if (since && since->position == seq) {
            since_there = value;
          }
          last_event = name + " at position " + std::to_string(seq);
          ++report.events;
        }
        return true;
      });
  // After an early stop `link` is somewhere in the middle of the log, so comparing it with the
  // head would mean nothing.
  if (found) {
    return found;
  }
  // Removing the newest events leaves the remaining links intact, so only the head shows it: with
  // events 9 and 10 gone the walk ends at 8 while the head still says 10. A missing head row was
  // given an empty value above and is meant to be caught here too.
  if (report.head.position != link.position || report.head.value != link.value) {
    return audit_problem{audit_finding::HEAD,
                         "the chain's head (" + head_text(report.head) +
                             ") is not its last event's (" + head_text(link) + ", " + last_event +
                             "): events at the log's end were deleted, or the head was changed",
                         std::nullopt, std::nullopt, ""};
  }
  // A head kept while the log was empty has position 0, which no event holds, so the walk cannot
  // have filled in its value.
  if (since && since->position == 0) {
    since_there = std::string(CHAIN_START);
  }
  // An empty `since_there` differs from any value, so a kept head beyond the log's end is refused
  // as well: kept at 10 with a chain ending at 8 gives the second message, a different value at 10
  // the first.
  if (since && since_there != since->value) {
    return audit_problem{
        audit_finding::SINCE,
        "the kept head " + head_text(*since) + " is not in the chain: " +
            (since_there
                 ? "position " + std::to_string(since->position) + " now holds " + *since_there +
                       ", so the log was changed at or before it since the head was kept"
                 : "the chain ends at position " + std::to_string(link.position) +
                       ", so events were deleted since the head was kept"),
        std::nullopt, since->position, ""};
  }
  return std::nullopt;
}

// The events by device, each device's beside them: the event's columns (0 to 6), the device's
// state, readback and address key, then the fields of its record (device_record_fields).
constexpr std::size_t E_ADDRESS = 0;
// These indexes follow the column order of the SELECT in check_devices; both have to change
// together.
constexpr std::size_t E_ID = 1;
constexpr std::size_t E_SEQ = 2;
constexpr std::size_t E_KIND = 3;
constexpr std::size_t E_EVIDENCE = 4;
constexpr std::size_t E_RECORD = 5;
// Starts at 7 because column 6 is the event's detail.
constexpr std::size_t D_STATE = 7;
constexpr std::size_t D_READBACK = 8;
constexpr std::size_t D_KEY = 9;
// Comes last because the number of record fields depends on the registry's schema version.
constexpr std::size_t D_RECORD = 10;  // the record's fields from here to the row's end

// One device's replay: its events in chain order, then its row compared with where they led.
struct device_replay {
  std::string address;
  bool held = false;  // the registry holds the device
  // Empty until the issued event has been replayed, which is how step and finish recognise a
  // device that lacks one.
  std::optional<device_state> state;
  std::optional<std::string> programmed_evidence;
  // Kept whole because the join repeats the device's own columns beside each of its events, and
  // finish reads them from here. It is empty only before the first event, which check_devices uses
  // as the sign that no replay has begun.
  db_row last;  // its last event's row

  // Takes the device's next event in chain order and returns a problem if it cannot follow what
  // came before. The audit ends at the first problem, so the replay is not continued after one.
  std::optional<audit_problem> step(const db_row &row) {
    const std::string name = event_name(row, E_ID, E_KIND, E_ADDRESS);
    const auto problem = [&](audit_finding finding, const std::string &text) {
      return problem_at(finding, text, row, E_ID, E_ADDRESS, E_SEQ);
    };
    // An unknown kind ends the audit, since its effect on the state cannot be replayed.
    const std::optional<event_kind> kind = parse_event_kind(row.at(E_KIND).value_or(""));
    if (!kind) {
      return problem(audit_finding::UNKNOWN_EVENT, name +
                                                       " is of a kind this program does not "
                                                       "know: use a newer one");
    }
    last = row;
    if (!held) {
      if (*kind == event_kind::CONFIRM_REFUSED) {
        return std::nullopt;  // a refused readback may name any address
      }
      return problem(audit_finding::NO_DEVICE, name +
                                                   " is of a device the registry does not "
                                                   "hold: the device was deleted");
    }
    if (*kind == event_kind::ISSUED) {
      if (state) {
        return problem(audit_finding::TRANSITION, name + ": the device was issued before");
      }
      state = device_state::ISSUED;
      // Hashes the device's row as it stands now, taken from the joined columns, and compares it
      // with the hash stored when the device was issued. An event that holds no hash counts as a
      // mismatch.
      const std::string record =
          record_sha256(db_row(row.begin() + static_cast<long>(D_RECORD), row.end()));
      if (row.at(E_RECORD) != record) {
        return problem(audit_finding::RECORD,
                       "device " + escape_bytes(address) + " is not the record its " + name +
                           " keeps: its address, install code, CRC, checksum, device type, "
                           "template, station, batch, issue time, outside_ranges, order, product, "
                           "firmware, serial or chip identifier was changed");
      }
      return std::nullopt;
    }
    // A kind changes the state exactly when its text is also the name of a device state, so the
    // two sets of names have to stay in step.
    if (!parse_device_state(to_text(*kind))) {
      return std::nullopt;  // an attempt or a mark: no change of state
    }
    // With no state yet there is nothing to move from, so `next` stays empty and a transition
    // ahead of the issued event is reported below.
    const std::optional<device_state> next =
        state ? replay_event(*state, *kind) : std::optional<device_state>();
    if (!next) {
      return problem(audit_finding::TRANSITION,
                     name + " finds the device " +
                         (state ? std::string(to_text(*state)) : std::string("not issued yet")) +
                         ", and no transition moves it so");
    }
    state = next;
    if (*kind == event_kind::PROGRAMMED) {
      // A later programmed event replaces the evidence of an earlier one, so finish compares the
      // row with the latest.
      programmed_evidence = row.at(E_EVIDENCE);
    }
    return std::nullopt;
  }

  // Compares the device's row with where its events led. It may run only after the device's last
  // event, as the state is not final before that.
  std::optional<audit_problem> finish() const {
    if (!held) {
      return std::nullopt;
    }
    const auto problem = [&](audit_finding finding, const std::string &text) {
      return problem_at(finding, text, last, E_ID, E_ADDRESS, E_SEQ);
    };
    const std::string device = "device " + escape_bytes(address);
    // Reached when the events seen were only attempts or marks; a transition without an issued
    // event has already been reported by step.
    if (!state) {
      return problem(audit_finding::NO_ISSUED_EVENT,
                     device +
                         " has no issued event: it was deleted, or the device added "
                         "without one");
    }
    const std::string recorded = last.at(D_STATE).value_or("");
    if (recorded != to_text(*state)) {
      return problem(audit_finding::STATE,
                     device + " is " + escape_bytes(recorded) + " but its events, to " +
                         event_name(last, E_ID, E_KIND, E_ADDRESS) + ", make it " +
                         std::string(to_text(*state)) + ": its state was changed without an event");
    }
    // Skipped when no programmed event left evidence; otherwise a NULL readback in the row is a
    // mismatch too.
    if (programmed_evidence && last.at(D_READBACK) != programmed_evidence) {
      return problem(audit_finding::RECORD, device +
                                                "'s readback hash is not the one its programmed "
                                                "event keeps: it was changed");
    }
    // The key is derived from the address, so it is recomputed and compared as decimal text. An
    // address that does not parse is reported the same way.
    const std::optional<std::uint64_t> value = parse_eui64(address);
    if (!value || last.at(D_KEY) != std::to_string(address_key(*value))) {
      return problem(audit_finding::RECORD,
                     device + "'s address key is not its address's: it was changed");
    }
    return std::nullopt;
  }
};

std::optional<audit_problem> check_devices(registry &target, audit_report &report) {
  registry_db &db = target.db();
  // The replay below starts from the events, so a device without any would never appear in it;
  // this query looks from the devices' side first.
  if (const std::optional<db_row> row =
          first_row(db,
                    "SELECT d.extended_address FROM devices d WHERE NOT EXISTS (SELECT 1"
                    " FROM events e WHERE e.extended_address = d.extended_address)"
                    " ORDER BY d.id LIMIT 1")) {
    return audit_problem{audit_finding::NO_ISSUED_EVENT,
                         "device " + escape_bytes(row->at(0).value_or("")) +
                             " has no events: its issued event was deleted, or the device added "
                             "without one",
                         std::nullopt, std::nullopt, row->at(0).value_or("")};
  }
  report.devices = number_of(db.execute("SELECT count(*) FROM devices").at(0).at(0));
  std::optional<audit_problem> found;
  // Lives outside the callback because one device's events may continue on the next page.
  device_replay replay;
  // Sorting by address brings a device's events together, and by chain position within it puts
  // them in replay order. The LEFT JOIN keeps events whose device is gone, with NULL in the
  // device's columns, so that step can report them.
  db.each_page(
      "SELECT e.extended_address, e.id, e.chain_seq, e.event, e.evidence_sha256,"
      " e.record_sha256, e.detail, d.state, d.readback_sha256, d.address_key, " +
          qualified_columns(device_record_fields(target.schema_version()), "d.") +
          " FROM events e LEFT JOIN devices d"
          " ON d.extended_address = e.extended_address ORDER BY e.extended_address, e.chain_seq",
      {}, AUDIT_PAGE_ROWS, [&](const std::vector<db_row> &rows) {
        for (const db_row &row : rows) {
          const std::string address = row.at(E_ADDRESS).value_or("");
          // The second test starts the first replay even when the first row's address is empty and
          // so equals the default one.
          if (address != replay.address || replay.last.empty()) {
            // The assignment inside the condition is intended: finish has to judge the previous
            // device before its replay is replaced, and its problem is kept in `found`.
            if (!replay.last.empty() && (found = replay.finish())) {
              return false;
            }
            replay = device_replay{};
            replay.address = address;
            // The first record field is NULL when the join matched no device.
            replay.held = row.at(D_RECORD).has_value();
          }
          if ((found = replay.step(row))) {
            return false;
          }
        }
        return true;
      });
  // The last device has no following row to trigger its finish, so it is judged here, unless a
  // problem already stopped the walk.
  if (!found && !replay.last.empty()) {
    found = replay.finish();
  }
  return found;
}

// For findings that concern no single event: event id, chain position and address stay empty, and
// a caller that knows the address sets it afterwards.
audit_problem plain(audit_finding finding, std::string message) {
  return {finding, std::move(message), std::nullopt, std::nullopt, ""};
}

// The counters ahead of every id in use; each batch with as many devices as it was recorded
// with; each range's keys its addresses', its next address inside it, no two overlapping.
std::optional<audit_problem> check_counters(registry_db &db) {
  for (const std::string_view table : {"devices", "events", "batches", "ranges"}) {
    // The table's name is joined into the text because SQL takes no parameter in place of an
    // identifier; it comes from the fixed list above.
    const db_row row =
        db.execute("SELECT (SELECT value FROM counters WHERE name = $1), (SELECT max(id) FROM " +
                       std::string(table) + ")",
                   {std::string(table)})
            .at(0);
    // An empty table has no highest id and passes. Equality passes as well: a counter at 42 with
    // id 42 in use is right, one at 41 or a missing counter is reported.
    if (row.at(1) && (!row.at(0) || number_of(row.at(0)) < number_of(row.at(1)))) {
      return plain(audit_finding::COUNTER, "the counter of " + std::string(table) + " is at " +
                                               row.at(0).value_or("nothing") + " but id " +
                                               *row.at(1) + " is in use: it was set back");
    }
  }
  // Counts void devices too, since voiding keeps the row; only a removed, added or reassigned
  // device changes the number.
  if (const std::optional<db_row> row =
          first_row(db,
                    "SELECT b.id, b.count, (SELECT count(*) FROM devices d WHERE d.batch_id = b.id)"
                    " FROM batches b WHERE b.count <> (SELECT count(*) FROM devices d"
                    " WHERE d.batch_id = b.id) ORDER BY b.id LIMIT 1")) {
    return plain(audit_finding::BATCH, "batch " + row->at(0).value_or("") + " was recorded with " +
                                           row->at(1).value_or("") +
                                           " devices; the registry holds " +
                                           row->at(2).value_or("") + " of them");
  }
  // The opposite direction: the query above starts from the batches and cannot see a device whose
  // batch row is gone. Devices issued singly have a NULL batch_id and are passed over.
  if (const std::optional<db_row> row = first_row(
          db,
          "SELECT d.extended_address, d.batch_id FROM devices d WHERE d.batch_id IS NOT NULL"
          " AND NOT EXISTS (SELECT 1 FROM batches b WHERE b.id = d.batch_id) ORDER BY d.id"
          " LIMIT 1")) {
    audit_problem problem = plain(
        audit_finding::BATCH, "device " + row->at(0).value_or("") + " is of batch " +
                                  row->at(1).value_or("") + ", which the registry does not hold");
    problem.extended_address = row->at(0).value_or("");
    return problem;
  }
  std::optional<std::int64_t> previous_last;
  std::string previous_name;
  for (const db_row &row : db.execute("SELECT name, first_address, last_address, next_address,"
                                      " first_key, last_key FROM ranges ORDER BY first_key")) {
    const std::string name = "range " + escape_bytes(row.at(0).value_or(""));
    const std::optional<std::uint64_t> first = parse_eui64(row.at(1).value_or(""));
    const std::optional<std::uint64_t> last = parse_eui64(row.at(2).value_or(""));
    // A NULL next address means the range is used up; the first address stands in for it so that
    // the bounds test below passes.
    const std::optional<std::uint64_t> next =
        row.at(3) ? parse_eui64(*row.at(3)) : std::optional<std::uint64_t>(first);
    // The tests for unparsed addresses come first, because the comparisons after them dereference
    // the values.
    if (!first || !last || !next || *first > *last || *next < *first || *next > *last ||
        address_key(*first) != number_of(row.at(4)) || address_key(*last) != number_of(row.at(5))) {
      return plain(audit_finding::RANGE, name + ": its addresses, keys and next address disagree");
    }
    // In key order, comparing neighbours is enough. Both ends belong to a range, so after one
    // whose last key is 199 a first key of 199 overlaps and 200 does not.
    if (previous_last && *previous_last >= number_of(row.at(4))) {
      std::string text = name;
      text += " overlaps ";
      text += previous_name;
      return plain(audit_finding::RANGE, std::move(text));
    }
    previous_last = number_of(row.at(5));
    previous_name = name;
  }
  return std::nullopt;
}

}  // namespace

// Findings are returned in the report, not thrown; exceptions are left for a registry that is too
// old or a database that fails. With a problem set, the report's counts cover only what was
// reached before it.
audit_report audit_registry(registry &target, const std::optional<chain_link> &since) {
  target.require_current("registry audit", CHAIN_SCHEMA_VERSION);
  audit_report report;
  try {
    // The passes issue several queries that have to see one state. Without the snapshot, an event
    // appended by another station between reading the head and reading the events would look like
    // a head that does not match.
    db_transaction snapshot(target.db(), db_transaction::lock::READ_SNAPSHOT);
    report.problem = check_chain(target.db(), report, since);
    if (!report.problem) {
      report.problem = check_devices(target, report);
    }
    if (!report.problem) {
      report.problem = check_counters(target.db());
    }
    snapshot.commit();
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return report;
}

// Returns the stored head without verifying the chain behind it. The result can be kept and given
// to audit_registry later as `since`.
chain_link current_head(registry &target) {
  target.require_current("registry audit --head", CHAIN_SCHEMA_VERSION);
  try {
    const std::vector<db_row> rows =
        target.db().execute("SELECT chain_seq, chain_value FROM chain_head");
    // There is no report to put a finding in here, so a missing head is thrown as a refusal, where
    // audit_registry records it as a HEAD finding.
    if (rows.size() != 1) {
      throw registry_error(TOOL_INVALID, target.shown_url() + ": the chain's head is missing");
    }
    return {number_of(rows[0].at(0)), rows[0].at(1).value_or("")};
  } catch (const db_error &error) {
    throw from_db(error);
  }
}
