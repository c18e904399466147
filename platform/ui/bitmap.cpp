/*
 * Owns a cairo image surface measured in pixels, with a scale that relates it to points, and reads
 * it back or writes it out as straight RGBA. Both ways of making a bitmap, and the PNG writer,
 * pass through one size check, so a refused size never reaches cairo or the encoder. Cairo stores
 * colours multiplied by alpha, so reading a pixel has to divide that out again.
 */
#include "platform/ui/bitmap.h"

#include <cairo.h>

#include <cmath>

#include "platform/graphics/cairo_image.h"

namespace plat::ui {
namespace {

// error may be null. The side limits are tested before the product, so pw * ph is computed only
// for sides within kMaxImageSide. By the area cap, 4096 x 4096 is the largest square allowed, and
// 4097 x 4096 is refused.
bool CheckRenderSize(int64_t pw, int64_t ph, std::string* error) {
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (pw <= 0 || ph <= 0) return fail("render of " + std::to_string(pw) + " x " + std::to_string(ph) + " pixels is empty");
  if (pw > graphics::kMaxImageSide || ph > graphics::kMaxImageSide || pw * ph > kMaxRenderPixels)
    return fail("render of " + std::to_string(pw) + " x " + std::to_string(ph) + " pixels exceeds the cap of " +
                std::to_string(kMaxRenderPixels) + " pixels (" + std::to_string(graphics::kMaxImageSide) +
                " a side)");
  return true;
}

}  // namespace

std::unique_ptr<Bitmap> Bitmap::Create(int pixelWidth, int pixelHeight, double scale, std::string* error) {
  if (!CheckRenderSize(pixelWidth, pixelHeight, error)) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  // Cairo reports failure through a surface in an error state, not a null pointer, and that
  // surface still has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    if (error) *error = "cannot allocate a render surface";
    return nullptr;
  }
  std::unique_ptr<Bitmap> b(new Bitmap());
  b->pw_ = pixelWidth;
  b->ph_ = pixelHeight;
  // Zero, negative and NaN scales become 1, since pointSize divides by the scale.
  b->scale_ = scale > 0 ? scale : 1;
  b->surface_ = s;
  return b;
}

// The small amount taken off before rounding up keeps floating-point noise from adding a pixel:
// 20.0000000001 gives 20, while 10.25 points at scale 2 is 20.5 and gives 21.
std::unique_ptr<Bitmap> Bitmap::ForPoints(Size size, double scale, std::string* error) {
  // Written as a negation so that NaN is caught as well.
  if (!(scale > 0)) scale = 1;
  const double pw = std::ceil(size.width * scale - 1e-6), ph = std::ceil(size.height * scale - 1e-6);
  // Checked as doubles first: a huge size must not overflow the integer cast.
  if (!(pw >= 1 && ph >= 1)) return CheckRenderSize(0, 0, error), nullptr;
  if (pw * ph > static_cast<double>(kMaxRenderPixels) || pw > graphics::kMaxImageSide ||
      ph > graphics::kMaxImageSide) {
    // Capped at 1e15 so that even an infinite size converts to int64_t with a defined result.
    // CheckRenderSize is called here only to word the error.
    const int64_t big = static_cast<int64_t>(std::fmin(pw, 1e15)), big2 = static_cast<int64_t>(std::fmin(ph, 1e15));
    CheckRenderSize(big, big2, error);
    return nullptr;
  }
  return Create(static_cast<int>(pw), static_cast<int>(ph), scale, error);
}

Bitmap::~Bitmap() {
  if (surface_) cairo_surface_destroy(surface_);
}

void Bitmap::Clear(const Color& c) {
  cairo_t* cr = cairo_create(surface_);
  // SOURCE replaces the pixels, alpha included. Cairo's default operator would blend, and a
  // transparent colour would then clear nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_paint(cr);
  cairo_destroy(cr);
}

std::array<uint8_t, 4> Bitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= pw_ || y >= ph_) return {0, 0, 0, 0};
  // Drawing that cairo still holds back must reach memory before the bytes are read directly.
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // Each pixel is one 32-bit word in native byte order with alpha in the top byte, so shifts find
  // the channels on any machine. Rows are stride bytes apart, which may be more than the width
  // times 4.
  const uint32_t p = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x];
  const uint32_t a = p >> 24;
  // Divides out alpha with rounding to nearest: a stored 64 under alpha 128 gives (64 * 255 + 64)
  // / 128 = 128. Alpha 0 gives 0 and avoids dividing by zero.
  auto un = [a](uint32_t c) { return static_cast<uint8_t>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
  return {un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF), static_cast<uint8_t>(a)};
}

graphics::Image Bitmap::ToImage() const { return graphics::FromSurface(surface_, scale_); }

bool Bitmap::WritePng(const std::string& path, std::string* error) const {
  return WritePngAtomically(path, ToImage(), error);
}

bool WritePngAtomically(const std::string& path, const graphics::Image& image, std::string* error) {
  if (!CheckRenderSize(image.width, image.height, error)) return false;
  // The encoder gets a bare pointer, so the length must be proved here: a 2 x 3 image needs 24
  // bytes. The cast comes first so that the product is worked out in size_t.
  if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    if (error) *error = "image bytes do not match its size";
    return false;
  }
  return graphics::WritePng(path, image.width, image.height, image.rgba.data(), error);
}

}  // namespace plat::ui
