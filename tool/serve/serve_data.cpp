#include "serve_data.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>

#include "registry_text.h"

namespace {

constexpr std::string_view DEVICE_COLUMNS =
    "id, extended_address, installcode, installcode_crc, block_checksum, device_type,"
    " template_sha256, station, batch_id, issued_at, state, void_reason";

std::string text_of(const std::optional<std::string> &cell) {
  return cell.value_or("");
}

std::int64_t number_of(const std::optional<std::string> &cell) {
  return cell ? std::strtoll(cell->c_str(), nullptr, 10) : 0;
}

device_view device_of(const db_row &row) {
  device_view device;
  device.id = number_of(row.at(0));
  device.extended_address = text_of(row.at(1));
  device.installcode = text_of(row.at(2));
  device.installcode_crc = text_of(row.at(3));
  device.block_checksum = text_of(row.at(4));
  device.device_type = text_of(row.at(5));
  device.template_sha256 = text_of(row.at(6));
  device.station = text_of(row.at(7));
  if (row.at(8)) {
    device.batch_id = number_of(row.at(8));
  }
  device.issued_at = text_of(row.at(9));
  device.state = text_of(row.at(10));
  device.void_reason = text_of(row.at(11));
  return device;
}

std::vector<named_count> counts_of(const std::vector<db_row> &rows) {
  std::vector<named_count> counts;
  counts.reserve(rows.size());
  for (const db_row &row : rows) {
    counts.push_back({text_of(row.at(0)), number_of(row.at(1))});
  }
  return counts;
}

std::uint64_t hex_value(std::string_view text) {
  std::uint64_t value = 0;
  for (const char c : text) {
    value = value << 4U | static_cast<std::uint64_t>(hex_digit_value(c));
  }
  return value;
}

// The moment `hours` before `now` (both ISO-8601 UTC as iso8601_utc writes them).
std::string hours_before(const std::string &now, double hours) {
  std::tm parts{};
  if (strptime(now.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) == nullptr) {
    return now;
  }
  const std::time_t moment = timegm(&parts) - static_cast<std::time_t>(hours * 3600.0);
  return iso8601_utc(moment);
}

bool has_events_table(registry_db &db) {
  const std::vector<std::string> tables = db.table_names();
  return std::find(tables.begin(), tables.end(), "events") != tables.end();
}

// The history a registry without an event log still knows: the issue, and a void.
std::vector<event_view> events_from_record(const device_view &device) {
  std::vector<event_view> events;
  events.push_back({device.issued_at, "issued", device.station, "", "", "", true});
  if (device.state == "void") {
    events.push_back({"", "void", "", "", device.void_reason, "", true});
  }
  return events;
}

std::vector<event_view> read_events(registry_db &db, const device_view &device) {
  if (!has_events_table(db)) {
    return events_from_record(device);
  }
  std::vector<event_view> events;
  for (const db_row &row : db.execute("SELECT at, event, station, operator_name, detail,"
                                      " evidence_sha256, synthesised FROM events"
                                      " WHERE extended_address = $1 ORDER BY id",
                                      {device.extended_address})) {
    events.push_back({text_of(row.at(0)), text_of(row.at(1)), text_of(row.at(2)),
                      text_of(row.at(3)), text_of(row.at(4)), text_of(row.at(5)),
                      number_of(row.at(6)) != 0});
  }
  return events;
}

}  // namespace

std::string view_now() {
  if (const char *given = std::getenv("PC_REGISTRY_NOW"); given != nullptr) {
    if (std::optional<std::string> now = parse_iso8601_utc(given)) {
      return *now;
    }
  }
  return iso8601_utc(std::time(nullptr));
}

std::vector<batch_view> read_batches(registry_db &db) {
  std::vector<batch_view> batches;
  std::map<std::int64_t, std::size_t> index;
  for (const db_row &row : db.execute("SELECT id, template_sha256, station, created_at, count"
                                      " FROM batches ORDER BY id DESC")) {
    index[number_of(row.at(0))] = batches.size();
    batches.push_back({number_of(row.at(0)),
                       text_of(row.at(1)),
                       text_of(row.at(2)),
                       text_of(row.at(3)),
                       number_of(row.at(4)),
                       {}});
  }
  for (const db_row &row : db.execute("SELECT batch_id, state, COUNT(*) FROM devices"
                                      " WHERE batch_id IS NOT NULL"
                                      " GROUP BY batch_id, state ORDER BY batch_id, state")) {
    const auto found = index.find(number_of(row.at(0)));
    if (found != index.end()) {
      batches[found->second].states.push_back({text_of(row.at(1)), number_of(row.at(2))});
    }
  }
  return batches;
}

std::optional<batch_view> read_batch(registry_db &db, std::int64_t id) {
  const std::vector<db_row> rows = db.execute(
      "SELECT id, template_sha256, station, created_at, count FROM batches WHERE id = $1", {id});
  if (rows.empty()) {
    return std::nullopt;
  }
  batch_view batch{number_of(rows[0].at(0)), text_of(rows[0].at(1)),   text_of(rows[0].at(2)),
                   text_of(rows[0].at(3)),   number_of(rows[0].at(4)), {}};
  batch.states =
      counts_of(db.execute("SELECT state, COUNT(*) FROM devices WHERE batch_id = $1"
                           " GROUP BY state ORDER BY state",
                           {id}));
  return batch;
}

