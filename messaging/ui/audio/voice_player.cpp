/*
 * Plays one voice message at a time and switches the audio category with the proximity sensor.
 * playVoice records the message and its observer, turns the sensor on, activates the session and
 * hands the data to startPlayVoice. A voice that ends by itself or fails to decode goes through
 * EndPlayback, which tells the observer; stopPlayVoice drops the observer untold. mu_ guards the
 * player, observer, target, category and sensor token, and the remaining fields are atomics.
 */
#include "messaging/ui/audio/voice_player.h"

#include <vector>

#include "messaging/client/im/im_client.h"
#include "platform/device/proximity.h"
#include "platform/dispatch/dispatch.h"

namespace media = plat::media;

namespace {
// One proximity change pending at a time, process-wide.
std::atomic<bool> g_sensorChangePending{false};
}  // namespace

// The instance is owned by a shared_ptr because weak_from_this gives the audio player its
// delegate; the pointer is never deleted, so no destructor runs at exit.
TLVoicePlayer& TLVoicePlayer::defaultPlayer() {
  static auto* instance = new std::shared_ptr<TLVoicePlayer>(new TLVoicePlayer());
  return **instance;
}

TLVoicePlayer::TLVoicePlayer() : playerCategory_(media::AVAudioSessionCategoryPlayback) {}

// The message fields are set before playback starts, because the finish callback reads them to
// decide on and fill the notification.
bool TLVoicePlayer::playVoice(uint32_t conversationType, const TLText& targetId, int64_t messageId,
                              uint32_t direction, const std::string& voiceData,
                              std::weak_ptr<TLVoicePlayerObserver> observer) {
  {
    std::lock_guard<std::mutex> g(mu_);
    voicePlayerObserver_ = std::move(observer);
    targetId_ = targetId;
  }
  messageId_ = messageId;
  conversationType_ = conversationType;
  enableProximityMonitoring();
  setDefaultAudioSession(playerCategory());
  messageDirection_ = direction;
  return startPlayVoice(voiceData);
}

// Data that cannot be opened yields no player, but an earlier voice is still stopped and replaced
// by null, so isPlaying_ becomes false.
bool TLVoicePlayer::startPlayVoice(const std::string& data) {
  media::Error error;
  auto player = media::AudioPlayer::CreateWithData(std::vector<uint8_t>(data.begin(), data.end()), &error);
  bool started = false;
  if (player) {
    player->SetDelegate(weak_from_this());
    player->SetVolume(1.0f);
    player->PrepareToPlay();
    started = player->Play();
  }
  std::lock_guard<std::mutex> g(mu_);
  // Replaces the previous player without telling its observer.
  if (audioPlayer_ && audioPlayer_ != player) audioPlayer_->Stop();
  audioPlayer_ = player;
  isPlaying_ = player && player->IsPlaying();
  return started;
}

void TLVoicePlayer::setDefaultAudioSession(const std::string&) { media::AudioSession::Shared().SetActive(true); }

void TLVoicePlayer::enableProximityMonitoring() {
  plat::device::SetProximityMonitoringEnabled(true);
  auto& center = plat::foundation::NotificationCenter::Default();
  std::lock_guard<std::mutex> g(mu_);
  // Each played voice comes through here; dropping the earlier registration keeps one sensor
  // change from being delivered several times.
  if (proximityToken_) center.RemoveObserver(*proximityToken_);
  proximityToken_ = center.AddObserver(plat::device::UIDeviceProximityStateDidChangeNotification, nullptr,
                                       [this](const plat::foundation::Notification& n) { sensorStateChange(n); });
}

void TLVoicePlayer::sensorStateChange(const plat::foundation::Notification&) {
  if (g_sensorChangePending.exchange(true)) return;
  // The sensor is read when this task runs, not when the notification came: near followed by far
  // before then ends in Playback, with one category change.
  plat::dispatch::Main()->Async([this] {
    const std::string category = plat::device::ProximityState() ? media::AVAudioSessionCategoryPlayAndRecord
                                                                 : media::AVAudioSessionCategoryPlayback;
    {
      std::lock_guard<std::mutex> g(mu_);
      playerCategory_ = category;
    }
    media::AudioSession::Shared().SetCategory(category);
    g_sensorChangePending = false;
  });
}

