// The devices table, read with libcsv in strict mode.
#include "csv_table.h"

#include <csv.h>

namespace {

// Collects what libcsv's callbacks deliver into a devices_table. csv_field appends to the current
// row, and csv_row_end moves that row into the header the first time and into the device rows
// after that. parse_devices_csv drives both callbacks, then checks that there is a header, at
// least one device row and equal field counts.
struct csv_state {
  devices_table *devices;
  std::vector<std::string> row;
  bool header_done = false;
  std::size_t rows_ended = 0;
};

void csv_field(void *data, std::size_t length, void *state_pointer) {
  auto *state = static_cast<csv_state *>(state_pointer);
  // Copied by length, as libcsv reuses its buffer for the next field and a value may hold a NUL
  // byte.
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
  // A moved-from vector has no specified content, so it is cleared before the next row's fields
  // arrive.
  state->row.clear();
  ++state->rows_ended;
}

// RFC 4180 keeps spaces as part of a field; the generator trims values itself.
int no_space(unsigned char /*c*/) {
  return 0;
}

}  // namespace

std::string row_place(const std::string &name, std::size_t row) {
  return name + ": row " + std::to_string(row + 1);
}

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
  // csv_fini delivers a last row that has no line end and, in strict mode, fails on an open quote.
  // It runs only if the whole text was parsed.
  bool ok = parsed == text.size() && csv_fini(&parser, csv_field, csv_row_end, &state) == 0;
  if (!ok) {
    // The header counts as an ended row, so the count is also the 1-based number of the failing
    // device row: header and two devices ended gives 3, "row 3".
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
  // Goes on after a mismatch, so one run names every row with a wrong field count.
  for (std::size_t row = 0; row < devices.rows.size(); ++row) {
    if (devices.rows[row].size() != devices.header.size()) {
      messages.push_back(row_place(name, row) + ": " + std::to_string(devices.rows[row].size()) +
                         " fields, the header has " + std::to_string(devices.header.size()));
      ok = false;
    }
  }
  return ok;
}
