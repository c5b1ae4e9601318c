// batch --registry: the plain batch, with the registry's transaction around it. The transaction
// opens before the table is checked; when the table has no extended_address column, or there is
// no table, the rows are checked first and then given the registry's next free addresses in it.
// Once the batch is checked, every device is recorded and the transaction committed; only then
// is the first file written.
#include "batch_registry.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "batch_passes.h"
#include "bytes.h"
#include "digest.h"
#include "json_refusal.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_commands.h"
#include "registry_text.h"
#include "status.h"

namespace {

constexpr const char *NOTHING_DONE = "Batch refused: nothing recorded, no file written";

// The record of every row's block, built again as the writing pass will build it.
std::vector<device_record> device_records(const batch_options &options,
                                          std::string_view template_text, const table_source &table,
                                          const batch_plan &plan) {
  std::vector<device_record> records;
  records.reserve(plan.rows);
  const rebuilt_rows rows =
      rebuild_rows(options, template_text, table, plan,
                   [&records](std::size_t, const std::vector<std::string> &,
                              const device_block &block, const device_row_builder &) {
                     records.push_back(device_record_of(block.block()));
                     return true;
                   });
  if (!rows.reading.readable || rows.changed) {
    throw registry_error(TOOL_USAGE_ERROR, "the devices table " + table.name() +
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
    const file_bytes template_file = read_file(options.template_path, 1 << 20);
    const issue_meta meta{sha256_hex(as_text(template_file.bytes)), station_name(options.station)};
    if (const std::string problem = recorded_text_problem("station name", meta.station);
        !problem.empty()) {
      throw registry_error(TOOL_INVALID, problem);  // before the check pass, not after it
    }
    registry_transaction transaction(target);
    batch_options run = options;
    run.strict = options.strict || !options.lenient;  // a batch that is recorded is strict
    const table_source table = options.devices_path.empty()
                                   ? table_source::rows_without_columns(options.count, table_name)
                                   : table_source::open(options.devices_path);

    batch_hooks hooks;
    hooks.addresses = [&](std::size_t count, std::vector<std::string> &addresses, FILE *hook_err) {
      try {
        addresses = transaction.allocate_addresses(count);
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
        std::vector<device_record> records = device_records(run, template_text, checked, plan);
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
    const int status = run_batch(run, table, out, err, hooks);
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
