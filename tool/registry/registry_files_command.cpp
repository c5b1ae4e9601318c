// registry files: the batch's own passes over its template and table, with the registry's
// records supplying every row's address and install code, and checking every block built.
#include "registry_files_command.h"

#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "batch_messages.h"
#include "batch_passes.h"
#include "batch_registry.h"
#include "bytes.h"
#include "csv_table.h"
#include "digest.h"
#include "json_refusal.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_command.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Rebuilds a recorded batch's files by running the ordinary batch code with hooks that answer from
// the registry. files_command parses the batch id, files_run::load reads the devices and checks
// the template's hash, and run_batch then calls the hooks for addresses, install codes and a
// comparison of the built blocks. Table rows and recorded devices are matched by position alone,
// so row i must belong to devices_[i]. load must succeed before the hooks are used, and the
// files_run and its options must live until run_batch returns.
constexpr std::size_t MAX_TEMPLATE_SIZE = 1 << 20;

// The field of `built` that differs from `recorded`, as "NAME X recorded, Y built"; empty when
// the block is the one recorded.
std::string rebuilt_difference(const device_record &recorded, const device_record &built) {
  // The order decides which difference is reported, since the first one found is returned. A row
  // whose model changed still agrees on address, install code and CRC, so it is reported by its
  // block checksum. The entries point into the two records and copy no text.
  const std::pair<const char *, std::pair<const std::string *, const std::string *>> fields[] = {
      {"extended address", {&recorded.extended_address, &built.extended_address}},
      {"install code", {&recorded.installcode, &built.installcode}},
      {"install code CRC", {&recorded.installcode_crc, &built.installcode_crc}},
      {"block checksum", {&recorded.block_checksum, &built.block_checksum}},
      {"device type", {&recorded.device_type, &built.device_type}},
      {"template block SHA-256", {&recorded.template_block_sha256, &built.template_block_sha256}},
  };
  for (const auto &[name, values] : fields) {
    // A device of a version 1 registry has no template block hash to compare.
    if (*values.first != *values.second && !values.first->empty()) {
      return std::string(name) + " " + *values.first + " recorded, " + *values.second + " built";
    }
  }
  return "";
}

// Holds what the hooks share: load fills devices_ and hooks() sets run_. The hooks capture `this`,
// so the object must stay in place while the batch runs.
class files_run {
 public:
  files_run(const registry_files_options &options, FILE *err, json_refusal &refusal)
      : options_(options), err_(err), refusal_(refusal) {}

  // The batch's records read and its template checked: TOOL_OK, or the status after the message.
  int load(std::int64_t id) {
    // Failures in here are thrown as registry_error, so that the one catch below prints the
    // message, records the reason and picks the status.
    try {
      require_registry_url(options_.url);
      registry target = registry::open_read_only(options_.url);
      const std::vector<db_row> rows =
          target.db().execute("SELECT template_sha256, count FROM batches WHERE id = $1", {id});
      if (rows.empty()) {
        throw registry_error(TOOL_INVALID,
                             "batch " + std::to_string(id) + " is not in " + target.shown_url(),
                             refusal_reason::NOT_FOUND);
      }
      // The records are copied into devices_, so the hooks work without the registry, which goes
      // out of scope when this block ends. Their order must be that of the batch's rows.
      devices_ = target.export_devices({.batch_id = id});
      const std::string recorded_sha = rows[0].at(0).value_or("");
      const result<file_bytes> template_file =
          read_file(options_.files.template_path, MAX_TEMPLATE_SIZE);
      // The hash is compared when the whole file was read within MAX_TEMPLATE_SIZE, 1048576 bytes.
      // A file with `more` set is passed over like an unreadable one, because a hash of part of it
      // would say nothing about the template.
      if (template_file && !template_file->more &&
          sha256_hex(as_text(template_file->bytes)) != recorded_sha) {
        // An unreadable template is the batch's to report.
        throw registry_error(TOOL_INVALID,
                             "template " + options_.files.template_path + " is not the one batch " +
                                 std::to_string(id) + " was built from (its SHA-256 is " +
                                 sha256_hex(as_text(template_file->bytes)) + ", the batch's " +
                                 recorded_sha + ")",
                             refusal_reason::TEMPLATE_REFUSED);
      }
      if (devices_.empty()) {
        throw registry_error(TOOL_INVALID, "batch " + std::to_string(id) + " has no devices",
                             refusal_reason::NOT_FOUND);
      }
      return TOOL_OK;
    } catch (const registry_error &error) {
      // An error without a reason leaves refusal_ as it was instead of overwriting it with an
      // empty one.
      if (!error.reason().empty()) {
        refusal_.reason(error.reason());
      }
      return report_registry_error(error, err_);
    }
  }

