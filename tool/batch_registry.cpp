// batch --registry: build and check, record in one transaction, then write.
#include "batch_registry.h"

#include <unistd.h>

#include <array>
#include <filesystem>

#include "bytes.h"
#include "digest.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_commands.h"
#include "status.h"

namespace {

// Runs a batch with or without a registry; without one, everything is left to run_batch. With one,
// the input is read first, then the build lambda makes the blocks and hands back their device
// records for the registry to store, and write_batch writes the files only after that has
// succeeded. The lambda shares input, blocks, messages and dir_fd with the function around it. A
// refusal at any of these registry steps travels as a registry_error to one catch, which cleans up
// and reports.
constexpr const char *NOTHING_DONE = "Batch refused: nothing recorded, no file written";

// The heading is compared without surrounding whitespace but in exact case.
bool has_address_column(const devices_table &devices) {
  for (const std::string &column : devices.header) {
    if (trimmed(column) == "extended_address") {
      return true;
    }
  }
  return false;
}

// The array starts zeroed and its last byte is kept out of the call, so a name cut off at 255
// bytes still ends in NUL. A failure gives an empty name.
std::string host_name() {
  std::array<char, 256> name{};
  return gethostname(name.data(), name.size() - 1) == 0 ? std::string(name.data()) : "";
}

// The registry's messages, each about a device placed at its row of the table.
std::vector<std::string> placed(const registry_error &error, const batch_options &options) {
  const std::string table = options.devices_path.empty() ? "(allocated)" : options.devices_path;
  std::vector<std::string> messages;
  messages.reserve(error.messages().size());
  for (const registry_message &message : error.messages()) {
    // A message without a device has no row to point to and stays as it is; build() wraps its
    // refusals that way.
    messages.push_back(message.device ? row_place(table, *message.device) + ": " + message.text
                                      : message.text);
  }
  return messages;
}

}  // namespace

int run_batch_command(const batch_options &options, FILE *out, FILE *err) {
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
  // Equal answers mean both or neither were given: no table and count 0 is true == true, a table
  // with count 3 is false == false, and both are refused.
  if (options.devices_path.empty() == (options.count == 0)) {
    std::fprintf(err, "batch: give either --devices TABLE or --count N with --registry\n");
    return TOOL_USAGE_ERROR;
  }
  batch_input input;
  if (const int status = read_batch_input(options, input, err); status != TOOL_OK) {
    return status;
  }
  // Looked up before anything is built, so that the catch removes only a directory that was not
  // there at the start.
  const bool out_dir_existed = std::filesystem::exists(options.out_dir);
  batch_blocks blocks;
  std::vector<std::string> messages;
  int dir_fd = -1;
  // Builds and checks the blocks, as a batch without a registry does, inside the transaction.
  const auto build = [&](bool random_installcodes) {
    int status = TOOL_OK;
    dir_fd = build_batch(options, input, random_installcodes, blocks, messages, status, err);
    if (dir_fd < 0) {
      std::vector<registry_message> refusal;
      refusal.reserve(messages.size());
      for (std::string &message : messages) {
        refusal.push_back({std::nullopt, std::move(message)});
      }
      messages.clear();
      // Throwing carries the refusal and its status out through allocate_batch when build() runs
      // as its callback.
      throw registry_error(status, std::move(refusal));
    }
    std::vector<device_record> records;
    records.reserve(blocks.blocks.size());
    for (const device_block &block : blocks.blocks) {
      records.push_back(device_record_of(block.block()));
    }
    return records;
  };
  try {
    require_registry_url(options.registry_url);
    registry target = registry::open(options.registry_url);
    const issue_meta meta{sha256_hex(input.template_text),
                          options.station.empty() ? host_name() : options.station};
    if (has_address_column(input.devices)) {
      // The blocks are built before record_batch is called, so a refused batch does not reach it.
      std::vector<device_record> records = build(options.random_installcodes);
      record_batch(target, meta, records);
    } else {
      // The allocated addresses become the table's extended_address column; rows without an
      // install code get a fresh one.
      allocate_batch(target, meta, input.devices.rows.size(),
                     [&](const std::vector<std::string> &addresses) {
                       // The heading and the values both go at the end, so the new column lines up
                       // in every row; build() reads the table only afterwards.
                       input.devices.header.emplace_back("extended_address");
                       for (std::size_t row = 0; row < addresses.size(); ++row) {
                         input.devices.rows[row].push_back(addresses[row]);
                       }
                       return build(true);
                     });
    }
  } catch (const registry_error &error) {
    // The descriptor is open here only if the build succeeded and a later step threw.
    if (dir_fd >= 0) {
      close(dir_fd);
    }
    if (!out_dir_existed) {
      std::error_code ignored;
      std::filesystem::remove(options.out_dir, ignored);  // only when still empty
    }
    if (error.status() != TOOL_INVALID) {
      for (const std::string &message : placed(error, options)) {
        std::fprintf(err, "%s\n", message.c_str());
      }
      return error.status();
    }
    return refuse_batch(placed(error, options), NOTHING_DONE, err);
  }
  // Every device is recorded and on disk; the files come after.
  return write_batch(options, dir_fd, blocks, out, err);
}
