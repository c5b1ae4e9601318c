// batch with a registry: every row's address and install code checked against the registry as
// well as against the other rows, the whole batch recorded in one transaction before the first
// file is written; without an extended_address column the addresses come from the ranges.
#ifndef TOOL_BATCH_REGISTRY_H
#define TOOL_BATCH_REGISTRY_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "batch.h"
#include "json_refusal.h"
#include "registry.h"
#include "registry_block.h"

// batch's options with those of a registry.
struct registry_batch_options : batch_options {
  std::string registry_url;  // empty: no registry
  std::string station;       // empty: this machine's host name
  std::string order;         // with a registry, instead of template_path: the work order's
                             // template and ranges (registry_orders.h), recorded with each unit
  std::size_t count = 0;     // devices to allocate when there is no devices table
  bool lenient = false;      // the strict rules' findings (template, rows) only warn
};

// The batch subcommand: a plain batch without --registry (then --devices is needed and --count
// is refused), the registry's batch with it. Returns as run_batch does; TOOL_INVALID also for a
// refusal of the registry (an address or install code issued before, ranges exhausted), which
// records nothing and writes nothing; TOOL_USAGE_ERROR also for a registry that cannot be used.
int run_batch_command(const registry_batch_options &options, FILE *out, FILE *err);

// A command that writes a batch's files: its summary on `out`, its messages on `err`, and the
// batch's id, when it has one, in `batch_id`.
using files_command_function = std::function<int(FILE *out, FILE *err, json_refusal &refusal,
                                                 std::optional<std::int64_t> &batch_id)>;

// Runs `command`; with `json`, its summary line is replaced by one object on `out` naming
// `out_dir`, its manifest and the batch id, and a refusal by the error object.
int run_with_files_summary(bool json, const std::string &out_dir, FILE *out, FILE *err,
                           const files_command_function &command);

// The devices of a checked batch, each block built again as the writing pass will build it.
// Throws registry_error (TOOL_USAGE_ERROR) when the table is no longer the one checked.
batch_devices batch_device_list(const batch_options &options, std::string_view template_text,
                                const table_source &table, const batch_plan &plan);

// The same devices staged for the registry (batch_stage.h) instead of held: returns how many.
// Throws registry_error, as batch_device_list does.
std::size_t stage_batch_devices(const batch_options &options, std::string_view template_text,
                                const table_source &table, const batch_plan &plan,
                                registry &target);

#endif
