// Reading HEX and S-record files with libsrecord; see flash_formats_text.h.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <srecord/input/file/intel.h>
#include <srecord/quit.h>
#include <srecord/record.h>

#include "flash_formats_text.h"
#include "srecord_motorola.h"

namespace {

constexpr std::string_view WARNING_PREFIX = "warning: ";

// libsrecord reports through a quit object: "NAME: LINE: TEXT" messages (warnings with
// "warning: " before the text), and exit() after a fatal one. This one keeps the first
// message that makes the file unusable, in the caller's words and with the caller's file
// name, and throws from exit() so that the reading stops here instead of the program.
class reader_quit final : public srecord::quit {
 public:
  struct stop {};

  reader_quit(std::string internal_name, std::string_view label, long skipped_lines)
      : internal_name_(std::move(internal_name)), label_(label), skipped_lines_(skipped_lines) {}

  std::string error;

  void message_v(const char *format, va_list args) override {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string_view text = buffer;
    if (text.starts_with(internal_name_ + ": ")) {
      text.remove_prefix(internal_name_.size() + 2);
    }
    std::string where;
    const std::size_t colon = text.find(": ");
    if (colon != std::string_view::npos && colon > 0 &&
        text.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos) {
      where = "line " +
              std::to_string(std::strtol(std::string(text.substr(0, colon)).c_str(), nullptr, 10) +
                             skipped_lines_) +
              ": ";
      text.remove_prefix(colon + 2);
    }
    if (text.starts_with(WARNING_PREFIX)) {
      text.remove_prefix(WARNING_PREFIX.size());
      // S0 is optional, and srec_cat writes no termination when there is no start address
      // (read_image checks that the file is whole another way).
      if (text == "no header record" || text == "no execution start address record") {
        return;
      }
    }
    if (error.empty()) {
      error = std::string(label_) + ": " + where + std::string(plain_words(text));
    }
  }

  void exit(int /*status*/) override { throw stop{}; }

 private:
  // libsrecord's words where a warning of its own is an error here.
  static std::string_view plain_words(std::string_view text) {
    if (text == "ignoring garbage lines") {
      return "not a record";
    }
    if (text == "no end-of-file record") {
      return "no end-of-file record (type 01): the file is cut short";
    }
    return text;
  }

