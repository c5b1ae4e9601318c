// The printed size of a label's QR code: modules in whole dots for PNG and ZPL, the quiet zone
// at least 4 modules wherever the rounding of whole dots falls, and the limits of the rule.
#include "qr_fit.h"

#include <gtest/gtest.h>

#include "device_identity.h"
#include "label_text.h"

namespace {

label_drawing plug_label() {
  label_drawing drawing;
  EXPECT_TRUE(drawing.prepare(
      {make_identity("00124B00ABCDEF01", "C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D", "0"), {}}));
  return drawing;
}

TEST(QrFit, TheRuleIsThreeDotsAModuleAndFourModulesOfQuietZone) {
  struct rule_case {
    qr_print print;
    bool printable;
  };
  for (const rule_case &test : std::vector<rule_case>{{{3, 12}, true},
                                                      {{2.99, 12}, false},
                                                      {{3.01, 12.04}, true},
                                                      {{3, 11.99}, false},
                                                      {{6, 24}, true},
                                                      {{6, 23}, false}}) {
    EXPECT_EQ(qr_printable(test.print), test.printable)
        << test.print.module_dots << " " << test.print.quiet_dots;
  }
}

// Every width from 10 to 60 mm in 0.05 mm steps, at each resolution, for stacked labels and in
// a fixed box: whole-dot modules, as large as fit, and never less than 4 of quiet zone; ZPL the
// same with its own layout.
TEST(QrFit, WholeDotModulesKeepTheirQuietZoneAtEveryWidth) {
  const label_drawing drawing = plug_label();
  const int side = drawing.modules() + 2 * QUIET_MODULES;
  for (const int dpi : {203, 300, 600}) {
    for (int step = 0; step <= 1000; ++step) {
      const double width = 10 + step * 0.05;
      SCOPED_TRACE(std::to_string(dpi) + " dpi, " + std::to_string(width) + " mm");
      const double dots = width * dpi / MM_PER_INCH;
      for (const label_fit &fit : {fit_label_file(drawing, {width, 0, dpi}),
                                   fit_label_file(drawing, {width, width / 2, dpi})}) {
        const qr_print png = qr_print_of(drawing, fit, dpi, true);
        const double qr = drawing.qr_side(fit.width, fit.arrangement, fit.text_scale);
        EXPECT_NEAR(png.module_dots, std::max(1.0, std::floor(qr * dpi / MM_PER_INCH / side)),
                    1e-9);
        EXPECT_GE(png.quiet_dots + 1e-6, QUIET_MODULES * png.module_dots);
        const qr_print vector = qr_print_of(drawing, fit, dpi, false);
        EXPECT_NEAR(vector.module_dots, qr * dpi / MM_PER_INCH / side, 1e-9);
        EXPECT_NEAR(vector.quiet_dots, QUIET_MODULES * vector.module_dots, 1e-9);
      }
      const zpl_layout layout = layout_zpl(drawing, {width, 0, dpi});
      const qr_print zpl = zpl_qr_print(drawing, layout);
      EXPECT_EQ(zpl.module_dots,
                std::min<double>(MAX_ZPL_MAGNIFICATION, std::floor(std::lround(dots) / side)));
      EXPECT_GE(zpl.quiet_dots, QUIET_MODULES * zpl.module_dots);
    }
  }
}

}  // namespace
