// Voice recording from the chat screen's record button: the recording's end
// 0.4 s after release, "too short", the cancel view, cancelling, and the
// time-out, with the recorder fed a tone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/audio/voice_recorder.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/media/media.h"

namespace chatscreen_test {
namespace {

class ChatVoice : public ChatPhoneFixture {
 protected:
  std::shared_ptr<TLConversationViewController> OpenForVoice() {
    Connect();
    auto screen = Open(TLConversationTypePrivate, "u2");
    screen->setChatSessionInputBarStatus(TLBottomBarRecordStatus, false);
    Flush();
    return screen;
  }
  // Ten seconds of a 440 Hz tone for the recorder that records now.
  static void FeedTone() {
    std::vector<int16_t> tone(80000);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
    plat::media::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
  }
  std::vector<std::shared_ptr<TLVoiceMessage>> SentVoices(TLConversationViewController& screen) {
    std::vector<std::shared_ptr<TLVoiceMessage>> out;
    for (const auto& m : screen.conversationDataRepository)
      if (auto v = std::dynamic_pointer_cast<TLVoiceMessage>(m->content)) out.push_back(v);
    return out;
  }
};

// Held, then released on the button: the recording ends 0.4 s later. 1.9 s
// is sent as 1 s; exactly 1.0 s is "too short" for a second and sends
// nothing.
TEST_F(ChatVoice, ReleasedInsideEndsTheRecordingFourTenthsLater) {
  auto screen = OpenForVoice();
  auto button = screen->chatSessionInputBarControl()->recordButton;
  ASSERT_FALSE(button->hidden());
  struct Row {
    int64_t heldMs;
    bool sent;
  };
  const Row rows[] = {{1500, true}, {600, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.heldMs);
    const size_t voices = SentVoices(*screen).size();
    Press(*button);
    auto overlay = screen->voiceCaptureControl;
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->superview(), window.get());
    FeedTone();
    Advance(row.heldMs);
    Release(Centre(*button));
    Advance(300);
    EXPECT_EQ(screen->voiceCaptureControl, overlay);
    EXPECT_FALSE(overlay->isStopped);
    Advance(100);
    EXPECT_TRUE(overlay->isStopped);
    if (row.sent) {
      EXPECT_FALSE(overlay->superview());
      EXPECT_FALSE(screen->voiceCaptureControl);
      ASSERT_TRUE(Pump([&] {
        Flush();
        return SentVoices(*screen).size() == voices + 1;
      }));
      EXPECT_EQ(SentVoices(*screen).back()->duration, 1);
      EXPECT_FALSE(SentVoices(*screen).back()->wavAudioData().value_or("").empty());
    } else {
      ASSERT_TRUE(overlay->msgShortView);
      EXPECT_TRUE(overlay->superview());
      Advance(900);
      EXPECT_TRUE(overlay->superview());
      Advance(100);
      EXPECT_FALSE(overlay->superview());
      EXPECT_FALSE(screen->voiceCaptureControl);
      Settle();
      Flush();
      EXPECT_EQ(SentVoices(*screen).size(), voices);
    }
  }
  ASSERT_TRUE(Pump([&] { return Classes("ppMsgP", "u2").size() == 1; }));
  EXPECT_EQ(Classes("ppMsgP", "u2"), (std::vector<std::string>{"TL:VcMsg"}));
}

// Drag exit and enter show and hide the cancel view; touch up outside
// cancels and sends nothing; a touch cancel changes nothing.
TEST_F(ChatVoice, DragsToggleTheCancelViewAndUpOutsideCancels) {
  auto screen = OpenForVoice();
  auto button = screen->chatSessionInputBarControl()->recordButton;
  screen->didTouchRecordButon(*button, plat::ui::kTouchDown);
  auto overlay = screen->voiceCaptureControl;
  ASSERT_TRUE(overlay);
  FeedTone();
  Advance(1500);
  struct Row {
    unsigned event;
    bool cancelShown;
  };
  const Row rows[] = {{plat::ui::kTouchDragExit, true},
                      {plat::ui::kTouchDragEnter, false},
                      {plat::ui::kTouchDragExit, true},
                      {plat::ui::kTouchCancel, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    screen->didTouchRecordButon(*button, row.event);
    EXPECT_EQ(!overlay->recordCancelView->hidden(), row.cancelShown);
    EXPECT_EQ(overlay->contentView->hidden(), row.cancelShown);
    EXPECT_EQ(screen->voiceCaptureControl, overlay);
  }
  screen->didTouchRecordButon(*button, plat::ui::kTouchUpOutside);
  EXPECT_FALSE(screen->voiceCaptureControl);
  EXPECT_FALSE(overlay->superview());
  EXPECT_FALSE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
  Advance(1000);
  Settle();
  Flush();
  EXPECT_TRUE(SentVoices(*screen).empty());
  EXPECT_TRUE(Classes("ppMsgP", "u2").empty());
}

// At maxVoiceDuration the recording is sent at once with that length; a
// release afterwards changes nothing. Without usable data nothing is sent
// and the overlay goes all the same.
TEST_F(ChatVoice, TheTimeOutSendsTheFullLengthOrClearsTheOverlay) {
  auto screen = OpenForVoice();
  TLIM::sharedTLIM().setMaxVoiceDuration(5);
  auto button = screen->chatSessionInputBarControl()->recordButton;
  Press(*button);
  auto overlay = screen->voiceCaptureControl;
  ASSERT_TRUE(overlay);
  FeedTone();
  Advance(5100, 20);
  EXPECT_FALSE(screen->voiceCaptureControl);
  EXPECT_FALSE(overlay->superview());
  EXPECT_FALSE(screen->isAudioRecoderTimeOut);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return SentVoices(*screen).size() == 1;
  }));
  EXPECT_EQ(SentVoices(*screen)[0]->duration, 5);
  Release(Centre(*button));
  Advance(500);
  EXPECT_EQ(SentVoices(*screen).size(), 1u);

  // The recorder lost underneath: at the time-out there is nothing to send.
  Press(*button);
  overlay = screen->voiceCaptureControl;
  ASSERT_TRUE(overlay);
  TLVoiceRecorder::defaultVoiceRecorder().cancelRecord();
  Advance(5100, 20);
  EXPECT_FALSE(screen->voiceCaptureControl);
  EXPECT_FALSE(overlay->superview());
  EXPECT_FALSE(overlay->msgShortView);
  EXPECT_FALSE(screen->isAudioRecoderTimeOut);
  Release(Centre(*button));
  Advance(500);
  // The next short recording is "too short" again.
  Press(*button);
  overlay = screen->voiceCaptureControl;
  ASSERT_TRUE(overlay);
  FeedTone();
  Advance(200);
  Release(Centre(*button));
  Advance(400);
  EXPECT_TRUE(overlay->msgShortView);
  Advance(1000);
  EXPECT_FALSE(overlay->superview());
  Settle();
  Flush();
  EXPECT_EQ(SentVoices(*screen).size(), 1u);
}

// Leaving the screen mid-recording cancels it.
TEST_F(ChatVoice, DisappearingCancelsTheRecording) {
  auto screen = OpenForVoice();
  Press(*screen->chatSessionInputBarControl()->recordButton);
  auto overlay = screen->voiceCaptureControl;
  ASSERT_TRUE(overlay);
  FeedTone();
  Advance(1500);
  root->DismissViewController(false);
  nav.reset();
  Flush();
  EXPECT_FALSE(screen->voiceCaptureControl);
  EXPECT_FALSE(overlay->superview());
  EXPECT_FALSE(TLVoiceRecorder::defaultVoiceRecorder().isRecording());
}

}  // namespace
}  // namespace chatscreen_test
