// manifest.csv read back with libcsv, every row checked against itself.
#include "manifest_reader.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "bytes.h"
#include "csv_table.h"
#include "manifest.h"
#include "production_config.h"
#include "production_config_secur.h"
#include "utf8.h"

namespace {

constexpr std::string_view EXTRA_PREFIX = "x_";
constexpr std::string_view LINK_KEY_COLUMN = "link_key";

// The columns every manifest has, in the order the batch writes them.
enum column_index : std::size_t {
  FILE_NAME,
  EXTENDED_ADDRESS,
  INSTALLCODE_AND_CRC,
  BLOCK_CHECKSUM,
  LABEL,
  REQUIRED_COLUMNS
};
constexpr std::array<std::string_view, REQUIRED_COLUMNS> REQUIRED_NAMES = {
    "file_name", "extended_address", "installcode_and_crc", "block_checksum", "label"};

// Where each column is, or a message per problem of the header.
struct column_map {
  std::array<std::size_t, REQUIRED_COLUMNS> required{};
  std::optional<std::size_t> link_key;
  std::vector<std::size_t> extras;
};

bool map_columns(const std::vector<std::string> &header, const std::string &name,
                 column_map &columns, std::vector<std::string> &messages) {
  const std::size_t first_message = messages.size();
  std::array<std::optional<std::size_t>, REQUIRED_COLUMNS> found{};
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t column = 0; column < header.size(); ++column) {
    const std::string &key = header[column];
    const std::string where = name + ": header, column " + std::to_string(column + 1) + ": ";
    if (const auto [it, added] = seen.emplace(key, column); !added) {
      std::string message = where;
      message += '"' + key + "\" is also column " + std::to_string(it->second + 1);
      messages.push_back(std::move(message));
      continue;
    }
    const auto *required = std::find(REQUIRED_NAMES.begin(), REQUIRED_NAMES.end(), key);
    if (required != REQUIRED_NAMES.end()) {
      found[static_cast<std::size_t>(required - REQUIRED_NAMES.begin())] = column;
    } else if (key == LINK_KEY_COLUMN) {
      columns.link_key = column;
    } else if (key.starts_with(EXTRA_PREFIX) && key.size() > EXTRA_PREFIX.size()) {
      columns.extras.push_back(column);
    } else {
      std::string message = where;
      message += "unknown column \"" + key + "\"; the names of extra columns start with x_";
      messages.push_back(std::move(message));
    }
  }
  for (std::size_t i = 0; i < REQUIRED_COLUMNS; ++i) {
    if (!found[i]) {
      messages.push_back(name + ": header: no " + std::string(REQUIRED_NAMES[i]) + " column");
    } else {
      columns.required[i] = *found[i];
    }
  }
  return messages.size() == first_message;
}

