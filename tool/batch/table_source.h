// Where a batch reads its devices table: a file, opened once and read once per pass from its
// start, named in every message as the user gave it; or no file at all, only a number of rows
// without columns (a registry batch of --count devices, every value from the template, the
// registry's addresses and random install codes).
#ifndef TOOL_TABLE_SOURCE_H
#define TOOL_TABLE_SOURCE_H

#include <cstddef>
#include <string>

#include "csv_table.h"
#include "result.h"
#include "unique_fd.h"

class table_source {
 public:
  // The file at `path` ("-": standard input), opened now and named `path` in messages. A file
  // that cannot be opened, or whose start cannot be found again, is reported by the batch.
  static table_source open(const std::string &path);
  // No file: `rows` device rows without columns, named `name` in messages.
  static table_source rows_without_columns(std::size_t rows, std::string name);

  const std::string &name() const { return name_; }
  // Whether the file opened and its start can be found again; else the error the batch reports
  // when it comes to the table, its code the errno: the system's reason, with " (it is read
  // twice: give a file)" for a file whose offset cannot be set back (a pipe).
  const result<> &usable() const { return usable_; }

  // Back to the table's start for another pass; the error is the system's reason.
  result<> rewind() const;
  // One pass over the table from where it stands, as read_devices_csv reads a file.
  result<csv_reading> read(char delimiter, const csv_handlers &handlers,
                           const std::function<void(std::string)> &message) const;

 private:
  table_source() = default;
  unique_fd fd_;
  std::string name_;
  result<> usable_;
  off_t start_ = 0;
  std::size_t rows_ = 0;  // with no file
};

#endif
