// Platform images: PNG and JPEG decoding and encoding, files with a scale
// ("@2x", "@3x"), scaling, and drawing into a new transparent canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::graphics {

// A decoded image: width x height pixels of straight (not premultiplied)
// R, G, B, A bytes, rows from the top down with no padding.
// The scale is pixels per point: 2 for a file named "name@2x.png".
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  double scale = 1.0;

  double PointWidth() const { return width / scale; }
  double PointHeight() const { return height / scale; }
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

// The scale a file name gives: 3 for "...@3x.<ext>", 2 for "...@2x.<ext>",
// else 1.
double ScaleForFileName(const std::string& path);

// Reads and decodes a PNG or JPEG file (at most kMaxImageFileBytes) and gives
// it the scale of its name. False with a reason for a missing, oversized or
// undecodable file.
constexpr size_t kMaxImageFileBytes = 64u << 20;
bool DecodeImageFile(const std::string& path, Image* out, std::string* error = nullptr);

struct Size {
  double width = 0;
  double height = 0;
};
// The size of an image scaled by min(box width / width, box height / height):
// it fits the box with its aspect ratio kept, enlarged when smaller.
// 0 x 0 for an empty image or box.
Size AspectFitSize(Size image, Size box);

// A new transparent drawing surface of width x height points at a scale
// (pixels: the size times the scale, rounded up).
class Canvas {
 public:
  Canvas(double width, double height, double scale = 1.0);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // False when the size is empty or larger than kMaxImageSide pixels.
  bool valid() const { return surface_ != nullptr; }
  int pixel_width() const { return pw_; }
  int pixel_height() const { return ph_; }
  // Draws the whole image stretched into the rectangle (points, y down),
  // blended over what is there.
  void DrawImage(const Image& image, double x, double y, double width, double height);
  // The drawing so far, straight RGBA at the canvas's scale.
  Image ToImage() const;

 private:
  double scale_;
  int pw_ = 0, ph_ = 0;
  void* surface_ = nullptr;  // cairo_surface_t
};

// The image resampled to exactly width x height pixels (at scale 1); empty
// (0 x 0) for a bad image or size.
Image ScaleImage(const Image& image, int width, int height);

// JPEG of the image at a quality from 0 (smallest) to 1 (best); values
// outside are clamped. JPEG keeps no alpha: colours are multiplied by it.
bool EncodeJpeg(const Image& image, double quality, std::vector<uint8_t>* out);
// PNG of the image, straight RGBA kept exactly.
bool EncodePng(const Image& image, std::vector<uint8_t>* out);

}  // namespace plat::graphics
