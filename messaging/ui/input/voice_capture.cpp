/*
 * Shows a recording overlay and runs the shared recorder behind it. initWithFrame builds the
 * views, then startRecord puts the overlay on the key window and starts a repeating timer on the
 * main queue, whose ticks advance the clock, report to the delegate and refresh the level picture.
 * stopRecord hands out the audio and leaves the overlay on screen, while cancelRecord also takes
 * it down; both end the timer. Entering the background cancels as well.
 */
#include "messaging/ui/input/voice_capture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/app/app.h"
#include "platform/device/device.h"
#include "platform/media/media.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

using namespace plat::ui;
using plat::foundation::Notification;
using plat::foundation::NotificationCenter;

namespace {

// Side of each face; child frames are laid out inside it, so the hint at y 119 with height 22 ends
// at 141, within the 150.
constexpr double kSquare = 150;

std::shared_ptr<Image> OverlayImage(const std::string& name) { return TLKitUtility::imageNamed(name, kTLKitBundleName); }

LabelPtr HintLabel(const std::string& key) {
  auto label = Label::Create(Rect(7, 119, 136, 22));
  label->SetText(tlkit::Localized(key));
  label->SetFont(Font::SystemFont(13.5));
  label->SetTextColor(Color::WhiteColor());
  label->SetTextAlignment(TextAlignment::kCenter);
  return label;
}

}  // namespace

TLVoiceCaptureControl::TLVoiceCaptureControl(const Rect& frame) : View(frame) {}

std::shared_ptr<TLVoiceCaptureControl> TLVoiceCaptureControl::initWithFrame(const Rect& frame) {
  auto overlay = Make<TLVoiceCaptureControl>(frame);
  overlay->Build();
  return overlay;
}

// The repeating timer and the notification centre could outlive the overlay, so both are told to
// let go here; the flag does the same for a pending permission answer.
TLVoiceCaptureControl::~TLVoiceCaptureControl() {
  alive_->store(false);
  if (backgroundObserver_) NotificationCenter::Default().RemoveObserver(backgroundObserver_);
  if (timer_) timer_->Invalidate();
}

void TLVoiceCaptureControl::setDelegate(std::weak_ptr<TLVoiceCaptureControlDelegate> delegate) {
  delegate_ = std::move(delegate);
  // Remembers whether a live delegate was given, so that a tick can tell "never had one", which
  // records on, from "had one and lost it", which cancels.
  hadDelegate_ = delegate_.lock() != nullptr;
}

// Centres a face in the bounds of the moment: an overlay of 320 by 480 puts it at x 85, y 165.
ViewPtr TLVoiceCaptureControl::MakeFace() const {
  const Rect b = bounds();
  auto face = View::Create(Rect((b.size.width - kSquare) / 2, (b.size.height - kSquare) / 2, kSquare, kSquare));
  face->SetBackgroundColor(Color::RGBA(0, 0, 0, 0.5));
  face->layer().SetCornerRadius(4);
  face->layer().SetMasksToBounds(true);
  return face;
}

// Must run after construction, because shared_from_this works only once a shared_ptr owns the
// object.
void TLVoiceCaptureControl::Build() {
  // Held weakly, so the observer does not keep the overlay alive.
  std::weak_ptr<TLVoiceCaptureControl> weak = std::static_pointer_cast<TLVoiceCaptureControl>(shared_from_this());
  backgroundObserver_ = NotificationCenter::Default().AddObserver(
      plat::app::UIApplicationDidEnterBackgroundNotification, nullptr, [weak](const Notification&) {
        auto run = [weak] {
          if (auto s = weak.lock()) s->handleAppSuspend();
        };
        // The notification may arrive on another thread, but cancelling touches views, so the work
        // is moved to the main queue when needed.
        if (plat::dispatch::IsMainThread()) {
          run();
        } else {
          plat::dispatch::Main()->Async(run);
        }
      });
  SetBackgroundColor(Color::Clear());

  contentView = MakeFace();
  AddSubview(contentView);
  microPhoneView = ImageView::Create(OverlayImage("voice_volume0"));
  microPhoneView->SetFrame(Rect(30, 20, 90, 90));
  microPhoneView->SetAlpha(0.8);
  contentView->AddSubview(microPhoneView);
  escapeTimeLabel = Label::Create(Rect(0, 75, 160, 30));
  escapeTimeLabel->SetBackgroundColor(Color::Clear());
  escapeTimeLabel->SetTextColor(Color::WhiteColor());
  escapeTimeLabel->SetTextAlignment(TextAlignment::kCenter);
  escapeTimeLabel->SetHidden(true);
  contentView->AddSubview(escapeTimeLabel);
  TextLabel = HintLabel("slide_up_to_cancel_title");
  TextLabel->SetBackgroundColor(Color::Clear());
  contentView->AddSubview(TextLabel);

  createCancelView();
  myRecorder = &TLVoiceRecorder::defaultVoiceRecorder();
  // The limit has to be in place before setSeconds, which works out the remaining time from it and
  // so decides whether the countdown shows.
  escapeTime = static_cast<double>(TLIM::sharedTLIM().maxVoiceDuration());
  setSeconds(0);
  isStopped = false;
}

