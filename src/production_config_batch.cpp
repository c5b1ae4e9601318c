// batch: one block per row of a devices table, from a shared template.
#include "production_config_batch.h"

#include <csv.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "production_config_secur.h"
#include "production_config_tool.h"

namespace {

constexpr std::string_view EXTENDED_ADDRESS_KEY = "extended_address";
constexpr std::string_view INSTALLCODE_KEY = "installcode";
constexpr std::size_t MAX_PRINTED_MESSAGES = 100;

// ---- Devices table ---------------------------------------------------------------------------

struct csv_state {
  devices_table *devices;
  std::vector<std::string> row;
  bool header_done = false;
  std::size_t rows_ended = 0;
};

void csv_field(void *data, std::size_t length, void *state_pointer) {
  auto *state = static_cast<csv_state *>(state_pointer);
  state->row.emplace_back(static_cast<const char *>(data), length);
}

void csv_row_end(int /*terminator*/, void *state_pointer) {
  auto *state = static_cast<csv_state *>(state_pointer);
  if (!state->header_done) {
    state->devices->header = std::move(state->row);
    state->header_done = true;
  } else {
    state->devices->rows.push_back(std::move(state->row));
  }
  state->row.clear();
  ++state->rows_ended;
}

// RFC 4180 keeps spaces as part of a field; the generator trims values itself.
int no_space(unsigned char /*c*/) {
  return 0;
}

// ---- Generator messages ----------------------------------------------------------------------

// Points the generator's messages at a memory stream for as long as it lives, and hands out
// what was printed since the last call.
class message_capture {
 public:
  message_capture() {
    stream_ = open_memstream(&buffer_, &size_);
    g_message_stream = stream_;
  }
  ~message_capture() {
    g_message_stream = nullptr;
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
    std::free(buffer_);
  }
  message_capture(const message_capture &) = delete;
  message_capture &operator=(const message_capture &) = delete;
  bool ok() const { return stream_ != nullptr; }

  // The text printed since the last call, without its final newline.
  std::string take() {
    std::fflush(stream_);
    std::string text(buffer_, size_);
    std::fseek(stream_, 0, SEEK_SET);
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }

 private:
  FILE *stream_ = nullptr;
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
};

// Puts one piece into line_buffer as fgets would read it from "key = value\n" and hands it to
// the generator's line handler. The caller has checked that the line is one piece.
void feed_line(int type_row, std::string_view key, std::string_view value) {
  char *out = line_buffer.data();
  const std::size_t limit = LINE_BUFFER_SIZE - 1;
  std::size_t used = 0;
  for (const std::string_view part :
       {key, std::string_view(" = "), value, std::string_view("\n")}) {
    const std::size_t count = std::min(part.size(), limit - used);
    std::memcpy(out + used, part.data(), count);
    used += count;
  }
  out[used] = '\0';
  handle_piece(type_row);
}

// Why a value cannot be handed to the generator as one line, or null when it can.
const char *unusable_value(std::string_view key, std::string_view value) {
  // Only a line feed ends an input line; a carriage return inside a value stays in it, as it
  // does in the generator's input.
  if (value.find('\n') != std::string_view::npos) {
    return "a line end inside a value cannot be one input line";
  }
  if (value.find('\0') != std::string_view::npos) {
    return "a NUL byte inside a value would end the input line there";
  }
  // Longer lines are read in pieces of 1023 characters, each a line of its own.
  if (key.size() + 3 + value.size() > LINE_BUFFER_SIZE - 1) {
    return "the line \"key = value\" is longer than 1023 characters";
  }
  return nullptr;
}

bool is_generator_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_generator_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_generator_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Checks the header's names as keys of "key = value" lines. Returns the messages.
void check_header(const devices_table &devices, const std::string &name,
                  std::vector<std::string> &messages) {
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t column = 0; column < devices.header.size(); ++column) {
    const std::string &key = devices.header[column];
    const std::string where = name + ": header, column " + std::to_string(column + 1) + ": ";
    if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      messages.push_back(where + "a column name cannot hold a line end or a NUL byte");
    } else if (trimmed(key).empty()) {
      messages.push_back(where + "the column has no name");
    } else if (key.front() == '#') {
      messages.push_back(where + "a column name beginning with '#' would make a comment line");
    } else if (key.find('=') != std::string::npos) {
      messages.push_back(where + "a column name cannot hold '='");
    } else if (const auto [it, added] = seen.emplace(trimmed(key), column); !added) {
      std::string message = where;
      message += '"';
      message += key;
      message += "\" is also column ";
      message += std::to_string(it->second + 1);
      messages.push_back(std::move(message));
    }
  }
}

