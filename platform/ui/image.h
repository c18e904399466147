// The UI image: a plat::graphics bitmap with a scale (pixels per point) and
// optional cap insets that keep the corners while the middle stretches or
// tiles. Named lookup in bundle folders prefers the screen scale's "@2x" or
// "@3x" file. Images are immutable and shared; any thread may use them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/image.h"
#include "platform/ui/geometry.h"

namespace plat::ui {

enum class ImageResizingMode { kTile = 0, kStretch = 1 };

class Image {
 public:
  // The bitmap at its own scale (or the given one when above 0). Null for an
  // empty or inconsistent bitmap.
  static std::shared_ptr<Image> FromBitmap(graphics::Image bitmap, double scale = 0);
  // A PNG or JPEG file, with the scale of its name ("@2x" is 2). Null when
  // missing or undecodable.
  static std::shared_ptr<Image> WithContentsOfFile(const std::string& path);
  // PNG or JPEG bytes at a scale.
  static std::shared_ptr<Image> WithData(const std::vector<uint8_t>& data, double scale = 1);
  // The image of a name in the main bundle's resource folder.
  static std::shared_ptr<Image> Named(const std::string& name);
  // The image of a name in a folder (absolute, or relative to the main
  // bundle's resource folder, e.g. "Teluma.bundle"). A name without extension
  // tries ".png" then ".jpg"; for each, the screen scale's file first
  // ("<name>@3x", "<name>@2x", or the plain name at 1), then the other scales'
  // files, larger first, the plain name last. Null when none is there.
  // Found images are kept for the process, as the platform does.
  static std::shared_ptr<Image> Named(const std::string& name, const std::string& folder);
  // Same, preferring the given scale instead of the screen's.
  static std::shared_ptr<Image> Named(const std::string& name, const std::string& folder, double preferredScale);

  // Size in points: pixels divided by the scale.
  Size size() const { return {bitmap_.width / scale_, bitmap_.height / scale_}; }
  double scale() const { return scale_; }
  const graphics::Image& bitmap() const { return bitmap_; }

  // Cap insets in points; all zero for a plain image.
  const EdgeInsets& capInsets() const { return caps_; }
  ImageResizingMode resizingMode() const { return mode_; }
  bool resizable() const { return !(caps_ == EdgeInsets{}) || mode_ == ImageResizingMode::kStretch; }
  // A copy with cap insets (points) and a mode (tile is the platform's
  // default for cap insets).
  std::shared_ptr<Image> ResizableImage(const EdgeInsets& caps,
                                        ImageResizingMode mode = ImageResizingMode::kTile) const;
  // The older form: left and top caps in points; the right cap is the width
  // minus the left cap minus 1, the bottom cap likewise, so one middle point
  // stretches. A cap of 0 stretches that direction whole.
  std::shared_ptr<Image> StretchableImage(int leftCapWidth, int topCapHeight) const;
  int leftCapWidth() const { return left_cap_width_; }
  int topCapHeight() const { return top_cap_height_; }

  // The image drawn at a size in points (cap insets honoured), at its scale.
  std::shared_ptr<Image> Rendered(Size size) const;

  bool WritePng(const std::string& path, std::string* error = nullptr) const;

  Image(graphics::Image bitmap, double scale) : bitmap_(std::move(bitmap)), scale_(scale) {}

 private:
  graphics::Image bitmap_;
  double scale_ = 1;
  EdgeInsets caps_;
  ImageResizingMode mode_ = ImageResizingMode::kTile;
  int left_cap_width_ = 0;
  int top_cap_height_ = 0;
};

// The main screen's scale (plat::device; 1 when it reports none).
double ScreenScale();

}  // namespace plat::ui
