// serve's /metrics: the registry's counters in the Prometheus text exposition format (0.0.4),
// read from the counters the writers keep (registry_counters.h), so that a scrape costs a few
// small reads whatever the number of devices.
#ifndef SERVE_METRICS_H
#define SERVE_METRICS_H

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"
#include "registry_figures.h"
#include "registry_fixtures.h"
#include "registry_floor.h"

// The event series one scrape lists at most; a comment in the text says how many more there are.
constexpr std::int64_t METRICS_EVENT_SERIES = 10000;
// The fixtures one scrape counts at most; the gauge's slots: each activity, then gone.
constexpr std::int64_t METRICS_FIXTURES = 10000;
constexpr std::size_t FIXTURE_GONE = std::size(FIXTURE_ACTIVITIES);
// The orders one scrape reads at most (the floor's, open ones first by due time); the open ones
// among them have a gauge of their units remaining.
constexpr std::int64_t METRICS_ORDERS = 50;

struct metrics_view {
  std::vector<state_count> states;
  std::vector<event_count> events;  // at most METRICS_EVENT_SERIES
  bool events_cut = false;          // more series than METRICS_EVENT_SERIES
  std::vector<registry_range> ranges;
  std::array<std::int64_t, FIXTURE_GONE + 1> fixtures{};  // by activity, then gone
  std::vector<order_floor> orders;                        // at most METRICS_ORDERS
};

metrics_view read_metrics(registry &target);

// The text of a scrape: every state's gauge (0 where no device is in it), the events by kind,
// station, fixture and reason, each range's free addresses, the fixtures by activity, each open
// order's units remaining.
std::string metrics_text(const metrics_view &metrics);

// A label's value as the format writes it between double quotes: backslash, double quote and
// line feed escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string metric_label_value(std::string_view text);

#endif