void TLVoiceCaptureControl::createCancelView() {
  recordCancelView = MakeFace();
  recordCancelView->SetHidden(true);
  auto picture = ImageView::Create(OverlayImage("return"));
  picture->SetFrame(Rect(30, 20, 90, 90));
  picture->SetAlpha(0.8);
  recordCancelView->AddSubview(picture);
  auto label = HintLabel("release_to_cancel_title");
  label->SetBackgroundColor(Color::RGB255(147, 52, 50));
  label->layer().SetCornerRadius(4);
  label->layer().SetMasksToBounds(true);
  recordCancelView->AddSubview(label);
  AddSubview(recordCancelView);
}

// Static, so the permission handler can call it without holding the overlay.
void TLVoiceCaptureControl::ShowRefusal() {
  auto alert = AlertView::Create(tlkit::Localized("AccessRightTitle"), tlkit::Localized("speakerAccessRight"), {},
                                 tlkit::Localized("OK"));
  alert->Show();
}

void TLVoiceCaptureControl::startRecord() {
  bool allowed = true;
  // strtod stops at the second dot, so "7.1.2" reads as 7.1; below 7.0 no permission is asked for
  // and recording goes ahead.
  if (std::strtod(plat::device::SystemVersion().c_str(), nullptr) >= 7.0) {
    // The answer may come later on another thread, after the overlay went:
    // it only sets a flag and sends the refusal to the main queue.
    auto granted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    plat::media::AudioSession::Shared().RequestRecordPermission([granted, alive](bool ok) {
      if (ok) {
        granted->store(true);
        return;
      }
      if (!alive->load()) return;
      plat::dispatch::Main()->Async([alive] {
        if (alive->load()) ShowRefusal();
      });
    });
    // Read straight after the request: only a grant that has already arrived lets this call go on,
    // as a later one starts nothing.
    allowed = granted->load();
  }
  if (!allowed) return;

  if (auto window = Application::Shared().keyWindow()) window->AddSubview(shared_from_this());
  // A second start replaces the running timer; two of them would count time twice as fast.
  if (timer_) timer_->Invalidate();
  std::weak_ptr<TLVoiceCaptureControl> weak = std::static_pointer_cast<TLVoiceCaptureControl>(shared_from_this());
  timer_ = plat::dispatch::Timer::Schedule(kTickMs, true, plat::dispatch::Main(), [weak] {
    if (auto s = weak.lock()) s->scheduleOperarion();
  });
  // Shares the overlay's ownership while pointing at its recorder-delegate base, so no separate
  // owner is created.
  myRecorder->startRecordWithObserver(std::shared_ptr<TLVoiceRecorderDelegate>(weak.lock(), this));
  setSeconds(0);
  // The first tick runs at once, so the clock already stands at 0.02 s when this returns.
  scheduleOperarion();
}

// Takes the first step whose bound lies above the level: 0.72 is not below 0.7 but is below 0.75,
// giving voice_4. A level of 0.9 up to 1 passes each step and gives voice_8.
std::optional<std::string> TLVoiceCaptureControl::LevelImageName(float l) {
  if (l <= 0.0f || l > 1.0f) return std::nullopt;
  static const struct {
    float below;
    const char* name;
  } kSteps[] = {{0.6f, "voice_1"},  {0.65f, "voice_2"}, {0.7f, "voice_3"}, {0.75f, "voice_4"},
                {0.8f, "voice_5"},  {0.85f, "voice_6"}, {0.9f, "voice_7"}};
  for (const auto& step : kSteps) {
    if (l < step.below) return std::string(step.name);
  }
  return std::string("voice_8");
}

