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

// Reads a devices table from a descriptor in pieces and writes single CSV fields.
// read_devices_csv() hands each piece to a csv_reader; libcsv calls back field() and row_end(),
// which collect the fields and pass each finished row to a lambda that takes the first as the
// header and the rest as devices. Faults in the table are reported through `message` and clear
// `valid`, while a failed read is returned as an error. The append functions quote fields and
// guard them against being taken as formulas, and unguarded_csv_cell() undoes the guard.
constexpr std::size_t PIECE_SIZE = 65536;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// RFC 4180 keeps spaces as part of a field; the generator trims values itself.
int no_space(unsigned char /*c*/) {
  return 0;
}

// 64-bit FNV-1a over a piece, carried on from `sum`.
std::uint64_t add_checksum(std::uint64_t sum, const char *data, std::size_t size) {
  constexpr std::uint64_t prime = 0x100000001B3ULL;
  for (std::size_t i = 0; i < size; ++i) {
    // The cast matters where char is signed: a byte such as 0xEF would otherwise be sign-extended
    // and change the upper bits of the sum.
    sum = (sum ^ static_cast<unsigned char>(data[i])) * prime;
  }
  return sum;
}

}  // namespace

csv_reader::csv_reader(char delimiter, row_handler row)
    : parser_(std::make_unique<csv_parser>()), row_(std::move(row)) {
  // Strict mode makes a misplaced quote an error, and the second flag does the same for a quoted
  // field still open at the end. Callers must check started() before parsing.
  started_ = csv_init(parser_.get(), CSV_STRICT | CSV_STRICT_FINI) == 0;
  if (started_) {
    csv_set_space_func(parser_.get(), no_space);
    csv_set_delim(parser_.get(), static_cast<unsigned char>(delimiter));
  }
}

csv_reader::~csv_reader() {
  // csv_free() may be called only on a parser that csv_init() has set up.
  if (started_) {
    csv_free(parser_.get());
  }
}

// Called by libcsv at the end of each field, with the reader passed as `self`. The two flags are
// never cleared, so once a cap is passed no later field is stored and no later row is handed on.
void csv_reader::field(void *data, std::size_t length, void *self) {
  auto *reader = static_cast<csv_reader *>(self);
  reader->field_too_long_ = reader->field_too_long_ || length > MAX_CSV_FIELD;
  // The extra 1 stands for the separator, so a row of nothing but empty fields still counts
  // towards the cap.
  reader->row_bytes_ += length + 1;
  reader->row_too_long_ = reader->row_too_long_ || reader->row_bytes_ > MAX_CSV_ROW;
  if (reader->field_too_long_ || reader->row_too_long_) {
    return;  // the reading stops after this piece
  }
  // The strings of the previous row are reused; a new one is added when this row has more fields
  // so far than the list holds.
  if (reader->used_ == reader->fields_.size()) {
    reader->fields_.emplace_back();
  }
  reader->fields_[reader->used_++].assign(static_cast<const char *>(data), length);
}

void csv_reader::row_end(int /*terminator*/, void *self) {
  auto *reader = static_cast<csv_reader *>(self);
  if (reader->field_too_long_ || reader->row_too_long_) {
    return;
  }
  reader->row_bytes_ = 0;
  // Cuts what an earlier, longer row left: after a row of three fields, a row of two would
  // otherwise show the old third one.
  reader->fields_.resize(reader->used_);
  reader->used_ = 0;
  reader->row_(reader->fields_);
}

bool csv_reader::parse(std::string_view piece) {
  // libcsv returns how many bytes it consumed; fewer than given means a syntax error.
  const bool parsed =
      csv_parse(parser_.get(), piece.data(), piece.size(), field, row_end, this) == piece.size();
  // The field being read is in the parser's buffer until it ends.
  field_too_long_ = field_too_long_ || parser_->entry_pos > MAX_CSV_FIELD;
  row_too_long_ = row_too_long_ || row_bytes_ + parser_->entry_pos > MAX_CSV_ROW;
  return parsed;
}

std::string csv_reader::cap_exceeded() const {
  if (field_too_long_) {
    return "a field longer than " + size_text(MAX_CSV_FIELD) + ", the cap of a field";
  }
  if (row_too_long_) {
    return "longer than " + size_text(MAX_CSV_ROW) + ", the cap of a row";
  }
  return {};
}

// Ends the input. A last row without a line end is completed here, so the row handler can still be
// called. The result is false for a quoted field that was never closed.
bool csv_reader::finish() {
  return csv_fini(parser_.get(), field, row_end, this) == 0;
}

std::string csv_reader::error() const {
  return csv_strerror(csv_error(parser_.get()));
}

// Rows are counted from 0 in the code and from 1 in messages, the header not included: index 0 is
// "row 1".
std::string row_place(const std::string &name, std::size_t row) {
  return escape_bytes(name) + ": row " + std::to_string(row + 1);
}

