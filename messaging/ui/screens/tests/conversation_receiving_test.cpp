// What the open chat screen shows of the world outside it: the Back count of
// other conversations, the peer's typing, the next unheard voice message.
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/audio/voice_player.h"
#include "messaging/ui/cells/voice_message_cell.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/label.h"

namespace chatscreen_test {
namespace {

using plat::foundation::NotificationCenter;
using ChatReceiving = ChatScreenFixture;

// Zero and a negative count share the plain text, 999 is still written out, and 1000 is the row
// that moves to the dotted form, so the last two rows pin both sides of that boundary.
TEST_F(ChatReceiving, BackTextsByCount) {
  const std::pair<int64_t, std::string> rows[] = {
      {0, tlkit::Localized("Back")},
      {-3, tlkit::Localized("Back")},
      {1, tlkit::FillPlaceholders(tlkit::Localized("Back(%d)"), {"1"})},
      {999, tlkit::FillPlaceholders(tlkit::Localized("Back(%d)"), {"999"})},
      {1000, tlkit::Localized("Back(...)")},
  };
  for (const auto& [count, text] : rows) {
    SCOPED_TRACE(count);
    EXPECT_EQ(TLConversationViewController::backButtonText(count), text);
    // Equality alone would pass if the expected text and the button both kept an unfilled "%d";
    // this catches that.
    EXPECT_EQ(text.find('%'), std::string::npos);
  }
  // Looks for the digits themselves, so the check does not lean on the localized pattern that the
  // rows were built from.
  EXPECT_NE(TLConversationViewController::backButtonText(999).find("999"), std::string::npos);
}

// A message of another conversation changes only the Back count.
TEST_F(ChatReceiving, AnotherConversationsMessageUpdatesTheBackCount) {
  Connect();
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
  screen->displayConversationTypeArray = {TLConversationTypePrivate};
  Present(screen);
  Push("u7", 1, "p-u7", kStart + 1000, "TL:TxtMsg", R"({"content":"elsewhere"})");
  // The push arrives asynchronously, so each try flushes first and then looks for a label; the
  // text is compared only once there is one.
  ASSERT_TRUE(Pump([&] {
    Flush();
    return !BackLabel(*screen).empty();
  }));
  EXPECT_EQ(BackLabel(*screen), TLConversationViewController::backButtonText(1));
  EXPECT_TRUE(screen->conversationDataRepository.empty());
  auto item = screen->navigationItem().leftBarButtonItem;
  EXPECT_EQ(item->customView()->frame(), (plat::ui::Rect{0, 6, 72, 23}));
}

TEST_F(ChatReceiving, TypingStatusSetsTheTitle) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  TLIM::sharedTLIM().setEnableTypingStatus(true);
  // The nil and empty rows below expect this name back, so it is set both as the remembered title
  // and as the one on show.
  screen->navigationTitle = "u2 name";
  screen->navigationItem().title = "u2 name";
  struct Row {
    const char* name;
    TLTypingStatusList status;
    std::string title;
  };
  // The rows share one screen and their order matters: "image keeps" expects the typing text only
  // because the "text" row before it left it there, and the last two rows must follow a row that
  // changed the title.
  const Row rows[] = {
      {"text", std::vector<TLUserTypingStatus>{{"u2", "TL:TxtMsg"}}, tlkit::Localized("typing")},
      {"image keeps", std::vector<TLUserTypingStatus>{{"u2", "TL:ImgMsg"}}, tlkit::Localized("typing")},
      {"voice", std::vector<TLUserTypingStatus>{{"u2", "TL:VcMsg"}}, tlkit::Localized("Speaking")},
      {"nil restores", std::nullopt, "u2 name"},
      {"empty restores", std::vector<TLUserTypingStatus>{}, "u2 name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    screen->onTypingStatusChanged(TLConversationTypePrivate, "u2", row.status);
    Flush();
    EXPECT_EQ(screen->navigationItem().title, row.title);
  }
  // Another conversation, or the switch off: unchanged.
  screen->onTypingStatusChanged(TLConversationTypePrivate, "u9",
                                std::vector<TLUserTypingStatus>{{"u9", "TL:TxtMsg"}});
  // Turned off only after the u9 call, so that call is made with the switch on and the next one
  // has the right target with the switch off. The title is already "u2 name" from the last row, so
  // a change by either call would show.
  TLIM::sharedTLIM().setEnableTypingStatus(false);
  screen->onTypingStatusChanged(TLConversationTypePrivate, "u2",
                                std::vector<TLUserTypingStatus>{{"u2", "TL:TxtMsg"}});
  Flush();
  EXPECT_EQ(screen->navigationItem().title, "u2 name");
}

// After a voice message finishes, the next unheard received one plays; one
// at list position 0, a listened one or a sent one does not.
TEST_F(ChatReceiving, TheNextUnheardVoicePlays) {
  Connect();
  // The voice cell's play tells its delegate of the tap.
  struct Screen : TLConversationViewController {
    std::vector<int64_t> played;
    // Notes the id, then forwards to the base class so that the real handling of the tap still
    // runs; the receivedStatus check on 13 depends on it.
    void didTapMessageCell(const TLMessageModelPtr& model) override {
      played.push_back(model->messageId);
      TLConversationViewController::didTapMessageCell(model);
    }
  };
  auto screen = std::make_shared<Screen>();
  screen->conversationType = TLConversationTypePrivate;
  screen->targetId = "u2";
  Present(screen);
  // Here a heard value of 0 stands for unheard and 2 for listened. It is set on the model after
  // wrapping, since the list holds models.
  auto voice = [&](int64_t id, TLMessageDirection direction, uint64_t heard) {
    auto m = std::make_shared<TLMessage>();
    m->conversationType = TLConversationTypePrivate;
    m->targetId = "u2";
    m->messageId = id;
    m->messageDirection = direction;
    m->content = TLVoiceMessage::messageWithAudio(std::string(3200, '\0'), 1);
    auto model = TLMessageModel::modelWithMessage(m);
    model->receivedStatus = heard;
    return model;
  };
  // After 10 finishes, 11 is passed over as listened and 12 as sent, so 13 plays. The unheard 5
  // sits at position 0 for the later case.
  screen->conversationDataRepository = {voice(5, TLMessageDirectionReceive, 0), voice(10, TLMessageDirectionReceive, 2),
                                        voice(11, TLMessageDirectionReceive, 2), voice(12, TLMessageDirectionSend, 0),
                                        voice(13, TLMessageDirectionReceive, 0)};
  screen->conversationMessageCollectionView->ReloadData();
  Flush();
  // Clears the record first, so the result belongs to this post alone. The sender is the address
  // of the lambda's own parameter, so the work is flushed before returning; stopping the player
  // keeps one case from playing into the next.
  auto post = [&](int64_t id) {
    screen->played.clear();
    NotificationCenter::Default().Post(kTLPlayVoiceFinishNotification, &id,
                                       {{"conversationType", 1}, {"targetId", "u2"}});
    Flush();
    TLVoicePlayer::defaultPlayer().stopPlayVoice();
    return screen->played;
  };
  using Ids = std::vector<int64_t>;
  EXPECT_EQ(post(10), Ids{13});
  EXPECT_EQ(screen->conversationDataRepository[4]->receivedStatus, 2u);
  EXPECT_EQ(post(13), Ids{});  // nothing after the last
  // Playing 13 marked it listened. Made unheard again, it shows that post(1) stops at 5 and does
  // not go on to 13, and it leaves 13 as a candidate for the switch-off case at the end.
  screen->conversationDataRepository[4]->receivedStatus = 0;
  // The next unheard one is at position 0: nothing plays.
  EXPECT_EQ(post(1), Ids{});
  // Another conversation, or the switch off.
  int64_t id = 10;
  // Posted by hand because the helper names u2 as the target. The record is still empty from the
  // last post, so an entry could only come from this one.
  NotificationCenter::Default().Post(kTLPlayVoiceFinishNotification, &id,
                                     {{"conversationType", 1}, {"targetId", "u9"}});
  Flush();
  EXPECT_TRUE(screen->played.empty());
  screen->enableContinuousReadUnreadVoice = false;
  EXPECT_EQ(post(10), Ids{});
}

}  // namespace
}  // namespace chatscreen_test
