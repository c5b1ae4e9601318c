// What the registry's web view shows, read with plain SELECTs over registry_db so that one code
// path serves SQLite and PostgreSQL. Nothing here writes.
#ifndef SERVE_DATA_H
#define SERVE_DATA_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry_db.h"

struct named_count {
  std::string name;
  std::int64_t count = 0;
};

struct range_view {
  std::string name;
  std::string first;  // 16 hex digits
  std::string last;
  std::uint64_t size = 0;
  std::int64_t issued = 0;  // devices recorded with an address in the range
  bool locally_administered = false;
};

struct batch_view {
  std::int64_t id = 0;
  std::string template_sha256;
  std::string station;
  std::string created_at;
  std::int64_t count = 0;
  std::vector<named_count> states;  // devices of the batch by state
};

struct event_view {
  std::string time;
  std::string event;
  std::string station;
  std::string operator_name;
  std::string detail;
  std::string evidence;
  bool synthesised = false;  // made from the device's record, not read from an event log
};

struct device_view {
  std::int64_t id = 0;
  std::string extended_address;
  std::string installcode;
  std::string installcode_crc;
  std::string block_checksum;
  std::string device_type;
  std::string template_sha256;
  std::string station;
  std::optional<std::int64_t> batch_id;
  std::string issued_at;
  std::string state;
  std::string void_reason;
  std::vector<event_view> events;
};

// The hours of the chart: HOURS entries, oldest first, each "YYYY-MM-DDTHH" with its count.
constexpr std::size_t CHART_HOURS = 24;
// Lost units listed on the overview at most; the count covers them all.
constexpr std::int64_t LOST_LIST_LIMIT = 100;

struct status_view {
  std::string now;  // ISO-8601 UTC
  double stale_hours = 0;
  std::int64_t devices = 0;
  std::vector<named_count> states;
  std::vector<named_count> stations;
  std::vector<batch_view> batches;
  std::vector<range_view> ranges;
  std::vector<named_count> hours;  // CHART_HOURS entries
  std::int64_t lost_count = 0;
  std::vector<device_view> lost;  // the oldest LOST_LIST_LIMIT, without events
};

// The clock of the view: PC_REGISTRY_NOW (ISO-8601) when set, for tests, else the system's.
std::string view_now();

status_view read_status(registry_db &db, const std::string &now, double stale_hours);
std::vector<batch_view> read_batches(registry_db &db);
std::optional<batch_view> read_batch(registry_db &db, std::int64_t id);
// Up to `limit` devices of a batch with an id above `after`, in id order (keyset paging, so every
// page costs the same however deep it is).
std::vector<device_view> read_batch_devices(registry_db &db, std::int64_t batch_id,
                                            std::int64_t after, std::int64_t limit);

// What a search box was given: an extended address (spaces, dashes or colons between digits,
// any case), a label string as a scanner types it ("Z:<address>$I:<install code>"), or an
// install code (32 digits, or 36 with its CRC).
struct device_query {
  enum class kind { ADDRESS, INSTALLCODE, INVALID } by = kind::INVALID;
  std::string value;  // 16 or 32 upper-case hex digits
};
device_query parse_device_query(std::string_view text);

// The device and its history (the event log when the registry has one, else events made from
// the record), or nullopt.
std::optional<device_view> find_device(registry_db &db, const device_query &query);

#endif
