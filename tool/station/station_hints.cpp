// The commands in the station's hints; see station_hints.h.
#include "station_hints.h"

#include <type_traits>
#include <variant>

#include "label_option_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "flash_formats.h"
#include "registry_db.h"

namespace {

// Rebuilds, from a station run's options, the command lines that retry or void a device address.
// Both builders start from the tool's name, add the registry through the same helper, and append
// one list element per argument without any quoting. Quoting is left to shell_text, which turns a
// finished list into a single line. An option that is empty, unset or at its default is mostly
// left out, so the command stays short.
constexpr std::string_view TOOL_NAME = "production_config_tool";

// The registry options of a command: none when the run's registry is $PC_REGISTRY.
void add_registry(command_line &words, const station_options &options) {
  // getenv gives null for an unset variable, and comparing a std::string with null is undefined,
  // so the null test must come first.
  const char *variable = std::getenv("PC_REGISTRY");
  if (variable != nullptr && options.registry_url == variable) {
    return;
  }
  // A URL in which url_secrets finds nothing is given as it stands; any other goes through
  // mask_password first.
  words.insert(words.end(), {"--registry", url_secrets(options.registry_url).empty()
                                               ? options.registry_url
                                               : mask_password(options.registry_url)});
}

// The stream drops trailing zeros: 30.0 gives "30" and 2.5 gives "2.5", where std::to_string would
// give "30.000000".
std::string number_text(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// An empty word is not plain: unquoted, it would vanish from the shell line and shift the
// arguments after it. The cast is needed because isalnum is undefined for a negative char.
bool plain(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
  });
}

}  // namespace

command_line retry_command(const station_options &options, const std::string &address) {
  command_line words = {std::string(TOOL_NAME), "station", "--retry", address};
  add_registry(words, options);
  // An order takes precedence: the template path is named only when the run has no order.
  if (options.order.empty()) {
    words.insert(words.end(), {"--template", options.template_path});
  } else {
    words.insert(words.end(), {"--order", options.order});
  }
  // The flash settings are optionals, so one the run did not set adds no words.
  if (options.flash.format) {
    words.insert(words.end(), {"--format", std::string(format_name(*options.flash.format))});
  }
  if (options.flash.address) {
    words.insert(words.end(), {"--address", *options.flash.address});
  }
  if (options.flash.merge) {
    words.insert(words.end(), {"--merge", *options.flash.merge});
  }
  if (options.flash.line_bytes) {
    words.insert(words.end(), {"--line-bytes", std::to_string(*options.flash.line_bytes)});
  }
  words.insert(words.end(), {"--program", options.program, "--readback", options.readback});
  if (!options.label_dir.empty()) {
    words.insert(words.end(), {"--label-dir", options.label_dir});
  }
  if (!options.print.empty()) {
    words.insert(words.end(), {"--print", options.print});
  }
  // The table supplies the printed spelling of the format; PNG adds no option.
  for (const station_label_format_row &row : STATION_LABEL_FORMATS) {
    if (row.format == options.labels && row.format != station_label_format::PNG) {
      words.insert(words.end(), {"--label-format", row.name});
    }
  }
  // Each of the label's options that is not at its default, as the table names it here.
  const label_options defaults;
  for (const label_option_row &row : label_option_table()) {
    const std::string name = label_option_name(label_caller::STATION, row.name);
    // Each row holds a pointer to a member of label_options, and the visit calls the lambda with
    // that pointer's own type. The return inside it therefore skips one row, not the loop.
    std::visit(
        [&](auto field) {
          const auto &value = options.label.*field;
          if (value == defaults.*field) {
            return;
          }
          using value_type = std::decay_t<decltype(value)>;
          // A bool is a flag with no value after it: its name alone says that it differs from the
          // default.
          if constexpr (std::is_same_v<value_type, bool>) {
            words.push_back(name);
          } else if constexpr (std::is_same_v<value_type, std::string>) {
            words.insert(words.end(), {name, value});
          } else if constexpr (std::is_same_v<value_type, double>) {
            words.insert(words.end(), {name, number_text(value)});
          } else {
            words.insert(words.end(), {name, std::to_string(value)});
          }
        },
        row.field);
  }
  if (!options.scan.empty()) {
    words.insert(words.end(), {"--scan", options.scan});
  }
  if (!options.chip_id.empty()) {
    words.insert(words.end(), {"--chip-id", options.chip_id});
  }
  if (!options.test.empty()) {
    words.insert(words.end(), {"--test", options.test});
  }
  // Exact comparison of doubles is enough here, since an untouched option holds the same constant.
  if (options.timeout_seconds != DEFAULT_STATION_TIMEOUT) {
    words.insert(words.end(), {"--timeout", number_text(options.timeout_seconds)});
  }
  if (options.max_attempts != DEFAULT_MAX_ATTEMPTS) {
    words.insert(words.end(), {"--max-attempts", std::to_string(options.max_attempts)});
  }
  if (!options.station.empty()) {
    words.insert(words.end(), {"--station", options.station});
  }
  if (!options.fixture.empty()) {
    words.insert(words.end(), {"--fixture", options.fixture});
  }
  if (!options.operator_name.empty()) {
    words.insert(words.end(), {"--operator", options.operator_name});
  }
  return words;
}

command_line void_command(const station_options &options, const std::string &station,
                          const std::string &address) {
  command_line words = {std::string(TOOL_NAME), "registry", "void", address};
  add_registry(words, options);
  // The reason is one argument although it contains spaces; shell_text puts the quotes around it.
  words.insert(words.end(), {"--reason", "set aside at station " + station});
  if (!options.operator_name.empty()) {
    words.insert(words.end(), {"--operator", options.operator_name});
  }
  return words;
}

std::string shell_text(const command_line &words) {
  std::string text;
  for (const std::string &word : words) {
    text += text.empty() ? "" : " ";
    if (plain(word)) {
      text += word;
      continue;
    }
    text += '\'';
    for (const char c : word) {
      // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
      // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
      text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    text += '\'';
  }
  return text;
}
