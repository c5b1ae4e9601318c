// registry init, add-range, find and void.
#include "registry_commands.h"

#include <charconv>

#include "registry_text.h"
#include "status.h"

namespace {

// The registry named by the options, or an error when none is.
registry open_named(const std::string &url) {
  require_registry_url(url);
  return registry::open(url);
}

// The install code and its CRC are joined once and used twice, alone and inside the label. For
// extended address 00124B0000100000 the label is "Z:00124B0000100000$I:" followed by that joined
// text. A device without a batch_id prints "none".
void print_device(const device_record &device, FILE *out) {
  const std::string code = device.installcode + device.installcode_crc;
  const std::pair<const char *, std::string> lines[] = {
      {"extended_address", device.extended_address},
      {"installcode_and_crc", code},
      {"block_checksum", device.block_checksum},
      {"label", "Z:" + device.extended_address + "$I:" + code},
      {"device_type", device.device_type},
      {"station", device.station},
      {"batch_id", device.batch_id ? std::to_string(*device.batch_id) : "none"},
      {"issued_at", device.issued_at},
      {"state", device.state},
      {"void_reason", device.void_reason},
      {"template_sha256", device.template_sha256},
  };
  for (const auto &[name, value] : lines) {
    // Each value goes through escape_bytes here, so a field added to the list needs no escaping of
    // its own.
    std::fprintf(out, "%s: %s\n", name, escape_bytes(value).c_str());
  }
}

}  // namespace

// Throws instead of returning a status, so a call belongs inside a try block that catches
// registry_error, as in the commands below.
void require_registry_url(const std::string &url) {
  if (url.empty()) {
    throw registry_error(TOOL_USAGE_ERROR, "no registry: give --registry URL or set PC_REGISTRY");
  }
}

// One error can carry several messages; each gets its own line in the order held, and the error's
// status becomes the command's return value.
int report_registry_error(const registry_error &error, FILE *err) {
  for (const registry_message &message : error.messages()) {
    std::fprintf(err, "%s\n", message.text.c_str());
  }
  return error.status();
}

int run_registry_init(const registry_options &options, FILE *out, FILE *err) {
  try {
    require_registry_url(options.url);
    const bool created = registry::init(options.url);
    // A registry that was already there may have another schema version than this build's
    // constant, so it is opened and asked; a new one needs no second connection. Both cases end in
    // TOOL_OK, so init can be run again.
    const int version =
        created ? REGISTRY_SCHEMA_VERSION : registry::open(options.url).schema_version();
    std::fprintf(out, "%s %s (schema version %d)\n",
                 created ? "Created registry" : "Registry already there, nothing changed:",
                 mask_password(options.url).c_str(), version);
    return TOOL_OK;
  } catch (const registry_error &error) {
    return report_registry_error(error, err);
  }
}

int run_registry_add_range(const registry_add_range_options &options, FILE *out, FILE *err) {
  // Both numbers are checked before the registry is opened, so a mistyped argument ends in
  // TOOL_USAGE_ERROR with nothing touched.
  const std::optional<std::uint64_t> first = parse_eui64(options.first);
  if (!first) {
    std::fprintf(err, "--first: \"%s\" is not an EUI-64 (16 hex digits)\n",
                 escape_bytes(options.first).c_str());
    return TOOL_USAGE_ERROR;
  }
  std::uint64_t count = 0;
  const char *begin = options.count.data();
  const char *end = begin + options.count.size();
  // from_chars skips no blanks and takes no sign for an unsigned value, so " 5" and "-1" fail at
  // once. "12x" parses as 12 but leaves stop on the x, which is why stop must equal end.
  // 18446744073709551616 is one too large and gives an out-of-range error.
  const auto [stop, problem] = std::from_chars(begin, end, count);
  if (options.count.empty() || problem != std::errc() || stop != end) {
    std::fprintf(err, "--count: \"%s\" is not a decimal number of 64 bits\n",
                 escape_bytes(options.count).c_str());
    return TOOL_USAGE_ERROR;
  }
  try {
    registry target = open_named(options.url);
    const registry_range range = target.add_range(*first, count, options.name);
    // The count is echoed as typed, leading zeros included, while the name and bounds come from
    // the range that add_range returned.
    std::fprintf(out, "Added range %s: %s..%s (%s addresses)\n", escape_bytes(range.name).c_str(),
                 eui64_text(range.first).c_str(), eui64_text(range.last).c_str(),
                 options.count.c_str());
    return TOOL_OK;
  } catch (const registry_error &error) {
    return report_registry_error(error, err);
  }
}

int run_registry_find(const registry_find_options &options, FILE *out, FILE *err) {
  try {
    require_registry_url(options.url);
    // A lookup changes nothing, so this command opens the registry read-only, unlike add-range and
    // void.
    registry target = registry::open_read_only(options.url);
    const std::optional<device_record> device = target.find(options.key);
    // An absent device is an ordinary answer, not an exception: TOOL_INVALID, with the message on
    // err so that out stays empty. The key's length only picks the wording here: 16 characters are
    // called an extended address, any other length an install code.
    if (!device) {
      std::fprintf(err, "no device with %s %s in the registry\n",
                   options.key.size() == 16 ? "extended address" : "install code",
                   upper_case(options.key).c_str());
      return TOOL_INVALID;
    }
    print_device(*device, out);
    return TOOL_OK;
  } catch (const registry_error &error) {
    return report_registry_error(error, err);
  }
}

int run_registry_void(const registry_void_options &options, FILE *out, FILE *err) {
  try {
    registry target = open_named(options.url);
    const device_record device = target.void_device(options.extended_address, options.reason);
    // The address and reason printed are those of the record void_device returned, not the text of
    // the options.
    std::fprintf(out, "Voided %s: %s\n", device.extended_address.c_str(),
                 escape_bytes(device.void_reason).c_str());
    return TOOL_OK;
  } catch (const registry_error &error) {
    return report_registry_error(error, err);
  }
}
