// Bytes and text shared by the tool.
#include "bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "stop_signals.h"
#include "unique_fd.h"

namespace {

// Converts between bytes, numbers and hex text, escapes text for display, and reads and writes
// whole files through descriptors. The hex functions share this digit table, and the extended
// address functions build on them. Reading runs from open_input() through read_input(), which
// enforces the limit; read_file() joins the two, and read_file_capped() turns a file that goes on
// past the limit into an error.
constexpr char DIGITS[] = "0123456789ABCDEF";

}  // namespace

std::string hex_text(std::span<const std::uint8_t> bytes, bool spaced) {
  std::string text;
  // Three characters a byte cover the spaced form, so the text does not grow again in the loop.
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    if (spaced && !text.empty()) {
      text += ' ';
    }
    text += DIGITS[b >> 4];
    text += DIGITS[b & 15];
  }
  return text;
}

std::string hex_number(std::uint64_t value, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  // Fills from the last digit backwards, four bits at a time. Digits beyond the width are dropped:
  // hex_number(0x123, 2) gives "23". The width must not be negative, as the cast would make it
  // huge.
  for (auto i = text.size(); i-- > 0; value >>= 4) {
    text[i] = DIGITS[value & 15];
  }
  return text;
}

bool parse_hex(std::string_view text, std::span<std::uint8_t> out) {
  // Checked first, so the indexes below stay inside the text.
  if (text.size() != 2 * out.size()) {
    return false;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      // Bytes before the bad digit have already been written to `out`.
      return false;
    }
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

std::optional<std::uint64_t> parse_eui64(std::string_view text) {
  std::array<std::uint8_t, 8> bytes{};
  if (!parse_hex(text, bytes)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) {
    // The first byte ends up in the top eight bits after seven more shifts.
    value = (value << 8) | b;
  }
  return value;
}

std::string eui64_text(std::uint64_t address) {
  return hex_number(address, 16);
}

std::uint64_t eui64_from_block(const std::uint8_t *field) {
  std::uint64_t value = 0;
  // Runs from byte 7 down to 0, because the last byte of the field is the most significant.
  for (std::size_t i = 8; i-- > 0;) {
    value = (value << 8) | field[i];
  }
  return value;
}

void eui64_to_block(std::uint64_t address, std::uint8_t *field) {
  for (std::size_t i = 0; i < 8; ++i, address >>= 8) {
    field[i] = static_cast<std::uint8_t>(address);
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_input_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_input_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string escape_bytes(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // Unsigned, so bytes from 0x80 up are not negative: they fail the control test and pass
    // through unchanged, which keeps UTF-8 text readable.
    const auto b = static_cast<std::uint8_t>(c);
    // Doubled so that a literal \x1B in the input cannot be mistaken for an escaped control byte.
    if (c == '\\') {
      text += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      text += "\\x";
      text += DIGITS[b >> 4];
      text += DIGITS[b & 15];
    } else {
      text += c;
    }
  }
  return text;
}

std::string escape_generator_text(std::string_view message) {
  std::string text;
  for (std::size_t start = 0;;) {
    const std::size_t tab = message.find('\t', start);
    // Escapes the piece up to the next tab, or to the end when there is none. A leading or
    // trailing tab just gives an empty piece.
    text += escape_bytes(message.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) {
      return text;
    }
    text += '\t';
    start = tab + 1;
  }
}

result<> write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    // An interrupted call falls through, adds 0 to the count and is tried again from the same
    // place.
    if (n < 0 && errno != EINTR) {
      return system_error_of(errno);
    }
    written += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  return done();
}

result<input_file> open_input(const std::string &path) {
  if (path == "-") {
    return input_file(STDIN_FILENO, false);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return system_error_of(errno);
  }
  return input_file(fd, true);
}

result<file_bytes> read_input(const input_file &file, std::size_t limit) {
  file_bytes content;
  const int fd = file.fd();
  struct stat status {};
  // A failed fstat is no error here; the size then falls back to the count of bytes read.
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    // Asked before each read, so a read cut short by a signal comes back here through the EINTR
    // branch and ends.
    if (stop_signals::requested()) {
      return error_of("stopped by a signal");
    }
    // One byte beyond the limit tells whether more follow.
    const std::size_t room = limit - content.bytes.size();
    // For a file of 10 bytes, limit 9 asks for 10 and gets one more than fits, so `more` is set.
    // Limit 10 asks for 11, gets 10, then asks for 1 and gets 0: the end. Adding 1 cannot
    // overflow, as `room` is below the chunk size.
    const std::size_t want = room < chunk.size() ? room + 1 : chunk.size();
    const ssize_t n = read(fd, chunk.data(), want);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return system_error_of(errno);
    }
    const auto got = static_cast<std::size_t>(n);
    // Grown by doubling, but never beyond the limit: a file as long as the limit takes it once.
    const std::size_t needed = content.bytes.size() + std::min(got, room);
    if (needed > content.bytes.capacity()) {
      content.bytes.reserve(std::min(limit, std::max(needed, 2 * content.bytes.capacity())));
    }
    // The extra byte is dropped and just sets `more`.
    if (got > room) {
      content.bytes.insert(content.bytes.end(), chunk.begin(),
                           chunk.begin() + static_cast<std::ptrdiff_t>(room));
      content.more = true;
      break;
    }
    content.bytes.insert(content.bytes.end(), chunk.begin(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (got == 0) {
      break;
    }
  }
  // Standard input takes the count even when redirected from a regular file, since its offset need
  // not be at the start. The count is what was kept, so it equals the limit when `more` is set.
  content.size =
      regular && file.owned() ? static_cast<std::uint64_t>(status.st_size) : content.bytes.size();
  return content;
}

result<file_bytes> read_file(const std::string &path, std::size_t limit) {
  const result<input_file> file = open_input(path);
  if (!file) {
    return file.failure();
  }
  return read_input(*file, limit);
}

error longer_than_cap(std::size_t limit, std::string_view kind) {
  return error_of("longer than " + size_text(limit) + ", the cap of " + std::string(kind));
}

result<file_bytes> read_file_capped(const std::string &path, std::size_t limit,
                                    std::string_view kind) {
  result<file_bytes> read = read_file(path, limit);
  // A failed read skips this test and is returned with its own error.
  if (read && read->more) {
    return longer_than_cap(limit, kind);
  }
  return read;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024;
  // The largest unit that divides the size exactly wins: 2048 is "2 KiB", 1536 stays "1536 bytes".
  // Zero is divisible by each unit and is kept out so that it reads "0 bytes".
  if (bytes != 0 && bytes % (kib * kib * kib) == 0) {
    return std::to_string(bytes / (kib * kib * kib)) + " GiB";
  }
  if (bytes != 0 && bytes % (kib * kib) == 0) {
    return std::to_string(bytes / (kib * kib)) + " MiB";
  }
  if (bytes != 0 && bytes % kib == 0) {
    return std::to_string(bytes / kib) + " KiB";
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}
