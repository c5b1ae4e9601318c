// The blocks of a batch: one per row of the devices table, each built through the generator's
// door from the template's text followed by one "key = value" line per column.
#ifndef TOOL_DEVICE_ROWS_H
#define TOOL_DEVICE_ROWS_H

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "production_config.h"
#include "result.h"

using message_sink = std::function<void(std::string)>;
using installcode = std::array<std::uint8_t, INSTALLCODE_SIZE>;

struct device_block {
  std::array<std::uint8_t, PRODUCTION_CONFIG_MAX_SIZE> bytes{};  // the block, without the magic
  std::uint8_t length = 0;

  std::span<const std::uint8_t> block() const { return std::span(bytes).first(length); }
};

// Checks the template alone: it must name a device type and every line must be taken. Messages
// name `name`.
bool check_template(std::string_view text, const std::string &name, const message_sink &message);

// The strict rules on the template alone, apart from the generator's messages (check_template
// gives those). Messages name `name` and the line. False when any was given.
bool check_template_strictly(std::string_view text, const std::string &name,
                             const message_sink &message);

// Builds the block of each row from the template and the row's values, one line per column.
// Columns whose name starts with this are the factory's own (x_serial_number, x_pcb_id).
constexpr std::string_view EXTRA_COLUMN_PREFIX = "x_";
bool is_extra_column(std::string_view name);

class device_row_builder {
 public:
  // Checks the header's names as keys of "key = value" lines and that there is an
  // extended_address column, or that addresses can be supplied (then rows without one get them
  // from build()'s `address`, and random install codes as well). Messages name `name`, the
  // table. False when any was given.
  bool set_header(const std::vector<std::string> &header, const message_sink &message);

  device_row_builder(std::string_view template_text, std::string name, bool random_installcodes,
                     bool addresses_supplied = false)
      : template_text_(template_text),
        name_(std::move(name)),
        random_(random_installcodes),
        addresses_supplied_(addresses_supplied) {}

  // The columns whose name starts with "x_" (serial numbers, board ids): carried to the manifest
  // and the labels, never into the block. Their indices, in table order.
  const std::vector<std::size_t> &extra_columns() const { return extra_columns_; }
  const std::vector<std::string> &header() const { return header_; }

  // Each row gets its address from build() when the table has no extended_address column and
  // addresses are supplied.
  bool adds_address() const { return addresses_supplied_ && !has_address_column_; }
  // Each row gets a random install code when asked for (or given its address) and the table has
  // no installcode column.
  bool adds_random_code() const { return (random_ || adds_address()) && !has_code_column_; }
  // Where install codes come from, for messages: "installcode" or "(template)".
  std::string code_column() const;

  // With `strict`, build() also gives the strict rules' problems of the row's lines, each named
  // by its row and column. The template's own lines are left to check_template_strictly; a row's
  // value replacing the template's is how a batch works, not a key given twice.
  void set_strict(bool strict) { strict_ = strict; }
  // Without `strict`: the same problems of each row go to `warning` instead, and leave the row
  // taken (a lenient batch that is recorded).
  void set_strict_warnings(message_sink warning) { strict_warning_ = std::move(warning); }

  // Builds the block of `row` (0 = first under the header), with `address` as one more
  // extended_address line when adds_address() and `address` is given (a first pass, before the
  // addresses are known, builds without), and `code` as one more installcode line when
  // adds_random_code(). Messages: every message the generator prints for a row's line,
  // values the generator cannot be given as one line, a device without an install code. Sets
  // `address_refused` when the extended address was not taken. False when any message was given.
  bool build(std::size_t row, const std::vector<std::string> &values, const std::string *address,
             const installcode *code, device_block &block, bool &address_refused,
             const message_sink &message);

 private:
  std::string_view template_text_;
  std::string name_;
  bool random_;
  bool addresses_supplied_;
  bool strict_ = false;
  message_sink strict_warning_;
  std::vector<std::string> header_;
  bool has_code_column_ = false;
  bool has_address_column_ = false;
  std::vector<std::size_t> extra_columns_;
  std::string lines_;                      // the row's extra lines, kept for their capacity
  std::vector<std::size_t> line_columns_;  // the column of each extra line
  bool added_address_ = false;             // the row's lines end with a supplied address

  // The column of the row's `index`th line: a header name, the supplied address's or the random
  // install code's.
  std::string line_column(std::size_t index) const;
};

// A fresh install code from getrandom(2); the error is getrandom's when the system gives none.
result<installcode> random_installcode();

// "00124B00ABCDEF01": the block's extended address, most significant digit first.
std::string block_extended_address(const device_block &block);
std::uint64_t block_address_value(const device_block &block);

// The output file of a block: the magic, then the block.
std::string block_file_content(const device_block &block);

// The block holds an install code: its stored CRC matches the stored code. The initial all-zero
// fields do not match, since the CRC of sixteen zero bytes is not zero.
bool holds_installcode(const device_block &block);

#endif
