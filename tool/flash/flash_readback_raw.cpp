// Reading raw files and pipes in pieces, for reading blocks back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "flash_readback_parts.h"
#include "status.h"

namespace readback_parts {

// Reads up to out.size() bytes at `offset` (or, when `offset` is null, from where the file
// stands), fewer only at its end. Returns the count, or -1 with errno.
long read_full(int fd, std::span<std::uint8_t> out, std::optional<std::uint64_t> offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        offset ? pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(*offset + done))
               : read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

error unreadable(const std::string &name, int code) {
  return {.message = "cannot read " + name + ": " + std::strerror(code),
          .code = code,
          .status = TOOL_USAGE_ERROR,
          .detail = std::strerror(code)};
}

// A failure whose message says it all.
error refusal(int status, const std::string &message) {
  return {.message = message, .code = 0, .status = status, .detail = message};
}

// Copies `first`, the bytes of a pipe read already, and what is left of it into an unnamed
// temporary file `fd`, so that it can be read at any offset. At most `limit` bytes.
result<std::uint64_t> copy_to_temporary(int source, int fd, const std::string &name,
                                        std::span<const std::uint8_t> first, std::uint64_t limit) {
  std::vector<std::uint8_t> piece(first.begin(), first.end());
  std::uint64_t size = 0;
  for (;;) {
    if (size + piece.size() > limit) {
      return refusal(TOOL_USAGE_ERROR, limit == ADDRESS_SPACE_END
                                           ? name + " is longer than 4 GiB: no flash dump"
                                           : name + " is longer than " + std::to_string(limit) +
                                                 " bytes, the readback limit");
    }
    if (const result<> written = write_all(fd, piece); !written) {
      return refusal(TOOL_USAGE_ERROR,
                     "cannot copy " + name + " to a temporary file: " + written.failure().message);
    }
    size += piece.size();
    piece.resize(PIECE_SIZE);
    const long n = read_full(source, piece, std::nullopt);
    if (n < 0) {
      return unreadable(name, errno);
    }
    if (n == 0) {
      return size;
    }
    piece.resize(static_cast<std::size_t>(n));
  }
}

// An unnamed file in TMPDIR (or /tmp), or -1 with errno.
int open_temporary() {
  const char *dir = std::getenv("TMPDIR");
  return open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// The block's length with its magic, as its len field gives it, when the head begins with the
// magic and len is a device type's.
std::optional<std::uint64_t> whole_block_size(std::span<const std::uint8_t> head) {
  const std::size_t len_at = MAGIC_SIZE + OFFSET_LEN;
  if (head.size() < len_at + 2 ||
      !std::equal(production_config_header.begin(), production_config_header.end(), head.begin())) {
    return std::nullopt;
  }
  const std::uint16_t len = load_le16(&head[len_at]);
  if (row_for_length(len) < 0) {
    return std::nullopt;
  }
  return MAGIC_SIZE + len;
}

// Whether the bytes of a raw file from `from` to its end are all erased, read in pieces; at
// most ADDRESS_SPACE_END of them. For a pipe (`size` null) it reads on from where it stands
// and sets `size` to the bytes seen, stopping at the first that is not erased.
result<bool> rest_is_erased(int fd, std::uint64_t from, std::optional<std::uint64_t> &size) {
  std::vector<std::uint8_t> piece(PIECE_SIZE);
  std::uint64_t at = from;
  while (!size || at < *size) {
    if (at - from > ADDRESS_SPACE_END) {
      size = size.value_or(at);
      return false;
    }
    const std::size_t want =
        size ? static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_SIZE, *size - at))
             : PIECE_SIZE;
    const long n = read_full(fd, std::span(piece).first(want),
                             size ? std::optional<std::uint64_t>(at) : std::nullopt);
    if (n < 0) {
      return system_error_of(errno);
    }
    if (n == 0) {
      break;
    }
    const auto got = std::span<const std::uint8_t>(piece).first(static_cast<std::size_t>(n));
    const auto programmed =
        std::find_if(got.begin(), got.end(), [](std::uint8_t b) { return b != ERASED_BYTE; });
    at += static_cast<std::uint64_t>(programmed - got.begin());
    if (programmed != got.end()) {
      size = std::max<std::uint64_t>(size.value_or(0), at + 1);
      return false;
    }
  }
  size = at;
  return true;
}

// Every magic in a raw file, read in pieces that overlap by the magic's length less one.
result<> scan_raw(int fd, std::uint64_t size, const std::string &name,
                  const std::function<void(readback_candidate &&)> &each, std::size_t &count) {
  std::vector<std::uint8_t> piece(PIECE_SIZE + MAGIC_SIZE - 1);
  for (std::uint64_t at = 0; at < size; at += PIECE_SIZE) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    const long n = read_full(fd, std::span(piece).first(want), at);
    if (n < 0) {
      return unreadable(name, errno);
    }
    const auto got = std::span<const std::uint8_t>(piece).first(static_cast<std::size_t>(n));
    for (const std::size_t found : find_magics(got)) {
      if (found >= PIECE_SIZE) {
        break;  // the next piece finds it
      }
      if (result<> read = raw_candidate(fd, size, at + found, name, each, count); !read) {
        return read;
      }
    }
  }
  return done();
}

result<> raw_candidate(int fd, std::uint64_t size, std::uint64_t offset, const std::string &name,
                       const std::function<void(readback_candidate &&)> &each, std::size_t &count) {
  readback_candidate c{.format = image_format::BIN,
                       .offset = offset,
                       .address = std::nullopt,
                       .head = std::vector<std::uint8_t>(HEAD_SIZE),
                       .size = size - offset,
                       .trailing = trailing_rule::IMAGE};
  const long got = read_full(fd, c.head, offset);
  if (got < 0) {
    return unreadable(name, errno);
  }
  c.head.resize(static_cast<std::size_t>(got));
  ++count;
  each(std::move(c));
  return done();
}

}  // namespace readback_parts
