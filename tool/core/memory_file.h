// A file in memory with no name in any directory (memfd), for a library that reads and writes
// files only by name: it opens the file's /proc/self/fd name. libsrecord reads bytes the caller
// already holds this way, and writes a text that the caller then publishes as a whole.
#ifndef MEMORY_FILE_H
#define MEMORY_FILE_H

#include <cstdint>
#include <span>
#include <string>

#include "unique_fd.h"

class memory_file {
 public:
  // Throws std::system_error when no memory file can be made.
  memory_file();
  memory_file(const memory_file &) = delete;
  memory_file &operator=(const memory_file &) = delete;

  // The name under which the file opens: /proc/self/fd/N.
  std::string name() const;

  // Write the whole content from the start, and read it back; throw std::system_error on
  // failure.
  void write_all(std::span<const std::uint8_t> bytes) const;
  std::string read_all() const;

 private:
  unique_fd fd_;
};

#endif
