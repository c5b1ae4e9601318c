// registry history, ship, return and upgrade.
#include "registry_lifecycle_command.h"

#include <charconv>

#include "json_refusal.h"
#include "registry.h"
#include "registry_command.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_measurements.h"
#include "registry_shipment.h"
#include "registry_text.h"
#include "status.h"

// Runs the history, ship, return and upgrade subcommands: options are checked first, then the
// registry is opened, and failures become a message and an exit status. For the first three, the
// run function makes a json_refusal and hands its error stream to an inner function, which writes
// its messages there and sets a reason where it has one; finish then gets the status. Ship and
// return both make their changes through change_states, and ship can add a hook that writes a
// sealed file before the commit.
result<std::int64_t> parse_batch_id(const std::string &text) {
  std::int64_t id = 0;
  const char *end = text.data() + text.size();
  const auto [stop, problem] = std::from_chars(text.data(), end, id);
  // from_chars stops at the first character it cannot use, so "12x" is caught by stop != end. "-3"
  // and "0" parse and fail the range check, and a number too large for 64 bits sets problem.
  if (text.empty() || problem != std::errc() || stop != end || id <= 0) {
    return error_of("--batch: \"" + escape_bytes(text) + "\" is not a batch id (a number from 1)");
  }
  return id;
}

