// batch --registry: the plain batch, recorded in one transaction before its first file is
// written. The rows are checked and their devices built, and staged on the batch's connection
// (batch_stage.h), before the transaction opens, so the registry's write lock is held only while
// they are moved into the registry: when the table has no extended_address column, or there is
// no table, the rows are built with the addresses the registry would give now, and the
// transaction then checks that it gives the same. Should another station have taken some of them
// meanwhile, the batch is checked again; the last try takes the addresses, and the lock, before
// it builds the devices. A dry run checks the staged devices without the lock.
#include "batch_registry.h"

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "batch_passes.h"
#include "batch_stage.h"
#include "bytes.h"
#include "digest.h"
#include "flash_output.h"
#include "json_refusal.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_commands.h"
#include "registry_text.h"
#include "status.h"

namespace {

constexpr const char *NOTHING_DONE = "Batch refused: nothing recorded, no file written";

// Checks the batch with its addresses peeked at, this many times, before the last try holds
// the lock from the allocation on.
constexpr int OPTIMISTIC_TRIES = 2;

// A word of a command line as a shell reads it back: quoted unless it is plain.
std::string shell_word(const std::string &word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789_-./:=@%+,") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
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

// The command that writes the files of a recorded batch from the registry, with the options of
// the batch that stopped before its files were all written. --overwrite: the files it did write
// have the names of its own devices.
std::string files_command(const batch_options &options, std::int64_t id) {
  std::string command = "production_config_tool registry files --registry " +
                        shell_word(mask_password(options.registry_url)) + " --batch " +
                        std::to_string(id) + " --template " + shell_word(options.template_path);
  if (!options.devices_path.empty()) {
    command += " --devices " + shell_word(options.devices_path);
  }
  if (options.delimiter != ',') {
    command += " --delimiter " + shell_word(std::string(1, options.delimiter));
  }
  command += " --out-dir " + shell_word(options.out_dir) + " --overwrite";
  if (options.format != image_format::BIN) {
    command += " --format " + std::string(format_name(options.format));
  }
  if (options.address) {
    command += " --address " + address_text(*options.address);
  }
  if (options.line_bytes) {
    command += " --line-bytes " + std::to_string(*options.line_bytes);
  }
  if (options.mode != 0600) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(options.mode));
    command += std::string(" --mode ") + mode;
  }
  return command + (options.sync ? "" : " --no-sync");
}

// One try at the batch. `moved`: the registry's free addresses were no longer those the rows
// were built with once the lock was taken; nothing was recorded or written.
int try_batch(const batch_options &run, const batch_options &options, registry &target,
              const issue_meta &meta, const table_source &table, bool lock_first, FILE *out,
              FILE *err, json_refusal &refusal, std::optional<std::int64_t> &batch_id,
              bool &moved) {
  const std::string &table_name = table.name();
  std::optional<registry_transaction> transaction;
  std::size_t recorded = 0;
  batch_hooks hooks;
  hooks.addresses = [&](std::size_t count, std::vector<std::uint64_t> &addresses, FILE *hook_err) {
    try {
      if (lock_first) {
        transaction.emplace(target);
        addresses = transaction->allocate_address_values(count);
      } else {
        addresses = target.free_addresses(count);
      }
      return TOOL_OK;
    } catch (const registry_error &error) {
      print_refusal(error, table_name, hook_err);
      refusal.reason(error.reason());
      return error.status();
    }
  };
  hooks.on_checked = [&](const batch_plan &plan, std::string_view template_text,
                         const table_source &checked, FILE *hook_err) {
    try {
      const std::size_t count =
          stage_batch_devices(run, template_text, checked, plan, target, transaction.has_value());
      if (run.dry_run) {
        // Checked against what the registry holds, without its write lock: nothing is recorded.
        check_staged_batch(target, stage_table(target));
        return TOOL_OK;
      }
      if (!transaction) {
        // The write lock, from here to the commit.
        transaction.emplace(target);
        if (plan.supplied_addresses && !transaction->allocation_matches(plan.addresses)) {
          transaction.reset();
          moved = true;
          return TOOL_INVALID;
        }
      }
      const std::int64_t id = transaction->record_staged_batch(meta, count, stage_table(target));
      transaction->commit();
      // The id that label --batch and registry export --batch take.
      std::fprintf(hook_err, "batch %lld\n", static_cast<long long>(id));
      batch_id = id;
      recorded = count;
      return TOOL_OK;
    } catch (const registry_error &error) {
      print_refusal(error, table_name, hook_err);
      refusal.reason(error.reason());
      return error.status();
    }
  };
  hooks.on_ended = [&](int status, FILE *hook_err) {
    if (status == TOOL_OK || !batch_id) {
      return;
    }
    std::fprintf(hook_err,
                 "Batch %lld: its %zu %s recorded in the registry, not all their files written; "
                 "write them from the registry with:\n  %s\n",
                 static_cast<long long>(*batch_id), recorded,
                 recorded == 1 ? "device is" : "devices are",
                 files_command(options, *batch_id).c_str());
    refusal.reason(refusal_reason::RECORDED_WITHOUT_FILE);
  };
  return run_batch(run, table, out, err, hooks);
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
    return run_batch(options, table_source::open(options.devices_path), out, err);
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
    // A template that cannot be read is the batch's to report, before anything is recorded.
    const result<file_bytes> template_file = read_file(options.template_path, 1 << 20);
    const issue_meta meta{sha256_hex(template_file ? as_text(template_file->bytes) : ""),
                          station_name(options.station)};
    if (const result<> checked = check_recorded_text("station name", meta.station); !checked) {
      throw registry_error(TOOL_INVALID,
                           checked.failure().message);  // before the check pass, not after it
    }
    batch_options run = options;
    run.strict = options.strict || !options.lenient;  // a batch that is recorded is strict
    const table_source table = options.devices_path.empty()
                                   ? table_source::rows_without_columns(options.count, table_name)
                                   : table_source::open(options.devices_path);
    const bool out_dir_existed = std::filesystem::exists(options.out_dir);
    for (int tried = 0;; ++tried) {
      bool moved = false;
      const int status = try_batch(run, options, target, meta, table, tried >= OPTIMISTIC_TRIES,
                                   out, err, refusal, batch_id, moved);
      if (status != TOOL_OK && !out_dir_existed && !batch_id) {
        std::error_code ignored;
        std::filesystem::remove(options.out_dir, ignored);  // only when the batch left it empty
      }
      if (!moved) {
        return status;
      }
      std::fprintf(err,
                   "batch: another station took some of the registry's free addresses while the "
                   "batch was checked; checking it again\n");
      if (const result<> rewound = table.rewind(); !rewound) {
        std::fprintf(err, "Could not read devices table %s: %s\n", table_name.c_str(),
                     rewound.failure().message.c_str());
        return TOOL_USAGE_ERROR;
      }
    }
  } catch (const registry_error &error) {
    print_refusal(error, table_name, err);
    refusal.reason(error.reason());
    return error.status();
  }
}

}  // namespace

