// A label as a file of its own: SVG in millimetres, or PNG at its resolution.
#include "label.h"

#include <cairo-svg.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "label_readback.h"

namespace {

// Cairo's write function: appends to a std::string.
cairo_status_t append_to_string(void *closure, const unsigned char *data, unsigned int length) {
  try {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  } catch (const std::bad_alloc &) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string label_file_name(const label_record &record, label_format format) {
  return record.extended_address + (format == label_format::SVG ? ".svg" : ".png");
}

label_fit fit_label_file(const label_drawing &drawing, const label_shape &shape) {
  if (shape.height_mm > 0) {
    return fit_label(drawing, shape.width_mm, shape.height_mm);
  }
  return {label_arrangement::STACKED, shape.width_mm,
          drawing.aspect(label_arrangement::STACKED) * shape.width_mm};
}

result<std::string> render_label_file(const label_drawing &drawing, label_format format,
                                      const label_shape &shape) {
  std::string content;
  const label_fit fit = fit_label_file(drawing, shape);
  const double height_mm = shape.height_mm > 0 ? shape.height_mm : fit.height;
  cairo_surface_t *surface = nullptr;
  double pixel = 0;
  double scale = 1;
  if (format == label_format::SVG) {
    // User units are millimetres, and the document says so.
    surface =
        cairo_svg_surface_create_for_stream(append_to_string, &content, shape.width_mm, height_mm);
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_MM);
  } else {
    scale = shape.dpi / MM_PER_INCH;
    pixel = 1 / scale;
    // An 8-bit grey PNG: a third of the bytes of RGB, and as much faster to compress. Cairo
    // writes an alpha-only surface as grey, the alpha as the brightness, so the label is drawn
    // as a full alpha that the dark parts clear.
    surface = cairo_image_surface_create(CAIRO_FORMAT_A8,
                                         static_cast<int>(std::lround(shape.width_mm * scale)),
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
  // Centred in a box of fixed height; on whole pixels, so that the modules stay sharp.
  double left = (shape.width_mm - fit.width) / 2;
  double top = (height_mm - fit.height) / 2;
  if (pixel > 0) {
    left = std::floor(left / pixel) * pixel;
    top = std::floor(top / pixel) * pixel;
  }
  cairo_translate(cr, left, top);
  drawing.draw(cr, fit.width, fit.arrangement, pixel, fit.text_scale);
  // Read back before anything is written: the raster itself, or the same drawing as a raster.
  if (const result<> checked = read_back_label(surface, drawing, fit, left, top, pixel); !checked) {
    static_cast<void>(end_drawing(cr, surface, nullptr, nullptr));
    return checked.failure();
  }
  if (format == label_format::PNG) {
    std::string png;
    if (result<> drawn = end_drawing(
            cr, surface,
            [](cairo_surface_t *image, void *out) {
              return cairo_surface_write_to_png_stream(image, append_to_string, out);
            },
            &png);
        !drawn) {
      return drawn.failure();
    }
    return png_with_resolution(png, shape.dpi);
  }
  if (result<> drawn = end_drawing(cr, surface, nullptr, nullptr); !drawn) {
    return drawn.failure();
  }
  return content;
}

std::string png_with_resolution(const std::string &png, int dpi) {
  constexpr std::size_t after_header = 8 + 4 + 4 + 13 + 4;  // signature, then IHDR
  const auto per_metre = static_cast<std::uint32_t>(std::lround(dpi / MM_PER_INCH * 1000));
  std::string chunk;
  auto put32 = [&chunk](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      chunk += static_cast<char>((value >> shift) & 0xFFU);
    }
  };
  put32(9);
  chunk += "pHYs";
  put32(per_metre);
  put32(per_metre);
  chunk += '\x01';  // the unit is the metre
  const auto *type_and_data = reinterpret_cast<const Bytef *>(chunk.data() + 4);
  put32(static_cast<std::uint32_t>(crc32(0, type_and_data, 4 + 9)));
  std::string result = png;
  result.insert(after_header, chunk);
  return result;
}

result<> end_drawing(cairo_t *cr, cairo_surface_t *surface,
                     cairo_status_t (*before_finish)(cairo_surface_t *surface, void *data),
                     void *data) {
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
    return error_of(std::string("cairo: ") + cairo_status_to_string(status));
  }
  return done();
}
