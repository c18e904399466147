// Platform images: PNG and JPEG decoding and PNG writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::graphics {

// A decoded image: width x height pixels of straight (not premultiplied)
// R, G, B, A bytes, rows from the top down with no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Largest width or height the decoder accepts; bigger images are refused
// before any pixel memory is taken.
constexpr int kMaxImageSide = 16384;

// Decodes PNG or JPEG bytes, whichever the content is. Returns false for
// empty, truncated, oversized or unknown data.
bool DecodeImage(const uint8_t* data, size_t length, Image* out);

// Encodes straight RGBA rows as a PNG file. The file is written next to the
// target under a temporary name and renamed over it only when every byte
// was written and the file closed cleanly. On failure returns false, leaves
// any previous file at the path as it was and says why in *error.
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgba, std::string* error);

}  // namespace plat::graphics
