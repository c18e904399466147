// The map kit bundle's images the map view draws, generated as small shapes
// of known pixels into the test sandbox's bundle.
#pragma once

#include <cstdint>
#include <string>

namespace mapview_testing {

// Writes "icon_compass@2x.png" (a 20 x 40 pixel needle: red top half, white
// bottom half) and "icon_compass_background@2x.png" (a 60 x 60 pixel blue
// square); false with the reason when a file cannot be written.
bool WriteCompassImages(std::string* error = nullptr);

// Colours as 0xAABBGGRR (red in the low byte).
struct PinColours {
  uint32_t body;
  uint32_t tip;
};
// The pins' bodies and tips, red, green and purple in that order. Each tip
// colour appears nowhere else in the pictures.
const PinColours& PinColour(int index);
inline constexpr int kPinWidthPixels = 60;
inline constexpr int kPinHeightPixels = 90;

// Writes "pin_red@2x.png", "pin_green@2x.png" and "pin_purple@2x.png": 60 x
// 90 pixels of the body colour with a 2 x 2 tip at the bottom middle
// (columns 29-30, rows 88-89).
bool WritePinImages(std::string* error = nullptr);

// Writes the bubble halves "icon_paopao_middle_left@2x.png" and
// "icon_paopao_middle_right@2x.png" (30 x 100 pixels, light grey with a
// dark 2-pixel border at the bottom) and their "_highlighted" forms (mid
// grey).
inline constexpr int kPaopaoHalfWidthPixels = 30;
inline constexpr int kPaopaoHalfHeightPixels = 100;
inline constexpr uint32_t kPaopaoColour = 0xFFF0F0F0;
inline constexpr uint32_t kPaopaoHighlightedColour = 0xFF909090;
bool WritePaopaoImages(std::string* error = nullptr);

// Writes the overlay line textures, u across (columns) and v along (rows):
// "line_texture.png" 8 x 8 opaque white, "lineDashTexture.png" 8 x 16 with
// the top half opaque white and the bottom half clear, "icon_line_nofocus.png"
// 8 x 8 opaque grey (0x80).
bool WriteOverlayImages(std::string* error = nullptr);
// The user location's pictures, plain squares as 0xAABBGGRR, each written
// as "<name>@2x.png" (side x 2 pixels) and "<name>.png" (side pixels):
// the marker of mode 0 "icon_center_point" (20-point side), of mode 1
// "kvela_icon_location_fixed" (20), the phone frames "icon_cellphone" and
// "icon_cellphone2" (16) and the wheel "direction_wheel" (40).
struct LocationImage {
  const char* name;
  int side;  // points
  uint32_t colour;
};
inline constexpr LocationImage kLocationImages[] = {
    {"icon_center_point", 20, 0xFFE08020},
    {"kvela_icon_location_fixed", 20, 0xFF20A0F0},
    {"icon_cellphone", 16, 0xFF3030D0},
    {"icon_cellphone2", 16, 0xFF30D0D0},
    {"direction_wheel", 40, 0xFF808080},
};
bool WriteLocationImages(std::string* error = nullptr);

}  // namespace mapview_testing
