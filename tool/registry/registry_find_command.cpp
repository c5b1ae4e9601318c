// registry find: one unit by its address, install code, serial or chip identifier.
#include <nlohmann/json.hpp>

#include "json_refusal.h"
#include "registry_command.h"
#include "registry_events.h"
#include "registry_lookup.h"
#include "registry_measurements.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Looks up one unit and prints it as text or JSON. run_registry_find wraps the work in a
// json_refusal, whose err() stream takes the messages; registry_find checks the options before it
// opens the registry read-only, then look_up picks the query by which option is set. A refused
// lookup and one that finds nothing both set a reason on the refusal before returning. Both output
// forms start from device_record_json, so a field added there appears in the text too, one "name:
// value" line per field.
void print_device(const device_record &device, FILE *out) {
  const nlohmann::ordered_json fields = device_record_json(device);
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    const nlohmann::ordered_json &value = field.value();
    const std::string &name = field.key();
    // A null prints as nothing after the colon, except batch_id, which prints "none". Strings are
    // taken with get because dump() would add JSON quotes; numbers go through dump().
    const std::string text = value.is_null()      ? (name == "batch_id" ? "none" : "")
                             : value.is_boolean() ? (value.get<bool>() ? "yes" : "no")
                             : value.is_string()  ? value.get<std::string>()
                                                  : value.dump();
    std::fprintf(out, "%s: %s\n", name.c_str(), escape_bytes(text).c_str());
  }
}

// Products named in a refusal of a serial found in several, at most.
constexpr std::size_t SERIAL_PRODUCTS_SHOWN = 10;

// What the options look up, for messages: "serial SN-1 in product plug".
std::string lookup_text(const registry_find_options &options) {
  if (options.serial) {
    return "serial " + escape_bytes(*options.serial) +
           (options.product ? " in product " + escape_bytes(*options.product) : "");
  }
  if (options.chip_id) {
    return "chip identifier " + escape_bytes(*options.chip_id);
  }
  // A key of 16 characters is worded as an address, any other length as an install code. This
  // affects the message only: look_up passes the key on as given.
  return (options.key.size() == 16 ? "extended address " : "install code ") +
         upper_case(options.key);
}

// A usage error of the find's options, or nothing.
std::optional<std::string> lookup_problem(const registry_find_options &options) {
  // The key counts when it is not empty, but the two options count when present. So --chip-id ""
  // is one way given, and gets the length message below instead of this one.
  const int ways =
      (options.key.empty() ? 0 : 1) + (options.serial ? 1 : 0) + (options.chip_id ? 1 : 0);
  if (ways != 1) {
    return "registry find: give one of EUI64-OR-INSTALLCODE, --serial TEXT or --chip-id TEXT";
  }
  // look_up uses the product only with a serial, so beside an address or chip identifier it would
  // be silently ignored.
  if (options.product && !options.serial) {
    return "registry find: --product goes with --serial";
  }
  for (const auto &[name, text] :
       {std::pair{"--serial", &options.serial}, std::pair{"--chip-id", &options.chip_id}}) {
    // The limit is in bytes, not characters, and is itself allowed.
    if (*text && ((*text)->empty() || (*text)->size() > MAX_LOOKUP_BYTES)) {
      return std::string(name) + ": give 1 to " + std::to_string(MAX_LOOKUP_BYTES) + " bytes";
    }
  }
  return std::nullopt;
}

// The one device the options name, nullopt for none; a serial of several products without
// --product is refused, naming them.
result<std::optional<device_record>> look_up(registry &target,
                                             const registry_find_options &options) {
  if (options.chip_id) {
    return find_by_chip_id(target, *options.chip_id, "registry find --chip-id");
  }
  // With no chip identifier and no serial, lookup_problem has already ensured that the key is not
  // empty.
  if (!options.serial) {
    return target.find(options.key);
  }
  // One more than can be shown is asked for, so an eleventh device tells that the list is cut
  // short.
  const std::vector<device_record> found =
      find_by_serial(target, *options.serial, options.product, SERIAL_PRODUCTS_SHOWN + 1,
                     "registry find --serial");
  if (found.size() <= 1) {
    return found.empty() ? std::nullopt : std::optional<device_record>(found[0]);
  }
  std::string products;
  for (std::size_t i = 0; i < found.size() && i < SERIAL_PRODUCTS_SHOWN; ++i) {
    products += i == 0 ? "" : ", ";
    products += found[i].product.empty() ? "(no product)" : escape_bytes(found[i].product);
  }
  // Eleven devices found give ten names and ", ..."; exactly ten give the names alone.
  products += found.size() > SERIAL_PRODUCTS_SHOWN ? ", ..." : "";
  // registry_find returns this status as its own and hands the detail to the refusal as its
  // reason.
  return error{.message = lookup_text(options) + " is recorded in more than one product (" +
                          products + "): give --product NAME",
               .code = 0,
               .status = TOOL_INVALID,
               .detail = std::string(refusal_reason::REFUSED)};
}

// The text form's lines of a unit's tests: one per tested or test-failed event.
void print_tests(registry &target, const device_record &device, FILE *out) {
  if (target.schema_version() < EVENTS_SCHEMA_VERSION) {
    return;
  }
  for (const device_event &event : device_history(target, device.extended_address)) {
    if (event.event != event_kind::TESTED && event.event != event_kind::TEST_FAILED) {
      continue;
    }
    // A detail that does not read as a test record still gets its line, with a placeholder, so the
    // test itself is not hidden.
    const std::optional<test_record> test = test_record_of_detail(event.detail);
    std::fprintf(out, "test: %s %s station %s: %s\n", event.at.c_str(),
                 std::string(to_text(event.event)).c_str(), escape_bytes(event.station).c_str(),
                 test ? escape_bytes(test_text(*test)).c_str() : "(no measurements recorded)");
  }
}

int registry_find(const registry_find_options &options, FILE *out, FILE *err,
                  json_refusal &refusal) {
  if (const std::optional<std::string> problem = lookup_problem(options)) {
    std::fprintf(err, "%s\n", problem->c_str());
    return TOOL_USAGE_ERROR;
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);
    const result<std::optional<device_record>> found = look_up(target, options);
    if (!found) {
      std::fprintf(err, "%s\n", found.failure().message.c_str());
      refusal.reason(found.failure().detail);
      return found.failure().status;
    }
    const std::optional<device_record> &device = *found;
    // The result has two layers: a failure is a refused lookup, handled above, while a success
    // holding nullopt means that no device matched.
    if (!device) {
      std::fprintf(err, "no device with %s in the registry\n", lookup_text(options).c_str());
      refusal.reason(refusal_reason::NOT_FOUND);
      return TOOL_INVALID;
    }
    if (options.json) {
      // With its event log; a version 1 registry keeps none (null).
      nlohmann::ordered_json document = device_record_json(*device);
      document["events"] = target.schema_version() >= EVENTS_SCHEMA_VERSION
                               ? events_json(device_history(target, device->extended_address))
                               : nlohmann::ordered_json();
      const std::string text = indented_json(document, 0) + "\n";
      std::fwrite(text.data(), 1, text.size(), out);
    } else {
      print_device(*device, out);
      print_tests(target, *device, out);
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

int run_registry_find(const registry_find_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(registry_find(options, out, refusal.err(), refusal));
}
