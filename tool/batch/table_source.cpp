// The devices table of a batch, from a file or from a row count.
#include "table_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// A table is either a descriptor or a bare row count, and rewind() and read() tell the two apart
// by whether the descriptor is valid. open() keeps a failure in usable_ instead of returning it,
// so a caller looks there first: a table that failed to open has no descriptor and would read as
// one without rows. Between two passes comes rewind().
table_source table_source::open(const std::string &path) {
  table_source table;
  table.name_ = path;
  // Standard input through a copy of its descriptor: the table closes what it holds.
  table.fd_.reset(path == "-" ? dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!table.fd_.valid()) {
    table.usable_ = system_error_of(errno);
    return table;
  }
  // Standard input may already stand past byte 0, so later passes return to this offset, not to 0.
  table.start_ = lseek(table.fd_.get(), 0, SEEK_CUR);
  if (table.start_ < 0) {
    const int code = errno;
    table.usable_ =
        error{.message = std::string(std::strerror(code)) + " (it is read twice: give a file)",
              .code = code,
              .status = 0,
              .detail = {}};
  }
  return table;
}

table_source table_source::rows_without_columns(std::size_t rows, std::string name) {
  table_source table;
  table.name_ = std::move(name);
  table.rows_ = rows;
  return table;
}

result<> table_source::rewind() const {
  if (fd_.valid() && lseek(fd_.get(), start_, SEEK_SET) < 0) {
    return system_error_of(errno);
  }
  return done();
}

result<csv_reading> table_source::read(char delimiter, const csv_handlers &handlers,
                                       const std::function<void(std::string)> &message) const {
  if (fd_.valid()) {
    return read_devices_csv(fd_.get(), name_, delimiter, handlers, message);
  }
  csv_reading reading;
  // The empty header comes before the rows, as for a file.
  handlers.header({});
  const std::vector<std::string> no_fields;
  for (std::size_t row = 0; row < rows_; ++row) {
    if (!handlers.row(row, no_fields)) {
      break;
    }
  }
  reading.rows = rows_;
  return reading;
}
