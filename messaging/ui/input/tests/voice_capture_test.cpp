// The voice overlay on the media stand-in fed with a tone: ticks on the
// clock, levels, the countdown and time-out, stopping, the record
// permission (denied, and undetermined answered later from another thread),
// the background, a dropped delegate and the faces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/input/tests/input_fixture.h"
#include "messaging/ui/input/voice_capture.h"
#include "platform/app/app.h"
#include "platform/media/media.h"
#include "platform/ui/alert.h"

namespace voicecapture_test {

using namespace plat::ui;
namespace media = plat::media;

// Runs the voice overlay against a recorder fed by hand and a clock that moves only when told.
// Overlay makes a control that reports to the shared Watcher, startRecord puts it in the key
// window, and Tick then feeds sound and time in equal steps. The tests read what the Watcher
// collected together with the overlay's own state, and the process-wide recorder to see whether it
// still runs. The application state, the permission and the recorder are shared by all overlays,
// so set-up and tear-down put them into a known state around each test.
class Watcher : public TLVoiceCaptureControlDelegate {
 public:
  void TLVoiceCaptureControlTimeout(double escapeTime) override {
    timeouts.push_back(escapeTime);
    // The number of updates is taken before stopRecord runs, so it tells how many came ahead of
    // the time-out.
    timeoutAfterUpdates = updates.size();
    if (auto o = overlay.lock()) o->stopRecord();  // as a release would
  }
  void TLVoiceCaptureControlTimeUpdate(double seconds) override { updates.push_back(seconds); }
  std::vector<double> timeouts, updates;
  size_t timeoutAfterUpdates = 0;
  // Held weakly, so that the Watcher never keeps an overlay alive; the tests that drop their
  // overlay depend on this.
  std::weak_ptr<TLVoiceCaptureControl> overlay;
};

class VoiceCaptureTest : public inputtest::InputFixture {
 protected:
  void SetUp() override {
    InputFixture::SetUp();
    // Set for each test, because some of them send the application to the background or deny the
    // permission.
    plat::app::SetState(plat::app::State::kActive);
    media::AudioSession::Shared().SetRecordPermission(true);
  }
  void TearDown() override {
    // The recorder outlives the overlay, so a recording that a test left running is cancelled
    // before the window is taken down.
    TLVoiceRecorder::defaultVoiceRecorder().cancelRecord();
    InputFixture::TearDown();
  }
  // The overlay is not in the window yet: startRecord adds it, and only if recording may begin.
  std::shared_ptr<TLVoiceCaptureControl> Overlay() {
    auto overlay = TLVoiceCaptureControl::initWithFrame(window->bounds());
    watcher->overlay = overlay;
    overlay->setDelegate(watcher);
    return overlay;
  }
  // One 20 ms step of tone and clock.
  void Tick(int n = 1, double amplitude = 12000) {
    // 160 samples at 8000 a second last 20 ms, the same as the clock step below. Amplitudes up to
    // 32767 fit a sample; the loudest used here is 30000.
    std::vector<int16_t> tone(160);
    for (int i = 0; i < n; ++i) {
      for (size_t k = 0; k < tone.size(); ++k)
        tone[k] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * (phase_++) / 8000.0));
      // The sound goes in before the clock moves, so the overlay's timer finds the samples of this
      // step when it fires.
      media::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
      vt.Advance(20);
      Settle();
    }
  }
  std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
  // Kept between calls so that the sine goes on where it stopped, without a jump at the start of
  // each block.
  long phase_ = 0;
};