namespace {

// Prints a device's events as a JSON array or one line each. A device counts as not found when it
// has no events; its row is not looked up.
int print_history(const registry_history_options &options, FILE *out, FILE *err,
                  json_refusal &refusal) {
  const std::string address = upper_case(options.extended_address);
  if (!is_hex(address, 16)) {
    std::fprintf(err, "\"%s\" is not an extended address (16 hex digits)\n",
                 escape_bytes(options.extended_address).c_str());
    return TOOL_USAGE_ERROR;
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);  // it only reads
    const std::vector<device_event> events = device_history(target, address);
    if (events.empty()) {
      std::fprintf(err, "no event of extended address %s in the registry\n", address.c_str());
      refusal.reason(refusal_reason::NOT_FOUND);
      return TOOL_INVALID;
    }
    if (options.json) {
      // With the replace handler, stored text that is not valid UTF-8 is written with replacement
      // characters; the default handler would throw an exception that the catch below does not
      // take.
      const std::string text =
          events_json(events).dump(2, ' ', false,
                                   nlohmann::ordered_json::error_handler_t::replace) +
          "\n";
      std::fwrite(text.data(), 1, text.size(), out);
      return TOOL_OK;
    }
    for (const device_event &event : events) {
      // Builds lines such as "TIME void station S operator O: flash failed twice [sha256 H]"; the
      // parts after the station appear only when the event has them. Free text is escaped so that
      // it cannot break the line.
      std::string line = event.at + " " + std::string(to_text(event.event)) + " station " +
                         escape_bytes(event.station);
      if (!event.operator_name.empty()) {
        line += " operator " + escape_bytes(event.operator_name);
      }
      // Only the two test events carry a test record in their detail. When it cannot be read as
      // one, the raw detail is printed instead.
      const std::optional<test_record> test =
          event.event == event_kind::TESTED || event.event == event_kind::TEST_FAILED
              ? test_record_of_detail(event.detail)
              : std::nullopt;
      if (test) {
        line += ": " + escape_bytes(test_text(*test));
      } else if (!event.detail.empty()) {
        line += ": " + escape_bytes(event.detail);
      }
      if (!event.evidence_sha256.empty()) {
        line += " [sha256 " + event.evidence_sha256 + "]";
      }
      if (event.synthesised) {
        line += " (synthesised from a version 1 record)";
      }
      std::fprintf(out, "%s\n", line.c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

int ship_devices(const registry_ship_options &options, FILE *out, FILE *err,
                 json_refusal &refusal) {
  // The two are equal when both are given or both are missing, and either way the command cannot
  // tell what to ship.
  if (options.batch.empty() == options.addresses.empty()) {
    std::fprintf(err, "registry ship: give extended addresses or --batch ID\n");
    return TOOL_USAGE_ERROR;
  }
  // Zero stands for "no batch" from here on; it cannot clash with a real id, since parse_batch_id
  // refuses anything below 1.
  const result<std::int64_t> parsed =
      options.batch.empty() ? std::int64_t{0} : parse_batch_id(options.batch);
  if (!parsed) {
    std::fprintf(err, "%s\n", parsed.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  const std::int64_t batch = *parsed;
  const bool sealing = !options.out.empty();
  // Each key must be present exactly when --out is. With --out and --for but no --sign, sealing is
  // true and the factory key test is false, so the command stops.
  if (sealing != !options.customer_key.empty() || sealing != !options.factory_key.empty()) {
    std::fprintf(err, "registry ship: --for, --sign and --out go together\n");
    return TOOL_USAGE_ERROR;
  }
  const lifecycle_actor actor{station_name(options.station), options.operator_name};
  std::unique_ptr<shipment_file> file;
  // Made before the registry is opened, so a failure here ends the command with no device touched.
  if (sealing) {
    result<std::unique_ptr<shipment_file>> made =
        shipment_file::make({.customer_key = options.customer_key,
                             .factory_key = options.factory_key,
                             .path = options.out},
                            actor);
    if (!made) {
      std::fprintf(err, "production_config_tool: %s\n", made.failure().message.c_str());
      return TOOL_USAGE_ERROR;
    }
    file = std::move(*made);
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open(options.url);
    std::vector<std::string> addresses = options.addresses;
    if (batch != 0) {
      // A void unit of the batch stays behind; every other one must be labelled.
      for (const device_record &device : target.export_devices({.batch_id = batch})) {
        if (device.state != device_state::VOID) {
          addresses.push_back(device.extended_address);
        }
      }
      // An unknown batch and one whose units are all void both end here.
      if (addresses.empty()) {
        std::fprintf(err, "batch %lld has no device to ship\n", static_cast<long long>(batch));
        refusal.reason(refusal_reason::NOT_FOUND);
        return TOOL_INVALID;
      }
    }
    before_commit_hook write_file;
    if (file) {
      // Called inside change_states before the commit, so a write that throws leaves the devices
      // unshipped. The captured references are good because the hook is not used after that call.
      write_file = [&](const std::vector<device_record> &records) { file->write(target, records); };
    }
    const std::vector<device_record> shipped =
        change_states(target, addresses, transition::SHIP, actor, {"", ""}, write_file);
    // Reached only when change_states has returned, which means the commit went through; a throw
    // skips it.
    if (file) {
      file->keep();
    }
    if (options.json) {
      nlohmann::ordered_json records = nlohmann::ordered_json::array();
      for (const device_record &device : shipped) {
        records.push_back(device_record_json(device));
      }
      const std::string text =
          records.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
      std::fwrite(text.data(), 1, text.size(), out);
      return TOOL_OK;
    }
    for (const device_record &device : shipped) {
      std::fprintf(out, "Shipped %s\n", device.extended_address.c_str());
    }
    if (file) {
      std::fprintf(out, "%s\n", file->summary().c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    report_registry_error(error, err);
    // Without a shipment file this line follows only a refusal; with one it follows a
    // registry_error of any status.
    if (error.status() == TOOL_INVALID || file) {
      std::fprintf(err, "Ship refused: no device changed\n");
    }
    return error.status();
  }
}

int return_devices(const registry_return_options &options, FILE *out, FILE *err,
                   json_refusal &refusal) {
  if (options.addresses.empty()) {
    std::fprintf(err, "registry return: give the extended addresses of the units returned\n");
    return TOOL_USAGE_ERROR;
  }
  if (options.reason.empty()) {
    std::fprintf(err, "registry return: a return needs a reason (--reason TEXT)\n");
    return TOOL_USAGE_ERROR;
  }
  const std::string who = operator_name(options.operator_name);
  // Holds the first problem found, in the order length, reason text, operator name, so one message
  // is printed even when several checks fail. A reason of 1024 bytes passes and one of 1025 does
  // not.
  std::optional<error> bad;
  if (options.reason.size() > MAX_RETURN_REASON_BYTES) {
    bad = error_of("return reason is " + std::to_string(options.reason.size()) +
                   " bytes, more than " + std::to_string(MAX_RETURN_REASON_BYTES));
  }
  for (const result<> &checked : {check_recorded_text("return reason", options.reason),
                                  check_recorded_text("operator name", who)}) {
    if (!bad && !checked) {
      bad = checked.failure();
    }
  }
  if (bad) {
    // An unacceptable text counts as a refusal (TOOL_INVALID), whereas a missing reason above is a
    // usage error.
    std::fprintf(err, "%s\nReturn refused: no device changed\n", bad->message.c_str());
    refusal.reason(refusal_reason::REFUSED);
    return TOOL_INVALID;
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open(options.url);
    // The reason becomes the detail of each unit's event. There is no station option here, so
    // station_name gets an empty string, and a return has no evidence hash.
    const std::vector<device_record> returned =
        change_states(target, options.addresses, transition::RETURN, {station_name(""), who},
                      {options.reason, ""});
    if (options.json) {
      nlohmann::ordered_json records = nlohmann::ordered_json::array();
      for (const device_record &device : returned) {
        records.push_back(device_record_json(device));
      }
      const std::string text =
          records.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
      std::fwrite(text.data(), 1, text.size(), out);
      return TOOL_OK;
    }
    for (const device_record &device : returned) {
      std::fprintf(out, "Returned %s by %s: %s\n", device.extended_address.c_str(),
                   escape_bytes(who).c_str(), escape_bytes(options.reason).c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    report_registry_error(error, err);
    if (error.status() == TOOL_INVALID) {
      std::fprintf(err, "Return refused: no device changed\n");
    }
    return error.status();
  }
}

}  // namespace

int run_registry_history(const registry_history_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  // Results go straight to out, while errors go through the refusal's own stream, so that finish
  // can report them in the form --json asks for.
  return refusal.finish(print_history(options, out, refusal.err(), refusal));
}

int run_registry_ship(const registry_ship_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(ship_devices(options, out, refusal.err(), refusal));
}

int run_registry_return(const registry_return_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(return_devices(options, out, refusal.err(), refusal));
}

int run_registry_upgrade(const std::string &url, FILE *out, FILE *err) {
  try {
    require_registry_url(url);
    registry target = registry::open(url);
    // Read before upgrade() runs, as the message needs the version the registry had.
    const int before = target.schema_version();
    const bool upgraded = target.upgrade();
    if (upgraded) {
      std::fprintf(out, "Upgraded %s from schema version %d to %d\n", target.shown_url().c_str(),
                   before, REGISTRY_SCHEMA_VERSION);
    } else {
      std::fprintf(out, "%s has schema version %d already, nothing changed\n",
                   target.shown_url().c_str(), REGISTRY_SCHEMA_VERSION);
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    return report_registry_error(error, err);
  }
}
