// The devices table, read with libcsv in strict mode, a piece at a time.
#include "csv_table.h"

#include <csv.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "bytes.h"
#include "stop_signals.h"

namespace {

constexpr std::size_t PIECE_SIZE = 65536;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

struct csv_state {
  const std::string *name;
  const csv_handlers *handlers;
  const std::function<void(std::string)> *message;
  std::vector<std::string> fields;
  std::size_t used = 0;  // fields of the row so far; the strings are kept for their capacity
  bool header_done = false;
  std::size_t header_size = 0;
  std::size_t rows = 0;
  bool bad_count = false;
  bool stopped = false;
  std::size_t row_bytes = 0;  // of the fields of the row so far, a delimiter each
  bool field_too_long = false;
  bool row_too_long = false;
};

void csv_field(void *data, std::size_t length, void *state_pointer) {
  auto *state = static_cast<csv_state *>(state_pointer);
  state->field_too_long = state->field_too_long || length > MAX_CSV_FIELD;
  state->row_bytes += length + 1;
  state->row_too_long = state->row_too_long || state->row_bytes > MAX_CSV_ROW;
  if (state->field_too_long || state->row_too_long) {
    return;  // the reading stops after this piece
  }
  if (state->used == state->fields.size()) {
    state->fields.emplace_back();
  }
  state->fields[state->used++].assign(static_cast<const char *>(data), length);
}

void csv_row_end(int /*terminator*/, void *state_pointer) {
  auto *state = static_cast<csv_state *>(state_pointer);
  if (state->field_too_long || state->row_too_long) {
    return;
  }
  state->fields.resize(state->used);
  state->used = 0;
  state->row_bytes = 0;
  if (!state->header_done) {
    state->header_done = true;
    state->header_size = state->fields.size();
    state->handlers->header(state->fields);
    return;
  }
  const std::size_t row = state->rows++;
  if (state->fields.size() != state->header_size) {
    (*state->message)(row_place(*state->name, row) + ": " + std::to_string(state->fields.size()) +
                      " fields, the header has " + std::to_string(state->header_size));
    state->bad_count = true;
    return;
  }
  if (!state->stopped && !state->handlers->row(row, state->fields)) {
    state->stopped = true;
  }
}

// RFC 4180 keeps spaces as part of a field; the generator trims values itself.
int no_space(unsigned char /*c*/) {
  return 0;
}

// 64-bit FNV-1a over a piece, carried on from `sum`.
std::uint64_t add_checksum(std::uint64_t sum, const char *data, std::size_t size) {
  constexpr std::uint64_t prime = 0x100000001B3ULL;
  for (std::size_t i = 0; i < size; ++i) {
    sum = (sum ^ static_cast<unsigned char>(data[i])) * prime;
  }
  return sum;
}

}  // namespace

std::string row_place(const std::string &name, std::size_t row) {
  return name + ": row " + std::to_string(row + 1);
}

csv_reading read_devices_csv(int fd, const std::string &name, char delimiter,
                             const csv_handlers &handlers,
                             const std::function<void(std::string)> &message) {
  csv_reading reading;
  reading.checksum = 0xCBF29CE484222325ULL;
  csv_parser parser{};
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    message(name + ": cannot start the CSV parser");
    reading.valid = false;
    return reading;
  }
  csv_set_space_func(&parser, no_space);
  csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
  csv_state state{&name, &handlers, &message, {}, 0, false, 0, 0, false, false};
  std::array<char, PIECE_SIZE> piece{};
  bool first = true;
  bool parsed_all = true;
  bool too_long = false;
  while (!state.stopped) {
    if (stop_signals::requested()) {  // also after a read that a signal cut short
      state.stopped = true;
      break;
    }
    const ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      reading.readable = false;
      reading.error = std::strerror(errno);
      break;
    }
    if (n == 0) {
      break;
    }
    std::string_view text(piece.data(), static_cast<std::size_t>(n));
    reading.checksum = add_checksum(reading.checksum, text.data(), text.size());
    // A byte order mark cut by the first piece's end is too rare a case to carry over.
    if (first && text.starts_with(BYTE_ORDER_MARK)) {
      text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    first = false;
    if (csv_parse(&parser, text.data(), text.size(), csv_field, csv_row_end, &state) !=
        text.size()) {
      parsed_all = false;
      break;
    }
    // The field being read is in the parser's buffer until it ends.
    state.field_too_long = state.field_too_long || parser.entry_pos > MAX_CSV_FIELD;
    state.row_too_long = state.row_too_long || state.row_bytes + parser.entry_pos > MAX_CSV_ROW;
    if (state.field_too_long || state.row_too_long) {
      std::string refusal = name + ": ";
      refusal +=
          !state.header_done ? std::string("header") : "row " + std::to_string(state.rows + 1);
      refusal += state.field_too_long
                     ? ": a field longer than " + size_text(MAX_CSV_FIELD) + ", the cap of a field"
                     : ": longer than " + size_text(MAX_CSV_ROW) + ", the cap of a row";
      refusal += "; no devices table";
      message(refusal);
      reading.valid = false;
      too_long = true;
      break;
    }
  }
  if (reading.readable && !state.stopped && !too_long &&
      (!parsed_all || csv_fini(&parser, csv_field, csv_row_end, &state) != 0)) {
    const std::string where =
        !state.header_done ? std::string("header") : "row " + std::to_string(state.rows + 1);
    message(name + ": " + where + ": not valid CSV (" + csv_strerror(csv_error(&parser)) + ")");
    reading.valid = false;
  }
  csv_free(&parser);
  reading.rows = state.rows;
  if (!reading.readable || state.stopped || !reading.valid || too_long) {
    reading.valid = reading.valid && !state.bad_count;
    return reading;
  }
  if (!state.header_done || state.header_size == 0) {
    message(name + ": no header row");
    reading.valid = false;
  } else if (state.rows == 0) {
    message(name + ": no device rows under the header");
    reading.valid = false;
  }
  reading.valid = reading.valid && !state.bad_count;
  return reading;
}

void append_csv_field(std::string &line, std::string_view field, char delimiter) {
  if (field.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string_view::npos) {
    line += field;
    return;
  }
  std::string quoted(2 * field.size() + 2, '\0');
  quoted.resize(csv_write(quoted.data(), quoted.size(), field.data(), field.size()));
  line += quoted;
}
