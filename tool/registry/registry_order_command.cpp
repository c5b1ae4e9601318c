// registry order add, list, show and close.
#include "registry_order_command.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "digest.h"
#include "flash_formats.h"
#include "flash_image.h"
#include "json_refusal.h"
#include "registry_command.h"
#include "registry_text.h"
#include "status.h"

namespace {

// An absent time is held as an empty string in the record but printed as null in JSON, so a reader
// can tell it from a value.
nlohmann::ordered_json json_text_or_null(const std::string &text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// "order N: product P, 40 units, firmware H (N bytes), due T, open" as list and show begin.
std::string order_line(const order_record &order) {
  // Firmware and due time appear only when the order has them, while the open or closed part
  // always ends the line. The add and close commands put "Added " or "Closed " before the same
  // text. The names are escaped because they go to a terminal as they were recorded.
  std::string line = "order " + escape_bytes(order.name) + ": product " +
                     escape_bytes(order.product.name) + ", " + std::to_string(order.count) +
                     (order.count == 1 ? " unit" : " units");
  if (order.firmware) {
    line += ", firmware " + order.firmware->sha256 + " (" + std::to_string(order.firmware->size) +
            " bytes)";
  }
  if (!order.due_at.empty()) {
    line += ", due " + order.due_at;
  }
  return line + (order.closed_at.empty() ? ", open" : ", closed " + order.closed_at);
}

std::string states_line(const order_progress &progress) {
  std::string line = "units:";
  // The counts are indexed by the state's enum value, while DEVICE_STATES sets the order and
  // wording. Its first entry follows "units:" with a space, the others with a comma; states with
  // no units are printed as 0.
  for (const auto &[state, text] : DEVICE_STATES) {
    line += (state == DEVICE_STATES[0].value ? " " : ", ") + std::string(text) + " " +
            std::to_string(progress.states.at(static_cast<std::size_t>(state)));
  }
  return line;
}

// The shared end of each command's catch block: it notes the reason for the JSON refusal, then
// reports the error and gives the exit status to return.
int refuse(const registry_error &error, FILE *err, json_refusal &refusal) {
  refusal.reason(error.reason());
  return report_registry_error(error, err);
}

// All the options are checked and the firmware file is read before the registry is opened, so a
// bad value or file leaves the registry untouched.
int add_order_command(const registry_order_add_options &options, FILE *out, FILE *err,
                      json_refusal &refusal) {
  std::uint64_t count = 0;
  const char *end = options.count.data() + options.count.size();
  // from_chars takes no sign or leading blank and stops at the first character that is not a
  // digit. "40" ends at `end`; "40x" stops at the x and is refused, as is a number too large for
  // 64 bits. Only the form is checked here: "0" gets through to add_order.
  const auto [stop, problem] = std::from_chars(options.count.data(), end, count);
  if (options.count.empty() || problem != std::errc() || stop != end) {
    std::fprintf(err, "--count: \"%s\" is not a decimal number of units\n",
                 escape_bytes(options.count).c_str());
    refusal.reason(refusal_reason::USAGE);
    return TOOL_USAGE_ERROR;
  }
  std::string due;
  if (!options.due.empty()) {
    const std::optional<std::string> parsed = parse_iso8601_utc(options.due);
    if (!parsed) {
      std::fprintf(err, "--due: \"%s\" is not an ISO-8601 time (2027-03-31 or 2027-03-31T17:00Z)\n",
                   escape_bytes(options.due).c_str());
      refusal.reason(refusal_reason::USAGE);
      return TOOL_USAGE_ERROR;
    }
    // The order gets the text that parse_iso8601_utc returned, not the one typed.
    due = *parsed;
  }
  std::optional<firmware_fact> firmware;
  if (!options.firmware.empty()) {
    const result<firmware_fact> read = read_firmware_fact(options.firmware);
    if (!read) {
      std::fprintf(err, "%s\nOrder refused: nothing recorded\n", read.failure().message.c_str());
      // The status separates the two failures: TOOL_INVALID means the file was read but is not an
      // image, anything else that it could not be read or was too long.
      refusal.reason(read.failure().status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                                           : refusal_reason::UNREADABLE_INPUT);
      return read.failure().status;
    }
    firmware = *read;
  }
  try {
    require_registry_url(options.url);
    // Adding and closing open the registry for writing; list and show use open_read_only.
    registry target = registry::open(options.url);
    const order_record order =
        add_order(target, options.name, options.product, count, firmware, due);
    if (options.json) {
      print_order_json(order_json(order), out);
    } else {
      std::fprintf(out, "Added %s\n", order_line(order).c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    return refuse(error, err, refusal);
  }
}

int list_orders(const registry_order_options &options, FILE *out, FILE *err,
                json_refusal &refusal) {
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    // Text lines are printed as each order is read, so an error halfway leaves the earlier ones on
    // `out`. JSON rows are collected and printed after the loop, so an error never leaves half an
    // array before the refusal. With no orders the text is empty and the JSON is an empty array.
    for (const order_record &order : orders(target)) {
      const order_progress progress = progress_of(target, order.name);
      if (options.json) {
        rows.push_back(order_progress_json(progress));
      } else {
        // The casts match %llu on each platform, since std::uint64_t is unsigned long on some and
        // unsigned long long on others.
        std::fprintf(out, "%s; %llu made, %llu remaining\n", order_line(order).c_str(),
                     static_cast<unsigned long long>(progress.units),
                     static_cast<unsigned long long>(progress.remaining));
      }
    }
    if (options.json) {
      print_order_json(rows, out);
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    return refuse(error, err, refusal);
  }
}

int show_order(const registry_order_options &options, FILE *out, FILE *err, json_refusal &refusal) {
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);
    const order_progress progress = progress_of(target, options.name);
    if (options.json) {
      print_order_json(order_progress_json(progress), out);
      return TOOL_OK;
    }
    // Taken from the progress itself, so the order's line and its unit counts come from one call.
    const order_record &order = progress.order;
    std::fprintf(out, "%s\ncreated %s\ntemplate %s, %s\n%s\nmade %llu of %llu, remaining %llu\n",
                 order_line(order).c_str(), order.created_at.c_str(),
                 order.product.template_sha256.c_str(), product_ranges_text(order.product).c_str(),
                 states_line(progress).c_str(), static_cast<unsigned long long>(progress.units),
                 static_cast<unsigned long long>(order.count),
                 static_cast<unsigned long long>(progress.remaining));
    return TOOL_OK;
  } catch (const registry_error &error) {
    return refuse(error, err, refusal);
  }
}

int close_order_command(const registry_order_options &options, FILE *out, FILE *err,
                        json_refusal &refusal) {
  try {
    require_registry_url(options.url);
    registry target = registry::open(options.url);
    // The line or object printed below is built from the record close_order returns; the order is
    // not read a second time.
    const order_record order = close_order(target, options.name);
    if (options.json) {
      print_order_json(order_json(order), out);
    } else {
      std::fprintf(out, "Closed %s\n", order_line(order).c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    return refuse(error, err, refusal);
  }
}

}  // namespace

void print_order_json(const nlohmann::ordered_json &value, FILE *out) {
  // Bytes that are not valid UTF-8 are replaced instead of making dump throw, so a name or path
  // with such bytes still prints. Other non-ASCII text is kept as it is.
  const std::string text =
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

// Two limits apply because a text format takes several characters for each byte of image. The file
// is first read up to the larger cap, and the smaller limit is then applied if the content turns
// out to be raw.
result<firmware_fact> read_firmware_fact(const std::string &path) {
  const std::uint64_t limit = DEFAULT_MAX_IMAGE_SIZE;
  const auto cap = static_cast<std::size_t>(TEXT_SIZE_PER_IMAGE_BYTE * limit);
  const result<file_bytes> content = read_file(path, cap);
  std::string problem = content ? "" : content.failure().message;
  // The raw case is tested first, so a raw file that is even longer than the cap is reported
  // against the image limit that applies to it, not the cap for text files.
  if (content && detect_format(content->bytes) == image_format::BIN &&
      (content->more || content->bytes.size() > limit)) {
    problem = "a raw firmware longer than the limit of " + size_text(limit);
  } else if (content && content->more) {
    problem = longer_than_cap(cap, "a firmware file").message;
  }
  if (!problem.empty()) {
    return error{.message = "Could not read firmware " + escape_bytes(path) + ": " + problem,
                 .code = 0,
                 .status = TOOL_USAGE_ERROR,
                 .detail = {}};
  }
  // The image is read only to prove that the file is one, and is then dropped.
  flash_image image;
  if (const result<image_format> read = read_image(content->bytes, escape_bytes(path), image);
      !read) {
    return error{
        .message = read.failure().message, .code = 0, .status = TOOL_INVALID, .detail = {}};
  }
  // Hash and size are of the file's bytes as they stand, not of the decoded image, so the same
  // firmware saved as raw and as text gives two different facts.
  return firmware_fact{sha256_hex(as_text(content->bytes)), content->bytes.size()};
}

// Every key is present in each order's object; a value the order lacks is null.
nlohmann::ordered_json order_json(const order_record &order) {
  return {
      {"name", order.name},
      {"product", order.product.name},
      {"count", order.count},
      {"firmware_sha256",
       order.firmware ? nlohmann::ordered_json(order.firmware->sha256) : nullptr},
      {"firmware_size", order.firmware ? nlohmann::ordered_json(order.firmware->size) : nullptr},
      {"due_at", json_text_or_null(order.due_at)},
      {"created_at", order.created_at},
      {"closed_at", json_text_or_null(order.closed_at)}};
}

nlohmann::ordered_json order_progress_json(const order_progress &progress) {
  nlohmann::ordered_json object = order_json(progress.order);
  nlohmann::ordered_json states = nlohmann::ordered_json::object();
  // Each state gets a key even when its count is 0, so readers need not handle a missing one.
  for (const auto &[state, text] : DEVICE_STATES) {
    states[std::string(text)] = progress.states.at(static_cast<std::size_t>(state));
  }
  object["states"] = std::move(states);
  object["units"] = progress.units;
  object["remaining"] = progress.remaining;
  return object;
}

// The four entry points share this shape: the command writes its messages to refusal.err() and
// sets the reason before it returns, and finish, which runs after it, gets the status. The refusal
// object must therefore outlive the command.
int run_registry_order_add(const registry_order_add_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(add_order_command(options, out, refusal.err(), refusal));
}

// options.name is not looked at: each order is listed.
int run_registry_order_list(const registry_order_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(list_orders(options, out, refusal.err(), refusal));
}

int run_registry_order_show(const registry_order_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(show_order(options, out, refusal.err(), refusal));
}

int run_registry_order_close(const registry_order_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(close_order_command(options, out, refusal.err(), refusal));
}
