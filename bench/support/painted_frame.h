// Whether a GL draw left anything in the bound frame: the benchmarks that
// time draws read their frame back after the timed part and clear it.
#pragma once

#include <GLES/gl.h>

#include <cstdint>
#include <vector>

namespace bench_gl {

// True when a pixel of the width x height frame differs from (0, 0, 0, 0);
// then clears the frame to (0, 0, 0, 0), so that the next draw is seen on
// its own.
inline bool PaintedThenCleared(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  bool any = false;
  for (size_t i = 0; i < pixels.size() && !any; i += 4)
    any = (pixels[i] | pixels[i + 1] | pixels[i + 2] | pixels[i + 3]) != 0;
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  return any;
}

}  // namespace bench_gl
