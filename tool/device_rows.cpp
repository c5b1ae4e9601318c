// The blocks of a batch, row by row.
#include "device_rows.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "block_build.h"
#include "bytes.h"
#include "duplicates.h"
#include "production_config_secur.h"

namespace {

// Builds one block per device by handing the shared template text and the row's cells, written as
// "key = value" lines, to build_block_from_text. The header is checked first, because its names
// become the keys of every row. Problems found in a row are traced back to their column and
// collected, and the duplicate check runs once all rows are built. The other functions read a
// finished block or turn it into file content.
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
    return "the line \"key = value\" is longer than 1023 characters";
  }
  return nullptr;
}

// Checks the header's names as keys of "key = value" lines.
void check_header(const devices_table &devices, const std::string &name,
                  std::vector<std::string> &messages) {
  // Maps each trimmed name to the first column that has it. Messages count from 1, so a name in
  // columns 0 and 2 is reported at column 3 as also column 1.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t column = 0; column < devices.header.size(); ++column) {
    const std::string &key = devices.header[column];
    const std::string where = name + ": header, column " + std::to_string(column + 1) + ": ";
    // The explicit length 3 keeps the NUL in the set, which a plain literal would end at. The
    // first test that matches decides the message, and the empty-name test must stay ahead of
    // key.front(), which needs a character.
    if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      messages.push_back(where + "a column name cannot hold a line end or a NUL byte");
    } else if (trimmed(key).empty()) {
      messages.push_back(where + "the column has no name");
    } else if (key.front() == '#') {
      messages.push_back(where + "a column name beginning with '#' would make a comment line");
    } else if (key.find('=') != std::string::npos) {
      messages.push_back(where + "a column name cannot hold '='");
    } else if (const auto [it, added] = seen.emplace(trimmed(key), column); !added) {
      std::string message = where;
      message += '"';
      message += key;
      message += "\" is also column ";
      message += std::to_string(it->second + 1);
      messages.push_back(std::move(message));
    }
  }
}

// Fills the code from getrandom, which may return fewer bytes than asked or be interrupted by a
// signal, so it loops until the array is full. On failure `text` is unchanged and errno still
// holds the cause for the caller's message.
bool random_installcode(std::string &text) {
  std::array<std::uint8_t, INSTALLCODE_SIZE> code{};
  std::size_t got = 0;
  while (got < code.size()) {
    const ssize_t n = getrandom(code.data() + got, code.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  text = hex_text(code);
  return true;
}

bool has_column(const devices_table &devices, std::string_view key) {
  for (const std::string &column : devices.header) {
    if (trimmed(column) == key) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Builds the template with no device lines. The result follows built.refused and not the number of
// messages added.
bool check_template(std::string_view text, const std::string &name,
                    std::vector<std::string> &messages) {
  const block_build built = build_block_from_text(text);
  for (const build_message *message : built.problems()) {
    messages.push_back(name + ": " + message->text);
  }
  return !built.refused;
}

// Each row must have as many values as the header, which parse_devices_csv checks, since values
// are matched to names by position. Returns true only if this call added no message; messages
// already in the list do not count. After a header problem `blocks` is left as it was.
bool build_device_blocks(std::string_view template_text, const devices_table &devices,
                         const std::string &name, bool random_installcodes,
                         std::vector<device_block> &blocks, std::vector<std::string> &messages) {
  const std::size_t first_message = messages.size();
  check_header(devices, name, messages);
  const bool has_code_column = has_column(devices, INSTALLCODE_KEY);
  if (!has_column(devices, EXTENDED_ADDRESS_KEY)) {
    messages.push_back(name + ": header: no extended_address column; every device needs its own");
  }
  if (messages.size() != first_message) {
    return false;
  }
  // An installcode column takes precedence: random codes are made only when the table has none.
  const bool add_random_code = random_installcodes && !has_code_column;

  blocks.assign(devices.rows.size(), device_block{});
  // One flag per row, set when the address cell was unusable or the build reported a problem with
  // it. check_duplicates receives it beside the blocks, so the indexes must stay in step.
  std::vector<bool> address_refused(devices.rows.size(), false);
  std::string lines;
  std::vector<std::size_t> line_columns;  // the column of each extra line
  std::string code_text;
  for (std::size_t row = 0; row < devices.rows.size(); ++row) {
    const std::vector<std::string> &values = devices.rows[row];
    lines.clear();
    line_columns.clear();
    for (std::size_t column = 0; column < values.size(); ++column) {
      const std::string &key = devices.header[column];
      if (const char *why = unusable_value(key, values[column])) {
        messages.push_back(row_place(name, row) + ", column " + key + ": " + why);
        address_refused[row] = address_refused[row] || trimmed(key) == EXTENDED_ADDRESS_KEY;
        // Only this cell is left out. The row is still built from the others, so their problems
        // show in the same run.
        continue;
      }
      lines += key + " = " + values[column] + "\n";
      line_columns.push_back(column);
    }
    if (add_random_code) {
      if (!random_installcode(code_text)) {
        messages.push_back(row_place(name, row) + ": getrandom failed: " + std::strerror(errno));
        return false;
      }
      // Added after the cells' lines, so that their positions still match line_columns.
      lines += std::string(INSTALLCODE_KEY) + " = " + code_text + "\n";
    }
    const block_build built = build_block_from_text(template_text, lines);
    for (const build_message *message : built.problems()) {
      // Skipped cells have no line, so a line's index is not its column. If column 1 of three was
      // skipped, line_columns is {0, 2} and the second extra line leads to column 2.
      const std::size_t index = message->line - built.first_extra_line;
      const std::string &key = devices.header[line_columns.at(index)];
      messages.push_back(row_place(name, row) + ", column " + key + ": " + message->text);
      address_refused[row] = address_refused[row] || trimmed(key) == EXTENDED_ADDRESS_KEY;
    }
    device_block &block = blocks[row];
    // The built file begins with production_config_header. The block is kept without it, and
    // block_file_content puts it back.
    block.length = static_cast<std::uint8_t>(built.file.size() - production_config_header.size());
    std::copy(built.file.begin() + production_config_header.size(), built.file.end(),
              block.bytes.begin());
    // With no column, the code may still come from the template or the random line, so the
    // finished block is asked rather than the input.
    if (!has_code_column && !holds_installcode(block)) {
      messages.push_back(row_place(name, row) +
                         ": no install code; give an installcode column or --random-installcodes");
    }
  }
  // Runs after the loop because a duplicate can only be found by comparing the blocks of different
  // rows.
  check_duplicates(blocks, address_refused, name,
                   has_code_column ? std::string(INSTALLCODE_KEY) : "(template)", messages);
  return messages.size() == first_message;
}

// Reads the address from the built bytes, not the table's cell, so its text has one form however
// the cell was written.
std::string block_extended_address(const device_block &block) {
  return eui64_text(eui64_from_block(&block.bytes[OFFSET_EXTENDED_ADDRESS]));
}

std::string block_file_content(const device_block &block) {
  std::string content(production_config_header.begin(), production_config_header.end());
  // Only block.length bytes are written; what follows them in the array is not part of the block.
  content.append(reinterpret_cast<const char *>(block.bytes.data()), block.length);
  return content;
}

// Computes the CRC of the code stored in the block and compares it with the CRC stored there as
// little-endian, so a code counts as present only when the two agree.
bool holds_installcode(const device_block &block) {
  return load_le16(&block.bytes[OFFSET_INSTALLCODE_CRC]) ==
         installcode_crc(&block.bytes[OFFSET_INSTALLCODE]);
}
