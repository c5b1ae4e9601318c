// registry init, add-range, ranges and void (find is in registry_find_command.cpp).
#include "registry_command.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "json_refusal.h"
#include "registry_block.h"
#include "registry_events.h"
#include "registry_text.h"
#include "status.h"
#include "strict.h"

namespace {

// The registry named by the options, or an error when none is.
registry open_named(const std::string &url) {
  // Checked before opening, so that an absent name gives the message about --registry and
  // PC_REGISTRY and not whatever opening an empty URL would give.
  require_registry_url(url);
  return registry::open(url);
}

void print_json(const nlohmann::ordered_json &value, FILE *out) {
  // Non-ASCII text stays as UTF-8 (the `false`). The replace handler matters: by default dump()
  // throws on bytes that are not UTF-8, and that exception is no registry_error, so the commands'
  // catch blocks would let it through.
  const std::string text =
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

// Builds on record_json() and appends. An ordered_json prints its keys in the order they were
// first assigned, so moving a line here changes the output; a new field goes where it is to
// appear. The link key is left out of the identity.
nlohmann::ordered_json device_record_json(const device_record &device) {
  // An empty text becomes null, so a device that is not void has "voided_at": null and not "".
  const auto or_null = [](const std::string &text) {
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
  };
  nlohmann::ordered_json fields = record_json(device, identity_field::LINK_KEY);
  fields["outside_ranges"] = device.outside_ranges;
  fields["state"] = to_text(device.state);
  fields["void_reason"] = or_null(device.void_reason);
  fields["voided_at"] = or_null(device.voided_at);
  fields["void_operator"] = or_null(device.void_operator);
  fields["template_sha256"] = device.template_sha256;
  fields["work_order"] = or_null(device.work_order);
  fields["product"] = or_null(device.product);
  fields["firmware_sha256"] = or_null(device.firmware_sha256);
  fields["serial"] = or_null(device.serial);
  fields["chip_id"] = or_null(device.chip_id);
  return fields;
}

nlohmann::ordered_json record_json(const device_record &device, identity_field left_out) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  add_identity_json(fields, identity_of(device), left_out);
  fields["device_type"] = device.device_type;
  fields["station"] = device.station;
  // Both arms must be of one type for the conditional; a default-constructed ordered_json is null,
  // which keeps "no batch" apart from any number.
  fields["batch_id"] =
      device.batch_id ? nlohmann::ordered_json(*device.batch_id) : nlohmann::ordered_json();
  fields["issued_at"] = device.issued_at;
  return fields;
}

// Dumps once, then puts the indent at the start and after each newline. At depth 1, the lines `{`,
// `  "a": 1`, `}` become `  {`, `    "a": 1`, `  }`. No newline is added at the end.
std::string indented_json(const nlohmann::ordered_json &value, int depth) {
  const std::string dumped =
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
  std::string text = indent;
  // An estimate of the room the indents take, to save reallocations; the string still grows when
  // there are more lines.
  text.reserve(dumped.size() + dumped.size() / 8);
  for (const char c : dumped) {  // a newline inside a string is written as an escape: never here
    text += c;
    if (c == '\n') {
      text += indent;
    }
  }
  return text;
}

void require_registry_url(const std::string &url) {
  if (url.empty()) {
    throw registry_error(TOOL_USAGE_ERROR, "no registry: give --registry URL or set PC_REGISTRY");
  }
}

int report_registry_error(const registry_error &error, FILE *err) {
  for (const registry_message &message : error.messages()) {
    // Printed through "%s", so that a % in a name or path within the message is not read as a
    // format.
    std::fprintf(err, "%s\n", message.text.c_str());
  }
  return error.status();
}

namespace {

int init_registry(const registry_options &options, FILE *out, FILE *err, json_refusal &refusal) {
  try {
    require_registry_url(options.url);
    const bool created = registry::init(options.url);
    // A registry just made has this program's version; one that was there is opened and asked for
    // its own. That open can throw too, and ends in the same catch.
    const int version =
        created ? REGISTRY_SCHEMA_VERSION : registry::open(options.url).schema_version();
    if (options.json) {
      // The URL may carry a server's password, so both forms of output print it through
      // mask_password.
      print_json({{"registry", mask_password(options.url)},
                  {"created", created},
                  {"schema_version", version}},
                 out);
    } else {
      std::fprintf(out, "%s %s (schema version %d)\n",
                   created ? "Created registry" : "Registry already there, nothing changed:",
                   mask_password(options.url).c_str(), version);
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    // The reason is kept in `refusal` before the messages are written, since the caller hands the
    // status to finish() right after.
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

int run_registry_init(const registry_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  // The command runs while the argument is evaluated, so `refusal` has its messages and reason
  // before finish() is called with the status. The other run_registry functions here work the same
  // way.
  return refusal.finish(init_registry(options, out, refusal.err(), refusal));
}

namespace {

// Both numbers are parsed before the registry is opened, so a mistyped value is a usage error even
// when the registry cannot be reached. What depends on the registry or the range rules is left to
// registry::add_range.
int add_range(const registry_add_range_options &options, FILE *out, FILE *err,
              json_refusal &refusal) {
  const std::optional<std::uint64_t> first = parse_eui64(options.first);
  if (!first) {
    std::fprintf(err, "--first: \"%s\" is not an EUI-64 (16 hex digits)\n",
                 escape_bytes(options.first).c_str());
    return TOOL_USAGE_ERROR;
  }
  std::uint64_t count = 0;
  const char *begin = options.count.data();
  const char *end = begin + options.count.size();
  // For an unsigned type from_chars takes no sign and skips no spaces, so "-1" fails.
  // "18446744073709551616" is 2^64 and fails as out of range. "12x" parses as 12 but stops before
  // the x, which the `stop != end` test catches. "0" passes here and is refused by add_range.
  const auto [stop, problem] = std::from_chars(begin, end, count);
  if (options.count.empty() || problem != std::errc() || stop != end) {
    std::fprintf(err, "--count: \"%s\" is not a decimal number of 64 bits\n",
                 escape_bytes(options.count).c_str());
    return TOOL_USAGE_ERROR;
  }
  try {
    registry target = open_named(options.url);
    // The output below is made from the returned range, so the last address is the one the
    // registry worked out.
    const registry_range range = target.add_range(*first, count, options.name);
    if (options.json) {
      print_json({{"name", range.name},
                  {"first", eui64_text(range.first)},
                  {"last", eui64_text(range.last)},
                  {"size", count},
                  {"locally_administered", locally_administered(range.first)}},
                 out);
    } else {
      std::fprintf(out, "Added range %s: %s..%s (%s addresses)\n", escape_bytes(range.name).c_str(),
                   eui64_text(range.first).c_str(), eui64_text(range.last).c_str(),
                   options.count.c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

int run_registry_add_range(const registry_add_range_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(add_range(options, out, refusal.err(), refusal));
}

namespace {

int registry_ranges(const registry_ranges_options &options, FILE *out, FILE *err,
                    json_refusal &refusal) {
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);  // it only reads
    // JSON rows are gathered and printed as one array after the loop, while text lines go out as
    // they are made. With no ranges, JSON gives an empty array and text gives nothing.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const registry_range &range : target.ranges()) {
      // `last` belongs to the range, hence the + 1: 00124B0000000000..00124B000000000F has 16. A
      // range of all 2^64 addresses would wrap to 0 here.
      const std::uint64_t size = range.last - range.first + 1;  // a range has 2^64 - 1 at most
      // Void addresses are not given back: with 16 addresses, 1 issued and 1 void, 14 are free.
      const std::uint64_t free = size - range.issued - range.voided;
      const bool local = locally_administered(range.first);
      if (options.json) {
        // nlohmann reads a list of pairs that each begin with a string as an object, so the
        // state's text is made a std::string to serve as a key.
        rows.push_back({{"name", range.name},
                        {"first", eui64_text(range.first)},
                        {"last", eui64_text(range.last)},
                        {"size", size},
                        {"issued", range.issued},
                        {std::string(to_text(device_state::VOID)), range.voided},
                        {"free", free},
                        {"locally_administered", local}});
      } else {
        std::fprintf(out, "%s: %s..%s, %llu issued, %llu void, %llu free%s\n",
                     escape_bytes(range.name).c_str(), eui64_text(range.first).c_str(),
                     eui64_text(range.last).c_str(), static_cast<unsigned long long>(range.issued),
                     static_cast<unsigned long long>(range.voided),
                     static_cast<unsigned long long>(free), local ? ", locally administered" : "");
      }
    }
    if (options.json) {
      print_json(rows, out);
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

int run_registry_ranges(const registry_ranges_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(registry_ranges(options, out, refusal.err(), refusal));
}

namespace {

int void_one(const registry_void_options &options, FILE *out, FILE *err, json_refusal &refusal) {
  try {
    registry target = open_named(options.url);
    // operator_name() puts the login name in place of an empty option. The record returned is the
    // one after voiding, so the time, operator and reason printed are those recorded.
    const device_record device = target.void_device(options.extended_address, options.reason,
                                                    operator_name(options.operator_name));
    if (options.json) {
      print_json(device_record_json(device), out);
    } else {
      std::fprintf(out, "Voided %s at %s by %s: %s\n", device.extended_address.c_str(),
                   device.voided_at.c_str(), escape_bytes(device.void_operator).c_str(),
                   escape_bytes(device.void_reason).c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

int run_registry_void(const registry_void_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(void_one(options, out, refusal.err(), refusal));
}
