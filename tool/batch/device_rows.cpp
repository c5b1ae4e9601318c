// The blocks of a batch, row by row.
#include "device_rows.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "block_build.h"
#include "bytes.h"
#include "csv_table.h"
#include "production_config_secur.h"
#include "strict.h"

namespace {

// Turns table rows into blocks. A row's values become "key = value" lines, which
// build_block_from_text() reads after the template's text. set_header() must come first, because
// build() relies on its header_ and column flags for each row. lines_ and line_columns_ hold only
// the row at hand, and line_column() uses them to turn a line of a problem back into a column
// name. Both methods carry on after a problem, so one call can give several messages before it
// returns false.
constexpr std::string_view EXTENDED_ADDRESS_KEY = "extended_address";
constexpr std::string_view INSTALLCODE_KEY = "installcode";

// Why a value cannot be handed to the generator as one line, or null when it can.
const char *unusable_value(std::string_view key, std::string_view value) {
  // Only a line feed ends an input line; a carriage return inside a value stays in it, as it
  // does in the generator's input.
  if (value.find('\n') != std::string_view::npos) {
    return "a line end inside a value cannot be one input line";
  }
  if (value.find('\0') != std::string_view::npos) {
    return "a NUL byte inside a value would end the input line there";
  }
  // Longer lines are read in pieces of 1023 characters, each a line of its own.
  if (key.size() + 3 + value.size() > LINE_BUFFER_SIZE - 1) {
    // The 3 counts the " = " between key and value. For the key "installcode" (11 characters) that
    // leaves 1023 - 3 - 11 = 1009 characters for the value.
    return "the line \"key = value\" is longer than 1023 characters";
  }
  return nullptr;
}

// Only the column names are trimmed here, so " installcode " in a header counts as "installcode",
// and `key` has to come without blanks around it. Case matters.
bool has_column(const std::vector<std::string> &header, std::string_view key) {
  for (const std::string &column : header) {
    if (trimmed(column) == key) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool check_template(std::string_view text, const std::string &name, const message_sink &message) {
  const block_build built = build_block_from_text(text);
  for (const build_message *problem : built.problems()) {
    message(escape_bytes(name) + ": " + escape_generator_text(problem->text));
  }
  // The result follows the generator's refusal alone and not the number of messages given.
  return !built.refused;
}

bool check_template_strictly(std::string_view text, const std::string &name,
                             const message_sink &message) {
  bool ok = true;
  for (const strict_problem &problem : strict_problems(text, {}, strict_input::TEMPLATE)) {
    // A template's address or install code is replaced by the table's, and a row that keeps it
    // is refused as a duplicate of another.
    if (!problem.from_generator && !problem.device_own) {
      message(strict_message(name, problem));
      ok = false;
    }
  }
  return ok;
}

bool is_extra_column(std::string_view name) {
  // Trimming first lets " x_pcb_id" count as the factory's own. The prefix is matched by case, so
  // a name beginning with "X_" is treated as a key of the block.
  return trimmed(name).starts_with(EXTRA_COLUMN_PREFIX);
}

bool device_row_builder::set_header(const std::vector<std::string> &header,
                                    const message_sink &message) {
  header_ = header;
  bool ok = true;
  // The keys are views into the strings of header_, not of the argument, so header_ must stay
  // unchanged while this map is in use.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t column = 0; column < header_.size(); ++column) {
    const std::string &key = header_[column];
    const std::string where =
        escape_bytes(name_) + ": header, column " + std::to_string(column + 1) + ": ";
    std::string problem;
    // The explicit length 3 keeps the NUL in the set; without it the view would end after "\r\n".
    if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      problem = "a column name cannot hold a line end or a NUL byte";
    } else if (trimmed(key).empty()) {
      problem = "the column has no name";
    } else if (key.front() == '#') {
      problem = "a column name beginning with '#' would make a comment line";
    } else if (key.find('=') != std::string::npos) {
      problem = "a column name cannot hold '='";
    } else if (const auto [it, added] = seen.emplace(trimmed(key), column); !added) {
      // For the header "a,b,a" the third name finds index 0 and is reported as also being column
      // 1. Names that failed a test above were not entered, so they are not compared with later
      // ones.
      problem = '"' + escape_bytes(key) + "\" is also column " + std::to_string(it->second + 1);
    }
    if (!problem.empty()) {
      message(where + problem);
      ok = false;
    }
  }
  // Cleared so that a second set_header() does not add to the indices of the first.
  extra_columns_.clear();
  for (std::size_t column = 0; column < header_.size(); ++column) {
    if (is_extra_column(header_[column])) {
      extra_columns_.push_back(column);
    }
  }
  has_code_column_ = has_column(header_, INSTALLCODE_KEY);
  has_address_column_ = has_column(header_, EXTENDED_ADDRESS_KEY);
  if (!has_address_column_ && !addresses_supplied_) {
    message(escape_bytes(name_) +
            ": header: no extended_address column; every device needs its own");
    ok = false;
  }
  return ok;
}

std::string device_row_builder::code_column() const {
  return has_code_column_ ? std::string(INSTALLCODE_KEY) : "(template)";
}

// Collects the row's lines, builds the block from them, then judges the result. A row with
// problems still gets its `block` filled from what could be built, so the caller has to go by the
// return value. `values` may have no more entries than header_, because both are read with the
// same index.
bool device_row_builder::build(std::size_t row, const std::vector<std::string> &values,
                               const std::string *address, const installcode *code,
                               device_block &block, bool &address_refused,
                               const message_sink &message) {
  bool ok = true;
  address_refused = false;
  lines_.clear();
  line_columns_.clear();
  for (std::size_t column = 0; column < values.size(); ++column) {
    const std::string &key = header_[column];
    if (const char *why = unusable_value(key, values[column])) {
      message(row_place(name_, row) + ", column " + escape_bytes(key) + ": " + why);
      ok = false;
      address_refused = address_refused || trimmed(key) == EXTENDED_ADDRESS_KEY;
      // The line is left out of lines_ and of line_columns_ alike, which keeps the two in step.
      continue;
    }
    if (is_extra_column(key)) {
      continue;  // carried to the manifest, never into the block
    }
    lines_ += key;
    lines_ += " = ";
    lines_ += values[column];
    lines_ += '\n';
    // One entry per line, in the order of the lines. With columns 0 and 2 used and column 1 an
    // "x_" one, this holds {0, 2}, so line index 1 is traced back to column 2.
    line_columns_.push_back(column);
  }
  // The supplied address goes after all column lines and the random code after the address.
  // line_column() depends on this order to name them.
  added_address_ = adds_address() && address != nullptr;
  if (added_address_) {
    lines_ += EXTENDED_ADDRESS_KEY;
    lines_ += " = " + *address + "\n";
  }
  if (adds_random_code() && code != nullptr) {
    lines_ += INSTALLCODE_KEY;
    lines_ += " = " + hex_text(*code) + "\n";
  }
  const block_build built = build_block_from_text(template_text_, lines_);
  for (const build_message *problem : built.problems()) {
    const std::string key = line_column(problem->line - built.first_extra_line);
    message(row_place(name_, row) + ", column " + escape_bytes(key) + ": " +
            escape_generator_text(problem->text));
    ok = false;
    address_refused = address_refused || trimmed(key) == EXTENDED_ADDRESS_KEY;
  }
  // Reset first, so that a `block` reused from a longer row keeps none of its bytes past the new
  // length.
  block = device_block{};
  block.length = static_cast<std::uint8_t>(built.file.size() - production_config_header.size());
  std::copy(built.file.begin() + production_config_header.size(), built.file.end(),
            block.bytes.begin());
  // Without an installcode column the code can only come from the template or the random line.
  // Both show in the built bytes, so the block is asked and not the input.
  if (!has_code_column_ && !holds_installcode(block)) {
    message(row_place(name_, row) +
            ": no install code; give an installcode column or --random-installcodes");
    ok = false;
  }
  if (strict_ || strict_warning_) {
    for (const strict_problem &problem : strict_problems(built, template_text_, lines_)) {
      // The generator's own messages were given in the loop above. extra_line counts the row's
      // lines from 1, with 0 for none, while line_column() counts from 0: extra_line 3 is index 2.
      if (!problem.from_generator && problem.extra_line != 0 && problem.earlier_line == 0) {
        std::string text = row_place(name_, row) + ", column " +
                           escape_bytes(line_column(problem.extra_line - 1)) + ": " +
                           problem.message;
        if (strict_) {
          message(std::move(text));
          ok = false;
        } else {
          // Not empty here: strict_ is false, so the outer condition held because of
          // strict_warning_. Calling an empty std::function would throw.
          strict_warning_(std::move(text));
        }
      }
    }
  }
  return ok;
}

// With two column lines and a supplied address, indices 0 and 1 are columns, 2 is the address and
// 3 the random code. Without a supplied address, index 2 is already the random code.
std::string device_row_builder::line_column(std::size_t index) const {
  if (index < line_columns_.size()) {
    return header_[line_columns_[index]];
  }
  return added_address_ && index == line_columns_.size() ? std::string(EXTENDED_ADDRESS_KEY)
                                                         : "installcode (random)";
}

result<installcode> random_installcode() {
  installcode code{};
  std::size_t got = 0;
  while (got < code.size()) {
    // getrandom() may give fewer bytes than asked for, so each call continues after the `got`
    // bytes already filled.
    const ssize_t n = getrandom(code.data() + got, code.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        // A signal interrupted the call before it gave bytes; it is simply made again.
        continue;
      }
      return system_error_of(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return code;
}

std::uint64_t block_address_value(const device_block &block) {
  return eui64_from_block(&block.bytes[OFFSET_EXTENDED_ADDRESS]);
}

std::string block_extended_address(const device_block &block) {
  return eui64_text(block_address_value(block));
}

std::string block_file_content(const device_block &block) {
  std::string content(production_config_header.begin(), production_config_header.end());
  // Only the first `length` bytes are added, not the unused rest of the fixed array.
  content += as_text(block.block());
  return content;
}

bool holds_installcode(const device_block &block) {
  return load_le16(&block.bytes[OFFSET_INSTALLCODE_CRC]) ==
         installcode_crc(&block.bytes[OFFSET_INSTALLCODE]);
}
