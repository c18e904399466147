// Canvas drawing on cairo: images go in as straight RGBA and are held
// premultiplied in cairo's native-endian ARGB words.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/cairo_image.h"
#include "platform/graphics/image.h"

namespace plat::graphics {
namespace {

cairo_surface_t* Surface(void* p) { return static_cast<cairo_surface_t*>(p); }

}  // namespace

// The result must be freed with cairo_surface_destroy, as DrawImage does once it has painted.
cairo_surface_t* ToSurface(const Image& image) {
  // The byte count must match exactly because nothing ties rgba's length to width and height, and
  // the row loop would otherwise read past its end.
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxImageSide || image.height > kMaxImageSide ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  // Cairo reports a failed creation through the status of a non-null surface, so a null test would
  // miss it.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Cairo needs a flush before its pixels are touched directly and cairo_surface_mark_dirty after
  // they are written.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
    // The stride is in bytes and is cairo's to choose, so rows are found by it and not by width *
    // 4.
    auto* dst = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x, src += 4) {
      const uint32_t a = src[3];
      // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. No colour
      // can exceed its alpha, which premultiplied pixels require.
      const uint32_t r = (src[0] * a + 127) / 255, g = (src[1] * a + 127) / 255, b = (src[2] * a + 127) / 255;
      dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

Canvas::Canvas(double width, double height, double scale) : scale_(scale > 0 ? scale : 1.0) {
  // The small subtraction keeps floating-point error from adding a pixel: 21.0000001 still gives
  // 21, while 20.2 gives 21 as well.
  const double pw = std::ceil(width * scale_ - 1e-6), ph = std::ceil(height * scale_ - 1e-6);
  // Written as a negated test so that NaN fails too, before the casts to int. Returning here
  // leaves surface_ null, which is what valid() reports.
  if (!(pw >= 1 && ph >= 1 && pw <= kMaxImageSide && ph <= kMaxImageSide)) return;
  pw_ = static_cast<int>(pw);
  ph_ = static_cast<int>(ph);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw_, ph_);  // cleared to transparent
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    pw_ = ph_ = 0;
    return;
  }
  surface_ = s;
}

Canvas::~Canvas() {
  if (surface_) cairo_surface_destroy(Surface(surface_));
}

void Canvas::DrawImage(const Image& image, double x, double y, double width, double height) {
  if (!surface_ || !(width > 0 && height > 0)) return;
  cairo_surface_t* src = ToSurface(image);
  if (!src) return;
  cairo_t* cr = cairo_create(Surface(surface_));
  cairo_scale(cr, scale_, scale_);
  // The clip is set while coordinates are still canvas points. It alone bounds the paint below,
  // since a padded source covers the whole plane.
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // Maps source pixels to points: a 100 x 50 image drawn 240 x 120 gets 2.4 points per pixel, or
  // 4.8 canvas pixels at scale 2.
  cairo_scale(cr, width / image.width, height / image.height);
  cairo_set_source_surface(cr, src, 0, 0);
  // The pattern is borrowed from the context, so it is not destroyed here.
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // Edges repeat their own pixels instead of fading into the transparent
  // outside when filtered.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(src);
}

Image FromSurface(cairo_surface_t* s, double scale) {
  Image out;
  if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return out;
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const int pw = cairo_image_surface_get_width(s), ph = cairo_image_surface_get_height(s);
  if (!data || pw <= 0 || ph <= 0) return out;
  out.width = pw;
  out.height = ph;
  out.scale = scale;
  out.rgba.resize(static_cast<size_t>(pw) * ph * 4);
  for (int y = 0; y < ph; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* dst = out.rgba.data() + static_cast<size_t>(y) * pw * 4;
    for (int x = 0; x < pw; ++x, dst += 4) {
      const uint32_t p = src[x];
      const uint32_t a = p >> 24;
      // Undoes the premultiplication, rounded. The stored 100 at alpha 128 becomes (25500 + 64) /
      // 128 = 199, not the original 200, so partly transparent colours can shift slightly. Alpha 0
      // gives 0 instead of dividing by zero.
      auto un = [a](uint32_t c) { return static_cast<uint8_t>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
      dst[0] = un((p >> 16) & 0xFF);
      dst[1] = un((p >> 8) & 0xFF);
      dst[2] = un(p & 0xFF);
      dst[3] = static_cast<uint8_t>(a);
    }
  }
  return out;
}

Image Canvas::ToImage() const {
  if (!surface_) return Image{};
  return FromSurface(Surface(surface_), scale_);
}

Image ScaleImage(const Image& image, int width, int height) {
  if (width <= 0 || height <= 0) return Image{};
  // At scale 1 points are output pixels. The canvas also enforces the size limit, so a side above
  // kMaxImageSide gives an empty image.
  Canvas canvas(width, height, 1.0);
  if (!canvas.valid()) return Image{};
  if (image.width <= 0 || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return Image{};
  canvas.DrawImage(image, 0, 0, width, height);
  return canvas.ToImage();
}

}  // namespace plat::graphics
