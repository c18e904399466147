// Helpers shared by the software drawing library's sources.
#pragma once

#include <cmath>
#include <cstdint>

#include "mapkit/vi/com/gdi/GDI.h"

namespace _zenmo_vi {
namespace gdi {

// Truncation toward zero that wraps like a 32-bit conversion instead of
// being undefined out of range (NaN gives 0).
inline int32_t Trunc32(double v) {
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(v);
  if (t >= -2147483648.0 && t <= 2147483647.0) return static_cast<int32_t>(t);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::fmod(t, 4294967296.0))));
}

// Half away from zero, then truncated.
inline int32_t RoundAway(float q) {
  const double d = static_cast<double>(q);
  return Trunc32(d >= 0 ? d + 0.5 : d - 0.5);
}

// value * 256 with 32-bit wrap-around.
inline int32_t ToFixed(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8); }

inline uint32_t* PixelRow(const GDIBitmap* b, int y) {
  return reinterpret_cast<uint32_t*>(b->bits + static_cast<size_t>(y) * b->stride);
}

// Mixes colour into old with weight w of 256 (shift by 8), alpha 255.
inline uint32_t Blend8(uint32_t color, uint32_t old, uint32_t w) {
  uint32_t out = 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    const uint32_t c = (color >> s) & 0xFF, o = (old >> s) & 0xFF;
    out |= (((w * c + (255 - w) * o) >> 8) & 0xFF) << s;
  }
  return out;
}

// Whether (x, y) may be drawn: inside the clip rectangle and the bitmap.
inline bool Drawable(const GDIContext* dc, int x, int y) {
  const GDIBitmap* b = dc->bitmap;
  return x >= dc->clipLeft && x < dc->clipRight && y >= dc->clipTop && y < dc->clipBottom && x >= 0 &&
         y >= 0 && x < b->width && y < b->height;
}

}  // namespace gdi
}  // namespace _zenmo_vi
