// A pixel surface to draw on at a scale (pixels per point), and PNG output.
// A surface beyond kMaxRenderPixels is refused with a clear error, never
// allocated. Works on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/image.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace plat::ui {

// The largest render in pixels (width x height) the surface accepts; each side
// is also held to plat::graphics::kMaxImageSide.
constexpr int64_t kMaxRenderPixels = int64_t{4096} * 4096;

class Bitmap {
 public:
  // A transparent surface of pw x ph pixels. Null with *error set ("render of
  // W x H pixels exceeds the cap of N pixels", or an empty size).
  static std::unique_ptr<Bitmap> Create(int pixelWidth, int pixelHeight, double scale, std::string* error = nullptr);
  // A surface for size points at the scale: pixels are the size times the
  // scale, rounded up.
  static std::unique_ptr<Bitmap> ForPoints(Size size, double scale, std::string* error = nullptr);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  int pixelWidth() const { return pw_; }
  int pixelHeight() const { return ph_; }
  double scale() const { return scale_; }
  Size pointSize() const { return {pw_ / scale_, ph_ / scale_}; }

  // Fills every pixel with the colour, replacing what is there.
  void Clear(const Color& color);
  // One pixel as straight R, G, B, A bytes; zeros outside.
  std::array<uint8_t, 4> Pixel(int x, int y) const;
  // The whole surface as straight RGBA rows, with the bitmap's scale.
  graphics::Image ToImage() const;
  // Writes the surface as a PNG: a temporary file renamed over the path.
  bool WritePng(const std::string& path, std::string* error = nullptr) const;

  cairo_surface_t* surface() const { return surface_; }

 private:
  Bitmap() = default;
  int pw_ = 0, ph_ = 0;
  double scale_ = 1;
  cairo_surface_t* surface_ = nullptr;
};

// Writes straight RGBA as a PNG atomically (temporary file, then rename; an
// earlier file stays as it was on failure). Images beyond kMaxRenderPixels
// and images whose bytes do not match their size are refused with *error.
bool WritePngAtomically(const std::string& path, const graphics::Image& image, std::string* error = nullptr);

}  // namespace plat::ui
