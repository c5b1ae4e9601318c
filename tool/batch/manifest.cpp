// Manifest rows, from the bytes of a block, and the file they go into.
#include "manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bytes.h"
#include "csv_table.h"

namespace {

// Writes the manifest as CSV, gathering rows in buffer_ and passing them on in large pieces. The
// output is either a temporary file, which finish() renames to the final name, or a stream owned
// by the caller. open() or open_stream() comes first, then add() per device, then finish();
// abandon() drops whatever is unfinished. start() and manifest_row() walk the same
// IDENTITY_COLUMNS, which keeps header and rows in the same order.
constexpr std::size_t FLUSH_SIZE = 65536;

}  // namespace

std::string manifest_row(const device_identity &device, std::string_view file_name) {
  // The identity's texts are hexadecimal digits and a label: nothing in them to quote.
  std::string row(file_name);
  for (const identity_column &column : IDENTITY_COLUMNS) {
    row += ',';
    // `field` is a pointer to a member of device_identity, so a new entry in the table is enough
    // to add a column.
    row += device.*column.field;
  }
  for (const std::string &value : device.extra_values) {
    row += ',';
    append_csv_text_field(row, value);
  }
  row += "\r\n";
  return row;
}

std::string manifest_row(std::span<const std::uint8_t> block, std::string_view file_name) {
  return manifest_row(identity_of_block(block), file_name);
}

result<> manifest_writer::open(int dir_fd, const publish_settings &settings,
                               const std::vector<std::string> &extra_columns) {
  // Has to come before dir_fd_ and temporary_ change, as it removes an earlier unfinished file by
  // their old values.
  abandon();
  dir_fd_ = dir_fd;
  settings_ = settings;
  temporary_ = temporary_name(MANIFEST_NAME);
  // The umask is taken off by hand because fchmod() below does not apply it: 0666 with umask 022
  // gives 0644.
  const mode_t mode = settings.replace
                          ? replacement_mode(dir_fd, std::string(MANIFEST_NAME), settings.mode)
                          : settings.mode & ~process_umask();
  fd_.reset(openat(dir_fd, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd_.valid()) {
    return system_error_of(errno);
  }
  // openat() masks the mode with the umask, so a replacement's mode could lose bits without this.
  if (fchmod(fd_.get(), mode) != 0) {
    return system_error_of(errno);
  }
  start(extra_columns);
  return done();
}

void manifest_writer::open_stream(FILE *stream, const std::vector<std::string> &extra_columns) {
  abandon();
  stream_ = stream;
  start(extra_columns);
}

void manifest_writer::start(const std::vector<std::string> &extra_columns) {
  buffer_ = MANIFEST_FILE_NAME_COLUMN;
  for (const identity_column &column : IDENTITY_COLUMNS) {
    buffer_ += ',';
    buffer_ += column.name;
  }
  for (const std::string &name : extra_columns) {
    buffer_ += ',';
    append_csv_field(buffer_, name);
  }
  buffer_ += "\r\n";
}

// `extra_values` must match the `extra_columns` given at opening in number and order; nothing here
// compares them.
result<> manifest_writer::add(std::span<const std::uint8_t> block, std::string_view file_name,
                              const std::vector<std::string_view> &extra_values) {
  device_identity device = identity_of_block(block);
  device.extra_values.assign(extra_values.begin(), extra_values.end());
  buffer_ += manifest_row(device, file_name);
  return buffer_.size() >= FLUSH_SIZE ? flush_buffer() : done();
}

result<> manifest_writer::flush_buffer() {
  if (stream_ != nullptr) {
    // Cleared so that an older error is not taken for this one. A short write that sets no errno
    // is reported as EIO.
    errno = 0;
    const bool written = std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) == buffer_.size();
    buffer_.clear();
    return written ? done() : system_error_of(errno != 0 ? errno : EIO);
  }
  if (result<> written = write_all(fd_.get(), buffer_); !written) {
    return written;
  }
  buffer_.clear();
  return done();
}

result<> manifest_writer::finish() {
  if (stream_ != nullptr) {
    int error = flush_buffer().code();
    errno = 0;
    if (error == 0 && std::fflush(stream_) != 0) {
      error = errno != 0 ? errno : EIO;
    }
    stream_ = nullptr;
    return from_errno(error);
  }
  // Each step runs only if those before it succeeded. The data is synced before the rename, so the
  // final name does not appear ahead of the contents.
  int error = flush_buffer().code();
  if (error == 0 && settings_.sync && fsync(fd_.get()) != 0) {
    error = errno;
  }
  // The file is closed even after an error, but the first error is the one kept.
  if (const int closed = fd_.close(); error == 0) {
    error = closed;
  }
  if (error == 0) {
    const std::string name(MANIFEST_NAME);
    // Without `replace`, a manifest that is already there makes the rename fail and stays as it
    // is.
    error = settings_.replace
                ? (renameat(dir_fd_, temporary_.c_str(), dir_fd_, name.c_str()) == 0 ? 0 : errno)
                : rename_no_replace(dir_fd_, temporary_, name).code();
    if (error == 0) {
      // The name no longer exists after the rename; clearing it keeps a later abandon() from
      // trying to remove it.
      temporary_.clear();
    }
  }
  if (error != 0) {
    abandon();
  }
  return from_errno(error);
}

// May be called in any state and more than once: an empty temporary_ means there is no file to
// remove.
void manifest_writer::abandon() {
  stream_ = nullptr;  // not ours to close
  fd_.reset();
  if (!temporary_.empty()) {
    unlinkat(dir_fd_, temporary_.c_str(), 0);
    temporary_.clear();
  }
}
