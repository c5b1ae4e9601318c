#include "label_sheet.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <charconv>

namespace {

constexpr double POINTS_PER_MM = 72 / 25.4;

struct stream_state {
  const std::function<bool(std::string_view)> *write;
};

cairo_status_t write_to(void *closure, const unsigned char *data, unsigned int length) {
  const auto *state = static_cast<const stream_state *>(closure);
  return (*state->write)(std::string_view(reinterpret_cast<const char *>(data), length))
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// The arrangement that gives the larger QR code in the cell, and the label's width in it.
struct fit {
  label_arrangement arrangement;
  double width;
  double height;
};

fit fit_in_cell(const label_drawing &label, double cell_width, double cell_height) {
  fit best{label_arrangement::STACKED, 0, 0};
  double best_qr = -1;
  for (const label_arrangement arrangement :
       {label_arrangement::STACKED, label_arrangement::BESIDE}) {
    const double aspect = label.aspect(arrangement);
    const double width = std::min(cell_width, cell_height / aspect);
    const double qr = label.qr_side(width, arrangement);
    if (qr > best_qr) {
      best_qr = qr;
      best = {arrangement, width, width * aspect};
    }
  }
  return best;
}

}  // namespace

bool parse_page(std::string_view name, page_size &page) {
  if (name == "a4") {
    page = {210, 297};
  } else if (name == "letter") {
    page = {215.9, 279.4};
  } else {
    return false;
  }
  return true;
}

bool parse_stock(std::string_view text, label_stock &stock) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) {
    return false;
  }
  auto number = [](std::string_view digits, int &value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
           digits.front() != '+' && value >= 1 && value <= MAX_STOCK_CELLS_ON_A_SIDE;
  };
  return number(text.substr(0, x), stock.rows) && number(text.substr(x + 1), stock.columns);
}

std::size_t sheet_page_count(std::size_t labels, const label_stock &stock) {
  const auto per_page =
      static_cast<std::size_t>(stock.rows) * static_cast<std::size_t>(stock.columns);
  return (labels + per_page - 1) / per_page;
}

bool write_label_sheet(const std::vector<label_drawing> &labels, const label_stock &stock,
                       const page_size &page, const std::function<bool(std::string_view)> &write,
                       const std::function<void(std::size_t)> &done, std::string &error) {
  stream_state state{&write};
  cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(
      write_to, &state, page.width_mm * POINTS_PER_MM, page.height_mm * POINTS_PER_MM);
  cairo_t *cr = cairo_create(surface);
  cairo_scale(cr, POINTS_PER_MM, POINTS_PER_MM);  // user units are millimetres
  cairo_set_source_rgb(cr, 0, 0, 0);
  const double cell_width = (page.width_mm - 2 * SHEET_MARGIN_MM) / stock.columns;
  const double cell_height = (page.height_mm - 2 * SHEET_MARGIN_MM) / stock.rows;
  const auto per_page =
      static_cast<std::size_t>(stock.rows) * static_cast<std::size_t>(stock.columns);
  for (std::size_t i = 0; i < labels.size() && cairo_status(cr) == CAIRO_STATUS_SUCCESS; ++i) {
    const std::size_t cell = i % per_page;
    if (cell == 0 && i != 0) {
      cairo_show_page(cr);
    }
    const std::size_t row = cell / static_cast<std::size_t>(stock.columns);
    const std::size_t column = cell % static_cast<std::size_t>(stock.columns);
    const fit placed =
        fit_in_cell(labels[i], cell_width - 2 * CELL_PADDING_MM, cell_height - 2 * CELL_PADDING_MM);
    cairo_save(cr);
    cairo_translate(cr,
                    SHEET_MARGIN_MM + static_cast<double>(column) * cell_width +
                        (cell_width - placed.width) / 2,
                    SHEET_MARGIN_MM + static_cast<double>(row) * cell_height +
                        (cell_height - placed.height) / 2);
    labels[i].draw(cr, placed.width, placed.arrangement);
    cairo_restore(cr);
    done(i + 1);
  }
  return end_drawing(cr, surface, nullptr, nullptr, error);
}
