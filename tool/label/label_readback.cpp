// Reads back what was drawn before it is written.
#include "label_readback.h"

#include <algorithm>
#include <cmath>

#include "label_text.h"

namespace {

// Pixels a module on the raster of a vector label: enough that each module's centre lies well
// inside it, though edges are smoothed.
constexpr double READBACK_PIXELS_A_MODULE = 4;
constexpr int DARK_BELOW = 128;

// The least pixels a module that libzbar is given to read.
constexpr double READ_PIXELS_A_MODULE = 4;

// The part of `raster` that holds the symbol and its quiet zone, and a module more around it,
// every `step`th pixel across and down so that a module is still READ_PIXELS_A_MODULE or more:
// libzbar scans only that, a small share of a large label's pixels.
grey_raster code_part(const grey_raster &raster, const label_drawing &drawing,
                      const symbol_place &place) {
  const int step = std::max(1, static_cast<int>(std::floor(place.module / READ_PIXELS_A_MODULE)));
  const double margin = (QUIET_MODULES + 1) * place.module;
  const double side = drawing.modules() * place.module + 2 * margin;
  const int left = std::max(0, static_cast<int>(std::floor(place.left - margin)));
  const int top = std::max(0, static_cast<int>(std::floor(place.top - margin)));
  const int right = std::min(raster.width, static_cast<int>(std::ceil(place.left - margin + side)));
  const int bottom =
      std::min(raster.height, static_cast<int>(std::ceil(place.top - margin + side)));
  grey_raster part;
  part.width = std::max(0, (right - left + step - 1) / step);
  part.height = std::max(0, (bottom - top + step - 1) / step);
  part.pixels.reserve(static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.height));
  for (int y = top; y < bottom; y += step) {
    for (int x = left; x < right; x += step) {
      part.pixels.push_back(raster.at(x, y));
    }
  }
  return part;
}

}  // namespace

symbol_place place_of_symbol(const label_drawing &drawing, const label_fit &fit, double left,
                             double top, double scale, double pixel) {
  const double side = drawing.qr_side(fit.width, fit.arrangement, fit.text_scale);
  double module = 0;
  double origin = 0;
  drawing.module_and_origin(side, pixel, module, origin);
  return {(left + origin) * scale, (top + origin) * scale, module * scale};
}

result<> check_drawn_label(const grey_raster &raster, const label_drawing &drawing,
                           const symbol_place &place) {
  const std::string device = "the QR code drawn for " + drawing.address();
  const std::vector<std::string> texts = decode_qr_codes(code_part(raster, drawing, place));
  if (texts.empty()) {
    return error_of(device + " cannot be read back: libzbar finds no QR code in it");
  }
  if (texts.size() != 1) {
    return error_of(device + " reads back as " + std::to_string(texts.size()) + " QR codes");
  }
  if (texts.front() != drawing.label()) {
    return error_of(device + " reads back as another text than its label string");
  }
  const int modules = drawing.modules();
  for (int y = -QUIET_MODULES; y < modules + QUIET_MODULES; ++y) {
    for (int x = -QUIET_MODULES; x < modules + QUIET_MODULES; ++x) {
      const bool inside = x >= 0 && y >= 0 && x < modules && y < modules;
      const bool dark = inside && drawing.dark(x, y);
      const auto px = static_cast<int>(std::floor(place.left + (x + 0.5) * place.module));
      const auto py = static_cast<int>(std::floor(place.top + (y + 0.5) * place.module));
      const bool seen = px >= 0 && py >= 0 && px < raster.width && py < raster.height &&
                        raster.at(px, py) < DARK_BELOW;
      if (seen != dark) {
        return error_of(device + " has the " + (inside ? "module" : "quiet zone module") +
                        " in column " + std::to_string(x) + ", row " + std::to_string(y) + " " +
                        (seen ? "dark" : "light") + " where its code has it " +
                        (dark ? "dark" : "light"));
      }
    }
  }
  return done();
}

result<> check_label_raster(const label_drawing &drawing, const label_fit &fit) {
  const double side = drawing.qr_side(fit.width, fit.arrangement, fit.text_scale);
  const double scale = READBACK_PIXELS_A_MODULE * (drawing.modules() + 2 * QUIET_MODULES) / side;
  // As the PNG files are drawn: a full alpha that the dark parts clear, read as grey. The raster
  // covers the QR code's square, its corner the label's; the text beyond it is clipped.
  const int pixels = static_cast<int>(std::ceil(side * scale));
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, pixels, pixels);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_scale(cr, scale, scale);
  drawing.draw(cr, fit.width, fit.arrangement, 0, fit.text_scale);
  result<> checked = done();
  if (const result<grey_raster> raster = grey_of_surface(surface); !raster) {
    checked = raster.failure();
  } else {
    checked = check_drawn_label(*raster, drawing, place_of_symbol(drawing, fit, 0, 0, scale, 0));
  }
  if (result<> ended = end_drawing(cr, surface, nullptr, nullptr); !ended) {
    return ended;
  }
  return checked;
}

result<> read_back_label(cairo_surface_t *surface, const label_drawing &drawing,
                         const label_fit &fit, double left, double top, double pixel) {
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
    return check_label_raster(drawing, fit);
  }
  const result<grey_raster> raster = grey_of_surface(surface);
  if (!raster) {
    return raster.failure();
  }
  const double scale = 1 / pixel;
  return check_drawn_label(*raster, drawing,
                           place_of_symbol(drawing, fit, left, top, scale, pixel));
}
