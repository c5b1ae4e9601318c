// The devices table of a batch: a header row of input keys and one row of values per device,
// read in pieces so that a table of any size takes the same memory.
#ifndef TOOL_CSV_TABLE_H
#define TOOL_CSV_TABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct csv_parser;  // libcsv's

// libcsv in strict mode, spaces kept as part of fields, fed text in pieces: each whole row is
// handed to `row` (its strings are reused for the next row, so a row costs no allocation).
class csv_reader {
 public:
  using row_handler = std::function<void(const std::vector<std::string> &fields)>;
  csv_reader(char delimiter, row_handler row);
  ~csv_reader();
  csv_reader(const csv_reader &) = delete;
  csv_reader &operator=(const csv_reader &) = delete;

  // False when libcsv could not start; nothing else may be called then.
  bool started() const { return started_; }
  // Parses the next piece. False at text that is not CSV: error() tells why.
  bool parse(std::string_view piece);
  // After the last piece. False when the text ends inside a quoted field.
  bool finish();
  // The fields of the row being read so far: where a fault was found.
  std::size_t partial_fields() const { return used_; }
  std::string error() const;
  // After a piece: why the text passed MAX_CSV_FIELD or MAX_CSV_ROW, or "" while it has not.
  std::string cap_exceeded() const;

 private:
  static void field(void *data, std::size_t length, void *self);
  static void row_end(int terminator, void *self);
  std::unique_ptr<csv_parser> parser_;
  bool started_ = false;
  row_handler row_;
  std::vector<std::string> fields_;
  std::size_t used_ = 0;       // fields of the row so far
  std::size_t row_bytes_ = 0;  // of the fields of the row so far, a delimiter each
  bool field_too_long_ = false;
  bool row_too_long_ = false;
};

// The caps of a devices table: a field, and a row with its delimiters. A table of any number
// of rows reads in the same memory; a longer field or row is refused (a file that is no table,
// such as a device that gives zeros without end).
inline constexpr std::size_t MAX_CSV_FIELD = std::size_t{64} << 10;
inline constexpr std::size_t MAX_CSV_ROW = std::size_t{1} << 20;

// What one reading of the table found.
struct csv_reading {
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
// A stop signal (stop_signals) ends the reading as a handler's false does. The error is a file
// that could not be read: the system's reason, its errno the code.
result<csv_reading> read_devices_csv(int fd, const std::string &name, char delimiter,
                                     const csv_handlers &handlers,
                                     const std::function<void(std::string)> &message);

// Appends `field` to a line of CSV as RFC 4180 wants it: in quotes, with the quotes inside
// doubled (libcsv's writer), when it holds the delimiter, a quote or a line end; else as it is.
void append_csv_field(std::string &line, std::string_view field, char delimiter = ',');

// Appends `field` as append_csv_field does, for CSV that people open in a spreadsheet (an export,
// a manifest's x_ cells): a field that begins with '=', '+', '-', '@', a tab or a carriage
// return, which a spreadsheet would take as a formula, gets a single quote before it; so does one
// that begins with single quotes followed by such a character, so that unguarded_csv_cell gives
// every field back as it was.
void append_csv_text_field(std::string &line, std::string_view field, char delimiter = ',');
// A cell as append_csv_text_field wrote it, without the quote it added.
std::string_view unguarded_csv_cell(std::string_view cell);

// "devices.csv: row 3": a device row, 0 being the first under the header.
std::string row_place(const std::string &name, std::size_t row);

#endif
