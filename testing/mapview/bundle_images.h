// The map kit bundle's images the map view draws, generated as small shapes
// of known pixels into the test sandbox's bundle.
#pragma once

#include <string>

namespace mapview_testing {

// Writes "icon_compass@2x.png" (a 20 x 40 pixel needle: red top half, white
// bottom half) and "icon_compass_background@2x.png" (a 60 x 60 pixel blue
// square); false with the reason when a file cannot be written.
bool WriteCompassImages(std::string* error = nullptr);

// Writes the overlay line textures, u across (columns) and v along (rows):
// "line_texture.png" 8 x 8 opaque white, "lineDashTexture.png" 8 x 16 with
// the top half opaque white and the bottom half clear, "icon_line_nofocus.png"
// 8 x 8 opaque grey (0x80).
bool WriteOverlayImages(std::string* error = nullptr);

}  // namespace mapview_testing
