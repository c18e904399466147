/*
 * Draws the small test pictures pixel by pixel and writes them as PNG files under
 * "mapapi.bundle/images" in the sandbox's bundle resources. The public writers first get that
 * folder made, then describe a picture as a function from pixel position to colour, which
 * WriteEach turns into RGBA bytes and hands to the PNG writer. They stop at the first failure and
 * return false, so files written before it stay on disk.
 */
#include "testing/mapview/bundle_images.h"

#include <cstdint>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/settings/sandbox.h"

namespace mapview_testing {

namespace {
// Asks `at` for the colour of each pixel, row by row from the top, and splits it low byte first.
// With colours as 0xAABBGGRR this gives the R, G, B, A order of the buffer: 0xFF2020E0 becomes E0
// 20 20 FF.
template <class ColourAt>
bool WriteEach(const std::string& path, int w, int h, ColourAt at, std::string* error) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = at(x, y);
      for (int k = 0; k < 4; ++k) rgba[(static_cast<size_t>(y) * w + x) * 4 + k] = (c >> (8 * k)) & 0xFF;
    }
  }
  return plat::graphics::WritePng(path, w, h, rgba.data(), error);
}

// The halves meet at h / 2, rounded down: a height of 40 gives rows 0-19 `top` and 20-39 `bottom`,
// and an odd height gives the extra row to `bottom`.
bool Write(const std::string& path, int w, int h, uint32_t top, uint32_t bottom, std::string* error) {
  return WriteEach(path, w, h, [&](int, int y) { return y < h / 2 ? top : bottom; }, error);
}

bool ImagesDir(std::string* dir, std::string* error) {
  *dir = plat::foundation::BundleResourceDir() + "/mapapi.bundle/images";
  if (plat::sandbox::MakeDirs(*dir)) return true;
  if (error) *error = "cannot create " + *dir;
  return false;
}
}  // namespace

// An index outside 0-2 falls back to the red pin. The reference points into a static table, so it
// stays valid after the call.
const PinColours& PinColour(int index) {
  static const PinColours kColours[] = {
      {0xFF2020E0, 0xFF00FFFF},  // red body, yellow tip
      {0xFF20C020, 0xFF0080FF},  // green body, orange tip (magenta is the city's missing-tile pattern)
      {0xFFC02090, 0xFFFFFF00},  // purple body, cyan tip
  };
  return kColours[index < 0 || index > 2 ? 0 : index];
}

bool WritePinImages(std::string* error) {
  std::string images;
  if (!ImagesDir(&images, error)) return false;
  // Same order as the table in PinColour, since one index picks both the name and the colours.
  const char* const names[] = {"pin_red", "pin_green", "pin_purple"};
  for (int i = 0; i < 3; ++i) {
    const PinColours c = PinColour(i);
    auto at = [c](int x, int y) {
      const bool tip = (x == 29 || x == 30) && (y == 88 || y == 89);
      return tip ? c.tip : c.body;
    };
    if (!WriteEach(images + "/" + names[i] + "@2x.png", kPinWidthPixels, kPinHeightPixels, at, error)) return false;
  }
  return true;
}

bool WritePaopaoImages(std::string* error) {
  std::string images;
  if (!ImagesDir(&images, error)) return false;
  for (const char* side : {"left", "right"}) {
    for (bool highlighted : {false, true}) {
      const uint32_t fill = highlighted ? kPaopaoHighlightedColour : kPaopaoColour;
      // Rows 98 and 99 of the 100 are the dark border. Left and right halves get the same pixels.
      auto at = [fill](int, int y) { return y >= kPaopaoHalfHeightPixels - 2 ? 0xFF404040u : fill; };
      const std::string name =
          std::string("icon_paopao_middle_") + side + (highlighted ? "_highlighted" : "") + "@2x.png";
      if (!WriteEach(images + "/" + name, kPaopaoHalfWidthPixels, kPaopaoHalfHeightPixels, at, error)) return false;
    }
  }
  return true;
}

bool WriteLocationImages(std::string* error) {
  std::string images;
  if (!ImagesDir(&images, error)) return false;
  for (const LocationImage& l : kLocationImages) {
    auto at = [&l](int, int) { return l.colour; };
    const std::string base = images + "/" + l.name;
    // The side is in points, so a side of 20 gives 40 x 40 pixels here and 20 x 20 in the plain
    // file.
    if (!WriteEach(base + "@2x.png", l.side * 2, l.side * 2, at, error)) return false;
    if (!WriteEach(base + ".png", l.side, l.side, at, error)) return false;
  }
  return true;
}

bool WriteCompassImages(std::string* error) {
  std::string images;
  if (!ImagesDir(&images, error)) return false;
  // Red is the low byte, so 0xFF0000FF is red and 0xFFFF0000 is blue.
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