TEST_F(VoiceCaptureTest, StartsInTheKeyWindowTicksFiftyTimesASecondAndFollowsTheLevel) {
  auto overlay = Overlay();
  EXPECT_EQ(overlay->escapeTime, 60);
  // A square of 150 pt centred on the screen: (320 - 150) / 2 = 85 and (568 - 150) / 2 = 209.
  EXPECT_EQ(overlay->contentView->frame(), Rect(85, 209, 150, 150));
  EXPECT_EQ(overlay->microPhoneView->image(), inputtest::KitImage("voice_volume0"));
  EXPECT_EQ(overlay->TextLabel->text(), "手指上滑，取消发送");
  EXPECT_EQ(overlay->superview(), nullptr);
  overlay->startRecord();
  EXPECT_EQ(overlay->superview(), window.get());
  EXPECT_TRUE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
  ASSERT_EQ(watcher->updates, (std::vector<double>{0, 0.02}));  // set to 0, then the first tick at once
  // Silence so far: the picture stays.
  EXPECT_EQ(overlay->microPhoneView->image(), inputtest::KitImage("voice_volume0"));
  Tick(50, 30000);
  // Two updates came from the start and fifty from the ticks. The time is 0.02 + 50 x 0.02 = 1.02,
  // compared with a tolerance because it is a sum of inexact steps.
  EXPECT_EQ(watcher->updates.size(), 52u);
  EXPECT_NEAR(overlay->seconds(), 1.02, 1e-9);
  EXPECT_EQ(overlay->microPhoneView->image(), inputtest::KitImage("voice_8"));
  // Almost 59 s are left, and the countdown appears only for the last ten.
  EXPECT_TRUE(overlay->escapeTimeLabel->hidden());
}