std::string hex_text(const std::uint8_t *bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return text;
}

// True when the block holds an install code: its stored CRC matches the stored code. The
// initial all-zero fields do not match, since the CRC of sixteen zero bytes is not zero.
bool has_installcode(const device_block &block) {
  const std::uint8_t *code = &block.bytes[OFFSET_INSTALLCODE];
  const auto crc = static_cast<std::uint16_t>(zb_crc16(code, 0xFFFF, INSTALLCODE_SIZE) ^ 0xFFFFU);
  return load_le16(&block.bytes[OFFSET_INSTALLCODE_CRC]) == crc;
}

bool random_installcode(std::string &text) {
  std::array<std::uint8_t, INSTALLCODE_SIZE> code{};
  std::size_t got = 0;
  while (got < code.size()) {
    const ssize_t n = getrandom(code.data() + got, code.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  text = hex_text(code.data(), code.size());
  return true;
}

std::string row_place(const std::string &name, std::size_t row) {
  return name + ": row " + std::to_string(row + 1);
}

// Looks for extended addresses and install codes given to more than one device.
// A field's bytes as one number of up to 8 bytes, for sorting.
std::uint64_t field_number(const device_block &block, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value = (value << 8) | block.bytes[offset + i];
  }
  return value;
}

struct keyed_row {
  std::uint64_t high;
  std::uint64_t low;
  std::size_t row;
  auto operator<=>(const keyed_row &) const = default;
};

// Sorts the keys and reports each one that an earlier row already has, in row order.
void report_repeats(std::vector<keyed_row> &keys,
                    const std::function<std::string(std::size_t row, std::size_t first)> &message,
                    std::vector<std::pair<std::size_t, std::string>> &found) {
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    std::size_t first = i - 1;
    while (i < keys.size() && keys[i].high == keys[first].high && keys[i].low == keys[first].low) {
      found.emplace_back(keys[i].row, message(keys[i].row, keys[first].row));
      ++i;
    }
  }
}

// Looks for extended addresses and install codes given to more than one device, by sorting
// rather than hashing: 100,000 rows sort in a few milliseconds. Rows whose extended address was
// refused are left out of the address check: their field does not hold what the row gave. A
// refused install code leaves no code, or the template's.
void check_duplicates(const std::vector<device_block> &blocks, const std::vector<bool> &refused,
                      const std::string &name, const std::string &code_column,
                      std::vector<std::string> &messages) {
  std::vector<keyed_row> addresses;
  std::vector<keyed_row> codes;
  addresses.reserve(blocks.size());
  codes.reserve(blocks.size());
  for (std::size_t row = 0; row < blocks.size(); ++row) {
    const device_block &block = blocks[row];
    if (!refused[row]) {
      addresses.push_back({field_number(block, OFFSET_EXTENDED_ADDRESS), 0, row});
    }
    if (has_installcode(block)) {
      codes.push_back({field_number(block, OFFSET_INSTALLCODE),
                       field_number(block, OFFSET_INSTALLCODE + 8), row});
    }
  }
  std::vector<std::pair<std::size_t, std::string>> found;
  report_repeats(
      addresses,
      [&](std::size_t row, std::size_t first) {
        return row_place(name, row) + ", column extended_address: extended address " +
               block_extended_address(blocks[row]) + " is also given in row " +
               std::to_string(first + 1);
      },
      found);
  report_repeats(
      codes,
      [&](std::size_t row, std::size_t first) {
        return row_place(name, row) + ", column " + code_column + ": install code " +
               hex_text(&blocks[row].bytes[OFFSET_INSTALLCODE], INSTALLCODE_SIZE) +
               " is also given in row " + std::to_string(first + 1);
      },
      found);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &entry : found) {
    messages.push_back(std::move(entry.second));
  }
}

