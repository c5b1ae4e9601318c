#include "label_zpl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "label_text.h"

namespace {

constexpr int BOTTOM_MODULES = 3;
// A character of the scalable font at a width equal to its height is about this much of the
// height across; the longest line (the address) is set to the symbol's width by it.
constexpr double FONT_ADVANCE = 0.6;

// Field data with every byte that ZPL reads as a command, and any byte outside printable
// ASCII, as _XX (^FH_), so that the field is exactly the text.
std::string field_data(const std::string &text) {
  std::string data;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '^' || c == '~' || c == '_' || byte < 0x20 || byte >= 0x7F) {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "_%02X", byte);
      data += hex.data();
    } else {
      data += c;
    }
  }
  return data;
}

int text_lines_height(const zpl_layout &layout, const label_drawing &drawing) {
  const std::size_t lines =
      drawing.caption_lines().size() + drawing.main_lines().size() + drawing.extra_lines().size();
  const int gaps =
      1 + (drawing.extra_lines().empty() ? 0 : 1) + (drawing.caption_lines().empty() ? 0 : 1);
  return static_cast<int>(static_cast<double>(lines) * layout.line_pitch +
                          gaps * GROUP_GAP * layout.line_pitch);
}

}  // namespace

zpl_layout layout_zpl(const label_drawing &drawing, const label_shape &shape) {
  const double dots_per_mm = shape.dpi / MM_PER_INCH;
  zpl_layout layout;
  layout.width = static_cast<int>(std::lround(shape.width_mm * dots_per_mm));
  const int side_modules = drawing.modules() + 2 * QUIET_MODULES;
  const std::size_t characters = std::max<std::size_t>(1, longest_line(drawing.main_lines()));
  auto lay_out = [&](int magnification) {
    layout.magnification = magnification;
    const int symbol = drawing.modules() * magnification;
    layout.qr_left = (layout.width - symbol) / 2;
    layout.qr_top = QUIET_MODULES * magnification;
    // The lines span the label less the quiet zone's width on each side, centred.
    layout.text_left = QUIET_MODULES * magnification;
    layout.text_width = std::max(symbol, layout.width - 2 * layout.text_left);
    layout.font_height = static_cast<int>(
        std::floor(layout.text_width / (static_cast<double>(characters) * FONT_ADVANCE)));
    layout.line_pitch = static_cast<int>(std::lround(LINE_PITCH * layout.font_height));
    layout.text_top = layout.qr_top + symbol + QUIET_MODULES * magnification;
    return layout.text_top + text_lines_height(layout, drawing) + BOTTOM_MODULES * magnification;
  };
  int magnification = std::clamp(layout.width / side_modules, 1, MAX_ZPL_MAGNIFICATION);
  int needed = lay_out(magnification);
  if (shape.height_mm > 0) {
    layout.height = static_cast<int>(std::lround(shape.height_mm * dots_per_mm));
    while (magnification > 1 && needed > layout.height) {
      needed = lay_out(--magnification);
    }
  } else {
    layout.height = needed;
  }
  layout.fits = needed <= layout.height;
  return layout;
}

std::string zpl_label(const label_drawing &drawing, const std::string &label,
                      const label_shape &shape) {
  const zpl_layout layout = layout_zpl(drawing, shape);
  std::array<char, 160> line{};
  std::string zpl = "^XA\n^CI28\n";
  std::snprintf(line.data(), line.size(), "^PW%d\n^LL%d\n^LH0,0\n", layout.width, layout.height);
  zpl += line.data();
  std::snprintf(line.data(), line.size(), "^FO%d,%d^BQN,2,%d^FDMA,", layout.qr_left, layout.qr_top,
                layout.magnification);
  zpl += line.data();
  zpl += label + "^FS\n";  // the label string is printable ASCII without ^ or ~
  int y = layout.text_top;
  auto put = [&](const std::string &text) {
    std::snprintf(line.data(), line.size(), "^FO%d,%d^A0N,%d,%d^FB%d,1,0,C,0^FH_^FD",
                  layout.text_left, y, layout.font_height, layout.font_height, layout.text_width);
    zpl += line.data();
    zpl += field_data(text) + "^FS\n";
    y += layout.line_pitch;
  };
  for (const std::string &text : drawing.caption_lines()) {
    put(text);
  }
  if (!drawing.caption_lines().empty()) {
    y += static_cast<int>(GROUP_GAP * layout.line_pitch);
  }
  const std::vector<std::string> &main_lines = drawing.main_lines();
  for (std::size_t i = 0; i < main_lines.size(); ++i) {
    put(main_lines[i]);
    if (i == 0) {
      y += static_cast<int>(GROUP_GAP * layout.line_pitch);
    }
  }
  if (!drawing.extra_lines().empty()) {
    y += static_cast<int>(GROUP_GAP * layout.line_pitch);
    for (const std::string &text : drawing.extra_lines()) {
      put(text);
    }
  }
  zpl += "^XZ\n";
  return zpl;
}
