// The blocks of a batch: one per row of the devices table, each built through the generator's
// door from the template's text followed by one "key = value" line per column.
#ifndef TOOL_DEVICE_ROWS_H
#define TOOL_DEVICE_ROWS_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv_table.h"
#include "production_config.h"

struct device_block {
  std::array<std::uint8_t, PRODUCTION_CONFIG_MAX_SIZE> bytes{};  // the block, without the magic
  std::uint8_t length = 0;

  std::span<const std::uint8_t> block() const { return std::span(bytes).first(length); }
};

// Checks the template alone: it must name a device type and every line must be taken. Messages
// name `name`.
bool check_template(std::string_view text, const std::string &name,
                    std::vector<std::string> &messages);

// Builds one block per row and checks the batch as a whole: every message the generator prints
// for a row's line, values the generator cannot be given as one line, a missing extended_address
// column, a device without an install code, and extended addresses or install codes given to
// more than one row. Messages name `name`, the row (1 = first row under the header) and the
// column. With `random_installcodes` and no installcode column, each row is given a fresh code
// from getrandom(2) as one more line. Returns false when any message was given.
bool build_device_blocks(std::string_view template_text, const devices_table &devices,
                         const std::string &name, bool random_installcodes,
                         std::vector<device_block> &blocks, std::vector<std::string> &messages);

// "00124B00ABCDEF01": the block's extended address, most significant digit first.
std::string block_extended_address(const device_block &block);

// The output file of a block: the magic, then the block.
std::string block_file_content(const device_block &block);

// The block holds an install code: its stored CRC matches the stored code. The initial all-zero
// fields do not match, since the CRC of sixteen zero bytes is not zero.
bool holds_installcode(const device_block &block);

#endif
