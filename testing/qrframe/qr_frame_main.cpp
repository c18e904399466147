// qr_frame TEXT OUT.png [WIDTH HEIGHT [CX CY SIDE]]: writes a camera frame
// (landscape, grey) holding TEXT as a QR code, for a host's back camera.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics/image.h"
#include "testing/qrframe/qrframe.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5 && argc != 8) {
    std::fprintf(stderr, "usage: qr_frame TEXT OUT.png [WIDTH HEIGHT [CX CY SIDE]]\n");
    return 2;
  }
  int width = 640, height = 480;
  testsupport::QrPlacement at;
  if (argc >= 5) {
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
  }
  if (argc == 8) {
    at.cx = std::atof(argv[5]);
    at.cy = std::atof(argv[6]);
    at.side = std::atof(argv[7]);
  }
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    std::fprintf(stderr, "qr_frame: width and height must be 1 ... 4096\n");
    return 2;
  }
  const auto frame = testsupport::MakeQrFrame(argv[1], at, width, height);
  std::vector<uint8_t> rgba(frame.luma.size() * 4);
  for (size_t i = 0; i < frame.luma.size(); ++i) {
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = frame.luma[i];
    rgba[i * 4 + 3] = 255;
  }
  std::string error;
  if (!plat::graphics::WritePng(argv[2], frame.width, frame.height, rgba.data(), &error)) {
    std::fprintf(stderr, "qr_frame: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
