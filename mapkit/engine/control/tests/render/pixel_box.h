// The box of the pixels of one colour in a read-back frame.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/gl/gl.h"

namespace mapframe_test {

struct PixelBox {
  int left = 0, top = 0, right = 0, bottom = 0;  // pixels, right and bottom excluded; top row 0
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// An empty box when no pixel has the colour.
inline PixelBox FindColour(const plat::gl::Bitmap& f, uint32_t colour) {
  PixelBox b{f.width, f.height, 0, 0};
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if (f.Pixel(x, y) == colour) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  return b.right == 0 ? PixelBox{} : b;
}

}  // namespace mapframe_test
