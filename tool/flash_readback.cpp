// Finding and reading blocks in files; see flash_readback.h.
#include "flash_readback.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "bytes.h"
#include "status.h"

namespace {

// What a verdict reads of a candidate: the magic, the largest block, and one byte more to tell
// of bytes after it.
constexpr std::size_t HEAD_SIZE = MAGIC_SIZE + PRODUCTION_CONFIG_MAX_SIZE + 1;

// Raw files are read in pieces of this size.
constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;

// A file open for reading, by descriptor, closed at the end when it was opened here.
class input_file {
 public:
  explicit input_file(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~input_file() {
    if (owned_ && fd_ >= 0) {
      close(fd_);
    }
  }
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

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

readback_failure unreadable(const std::string &name, int error) {
  return {TOOL_USAGE_ERROR, "cannot read " + name + ": " + std::strerror(error),
          std::strerror(error)};
}

// A failure whose message says it all.
readback_failure refusal(int status, const std::string &message) {
  return {status, message, message};
}

// Copies `first`, the bytes of a pipe read already, and what is left of it into an unnamed
// temporary file `fd`, so that it can be read at any offset. At most ADDRESS_SPACE_END bytes:
// no dump of 32-bit flash is longer.
std::optional<readback_failure> copy_to_temporary(int source, int fd, const std::string &name,
                                                  std::span<const std::uint8_t> first,
                                                  std::uint64_t &size) {
  std::vector<std::uint8_t> piece(first.begin(), first.end());
  size = 0;
  for (;;) {
    if (size + piece.size() > ADDRESS_SPACE_END) {
      return refusal(TOOL_USAGE_ERROR, name + " is longer than 4 GiB: no flash dump");
    }
    for (std::size_t done = 0; done < piece.size();) {
      const ssize_t n = write(fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno != EINTR) {
        return refusal(TOOL_USAGE_ERROR, "cannot copy " + name + " to a temporary " +
                                             "file: " + std::strerror(errno));
      }
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    size += piece.size();
    piece.resize(PIECE_SIZE);
    const long n = read_full(source, piece, std::nullopt);
    if (n < 0) {
      return unreadable(name, errno);
    }
    if (n == 0) {
      return std::nullopt;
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
bool rest_is_erased(int fd, std::uint64_t from, std::optional<std::uint64_t> &size, int &error) {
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
      error = errno;
      return false;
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

// The image's bytes from `from`, 0xFF in its gaps, up to HEAD_SIZE and not past `end`.
std::vector<std::uint8_t> image_head(const flash_image &image, std::uint64_t from,
                                     std::uint64_t end) {
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(HEAD_SIZE, end - from)), ERASED_BYTE);
  for (std::size_t i = 0; i < head.size(); ++i) {
    head[i] = image.at(static_cast<std::uint32_t>(from + i)).value_or(ERASED_BYTE);
  }
  return head;
}

// A HEX or S-record image, mapped and read whole.
std::optional<readback_failure> read_image_candidates(
    int fd, std::uint64_t size, const std::string &name, const readback_options &options,
    image_format format, const std::function<void(readback_candidate &&)> &each,
    std::size_t &count) {
  if (options.offset) {
    return refusal(TOOL_USAGE_ERROR,
                   name + " is " + (format == image_format::IHEX ? "Intel HEX" : "S-records") +
                       ": --offset is for raw dumps, give --address");
  }
  void *map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    return unreadable(name, errno);
  }
  flash_image image;
  image_format read_format{};
  std::string error;
  const bool ok =
      read_image({static_cast<const std::uint8_t *>(map), static_cast<std::size_t>(size)}, name,
                 image, read_format, error);
  munmap(map, static_cast<std::size_t>(size));
  if (!ok) {
    return refusal(TOOL_INVALID, error);
  }
  if (image.empty()) {
    return refusal(TOOL_INVALID, name + " holds no data");
  }
  const std::uint64_t end =
      std::uint64_t{image.runs().rbegin()->first} + image.runs().rbegin()->second.size();
  auto candidate_at = [&](std::uint32_t address, trailing_rule trailing) {
    readback_candidate c{.format = format,
                         .offset = std::nullopt,
                         .address = address,
                         .head = image_head(image, address, end),
                         .size = end - address,
                         .trailing = trailing};
    ++count;
    each(std::move(c));
  };
  if (options.scan) {
    for (const auto &[start, bytes] : image.runs()) {
      for (const std::size_t at : find_magics(bytes)) {
        candidate_at(static_cast<std::uint32_t>(start + at), trailing_rule::IMAGE);
      }
    }
    return std::nullopt;
  }
  if (options.address) {
    if (!image.at(*options.address)) {
      return refusal(TOOL_INVALID, name + " holds no data at " + address_text(*options.address));
    }
    candidate_at(*options.address, trailing_rule::IMAGE);
    return std::nullopt;
  }
  const std::uint32_t start = image.runs().begin()->first;
  const std::vector<std::uint8_t> head = image_head(image, start, end);
  const std::optional<std::uint64_t> wanted = whole_block_size(head);
  const bool erased = wanted && end - start > *wanted &&
                      !first_programmed(image, static_cast<std::uint32_t>(start + *wanted),
                                        static_cast<std::size_t>(end - start - *wanted));
  candidate_at(start, erased ? trailing_rule::ERASED : trailing_rule::NONE);
  return std::nullopt;
}

// Every magic in a raw file, read in pieces that overlap by the magic's length less one.
std::optional<readback_failure> scan_raw(int fd, std::uint64_t size, const std::string &name,
                                         const std::function<void(readback_candidate &&)> &each,
                                         std::size_t &count) {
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
      readback_candidate c{.format = image_format::BIN,
                           .offset = at + found,
                           .address = std::nullopt,
                           .head = std::vector<std::uint8_t>(HEAD_SIZE),
                           .size = size - (at + found),
                           .trailing = trailing_rule::IMAGE};
      const long head = read_full(fd, c.head, at + found);
      if (head < 0) {
        return unreadable(name, errno);
      }
      c.head.resize(static_cast<std::size_t>(head));
      ++count;
      each(std::move(c));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string candidate_label(const std::string &name, const readback_candidate &candidate) {
  const std::string &shown = name;  // escaped where it is printed
  if (candidate.offset) {
    return shown + " at offset " + std::to_string(*candidate.offset) + " (" +
           address_text(*candidate.offset) + ")";
  }
  if (candidate.address && candidate.format != image_format::BIN) {
    return shown + " at " + address_text(*candidate.address);
  }
  return shown;
}

std::optional<readback_failure> read_back(const std::string &path, const readback_options &options,
                                          const std::function<void(readback_candidate &&)> &each,
                                          std::size_t &count) {
  count = 0;
  const std::string name = path == "-" ? "standard input" : escape_bytes(path);
  const bool is_stdin = path == "-";
  input_file file(is_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC), !is_stdin);
  if (file.fd() < 0) {
    return unreadable(name, errno);
  }
  struct stat status {};
  if (fstat(file.fd(), &status) != 0) {
    return unreadable(name, errno);
  }
  std::optional<std::uint64_t> size;
  if (S_ISREG(status.st_mode)) {
    size = static_cast<std::uint64_t>(status.st_size);
  } else if (S_ISBLK(status.st_mode)) {
    const off_t end = lseek(file.fd(), 0, SEEK_END);
    if (end < 0) {
      return unreadable(name, errno);
    }
    size = static_cast<std::uint64_t>(end);
  }
  std::vector<std::uint8_t> head(HEAD_SIZE);
  const long n = read_full(file.fd(), head, size ? std::optional<std::uint64_t>(0) : std::nullopt);
  if (n < 0) {
    return unreadable(name, errno);
  }
  head.resize(static_cast<std::size_t>(n));
  const image_format format = detect_format(head);
  // A pipe read at offsets, or whole for libsrecord, is first copied to a temporary file.
  const bool copied = !size && (options.any() || format != image_format::BIN);
  const input_file copy(copied ? open_temporary() : -1, true);
  if (copied) {
    if (copy.fd() < 0) {
      return refusal(TOOL_USAGE_ERROR, "cannot read " + name + " at offsets: no temporary file: " +
                                           std::strerror(errno));
    }
    std::uint64_t copied_size = 0;
    if (auto failure = copy_to_temporary(file.fd(), copy.fd(), name, head, copied_size)) {
      return failure;
    }
    size = copied_size;
  }
  const int fd = copied ? copy.fd() : file.fd();
  if (format != image_format::BIN) {
    try {
      return read_image_candidates(fd, *size, name, options, format, each, count);
    } catch (const std::system_error &error) {
      return refusal(TOOL_USAGE_ERROR, "cannot read " + name + ": " + error.what());
    }
  }
  if (options.scan) {
    return scan_raw(fd, *size, name, each, count);
  }
  if (options.offset || options.address) {
    const std::uint64_t offset = options.offset ? *options.offset : *options.address;
    if (offset >= *size) {
      return refusal(TOOL_USAGE_ERROR, name + " has " + std::to_string(*size) +
                                           " bytes: nothing at offset " + std::to_string(offset));
    }
    readback_candidate c{.format = image_format::BIN,
                         .offset = offset,
                         .address = std::nullopt,
                         .head = std::vector<std::uint8_t>(HEAD_SIZE),
                         .size = *size - offset,
                         .trailing = trailing_rule::IMAGE};
    const long got = read_full(fd, c.head, offset);
    if (got < 0) {
      return unreadable(name, errno);
    }
    c.head.resize(static_cast<std::size_t>(got));
    ++count;
    each(std::move(c));
    return std::nullopt;
  }
  // The file read as the block: what follows it must be erased flash, if anything.
  readback_candidate c{.format = image_format::BIN,
                       .offset = std::nullopt,
                       .address = std::nullopt,
                       .head = std::move(head),
                       .size = size.value_or(0),
                       .trailing = trailing_rule::NONE};
  const std::optional<std::uint64_t> wanted = whole_block_size(c.head);
  const bool longer = size ? *size > c.head.size() : c.head.size() == HEAD_SIZE;
  if (!size) {
    c.size = c.head.size();  // past the largest block, the byte more tells of trailing bytes
  }
  if (wanted && (longer || c.size > *wanted) &&
      is_erased(std::span<const std::uint8_t>(c.head).subspan(
          std::min<std::size_t>(c.head.size(), static_cast<std::size_t>(*wanted))))) {
    int error = 0;
    std::optional<std::uint64_t> total = size;
    const std::uint64_t from = size ? c.head.size() : 0;
    if (!longer || rest_is_erased(file.fd(), from, total, error)) {
      c.trailing = trailing_rule::ERASED;
    } else if (error != 0) {
      return unreadable(name, error);
    }
    c.size = size ? *size : c.head.size() + total.value_or(0);
  }
  ++count;
  each(std::move(c));
  return std::nullopt;
}
