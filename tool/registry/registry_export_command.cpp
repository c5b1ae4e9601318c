// registry export: the commissioning data, one row per device, as CSV or JSON, written as it is
// read, so that a registry of any size is exported in the same memory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "csv_table.h"
#include "json_refusal.h"
#include "link_key.h"
#include "registry_block.h"
#include "registry_command.h"
#include "registry_export_measurements.h"
#include "registry_lifecycle.h"
#include "registry_lifecycle_command.h"
#include "registry_text.h"
#include "status.h"
#include "streamed_output.h"
#include "terminal_text.h"
#include "unique_fd.h"

namespace {

// After the identity's columns; what the unit was made for and of last, so that a reader of the
// earlier columns by position reads them where they always were.
constexpr std::string_view REGISTRY_COLUMNS[] = {
    "device_type", "station", "batch_id",        "issued_at", "state",  "void_reason",
    "work_order",  "product", "firmware_sha256", "serial",    "chip_id"};

constexpr char JSON_DIGITS[] = "0123456789abcdef";  // as the JSON library writes \u escapes

// The export written row by row to `output`, as the rows come from the registry: CSV, or the
// JSON array that dump(2) of all of them would give.
result<> write_export(registry &target, const export_filter &filter, bool json, bool terminal,
                      streamed_output &output, bool measurements) {
  if (measurements) {
    return write_measurements(target, filter, json, terminal, output);
  }
  result<> written = output.write(json ? "" : export_csv_header());
  bool first = true;
  target.each_device(filter, [&](const device_record &device) {
    if (json) {
      written = output.write(first ? "[\n" : ",\n");
      if (written) {
        written = output.write(export_json_row(device));
      }
    } else {
      written = output.write(export_csv_row(device, terminal));
    }
    first = false;
    return written.ok();
  });
  if (written && json) {
    written = output.write(first ? "[]\n" : "\n]\n");
  }
  return written;
}

}  // namespace

std::string export_csv_header() {
  std::string text;
  for (const identity_column &column : IDENTITY_COLUMNS) {
    text += column.name;
    text += ',';
  }
  for (std::size_t i = 0; i < std::size(REGISTRY_COLUMNS); ++i) {
    text += i == 0 ? "" : ",";
    text += REGISTRY_COLUMNS[i];
  }
  return text + "\r\n";
}

std::string export_csv_row(const device_record &device, bool terminal) {
  // The link key is empty if the record does not hold 36 hex digits of install code and CRC
  // (the registry only ever stores them).
  const device_identity identity = identity_of(device);
  std::string row;
  for (const identity_column &column : IDENTITY_COLUMNS) {
    append_csv_text_field(row, identity.*column.field);
    row += ',';
  }
  const std::string fields[] = {
      device.device_type,
      device.station,
      device.batch_id ? std::to_string(*device.batch_id) : std::string(),
      device.issued_at,
      std::string(to_text(device.state)),
      device.void_reason,
      device.work_order,
      device.product,
      device.firmware_sha256,
      device.serial,
      device.chip_id,
  };
  static_assert(std::size(fields) == std::size(REGISTRY_COLUMNS));
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i != 0) {
      row += ',';
    }
    append_csv_text_field(row, fields[i]);
  }
  // The cells as a file gets them, their control characters then shown for a terminal.
  return (terminal ? terminal_safe(row) : row) + "\r\n";
}

std::string export_json_row(const device_record &device) {
  nlohmann::ordered_json row = record_json(device);
  row["state"] = to_text(device.state);
  row["void_reason"] = device.void_reason;
  for (const auto &[name, text] :
       {std::pair{"work_order", &device.work_order}, std::pair{"product", &device.product},
        std::pair{"firmware_sha256", &device.firmware_sha256}, std::pair{"serial", &device.serial},
        std::pair{"chip_id", &device.chip_id}}) {
    row[name] = text->empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(*text);
  }
  return export_json_text(row);
}

std::string export_json_text(const nlohmann::ordered_json &row) {
  // A station or reason that is not UTF-8 has its bad bytes replaced rather than failing the
  // whole export.
  // JSON escapes the C0 controls itself; DEL and the C1 controls, which it may leave as they are,
  // are given as \u escapes too, so that no terminal obeys them.
  const std::string dumped = indented_json(row, 1);
  std::string text;
  text.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    if (dumped[i] == '\n' || control_character_size(dumped, i) == 0) {  // its own line ends
      text += dumped[i];
      continue;
    }
    // Only inside strings: a C1 control is U+0080 to U+009F, its second byte the code point.
    const auto point = static_cast<std::uint8_t>(dumped[i] == '\x7F' ? 0x7F : dumped[++i]);
    text += "\\u00";
    text += JSON_DIGITS[point >> 4];
    text += JSON_DIGITS[point & 15];
  }
  return text;
}

int run_registry_export(const registry_export_options &options, FILE *out, FILE *err,
                        json_refusal *refusal) {
  if (options.format != "csv" && options.format != "json") {
    std::fprintf(err, "--format: \"%s\" is neither csv nor json\n",
                 escape_bytes(options.format).c_str());
    return TOOL_USAGE_ERROR;
  }
  export_filter filter;
  if (!options.batch.empty()) {
    const result<std::int64_t> id = parse_batch_id(options.batch);
    if (!id) {
      std::fprintf(err, "%s\n", id.failure().message.c_str());
      return TOOL_USAGE_ERROR;
    }
    filter.batch_id = *id;
  }
  if (!options.station.empty()) {
    filter.station = options.station;
  }
  filter.state = options.state;
  if (!options.since.empty()) {
    filter.since = parse_iso8601_utc(options.since);
    if (!filter.since) {
      std::fprintf(err,
                   "--since: \"%s\" is not an ISO-8601 time (YYYY-MM-DD[THH:MM[:SS]][Z|+hh:mm])\n",
                   escape_bytes(options.since).c_str());
      return TOOL_USAGE_ERROR;
    }
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);
    const bool json = options.format == "json";
    if (options.output.empty()) {
      streamed_output output(out);
      // Standard output's errors are the stream's, as fwrite leaves them.
      static_cast<void>(write_export(target, filter, json, isatty(fileno(out)) != 0, output,
                                     options.measurements));
      return TOOL_OK;
    }
    // The file -o names, whole or not at all, `mode` at most: it holds install codes.
    const std::filesystem::path file(options.output);
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    const unique_fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    result<streamed_output> output =
        !dir_fd.valid()
            ? result<streamed_output>(system_error_of(errno))
            : streamed_output::to_file(dir_fd.get(), file.filename().string(), options.mode);
    result<> written =
        output ? write_export(target, filter, json, false, *output, options.measurements)
               : result<>(output.failure());
    if (written) {
      written = output->finish();
    }
    if (!written) {
      std::fprintf(err, "Could not write %s: %s\n", escape_bytes(options.output).c_str(),
                   written.failure().message.c_str());
      return TOOL_USAGE_ERROR;
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    if (refusal != nullptr) {
      refusal->reason(error.reason());
    }
    return report_registry_error(error, err);
  }
}
