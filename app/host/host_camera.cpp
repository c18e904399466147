/*
 * Turns one picture file into a repeating camera feed. The picture named by the setting is decoded
 * and reduced to a brightness plane, a back camera is installed, and a main-queue timer hands that
 * same frame to it until the process ends or a later call replaces the timer.
 */
#include "app/host/host_camera.h"

#include <memory>
#include <string>

#include "app/host/host_support.h"
#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/media/capture.h"
#include "platform/settings/settings.h"

namespace hejudao_host {

bool InstallQrCamera() {
  const std::string path = plat::settings::GetString("host.qr_frame", "");
  if (path.empty()) return false;
  plat::graphics::Image picture;
  std::string error;
  if (!plat::graphics::DecodeImageFile(path, &picture, &error)) {
    Print("camera frame " + path + " unreadable: " + error);
    return false;
  }
  plat::media::VideoFrame frame;
  frame.width = picture.width;
  frame.height = picture.height;
  // Widened before multiplying, so a large picture cannot overflow int.
  frame.luma.resize(static_cast<size_t>(picture.width) * picture.height);
  for (size_t i = 0; i < frame.luma.size(); ++i) {
    const uint8_t* p = &picture.rgba[i * 4];
    // The weights add up to 1000, so white stays 255 and pure red becomes 255 * 299 / 1000 = 76.
    frame.luma[i] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
  }
  plat::media::InstallCameras({{"back", plat::media::CaptureDevicePosition::kBack}});
  auto device = plat::media::CaptureDevice::DefaultDevice();
  // Static, so the timer outlives this function.
  static std::shared_ptr<plat::dispatch::Timer> feeder;
  feeder = plat::dispatch::Timer::Schedule(100, true, plat::dispatch::Main(),
                                           [device, frame] { plat::media::FeedFrame(device, frame); });
  Print("camera: back camera fed " + path + " " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
  return true;
}

}  // namespace hejudao_host