// ---- Output ----------------------------------------------------------------------------------

std::string error_text(int error) {
  return std::strerror(error);
}

int write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno != EINTR) {
      return errno;
    }
    done += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  return 0;
}

// Writes `content` under a temporary name in the directory and renames it to `name`, replacing
// a file of that name. Returns 0 or the errno of the failure.
int write_by_rename(int dir_fd, const std::string &name, std::string_view content) {
  const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".tmp";
  const int fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errno;
  }
  int error = write_all(fd, content);
  if (close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    unlinkat(dir_fd, temporary.c_str(), 0);
  }
  return error;
}

// Writes `content` to a file without a name in the directory (O_TMPFILE) and then links it in
// under `name`, so that the name only ever holds a whole file, and an interrupted run leaves no
// temporary file behind. One directory operation instead of two makes this faster than a
// temporary name and a rename. A link never replaces a file: a name that exists is an error
// (EEXIST), unless `replace`, when the file goes in by rename. File systems without O_TMPFILE
// get the rename throughout. Returns 0 or the errno of the failure.
int publish_file(int dir_fd, const std::string &name, std::string_view content, bool replace) {
  const int fd = openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL
               ? write_by_rename(dir_fd, name, content)
               : errno;
  }
  int error = write_all(fd, content);
  if (error == 0) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, path.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
    }
  }
  close(fd);
  if ((error == EEXIST && replace) || error == ENOENT) {  // ENOENT: no /proc
    error = write_by_rename(dir_fd, name, content);
  }
  return error;
}

// Writes the blocks with a few threads: file creation is nearly all kernel work, and on a
// journalling file system several threads get through it faster than one. Returns the index
// of a block that could not be written, with its errno, or blocks.size() when all were.
std::pair<std::size_t, int> publish_blocks(int dir_fd, const std::vector<device_block> &blocks,
                                           const std::vector<std::string> &names, bool replace,
                                           progress_line &progress) {
  constexpr std::size_t MAX_THREADS = 4;
  constexpr std::size_t BLOCKS_PER_THREAD = 256;
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(std::thread::hardware_concurrency(), blocks.size() / BLOCKS_PER_THREAD),
      1, MAX_THREADS);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> written{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::pair<std::size_t, int> failure{blocks.size(), 0};
  auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < blocks.size();) {
      if (const int error =
              publish_file(dir_fd, names[i], block_file_content(blocks[i]), replace)) {
        const std::lock_guard lock(failure_mutex);
        failed = true;
        failure = std::min(failure, std::pair{i, error});
        return;
      }
      ++written;
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) {
    pool.emplace_back(work);
  }
  if (threads == 1) {
    work();
  } else {
    while (written < blocks.size() && !failed) {
      progress.update(written);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    work();  // a last hand, also when the others stopped early
  }
  for (std::thread &thread : pool) {
    thread.join();
  }
  progress.update(written);
  return failure;
}

// The names in a directory.
bool list_directory(int dir_fd, std::unordered_set<std::string> &names) {
  const int copy = dup(dir_fd);
  DIR *dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) {
      close(copy);
    }
    return false;
  }
  while (const dirent *entry = readdir(dir)) {
    names.emplace(entry->d_name);
  }
  closedir(dir);
  return true;
}

void print_messages(FILE *err, const std::vector<std::string> &messages) {
  const std::size_t shown = std::min(messages.size(), MAX_PRINTED_MESSAGES);
  for (std::size_t i = 0; i < shown; ++i) {
    std::fprintf(err, "%s\n", messages[i].c_str());
  }
  if (messages.size() > shown) {
    std::fprintf(err, "... and %zu more\n", messages.size() - shown);
  }
}

// Reads a whole file with read(2), so that a directory or a read error gives its errno rather
// than an exception. Returns 0 or the errno of the failure.
int read_whole_file(const std::string &path, std::string &content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  content.clear();
  std::array<char, 65536> chunk{};
  int error = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  return error;
}

}  // namespace

