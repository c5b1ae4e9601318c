// libzbar's image scanner over an 8-bit grey raster (its Y800 format), QR codes only.
#include "qr_decode.h"

#include <zbar.h>

#include <algorithm>
#include <cstring>
#include <memory>

// Turns a cairo surface into a grey raster and finds the QR codes in such a raster, either in one
// pass or square by square. The conversion drops cairo's row padding, and the libzbar call depends
// on that, since it passes the pixel vector on as plain width times height bytes. The tiled search
// scans the whole raster first, then copies out each square, scans it the same way and merges the
// texts. Nothing is kept between calls: each scan creates and frees its own scanner and image.
result<grey_raster> grey_of_surface(cairo_surface_t *surface) {
  cairo_surface_flush(surface);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  grey_raster raster;
  raster.width = cairo_image_surface_get_width(surface);
  raster.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  if (data == nullptr || raster.width <= 0 || raster.height <= 0) {
    return error_of("the drawing has no pixels to read back");
  }
  raster.pixels.resize(static_cast<std::size_t>(raster.width) *
                       static_cast<std::size_t>(raster.height));
  for (int y = 0; y < raster.height; ++y) {
    // The stride is in bytes and includes cairo's row alignment. An A8 surface 5 pixels wide has a
    // stride of 8, so row 2 is read from byte 16 but written at index 10.
    const unsigned char *row = data + static_cast<std::ptrdiff_t>(y) * stride;
    unsigned char *to =
        &raster.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(raster.width)];
    if (format == CAIRO_FORMAT_A8) {
      std::memcpy(to, row, static_cast<std::size_t>(raster.width));
      continue;
    }
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) {
      return error_of("cannot read back a raster of cairo format " + std::to_string(format));
    }
    for (int x = 0; x < raster.width; ++x) {
      std::uint32_t pixel = 0;
      // cairo stores a pixel as a 32-bit number in the machine's own byte order, so copying it
      // whole keeps the shifts below right on either order.
      std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
      const unsigned alpha = pixel >> 24U;
      const unsigned green = (pixel >> 8U) & 0xFFU;  // premultiplied: over white adds 255 - alpha
      // Premultiplied green is at most alpha, so the sum stays within 255: black at alpha 128
      // gives 0 + 127 = 127, and a clear pixel gives 255. RGB24 leaves its top byte undefined, so
      // alpha is ignored there.
      to[x] = static_cast<unsigned char>(format == CAIRO_FORMAT_ARGB32 ? green + (255U - alpha)
                                                                       : green);
    }
  }
  return raster;
}

std::vector<std::string> decode_qr_codes(const grey_raster &raster) {
  const std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>
      scanner(zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
  // ZBAR_NONE addresses every symbology, so this has to come before QR codes are enabled; the
  // other way round it would switch them off again.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  const std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(
      zbar::zbar_image_create(), zbar::zbar_image_destroy);
  zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(raster.width),
                            static_cast<unsigned>(raster.height));
  // zbar only reads the data; the image is destroyed before the raster goes.
  zbar::zbar_image_set_data(image.get(), raster.pixels.data(), raster.pixels.size(), nullptr);
  std::vector<std::string> texts;
  // A negative result is an error and 0 means nothing was found. Both give an empty list.
  if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) {
    return texts;
  }
  for (const zbar::zbar_symbol_t *symbol = zbar::zbar_image_first_symbol(image.get());
       symbol != nullptr; symbol = zbar::zbar_symbol_next(symbol)) {
    // The symbols belong to the image, so each text is copied out while the image lives. The
    // explicit length keeps zero bytes inside a text.
    texts.emplace_back(zbar::zbar_symbol_get_data(symbol),
                       zbar::zbar_symbol_get_data_length(symbol));
  }
  return texts;
}

namespace {

// Where the squares of one side start: `stride` apart, the last one ending at the edge.
std::vector<int> tile_starts(int length, int tile, int stride) {
  std::vector<int> starts;
  // The strict comparison leaves the last square to the line after the loop, so it is not listed
  // twice: length 1000, tile 400 and stride 300 give 0, 300 and then 600. The stride must be
  // positive, or the loop would not end on a side longer than the tile.
  for (int at = 0; at + tile < length; at += stride) {
    starts.push_back(at);
  }
  starts.push_back(std::max(0, length - tile));
  return starts;
}

}  // namespace

// A code is sure to lie whole in some square when its side is at most tile - stride: with 400 and
// 300, up to 100 pixels.
std::vector<std::string> decode_qr_codes_in_tiles(const grey_raster &raster, int tile, int stride) {
  std::vector<std::string> texts = decode_qr_codes(raster);
  if (raster.width <= tile && raster.height <= tile) {
    return texts;
  }
  grey_raster part;
  for (const int top : tile_starts(raster.height, tile, stride)) {
    for (const int left : tile_starts(raster.width, tile, stride)) {
      part.width = std::min(tile, raster.width - left);
      part.height = std::min(tile, raster.height - top);
      part.pixels.clear();
      for (int y = top; y < top + part.height; ++y) {
        const auto row =
            raster.pixels.begin() + static_cast<std::ptrdiff_t>(y) * raster.width + left;
        part.pixels.insert(part.pixels.end(), row, row + part.width);
      }
      for (std::string &text : decode_qr_codes(part)) {
        // A code in the overlap of two squares is decoded in both, so a text already listed is not
        // added again.
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) {
          texts.push_back(std::move(text));
        }
      }
    }
  }
  return texts;
}
