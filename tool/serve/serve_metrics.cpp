/*
 * Turns registry counters into the text a Prometheus scrape reads, in two steps. read_metrics does
 * the registry reads and gathers a metrics_view; metrics_text then formats that view without
 * touching the registry. Free text such as station, reason, range and order names goes through
 * metric_label_value, which relies on utf8_sequence to tell whole characters from broken bytes.
 * Metric names, label names and help texts are literals.
 */
#include "serve_metrics.h"

#include "registry_states.h"

namespace {

// The length of the UTF-8 sequence at `i`, or 0 when the bytes there are none (cut, overlong,
// a surrogate, past U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the
  // comparisons below.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    return 1;
  }
  // Leads 0xC0 and 0xC1 could only start overlong forms, and 0xF5 up would pass U+10FFFF, so both
  // get 0, as does a stray continuation byte.
  const std::size_t size = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
  // Checked before the continuation bytes are read, so a sequence cut at the end of the text is
  // never read past it.
  if (size == 0 || i + size > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xC0U) != 0x80) {
      return 0;
    }
  }
  // The second byte decides what the lead leaves open: ED A0 80 would be the surrogate U+D800, and
  // E0 80 80 an overlong form.
  const unsigned char second = byte(i + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return size;
}

// Call once per metric, before its samples. The help text is written unescaped, so it must hold no
// backslash or line feed.
void family(std::string &text, std::string_view name, std::string_view type,
            std::string_view help) {
  text += "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
          std::string(name) + " " + std::string(type) + "\n";
}

}  // namespace

std::string metric_label_value(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t size = utf8_sequence(text, i);
    if (size == 0) {
      // Only one byte is skipped, so decoding resumes at the next: E2 82 41 becomes two U+FFFD and
      // then "A".
      value += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const char c = text[i];
    value += c == '\\'   ? std::string("\\\\")
             : c == '"'  ? std::string("\\\"")
             : c == '\n' ? std::string("\\n")
                         : std::string(text.substr(i, size));
    i += size;
  }
  return value;
}

metrics_view read_metrics(registry &target) {
  metrics_view metrics;
  metrics.states = devices_by_state(target);
  // Asking for one series beyond the limit shows whether more exist: 10001 rows set events_cut and
  // lose the last, exactly 10000 are kept whole.
  metrics.events = events_by_kind(target, METRICS_EVENT_SERIES + 1);
  if (metrics.events.size() > static_cast<std::size_t>(METRICS_EVENT_SERIES)) {
    metrics.events.pop_back();
    metrics.events_cut = true;
  }
  metrics.ranges = target.ranges();
  for (const fixture_status &fixture : fixture_statuses(target, METRICS_FIXTURES)) {
    // Gone overrides the recorded activity, so a fixture is counted in one slot only.
    ++metrics.fixtures[fixture.gone() ? FIXTURE_GONE : static_cast<std::size_t>(fixture.activity)];
  }
  metrics.orders = order_floors(target, METRICS_ORDERS);
  return metrics;
}

std::string metrics_text(const metrics_view &metrics) {
  std::string text;
  family(text, "production_config_devices", "gauge", "Devices in the registry by state.");
  for (const named_value<device_state> &state : DEVICE_STATES) {
    std::int64_t count = 0;
    for (const state_count &found : metrics.states) {
      count += found.state == state.value ? found.count : 0;
    }
    text += "production_config_devices{state=\"" + std::string(state.text) + "\"} " +
            std::to_string(count) + "\n";
  }
  family(text, "production_config_events_total", "counter",
         "Events recorded in the registry by kind, station, fixture (a line's station "
         "STATION/FIXTURE) and reason (a void's reason).");
  for (const event_count &event : metrics.events) {
    // Split at the first slash: "A/1" gives station "A" and fixture "1". Without a slash, the
    // whole text is the station and the fixture label is empty.
    const std::size_t slash = event.station.find('/');
    const std::string_view station = std::string_view(event.station).substr(0, slash);
    const std::string_view fixture = slash == std::string::npos
                                         ? std::string_view()
                                         : std::string_view(event.station).substr(slash + 1);
    text += "production_config_events_total{kind=\"" + std::string(to_text(event.kind)) +
            "\",station=\"" + metric_label_value(station) + "\",fixture=\"" +
            metric_label_value(fixture) + "\",reason=\"" + metric_label_value(event.reason) +
            "\"} " + std::to_string(event.count) + "\n";
  }
  if (metrics.events_cut) {
    text += "# production_config_events_total: only the first " +
            std::to_string(METRICS_EVENT_SERIES) + " series are listed\n";
  }
  family(text, "production_config_range_free_addresses", "gauge",
         "Addresses of each range that no device has been given yet.");
  for (const registry_range &range : metrics.ranges) {
    // Both ends belong to the range: first 10 and last 19 make 10 addresses, and with 3 issued and
    // 2 voided, 5 are free.
    const std::uint64_t size = range.last - range.first + 1;
    text += "production_config_range_free_addresses{range=\"" + metric_label_value(range.name) +
            "\"} " + std::to_string(size - range.issued - range.voided) + "\n";
  }
  family(text, "production_config_fixtures", "gauge",
         "Station fixtures by what they are doing now: running, idle, set-aside (holding a "
         "failed unit for the operator), or gone (running by their record, their lease's holder "
         "no longer there).");
  for (std::size_t i = 0; i < metrics.fixtures.size(); ++i) {
    // The last slot is no fixture_activity value, so it is named here instead of being cast.
    const std::string_view activity =
        i == FIXTURE_GONE ? "gone" : to_text(static_cast<fixture_activity>(i));
    text += "production_config_fixtures{activity=\"" + std::string(activity) + "\"} " +
            std::to_string(metrics.fixtures[i]) + "\n";
  }
  family(text, "production_config_order_remaining_units", "gauge",
         "Units of each open order not yet done (labelled or shipped): its count less those.");
  for (const order_floor &order : metrics.orders) {
    if (!order.closed) {
      text += "production_config_order_remaining_units{order=\"" + metric_label_value(order.name) +
              "\"} " + std::to_string(order.remaining) + "\n";
    }
  }
  return text;
}