batch_devices batch_device_list(const batch_options &options, std::string_view template_text,
                                const table_source &table, const batch_plan &plan) {
  batch_devices devices;
  devices.reserve(plan.rows);
  const result<rebuilt_rows> rows =
      rebuild_rows(options, template_text, table, plan,
                   [&devices](std::size_t, const std::vector<std::string> &,
                              const device_block &block, const device_row_builder &) {
                     devices.add(block.block());
                     return true;
                   });
  if (!rows || rows->changed) {
    throw registry_error(TOOL_USAGE_ERROR, "the devices table " + table.name() +
                                               " changed or could not be read again");
  }
  return devices;
}

std::size_t stage_batch_devices(const batch_options &options, std::string_view template_text,
                                const table_source &table, const batch_plan &plan, registry &target,
                                bool in_transaction) {
  batch_stage stage(target, in_transaction);
  const result<rebuilt_rows> rows =
      rebuild_rows(options, template_text, table, plan,
                   [&stage](std::size_t, const std::vector<std::string> &,
                            const device_block &block, const device_row_builder &) {
                     stage.add(block.block());
                     return true;
                   });
  if (!rows || rows->changed) {
    throw registry_error(TOOL_USAGE_ERROR, "the devices table " + table.name() +
                                               " changed or could not be read again");
  }
  return stage.finish();
}

int run_with_files_summary(bool json, const std::string &out_dir, FILE *out, FILE *err,
                           const files_command_function &command) {
  json_refusal refusal(json, out, err);
  std::optional<std::int64_t> batch_id;
  if (!json) {
    return command(out, err, refusal, batch_id);
  }
  // The summary line is replaced by the object.
  FILE *summary = std::fopen("/dev/null", "we");
  const int status = command(summary != nullptr ? summary : err, refusal.err(), refusal, batch_id);
  if (summary != nullptr) {
    std::fclose(summary);
  }
  if (status == TOOL_OK) {
    const nlohmann::ordered_json object = {
        {"out_dir", out_dir},
        {"manifest", (std::filesystem::path(out_dir) / "manifest.csv").string()},
        {"batch_id", batch_id ? nlohmann::ordered_json(*batch_id) : nlohmann::ordered_json()}};
    const std::string text =
        object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  }
  return refusal.finish(status);
}

int run_batch_command(const batch_options &options, FILE *out, FILE *err) {
  if (options.json && options.dry_run) {
    std::fprintf(err,
                 "batch: --json describes what was written; a dry run writes its manifest "
                 "to standard output instead\n");
    std::fputs(json_error_text(refusal_reason::USAGE, "--json and --dry-run together").c_str(),
               out);
    return TOOL_USAGE_ERROR;
  }
  return run_with_files_summary(options.json, options.out_dir, out, err,
                                [&options](FILE *summary, FILE *messages, json_refusal &refusal,
                                           std::optional<std::int64_t> &batch_id) {
                                  return batch_command(options, summary, messages, refusal,
                                                       batch_id);
                                });
}
