// What the registry's web view shows, read through the registry's own reads (registry_figures.h,
// registry::find, device_history), so that one code path serves SQLite and PostgreSQL. Nothing
// here writes.
#ifndef SERVE_DATA_H
#define SERVE_DATA_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"
#include "registry_events.h"
#include "registry_figures.h"
#include "registry_fixtures.h"
#include "registry_floor.h"

struct range_view {
  std::int64_t id = 0;
  std::string name;
  std::string first;  // 16 hex digits
  std::string last;
  std::uint64_t size = 0;
  std::int64_t issued = 0;  // devices recorded with an address in the range
  bool locally_administered = false;
};

using batch_view = batch_figures;
using device_view = device_record;

// A device and its history: the event log when the registry has one, else events made from the
// record (synthesised).
struct found_device {
  device_view device;
  std::vector<device_event> events;
  // For a search by a label string: whether the label's install code (with its CRC) is the
  // device's. The device is the label's address; the code is never looked up on its own.
  std::optional<bool> label_matches;
  std::int64_t events_after = 0;  // the page of the history: its events have ids above this
};

// The hours of the chart: HOURS entries, oldest first, each "YYYY-MM-DDTHH" with its count.
constexpr std::size_t CHART_HOURS = 24;
// Batches listed on the overview at most, the newest first; /batches pages through them all.
constexpr std::int64_t OVERVIEW_BATCHES = 20;
// Lost units listed on the overview at most; the count covers them all.
constexpr std::int64_t LOST_LIST_LIMIT = 100;
// Stations on the overview at most, the first by name; the count covers them all.
constexpr std::int64_t STATION_LIST_LIMIT = 100;
// Ranges on the overview at most, in address order; the count covers them all.
constexpr std::int64_t RANGE_LIST_LIMIT = 100;
// A device's events on one page of its history.
constexpr std::int64_t EVENT_PAGE_SIZE = 100;
// The floor's panels: a shift's hours (units finished per hour, the yields), the hours of the
// failures by reason and of a range's rate, the stations shown at most (the first by name), a
// station's failures in a row that raise its alarm, and the hours a range's free addresses must
// last at the rate.
constexpr std::size_t SHIFT_HOURS = 8;
constexpr std::size_t FAILURE_HOURS = 4;
constexpr std::size_t RATE_HOURS = 4;
constexpr std::int64_t PANEL_STATION_LIMIT = 100;
constexpr std::int64_t FAILURES_IN_ROW_ALARM = 3;
constexpr double RANGE_ALARM_HOURS = 24;
// Fixtures on the overview at most, the first by identity; a fixture holding a set-aside unit
// for longer than this raises its alarm.
constexpr std::int64_t FIXTURE_LIST_LIMIT = 200;
constexpr std::int64_t SET_ASIDE_ALARM_MINUTES = 10;
// Orders on the overview at most: the open ones first by due time, then the closed ones.
constexpr std::int64_t ORDER_LIST_LIMIT = 50;

// An alarm of the band above the overview: a station failing (failures in a row), a range
// running out (free addresses, and the hours they last at the rate), or a fixture holding a
// set-aside unit too long (the minutes it has), or an open order past its due time with units
// remaining (their number, and its due time).
struct alarm_view {
  enum class kind {
    STATION_FAILING,
    RANGE_RUNNING_OUT,
    FIXTURE_SET_ASIDE,
    ORDER_PAST_DUE
  } what = kind::STATION_FAILING;
  std::string name;        // the station's, the range's, the fixture's or the order's
  std::int64_t count = 0;  // failures in a row, free addresses, minutes set aside, or remaining
  double hours_left = 0;   // a range's: free addresses over its rate per hour
  std::string unit;        // a fixture's set-aside unit and its failure
  std::string reason;
  std::string due_at = {};  // an order's
};

struct status_view {
  std::string now;  // ISO-8601 UTC
  double stale_hours = 0;
  std::int64_t devices = 0;
  std::vector<state_count> states;
  std::vector<named_count> stations;  // the first STATION_LIST_LIMIT
  std::int64_t station_count = 0;
  std::vector<batch_view> batches;  // the newest OVERVIEW_BATCHES
  bool more_batches = false;        // there are older ones
  std::vector<range_view> ranges;   // the first RANGE_LIST_LIMIT
  std::int64_t range_count = 0;
  std::vector<named_count> hours;  // CHART_HOURS entries
  std::int64_t lost_count = 0;
  std::vector<device_view> lost;         // the oldest LOST_LIST_LIMIT
  std::vector<std::string> shift_hours;  // SHIFT_HOURS, oldest first, ending with this one
  std::vector<station_floor> floors;     // the first PANEL_STATION_LIMIT stations active
  std::vector<fixture_status> fixtures;  // the first FIXTURE_LIST_LIMIT, with their leases
  std::vector<order_floor> orders;       // the first ORDER_LIST_LIMIT
  std::vector<alarm_view> alarms;        // each alarm that holds now
};

// The clock of the view: PC_REGISTRY_NOW (ISO-8601) when set, for tests, else the system's.
std::string view_now();

status_view read_status(registry &target, const std::string &now, double stale_hours);

// What a search box was given: an extended address (spaces, dashes or colons between digits,
// any case), a label string as a scanner types it ("Z:<address>$I:<install code>"), an install
// code (32 digits, or 36 with its CRC), "serial:TEXT" or "chip:TEXT"; any other text of at most
// MAX_LOOKUP_BYTES is a serial or, when no unit has it, a chip identifier.
struct device_query {
  enum class kind { ADDRESS, INSTALLCODE, SERIAL, CHIP_ID, TEXT, INVALID } by = kind::INVALID;
  std::string value;  // 16 or 32 upper-case hex digits; the text, blanks around it taken off
  // A label string's text after "$I:", upper case ("" when it has none); nullopt for any other
  // search.
  std::optional<std::string> label_code;
};
device_query parse_device_query(std::string_view text);

// The device and a page of its history (EVENT_PAGE_SIZE events with an id above
// `events_after`), or nullopt: also for a serial that units of more than one product have, and
// for a serial or chip identifier on a registry older than version 4, which keeps neither.
std::optional<found_device> find_device(registry &target, const device_query &query,
                                        std::int64_t events_after = 0);

#endif