bool parse_devices_csv(std::string_view text, const std::string &name, devices_table &devices,
                       std::vector<std::string> &messages) {
  devices = devices_table{};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  csv_parser parser{};
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    messages.push_back(name + ": cannot start the CSV parser");
    return false;
  }
  csv_set_space_func(&parser, no_space);
  csv_state state{&devices, {}, false, 0};
  const std::size_t parsed =
      csv_parse(&parser, text.data(), text.size(), csv_field, csv_row_end, &state);
  bool ok = parsed == text.size() && csv_fini(&parser, csv_field, csv_row_end, &state) == 0;
  if (!ok) {
    const std::string where =
        state.rows_ended == 0 ? std::string("header") : "row " + std::to_string(state.rows_ended);
    messages.push_back(name + ": " + where + ": not valid CSV (" +
                       csv_strerror(csv_error(&parser)) + ")");
  }
  csv_free(&parser);
  if (!ok) {
    return false;
  }
  if (devices.header.empty()) {
    messages.push_back(name + ": no header row");
    return false;
  }
  if (devices.rows.empty()) {
    messages.push_back(name + ": no device rows under the header");
    return false;
  }
  for (std::size_t row = 0; row < devices.rows.size(); ++row) {
    if (devices.rows[row].size() != devices.header.size()) {
      messages.push_back(row_place(name, row) + ": " + std::to_string(devices.rows[row].size()) +
                         " fields, the header has " + std::to_string(devices.header.size()));
      ok = false;
    }
  }
  return ok;
}

bool load_template(FILE *input, const std::string &name, batch_template &result,
                   std::vector<std::string> &messages) {
  production_config_reset();
  message_capture capture;
  if (!capture.ok()) {
    messages.push_back(name + ": cannot capture the generator's messages");
    return false;
  }
  bool ok = true;
  // The same steps as build_block, but piece by piece so that each message stands alone.
  const int row = read_device_type(input);
  if (row == INPUT_UNREADABLE) {
    result.read_error = errno != 0 ? errno : EIO;
    return false;
  }
  if (row < 0) {
    std::string text = capture.take();
    for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      messages.push_back(name + ": " + text.substr(0, end));
    }
    messages.push_back(name + ": " + text);
    return false;
  }
  const int total = COMMON_PART_SIZE + application_list[static_cast<std::size_t>(row)].section_size;
  if (!check_block_size(total)) {
    messages.push_back(name + ": " + capture.take());
    return false;
  }
  setup_block(total);
  while (std::fgets(line_buffer.data(), static_cast<int>(line_buffer.size()), input) != nullptr) {
    const int before = g_problem_count;
    handle_piece(row);
    if (g_problem_count != before) {
      messages.push_back(name + ": " + capture.take());
      ok = false;
    }
  }
  if (std::ferror(input) != 0) {
    result.read_error = errno != 0 ? errno : EIO;
    return false;
  }
  result.type_row = row;
  result.length = g_config_len;
  std::memcpy(result.block.data(), g_binary_buffer.data(), result.block.size());
  return ok;
}