TEST_F(VoiceCaptureTest, LevelsMapToPicturesInSinglePrecision) {
  struct Row {
    double level;
    const char* image;  // null: unchanged
  };
  // Picture 1 covers levels above 0 and below 0.6, picture 2 starts at 0.6, and from 0.65 on each
  // further 0.05 gives the next one, up to picture 8 from 0.9 to 1. Zero, negative levels and
  // those above 1 give no name, so the picture on screen stays.
  const std::vector<Row> rows = {{0, nullptr},        {-0.2, nullptr},     {1.01, nullptr},   {0.001, "voice_1"},
                                 {0.59, "voice_1"},    {0.6, "voice_2"},    {0.64, "voice_2"}, {0.65, "voice_3"},
                                 {0.649999999999, "voice_3"},  // the same single-precision value as 0.65
                                 {0.7, "voice_4"},     {0.75, "voice_5"},   {0.8, "voice_6"},  {0.85, "voice_7"},
                                 {0.89, "voice_7"},    {0.9, "voice_8"},    {1.0, "voice_8"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    const auto name = TLVoiceCaptureControl::LevelImageName(static_cast<float>(r.level));
    if (r.image) {
      EXPECT_EQ(name, std::optional<std::string>(r.image));
    } else {
      EXPECT_EQ(name, std::nullopt);
    }
  }
}

TEST_F(VoiceCaptureTest, TheCountdownShowsTheLastTenSecondsAndTheTimeOutComesAtTheFirstTickPastTheMaximum) {
  auto overlay = Overlay();
  overlay->startRecord();
  std::vector<std::string> shown;
  double firstShownAt = -1;
  while (watcher->timeouts.empty()) {
    Tick();
    // Ends the loop if the time-out never comes.
    ASSERT_LT(overlay->seconds(), 61);
    if (!overlay->escapeTimeLabel->hidden()) {
      if (firstShownAt < 0) firstShownAt = overlay->seconds();
      // A label stays for many ticks, so only changes are recorded; the list holds each number
      // once, in the order shown.
      if (shown.empty() || shown.back() != overlay->escapeTimeLabel->text())
        shown.push_back(overlay->escapeTimeLabel->text());
    }
  }
  // The label appears with 10 of the 60 s left. The tolerance is one tick of 0.02 s and a little
  // for rounding.
  EXPECT_NEAR(firstShownAt, 50, 0.021);
  EXPECT_EQ(shown, (std::vector<std::string>{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}));
  ASSERT_EQ(watcher->timeouts, (std::vector<double>{60}));
  // The time-out came with the first update beyond 60 s.
  ASSERT_GE(watcher->timeoutAfterUpdates, 2u);
  // This is the last update sent before the time-out. It is not beyond 60 although the overlay's
  // own time already is, so the time-out is reported ahead of any update for that tick.
  EXPECT_LE(watcher->updates[watcher->timeoutAfterUpdates - 1], 60);
  EXPECT_GT(overlay->seconds(), 60);
  // The handler stopped it: 60 s of audio (the recorder measured a tick more).
  EXPECT_TRUE(overlay->isStopped);
  // The duration is held to the maximum, even though the recorder ran slightly longer.
  EXPECT_EQ(overlay->duration(), 60);
  ASSERT_TRUE(overlay->wavAudioData.has_value());
  // One second of sound is 8000 samples of two bytes, 16000 bytes, so a full minute has at least
  // 960000.
  EXPECT_GE(overlay->wavAudioData->size(), 60u * 16000u);
  EXPECT_EQ(overlay->timer(), nullptr);
  const size_t updates = watcher->updates.size();
  // Five more steps of the clock bring no update, which shows that the timer is really gone.
  Tick(5);
  EXPECT_EQ(watcher->updates.size(), updates);

  // A second stop answers nothing and keeps the duration.
  EXPECT_EQ(overlay->stopRecord(), std::nullopt);
  EXPECT_EQ(overlay->duration(), 60);
}

TEST_F(VoiceCaptureTest, AShortMaximumCountsDownFromTheStartAndAStopGivesTheRecordersLength) {
  // Set before the overlay is created, since the new overlay already has 5 as its limit. The
  // setting is shared, so it goes back to 60 at the end for the tests that count on a minute.
  TLIM::sharedTLIM().setMaxVoiceDuration(5);
  auto overlay = Overlay();
  EXPECT_EQ(overlay->escapeTime, 5);
  overlay->startRecord();
  // Five seconds are within the last ten, so the countdown is visible from the first moment.
  EXPECT_FALSE(overlay->escapeTimeLabel->hidden());
  EXPECT_EQ(overlay->escapeTimeLabel->text(), "5");
  Tick(99);  // 2 s in all
  const auto data = overlay->stopRecord();
  ASSERT_TRUE(data.has_value());
  // The overlay counted 100 ticks, the first of them at the start, but only 99 blocks of sound
  // were fed: 99 x 0.02 = 1.98 s. The duration follows the recorder and not the tick count.
  EXPECT_NEAR(overlay->duration(), 1.98, 0.001);
  EXPECT_EQ(overlay->wavAudioData, data);
  EXPECT_FALSE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
  TLIM::sharedTLIM().setMaxVoiceDuration(60);
}

TEST_F(VoiceCaptureTest, ADeniedPermissionShowsTheAlertAndNeverEntersTheWindow) {
  media::AudioSession::Shared().SetRecordPermission(false);
  auto overlay = Overlay();
  overlay->startRecord();
  EXPECT_EQ(overlay->superview(), nullptr);
  EXPECT_EQ(overlay->timer(), nullptr);
  EXPECT_FALSE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
  EXPECT_TRUE(AlertView::VisibleAlerts().empty());  // sent to the main queue
  // Runs the main queue, and only then is the alert on screen.
  Settle();
  const auto alerts = AlertView::VisibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "无法录音");
  EXPECT_EQ(alerts[0]->message(), "请在“设置-隐私-麦克风”中允许访问麦克风");
  ASSERT_EQ(alerts[0]->numberOfButtons(), 1);
  EXPECT_EQ(alerts[0]->ButtonTitleAtIndex(0), "确定");
  // Its stop: nothing was recorded.
  EXPECT_EQ(overlay->stopRecord(), std::nullopt);
  EXPECT_EQ(overlay->duration(), 0);
  alerts[0]->DismissWithClickedButtonIndex(0, false);

  // Below system 7 nobody asks: the overlay records (silence).
  plat::settings::Set("device.system_version", "6.1");
  auto older = Overlay();
  older->startRecord();
  // The permission is still denied here, so being in the window shows that it was not consulted.
  EXPECT_EQ(older->superview(), window.get());
  older->cancelRecord();
}

