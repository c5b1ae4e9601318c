// batch --registry: the plain batch, recorded before its first file is written, in a
// transaction that holds only its rows. The rows are checked and their devices built, and
// staged on the batch's connection (batch_stage.h), without a lock on the registry; when the
// table has no extended_address column, or there is no table, the rows are built with the
// addresses the registry would give now. A short transaction then takes those addresses from
// the ranges and sets aside the batch's ids, and a second one writes its rows: stations issue
// between the two, and on PostgreSQL while the rows are written. Should another station have
// taken some of the addresses meanwhile, the batch is checked again; the last try takes the
// addresses first, before it builds the devices. A dry run takes nothing and writes nothing.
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
#include "issue_unit.h"
#include "json_refusal.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_command.h"
#include "registry_orders.h"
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
std::string files_command(const registry_batch_options &options, std::int64_t id) {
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
// were built with; nothing was recorded or written. With `set_aside_first` (the last try) the
// addresses and ids are taken before the rows are built, so that other stations' issues cannot
// move them again.
int try_batch(const batch_options &run, const registry_batch_options &options, registry &target,
              const issue_meta &meta, const table_source &table, bool set_aside_first, FILE *out,
              FILE *err, json_refusal &refusal, std::optional<std::int64_t> &batch_id,
              bool &moved) {
  const std::string &table_name = table.name();
  std::optional<batch_ids> reserved;
  std::size_t set_aside = 0;  // addresses taken from the ranges before the batch's rows
  std::uint64_t first_set_aside = 0;
  std::size_t recorded = 0;
  // Takes the ranges' lock only while the addresses (when `addresses` is given: the ones the
  // batch allocates) and the ids are taken; `expected`: the addresses the rows were built with.
  const auto set_aside_ids = [&](std::size_t count, std::vector<std::uint64_t> *addresses,
                                 const std::vector<std::uint64_t> *expected) {
    registry_transaction reserve(target);
    if (!meta.work_order.empty()) {
      reserve.claim_order_units(meta.work_order, count);  // the order's lock before the ranges'
    }
    if (addresses != nullptr) {
      *addresses = reserve.allocate_address_values(count, meta.product);
    } else if (expected != nullptr && !reserve.allocation_matches(*expected, meta.product)) {
      return false;
    }
    reserved = reserve.reserve_batch(count);
    reserve.commit();
    const std::vector<std::uint64_t> *taken = addresses != nullptr ? addresses : expected;
    if (taken != nullptr && !taken->empty()) {
      set_aside = count;
      first_set_aside = taken->front();
    }
    return true;
  };
  batch_hooks hooks;
  hooks.addresses = [&](std::size_t count, std::vector<std::uint64_t> &addresses, FILE *hook_err) {
    try {
      if (set_aside_first && !run.dry_run) {
        set_aside_ids(count, &addresses, nullptr);
      } else {
        addresses = target.free_addresses(count, meta.product);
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
      const std::size_t count = stage_batch_devices(run, template_text, checked, plan, target);
      if (!run.dry_run && !reserved && plan.supplied_addresses &&
          !target.free_addresses_are(plan.addresses, meta.product)) {
        moved = true;  // a station took some: a reason to check again, not a refusal
        return TOOL_INVALID;
      }
      // What the registry holds already is refused before any lock is taken. Addresses the
      // registry gave, free when they were read and then taken under its lock, with random
      // install codes cannot be held already but by a chance of 2^-128, which the UNIQUE
      // constraints still refuse and name: a recording batch skips the two joins then (a
      // third of the server's time of a 100,000-device batch on PostgreSQL); a dry run does not.
      if (run.dry_run || !plan.supplied_addresses || plan.random_codes.size() != plan.rows) {
        check_staged_batch(target, stage_table(target));
      }
      if (run.dry_run) {
        return TOOL_OK;  // nothing is recorded
      }
      // An order's batch is counted against the order in the transaction that records it,
      // with the order's row locked: its allocation, ids and rows are then one transaction.
      const bool ordered = !meta.work_order.empty();
      if (!reserved && !ordered &&
          !set_aside_ids(count, nullptr, plan.supplied_addresses ? &plan.addresses : nullptr)) {
        moved = true;
        return TOOL_INVALID;
      }
      // The rows in a transaction of their own, which stations do not wait for on PostgreSQL;
      // on SQLite, its one writer, they wait for the rows' write.
      registry_transaction transaction(target);
      if (ordered) {
        transaction.claim_order_units(meta.work_order, count);
        if (!reserved) {
          if (plan.supplied_addresses &&
              !transaction.allocation_matches(plan.addresses, meta.product)) {
            moved = true;
            return TOOL_INVALID;
          }
          reserved = transaction.reserve_batch(count);
        }
      }
      const std::int64_t id =
          transaction.record_staged_batch(meta, count, stage_table(target), *reserved);
      transaction.commit();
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
    if (status != TOOL_OK && !batch_id && set_aside != 0) {
      // The addresses stay taken, so that none is given twice.
      std::fprintf(hook_err, "The %zu %s set aside for the batch from %s will not be issued\n",
                   set_aside, set_aside == 1 ? "address" : "addresses",
                   eui64_text(first_set_aside).c_str());
    }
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

// The batch's work order, refused (registry_error) when unknown, closed or complete, or when a
// batch of --count units would pass its count: before a row is checked. The count is checked
// again, under the order's lock, when the batch is recorded.
order_record batch_order(registry &target, const registry_batch_options &options) {
  std::optional<order_record> order = order_of(target, options.order);
  if (!order) {
    throw registry_error(TOOL_INVALID,
                         "the registry has no order named \"" + escape_bytes(options.order) + "\"",
                         refusal_reason::NOT_FOUND);
  }
  registry_transaction look(target);  // rolled back: it only asks
  look.claim_order_units(order->name, std::max<std::size_t>(options.count, 1));
  return std::move(*order);
}

// The batch, with the registry's batch id set in `batch_id` once it is recorded and the reason of
// a registry refusal in `refusal`.
int batch_command(const registry_batch_options &options, FILE *out, FILE *err,
                  json_refusal &refusal, std::optional<std::int64_t> &batch_id) {
  if (options.registry_url.empty()) {
    if (options.devices_path.empty() || options.count != 0 || !options.order.empty() ||
        options.template_path.empty()) {
      std::fprintf(err, "batch: %s\n",
                   !options.order.empty() ? "--order takes its template from a registry; give "
                                            "--registry URL"
                   : options.template_path.empty() ? "give --template FILE"
                   : options.count != 0
                       ? "--count allocates addresses from a registry; give --registry URL"
                       : "give --devices TABLE, or --registry URL with --count N");
      return TOOL_USAGE_ERROR;
    }
    return run_batch(options, table_source::open(options.devices_path), out, err);
  }
  if (options.template_path.empty() == options.order.empty()) {
    std::fprintf(err, "batch: give either --template FILE or --order NAME with --registry\n");
    return TOOL_USAGE_ERROR;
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
    batch_options run = options;
    issue_meta meta;
    if (options.order.empty()) {
      // A template that cannot be read is the batch's to report, before anything is recorded.
      const result<file_bytes> template_file = read_file(options.template_path, 1 << 20);
      meta = issue_meta_of(template_file ? as_text(template_file->bytes) : "", options.station);
    } else {
      const order_record order = batch_order(target, options);
      meta = order_issue_meta(order, options.station);
      run.template_text = order.product.template_text;
      run.template_path = "order " + order.name + "'s template";
    }
    if (const result<> checked = check_recorded_text("station name", meta.station); !checked) {
      throw registry_error(TOOL_INVALID,
                           checked.failure().message);  // before the check pass, not after it
    }
    run.strict = options.strict || !options.lenient;  // a batch that is recorded is strict
    run.row_warnings = options.lenient;
    run.recorded = true;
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
                                const table_source &table, const batch_plan &plan,
                                registry &target) {
  batch_stage stage(target);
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

int run_batch_command(const registry_batch_options &options, FILE *out, FILE *err) {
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
