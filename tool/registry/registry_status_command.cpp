// registry status: where the units are, and which issued ones were never confirmed: counted
// and selected by the database, the stale ones written as they are read.
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "db_transaction.h"
#include "json_refusal.h"
#include "registry.h"
#include "registry_command.h"
#include "registry_figures.h"
#include "registry_lifecycle.h"
#include "registry_lifecycle_command.h"
#include "registry_orders.h"
#include "registry_text.h"
#include "status.h"

namespace {

using json = nlohmann::ordered_json;

// Reports the state of a registry as text or JSON. The hours and the time are checked before the
// registry is opened; then write_status does all its reading inside one snapshot. summary_of
// gathers the counts into one JSON object, and both forms are written from it, so they show the
// same figures. The stale units stay out of that object: each_stale hands them to a callback a
// page at a time, so memory does not grow with their number. The time is settled once and passed
// down, so the threshold and the ages start from the same instant.
constexpr std::int64_t MAX_STALE_HOURS = 1000000;

// The time of a canonical "YYYY-MM-DDTHH:MM:SSZ".
std::time_t time_of(const std::string &text) {
  // Zeroed first, because strptime sets only the fields its format names.
  std::tm parts{};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) == nullptr) {
    return 0;  // the registry only ever stores this form
  }
  // timegm takes the fields as UTC; mktime would apply the machine's time zone and shift the
  // threshold.
  return timegm(&parts);
}

// Counts by state of each value of `column` ("station" or "batch_id"), every state named, in
// the order states_by gives; the devices of no batch with a null batch_id.
json counts_of(const std::vector<grouped_states> &groups, std::string_view column) {
  json result = json::array();
  for (const grouped_states &group : groups) {
    // The key is the column's own name: a station gives {"station": "line-1"}, batch 2 gives
    // {"batch_id": 2}, and id 0, which marks the devices of no batch, gives {"batch_id": null}.
    json row = {{std::string(column), column != "batch_id" ? json(group.name)
                                      : group.id == 0      ? json()
                                                           : json(group.id)}};
    for (const named_value<device_state> &state : DEVICE_STATES) {
      // A state the group does not mention stays 0. The keys keep the order in which they are
      // added here, whatever order the counts below arrive in.
      row[std::string(state.text)] = 0;
    }
    for (const state_count &count : group.states) {
      row[std::string(to_text(count.state))] = count.count;
    }
    result.push_back(row);
  }
  return result;
}

// An order's or a product's figures: its states, made, remaining and first-pass yield (null
// when none of its units was attempted).
json figures_json(const order_figures &figures) {
  // An empty order marks a product's figures; such a row has no "order" or "closed" key, so a
  // reader must not ask for them.
  json row = figures.order.empty() ? json{{"product", figures.product}}
                                   : json{{"order", figures.order},
                                          {"product", figures.product},
                                          {"closed", figures.closed}};
  for (const named_value<device_state> &state : DEVICE_STATES) {
    // The state's enum value is its index into states, so the two must stay in step when a state
    // is added.
    row[std::string(state.text)] = figures.states.at(static_cast<std::size_t>(state.value));
  }
  row["count"] = figures.count;
  row["units"] = figures.units;
  row["remaining"] = figures.remaining;
  row["attempted"] = figures.attempted;
  row["first_pass"] = figures.first_pass;
  // A fraction, not a percentage: 3 of 4 gives 0.75. Without the casts the integer division would
  // give 0, and 0 of 0 has no ratio at all.
  row["first_pass_yield"] =
      figures.attempted == 0
          ? json()
          : json(static_cast<double>(figures.first_pass) / static_cast<double>(figures.attempted));
  return row;
}

json figures_list(const std::vector<order_figures> &list) {
  // An explicit array, so that an empty list is written as [] and not as null.
  json rows = json::array();
  for (const order_figures &figures : list) {
    rows.push_back(figures_json(figures));
  }
  return rows;
}

