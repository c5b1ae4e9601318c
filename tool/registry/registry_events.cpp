// Appending to and reading the event log.
#include "registry_events.h"

#include <algorithm>
#include <ctime>
#include <span>
#include <unordered_map>

#include "registry_chain.h"
#include "registry_measurements.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Rows per INSERT, as for devices: a batch's events are a few hundred statements.
constexpr std::size_t EVENT_INSERT_ROWS = 200;
constexpr std::size_t EVENT_INSERT_COLUMNS = 12;

std::string event_insert_statement(std::size_t rows) {
  std::string sql = "INSERT INTO events (" + std::string(CHAIN_FIELDS) + ", chain_value) VALUES ";
  std::size_t number = 1;
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ", (";
    for (std::size_t column = 0; column < EVENT_INSERT_COLUMNS; ++column) {
      sql += (column == 0 ? "$" : ", $") + std::to_string(number++);
    }
    sql += ')';
  }
  return sql;
}

// The record hash (registry_chain.h) of each device that an issued event among `events` names,
// by address, from the rows as this transaction wrote them: one statement for them all.
std::unordered_map<std::string, std::string> issued_records(registry_db &db,
                                                            std::span<const device_event> events) {
  std::vector<db_value> addresses;
  std::string sql =
      "SELECT " + device_record_fields() + " FROM devices WHERE extended_address IN (";
  for (const device_event &event : events) {
    if (event.event == event_kind::ISSUED) {
      addresses.emplace_back(event.extended_address);
      sql += (addresses.size() == 1 ? "$" : ", $") + std::to_string(addresses.size());
    }
  }
  std::unordered_map<std::string, std::string> records;
  if (addresses.empty()) {
    return records;
  }
  for (const db_row &row : db.execute(sql + ")", addresses)) {
    records.emplace(row.at(0).value_or(""), record_sha256(row));
  }
  return records;
}

}  // namespace

std::string now_utc() {
  return iso8601_utc(std::time(nullptr));
}

void append_events(registry_db &db, std::vector<device_event> &events) {
  if (events.empty()) {
    return;
  }
  const std::vector<db_row> counter =
      db.execute("UPDATE counters SET value = value + $1 WHERE name = 'events' RETURNING value",
                 {static_cast<std::int64_t>(events.size())});
  append_events_from(
      db, events,
      std::stoll(counter.at(0).at(0).value_or("0")) - static_cast<std::int64_t>(events.size()) + 1);
}

void append_events_from(registry_db &db, std::vector<device_event> &events, std::int64_t first_id) {
  if (events.empty()) {
    return;
  }
  chain_link head = lock_chain_head(db);
  std::int64_t id = first_id;
  std::vector<db_value> params;
  for (std::size_t first = 0; first < events.size(); first += EVENT_INSERT_ROWS) {
    const std::size_t rows = std::min(EVENT_INSERT_ROWS, events.size() - first);
    const std::unordered_map<std::string, std::string> records =
        issued_records(db, std::span<const device_event>(events).subspan(first, rows));
    params.clear();
    for (std::size_t i = first; i < first + rows; ++i) {
      device_event &event = events[i];
      event.id = id++;
      ++head.position;
      const auto record = records.find(event.extended_address);
      const std::string record_hash =
          event.event == event_kind::ISSUED && record != records.end() ? record->second : "";
      head.value = chain_value(head.value, chain_fields_of(event, head.position, record_hash));
      params.insert(params.end(),
                    {head.position, event.id, event.at, event.extended_address,
                     std::string(to_text(event.event)), event.station, event.operator_name,
                     event.detail, text_or_null(event.evidence_sha256), text_or_null(record_hash),
                     std::int64_t{event.synthesised ? 1 : 0}, head.value});
    }
    db.execute(event_insert_statement(rows), params);
  }
  store_chain_head(db, head);
}

device_event event_of_row(const db_row &row) {
  device_event event;
  event.id = std::stoll(row.at(0).value_or("0"));
  event.at = row.at(1).value_or("");
  event.extended_address = row.at(2).value_or("");
  const std::string kind = row.at(3).value_or("");
  const std::optional<event_kind> known = parse_event_kind(kind);
  if (!known) {
    throw db_error(db_failure::OTHER, "event " + std::to_string(event.id) + " of " +
                                          escape_bytes(event.extended_address) +
                                          " is of a kind this program does not know (\"" +
                                          escape_bytes(kind) + "\"): use a newer one");
  }
  event.event = *known;
  event.station = row.at(4).value_or("");
  event.operator_name = row.at(5).value_or("");
  event.detail = row.at(6).value_or("");
  event.evidence_sha256 = row.at(7).value_or("");
  event.synthesised = row.at(8).value_or("0") != "0";
  return event;
}

std::vector<device_event> device_history(registry &target, const std::string &extended_address) {
  target.require_current("registry history");
  std::vector<device_event> events;
  try {
    for (const db_row &row : target.db().execute(
             std::string(EVENT_COLUMNS) + " FROM events WHERE extended_address = $1 ORDER BY id",
             {upper_case(extended_address)})) {
      events.push_back(event_of_row(row));
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return events;
}

nlohmann::ordered_json events_json(const std::vector<device_event> &events) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const device_event &event : events) {
    rows.push_back({
        {"id", event.id},
        {"at", event.at},
        {"extended_address", event.extended_address},
        {"event", to_text(event.event)},
        {"station", event.station},
        {"operator", event.operator_name},
        {"detail", event.detail},
        {"evidence_sha256", event.evidence_sha256.empty()
                                ? nlohmann::ordered_json()
                                : nlohmann::ordered_json(event.evidence_sha256)},
        {"synthesised", event.synthesised},
    });
    // A test's measurements, read from its detail (null when it holds none that reads).
    if (event.event == event_kind::TESTED || event.event == event_kind::TEST_FAILED) {
      const std::optional<test_record> test = test_record_of_detail(event.detail);
      rows.back()["measurements"] =
          test ? measurements_json(test->measurements) : nlohmann::ordered_json();
    }
  }
  return rows;
}
