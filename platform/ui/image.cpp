/*
 * Builds images from decoded bitmaps and derives new ones from them. Pixels from a file, a byte
 * buffer or a rendering all pass through FromBitmap, which checks them and settles the scale, so a
 * null result means that decoding or the check failed. Lookup by name adds a search over scale
 * variants and a process-wide cache guarded by a mutex. The resizing methods return altered
 * copies, which leaves an image shared through the cache unchanged.
 */
#include "platform/ui/image.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"

namespace plat::ui {

// Falls back to 1 when the device reports no scale or one that isn't positive.
double ScreenScale() {
  const auto scale = device::MainScreen().scale;
  return scale && *scale > 0 ? *scale : 1.0;
}

// The buffer must hold exactly four bytes per pixel, so a 10 by 5 bitmap needs 200. The cast comes
// first so that the product is computed in size_t rather than int.
std::shared_ptr<Image> Image::FromBitmap(graphics::Image bitmap, double scale) {
  if (bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.rgba.size() != static_cast<size_t>(bitmap.width) * bitmap.height * 4)
    return nullptr;
  // A positive argument wins over the bitmap's own scale, and 1 is the last resort. The result is
  // written back so that bitmap and image agree.
  const double s = scale > 0 ? scale : (bitmap.scale > 0 ? bitmap.scale : 1.0);
  bitmap.scale = s;
  return std::make_shared<Image>(std::move(bitmap), s);
}

std::shared_ptr<Image> Image::WithContentsOfFile(const std::string& path) {
  graphics::Image bm;
  if (!graphics::DecodeImageFile(path, &bm)) return nullptr;
  return FromBitmap(std::move(bm));
}

// A scale of zero or less becomes 1 here, so the scale in the decoded bitmap is never consulted.
std::shared_ptr<Image> Image::WithData(const std::vector<uint8_t>& data, double scale) {
  graphics::Image bm;
  if (data.empty() || !graphics::DecodeImage(data.data(), data.size(), &bm)) return nullptr;
  return FromBitmap(std::move(bm), scale > 0 ? scale : 1.0);
}

std::shared_ptr<Image> Image::Named(const std::string& name) { return Named(name, ""); }

std::shared_ptr<Image> Image::Named(const std::string& name, const std::string& folder) {
  return Named(name, folder, ScreenScale());
}

std::shared_ptr<Image> Image::Named(const std::string& name, const std::string& folder, double preferredScale) {
  namespace fs = std::filesystem;
  if (name.empty()) return nullptr;
  // A name never leaves its folder.
  if (name.find("..") != std::string::npos || name.front() == '/') return nullptr;
  // An empty folder means the bundle's resource directory, and a relative one is resolved beneath
  // it.
  fs::path dir = folder.empty() ? fs::path(foundation::MainBundle::ResourcePath())
                 : fs::path(folder).is_absolute() ? fs::path(folder)
                                                  : fs::path(foundation::MainBundle::ResourcePath()) / folder;
  // Rounds to the nearest variant: 1.25 looks for 1, 1.5 for 2 and 2.5 for 3.
  const int preferred = preferredScale >= 2.5 ? 3 : preferredScale >= 1.5 ? 2 : 1;

  static std::mutex mu;
  static std::map<std::tuple<std::string, std::string, int>, std::shared_ptr<Image>> cache;
  const auto key = std::make_tuple(dir.string(), name, preferred);
  {
    // The lock is released before any file is read, so two threads may load the same image at
    // once. The first emplace then wins, and the other caller keeps its own copy.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }

  std::string stem = name, ext;
  const fs::path np(name);
  // Other endings stay in the stem: "icon.v2" is searched as "icon.v2.png", then as "icon.v2.jpg".
  // The comparison is case-sensitive.
  if (np.has_extension() && (np.extension() == ".png" || np.extension() == ".jpg" || np.extension() == ".jpeg")) {
    ext = np.extension().string();
    stem = name.substr(0, name.size() - ext.size());
  }
  const std::vector<std::string> exts = ext.empty() ? std::vector<std::string>{".png", ".jpg"} : std::vector{ext};
  // The preferred scale's file first (the plain one for 1), then the
  // larger scales, then the rest.
  const std::vector<std::string> suffixes = preferred == 3   ? std::vector<std::string>{"@3x", "@2x", ""}
                                            : preferred == 2 ? std::vector<std::string>{"@2x", "@3x", ""}
                                                             : std::vector<std::string>{"", "@2x", "@3x"};
  std::shared_ptr<Image> found;
  for (const std::string& e : exts) {
    for (const std::string& suffix : suffixes) {
      const fs::path p = dir / (stem + suffix + e);
      std::error_code ec;
      if (fs::is_regular_file(p, ec) && (found = WithContentsOfFile(p.string()))) break;
    }
    if (found) break;
  }
  // Misses aren't cached, so a file added later can still be found; a hit stays for the life of
  // the process.
  if (found) {
    std::lock_guard<std::mutex> lock(mu);
    cache.emplace(key, found);
  }
  return found;
}

std::shared_ptr<Image> Image::ResizableImage(const EdgeInsets& caps, ImageResizingMode mode) const {
  auto copy = std::make_shared<Image>(*this);
  copy->caps_ = caps;
  copy->mode_ = mode;
  copy->left_cap_width_ = copy->top_cap_height_ = 0;
  return copy;
}

std::shared_ptr<Image> Image::StretchableImage(int leftCapWidth, int topCapHeight) const {
  const Size s = size();
  EdgeInsets caps;
  if (leftCapWidth > 0) {
    caps.left = leftCapWidth;
    // Leaves a one-point middle to stretch: width 21 with a left cap of 10 gives a right cap of
    // 10. The clamp keeps an oversized cap from producing a negative inset.
    caps.right = std::max(0.0, s.width - leftCapWidth - 1);
  }
  if (topCapHeight > 0) {
    caps.top = topCapHeight;
    caps.bottom = std::max(0.0, s.height - topCapHeight - 1);
  }
  auto copy = ResizableImage(caps, ImageResizingMode::kStretch);
  // Set after ResizableImage, which zeroes both fields.
  copy->left_cap_width_ = std::max(0, leftCapWidth);
  copy->top_cap_height_ = std::max(0, topCapHeight);
  return copy;
}

// Bakes the cap insets into pixels at the given size in points, keeping this image's scale. The
// new image is built from the bitmap alone and doesn't take over the insets.
std::shared_ptr<Image> Image::Rendered(Size size) const {
  auto bitmap = Bitmap::ForPoints(size, scale_);
  if (!bitmap) return nullptr;
  {
    GraphicsContext ctx(*bitmap);
    ctx.DrawImage(*this, {0, 0, size.width, size.height});
  }
  return FromBitmap(bitmap->ToImage(), scale_);
}

// Only the bitmap is written, without cap insets or resizing mode.
bool Image::WritePng(const std::string& path, std::string* error) const {
  return WritePngAtomically(path, bitmap_, error);
}

}  // namespace plat::ui
