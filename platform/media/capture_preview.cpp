/*
 * Draws a session's latest camera frame as an upright grey picture. DrawContent asks the session
 * for its running device, copies that device's frame, has PortraitPicture turn it and draws the
 * result; without a session, running device or frame it draws nothing.
 */
#include "platform/media/capture_preview.h"

#include "platform/ui/graphics_context.h"

namespace plat::media {

plat::graphics::Image CaptureVideoPreviewLayer::PortraitPicture(const VideoFrame& frame) {
  plat::graphics::Image out;
  if (frame.width <= 0 || frame.height <= 0) return out;
  // Portrait (px, py) of W' = frame.height, H' = frame.width comes from sensor
  // (sx, sy) = (py, frame.height - 1 - px).
  out.width = frame.height;
  out.height = frame.width;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int py = 0; py < out.height; ++py) {
    for (int px = 0; px < out.width; ++px) {
      // In a frame 4 wide and 3 high, portrait (0, 0) reads index 2 * 4 + 0 = 8, the sensor's
      // bottom left. luma must hold width * height bytes.
      const uint8_t v = frame.luma[static_cast<size_t>(frame.height - 1 - px) * frame.width + py];
      uint8_t* p = &out.rgba[(static_cast<size_t>(py) * out.width + px) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return out;
}

void CaptureVideoPreviewLayer::DrawContent(plat::ui::GraphicsContext& ctx) const {
  if (!session_) return;
  const auto device = session_->RunningDevice();
  if (!device) return;
  const auto picture = PortraitPicture(device->LatestFrame());
  if (picture.width == 0) return;
  const auto f = frame();
  const plat::ui::Rect box(0, 0, f.size.width, f.size.height);
  ctx.SaveGState();
  // Aspect fill makes the picture larger than the layer, so the overhang is cut off here.
  ctx.ClipToRect(box);
  ctx.DrawBitmap(picture, plat::ui::ContentRect(gravity_, {double(picture.width), double(picture.height)}, box));
  ctx.RestoreGState();
}

}  // namespace plat::media