// The page of stale units read at a time.
constexpr std::size_t STALE_PAGE_ROWS = 1000;

// Everything but the stale units themselves, with "stale" an empty list.
json summary_of(registry &target, const std::string &now, std::int64_t hours, bool all_batches) {
  json ranges = json::array();
  // Each range's devices, void ones too: their addresses are never issued again.
  for (const registry_range &range : target.ranges()) {
    const std::uint64_t issued = range.issued + range.voided;
    // Both ends belong to the range, hence the + 1: one from ...00 to ...0F has 16 addresses, and
    // 5 devices in it leave 11 free. A range of the full 2^64 would wrap to a size of 0.
    const std::uint64_t size = range.last - range.first + 1;  // add-range keeps it below 2^64
    ranges.push_back({{"name", range.name},
                      {"first", eui64_text(range.first)},
                      {"last", eui64_text(range.last)},
                      {"size", size},
                      {"issued", issued},
                      {"free", size - issued}});
  }
  json states = json::object();
  for (const named_value<device_state> &state : DEVICE_STATES) {
    // Zeros first, so that even an empty registry has a number under each state; state_counts
    // throws on a missing one.
    states[std::string(state.text)] = 0;
  }
  const order_status orders = order_statuses(target);
  for (const state_count &count : devices_by_state(target)) {
    states[std::string(to_text(count.state))] = count.count;
  }
  // "stale" must stay the last key and an empty array: write_status cuts the end off this object's
  // text and writes the units there. The other keys are printed in the order given here.
  return {{"registry", target.shown_url()},
          {"now", now},
          {"ranges", ranges},
          {"states", states},
          {"stations", counts_of(states_by(target, "station"), "station")},
          {"batches", counts_of(all_batches ? states_by(target, "batch_id")
                                            : states_of_latest_batches(target, STATUS_BATCHES),
                                "batch_id")},
          {"batch_count", batch_count(target)},
          {"orders", figures_list(orders.orders)},
          {"products", figures_list(orders.products)},
          {"stale_hours", hours},
          {"stale", json::array()}};
}

// Hands each stale unit, oldest id first, to `each`, a page at a time.
void each_stale(registry &target, const std::string &now, const std::string &threshold,
                const std::function<void(const json &device)> &each) {
  // The rows are read by position below, so the column list and the row.at() indexes must change
  // together.
  target.db().each_page("SELECT extended_address, issued_at, station, batch_id FROM devices" +
                            stale_where(target) + " ORDER BY id",
                        {threshold}, STALE_PAGE_ROWS, [&](const std::vector<db_row> &rows) {
                          for (const db_row &row : rows) {
                            const std::string issued_at = row.at(1).value_or("");
                            // A null batch_id stays null, while a null in the other columns
                            // becomes an empty string. Hours are whole and rounded down: 10:59:59
                            // seen from 12:00:00 is 3601 seconds, which gives 1.
                            each({{"extended_address", row.at(0).value_or("")},
                                  {"issued_at", issued_at},
                                  {"station", row.at(2).value_or("")},
                                  {"batch_id", row.at(3) ? json(std::stoll(*row.at(3))) : json()},
                                  {"hours", (time_of(now) - time_of(issued_at)) / 3600}});
                          }
                          return true;
                        });
}

// Takes any object with a number under each state's name: the registry's totals, a station, a
// batch or a row of figures_json.
std::string state_counts(const json &counts) {
  std::string text;
  for (const named_value<device_state> &state : DEVICE_STATES) {
    text += (text.empty() ? "" : ", ") + std::string(state.text) + " " +
            std::to_string(counts.at(std::string(state.text)).get<std::int64_t>());
  }
  return text;
}

