// The overlay shown while the record button is held: a dark square with a
// level picture, a cancel hint and, in the last ten seconds, a countdown.
// It drives the shared voice recorder and counts time in 0.02 s ticks.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "messaging/ui/audio/voice_recorder.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

class TLVoiceCaptureControlDelegate {
 public:
  virtual ~TLVoiceCaptureControlDelegate() = default;
  // Whether the delegate implements the (required) time-out.
  virtual bool respondsToTimeout() const { return true; }
  virtual void TLVoiceCaptureControlTimeout(double escapeTime) = 0;
  virtual void TLVoiceCaptureControlTimeUpdate(double /*seconds*/) {}
};

class TLVoiceCaptureControl : public plat::ui::View, public TLVoiceRecorderDelegate {
 public:
  static constexpr int64_t kTickMs = 20;
  static constexpr double kTickSeconds = 0.02;

  explicit TLVoiceCaptureControl(const plat::ui::Rect& frame);
  static std::shared_ptr<TLVoiceCaptureControl> initWithFrame(const plat::ui::Rect& frame);
  ~TLVoiceCaptureControl() override;

  std::shared_ptr<TLVoiceCaptureControlDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TLVoiceCaptureControlDelegate> delegate);
  double duration() const { return duration_; }
  double escapeTime = 60;
  double seconds() const { return seconds_; }
  void setSeconds(double seconds);
  bool isStopped = false;
  std::optional<std::string> wavAudioData;
  const plat::dispatch::TimerPtr& timer() const { return timer_; }
  TLVoiceRecorder* myRecorder = nullptr;
  plat::ui::ViewPtr contentView;
  plat::ui::ImageViewPtr microPhoneView;
  plat::ui::LabelPtr escapeTimeLabel;
  plat::ui::LabelPtr TextLabel;
  plat::ui::ViewPtr recordCancelView;
  // The too-short face once shown.
  plat::ui::ViewPtr msgShortView;

  void startRecord();
  // The recording, once: none on a second stop, and none (duration 0) when
  // the recorder never started.
  std::optional<std::string> stopRecord();
  void cancelRecord();
  void handleAppSuspend();
  void showCancelView();
  void hideCancelView();
  void showMsgShortView();
  void scheduleOperarion();
  void setVoiceVolume() {}

  // The level picture's name for a recorder level; none leaves it unchanged.
  static std::optional<std::string> LevelImageName(float level);

  void TLVoiceAudioRecorderDidFinishRecording(bool) override {}
  void TLVoiceAudioRecorderEncodeErrorDidOccur(const plat::media::Error&) override {}

 private:
  void Build();
  void createCancelView();
  plat::ui::ViewPtr MakeFace() const;
  static void ShowRefusal();

  std::weak_ptr<TLVoiceCaptureControlDelegate> delegate_;
  bool hadDelegate_ = false;
  double duration_ = 0;
  double seconds_ = 0;
  plat::dispatch::TimerPtr timer_;
  plat::foundation::NotificationCenter::Token backgroundObserver_ = 0;
  // Cleared when the overlay goes: a late permission answer then does nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
