/*
 * Shows a recording as a bubble and drives its playback and speaker animation. A tap goes to
 * playVoice, which stops the voice if this message is playing and otherwise hands the audio to the
 * shared TLVoicePlayer, with the cell as weak observer. Each cell has its own timer and frame
 * index, while Current() records the animation started last, so that one cell can stop another's.
 * Player callbacks and three notifications bring the icon back to rest. Cells are matched to the
 * player by message id, which lets a newly bound cell take up a running animation.
 */
#include "messaging/ui/cells/voice_message_cell.h"

#include <algorithm>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/app/app.h"
#include "platform/ui/label.h"
#include "platform/ui/main_thread.h"

using plat::ui::Color;
using plat::ui::EdgeInsets;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

// Shared by every voice cell; touched on the main thread only. The timer's
// action and the speaker view hold their cell weakly.
struct VoiceAnimation {
  plat::dispatch::TimerPtr timer;
  std::weak_ptr<plat::ui::ImageView> speaker;
  // Kept beside the speaker because that view may belong to another cell, and its still image
  // depends on the direction.
  uint64_t direction = 0;
  // Set by startPlayingVoiceData and not cleared when the voice ends, so it means something only
  // together with the player's isPlaying().
  int64_t playingMessageId = 0;
};

VoiceAnimation& Current() {
  static VoiceAnimation state;
  return state;
}

std::string FrameName(uint64_t direction, int index) {
  return std::string(direction == TLMessageDirectionSend ? "to_voice_" : "from_voice_") + std::to_string(index);
}

}  // namespace

int64_t TLVoiceMessageCell::playingMessageId() { return Current().playingMessageId; }

std::shared_ptr<plat::ui::ImageView> TLVoiceMessageCell::currentSpeakerView() { return Current().speaker.lock(); }

// With a maximum of 60, a duration of 30 gives 30 * 110 / 60 + 70 = 125. A duration of 90 gives
// 235 and is cut to the limit, say 217. The floor of 70 is applied last and so wins over a smaller
// limit.
double TLVoiceMessageCell::bubbleWidth(int64_t duration, double limit) {
  const double max = static_cast<double>(TLIM::sharedTLIM().maxVoiceDuration());
  const double d = static_cast<double>(std::max<int64_t>(duration, 0));
  const double b = max > 0 ? d * 110 / max + 70 : 70;
  return std::max(70.0, std::min(b, limit));
}

void TLVoiceMessageCell::initialize() {
  bubbleBackgroundView_ = plat::ui::ImageView::Create();
  playVoiceView_ = plat::ui::ImageView::Create();
  voiceDurationLabel_ = plat::ui::Label::Create();
  voiceDurationLabel_->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  voiceDurationLabel_->SetTextColor(Color::RGB255(232, 232, 232));
  bubbleBackgroundView_->AddSubview(playVoiceView_);
  bubbleBackgroundView_->AddSubview(voiceDurationLabel_);
  messageContentView()->AddSubview(bubbleBackgroundView_);
  addTapAndLongPress(*bubbleBackgroundView_, &TLVoiceMessageCell::tapBubbleBackgroundViewEvent,
                     &TLVoiceMessageCell::longPressed);
  auto weak = weakSelf<TLVoiceMessageCell>();
  bubbleBackgroundView_->SetUserInteractionEnabled(true);
  // Any thread may post these; the work is the main thread's.
  auto onMain = [weak](void (TLVoiceMessageCell::*method)()) {
    return [weak, method](const plat::foundation::Notification&) {
      auto run = [weak, method] {
        if (auto self = weak.lock()) ((*self).*method)();
      };
      if (plat::dispatch::IsMainThread()) run();
      else plat::dispatch::Main()->Async(run);
    };
  };
  observe(plat::app::UIApplicationDidEnterBackgroundNotification,
          onMain(&TLVoiceMessageCell::resetActiveEventInBackgroundMode));
  observe(kNotificationStopVoicePlayer, onMain(&TLVoiceMessageCell::resetActiveEventInBackgroundMode));
  observe(TLKitExtensionModelResetVoicePlayingNotification, onMain(&TLVoiceMessageCell::resetByExtensionModelEvents));
}

void TLVoiceMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageCell::setDataModel(model);
  if (!model_) return;
  auto& player = TLVoicePlayer::defaultPlayer();
  // Binding can put the playing message into a fresh cell, or another message into the cell that
  // was animating. The first restarts the timer for this view; the second stops it, or the icon
  // would go on moving for a voice the cell no longer shows.
  if (Current().playingMessageId == model_->messageId) {
    if (player.isPlaying()) {
      disableCurrentAnimationTimer();
      enableCurrentAnimationTimer();
    }
  } else {
    disableCurrentAnimationTimer();
  }
  if (model_->content) {
    auto voice = std::dynamic_pointer_cast<TLVoiceMessage>(model_->content);
    duration_ = std::max<int64_t>(voice ? voice->duration : 0, 0);
    voiceDurationLabel_->SetText(std::to_string(duration_) + "''");
    voiceDurationLabel_->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  }
  const Size P = TLIM::sharedTLIM().globalMessagePortraitSize();
  const double Bw = baseContentView()->bounds().width();
  const double B = bubbleWidth(duration_, Bw - P.width - 57);
  if (voiceUnreadTagView_) {
    voiceUnreadTagView_->RemoveFromSuperview();
    voiceUnreadTagView_->SetImage(nullptr);
    voiceUnreadTagView_->SetHidden(true);
  }
  const Rect M = messageContentView()->frame();
  if (model_->messageDirection == TLMessageDirectionReceive) {
    // The extra 38 leaves room to the right of the bubble for the unread dot. With B at 125 the
    // content view is 163 wide, the length label ends at 126 and the dot starts at 136.
    messageContentView()->SetFrame(Rect(M.x(), M.y(), B + 38, M.height()));
    bubbleBackgroundView_->SetFrame(Rect(0, 0, B, 40));
    auto bubble = TLCellImage("chat_from_bg_normal");
    playVoiceView_->SetFrame(Rect(20, bubbleBackgroundView_->frame().MidY() - 9, 18, 18));
    playVoiceView_->SetImage(TLCellImage("from_voice_3"));
    voiceDurationLabel_->SetFrame(Rect(bubbleBackgroundView_->frame().MaxX() - 39, 0, 40, 40));
    voiceDurationLabel_->SetTextColor(Color::RGB255(140, 140, 140));
    if (model_->receivedStatus != TLReceivedStatusListened) {
      voiceUnreadTagView_ = plat::ui::ImageView::Create();
      voiceUnreadTagView_->SetBackgroundColor(Color::Clear());
      voiceUnreadTagView_->SetHidden(false);
      messageContentView()->AddSubview(voiceUnreadTagView_);
      auto dot = TLCellImage("voice_unread");
      voiceUnreadTagView_->SetImage(dot);
      const Size s = dot ? dot->size() : Size{0, 0};
      const Rect label = voiceDurationLabel_->frame();
      voiceUnreadTagView_->SetFrame(Rect(label.MaxX() + 10, label.MidY() - s.height / 2, s.width, s.height));
    }
    if (bubble) {
      const Size s = bubble->size();
      bubbleBackgroundView_->SetImage(bubble->ResizableImage(
          EdgeInsets{s.height * 0.8, s.width * 0.8, s.height * 0.2, s.width * 0.2}, plat::ui::ImageResizingMode::kStretch));
    }
  } else {
    voiceDurationLabel_->SetTextColor(Color::RGB255(63, 129, 188));
    bubbleBackgroundView_->SetFrame(Rect(0, 0, B, 40));
    auto bubble = TLCellImage("chat_to_bg_normal");
    playVoiceView_->SetFrame(Rect(B - 38, bubbleBackgroundView_->frame().MidY() - 9, 18, 18));
    playVoiceView_->SetImage(TLCellImage("to_voice_3"));
    voiceDurationLabel_->SetFrame(Rect(2, 0, 40, 40));
    if (voiceUnreadTagView_) voiceUnreadTagView_->SetHidden(true);
    if (bubble) {
      const Size s = bubble->size();
      bubbleBackgroundView_->SetImage(bubble->ResizableImage(
          EdgeInsets{s.height * 0.8, s.width * 0.2, s.height * 0.2, s.width * 0.8}, plat::ui::ImageResizingMode::kStretch));
    }
    // The right edge stays at Bw - P.width - 19. With 320, 46 and B at 125, x is 320 - 190 = 130
    // and the bubble ends at 255. A bubble cut to the width limit starts at 38.
    messageContentView()->SetFrame(Rect(Bw - (B + 9 + P.width + 10), M.y(), B, 40));
  }
}

void TLVoiceMessageCell::tapBubbleBackgroundViewEvent(plat::ui::GestureRecognizer&) { playVoice(); }

// The animation starts before the player is asked, so the stop branch has to end it again. By then
// enableCurrentAnimationTimer has stored this cell's timer in Current(), and the second
// disablePreviousAnimationTimer therefore stops this cell, not the one before. The delegate hears
// of the tap in both branches.
void TLVoiceMessageCell::playVoice() {
  plat::ui::RequireMainThread("TLVoiceMessageCell::playVoice");
  if (!model_) return;
  if (voiceUnreadTagView_) {
    voiceUnreadTagView_->RemoveFromSuperview();
    voiceUnreadTagView_ = nullptr;
    TLIMClient::sharedTLIMClient().setMessageReceivedStatus(model_->messageId, TLReceivedStatusListened);
  }
  disablePreviousAnimationTimer();
  enableCurrentAnimationTimer();
  auto& player = TLVoicePlayer::defaultPlayer();
  if (Current().playingMessageId == model_->messageId && player.isPlaying()) {
    player.stopPlayVoice();
    disablePreviousAnimationTimer();
  } else {
    startPlayingVoiceData();
  }
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapMessageCell)) d->didTapMessageCell(model_);
}

