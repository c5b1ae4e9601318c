/*
 * Lays labels out in the cells of a sheet and writes them as one PDF, which cairo hands on piece
 * by piece through the caller's callback. write_label_sheet counts through the cells page by page,
 * takes each label's spot and fit from place_in_cell, draws it, and has check_label_raster read
 * the same fit back before the next label starts. Rows and columns must be at least 1, because the
 * page and cell arithmetic divides by them.
 */
#include "label_sheet.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <charconv>

#include "label_readback.h"

namespace {

struct stream_state {
  const std::function<bool(std::string_view)> *write;
};

// Cairo learns that data was not taken only from the status returned here, so a false from the
// callback becomes a write error.
cairo_status_t write_to(void *closure, const unsigned char *data, unsigned int length) {
  const auto *state = static_cast<const stream_state *>(closure);
  return (*state->write)(std::string_view(reinterpret_cast<const char *>(data), length))
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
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
  // The digits must fill the whole part: "7x3x1" splits at its first x, and "3x1" is refused
  // because the number ends before the text does. The rows may already be stored when the columns
  // are refused.
  auto number = [](std::string_view digits, int &value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
           digits.front() != '+' && value >= 1 && value <= MAX_STOCK_CELLS_ON_A_SIDE;
  };
  return number(text.substr(0, x), stock.rows) && number(text.substr(x + 1), stock.columns);
}

std::size_t sheet_page_count(std::size_t labels, const sheet_layout &layout) {
  const auto per_page =
      static_cast<std::size_t>(layout.rows) * static_cast<std::size_t>(layout.columns);
  // Rounds up: 5 labels at 4 a page give (5 + 3) / 4 = 2 pages, and no labels give 0.
  return (labels + per_page - 1) / per_page;
}

double cell_padding(const sheet_layout &layout) {
  // A 63.5 x 38.1 label gets the full 2 mm, one only 10 mm high gets 1 mm.
  return std::min(CELL_PADDING_MM,
                  MAX_CELL_PADDING_SHARE * std::min(layout.label_width, layout.label_height));
}

cell_place place_in_cell(const label_drawing &label, const sheet_layout &layout,
                         std::size_t index) {
  // Cells fill row by row: with 3 columns, index 4 is row 1, column 1, both counted from 0.
  const std::size_t row = index / static_cast<std::size_t>(layout.columns);
  const std::size_t column = index % static_cast<std::size_t>(layout.columns);
  const double padding = cell_padding(layout);
  const label_fit fit =
      fit_label(label, layout.label_width - 2 * padding, layout.label_height - 2 * padding);
  return {layout.nudge_x + layout.left + static_cast<double>(column) * layout.pitch_x +
              (layout.label_width - fit.width) / 2,
          layout.nudge_y + layout.top + static_cast<double>(row) * layout.pitch_y +
              (layout.label_height - fit.height) / 2,
          fit};
}

result<> write_label_sheet(const std::vector<label_drawing> &labels, const sheet_layout &layout,
                           const std::function<bool(std::string_view)> &write,
                           const std::function<void(std::size_t)> &drawn) {
  // Cairo keeps this address and may write at any time until the surface is finished, so the state
  // has to outlive the surface.
  stream_state state{&write};
  cairo_surface_t *surface =
      cairo_pdf_surface_create_for_stream(write_to, &state, layout.page.width_mm * POINTS_PER_MM,
                                          layout.page.height_mm * POINTS_PER_MM);
  cairo_t *cr = cairo_create(surface);
  cairo_scale(cr, POINTS_PER_MM, POINTS_PER_MM);  // user units are millimetres
  cairo_set_source_rgb(cr, 0, 0, 0);
  const auto per_page =
      static_cast<std::size_t>(layout.rows) * static_cast<std::size_t>(layout.columns);
  for (std::size_t i = 0; i < labels.size() && cairo_status(cr) == CAIRO_STATUS_SUCCESS; ++i) {
    const std::size_t cell = i % per_page;
    if (cell == 0 && i != 0) {
      // Ends the page before, so it runs only once a further label needs a new one; a full last
      // page is not followed by a blank one.
      cairo_show_page(cr);
    }
    const cell_place place = place_in_cell(labels[i], layout, cell);
    // The restore drops this label's translation but keeps the millimetre scale for the next one.
    cairo_save(cr);
    cairo_translate(cr, place.left, place.top);
    labels[i].draw(cr, place.fit.width, place.fit.arrangement, 0, place.fit.text_scale);
    cairo_restore(cr);
    if (result<> checked = check_label_raster(labels[i], place.fit); !checked) {
      // The read-back's error is the one to report, so the result of ending the drawing is
      // dropped.
      static_cast<void>(end_drawing(cr, surface, nullptr, nullptr));
      return checked;
    }
    drawn(i + 1);
  }
  return end_drawing(cr, surface, nullptr, nullptr);
}
