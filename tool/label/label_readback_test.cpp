// The read-back of a drawn label on rasters tampered after drawing: libzbar alone still reads a
// label with one module flipped (its error correction mends it), the module check refuses it;
// a raster of another device's label, a blank one and a dirty quiet zone are refused too.
#include "label_readback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "device_identity.h"
#include "label.h"
#include "label_text.h"

namespace {

// The tests that draw labels in this process let the drawing's font caches go when they end, as
// a command that draws does (font_caches_release), so that the leak checker of the sanitizer
// build sees only what the tests themselves leave.
class font_caches_environment : public ::testing::Environment {
 public:
  void TearDown() override { release_font_caches(); }
};
::testing::Environment *const FONT_CACHES =
    ::testing::AddGlobalTestEnvironment(new font_caches_environment);

constexpr double DPI = 300;

label_drawing drawing_of(const std::string &address, const std::string &code) {
  label_drawing drawing;
  const label_record record{make_identity(address, code, "00000000"), {}};
  EXPECT_TRUE(drawing.prepare(record));
  return drawing;
}

// The label drawn as a PNG label file is, 32 mm wide: its raster and where its symbol is.
struct drawn_label {
  grey_raster raster;
  symbol_place place;
};

drawn_label draw(const label_drawing &drawing) {
  const double scale = DPI / MM_PER_INCH;
  const label_fit fit{label_arrangement::STACKED, 32,
                      drawing.aspect(label_arrangement::STACKED) * 32};
  cairo_surface_t *surface =
      cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::lround(fit.width * scale)),
                                 static_cast<int>(std::ceil(fit.height * scale)));
  cairo_t *cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  drawing.draw(cr, fit.width, fit.arrangement, 1 / scale);
  result<grey_raster> raster = grey_of_surface(surface);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  EXPECT_TRUE(raster);
  return {*raster, place_of_symbol(drawing, fit, 0, 0, scale, 1 / scale)};
}

// Paints module (x, y) of the symbol (negative: the quiet zone) dark or light.
void paint_module(drawn_label &label, int x, int y, bool dark) {
  const symbol_place &place = label.place;
  for (int py = static_cast<int>(std::lround(place.top + y * place.module));
       py < std::lround(place.top + (y + 1) * place.module); ++py) {
    for (int px = static_cast<int>(std::lround(place.left + x * place.module));
         px < std::lround(place.left + (x + 1) * place.module); ++px) {
      label.raster
          .pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(label.raster.width) +
                  static_cast<std::size_t>(px)] = dark ? 0 : 255;
    }
  }
}

TEST(LabelReadback, ADrawnLabelTamperedAfterDrawingIsRefused) {
  const label_drawing drawing =
      drawing_of("00124B00ABCDEF01", "C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D");
  const label_drawing other =
      drawing_of("00124B00ABCDEF02", "83FED3407A939723A5C639B26916D505C3B5");
  // A data module well away from the finder and timing patterns, dark in this code.
  int dark_x = 0;
  int dark_y = 0;
  for (int y = 12; y < drawing.modules() && dark_x == 0; ++y) {
    for (int x = 12; x < drawing.modules() - 8 && dark_x == 0; ++x) {
      if (drawing.dark(x, y)) {
        dark_x = x;
        dark_y = y;
      }
    }
  }
  ASSERT_NE(dark_x, 0);
  struct tamper_case {
    const char *name;
    std::function<void(drawn_label &)> tamper;
    bool zbar_reads_label;  // libzbar alone still gives the label string
    std::string message;    // empty: accepted
  };
  const std::string device = "the QR code drawn for 00124B00ABCDEF01 ";
  const std::vector<tamper_case> cases = {
      {"as drawn", [](drawn_label &) {}, true, ""},
      {"one dark module made light",
       [&](drawn_label &label) { paint_module(label, dark_x, dark_y, false); }, true,
       device + "has the module in column " + std::to_string(dark_x) + ", row " +
           std::to_string(dark_y) + " light where its code has it dark"},
      {"a speck in the quiet zone", [](drawn_label &label) { paint_module(label, -2, 10, true); },
       true,
       device + "has the quiet zone module in column -2, row 10 dark where its code has it light"},
      {"another device's label in its place",
       [&](drawn_label &label) { label.raster = draw(other).raster; }, false,
       device + "reads back as another text than its label string"},
      {"wiped",
       [](drawn_label &label) {
         std::fill(label.raster.pixels.begin(), label.raster.pixels.end(), 255);
       },
       false, device + "cannot be read back: libzbar finds no QR code in it"},
  };
  for (const tamper_case &test : cases) {
    SCOPED_TRACE(test.name);
    drawn_label label = draw(drawing);
    test.tamper(label);
    EXPECT_EQ(decode_qr_codes(label.raster) == std::vector<std::string>{drawing.label()},
              test.zbar_reads_label);
    const result<> checked = check_drawn_label(label.raster, drawing, label.place);
    EXPECT_EQ(checked ? std::string() : checked.failure().message, test.message);
  }
}

// The vector labels' read-back raster: every arrangement and a label with extra lines pass.
TEST(LabelReadback, TheRasterOfAVectorLabelReadsBack) {
  const label_drawing drawing =
      drawing_of("00124B00ABCDEF01", "C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D");
  for (const label_fit &fit :
       {fit_label(drawing, 32, 60), fit_label(drawing, 60, 20), fit_label(drawing, 10, 10)}) {
    const result<> checked = check_label_raster(drawing, fit);
    EXPECT_TRUE(checked) << checked.failure().message;
  }
}

}  // namespace
