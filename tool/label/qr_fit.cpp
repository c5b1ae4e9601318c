// The printed size of a label's QR code, from the same geometry the drawing uses.
#include "qr_fit.h"

#include <algorithm>

#include "label_text.h"

namespace {

// Dots are compared with a little slack: millimetres and inches do not divide evenly.
constexpr double DOT_SLACK = 1e-6;

}  // namespace

bool qr_printable(const qr_print &print) {
  return print.module_dots + DOT_SLACK >= MIN_MODULE_DOTS &&
         print.quiet_dots + DOT_SLACK >= QUIET_MODULES * print.module_dots;
}

qr_print qr_print_of(const label_drawing &drawing, const label_fit &fit, int dpi, bool whole_dots) {
  const double dots_per_mm = dpi / MM_PER_INCH;
  const double side = drawing.qr_side(fit.width, fit.arrangement, fit.text_scale);
  double module = 0;
  double origin = 0;
  drawing.module_and_origin(side, whole_dots ? 1 / dots_per_mm : 0, module, origin);
  const double far = side - origin - drawing.modules() * module;
  return {module * dots_per_mm, std::min(origin, far) * dots_per_mm};
}

qr_print zpl_qr_print(const label_drawing &drawing, const zpl_layout &layout) {
  const int symbol = drawing.modules() * layout.magnification;
  const int right = layout.width - layout.qr_left - symbol;
  const int under = layout.text_top - layout.qr_top - symbol;
  return {static_cast<double>(layout.magnification),
          static_cast<double>(std::min({layout.qr_left, right, layout.qr_top, under}))};
}