  std::size_t count() const { return devices_.size(); }

  // The hooks of the batch run with `run`, the options it is given.
  batch_hooks hooks(const batch_options &run, const std::string &table_name) {
    // check_blocks reads the options through this pointer later, during the run, so `run` must be
    // the caller's lasting object and not a temporary.
    run_ = &run;
    batch_hooks hooks;
    // The table name is captured by value because the hook is called after hooks() has returned.
    hooks.addresses = [this, table_name](std::size_t rows, std::vector<std::uint64_t> &addresses,
                                         FILE *err) {
      if (!same_count(rows, table_name, err)) {
        return TOOL_INVALID;
      }
      addresses.clear();
      addresses.reserve(rows);
      for (const device_record &device : devices_) {
        // A recorded address that does not parse is passed on as 0 and does not stop the run here;
        // check_blocks later compares the address built with the recorded text.
        addresses.push_back(parse_eui64(device.extended_address).value_or(0));
      }
      return TOOL_OK;
    };
    hooks.installcodes = [this, table_name](std::vector<installcode> &codes, FILE *err) {
      // The size of `codes` is the number of rows being run. Checking it first keeps devices_[i]
      // within bounds in the loop below.
      if (!same_count(codes.size(), table_name, err)) {
        return TOOL_INVALID;
      }
      for (std::size_t i = 0; i < codes.size(); ++i) {
        // Writes the code straight into its row's slot. On a failure the earlier slots are already
        // filled, but the error status tells the caller to stop.
        if (!parse_hex(devices_[i].installcode, codes[i])) {
          std::fprintf(err, "%s: the recorded install code \"%s\" is not 32 hex digits\n",
                       devices_[i].extended_address.c_str(),
                       escape_bytes(devices_[i].installcode).c_str());
          return TOOL_USAGE_ERROR;
        }
      }
      return TOOL_OK;
    };
    hooks.on_checked = [this](const batch_plan &plan, std::string_view template_text,
                              const table_source &table,
                              FILE *err) { return check_blocks(plan, template_text, table, err); };
    return hooks;
  }

 private:
  // Called by each of the three hooks, since they all pair rows with devices_ by index. A table of
  // 1 row for a batch of 2 devices is refused here, before a missing row could shift or drop a
  // device.
  bool same_count(std::size_t rows, const std::string &table_name, FILE *err) const {
    if (rows == devices_.size()) {
      return true;
    }
    std::fprintf(
        err, "The devices table %s has %zu %s; the batch has %zu %s\nRefused: no file written\n",
        table_name.c_str(), rows, rows == 1 ? "row" : "rows", devices_.size(),
        devices_.size() == 1 ? "device" : "devices");
    return false;
  }