void TLVoicePlayer::disableProximityMonitoring() {
  plat::dispatch::After(1000, plat::dispatch::Main(), [this] {
    std::lock_guard<std::mutex> g(mu_);
    // A voice started within the second keeps the sensor on. If one ends at 2 s and the next
    // starts at 2.5 s, the check at 3 s returns here, and the next one's end schedules its own
    // check.
    if (audioPlayer_ && audioPlayer_->IsPlaying()) return;
    playerCategory_ = media::AVAudioSessionCategoryPlayback;
    plat::device::SetProximityMonitoringEnabled(false);
    if (proximityToken_) plat::foundation::NotificationCenter::Default().RemoveObserver(*proximityToken_);
    proximityToken_.reset();
  });
}

// With nothing playing it schedules no sensor check, but still sets the id to -1, drops the
// observer and deactivates the session.
void TLVoicePlayer::stopPlayVoice() {
  bool stopped = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (audioPlayer_ && audioPlayer_->IsPlaying()) {
      audioPlayer_->Stop();
      audioPlayer_.reset();
      stopped = true;
    }
  }
  if (stopped) disableProximityMonitoring();
  messageId_ = -1;
  {
    std::lock_guard<std::mutex> g(mu_);
    isPlaying_ = audioPlayer_ && audioPlayer_->IsPlaying();
    voicePlayerObserver_.reset();
  }
  media::AudioSession::Shared().SetActive(false, true);
}

// The observer is made a strong reference under the lock and called outside it, so it stays alive
// during the call and may use the locking getters. isPlaying_ is updated first, so the observer
// sees the new state.
void TLVoicePlayer::EndPlayback(media::AudioPlayer& player,
                                const std::function<void(TLVoicePlayerObserver&)>& tell) {
  std::shared_ptr<TLVoicePlayerObserver> observer;
  {
    std::lock_guard<std::mutex> g(mu_);
    isPlaying_ = audioPlayer_ && audioPlayer_->IsPlaying();
    observer = voicePlayerObserver_.lock();
  }
  disableProximityMonitoring();
  if (observer) tell(*observer);
  {
    std::lock_guard<std::mutex> g(mu_);
    voicePlayerObserver_.reset();
    // A different player stored in the meantime stays in place.
    if (audioPlayer_.get() == &player) audioPlayer_.reset();
  }
  media::AudioSession::Shared().SetActive(false, true);
}

void TLVoicePlayer::AudioPlayerDidFinishPlaying(media::AudioPlayer& player, bool successfully) {
  EndPlayback(player, [successfully](TLVoicePlayerObserver& o) { o.PlayerDidFinishPlaying(successfully); });
  if (messageDirection_ == TLMessageDirectionReceive && TLIMClient::sharedTLIMClient().sdkRunningMode() == 1) {
    // Copied into the task, since the notification carries a pointer to the id; the task's copy
    // lives until Post returns, and a later voice cannot change it.
    const int64_t id = messageId_;
    const nlohmann::json info = {{"conversationType", conversationType_.load()}, {"targetId", targetId().value_or("")}};
    plat::dispatch::Global()->Async([id, info] {
      plat::foundation::NotificationCenter::Default().Post(kTLPlayVoiceFinishNotification, &id, info);
    });
  }
}

// Ends like a finished voice but posts no notification, whatever the direction.
void TLVoicePlayer::AudioPlayerDecodeErrorDidOccur(media::AudioPlayer& player, const media::Error& error) {
  EndPlayback(player, [&error](TLVoicePlayerObserver& o) { o.audioPlayerDecodeErrorDidOccur(error); });
}

TLText TLVoicePlayer::targetId() const {
  std::lock_guard<std::mutex> g(mu_);
  return targetId_;
}
std::string TLVoicePlayer::playerCategory() const {
  std::lock_guard<std::mutex> g(mu_);
  return playerCategory_;
}
std::shared_ptr<media::AudioPlayer> TLVoicePlayer::audioPlayer() const {
  std::lock_guard<std::mutex> g(mu_);
  return audioPlayer_;
}
std::shared_ptr<TLVoicePlayerObserver> TLVoicePlayer::voicePlayerObserver() const {
  std::lock_guard<std::mutex> g(mu_);
  return voicePlayerObserver_.lock();
}
