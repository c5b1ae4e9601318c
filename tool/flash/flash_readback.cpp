// Finding and reading blocks in files; see flash_readback.h.
#include "flash_readback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "bytes.h"
#include "flash_readback_parts.h"
#include "status.h"

using namespace readback_parts;  // NOLINT(google-build-using-namespace): its own parts

namespace {

// What a file that is not a regular one is, for a refusal.
std::string file_kind(mode_t mode) {
  const std::pair<mode_t, const char *> kinds[] = {
      {S_IFIFO, "a FIFO"},    {S_IFCHR, "a character device"}, {S_IFBLK, "a block device"},
      {S_IFSOCK, "a socket"}, {S_IFDIR, "a directory"},        {S_IFLNK, "a symbolic link"},
  };
  for (const auto &[kind, text] : kinds) {
    if ((mode & S_IFMT) == kind) {
      return text;
    }
  }
  return "of an unknown kind";
}

// The readback limit of a file of `format` under `options`: none for a raw file without one.
std::uint64_t size_limit(const readback_options &options, image_format format) {
  if (format == image_format::BIN) {
    return options.max_image_size.value_or(std::numeric_limits<std::uint64_t>::max());
  }
  return TEXT_SIZE_PER_IMAGE_BYTE * options.max_image_size.value_or(DEFAULT_MAX_IMAGE_SIZE);
}

error too_long(const std::string &name, std::uint64_t size, std::uint64_t limit) {
  return refusal(TOOL_USAGE_ERROR, name + ": " + std::to_string(size) + " bytes, longer than " +
                                       size_text(limit) + ", the readback limit");
}

}  // namespace

result<> check_readback_file(const std::string &path, std::uint64_t max_image_size) {
  const std::string name = escape_bytes(path);
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return unreadable(name, errno);
  }
  if (!S_ISREG(status.st_mode)) {
    return refusal(TOOL_INVALID,
                   name + " is " + file_kind(status.st_mode) + ", not a regular file: not read");
  }
  // Its first bytes tell its format, and so its limit.
  const input_file file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK), true);
  std::vector<std::uint8_t> head(HEAD_SIZE);
  const long n = file.fd() < 0 ? -1 : read_full(file.fd(), head, 0);
  if (n < 0) {
    return unreadable(name, errno);
  }
  head.resize(static_cast<std::size_t>(n));
  readback_options limits;
  limits.max_image_size = max_image_size;
  const std::uint64_t limit = size_limit(limits, detect_format(head));
  if (static_cast<std::uint64_t>(status.st_size) > limit) {
    return too_long(name, static_cast<std::uint64_t>(status.st_size), limit);
  }
  return done();
}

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

result<> read_back(const std::string &path, const readback_options &options,
                   const std::function<void(readback_candidate &&)> &each, std::size_t &count) {
  count = 0;
  const std::string name = path == "-" ? "standard input" : escape_bytes(path);
  const bool is_stdin = path == "-";
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer (and is then refused).
  const int flags = options.regular_only ? O_NOFOLLOW | O_NONBLOCK : 0;
  input_file file(is_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | flags),
                  !is_stdin);
  if (file.fd() < 0 && errno == ELOOP && options.regular_only) {
    return refusal(TOOL_INVALID, name + " is a symbolic link, not a regular file: not followed");
  }
  if (file.fd() < 0) {
    return unreadable(name, errno);
  }
  struct stat status {};
  if (fstat(file.fd(), &status) != 0) {
    return unreadable(name, errno);
  }
  if (options.regular_only && !S_ISREG(status.st_mode)) {
    return refusal(TOOL_INVALID,
                   name + " is not a regular file (" + file_kind(status.st_mode) + "): not read");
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
  // A HEX or S-record file's own reader refuses one past its limit, naming its format.
  if (format == image_format::BIN && size && *size > size_limit(options, format)) {
    return too_long(name, *size, size_limit(options, format));
  }
  // A pipe read at offsets, or whole for libsrecord, is first copied to a temporary file.
  const bool copied = !size && (options.any() || format != image_format::BIN);
  const input_file copy(copied ? open_temporary() : -1, true);
  if (copied) {
    if (copy.fd() < 0) {
      return refusal(TOOL_USAGE_ERROR, "cannot read " + name + " at offsets: no temporary file: " +
                                           std::strerror(errno));
    }
    const result<std::uint64_t> copied_size = copy_to_temporary(
        file.fd(), copy.fd(), name, head, std::min(size_limit(options, format), ADDRESS_SPACE_END));
    if (!copied_size) {
      return copied_size.failure();
    }
    size = copied_size.value();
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
    return raw_candidate(fd, *size, offset, name, each, count);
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
    std::optional<std::uint64_t> total = size;
    const std::uint64_t from = size ? c.head.size() : 0;
    const result<bool> erased = longer ? rest_is_erased(file.fd(), from, total) : true;
    if (!erased) {
      return unreadable(name, erased.code());
    }
    if (erased.value()) {
      c.trailing = trailing_rule::ERASED;
    }
    c.size = size ? *size : c.head.size() + total.value_or(0);
  }
  ++count;
  each(std::move(c));
  return done();
}
