// Whether a draw left anything in an image: the benchmarks that time drawing
// look at what the last timed draw made, after the timed part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/graphics/image.h"

namespace bench_ui {

// True when a pixel of the straight RGBA image differs from the background
// it was cleared to ({0, 0, 0, 0} for a fresh transparent context).
inline bool PaintedOver(const plat::graphics::Image& image, std::array<uint8_t, 4> background) {
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    for (size_t c = 0; c < 4; ++c) {
      if (image.rgba[i + c] != background[c]) return true;
    }
  }
  return false;
}

}  // namespace bench_ui
