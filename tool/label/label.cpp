// A label drawn with cairo: the QR code from libqrencode and the text in DejaVu Sans Mono.
#include "label.h"

#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "label_text.h"

namespace {

constexpr int QUIET_MODULES = 4;  // on every side of the QR code
constexpr const char *FONT = "DejaVu Sans Mono";
constexpr double LINE_PITCH = 1.25;  // of the font size
constexpr double GROUP_GAP = 0.4;    // of a line pitch, between address, code and extras
constexpr double BOTTOM_MARGIN = 3;  // modules under the last line of a stacked label
constexpr std::size_t ADDRESS_GROUPS_PER_LINE = 4;
constexpr std::size_t CODE_GROUPS_PER_LINE = 3;
constexpr double MM_PER_INCH = 25.4;

struct font_metrics {
  double advance;       // of one character, for a font size of 1
  double digit_height;  // from the baseline to the top of a digit
};

void set_label_font(cairo_t *cr, double size) {
  cairo_select_font_face(cr, FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  // Unhinted metrics: text keeps the width it was measured at, whatever the resolution.
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

// Measured once, at a large size so that no rounding shows.
const font_metrics &metrics() {
  static const font_metrics MEASURED = [] {
    constexpr double size = 1000;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t *cr = cairo_create(surface);
    set_label_font(cr, size);
    cairo_text_extents_t text{};
    cairo_text_extents(cr, "0", &text);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return font_metrics{text.x_advance / size, -text.y_bearing / size};
  }();
  return MEASURED;
}

std::size_t longest(const std::vector<std::string> &lines) {
  std::size_t most = 0;
  for (const std::string &line : lines) {
    most = std::max(most, line.size());
  }
  return most;
}

// The lines fill the QR symbol's width; the longest is the address.
double font_size(double symbol_width, const std::vector<std::string> &main_lines) {
  return symbol_width / (static_cast<double>(longest(main_lines)) * metrics().advance);
}

cairo_status_t append_to_string(void *closure, const unsigned char *data, unsigned int length) {
  try {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  } catch (const std::bad_alloc &) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool label_drawing::prepare(const label_record &record, std::string &error) {
  if (record.label.empty() || record.label.find('\0') != std::string::npos) {
    error = "the label text is empty or holds a NUL byte";
    return false;
  }
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(record.label.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (code == nullptr) {
    error = std::string("libqrencode could not encode the label: ") + std::strerror(errno);
    return false;
  }
  modules_ = code->width;
  const auto count = static_cast<std::size_t>(modules_) * static_cast<std::size_t>(modules_);
  dark_.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    dark_[i] = static_cast<unsigned char>(code->data[i] & 1U);
  }
  main_lines_ = grouped_hex(record.extended_address, ADDRESS_GROUPS_PER_LINE);
  const std::vector<std::string> code_lines =
      grouped_hex(record.installcode_and_crc, CODE_GROUPS_PER_LINE);
  main_lines_.insert(main_lines_.end(), code_lines.begin(), code_lines.end());
  // Extra values as wide as the address at most, in the same size.
  extra_lines_.clear();
  for (const std::string &value : record.extra_lines) {
    if (!wrap_text(value, longest(main_lines_), extra_lines_)) {
      error = "an extra value is not UTF-8 text on one line";
      return false;
    }
  }
  return true;
}

// All sizes below are for a QR side (quiet zone included) of 1.
double label_drawing::text_height() const {
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  const double pitch = LINE_PITCH * font_size(modules_ * module, main_lines_);
  double height = pitch * (static_cast<double>(main_lines_.size()) + GROUP_GAP);
  if (!extra_lines_.empty()) {
    height += pitch * (GROUP_GAP + static_cast<double>(extra_lines_.size()));
  }
  return height;
}

double label_drawing::text_width() const {
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  return modules_ * module;  // the QR symbol's
}

double label_drawing::aspect(label_arrangement arrangement) const {
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  if (arrangement == label_arrangement::STACKED) {
    return 1 + text_height() + BOTTOM_MARGIN * module;
  }
  const double width = 1 + text_width() + QUIET_MODULES * module;
  return std::max(1.0, text_height() + 2 * QUIET_MODULES * module) / width;
}

double label_drawing::qr_side(double width, label_arrangement arrangement) const {
  if (arrangement == label_arrangement::STACKED) {
    return width;
  }
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  return width / (1 + text_width() + QUIET_MODULES * module);
}

void label_drawing::draw(cairo_t *cr, double width, label_arrangement arrangement,
                         double pixel) const {
  const double side = qr_side(width, arrangement);
  double module = side / (modules_ + 2 * QUIET_MODULES);
  double origin = QUIET_MODULES * module;
  if (pixel > 0) {
    module = std::max(pixel, std::floor(module / pixel) * pixel);
    origin = std::round((side - modules_ * module) / 2 / pixel) * pixel;
  }
  // One path of all dark runs, filled once: no seams between modules.
  cairo_new_path(cr);
  const auto side_modules = static_cast<std::size_t>(modules_);
  for (int y = 0; y < modules_; ++y) {
    const unsigned char *row = &dark_[static_cast<std::size_t>(y) * side_modules];
    for (int x = 0; x < modules_;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < modules_ && row[x] != 0) {
        ++x;
      }
      cairo_rectangle(cr, origin + start * module, origin + y * module, (x - start) * module,
                      module);
    }
  }
  cairo_fill(cr);

  // The text lines up with the QR symbol as drawn and is as wide.
  const double symbol_width = modules_ * module;
  if (arrangement == label_arrangement::STACKED) {
    draw_text(cr, origin, side, symbol_width);
  } else {
    const double height = aspect(arrangement) * width;
    draw_text(cr, side, (height - text_height() * side) / 2, symbol_width);
  }
}

// Each line's digits sit in the middle of its pitch.
void label_drawing::draw_text(cairo_t *cr, double left, double top, double symbol_width) const {
  const double size = font_size(symbol_width, main_lines_);
  const double pitch = LINE_PITCH * size;
  // From the top of a line to its baseline.
  const double baseline = (pitch + metrics().digit_height * size) / 2;
  set_label_font(cr, size);
  double y = top;
  for (std::size_t i = 0; i < main_lines_.size(); ++i) {
    cairo_move_to(cr, left, y + baseline);
    cairo_show_text(cr, main_lines_[i].c_str());
    y += pitch;
    if (i == 0) {
      y += GROUP_GAP * pitch;  // the address stands apart from the install code
    }
  }
  if (!extra_lines_.empty()) {
    y += GROUP_GAP * pitch;
    for (const std::string &line : extra_lines_) {
      cairo_move_to(cr, left, y + baseline);
      cairo_show_text(cr, line.c_str());
      y += pitch;
    }
  }
}

void release_font_caches() {
  cairo_debug_reset_static_data();
  FcFini();
}

std::string label_file_name(const label_record &record, label_format format) {
  return record.extended_address + (format == label_format::SVG ? ".svg" : ".png");
}

bool render_label_file(const label_drawing &drawing, label_format format, double width_mm,
                       std::string &content, std::string &error) {
  content.clear();
  const double height_mm = drawing.aspect(label_arrangement::STACKED) * width_mm;
  cairo_surface_t *surface = nullptr;
  double pixel = 0;
  double scale = 1;
  if (format == label_format::SVG) {
    // User units are millimetres, and the document says so.
    surface = cairo_svg_surface_create_for_stream(append_to_string, &content, width_mm, height_mm);
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_MM);
  } else {
    scale = PNG_DOTS_PER_INCH / MM_PER_INCH;
    pixel = 1 / scale;
    // An 8-bit grey PNG: a third of the bytes of RGB, and as much faster to compress. Cairo
    // writes an alpha-only surface as grey, the alpha as the brightness, so the label is drawn
    // as a full alpha that the dark parts clear.
    surface =
        cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::lround(width_mm * scale)),
                                   static_cast<int>(std::ceil(height_mm * scale)));
  }
  cairo_t *cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (format == label_format::PNG) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  } else {
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  drawing.draw(cr, width_mm, label_arrangement::STACKED, pixel);
  if (format == label_format::PNG) {
    return end_drawing(
        cr, surface,
        [](cairo_surface_t *image, void *out) {
          return cairo_surface_write_to_png_stream(image, append_to_string, out);
        },
        &content, error);
  }
  return end_drawing(cr, surface, nullptr, nullptr, error);
}

bool end_drawing(cairo_t *cr, cairo_surface_t *surface,
                 cairo_status_t (*before_finish)(cairo_surface_t *surface, void *data), void *data,
                 std::string &error) {
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS && before_finish != nullptr) {
    status = before_finish(surface, data);
  }
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_status(surface);
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("cairo: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}
