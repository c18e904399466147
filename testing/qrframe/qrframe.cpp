/*
 * Draws QR codes on a white portrait picture, then turns the finished picture by a quarter into a
 * landscape luma frame. Codes are drawn in list order, so a later one covers an earlier one where
 * they overlap. SensorPointOfPortrait applies the same turn to a single point, so it and the copy
 * loop in MakeQrFrame must change together.
 */
#include "testing/qrframe/qrframe.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <qrencode.h>

namespace testsupport {

namespace {

// Draws one code in the portrait picture (pw x ph, luma).
void DrawCode(std::vector<uint8_t>& pic, int pw, int ph, const QrCodeSpec& spec) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(spec.text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (!code) return;
  const int quiet = 4;
  // The quiet zone is part of side: 21 modules become 29, and side 0.5 of a 480 wide picture makes
  // each about 8.3 pixels.
  const int modules = code->width + 2 * quiet;
  const double side = spec.at.side * pw;
  const double module = side / modules;
  const double left = spec.at.cx * pw - side / 2, top = spec.at.cy * ph - side / 2;
  const int x0 = std::max(0, static_cast<int>(std::floor(left)));
  const int y0 = std::max(0, static_cast<int>(std::floor(top)));
  const int x1 = std::min(pw, static_cast<int>(std::ceil(left + side)));
  const int y1 = std::min(ph, static_cast<int>(std::ceil(top + side)));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // The pixel's centre picks the module. Quiet zone pixels land below 0 or at width and
      // beyond, and stay light.
      const int mx = static_cast<int>((x + 0.5 - left) / module) - quiet;
      const int my = static_cast<int>((y + 0.5 - top) / module) - quiet;
      bool dark = false;
      if (mx >= 0 && my >= 0 && mx < code->width && my < code->width) {
        dark = code->data[my * code->width + mx] & 1;
      }
      pic[static_cast<size_t>(y) * pw + x] = dark ? 0 : 255;
    }
  }
}

}  // namespace

plat::media::VideoFrame MakeQrFrame(const std::vector<QrCodeSpec>& codes, int width, int height) {
  plat::media::VideoFrame frame;
  if (width <= 0 || height <= 0) return frame;
  const int pw = height, ph = width;
  std::vector<uint8_t> pic(static_cast<size_t>(pw) * ph, 255);
  for (const auto& c : codes) DrawCode(pic, pw, ph, c);
  frame.width = width;
  frame.height = height;
  frame.luma.resize(pic.size());
  // Sensor (sx, sy) shows portrait (height - 1 - sy, sx).
  for (int sy = 0; sy < height; ++sy) {
    for (int sx = 0; sx < width; ++sx) {
      // At 640x480 sensor (0, 0) takes portrait (479, 0), the top right corner.
      frame.luma[static_cast<size_t>(sy) * width + sx] = pic[static_cast<size_t>(sx) * pw + (height - 1 - sy)];
    }
  }
  return frame;
}

// Portrait (0.25, 0.1) gives sensor (0.1, 0.75).
plat::media::NormalizedPoint SensorPointOfPortrait(double px, double py) { return {py, 1.0 - px}; }

}  // namespace testsupport