  // Every block built against its record before the first file is written.
  int check_blocks(const batch_plan &plan, std::string_view template_text,
                   const table_source &table, FILE *err) {
    if (!same_count(plan.rows, table.name(), err)) {
      return TOOL_INVALID;
    }
    // Declared outside the try block because the comparison below still needs it.
    batch_devices built;
    try {
      built = batch_device_list(*run_, template_text, table, plan);
    } catch (const registry_error &error) {
      return report_registry_error(error, err);
    }
    batch_messages messages;
    // Differences are gathered over the whole batch before printing, so one run can show several
    // bad rows. The index counts from 0 and the message from 1: i = 1 is reported as row 2.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (const std::string why = rebuilt_difference(devices_[i], built.record(i)); !why.empty()) {
        messages.add(row_place(table.name(), i) + ": the block built for " +
                     devices_[i].extended_address + " is not the one recorded: " + why);
      }
    }
    if (!messages.empty()) {
      messages.print(err);
      std::fprintf(err, "Refused: no file written\n");
      // The same reason covers a changed table row, as a differing block does not tell which of
      // the two inputs caused it.
      refusal_.reason(refusal_reason::TEMPLATE_REFUSED);
      return TOOL_INVALID;
    }
    // Void devices are looked at after the blocks have passed, so the warning about a file being
    // written is not printed for a refused batch. It leaves the status at TOOL_OK.
    for (const device_record &device : devices_) {
      if (device.state == device_state::VOID) {
        std::fprintf(err, "warning: %s is void in the registry (%s); its file is written too\n",
                     device.extended_address.c_str(), escape_bytes(device.void_reason).c_str());
      }
    }
    return TOOL_OK;
  }

  const registry_files_options &options_;
  FILE *err_;
  json_refusal &refusal_;
  // Null until hooks() is called; check_blocks dereferences it without a test.
  const batch_options *run_ = nullptr;
  std::vector<device_record> devices_;
};

// Accepts the text only if the whole of it is a positive 64-bit number. "12" gives 12; "12x" stops
// before the end, "0" and "-3" fail the range test, and a number too large for 64 bits sets
// `problem`.
std::optional<std::int64_t> batch_id_of(const std::string &text) {
  std::int64_t id = 0;
  const char *end = text.data() + text.size();
  const auto [stop, problem] = std::from_chars(text.data(), end, id);
  if (text.empty() || problem != std::errc() || stop != end || id <= 0 || text[0] == '+') {
    return std::nullopt;
  }
  return id;
}

int files_command(const registry_files_options &options, FILE *out, FILE *err,
                  json_refusal &refusal, std::int64_t &id) {
  const std::optional<std::int64_t> batch = batch_id_of(options.batch);
  if (!batch) {
    std::fprintf(err, "--batch: \"%s\" is not a batch id (a whole number from 1 up)\n",
                 escape_bytes(options.batch).c_str());
    return TOOL_USAGE_ERROR;
  }
  // Set before load, so the caller has the id for its summary even when the batch is then refused.
  id = *batch;
  files_run run(options, err, refusal);
  if (const int status = run.load(id); status != TOOL_OK) {
    return status;
  }
  // A copy, so the caller's options stay unchanged. It is also the object the hooks point to, and
  // it lives until run_batch returns.
  batch_options files = options.files;
  files.random_installcodes = true;  // rows without an installcode column take the recorded one
  files.dry_run = false;
  const std::string table_name = files.devices_path.empty() ? "(recorded)" : files.devices_path;
  // A batch made without a table gets one row per recorded device, so load must have filled
  // devices_ by now. If the batch did come from a table, the blocks built without its columns
  // differ from the records and check_blocks refuses them.
  const table_source table = files.devices_path.empty()
                                 ? table_source::rows_without_columns(run.count(), table_name)
                                 : table_source::open(files.devices_path);
  return run_batch(files, table, out, err, run.hooks(files, table_name));
}

}  // namespace

int run_registry_files(const registry_files_options &options, FILE *out, FILE *err) {
  return run_with_files_summary(options.files.json, options.files.out_dir, out, err,
                                [&options](FILE *summary, FILE *messages, json_refusal &refusal,
                                           std::optional<std::int64_t> &batch_id) {
                                  std::int64_t id = 0;
                                  const int status =
                                      files_command(options, summary, messages, refusal, id);
                                  // Handed over whatever the status; it is still 0 when the batch
                                  // option did not parse.
                                  batch_id = id;
                                  return status;
                                });
}
