// One device's label: the QR code of its label string, and under it (or beside it, on a wide
// cell of label stock) the extended address, the install code with its CRC in groups of four
// hexadecimal digits, and the values of the device's extra columns.
#ifndef TOOL_LABEL_H
#define TOOL_LABEL_H

#include <cairo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device_identity.h"
#include "result.h"

// What a label shows, whatever it was read from (a batch's manifest, a registry): the device's
// address, install code with its CRC and label string, and its extra values shown under the code
// in order, each wrapped to the address line's width (UTF-8 text).
struct label_record : device_identity {
  std::string caption;  // shown first, over the address; empty for none
};

enum class label_format { SVG, PNG, ZPL };

// QR code on top and the text under it, or the text to the right of the QR code.
enum class label_arrangement { STACKED, BESIDE };

// PNG labels are drawn at this resolution unless told another.
constexpr double PNG_DOTS_PER_INCH = 300;
constexpr double MM_PER_INCH = 25.4;
constexpr double POINTS_PER_MM = 72 / MM_PER_INCH;

// The font of the text, and the Debian package that has it.
constexpr const char *LABEL_FONT = "DejaVu Sans Mono";
constexpr const char *LABEL_FONT_PACKAGE = "fonts-dejavu-core";

// A label ready to draw at any size: its QR modules and text lines, and its shape.
class label_drawing {
 public:
  // Encodes the QR code (error correction M, four modules of quiet zone) with libqrencode and
  // lays out the text. The error says why when the label cannot be encoded or an extra value
  // is not UTF-8 text on one line.
  result<> prepare(const label_record &record);

  // The label's height for a width of 1 in the arrangement. `text_scale` (beside only) draws the
  // text that much larger than the QR symbol's width makes it.
  double aspect(label_arrangement arrangement, double text_scale = 1) const;

  // Draws the label with its top left corner at the current origin, `width` wide in user units.
  // With `pixel` > 0 (the size of one device pixel in user units) the QR modules are whole
  // pixels, so that a raster image has sharp modules; the QR code then keeps its place and is at
  // most one module narrower, the quiet zone taking the rest. The text keeps its size.
  void draw(cairo_t *cr, double width, label_arrangement arrangement, double pixel = 0,
            double text_scale = 1) const;

  // The side of the QR code, quiet zone included, on a label `width` wide.
  double qr_side(double width, label_arrangement arrangement, double text_scale = 1) const;

  // How much larger than its least size the text beside a QR code of `side` can be in a box
  // (at least 1): as wide as the box leaves, and as tall.
  double beside_text_scale(double side, double box_width, double box_height) const;

  // The size of the text's font, in user units, as draw() with the same values draws it.
  double text_size(double width, label_arrangement arrangement, double text_scale = 1) const;

  int modules() const { return modules_; }  // on a side, without the quiet zone
  bool dark(int x, int y) const {           // the module in column x, row y of the symbol
    return dark_[static_cast<std::size_t>(y) * static_cast<std::size_t>(modules_) +
                 static_cast<std::size_t>(x)] != 0;
  }
  const std::string &label() const { return label_; }      // the QR code's text
  const std::string &address() const { return address_; }  // the device's, for messages
  // The QR module's size and the symbol's offset from the QR code's corner, as drawn.
  void module_and_origin(double side, double pixel, double &module, double &origin) const;
  const std::vector<std::string> &main_lines() const { return main_lines_; }
  const std::vector<std::string> &extra_lines() const { return extra_lines_; }
  const std::vector<std::string> &caption_lines() const { return caption_lines_; }

 private:
  double text_height() const;  // for a QR side of 1
  double text_width() const;   // for a QR side of 1
  void draw_text(cairo_t *cr, double left, double top, double symbol_width) const;

  int modules_ = 0;                      // modules on a side, without the quiet zone
  std::vector<unsigned char> dark_;      // modules_ * modules_, row by row, 1 = dark
  std::vector<std::string> main_lines_;  // address, then the install code and CRC
  std::vector<std::string> extra_lines_;
  std::vector<std::string> caption_lines_;
  std::string label_;
  std::string address_;
};

// How a label fills a box: the arrangement that gives the larger QR code, and its size.
struct label_fit {
  label_arrangement arrangement;
  double width;
  double height;
  double text_scale = 1;  // of the text beside the QR code: as large as the box leaves room for
};
label_fit fit_label(const label_drawing &label, double box_width, double box_height);

// Whether fontconfig has LABEL_FONT itself, not a stand-in for it; `found` is the family that
// it would use instead (empty when it has none at all).
bool label_font_available(std::string &found);

// Frees what cairo and fontconfig keep of the fonts (the toy font faces and their patterns).
// Only once no cairo object is left and no label is being drawn; drawing later starts afresh.
// Without it a leak checker sees that memory at exit.
void release_font_caches();

// Calls release_font_caches() when it goes: held by a command that draws labels, so that the
// fonts are let go when every drawing is done.
class font_caches_release {
 public:
  font_caches_release() = default;
  font_caches_release(const font_caches_release &) = delete;
  font_caches_release &operator=(const font_caches_release &) = delete;
  ~font_caches_release() { release_font_caches(); }
};

// Ends a drawing: destroys `cr`, then (when cairo had no error) runs `before_finish` on the
// surface, such as writing it as PNG, then finishes and destroys the surface. The error is
// cairo's reason when any step failed.
result<> end_drawing(cairo_t *cr, cairo_surface_t *surface,
                     cairo_status_t (*before_finish)(cairo_surface_t *surface, void *data),
                     void *data);

// The file name of a label: <EUI64>.svg or <EUI64>.png.
std::string label_file_name(const label_record &record, label_format format);

// The size and resolution of a label file.
struct label_shape {
  double width_mm = 30;
  double height_mm = 0;  // 0: as tall as the lines need, QR code over the text
  int dpi = static_cast<int>(PNG_DOTS_PER_INCH);  // PNG only
};

// The label as it is placed in a file of `shape`: its box, arrangement and width.
label_fit fit_label_file(const label_drawing &drawing, const label_shape &shape);

// The label as a whole SVG (size in millimetres) or PNG file (at shape.dpi, which its pHYs
// chunk gives). With a fixed height the label is as large as fits and centred. The error is
// cairo's reason when it fails.
result<std::string> render_label_file(const label_drawing &drawing, label_format format,
                                      const label_shape &shape);

// `png` with a pHYs chunk after its header saying `dpi` (as dots per metre, rounded).
std::string png_with_resolution(const std::string &png, int dpi);

#endif
