// batch --registry: the plain batch, with the registry's transaction around it. The transaction
// opens before the table is checked; when the table has no extended_address column, or there is
// no table, the addresses are allocated in it first and the batch runs on a copy of the table
// that carries them. Once the batch is checked, every device is recorded and the transaction
// committed; only then is the first file written.
#include "batch_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "batch_passes.h"
#include "bytes.h"
#include "csv_table.h"
#include "digest.h"
#include "json_refusal.h"
#include "memory_file.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_commands.h"
#include "registry_text.h"
#include "status.h"
#include "stop_signals.h"

namespace {

constexpr const char *NOTHING_DONE = "Batch refused: nothing recorded, no file written";
constexpr std::string_view ADDRESS_KEY = "extended_address";

// An open file descriptor, closed at the end of its scope.
struct owned_fd {
  int fd = -1;
  explicit owned_fd(int value) : fd(value) {}
  ~owned_fd() {
    if (fd >= 0) {
      close(fd);
    }
  }
  owned_fd(const owned_fd &) = delete;
  owned_fd &operator=(const owned_fd &) = delete;
};

std::string csv_line(const std::vector<std::string> &fields, char delimiter) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) {
      line += delimiter;
    }
    append_csv_field(line, fields[i], delimiter);
  }
  return line + "\r\n";
}

// The devices table as read: its header and rows, or the messages that refuse it.
struct read_table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> messages;
  std::string error;  // the file could not be read
};

