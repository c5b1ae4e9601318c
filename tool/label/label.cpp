// A label drawn with cairo: the QR code from libqrencode and the text in DejaVu Sans Mono.
#include "label.h"

#include <fontconfig/fontconfig.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "label_text.h"

namespace {

constexpr double BOTTOM_MARGIN = 3;  // modules under the last line of a stacked label
constexpr std::size_t ADDRESS_GROUPS_PER_LINE = 4;
constexpr std::size_t CODE_GROUPS_PER_LINE = 3;

struct font_metrics {
  double advance;       // of one character, for a font size of 1
  double digit_height;  // from the baseline to the top of a digit
};

void set_label_font(cairo_t *cr, double size) {
  cairo_select_font_face(cr, LABEL_FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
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

// The lines fill the QR symbol's width; the longest is the address.
double font_size(double symbol_width, const std::vector<std::string> &main_lines) {
  return symbol_width / (static_cast<double>(longest_line(main_lines)) * metrics().advance);
}

}  // namespace

result<> label_drawing::prepare(const label_record &record) {
  if (record.label.empty() || record.label.find('\0') != std::string::npos) {
    return error_of("the label text is empty or holds a NUL byte");
  }
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(record.label.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (code == nullptr) {
    return error_of(std::string("libqrencode could not encode the label: ") + std::strerror(errno));
  }
  modules_ = code->width;
  label_ = record.label;
  address_ = record.extended_address;
  const auto count = static_cast<std::size_t>(modules_) * static_cast<std::size_t>(modules_);
  dark_.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    dark_[i] = static_cast<unsigned char>(code->data[i] & 1U);
  }
  main_lines_ = grouped_hex(record.extended_address, ADDRESS_GROUPS_PER_LINE);
  const std::vector<std::string> code_lines =
      grouped_hex(record.installcode_and_crc, CODE_GROUPS_PER_LINE);
  main_lines_.insert(main_lines_.end(), code_lines.begin(), code_lines.end());
  caption_lines_.clear();
  if (!wrap_text(record.caption, longest_line(main_lines_), caption_lines_)) {
    return error_of("the caption is not UTF-8 text on one line");
  }
  // Extra values as wide as the address at most, in the same size.
  extra_lines_.clear();
  for (const std::string &value : record.extra_values) {
    if (!wrap_text(value, longest_line(main_lines_), extra_lines_)) {
      return error_of("an extra value is not UTF-8 text on one line");
    }
  }
  return done();
}

// All sizes below are for a QR side (quiet zone included) of 1.
double label_drawing::text_height() const {
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  const double pitch = LINE_PITCH * font_size(modules_ * module, main_lines_);
  double height = pitch * (static_cast<double>(main_lines_.size()) + GROUP_GAP);
  for (const std::vector<std::string> *lines : {&extra_lines_, &caption_lines_}) {
    if (!lines->empty()) {
      height += pitch * (GROUP_GAP + static_cast<double>(lines->size()));
    }
  }
  return height;
}

double label_drawing::text_width() const {
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  return modules_ * module;  // the QR symbol's
}

double label_drawing::aspect(label_arrangement arrangement, double text_scale) const {
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  if (arrangement == label_arrangement::STACKED) {
    return 1 + text_height() + BOTTOM_MARGIN * module;
  }
  const double width = 1 + text_scale * text_width() + QUIET_MODULES * module;
  return std::max(1.0, text_scale * text_height() + 2 * QUIET_MODULES * module) / width;
}

double label_drawing::qr_side(double width, label_arrangement arrangement,
                              double text_scale) const {
  if (arrangement == label_arrangement::STACKED) {
    return width;
  }
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  return width / (1 + text_scale * text_width() + QUIET_MODULES * module);
}

double label_drawing::beside_text_scale(double side, double box_width, double box_height) const {
  const double module = 1.0 / (modules_ + 2 * QUIET_MODULES);
  const double across = (box_width / side - 1 - QUIET_MODULES * module) / text_width();
  const double down = (box_height / side - 2 * QUIET_MODULES * module) / text_height();
  return std::max(1.0, std::min(across, down));
}

void label_drawing::module_and_origin(double side, double pixel, double &module,
                                      double &origin) const {
  module = side / (modules_ + 2 * QUIET_MODULES);
  origin = QUIET_MODULES * module;
  if (pixel > 0) {
    module = std::max(pixel, std::floor(module / pixel) * pixel);
    origin = std::round((side - modules_ * module) / 2 / pixel) * pixel;
  }
}

double label_drawing::text_size(double width, label_arrangement arrangement,
                                double text_scale) const {
  double module = 0;
  double origin = 0;
  module_and_origin(qr_side(width, arrangement, text_scale), 0, module, origin);
  return font_size(text_scale * modules_ * module, main_lines_);
}

void label_drawing::draw(cairo_t *cr, double width, label_arrangement arrangement, double pixel,
                         double text_scale) const {
  const double side = qr_side(width, arrangement, text_scale);
  double module = 0;
  double origin = 0;
  module_and_origin(side, pixel, module, origin);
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

  // The text lines up with the QR symbol at its nominal size and is as wide: whole pixels
  // shrink the modules, not the text.
  double nominal = 0;
  module_and_origin(side, 0, nominal, origin);
  const double symbol_width = modules_ * nominal;
  if (arrangement == label_arrangement::STACKED) {
    draw_text(cr, origin, side, symbol_width);
  } else {
    const double height = aspect(arrangement, text_scale) * width;
    draw_text(cr, side, (height - text_scale * text_height() * side) / 2,
              text_scale * symbol_width);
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
  if (!caption_lines_.empty()) {
    for (const std::string &line : caption_lines_) {
      cairo_move_to(cr, left, y + baseline);
      cairo_show_text(cr, line.c_str());
      y += pitch;
    }
    y += GROUP_GAP * pitch;  // the caption stands apart from the address
  }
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

label_fit fit_label(const label_drawing &label, double box_width, double box_height) {
  label_fit best{label_arrangement::STACKED, 0, 0};
  double best_qr = -1;
  for (const label_arrangement arrangement :
       {label_arrangement::STACKED, label_arrangement::BESIDE}) {
    const double aspect = label.aspect(arrangement);
    double width = std::min(box_width, box_height / aspect);
    const double qr = label.qr_side(width, arrangement);
    double scale = 1;
    if (arrangement == label_arrangement::BESIDE) {
      // The text beside takes what the box leaves it across and down, the QR code as it is.
      scale = label.beside_text_scale(qr, box_width, box_height);
      width = qr / label.qr_side(1, arrangement, scale);
    }
    if (qr > best_qr) {
      best_qr = qr;
      best = {arrangement, width, width * label.aspect(arrangement, scale), scale};
    }
  }
  return best;
}

bool label_font_available(std::string &found) {
  found.clear();
  FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(LABEL_FONT));
  if (pattern == nullptr) {
    return false;
  }
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern *match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) {
    return false;
  }
  FcChar8 *family = nullptr;
  FcChar8 *file = nullptr;
  // A match without a file is no font at all: cairo would draw its built-in one.
  if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    found = reinterpret_cast<const char *>(family);
  }
  FcPatternDestroy(match);
  return found == LABEL_FONT;
}
