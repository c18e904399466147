/*
 * Keeps one process-wide authorisation status for video and one for audio, as atomics so that
 * threads can read and set them without a lock. Both functions go through Slot, whose null for
 * another media type makes a set do nothing.
 */
#include "platform/media/camera.h"

#include <atomic>

namespace plat::media {
namespace {

std::atomic<int> g_video{static_cast<int>(AuthorizationStatus::kNotDetermined)};
std::atomic<int> g_audio{static_cast<int>(AuthorizationStatus::kNotDetermined)};

std::atomic<int>* Slot(const std::string& media_type) {
  if (media_type == AVMediaTypeVideo) return &g_video;
  if (media_type == AVMediaTypeAudio) return &g_audio;
  return nullptr;
}

}  // namespace

AuthorizationStatus AuthorizationStatusForMediaType(const std::string& media_type) {
  auto* slot = Slot(media_type);
  return slot ? static_cast<AuthorizationStatus>(slot->load()) : AuthorizationStatus::kNotDetermined;
}

void SetAuthorizationStatus(const std::string& media_type, AuthorizationStatus status) {
  if (auto* slot = Slot(media_type)) slot->store(static_cast<int>(status));
}

}  // namespace plat::media
