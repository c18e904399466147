// The new-message sound: one short system sound at a time, never for the
// conversation open on screen, never over a voice message or a recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/client/model/message.h"
#include "platform/media/media.h"

inline constexpr char kTLDefaultSoundFileName[] = "sms-received.caf";

class TLSystemSoundPlayer {
 public:
  static TLSystemSoundPlayer& defaultPlayer();

  // The conversation whose messages do not sound (the open chat).
  void setIgnoreConversationType(uint32_t conversationType, const TLText& targetId);
  // Clears the target id; the type stays.
  void resetIgnoreConversation();
  // None is ignored.
  void setSystemSoundPath(const TLText& path);
  void playSoundByMessage(const std::shared_ptr<TLMessage>& message);
  // The playing step; runs on whatever thread the facade's status query
  // answers on.
  void needPlaySoundByMessage(const std::shared_ptr<TLMessage>& message);

  plat::media::SystemSoundId soundId() const;
  TLText soundFilePath() const;
  TLText targetId() const;
  uint32_t conversationType() const;
  bool isPlaying() const { return isPlaying_.load(); }

 private:
  TLSystemSoundPlayer() = default;
  mutable std::mutex mu_;
  plat::media::SystemSoundId soundId_ = 0;
  TLText soundFilePath_, targetId_;
  uint32_t conversationType_ = 0;
  std::atomic<bool> isPlaying_{false};
};