void TLVoiceMessageCell::startPlayingVoiceData() {
  auto voice = model_ ? std::dynamic_pointer_cast<TLVoiceMessage>(model_->content) : nullptr;
  const TLBytes wav = voice ? voice->wavAudioData() : std::nullopt;
  if (!wav) return;
  stopPlayingVoiceData();
  auto self = std::static_pointer_cast<TLVoiceMessageCell>(shared_from_this());
  const bool started = TLVoicePlayer::defaultPlayer().playVoice(
      static_cast<uint32_t>(model_->conversationType), model_->targetId, model_->messageId,
      static_cast<uint32_t>(model_->messageDirection), *wav, std::weak_ptr<TLVoicePlayerObserver>(self));
  if (!started) {
    stopPlayingVoiceData();
    disableCurrentAnimationTimer();
  }
  Current().playingMessageId = model_->messageId;
}

void TLVoiceMessageCell::stopPlayingVoiceData() {
  auto& player = TLVoicePlayer::defaultPlayer();
  if (player.isPlaying()) player.stopPlayVoice();
}

// Does not stop an earlier timer, so callers first run disablePreviousAnimationTimer or
// disableCurrentAnimationTimer. The direct call to scheduleAnimationOperation changes the image
// without waiting for the first tick.
void TLVoiceMessageCell::enableCurrentAnimationTimer() {
  auto weak = weakSelf<TLVoiceMessageCell>();
  animationTimer_ = plat::dispatch::Timer::Schedule(500, true, plat::dispatch::Main(), [weak] {
    if (auto self = weak.lock()) self->scheduleAnimationOperation();
  });
  scheduleAnimationOperation();
  auto& current = Current();
  current.timer = animationTimer_;
  current.speaker = playVoiceView_;
  current.direction = model_ ? model_->messageDirection : 0;
}

// The index is raised before use, so from 0 the frames run 1, 2, 3, 0, 1.
void TLVoiceMessageCell::scheduleAnimationOperation() {
  ++animationIndex_;
  const uint64_t direction = model_ ? model_->messageDirection : 0;
  playVoiceView_->SetImage(TLCellImage(FrameName(direction, animationIndex_ % 4).c_str()));
}

// Frame 3 is the rest image that setDataModel sets too. The view is a parameter because
// disablePreviousAnimationTimer may pass another cell's speaker.
void TLVoiceMessageCell::showStillFrame(const plat::ui::ImageView& view, uint64_t direction) const {
  const_cast<plat::ui::ImageView&>(view).SetImage(TLCellImage(FrameName(direction, 3).c_str()));
}

// The still frame is set even when no timer runs. It follows the direction of the model bound now,
// so setDataModel calls this after the base class has taken the new model.
void TLVoiceMessageCell::disableCurrentAnimationTimer() {
  if (animationTimer_ && animationTimer_->IsValid()) {
    animationTimer_->Invalidate();
    animationTimer_ = nullptr;
    animationIndex_ = 0;
  }
  showStillFrame(*playVoiceView_, model_ ? model_->messageDirection : 0);
}

// Works on the shared state, so it can stop a cell other than this one. That cell keeps its
// pointer to the now invalid timer, which the IsValid check in disableCurrentAnimationTimer allows
// for. playingMessageId is left alone because playVoice compares it after this call.
void TLVoiceMessageCell::disablePreviousAnimationTimer() {
  auto& current = Current();
  if (!current.timer || !current.timer->IsValid()) return;
  current.timer->Invalidate();
  current.timer = nullptr;
  if (auto speaker = current.speaker.lock()) showStillFrame(*speaker, current.direction);
  current.speaker.reset();
  current.direction = 0;
}

void TLVoiceMessageCell::PlayerDidFinishPlaying(bool success) {
  if (success) disableCurrentAnimationTimer();
}

void TLVoiceMessageCell::audioPlayerDecodeErrorDidOccur(const plat::media::Error&) { disableCurrentAnimationTimer(); }

// Several cells may get the same notification: the first stops the player, the others find it idle
// and just put their own icon to rest.
void TLVoiceMessageCell::resetActiveEventInBackgroundMode() {
  stopPlayingVoiceData();
  disableCurrentAnimationTimer();
}

void TLVoiceMessageCell::resetByExtensionModelEvents() {
  stopPlayingVoiceData();
  disableCurrentAnimationTimer();
}

void TLVoiceMessageCell::longPressed(plat::ui::GestureRecognizer& g) {
  if (g.state() != plat::ui::GestureRecognizerState::kBegan) return;
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didLongTouchMessageCell)) {
    d->didLongTouchMessageCell(model_, bubbleBackgroundView_);
  }
}
