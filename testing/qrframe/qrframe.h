// Camera frames holding QR codes, for tests and the run command's host: the
// codes are drawn on a white portrait picture and the picture is turned into
// the sensor's landscape orientation, as the camera stand-in delivers frames.
#pragma once

#include <string>
#include <vector>

#include "platform/media/capture.h"

namespace testsupport {

// Where a code stands in the portrait picture, all normalised: centre and
// side (with its quiet zone) as a part of the portrait picture's width.
struct QrPlacement {
  double cx = 0.5, cy = 0.5, side = 0.5;
};
struct QrCodeSpec {
  std::string text;
  QrPlacement at;
};

// A sensor frame width x height (landscape) with the codes drawn, in order,
// on the portrait picture of height x width. An empty list gives a white
// frame; a text libqrencode cannot encode draws nothing.
plat::media::VideoFrame MakeQrFrame(const std::vector<QrCodeSpec>& codes, int width = 640, int height = 480);
inline plat::media::VideoFrame MakeQrFrame(const std::string& text, QrPlacement at = {}, int width = 640,
                                           int height = 480) {
  return MakeQrFrame(std::vector<QrCodeSpec>{{text, at}}, width, height);
}

// The sensor point (normalised) that shows a portrait point (normalised).
plat::media::NormalizedPoint SensorPointOfPortrait(double px, double py);

}  // namespace testsupport