result<csv_reading> read_devices_csv(int fd, const std::string &name, char delimiter,
                                     const csv_handlers &handlers,
                                     const std::function<void(std::string)> &message) {
  csv_reading reading;
  reading.checksum = 0xCBF29CE484222325ULL;
  bool header_done = false;
  std::size_t header_size = 0;
  bool bad_count = false;
  bool stopped = false;
  csv_reader reader(delimiter, [&](const std::vector<std::string> &fields) {
    if (!header_done) {
      header_done = true;
      header_size = fields.size();
      handlers.header(fields);
      return;
    }
    // Counted before the check of the field count, so rows with a wrong count keep their number
    // and later messages still match the table.
    const std::size_t row = reading.rows++;
    if (fields.size() != header_size) {
      message(row_place(name, row) + ": " + std::to_string(fields.size()) +
              " fields, the header has " + std::to_string(header_size));
      // Reading goes on, so each such row gets its own message; `valid` is cleared at the end.
      bad_count = true;
      return;
    }
    // The rest of the piece is still parsed after a handler asks to stop, so the flag keeps it
    // from being called again.
    if (!stopped && !handlers.row(row, fields)) {
      stopped = true;
    }
  });
  if (!reader.started()) {
    message(escape_bytes(name) + ": cannot start the CSV parser");
    reading.valid = false;
    return reading;
  }
  std::array<char, PIECE_SIZE> piece{};
  bool first = true;
  bool parsed_all = true;
  bool too_long = false;
  while (!stopped) {
    if (stop_signals::requested()) {  // also after a read that a signal cut short
      stopped = true;
      break;
    }
    const ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return system_error_of(errno);
    }
    if (n == 0) {
      break;
    }
    std::string_view text(piece.data(), static_cast<std::size_t>(n));
    // Taken before the byte order mark is removed, so the sum covers the bytes as they are in the
    // file.
    reading.checksum = add_checksum(reading.checksum, text.data(), text.size());
    // A byte order mark cut by the first piece's end is too rare a case to carry over.
    if (first && text.starts_with(BYTE_ORDER_MARK)) {
      text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    first = false;
    if (!reader.parse(text)) {
      parsed_all = false;
      break;
    }
    if (const std::string cap = reader.cap_exceeded(); !cap.empty()) {
      std::string refusal = escape_bytes(name) + ": ";
      // `rows` counts finished rows, so the one being read is the next: after two complete rows
      // the message says "row 3".
      refusal += !header_done ? std::string("header") : "row " + std::to_string(reading.rows + 1);
      refusal += ": " + cap + "; no devices table";
      message(refusal);
      reading.valid = false;
      too_long = true;
      break;
    }
  }
  // finish() is called only when all pieces parsed; after a syntax error it is skipped and the
  // parser's error is reported as it stands.
  if (!stopped && !too_long && (!parsed_all || !reader.finish())) {
    const std::string where =
        !header_done ? std::string("header") : "row " + std::to_string(reading.rows + 1);
    message(escape_bytes(name) + ": " + where + ": not valid CSV (" + reader.error() + ")");
    reading.valid = false;
  }
  // An early end says nothing about missing rows, so the checks below are skipped. A stop does not
  // clear `valid` by itself, but a wrong field count seen before it does.
  if (stopped || !reading.valid || too_long) {
    reading.valid = reading.valid && !bad_count;
    return reading;
  }
  if (!header_done || header_size == 0) {
    message(escape_bytes(name) + ": no header row");
    reading.valid = false;
  } else if (reading.rows == 0) {
    message(escape_bytes(name) + ": no device rows under the header");
    reading.valid = false;
  }
  reading.valid = reading.valid && !bad_count;
  return reading;
}

void append_csv_field(std::string &line, std::string_view field, char delimiter) {
  // A field without the delimiter, a quote or a line break is written as it is.
  if (field.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string_view::npos) {
    line += field;
    return;
  }
  // Room for the worst case, every character a quote to be doubled, plus the two outer quotes. The
  // field a"b gets 8 bytes and uses 6, and the resize cuts the rest.
  std::string quoted(2 * field.size() + 2, '\0');
  quoted.resize(csv_write(quoted.data(), quoted.size(), field.data(), field.size()));
  line += quoted;
}

namespace {

// True when a spreadsheet could take the field, or the field without one leading quote, as a
// formula.
bool needs_guard(std::string_view field) {
  // Leading quotes are skipped before the test, so a field that already looks guarded gets one
  // more. Without that, removing the guard could not tell '=1 as typed from =1 with a guard.
  const std::size_t first = field.find_first_not_of('\'');
  return first != std::string_view::npos &&
         std::string_view("=+-@\t\r").find(field[first]) != std::string_view::npos;
}

}  // namespace

// The guard goes on before the CSV quoting: =1 becomes '=1, '=1 becomes ''=1, and 'abc stays as it
// is. A negative number is guarded too.
void append_csv_text_field(std::string &line, std::string_view field, char delimiter) {
  if (needs_guard(field)) {
    std::string guarded(1, '\'');
    guarded.append(field);
    append_csv_field(line, guarded, delimiter);
  } else {
    append_csv_field(line, field, delimiter);
  }
}

// The reverse of the guard, for a cell whose CSV quoting is already removed. It takes off one
// quote at most, and none from 'abc, which was never guarded.
std::string_view unguarded_csv_cell(std::string_view cell) {
  return !cell.empty() && cell.front() == '\'' && needs_guard(cell) ? cell.substr(1) : cell;
}
