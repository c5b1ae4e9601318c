// A device's states and the kinds of event the registry keeps, each with one table of the text
// the database stores and the output shows. Only rows read or written and output printed turn
// them into text (to_text) or back (parse_*).
#ifndef TOOL_REGISTRY_STATES_H
#define TOOL_REGISTRY_STATES_H

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

// A device's life: issued -> programmed -> labelled -> shipped, and void from any state before
// shipped; a shipped unit that comes back is returned, and from there programmed again with its
// own identity or voided (registry_lifecycle.h).
enum class device_state { ISSUED, PROGRAMMED, LABELLED, SHIPPED, RETURNED, VOID };

// What happened to a device. A change of state is recorded as the event of the state it reaches;
// the rest are attempts and marks: confirm's refusal, the station's failed steps, its stop, its
// mark on the units it issues, a scan of a printed label that did not read as the unit's, and
// the functional test's verdict with its measurements.
enum class event_kind {
  ISSUED,
  PROGRAMMED,
  LABELLED,
  SHIPPED,
  VOID,
  CONFIRM_REFUSED,
  PROGRAM_FAILED,
  READBACK_FAILED,
  LABEL_FAILED,
  STATION_STOPPED,
  STATION_ISSUED,
  LABEL_MISMATCH,
  STATION_TAKE_OVER,  // a station --retry --take-over: the unit is now the taker's to finish
  RETURNED,
  TESTED,       // the test step passed; its detail holds the measurements (JSON)
  TEST_FAILED,  // the test step failed: a failed attempt, as a failed programmer is
};

template <typename value_type>
struct named_value {
  value_type value;
  std::string_view text;
};

// Every state, in the order of a device's life.
inline constexpr named_value<device_state> DEVICE_STATES[] = {
    {device_state::ISSUED, "issued"},     {device_state::PROGRAMMED, "programmed"},
    {device_state::LABELLED, "labelled"}, {device_state::SHIPPED, "shipped"},
    {device_state::RETURNED, "returned"}, {device_state::VOID, "void"},
};

namespace state_table {

template <typename value_type, std::size_t size>
constexpr std::string_view text_in(const named_value<value_type> (&table)[size], value_type value) {
  for (const named_value<value_type> &entry : table) {
    if (entry.value == value) {
      return entry.text;
    }
  }
  return {};
}

template <typename value_type, std::size_t size>
constexpr std::optional<value_type> value_in(const named_value<value_type> (&table)[size],
                                             std::string_view text) {
  const auto *found = std::find_if(std::begin(table), std::end(table),
                                   [text](const auto &entry) { return entry.text == text; });
  return found == std::end(table) ? std::nullopt : std::optional<value_type>(found->value);
}

// Whether the table has a row for each value up to `last`, in the enum's order, each with its
// own text.
template <typename value_type, std::size_t size>
constexpr bool complete(const named_value<value_type> (&table)[size], value_type last) {
  if (size != static_cast<std::size_t>(last) + 1) {
    return false;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<std::size_t>(table[i].value) != i || table[i].text.empty()) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (table[j].text == table[i].text) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace state_table

static_assert(state_table::complete(DEVICE_STATES, device_state::VOID));

constexpr std::string_view to_text(device_state state) {
  return state_table::text_in(DEVICE_STATES, state);
}

constexpr std::optional<device_state> parse_device_state(std::string_view text) {
  return state_table::value_in(DEVICE_STATES, text);
}

// Every kind of event; a change of state's is named as its state.
inline constexpr named_value<event_kind> EVENT_KINDS[] = {
    {event_kind::ISSUED, to_text(device_state::ISSUED)},
    {event_kind::PROGRAMMED, to_text(device_state::PROGRAMMED)},
    {event_kind::LABELLED, to_text(device_state::LABELLED)},
    {event_kind::SHIPPED, to_text(device_state::SHIPPED)},
    {event_kind::VOID, to_text(device_state::VOID)},
    {event_kind::CONFIRM_REFUSED, "confirm-refused"},
    {event_kind::PROGRAM_FAILED, "program-failed"},
    {event_kind::READBACK_FAILED, "readback-failed"},
    {event_kind::LABEL_FAILED, "label-failed"},
    {event_kind::STATION_STOPPED, "station-stopped"},
    {event_kind::STATION_ISSUED, "station-issued"},
    {event_kind::LABEL_MISMATCH, "label-mismatch"},
    {event_kind::STATION_TAKE_OVER, "station-take-over"},
    {event_kind::RETURNED, to_text(device_state::RETURNED)},
    {event_kind::TESTED, "tested"},
    {event_kind::TEST_FAILED, "test-failed"},
};

static_assert(state_table::complete(EVENT_KINDS, event_kind::TEST_FAILED));

constexpr std::string_view to_text(event_kind kind) {
  return state_table::text_in(EVENT_KINDS, kind);
}

constexpr std::optional<event_kind> parse_event_kind(std::string_view text) {
  return state_table::value_in(EVENT_KINDS, text);
}

// The event that records a change to `state`.
constexpr event_kind event_of(device_state state) {
  return *parse_event_kind(to_text(state));
}
static_assert(event_of(device_state::VOID) == event_kind::VOID);

#endif