TEST_F(VoiceCaptureTest, AnUndeterminedPermissionAnsweredLaterStartsOnlyTheNextPress) {
  auto& session = media::AudioSession::Shared();
  session.SetRecordPermissionUndetermined();
  auto first = Overlay();
  first->startRecord();
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(session.PendingRecordPermissionRequests(), 1u);
  // The answer comes from another thread. Joining it first ensures that the answer has been given
  // before Settle runs what it left for the main queue.
  std::thread([&] { EXPECT_TRUE(session.AnswerRecordPermission(true)); }).join();
  Settle();
  // Granting the permission does not start the press that asked for it; by then the finger may be
  // up.
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(first->timer(), nullptr);
  EXPECT_EQ(first->stopRecord(), std::nullopt);  // its recorder never started
  EXPECT_EQ(first->duration(), 0);
  EXPECT_TRUE(first->isStopped);

  auto second = Overlay();
  // The permission is settled now, so this start takes effect within the call.
  second->startRecord();
  EXPECT_EQ(second->superview(), window.get());
  EXPECT_TRUE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
  second->cancelRecord();
  EXPECT_EQ(second->superview(), nullptr);

  // An answer that comes after the overlay went changes nothing.
  session.SetRecordPermissionUndetermined();
  auto gone = Overlay();
  gone->startRecord();
  // This was the only owner: the overlay never entered the window and the Watcher holds it weakly.
  // The request is still pending when it goes.
  gone.reset();
  std::thread([&] { EXPECT_TRUE(session.AnswerRecordPermission(false)); }).join();
  Settle();
  // The answer was a refusal, which would bring up the alert if the overlay were still there.
  EXPECT_TRUE(AlertView::VisibleAlerts().empty());
  EXPECT_FALSE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
}

TEST_F(VoiceCaptureTest, TheBackgroundOrALostDelegateCancelsAndRemovesTheOverlay) {
  auto overlay = Overlay();
  overlay->startRecord();
  Tick(10);
  plat::app::SetState(plat::app::State::kBackground);
  Settle();
  // Going to the background is enough to take the overlay out of the window, with no call from the
  // test.
  EXPECT_EQ(overlay->superview(), nullptr);
  EXPECT_EQ(overlay->timer(), nullptr);
  EXPECT_FALSE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
  plat::app::SetState(plat::app::State::kActive);

  // The chat screen went and its delegate with it: the next tick cancels.
  auto orphan = Overlay();
  orphan->startRecord();
  std::weak_ptr<TLVoiceCaptureControl> weak = orphan;
  orphan.reset();  // only the window holds it now
  ASSERT_FALSE(weak.expired());
  Tick();
  // While the delegate lives, a tick leaves the overlay in place, so its removal below is due to
  // the lost delegate alone.
  EXPECT_FALSE(weak.expired());
  // Drops the last owner of the Watcher, as the overlay does not keep its delegate alive. The next
  // tick finds it gone, cancels the recording and leaves the window, which frees the overlay.
  watcher.reset();
  Tick();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
}

TEST_F(VoiceCaptureTest, TheFacesSwitchForCancelAndTooShort) {
  auto overlay = Overlay();
  overlay->startRecord();
  EXPECT_TRUE(overlay->recordCancelView->hidden());
  // Both faces have the same frame, so switching is only a matter of hiding one and showing the
  // other.
  EXPECT_EQ(overlay->recordCancelView->frame(), overlay->contentView->frame());
  overlay->showCancelView();
  EXPECT_FALSE(overlay->recordCancelView->hidden());
  EXPECT_TRUE(overlay->contentView->hidden());
  overlay->hideCancelView();
  EXPECT_TRUE(overlay->recordCancelView->hidden());
  EXPECT_FALSE(overlay->contentView->hidden());
  overlay->stopRecord();
  overlay->showMsgShortView();
  EXPECT_TRUE(overlay->contentView->hidden());
  ASSERT_NE(overlay->msgShortView, nullptr);
  EXPECT_EQ(overlay->msgShortView->superview(), overlay.get());
  EXPECT_EQ(overlay->msgShortView->frame(), Rect(85, 209, 150, 150));
  const auto image = inputtest::KitImage("audio_press_short");
  const auto& picture = overlay->msgShortView->subviews()[0];
  // The picture's centre is half the space left beside it, moved 10 right and 25 down. A picture
  // 60 pt square would have its centre at (55, 70).
  EXPECT_EQ(picture->center(), (Point{(150 - image->size().width) / 2 + 10, (150 - image->size().height) / 2 + 25}));
  EXPECT_EQ(picture->frame().size, image->size());
}

}  // namespace voicecapture_test