// "issued 3, ..., void 0; made 4 of 40, remaining 36; first-pass yield 3 of 4 (75.0%)".
std::string progress_text(const json &figures) {
  // dump() writes a JSON integer as its bare digits. It would put quotes around a string, which is
  // why names are read with get() elsewhere.
  std::string text = state_counts(figures) + "; made " + figures["units"].dump() + " of " +
                     figures["count"].dump() + ", remaining " + figures["remaining"].dump() +
                     "; first-pass yield ";
  // Tested before the get<double>() below, which throws on null.
  if (figures["first_pass_yield"].is_null()) {
    return text + "none attempted";
  }
  // "100.0%" and its terminator take 7 bytes, so 16 leave room to spare.
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.1f%%", 100 * figures["first_pass_yield"].get<double>());
  return text + figures["first_pass"].dump() + " of " + figures["attempted"].dump() + " (" +
         percent + ")";
}

// The stale count is an argument of its own because the "stale" list in status is still empty
// here. Its line comes last, so that the units print_stale writes follow it directly.
void print_summary(const json &status, std::int64_t stale, FILE *out) {
  std::fprintf(out, "registry %s at %s\n", status["registry"].get<std::string>().c_str(),
               status["now"].get<std::string>().c_str());
  for (const json &range : status["ranges"]) {
    std::fprintf(out, "range %s %s..%s: %s issued, %s free\n",
                 escape_bytes(range["name"].get<std::string>()).c_str(),
                 range["first"].get<std::string>().c_str(),
                 range["last"].get<std::string>().c_str(), range["issued"].dump().c_str(),
                 range["free"].dump().c_str());
  }
  std::fprintf(out, "devices: %s\n", state_counts(status["states"]).c_str());
  for (const json &station : status["stations"]) {
    std::fprintf(out, "station %s: %s\n",
                 escape_bytes(station["station"].get<std::string>()).c_str(),
                 state_counts(station).c_str());
  }
  // The row of devices without a batch is not a batch and is not counted: 20 batches and that row,
  // of 25 in all, make the note say 20 of 25.
  std::int64_t listed = 0;
  for (const json &batch : status["batches"]) {
    std::fprintf(out, "batch %s: %s\n",
                 batch["batch_id"].is_null() ? "none (issue)" : batch["batch_id"].dump().c_str(),
                 state_counts(batch).c_str());
    listed += batch["batch_id"].is_null() ? 0 : 1;
  }
  if (const std::int64_t batches = status["batch_count"].get<std::int64_t>(); batches > listed) {
    std::fprintf(out, "batches: the newest %lld of %lld listed (--all-batches lists each)\n",
                 static_cast<long long>(listed), static_cast<long long>(batches));
  }
  for (const json &order : status["orders"]) {
    std::fprintf(out, "order %s (product %s%s): %s\n",
                 escape_bytes(order["order"].get<std::string>()).c_str(),
                 escape_bytes(order["product"].get<std::string>()).c_str(),
                 order["closed"].get<bool>() ? ", closed" : "", progress_text(order).c_str());
  }
  for (const json &product : status["products"]) {
    std::fprintf(out, "product %s: %s\n",
                 escape_bytes(product["product"].get<std::string>()).c_str(),
                 progress_text(product).c_str());
  }
  std::fprintf(out, "stale (issued, not programmed for more than %s hours): %lld\n",
               status["stale_hours"].dump().c_str(), static_cast<long long>(stale));
}

void print_stale(const json &device, FILE *out) {
  // The temporary string behind the batch part lives until the call returns, so its c_str() is
  // good for the whole fprintf.
  std::fprintf(out, "  %s issued %s at %s%s, %s hours ago: needs confirm or void\n",
               device["extended_address"].get<std::string>().c_str(),
               device["issued_at"].get<std::string>().c_str(),
               escape_bytes(device["station"].get<std::string>()).c_str(),
               device["batch_id"].is_null() ? "" : (", batch " + device["batch_id"].dump()).c_str(),
               device["hours"].dump().c_str());
}

