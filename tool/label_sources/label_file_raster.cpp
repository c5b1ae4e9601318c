// Reads a label file into grey rasters with cairo, poppler and librsvg.
#include "label_file_raster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <poppler.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "bytes.h"
#include "label.h"

namespace {

// Far above any sheet the tool draws (a thousand labels are 3 MB).
constexpr std::size_t MAX_LABEL_FILE_SIZE = std::size_t{256} << 20U;

// A white raster of `width` x `height` pixels that `draw` paints on, read as grey.
template <typename draw_fn>
result<grey_raster> raster_of(double width, double height, draw_fn draw) {
  // Rounding up keeps a partly covered last row or column: 2480.3 pixels become 2481.
  cairo_surface_t *surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
  cairo_t *cr = cairo_create(surface);
  // A new RGB24 surface starts out black, and a page or an SVG need not paint its own background.
  // Without the white, dark modules would vanish into it.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  result<> drawn = draw(cr);
  // The pixels are copied before end_drawing is given the surface. Its failure is reported only if
  // there is a raster, so an earlier failure from drawing or reading back is the one returned.
  result<grey_raster> raster = drawn ? grey_of_surface(surface) : drawn.failure();
  if (const result<> ended = end_drawing(cr, surface, nullptr, nullptr); !ended && raster) {
    return ended.failure();
  }
  return raster;
}

std::string glib_message(GError *failure) {
  // The message is copied before the error that owns it is freed. This function takes over the
  // GError, so callers must not use it afterwards.
  std::string text = failure != nullptr ? failure->message : "unknown error";
  if (failure != nullptr) {
    g_error_free(failure);
  }
  return text;
}

// The bytes not yet handed to cairo's PNG reader.
struct png_input {
  std::string_view rest;
};

cairo_status_t read_png_bytes(void *closure, unsigned char *data, unsigned int length) {
  auto *input = static_cast<png_input *>(closure);
  // cairo asks for an exact number of bytes, so a truncated file ends here as a read error, not as
  // a read past the end of the view.
  if (input->rest.size() < length) {
    return CAIRO_STATUS_READ_ERROR;
  }
  std::memcpy(data, input->rest.data(), length);
  input->rest.remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

result<std::vector<grey_raster>> read_png(std::string_view bytes) {
  png_input input{bytes};
  cairo_surface_t *image = cairo_image_surface_create_from_png_stream(read_png_bytes, &input);
  // cairo returns a surface even on failure, never null, so the status has to be checked, and the
  // surface is destroyed in both cases.
  const cairo_status_t status = cairo_surface_status(image);
  result<grey_raster> raster =
      status == CAIRO_STATUS_SUCCESS
          ? grey_of_surface(image)
          : result<grey_raster>(error_of(std::string("not a PNG cairo can read: ") +
                                         cairo_status_to_string(status)));
  cairo_surface_destroy(image);
  if (!raster) {
    return raster.failure();
  }
  return std::vector<grey_raster>{std::move(*raster)};
}

result<std::vector<grey_raster>> read_pdf(std::string_view bytes, double dpi) {
  GBytes *data = g_bytes_new(bytes.data(), bytes.size());
  GError *failure = nullptr;
  PopplerDocument *document = poppler_document_new_from_bytes(data, nullptr, &failure);
  // The document holds on to the bytes it needs, so the local reference is dropped at once, ahead
  // of the failure return.
  g_bytes_unref(data);
  if (document == nullptr) {
    return error_of("not a PDF poppler can read: " + glib_message(failure));
  }
  std::vector<grey_raster> pages;
  // PDF page sizes are in points, 72 to the inch: at 300 dpi a page 612 points wide becomes 2550
  // pixels. The same factor sizes the surface and scales the context, so the page fills it
  // exactly.
  const double scale = dpi / 72;
  for (int i = 0; i < poppler_document_get_n_pages(document); ++i) {
    PopplerPage *page = poppler_document_get_page(document, i);
    double width = 0;
    double height = 0;
    poppler_page_get_size(page, &width, &height);
    result<grey_raster> raster = raster_of(width * scale, height * scale, [&](cairo_t *cr) {
      cairo_scale(cr, scale, scale);
      poppler_page_render_for_printing(page, cr);
      return done();
    });
    // The page is released before the result is looked at, which leaves only the document to free
    // on the failure path.
    g_object_unref(page);
    if (!raster) {
      g_object_unref(document);
      return raster.failure();
    }
    pages.push_back(std::move(*raster));
  }
  g_object_unref(document);
  return pages;
}

result<std::vector<grey_raster>> read_svg(std::string_view bytes, double dpi) {
  GError *failure = nullptr;
  RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(bytes.data()),
                                                 bytes.size(), &failure);
  if (handle == nullptr) {
    return error_of("not an SVG librsvg can read: " + glib_message(failure));
  }
  // The resolution must be set before the size is asked for, because it converts physical units to
  // pixels: 50.8 mm at 300 dpi is 600 pixels.
  rsvg_handle_set_dpi(handle, dpi);
  double width = 0;
  double height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) == FALSE) {
    g_object_unref(handle);
    return error_of("an SVG without a size of its own");
  }
  result<grey_raster> raster = raster_of(width, height, [&](cairo_t *cr) -> result<> {
    // The size is already in pixels at the wanted resolution, so the viewport covers the surface
    // and no cairo_scale is needed, unlike for a PDF.
    const RsvgRectangle viewport{0, 0, width, height};
    GError *render_failure = nullptr;
    if (rsvg_handle_render_document(handle, cr, &viewport, &render_failure) == FALSE) {
      return error_of("librsvg cannot draw it: " + glib_message(render_failure));
    }
    return done();
  });
  g_object_unref(handle);
  if (!raster) {
    return raster.failure();
  }
  return std::vector<grey_raster>{std::move(*raster)};
}

}  // namespace

result<std::vector<grey_raster>> read_label_file(const std::string &path, double dpi) {
  const result<file_bytes> file = read_file_capped(path, MAX_LABEL_FILE_SIZE, "a label file");
  if (!file) {
    return file.failure();
  }
  const std::string_view bytes = as_text(file->bytes);
  if (bytes.starts_with("\x89PNG")) {
    // A PNG has pixels of its own, so `dpi` plays no part.
    return read_png(bytes);
  }
  if (bytes.starts_with("%PDF-")) {
    return read_pdf(bytes, dpi);
  }
  // An XML declaration, a doctype or comments may come before the root element, so the tag is
  // searched for anywhere. That makes this the loosest test, and it runs after the two that look
  // at the start of the file.
  if (bytes.find("<svg") != std::string::npos) {
    return read_svg(bytes, dpi);
  }
  return error_of("neither a PNG, a PDF nor an SVG file");
}