  std::string internal_name_;
  std::string_view label_;
  long skipped_lines_;
};

// The line number at the end of libsrecord's "NAME: LINE" position text.
long line_of(const srecord::input &in) {
  const std::string where = in.filename_and_line();
  const std::size_t colon = where.rfind(": ");
  return colon == std::string::npos ? 0 : std::strtol(where.c_str() + colon + 2, nullptr, 10);
}

// Whether an S-record file has a line with a record count (S5, S6) or a termination (S7, S8,
// S9). libsrecord checks such records but lets a file end without either; one cut short at a
// line end has neither, as both come last.
bool has_closing_record(std::span<const std::uint8_t> content) {
  for (std::size_t at = 0; at + 1 < content.size(); ++at) {
    if ((at == 0 || content[at - 1] == '\n') && content[at] == 'S' && content[at + 1] >= '5' &&
        content[at + 1] <= '9') {
      return true;
    }
  }
  return false;
}

// The data records of a file, kept apart until the file is read whole and then put into the
// image in address order: records in any order (falling addresses, say) take n log n, where
// placing each into the merged image at once would copy the run it joins every time.
class record_collector {
 public:
  // Takes `data` at `address`, below 4 GiB. Null when done, else the first address where the
  // data differs from an earlier record's byte; only the parts no earlier record gave are kept.
  std::optional<std::uint64_t> add(std::uint64_t address, std::span<const std::uint8_t> data) {
    const std::uint64_t end = address + data.size();
    // Records in rising order, each where the one before ended: the last piece grows.
    if (last_ != pieces_.end() && address == piece_end(*last_) &&
        last_->second.offset + last_->second.size == bytes_.size() &&
        (std::next(last_) == pieces_.end() || std::next(last_)->first >= end)) {
      bytes_.insert(bytes_.end(), data.begin(), data.end());
      last_->second.size += data.size();
      return std::nullopt;
    }
    auto it = pieces_.upper_bound(static_cast<std::uint32_t>(address));
    if (it != pieces_.begin() && piece_end(*std::prev(it)) > address) {
      --it;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;  // [from, to) that are new
    std::uint64_t cursor = address;
    for (; it != pieces_.end() && it->first < end; ++it) {
      const std::uint64_t from = std::max<std::uint64_t>(address, it->first);
      const std::uint64_t to = std::min(end, piece_end(*it));
      for (std::uint64_t a = from; a < to; ++a) {
        if (bytes_[it->second.offset + (a - it->first)] != data[a - address]) {
          return a;
        }
      }
      if (it->first > cursor) {
        gaps.emplace_back(cursor, it->first);
      }
      cursor = std::max(cursor, to);
    }
    if (cursor < end) {
      gaps.emplace_back(cursor, end);
    }
    for (const auto &[from, to] : gaps) {
      last_ = pieces_
                  .emplace(static_cast<std::uint32_t>(from),
                           piece{bytes_.size(), static_cast<std::size_t>(to - from)})
                  .first;
      bytes_.insert(bytes_.end(), data.begin() + static_cast<std::ptrdiff_t>(from - address),
                    data.begin() + static_cast<std::ptrdiff_t>(to - address));
    }
    return std::nullopt;
  }

  // Every piece into `image`, in address order: each appends to the run before it.
  void into(flash_image &image) const {
    for (const auto &[address, p] : pieces_) {
      image.overwrite(address, std::span<const std::uint8_t>(bytes_).subspan(p.offset, p.size));
    }
  }

 private:
  struct piece {
    std::size_t offset;  // in bytes_
    std::size_t size;
  };
  static std::uint64_t piece_end(const std::pair<const std::uint32_t, piece> &p) {
    return std::uint64_t{p.first} + p.second.size;
  }
  std::map<std::uint32_t, piece> pieces_;                          // never overlapping
  std::map<std::uint32_t, piece>::iterator last_ = pieces_.end();  // the piece added last
  std::vector<std::uint8_t> bytes_;
};

// Takes the records of a HEX or S-record file into the image.
result<> read_records(srecord::input &in, reader_quit &quit, flash_image &image,
                      std::string_view label, long skipped_lines) {
  srecord::record record;
  record_collector data_records;
  long previous_line = -1;
  std::uint64_t previous_end = 0;
  auto fail = [&](long line, const std::string &text) {
    return image_read_error(std::string(label) + ": line " + std::to_string(line) + ": " + text);
  };
  while (in.read(record) && quit.error.empty()) {
    const long line = line_of(in) + skipped_lines;
    const std::span<const std::uint8_t> data(record.get_data(), record.get_length());
    switch (record.get_type()) {
      case srecord::record::type_header:
        image.header = std::string(data.begin(), data.end());
        break;
      case srecord::record::type_execution_start_address:
        image.start_address = record.get_address();
        break;
      case srecord::record::type_data: {
        const std::uint64_t address = record.get_address();
        // libsrecord cuts a HEX record that runs past 0xFFFFFFFF in two, the second part at
        // address 0, both from the same line.
        if ((line == previous_line && previous_end == ADDRESS_SPACE_END) ||
            !fits(address, data.size())) {
          return fail(line, "data beyond 4 GiB (past address 0xFFFFFFFF)");
        }
        if (const auto refused = data_records.add(address, data)) {
          return fail(line, "address " + address_text(*refused) +
                                " already holds a different byte from an earlier record");
        }
        previous_line = line;
        previous_end = address + data.size();
        break;
      }
      default:
        break;
    }
  }
  if (!quit.error.empty()) {
    return image_read_error(quit.error);
  }
  data_records.into(image);
  return done();
}

}  // namespace

result<> read_text_records(std::span<const std::uint8_t> content, const std::string &name,
                           std::string_view label, long skipped_lines, image_format format,
                           flash_image &image) {
  const srecord::input::pointer in = format == image_format::IHEX
                                         ? srecord::input_file_intel::create(name)
                                         : srecord::input_file_motorola::create(name);
  reader_quit quit(name, label, skipped_lines);
  in->set_quit(quit);
  result<> read = image_read_error("");  // as it stays when the reader stops without a word
  try {
    read = read_records(*in, quit, image, label, skipped_lines);
  } catch (const reader_quit::stop &) {
  }
  in->reset_quit();
  if (!quit.error.empty()) {  // the reader's own message, however the reading ended
    return image_read_error(quit.error);
  }
  if (!read) {
    return read;
  }
  if (format == image_format::SREC && !has_closing_record(content)) {
    return image_read_error(
        std::string(label) +
        ": no record count (S5, S6) or termination (S7, S8, S9): the file is cut short");
  }
  return done();
}

result<> image_text_ready() {
  return done();
}
