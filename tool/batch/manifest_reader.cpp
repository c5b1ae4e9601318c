// manifest.csv read back with libcsv, every row checked against itself.
#include "manifest_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "bytes.h"
#include "csv_table.h"
#include "manifest.h"
#include "utf8.h"

namespace {

// Turns manifest text into records in stages: the CSV reader splits the whole text into rows,
// map_columns finds from the header where each column is, and read_row fills one record per row
// through that map. A fault in the CSV or the header ends the parse at once, because no field
// could be placed after it, while faults in rows are gathered so that one run reports them all.
// Messages are added to the caller's vector, and the header and the rows pass when it has not
// grown.
constexpr std::string_view EXTRA_PREFIX = "x_";

// Where each column is, or a message per problem of the header.
struct column_map {
  std::size_t file_name = 0;
  // Parallel to IDENTITY_COLUMNS: entry i is the place of that table's column i, empty when the
  // header lacks it.
  std::array<std::optional<std::size_t>, IDENTITY_COLUMNS.size()> identity{};
  // In header order; the extra names and each record's extra values both follow it, so their
  // indexes agree.
  std::vector<std::size_t> extras;
};

bool map_columns(const std::vector<std::string> &header, const std::string &name,
                 column_map &columns, std::vector<std::string> &messages) {
  // The vector may already hold messages, so only growth from here counts as failure.
  const std::size_t first_message = messages.size();
  std::optional<std::size_t> file_name;
  // The views point into the header's strings, which must stay unchanged while the map is used.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t column = 0; column < header.size(); ++column) {
    const std::string &key = header[column];
    const std::string where = name + ": header, column " + std::to_string(column + 1) + ": ";
    // A repeated name is skipped before it is matched, so the first place stands: file_name at
    // indexes 0 and 6 gives "column 7" and "is also column 1".
    if (const auto [it, added] = seen.emplace(key, column); !added) {
      std::string message = where;
      message += '"' + escape_bytes(key) + "\" is also column " + std::to_string(it->second + 1);
      messages.push_back(std::move(message));
      continue;
    }
    const auto *identity = std::find_if(IDENTITY_COLUMNS.begin(), IDENTITY_COLUMNS.end(),
                                        [&key](const identity_column &c) { return c.name == key; });
    if (key == MANIFEST_FILE_NAME_COLUMN) {
      file_name = column;
    } else if (identity != IDENTITY_COLUMNS.end()) {
      columns.identity[static_cast<std::size_t>(identity - IDENTITY_COLUMNS.begin())] = column;
    } else if (key.starts_with(EXTRA_PREFIX) && key.size() > EXTRA_PREFIX.size()) {
      columns.extras.push_back(column);
    } else {
      std::string message = where;
      message +=
          "unknown column \"" + escape_bytes(key) + "\"; the names of extra columns start with x_";
      messages.push_back(std::move(message));
    }
  }
  if (!file_name) {
    messages.push_back(name + ": header: no " + std::string(MANIFEST_FILE_NAME_COLUMN) + " column");
  } else {
    columns.file_name = *file_name;
  }
  for (std::size_t i = 0; i < IDENTITY_COLUMNS.size(); ++i) {
    if (!columns.identity[i] && !IDENTITY_COLUMNS[i].optional) {
      messages.push_back(name + ": header: no " + std::string(IDENTITY_COLUMNS[i].name) +
                         " column");
    }
  }
  return messages.size() == first_message;
}

// Checks one row and fills its record. Each message names the row and the column.
bool read_row(const std::vector<std::string> &header, const std::vector<std::string> &fields,
              const column_map &columns, const std::string &where, manifest_record &record,
              std::vector<std::string> &messages) {
  // Every column is checked even after a failure, so one row can give several messages.
  const std::size_t first_message = messages.size();
  // The indexes fit because parse_manifest skips rows whose field count differs from the header's.
  record.file_name = fields[columns.file_name];
  // Follows the table's order, not the header's, so what a column's read finds in the record does
  // not depend on how the file orders its columns.
  for (std::size_t i = 0; i < IDENTITY_COLUMNS.size(); ++i) {
    if (!columns.identity[i]) {
      continue;
    }
    const identity_column &column = IDENTITY_COLUMNS[i];
    if (const result<> read = column.read(fields[*columns.identity[i]], record); !read) {
      std::string message = where;
      message += ", column ";
      message += column.name;
      message += ": " + read.failure().message;
      messages.push_back(std::move(message));
    }
  }
  // Upper case, as the label files are named.
  if (const std::optional<std::uint64_t> address = parse_eui64(record.extended_address)) {
    // Done after the columns are read, so a lower-case label is still compared with the address as
    // written. It also lets the duplicate check in parse_manifest match addresses that differ only
    // in case.
    record.extended_address = eui64_text(*address);
  }
  record.extra_values.clear();
  std::vector<std::string_view> characters;
  for (const std::size_t column : columns.extras) {
    if (!utf8_characters(fields[column], characters)) {
      messages.push_back(where + ", column " + escape_bytes(header[column]) +
                         ": not UTF-8 text on one line");
    }
    // Takes off the guard that the writer puts before values a spreadsheet would run as formulas.
    record.extra_values.emplace_back(unguarded_csv_cell(fields[column]));
  }
  return messages.size() == first_message;
}

}  // namespace

bool parse_manifest(std::string_view text, const std::string &given_name, manifest &result,
                    std::vector<std::string> &messages) {
  const std::string name = escape_bytes(given_name);  // as the messages show it
  result = manifest{};
  // Left in place, the mark would become part of the first column's name and make it unknown.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  // With the header at index 0, a row's index here is also its number in the messages.
  std::vector<std::vector<std::string>> rows;  // the header first
  csv_reader reader(',',
                    [&rows](const std::vector<std::string> &fields) { rows.push_back(fields); });
  if (!reader.started()) {
    messages.push_back(name + ": cannot start the CSV parser");
    return false;
  }
  // finish() delivers a last row that has no line end, and finds a quoted field that was never
  // closed.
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
  // The enumerator serves as an index, so identity_field must keep the order of IDENTITY_COLUMNS.
  result.has_link_key =
      columns.identity[static_cast<std::size_t>(identity_field::LINK_KEY)].has_value();
  const std::size_t first_message = messages.size();
  // Holds only rows that passed read_row, each address with the first row that gave it.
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
  // After a failure the result still holds the rows that passed, so callers must look at the
  // return value.
  return messages.size() == first_message;
}
