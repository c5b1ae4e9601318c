// The devices table of a batch: a header row of input keys and one row of values per device.
#ifndef TOOL_CSV_TABLE_H
#define TOOL_CSV_TABLE_H

#include <string>
#include <string_view>
#include <vector>

struct devices_table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Parses RFC 4180 text (quoted fields, doubled quotes, CRLF or LF line ends) with libcsv. A UTF-8
// byte order mark at the start is dropped; empty lines are passed over. Returns false, after
// messages that name `name` and the row, when the text is malformed, has no header or no device
// row, or a row's field count differs from the header's.
bool parse_devices_csv(std::string_view text, const std::string &name, devices_table &devices,
                       std::vector<std::string> &messages);

// "devices.csv: row 3": a device row, 0 being the first under the header.
std::string row_place(const std::string &name, std::size_t row);

#endif