// Checks one row and fills its record. Each message names the row and the column.
bool read_row(const std::vector<std::string> &header, const std::vector<std::string> &fields,
              const column_map &columns, const std::string &where, manifest_record &record,
              std::vector<std::string> &messages) {
  const std::size_t first_message = messages.size();
  auto refuse = [&](column_index column, const std::string &why) {
    messages.push_back(where + ", column " + std::string(REQUIRED_NAMES[column]) + ": " + why);
  };
  const std::string &address = fields[columns.required[EXTENDED_ADDRESS]];
  const std::string &code = fields[columns.required[INSTALLCODE_AND_CRC]];
  record.file_name = fields[columns.required[FILE_NAME]];
  record.block_checksum = fields[columns.required[BLOCK_CHECKSUM]];
  record.label = fields[columns.required[LABEL]];
  record.installcode_and_crc_text = code;

  const std::optional<std::uint64_t> address_value = parse_eui64(address);
  // Upper case, as the label files are named.
  record.extended_address = address_value ? eui64_text(*address_value) : address;
  if (!address_value) {
    refuse(EXTENDED_ADDRESS, "\"" + address + "\" is not 16 hexadecimal digits");
  }
  const bool code_hex = parse_hex(code, record.installcode_and_crc);
  bool code_ok = code_hex;
  if (!code_hex) {
    refuse(INSTALLCODE_AND_CRC, "\"" + code + "\" is not 36 hexadecimal digits");
  } else {
    const std::uint8_t *bytes = record.installcode_and_crc.data();
    const std::uint16_t crc = installcode_crc(bytes);
    if (load_le16(bytes + INSTALLCODE_SIZE) != crc) {
      const std::array<std::uint8_t, 2> stored = {static_cast<std::uint8_t>(crc & 0xFFU),
                                                  static_cast<std::uint8_t>(crc >> 8)};
      refuse(INSTALLCODE_AND_CRC, "the CRC digits " + code.substr(2 * INSTALLCODE_SIZE) +
                                      " do not match the install code, whose CRC-16/X-25 0x" +
                                      hex_number(crc, 4) + " is stored low byte first as " +
                                      hex_text(stored));
      code_ok = false;
    }
  }
  // A label is compared only with fields that are what they should be.
  const std::string expected_label = label_string(address, code);
  if (address_value && code_hex && record.label != expected_label) {
    refuse(LABEL, "\"" + record.label +
                      "\" does not match the row's extended address and install code; it "
                      "should be \"" +
                      expected_label + "\"");
  }
  if (code_ok) {
    record.link_key = link_key(record.installcode_and_crc);
  }
  if (columns.link_key) {
    const std::string &key_text = fields[*columns.link_key];
    link_key_bytes given{};
    const std::string column_where = where + ", column link_key: ";
    if (!parse_hex(key_text, given)) {
      messages.push_back(column_where + "\"" + key_text + "\" is not 32 hexadecimal digits");
    } else if (code_ok && given != record.link_key) {
      messages.push_back(column_where + "not the link key derived from the row's install code");
    }
  }
  record.extra_values.clear();
  std::vector<std::string_view> characters;
  for (const std::size_t column : columns.extras) {
    if (!utf8_characters(fields[column], characters)) {
      messages.push_back(where + ", column " + header[column] + ": not UTF-8 text on one line");
    }
    record.extra_values.emplace_back(unguarded_csv_cell(fields[column]));
  }
  return messages.size() == first_message;
}

}  // namespace

bool parse_manifest(std::string_view text, const std::string &name, manifest &result,
                    std::vector<std::string> &messages) {
  result = manifest{};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  std::vector<std::vector<std::string>> rows;  // the header first
  csv_reader reader(',',
                    [&rows](const std::vector<std::string> &fields) { rows.push_back(fields); });
  if (!reader.started()) {
    messages.push_back(name + ": cannot start the CSV parser");
    return false;
  }
  if (!reader.parse(text) || !reader.finish()) {
    // The fields before the fault are whole; the fault is in the next one.
    const std::size_t partial = reader.partial_fields();
    const std::string row =
        rows.empty() ? std::string("header") : "row " + std::to_string(rows.size());
    std::string column = "column " + std::to_string(partial + 1);
    if (!rows.empty() && partial < rows.front().size()) {
      column += " (" + rows.front()[partial] + ")";
    }
    messages.push_back(name + ": " + row + ", " + column + ": not valid CSV (" + reader.error() +
                       ")");
    return false;
  }
  if (rows.empty()) {
    messages.push_back(name + ": no header row");
    return false;
  }
  const std::vector<std::string> &header = rows.front();
  column_map columns;
  if (!map_columns(header, name, columns, messages)) {
    return false;
  }
  if (rows.size() == 1) {
    messages.push_back(name + ": no device rows under the header");
    return false;
  }
  for (const std::size_t column : columns.extras) {
    result.extra_names.push_back(header[column]);
  }
  result.has_link_key = columns.link_key.has_value();
  const std::size_t first_message = messages.size();
  std::unordered_map<std::string, std::size_t> addresses;
  for (std::size_t row = 1; row < rows.size(); ++row) {
    const std::vector<std::string> &fields = rows[row];
    const std::string where = name + ": row " + std::to_string(row);
    if (fields.size() != header.size()) {
      messages.push_back(where + ": " + std::to_string(fields.size()) + " fields, the header has " +
                         std::to_string(header.size()));
      continue;
    }
    manifest_record record;
    record.row = row;
    if (!read_row(header, fields, columns, where, record, messages)) {
      continue;
    }
    if (const auto [it, added] = addresses.emplace(record.extended_address, row); !added) {
      messages.push_back(where + ", column extended_address: extended address " +
                         record.extended_address + " is also given in row " +
                         std::to_string(it->second));
      continue;
    }
    result.records.push_back(std::move(record));
  }
  return messages.size() == first_message;
}