bool build_device_blocks(const batch_template &tmpl, const devices_table &devices,
                         const std::string &name, bool random_installcodes,
                         std::vector<device_block> &blocks, std::vector<std::string> &messages) {
  const std::size_t first_message = messages.size();
  check_header(devices, name, messages);
  bool has_address_column = false;
  bool has_code_column = false;
  for (const std::string &key : devices.header) {
    has_address_column = has_address_column || trimmed(key) == EXTENDED_ADDRESS_KEY;
    has_code_column = has_code_column || trimmed(key) == INSTALLCODE_KEY;
  }
  if (!has_address_column) {
    messages.push_back(name + ": header: no extended_address column; every device needs its own");
  }
  if (messages.size() != first_message) {
    return false;
  }
  const bool add_random_code = random_installcodes && !has_code_column;

  message_capture capture;
  if (!capture.ok()) {
    messages.push_back(name + ": cannot capture the generator's messages");
    return false;
  }
  blocks.assign(devices.rows.size(), device_block{});
  std::vector<bool> address_refused(devices.rows.size(), false);
  std::string code_text;
  for (std::size_t row = 0; row < devices.rows.size(); ++row) {
    // The generator's state as the template left it; the row's lines follow.
    std::memcpy(g_binary_buffer.data(), tmpl.block.data(), tmpl.block.size());
    g_config_len = tmpl.length;
    const std::vector<std::string> &values = devices.rows[row];
    for (std::size_t column = 0; column < values.size(); ++column) {
      const std::string &key = devices.header[column];
      if (const char *why = unusable_value(key, values[column])) {
        messages.push_back(row_place(name, row) + ", column " + key + ": " + why);
        address_refused[row] = address_refused[row] || trimmed(key) == EXTENDED_ADDRESS_KEY;
        continue;
      }
      const int before = g_problem_count;
      feed_line(tmpl.type_row, key, values[column]);
      if (g_problem_count != before) {
        messages.push_back(row_place(name, row) + ", column " + key + ": " + capture.take());
        address_refused[row] = address_refused[row] || trimmed(key) == EXTENDED_ADDRESS_KEY;
      }
    }
    if (add_random_code) {
      if (!random_installcode(code_text)) {
        messages.push_back(row_place(name, row) + ": getrandom failed: " + error_text(errno));
        return false;
      }
      feed_line(tmpl.type_row, INSTALLCODE_KEY, code_text);
    }
    finish_block();
    device_block &block = blocks[row];
    std::memcpy(block.bytes.data(), g_binary_buffer.data(), block.bytes.size());
    block.length = static_cast<std::uint8_t>(g_config_len);
    if (!has_code_column && !has_installcode(block)) {
      messages.push_back(row_place(name, row) +
                         ": no install code; give an installcode column or --random-installcodes");
    }
  }
  check_duplicates(blocks, address_refused, name,
                   has_code_column ? std::string(INSTALLCODE_KEY) : "(template)", messages);
  return messages.size() == first_message;
}

std::string block_extended_address(const device_block &block) {
  std::array<std::uint8_t, EXTENDED_ADDRESS_SIZE> bytes{};
  for (std::size_t i = 0; i < EXTENDED_ADDRESS_SIZE; ++i) {
    bytes[i] = block.bytes[OFFSET_EXTENDED_ADDRESS + EXTENDED_ADDRESS_SIZE - 1 - i];
  }
  return hex_text(bytes.data(), bytes.size());
}

std::string block_file_content(const device_block &block) {
  std::string content(production_config_header.begin(), production_config_header.end());
  content.append(reinterpret_cast<const char *>(block.bytes.data()), block.length);
  return content;
}

std::string manifest_row(const device_block &block) {
  const std::string address = block_extended_address(block);
  const std::string code = hex_text(&block.bytes[OFFSET_INSTALLCODE], INSTALLCODE_SIZE + 2);
  std::array<char, 9> checksum{};
  std::snprintf(checksum.data(), checksum.size(), "%08X", load_le32(&block.bytes[OFFSET_CRC]));
  return address + ".bin," + address + "," + code + "," + checksum.data() + ",Z:" + address +
         "$I:" + code + "\r\n";
}

progress_line::progress_line(FILE *stream, bool enabled, std::string label, std::size_t total,
                             clock_function now)
    : stream_(stream),
      enabled_(enabled),
      label_(std::move(label)),
      total_(total),
      now_(now),
      start_(now_()),
      last_draw_(start_) {}

void progress_line::update(std::size_t done) {
  if (!enabled_) {
    return;
  }
  const auto time = now_();
  if (time - start_ < delay || (shown_ && time - last_draw_ < interval)) {
    return;
  }
  last_draw_ = time;
  draw(done);
}

