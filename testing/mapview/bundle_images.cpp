#include "testing/mapview/bundle_images.h"

#include <cstdint>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/settings/sandbox.h"

namespace mapview_testing {

namespace {
bool Write(const std::string& path, int w, int h, uint32_t top, uint32_t bottom, std::string* error) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const uint32_t c = y < h / 2 ? top : bottom;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k) rgba[(static_cast<size_t>(y) * w + x) * 4 + k] = (c >> (8 * k)) & 0xFF;
  }
  return plat::graphics::WritePng(path, w, h, rgba.data(), error);
}
}  // namespace

bool WriteCompassImages(std::string* error) {
  const std::string images = plat::foundation::BundleResourceDir() + "/mapapi.bundle/images";
  if (!plat::sandbox::MakeDirs(images)) {
    if (error) *error = "cannot create " + images;
    return false;
  }
  return Write(images + "/icon_compass@2x.png", 20, 40, 0xFF0000FF, 0xFFFFFFFF, error) &&
         Write(images + "/icon_compass_background@2x.png", 60, 60, 0xFFFF0000, 0xFFFF0000, error);
}

bool WriteOverlayImages(std::string* error) {
  const std::string images = plat::foundation::BundleResourceDir() + "/mapapi.bundle/images";
  if (!plat::sandbox::MakeDirs(images)) {
    if (error) *error = "cannot create " + images;
    return false;
  }
  return Write(images + "/line_texture.png", 8, 8, 0xFFFFFFFF, 0xFFFFFFFF, error) &&
         Write(images + "/lineDashTexture.png", 8, 16, 0xFFFFFFFF, 0x00000000, error) &&
         Write(images + "/icon_line_nofocus.png", 8, 8, 0xFF808080, 0xFF808080, error);
}

}  // namespace mapview_testing
