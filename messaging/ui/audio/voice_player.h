// Plays voice messages from their data, moves the sound to the earpiece while
// the phone is held to the ear, and announces the end of a received voice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/client/model/message.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/media.h"

inline constexpr char kTLPlayVoiceFinishNotification[] = "kTLPlayVoiceFinishNotification";

// The object of kTLPlayVoiceFinishNotification is the finished message id
// (the sender points at it while it is delivered).
inline int64_t TLVoiceFinishMessageId(const plat::foundation::Notification& n) {
  return *static_cast<const int64_t*>(n.sender);
}

class TLVoicePlayerObserver {
 public:
  virtual ~TLVoicePlayerObserver() = default;
  virtual void PlayerDidFinishPlaying(bool /*success*/) {}
  virtual void audioPlayerDecodeErrorDidOccur(const plat::media::Error& /*error*/) {}
};

class TLVoicePlayer : public plat::media::AudioPlayerDelegate, public std::enable_shared_from_this<TLVoicePlayer> {
 public:
  static TLVoicePlayer& defaultPlayer();

  // True when playback started; data that is not WAV or CAF PCM answers false.
  bool playVoice(uint32_t conversationType, const TLText& targetId, int64_t messageId, uint32_t direction,
                 const std::string& voiceData, std::weak_ptr<TLVoicePlayerObserver> observer);
  void stopPlayVoice();
  bool startPlayVoice(const std::string& data);
  // Activates the shared session; the category stays.
  void setDefaultAudioSession(const std::string& category);
  void enableProximityMonitoring();
  // A second later on the main queue, unless a voice plays by then.
  void disableProximityMonitoring();
  void sensorStateChange(const plat::foundation::Notification& notification);

  bool isPlaying() const { return isPlaying_.load(); }
  int64_t messageId() const { return messageId_.load(); }
  uint32_t conversationType() const { return conversationType_.load(); }
  TLText targetId() const;
  uint32_t messageDirection() const { return messageDirection_.load(); }
  std::string playerCategory() const;
  std::shared_ptr<plat::media::AudioPlayer> audioPlayer() const;
  std::shared_ptr<TLVoicePlayerObserver> voicePlayerObserver() const;

  void AudioPlayerDidFinishPlaying(plat::media::AudioPlayer& player, bool successfully) override;
  void AudioPlayerDecodeErrorDidOccur(plat::media::AudioPlayer& player, const plat::media::Error& error) override;

 private:
  TLVoicePlayer();
  // After the player ended: the sensor off later, the observer told and
  // cleared, the player dropped, the session deactivated.
  void EndPlayback(plat::media::AudioPlayer& player, const std::function<void(TLVoicePlayerObserver&)>& tell);

  mutable std::mutex mu_;
  std::atomic<bool> isPlaying_{false};
  std::atomic<int64_t> messageId_{0};
  std::atomic<uint32_t> conversationType_{0}, messageDirection_{0};
  TLText targetId_;
  std::shared_ptr<plat::media::AudioPlayer> audioPlayer_;
  std::weak_ptr<TLVoicePlayerObserver> voicePlayerObserver_;
  std::string playerCategory_;
  std::optional<plat::foundation::NotificationCenter::Token> proximityToken_;
};
