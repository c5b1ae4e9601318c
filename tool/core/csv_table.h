// The devices table of a batch: a header row of input keys and one row of values per device,
// read in pieces so that a table of any size takes the same memory.
#ifndef TOOL_CSV_TABLE_H
#define TOOL_CSV_TABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The caps of a devices table: a field, and a row with its delimiters. A table of any number
// of rows reads in the same memory; a longer field or row is refused (a file that is no table,
// such as a device that gives zeros without end).
inline constexpr std::size_t MAX_CSV_FIELD = std::size_t{64} << 10;
inline constexpr std::size_t MAX_CSV_ROW = std::size_t{1} << 20;

// What one reading of the table found.
struct csv_reading {
  bool readable = true;        // false: `error` tells why the file could not be read
  std::string error;           // the system's message
  bool valid = true;           // false: messages were given about the table's shape
  std::size_t rows = 0;        // device rows, with a field count equal to the header's or not
  std::uint64_t checksum = 0;  // of every byte read: two readings of one content give one sum
};

// Called with the header, then with each device row (0 being the first under the header) whose
// field count is the header's. Returns false to stop the reading (a signal, say).
struct csv_handlers {
  std::function<void(const std::vector<std::string> &header)> header;
  std::function<bool(std::size_t row, const std::vector<std::string> &fields)> row;
};

// Reads RFC 4180 text (quoted fields, doubled quotes, CRLF or LF line ends) from the open file
// `fd` with libcsv, 64 KiB at a time, from where the file offset is. Fields are separated by
// `delimiter`. A UTF-8 byte order mark at the start is dropped; empty lines are passed over.
// Messages (through `message`) name `name` and the row: text that is not CSV, no header, no
// device row, a row whose field count differs from the header's, a field or row past its cap.
// A stop signal (stop_signals) ends the reading as a handler's false does.
csv_reading read_devices_csv(int fd, const std::string &name, char delimiter,
                             const csv_handlers &handlers,
                             const std::function<void(std::string)> &message);

// Appends `field` to a line of CSV as RFC 4180 wants it: in quotes, with the quotes inside
// doubled (libcsv's writer), when it holds the delimiter, a quote or a line end; else as it is.
void append_csv_field(std::string &line, std::string_view field, char delimiter = ',');

// "devices.csv: row 3": a device row, 0 being the first under the header.
std::string row_place(const std::string &name, std::size_t row);

#endif
