// The pieces that the registry's recording files share (registry_issue.cpp, its addresses and
// its staged batches): ids from the counters, the notes and refusals of devices issued before,
// and the guard that ends a transaction on any failure.
#ifndef TOOL_REGISTRY_ISSUE_PARTS_H
#define TOOL_REGISTRY_ISSUE_PARTS_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db_transaction.h"
#include "json_refusal.h"
#include "registry.h"
#include "status.h"

namespace registry_issue_parts {

inline std::int64_t number(const std::optional<std::string> &text) {
  return text ? std::stoll(*text) : 0;
}

// Bumps a counter by `count` and returns the first of the ids it hands out. The counter's row
// stays locked until the transaction ends.
inline std::int64_t take_ids(registry_db &db, std::string_view counter, std::size_t count) {
  const std::vector<db_row> rows =
      db.execute("UPDATE counters SET value = value + $1 WHERE name = $2 RETURNING value",
                 {static_cast<std::int64_t>(count), std::string(counter)});
  return number(rows.at(0).at(0)) - static_cast<std::int64_t>(count) + 1;
}

// " (issued T, batch B, void)" from a device's issued_at, batch_id and state, at `first` on.
inline std::string issued_note(const db_row &row, std::size_t first) {
  return " (issued " + row.at(first).value_or("") +
         (row.at(first + 1) ? ", batch " + *row.at(first + 1) : std::string()) +
         (row.at(first + 2).value_or("") == to_text(device_state::VOID) ? ", void" : "") + ")";
}

// The refusal of devices that a UNIQUE constraint refused, with the messages naming why.
inline registry_error issued_before(std::vector<registry_message> messages) {
  const auto any = [&messages](std::string_view start) {
    return std::any_of(messages.begin(), messages.end(),
                       [start](const auto &message) { return message.text.starts_with(start); });
  };
  const std::string_view reason = any("extended address") ? refusal_reason::ADDRESS_ISSUED_BEFORE
                                  : any("install code") ? refusal_reason::INSTALLCODE_ISSUED_BEFORE
                                  : any("serial")       ? refusal_reason::SERIAL_RECORDED
                                  : any("chip identifier")
                                      ? refusal_reason::CHIP_ID_RECORDED
                                      : refusal_reason::INSTALLCODE_ISSUED_BEFORE;
  return registry_error(TOOL_INVALID, std::move(messages)).with_reason(reason);
}

// Runs a member's work: a database error becomes the registry's, and whatever is thrown ends the
// transaction first (its guard, reset, rolls it back), so that nothing of a refused batch can be
// committed after.
template <typename work>
auto guarded(std::optional<db_transaction> &transaction, const work &body) {
  try {
    return body();
  } catch (const db_error &error) {
    transaction.reset();
    throw from_db(error);
  } catch (...) {
    transaction.reset();
    throw;
  }
}

}  // namespace registry_issue_parts

#endif