void progress_line::finish() {
  if (shown_) {
    draw(total_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
  }
  shown_ = false;
}

void progress_line::draw(std::size_t done) {
  std::fprintf(stream_, "\r%s %zu / %zu", label_.c_str(), done, total_);
  std::fflush(stream_);
  shown_ = true;
}

int run_batch(const batch_options &options, FILE *out, FILE *err) {
  std::vector<std::string> messages;
  FILE *template_file = std::fopen(options.template_path.c_str(), "r");
  if (template_file == nullptr) {
    std::fprintf(err, "Could not open template %s: %s\n", options.template_path.c_str(),
                 std::strerror(errno));
    return TOOL_USAGE_ERROR;
  }
  batch_template tmpl;
  const bool template_ok = load_template(template_file, options.template_path, tmpl, messages);
  std::fclose(template_file);

  if (tmpl.read_error != 0) {
    std::fprintf(err, "Could not read template %s: %s\n", options.template_path.c_str(),
                 std::strerror(tmpl.read_error));
    return TOOL_USAGE_ERROR;
  }

  std::string csv_text;
  if (const int read_error = read_whole_file(options.devices_path, csv_text)) {
    std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                 std::strerror(read_error));
    return TOOL_USAGE_ERROR;
  }
  devices_table devices;
  std::vector<device_block> blocks;
  const bool table_ok = parse_devices_csv(csv_text, options.devices_path, devices, messages);
  if (template_ok && table_ok) {
    (void)build_device_blocks(tmpl, devices, options.devices_path, options.random_installcodes,
                              blocks, messages);
  }
  if (!messages.empty()) {
    print_messages(err, messages);
    std::fprintf(err, "Batch refused: no file written\n");
    return TOOL_INVALID;
  }

  const std::filesystem::path dir(options.out_dir);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unordered_set<std::string> existing;
  if (dir_fd < 0 || !list_directory(dir_fd, existing)) {
    std::fprintf(err, "Could not use output directory %s: %s\n", options.out_dir.c_str(),
                 std::strerror(dir_fd < 0 ? errno : EIO));
    if (dir_fd >= 0) {
      close(dir_fd);
    }
    return TOOL_USAGE_ERROR;
  }
  std::vector<std::string> names;
  names.reserve(blocks.size());
  for (const device_block &block : blocks) {
    names.push_back(block_extended_address(block) + ".bin");
  }
  if (!options.overwrite) {
    for (const std::string &name : names) {
      if (existing.count(name) != 0) {
        messages.push_back((dir / name).string() + " exists");
      }
    }
    if (existing.count(std::string(MANIFEST_NAME)) != 0) {
      messages.push_back((dir / MANIFEST_NAME).string() + " exists");
    }
    if (!messages.empty()) {
      print_messages(err, messages);
      std::fprintf(err, "Batch refused: give --overwrite to replace existing files\n");
      close(dir_fd);
      return TOOL_INVALID;
    }
  }

  progress_line progress(err, isatty(fileno(err)) != 0, "batch: written", blocks.size());
  const auto [failed_index, failure] =
      publish_blocks(dir_fd, blocks, names, options.overwrite, progress);
  progress.finish();
  if (failed_index < blocks.size()) {
    std::fprintf(err, "Could not write %s: %s\n", (dir / names[failed_index]).c_str(),
                 std::strerror(failure));
    close(dir_fd);
    return TOOL_USAGE_ERROR;
  }
  std::string manifest(MANIFEST_HEADER);
  for (const device_block &block : blocks) {
    manifest += manifest_row(block);
  }
  // The manifest comes last: it is there only when every block is.
  if (const int manifest_failure =
          publish_file(dir_fd, std::string(MANIFEST_NAME), manifest, options.overwrite)) {
    std::fprintf(err, "Could not write %s: %s\n", (dir / MANIFEST_NAME).c_str(),
                 std::strerror(manifest_failure));
    close(dir_fd);
    return TOOL_USAGE_ERROR;
  }
  close(dir_fd);
  std::fprintf(out, "Wrote %zu %s and %s\n", blocks.size(), blocks.size() == 1 ? "block" : "blocks",
               (dir / MANIFEST_NAME).c_str());
  return TOOL_OK;
}

void add_batch_command(CLI::App &app, int &status) {
  auto options = std::make_shared<batch_options>();
  CLI::App *batch = app.add_subcommand(
      "batch", "Build one block per row of a devices table from a shared template");
  batch
      ->add_option("--template", options->template_path, "generator input with the shared settings")
      ->required();
  batch
      ->add_option("--devices", options->devices_path,
                   "CSV: a header row of keys, a row per device")
      ->required();
  batch->add_option("--out-dir", options->out_dir, "directory for the blocks and manifest.csv")
      ->required();
  batch->add_flag("--random-installcodes", options->random_installcodes,
                  "give rows a random install code when the table has no installcode column");
  batch->add_flag("--overwrite", options->overwrite, "replace files of the same names");
  batch->callback([options, &status] { status = run_batch(*options, stdout, stderr); });
}