// The status as text or JSON, from one snapshot of the registry: the counts first, then the
// stale units as they are read. The JSON is what dump(2) of the whole document gives.
void write_status(registry &target, const std::string &now, std::int64_t hours, bool as_json,
                  bool all_batches, FILE *out) {
  // Opened before the first query and held until the last page is read. Without it a unit
  // confirmed between two queries could be counted as stale and then be missing from the list.
  const db_transaction snapshot(target.db(), db_transaction::lock::READ_SNAPSHOT);
  const json summary = summary_of(target, now, hours, all_batches);
  // With now at 12:00:00 and 1 hour the threshold is 11:00:00. At the largest number of hours the
  // product is 3,600,000,000 seconds, more than 32 bits hold as a signed number, so hours must
  // stay 64-bit.
  const std::string threshold = iso8601_utc(time_of(now) - hours * 3600);
  const std::int64_t stale = stale_count(target, threshold);
  if (!as_json) {
    print_summary(summary, stale, out);
    if (stale != 0) {
      each_stale(target, now, threshold, [&](const json &device) { print_stale(device, out); });
    }
    return;
  }
  std::string text = indented_json(summary, 0);
  if (stale == 0) {
    std::fprintf(out, "%s\n", text.c_str());
    return;
  }
  constexpr std::string_view empty_end = "[]\n}";  // the empty stale list and the document's end
  // Relies on indented_json ending the summary with just these four characters. What is left ends
  // after the "stale" key, and the bracket written next opens the list again.
  text.resize(text.size() - empty_end.size());
  std::fprintf(out, "%s[\n", text.c_str());
  bool first = true;
  // The comma goes before each unit but the first, so none trails after the last. An empty list
  // has returned above, as it is written [] on one line.
  each_stale(target, now, threshold, [&](const json &device) {
    std::fprintf(out, "%s%s", first ? "" : ",\n", indented_json(device, 2).c_str());
    first = false;
  });
  std::fprintf(out, "\n  ]\n}\n");
}

int print_registry_status(const registry_status_options &options, FILE *out, FILE *err,
                          json_refusal &refusal) {
  std::int64_t hours = 0;
  const char *end = options.stale_hours.data() + options.stale_hours.size();
  // from_chars skips no spaces and takes no plus sign, and it reports a number too large for 64
  // bits as a problem. It stops at the first character that is no digit, so "24h" is caught by
  // stop != end. A minus sign it does accept, hence the test for hours below 0.
  const auto [stop, problem] = std::from_chars(options.stale_hours.data(), end, hours);
  if (options.stale_hours.empty() || problem != std::errc() || stop != end || hours < 0 ||
      hours > MAX_STALE_HOURS) {
    std::fprintf(err, "--stale: \"%s\" is not a number of hours (0 to %lld)\n",
                 escape_bytes(options.stale_hours).c_str(),
                 static_cast<long long>(MAX_STALE_HOURS));
    return TOOL_USAGE_ERROR;
  }
  std::string now = iso8601_utc(std::time(nullptr));
  // Replaces the clock, which lets a test expect exact ages. A value that can't be read is
  // refused, not passed over in favour of the clock.
  if (const char *given = std::getenv(REGISTRY_NOW_VARIABLE); given != nullptr) {
    const std::optional<std::string> parsed = parse_iso8601_utc(given);
    if (!parsed) {
      std::fprintf(err, "%s: \"%s\" is not an ISO-8601 time (YYYY-MM-DD[THH:MM[:SS]][Z|+hh:mm])\n",
                   REGISTRY_NOW_VARIABLE, escape_bytes(given).c_str());
      return TOOL_USAGE_ERROR;
    }
    // The parsed text, not the given one: time_of reads only the canonical form.
    now = *parsed;
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);  // it only reads
    // A database error is turned into a registry_error inside the outer try, so the one handler
    // below reports both kinds.
    try {
      write_status(target, now, hours, options.json, options.all_batches, out);
    } catch (const db_error &error) {
      throw from_db(error);
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

int run_registry_status(const registry_status_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  // The command runs first, as an argument, and writes its errors to the stream refusal lends it;
  // finish then has the last word on the exit status.
  return refusal.finish(print_registry_status(options, out, refusal.err(), refusal));
}
