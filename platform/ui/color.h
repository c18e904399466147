// Colours: straight (not premultiplied) red, green, blue and alpha in 0..1.
#pragma once

#include <cstdint>

namespace plat::ui {

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;

  static constexpr Color RGBA(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  // Components 0..255, alpha 0..1.
  static constexpr Color RGB255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
  static constexpr Color White(double white, double a = 1) { return {white, white, white, a}; }

  // The platform's named colours.
  static constexpr Color Clear() { return {0, 0, 0, 0}; }
  static constexpr Color Black() { return {0, 0, 0, 1}; }
  static constexpr Color WhiteColor() { return {1, 1, 1, 1}; }
  static constexpr Color DarkGray() { return {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}; }
  static constexpr Color Gray() { return {0.5, 0.5, 0.5, 1}; }
  static constexpr Color LightGray() { return {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}; }
  static constexpr Color Red() { return {1, 0, 0, 1}; }
  static constexpr Color Green() { return {0, 1, 0, 1}; }
  static constexpr Color Blue() { return {0, 0, 1, 1}; }
  static constexpr Color Yellow() { return {1, 1, 0, 1}; }
  static constexpr Color Cyan() { return {0, 1, 1, 1}; }
  static constexpr Color Magenta() { return {1, 0, 1, 1}; }
  static constexpr Color Orange() { return {1, 0.5, 0, 1}; }
  static constexpr Color Purple() { return {0.5, 0, 0.5, 1}; }
  static constexpr Color Brown() { return {0.6, 0.4, 0.2, 1}; }
  // The background of grouped tables.
  static constexpr Color GroupTableViewBackground() { return RGB255(239, 239, 244); }

  // Replaces alpha instead of scaling it, so code fading a colour that may already be translucent
  // has to pass a * factor.
  constexpr Color WithAlpha(double alpha) const { return {r, g, b, alpha}; }
  bool IsClear() const { return a <= 0; }
  // 8-bit components, rounded: for comparing with pixels.
  uint8_t R8() const { return To8(r); }
  uint8_t G8() const { return To8(g); }
  uint8_t B8() const { return To8(b); }
  uint8_t A8() const { return To8(a); }

 private:
  // Adding 0.5 before the truncating cast rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128. A
  // component of 1.2 gives 255 instead of wrapping.
  static uint8_t To8(double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255 + 0.5); }
};

}  // namespace plat::ui