read_table read_whole_table(const batch_options &options) {
  read_table table;
  const owned_fd fd(options.devices_path == "-"
                        ? dup(STDIN_FILENO)
                        : open(options.devices_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    table.error = std::strerror(errno);
    return table;
  }
  csv_handlers handlers;
  handlers.header = [&table](const std::vector<std::string> &header) { table.header = header; };
  handlers.row = [&table](std::size_t, const std::vector<std::string> &fields) {
    table.rows.push_back(fields);
    return !stop_signals::requested();
  };
  const csv_reading reading = read_devices_csv(
      fd.fd, options.devices_path, options.delimiter, handlers,
      [&table](std::string message) { table.messages.push_back(std::move(message)); });
  if (!reading.readable) {
    table.error = reading.error;
  }
  return table;
}

bool has_address_column(const std::vector<std::string> &header) {
  for (const std::string &column : header) {
    if (trimmed(column) == ADDRESS_KEY) {
      return true;
    }
  }
  return false;
}

// A copy of the table with the allocated addresses as its last column, in a file of memory that
// the batch then reads by its name.
void table_with_addresses(const read_table &table, const std::vector<std::string> &addresses,
                          char delimiter, std::optional<memory_file> &file) {
  std::vector<std::string> header = table.header;
  header.emplace_back(ADDRESS_KEY);
  std::string text = csv_line(header, delimiter);
  for (std::size_t row = 0; row < addresses.size(); ++row) {
    std::vector<std::string> fields =
        row < table.rows.size() ? table.rows[row] : std::vector<std::string>{};
    fields.push_back(addresses[row]);
    text += csv_line(fields, delimiter);
  }
  try {
    file.emplace();
    file->write_all({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
  } catch (const std::system_error &error) {
    throw registry_error(
        TOOL_USAGE_ERROR,
        std::string("cannot keep the table of allocated addresses: ") + error.what());
  }
}

// The record of every row's block, built again as the writing pass will build it.
std::vector<device_record> device_records(const batch_options &options,
                                          std::string_view template_text, int table_fd,
                                          const batch_plan &plan) {
  std::vector<device_record> records;
  records.reserve(plan.rows);
  const rebuilt_rows rows =
      rebuild_rows(options, template_text, table_fd, plan,
                   [&records](std::size_t, const std::vector<std::string> &,
                              const device_block &block, const device_row_builder &) {
                     records.push_back(device_record_of(block.block()));
                     return true;
                   });
  if (!rows.reading.readable || rows.changed) {
    throw registry_error(TOOL_USAGE_ERROR, "the devices table " + options.devices_path +
                                               " changed or could not be read again");
  }
  return records;
}

void print_refusal(const registry_error &error, const std::string &table, FILE *err) {
  for (const registry_message &message : error.messages()) {
    std::fprintf(
        err, "%s\n",
        (message.device ? row_place(table, *message.device) + ": " + message.text : message.text)
            .c_str());
  }
  if (error.status() == TOOL_INVALID) {
    std::fprintf(err, "%s\n", NOTHING_DONE);
  }
}

// The batch, with the registry's batch id set in `batch_id` once it is recorded and the reason of
// a registry refusal in `refusal`.
int batch_command(const batch_options &options, FILE *out, FILE *err, json_refusal &refusal,
                  std::optional<std::int64_t> &batch_id) {
  if (options.registry_url.empty()) {
    if (options.devices_path.empty() || options.count != 0) {
      std::fprintf(err, "batch: %s\n",
                   options.count != 0
                       ? "--count allocates addresses from a registry; give --registry URL"
                       : "give --devices TABLE, or --registry URL with --count N");
      return TOOL_USAGE_ERROR;
    }
    return run_batch(options, out, err);
  }
  if (options.devices_path.empty() == (options.count == 0)) {
    std::fprintf(err, "batch: give either --devices TABLE or --count N with --registry\n");
    return TOOL_USAGE_ERROR;
  }
  const std::string table_name =
      options.devices_path.empty() ? "(allocated)" : options.devices_path;
  try {
    require_registry_url(options.registry_url);
    registry target = registry::open(options.registry_url);
    const file_bytes template_file = read_file(options.template_path, 1 << 20);
    const issue_meta meta{sha256_hex({reinterpret_cast<const char *>(template_file.bytes.data()),
                                      template_file.bytes.size()}),
                          station_name(options.station)};
    registry_transaction transaction(target);

    batch_options run = options;
    run.strict = options.strict || !options.lenient;  // a batch that is recorded is strict
    std::optional<memory_file> allocated;
    read_table table;
    if (!options.devices_path.empty()) {
      table = read_whole_table(options);
      if (!table.error.empty() || !table.messages.empty()) {
        // The plain batch reads it again and says what is wrong.
        return run_batch(options, out, err);
      }
    }
    if (options.devices_path.empty() || !has_address_column(table.header)) {
      const std::size_t count = options.devices_path.empty() ? options.count : table.rows.size();
      const std::vector<std::string> addresses = transaction.allocate_addresses(count);
      table_with_addresses(table, addresses, options.delimiter, allocated);
      run.devices_path = allocated->name();
      run.random_installcodes = true;
    }

    const before_writing record = [&](const batch_plan &plan, std::string_view template_text,
                                      int table_fd, FILE *hook_err) {
      try {
        std::vector<device_record> records = device_records(run, template_text, table_fd, plan);
        const std::int64_t id = transaction.record_batch(meta, records);
        if (!run.dry_run) {
          transaction.commit();  // a dry run's records are checked, then rolled back
          // The id that label --batch and registry export --batch take.
          std::fprintf(hook_err, "batch %lld\n", static_cast<long long>(id));
          batch_id = id;
        }
        return TOOL_OK;
      } catch (const registry_error &error) {
        print_refusal(error, table_name, hook_err);
        refusal.reason(error.reason());
        return error.status();
      }
    };
    const bool out_dir_existed = std::filesystem::exists(options.out_dir);
    const int status = run_batch(run, out, err, record);
    if (status != TOOL_OK && !out_dir_existed) {
      std::error_code ignored;
      std::filesystem::remove(options.out_dir, ignored);  // only when the batch left it empty
    }
    return status;
  } catch (const registry_error &error) {
    print_refusal(error, table_name, err);
    refusal.reason(error.reason());
    return error.status();
  }
}

}  // namespace

int run_batch_command(const batch_options &options, FILE *out, FILE *err) {
  if (options.json && options.dry_run) {
    std::fprintf(err,
                 "batch: --json describes what was written; a dry run writes its manifest "
                 "to standard output instead\n");
    std::fputs(json_error_text(refusal_reason::USAGE, "--json and --dry-run together").c_str(),
               out);
    return TOOL_USAGE_ERROR;
  }
  json_refusal refusal(options.json, out, err);
  std::optional<std::int64_t> batch_id;
  if (!options.json) {
    return batch_command(options, out, err, refusal, batch_id);
  }
  // The summary line is replaced by the object.
  FILE *summary = std::fopen("/dev/null", "we");
  const int status =
      batch_command(options, summary != nullptr ? summary : err, refusal.err(), refusal, batch_id);
  if (summary != nullptr) {
    std::fclose(summary);
  }
  if (status == TOOL_OK) {
    const nlohmann::ordered_json object = {
        {"out_dir", options.out_dir},
        {"manifest", (std::filesystem::path(options.out_dir) / "manifest.csv").string()},
        {"batch_id", batch_id ? nlohmann::ordered_json(*batch_id) : nlohmann::ordered_json()}};
    const std::string text =
        object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  }
  return refusal.finish(status);
}
