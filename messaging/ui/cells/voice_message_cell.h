// The voice message cell: a bubble as wide as the recording is long, the
// speaker icon that animates while the voice plays, the length and, for a
// received voice not yet heard, a dot. One voice animates at a time in the
// whole process (main thread only).
#pragma once

#include <memory>

#include "messaging/ui/audio/voice_player.h"
#include "messaging/ui/cells/message_cell.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/image_view.h"

inline constexpr char kNotificationStopVoicePlayer[] = "kNotificationStopVoicePlayer";
inline constexpr char TLKitExtensionModelResetVoicePlayingNotification[] =
    "TLKitExtensionModelResetVoicePlayingNotification";

class TLVoiceMessageCell : public TLMessageCell, public TLVoicePlayerObserver {
 public:
  explicit TLVoiceMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageCell(frame) {}

  // B = duration x 110 / maxVoiceDuration + 70; a negative duration counts
  // as 0, a maximum of 0 as no growth; at most limit, which keeps the
  // content view inside baseContentView (its width - portrait width - 57).
  static double bubbleWidth(int64_t duration, double limit);

  void setDataModel(const TLMessageModelPtr& model) override;
  void tapBubbleBackgroundViewEvent(plat::ui::GestureRecognizer& g);
  void longPressed(plat::ui::GestureRecognizer& g);
  void playVoice();
  void startPlayingVoiceData();
  void stopPlayingVoiceData();
  void enableCurrentAnimationTimer();
  void scheduleAnimationOperation();
  void disableCurrentAnimationTimer();
  void disablePreviousAnimationTimer();
  void resetActiveEventInBackgroundMode();
  void resetByExtensionModelEvents();
  void msgStatusViewTapEventHandler() {}

  // Player observer (main thread).
  void PlayerDidFinishPlaying(bool success) override;
  void audioPlayerDecodeErrorDidOccur(const plat::media::Error& error) override;

  const std::shared_ptr<plat::ui::ImageView>& bubbleBackgroundView() const { return bubbleBackgroundView_; }
  const std::shared_ptr<plat::ui::ImageView>& playVoiceView() const { return playVoiceView_; }
  const std::shared_ptr<plat::ui::Label>& voiceDurationLabel() const { return voiceDurationLabel_; }
  const std::shared_ptr<plat::ui::ImageView>& voiceUnreadTagView() const { return voiceUnreadTagView_; }
  int64_t duration() const { return duration_; }
  const plat::dispatch::TimerPtr& animationTimer() const { return animationTimer_; }
  int animationIndex() const { return animationIndex_; }

  // The process-wide animation state, for tests: the playing message id
  // and the speaker view that animates now (null when none).
  static int64_t playingMessageId();
  static std::shared_ptr<plat::ui::ImageView> currentSpeakerView();

 protected:
  void initializeCell() override {
    TLMessageCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  void showStillFrame(const plat::ui::ImageView& view, uint64_t direction) const;

  std::shared_ptr<plat::ui::ImageView> bubbleBackgroundView_;
  std::shared_ptr<plat::ui::ImageView> playVoiceView_;
  std::shared_ptr<plat::ui::Label> voiceDurationLabel_;
  std::shared_ptr<plat::ui::ImageView> voiceUnreadTagView_;
  int64_t duration_ = 0;
  plat::dispatch::TimerPtr animationTimer_;
  int animationIndex_ = 0;
};
