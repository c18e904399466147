/*
 * Plays the short alert for an incoming message and decides when to stay silent.
 * playSoundByMessage filters out the ignored conversation, then needPlaySoundByMessage checks the
 * client's running mode, the voice player and the recorder, claims isPlaying_, sets up the shared
 * audio session and starts the sound. The completion disposes the sound and frees isPlaying_ for
 * the next alert. mu_ guards the settings and the sound id, while isPlaying_ is atomic.
 */
#include "messaging/ui/audio/system_sound_player.h"

#include <cstdlib>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/audio/voice_player.h"
#include "messaging/ui/audio/voice_recorder.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"

namespace media = plat::media;

TLSystemSoundPlayer& TLSystemSoundPlayer::defaultPlayer() {
  static auto* player = new TLSystemSoundPlayer();
  return *player;
}

void TLSystemSoundPlayer::setIgnoreConversationType(uint32_t conversationType, const TLText& targetId) {
  std::lock_guard<std::mutex> g(mu_);
  conversationType_ = conversationType;
  targetId_ = targetId;
}

void TLSystemSoundPlayer::resetIgnoreConversation() {
  std::lock_guard<std::mutex> g(mu_);
  targetId_.reset();
}

void TLSystemSoundPlayer::setSystemSoundPath(const TLText& path) {
  if (!path) return;
  std::lock_guard<std::mutex> g(mu_);
  soundFilePath_ = path;
}

void TLSystemSoundPlayer::playSoundByMessage(const std::shared_ptr<TLMessage>& m) {
  if (!m) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (m->conversationType == conversationType_ && m->targetId == targetId_) return;
  }
  // Called with mu_ released, because the playing step locks it again for the path and std::mutex
  // is not recursive.
  needPlaySoundByMessage(m);
}

void TLSystemSoundPlayer::needPlaySoundByMessage(const std::shared_ptr<TLMessage>&) {
  if (TLIMClient::sharedTLIMClient().sdkRunningMode() == 0) return;
  if (TLVoicePlayer::defaultPlayer().isPlaying() || TLVoiceRecorder::defaultVoiceRecorder().isRecording()) return;
  // Taken at once: two messages answered on two threads start one sound.
  if (isPlaying_.exchange(true)) return;

  auto& session = media::AudioSession::Shared();
  session.SetCategory(media::AVAudioSessionCategoryPlayAndRecord);
  // PlayAndRecord plays through the earpiece by default, so the alert asks for the speaker.
  session.OverrideOutputAudioPort(media::PortOverride::kSpeaker);
  if (!session.SetActive(true)) {
    // Each early exit past the exchange clears the flag; left true, it would silence every later
    // alert.
    isPlaying_ = false;
    return;
  }
  std::string path;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Without a path set, the current bundle's sound (never remembered: the
    // sandbox's bundle folder may move).
    path = soundFilePath_ ? *soundFilePath_
                          : plat::foundation::MainBundle::ResourcePath() + "/" + kTLKitBundleName + "/" +
                                kTLDefaultSoundFileName;
  }
  media::SystemSoundId id = 0;
  if (!media::CreateSystemSound(path, &id)) {
    isPlaying_ = false;
    return;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    soundId_ = id;
  }
  // strtod reads the leading number, so 8.4 takes the registered completion and 9.3 the one passed
  // to PlaySystemSound.
  const bool older = std::strtod(plat::device::SystemVersion().c_str(), nullptr) < 9.0;
  // Captures the id by value and clears the flag last, so the next alert starts only after this
  // sound is disposed.
  auto finished = [this, id, older] {
    if (older) media::RemoveSystemSoundCompletion(id);
    media::DisposeSystemSound(id);
    isPlaying_ = false;
  };
  if (older) {
    media::AddSystemSoundCompletion(id, finished);
    media::PlaySystemSound(id, nullptr);
  } else {
    media::PlaySystemSound(id, finished);
  }
  // Not waiting for the sound: other applications may go on.
  session.SetActive(false, true);
}

// Stays at the last created id after that sound is disposed; 0 before the first.
media::SystemSoundId TLSystemSoundPlayer::soundId() const {
  std::lock_guard<std::mutex> g(mu_);
  return soundId_;
}
TLText TLSystemSoundPlayer::soundFilePath() const {
  std::lock_guard<std::mutex> g(mu_);
  return soundFilePath_;
}
TLText TLSystemSoundPlayer::targetId() const {
  std::lock_guard<std::mutex> g(mu_);
  return targetId_;
}
uint32_t TLSystemSoundPlayer::conversationType() const {
  std::lock_guard<std::mutex> g(mu_);
  return conversationType_;
}