void TLVoiceCaptureControl::scheduleOperarion() {
  // Without the delegate it had, nobody would ever stop this recording.
  if (hadDelegate_ && !delegate_.lock()) {
    cancelRecord();
    return;
  }
  setSeconds(seconds_ + kTickSeconds);
  if (!timer_ || !myRecorder) return;  // the time-out's handler may have stopped it
  const float level = static_cast<float>(myRecorder->updateMeters());
  if (const auto name = LevelImageName(level)) microPhoneView->SetImage(OverlayImage(*name));
}

// Rounds the remaining time up: with a 60 s limit, 49.5 s leaves 10.5, so 11, and the label stays
// hidden; 50.5 s leaves 9.5 and shows 10.
void TLVoiceCaptureControl::setSeconds(double seconds) {
  seconds_ = seconds;
  const int remaining = static_cast<int>(std::ceil(escapeTime - seconds_));
  if (remaining >= 11) {
    escapeTimeLabel->SetHidden(true);
  } else {
    char text[16];
    std::snprintf(text, sizeof text, "%d", remaining);
    escapeTimeLabel->SetText(text);
    escapeTimeLabel->SetHidden(false);
  }
  auto d = delegate_.lock();
  // The time-out comes before the time update and fires on each tick past the limit until the
  // timer is stopped. The local pointer keeps the delegate alive through both calls.
  if (seconds_ > escapeTime && d && d->respondsToTimeout()) d->TLVoiceCaptureControlTimeout(escapeTime);
  if (d) d->TLVoiceCaptureControlTimeUpdate(seconds_);
}

std::optional<std::string> TLVoiceCaptureControl::stopRecord() {
  if (isStopped) return std::nullopt;
  if (timer_) timer_->Invalidate();
  timer_.reset();
  // A recorder that never started calls back with nothing: no data, 0 s.
  std::optional<std::string> data;
  double length = 0;
  // The callback writes to locals by reference and they are read right below, so the recorder has
  // to call back before stopRecord returns.
  myRecorder->stopRecord([&](const std::string& bytes, double seconds) {
    data = bytes;
    length = seconds;
  });
  // Past the limit the duration is capped: with a limit of 60 and a clock at 60.02 it is 60.
  // Otherwise the recorder's own length counts, not the ticks.
  duration_ = seconds_ > escapeTime ? escapeTime : length;
  wavAudioData = data;
  isStopped = true;
  return data;
}

void TLVoiceCaptureControl::cancelRecord() {
  // Leaving the superview may release the last owner, so this reference keeps the overlay alive to
  // the end of the method.
  auto keep = shared_from_this();
  myRecorder->cancelRecord();
  if (timer_) timer_->Invalidate();
  timer_.reset();
  RemoveFromSuperview();
}

void TLVoiceCaptureControl::handleAppSuspend() { cancelRecord(); }

// Only swaps visibility; recording and clock run on, so hideCancelView can return to the same
// state.
void TLVoiceCaptureControl::showCancelView() {
  recordCancelView->SetHidden(false);
  contentView->SetHidden(true);
}

void TLVoiceCaptureControl::hideCancelView() {
  recordCancelView->SetHidden(true);
  contentView->SetHidden(false);
}

void TLVoiceCaptureControl::showMsgShortView() {
  contentView->SetHidden(true);
  msgShortView = MakeFace();
  auto image = OverlayImage("audio_press_short");
  auto picture = ImageView::Create(image);
  // A missing picture counts as zero size, so the face still appears with its text.
  const Size s = image ? image->size() : Size{0, 0};
  picture->SetFrame(Rect(0, 0, s.width, s.height));
  picture->SetCenter(Point{(kSquare - s.width) / 2 + 10, (kSquare - s.height) / 2 + 25});
  picture->SetAlpha(0.8);
  msgShortView->AddSubview(picture);
  auto label = HintLabel("message_too_short");
  label->SetBackgroundColor(Color::Clear());
  label->layer().SetCornerRadius(4);
  label->layer().SetMasksToBounds(true);
  msgShortView->AddSubview(label);
  AddSubview(msgShortView);
}