std::vector<device_view> read_batch_devices(registry_db &db, std::int64_t batch_id,
                                            std::int64_t after, std::int64_t limit) {
  std::vector<device_view> devices;
  for (const db_row &row :
       db.execute("SELECT " + std::string(DEVICE_COLUMNS) +
                      " FROM devices WHERE batch_id = $1 AND id > $2 ORDER BY id LIMIT $3",
                  {batch_id, after, limit})) {
    devices.push_back(device_of(row));
  }
  return devices;
}

status_view read_status(registry_db &db, const std::string &now, double stale_hours) {
  status_view status;
  status.now = now;
  status.stale_hours = stale_hours;
  status.states =
      counts_of(db.execute("SELECT state, COUNT(*) FROM devices GROUP BY state ORDER BY state"));
  for (const named_count &state : status.states) {
    status.devices += state.count;
  }
  status.stations = counts_of(
      db.execute("SELECT station, COUNT(*) FROM devices GROUP BY station ORDER BY station"));
  status.batches = read_batches(db);
  for (const db_row &row : db.execute("SELECT name, first_address, last_address, first_key,"
                                      " last_key FROM ranges ORDER BY first_key")) {
    range_view range;
    range.name = text_of(row.at(0));
    range.first = text_of(row.at(1));
    range.last = text_of(row.at(2));
    range.size = hex_value(range.last) - hex_value(range.first) + 1;
    range.locally_administered = (hex_value(range.first) >> 56U & 0x02U) != 0;
    range.issued = number_of(db.execute("SELECT COUNT(*) FROM devices"
                                        " WHERE address_key >= $1 AND address_key <= $2",
                                        {number_of(row.at(3)), number_of(row.at(4))})
                                 .at(0)
                                 .at(0));
    status.ranges.push_back(range);
  }
  // The chart's hours end with the current one.
  std::map<std::string, std::int64_t> per_hour;
  const std::string first_hour = hours_before(now, static_cast<double>(CHART_HOURS - 1));
  for (const db_row &row : db.execute("SELECT SUBSTR(issued_at, 1, 13), COUNT(*) FROM devices"
                                      " WHERE issued_at >= $1 GROUP BY SUBSTR(issued_at, 1, 13)",
                                      {first_hour.substr(0, 13)})) {
    per_hour[text_of(row.at(0))] = number_of(row.at(1));
  }
  for (std::size_t i = 0; i < CHART_HOURS; ++i) {
    const std::string hour =
        hours_before(now, static_cast<double>(CHART_HOURS - 1 - i)).substr(0, 13);
    const auto found = per_hour.find(hour);
    status.hours.push_back({hour, found == per_hour.end() ? 0 : found->second});
  }
  const std::string stale_before = hours_before(now, stale_hours);
  status.lost_count = number_of(db.execute("SELECT COUNT(*) FROM devices"
                                           " WHERE state = 'issued' AND issued_at < $1",
                                           {stale_before})
                                    .at(0)
                                    .at(0));
  for (const db_row &row : db.execute("SELECT " + std::string(DEVICE_COLUMNS) +
                                          " FROM devices WHERE state = 'issued' AND issued_at < $1"
                                          " ORDER BY issued_at, id LIMIT $2",
                                      {stale_before, LOST_LIST_LIMIT})) {
    status.lost.push_back(device_of(row));
  }
  return status;
}

device_query parse_device_query(std::string_view text) {
  std::string digits;
  std::string_view rest = text;
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())) != 0) {
    rest.remove_prefix(1);
  }
  // A label string: the address after "Z:", up to "$I:".
  if (rest.size() > 2 && (rest[0] == 'Z' || rest[0] == 'z') && rest[1] == ':') {
    rest.remove_prefix(2);
    rest = rest.substr(0, rest.find('$'));
  }
  for (const char c : rest) {
    if (hex_digit_value(c) >= 0) {
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (c != ' ' && c != '-' && c != ':' && c != '\t' && c != '\r' && c != '\n') {
      return {};
    }
  }
  if (digits.size() == 16) {
    return {device_query::kind::ADDRESS, digits};
  }
  if (digits.size() == 32 || digits.size() == 36) {
    return {device_query::kind::INSTALLCODE, digits.substr(0, 32)};
  }
  return {};
}

std::optional<device_view> find_device(registry_db &db, const device_query &query) {
  if (query.by == device_query::kind::INVALID) {
    return std::nullopt;
  }
  const std::string column =
      query.by == device_query::kind::ADDRESS ? "extended_address" : "installcode";
  const std::vector<db_row> rows = db.execute(
      "SELECT " + std::string(DEVICE_COLUMNS) + " FROM devices WHERE " + column + " = $1",
      {query.value});
  if (rows.empty()) {
    return std::nullopt;
  }
  device_view device = device_of(rows[0]);
  device.events = read_events(db, device);
  return device;
}
