// The settings screen of one conversation against the messaging peer: the
// switches as loaded, the notification and pin changes with their refusals,
// the clear-history sheet, the hidden member grid and the back button.
#include <gtest/gtest.h>

#include <atomic>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/screens/settings/setting_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/control.h"

namespace chatscreen_test {
namespace {

// Opens the settings the way a user does, through the chat screen's right button, against a peer
// whose answers each test sets by topic.
class SettingScreen : public ChatPhoneFixture {
 protected:
  void SetUp() override {
    ChatPhoneFixture::SetUp();
    // The screen queries the service as soon as it loads, so the client must be connected first.
    Connect();
  }
  // Replaces the topic's handler until another is set, so it also applies to later cases of the
  // same test. What the status means depends on the topic: for the status query 1 says blocked,
  // while for a change 8 is used as a refusal.
  void Answer(const std::string& topic, uint16_t status) {
    server_.OnTopic(topic, [status](const peer::RequestInfo&) {
      peer::Answer a;
      a.status = status;
      return a;
    });
  }
  std::shared_ptr<TLMessage> Sent(const std::string& to, const std::string& text) {
    vt_.Advance(5);
    return Client().insertOutgoingMessage(TLConversationTypePrivate, to, static_cast<TLSentStatus>(30),
                                          TLTextMessage::messageWithContent(text));
  }
  // The chat screen of the conversation, and the settings its right button
  // pushes.
  std::shared_ptr<TLSettingViewController> OpenSettings(const std::string& target) {
    // Held in a member because the tests read the chat's messages after the settings have changed
    // them.
    chat = Open(TLConversationTypePrivate, target);
    chat->rightBarButtonItemClicked();
    Flush();
    // Null when the top screen is something else, so the tests assert the result first.
    auto settings = std::dynamic_pointer_cast<TLSettingViewController>(nav->topViewController());
    // Layout makes the cells, whose switches and buttons the tests use directly.
    if (settings) settings->tableView()->LayoutIfNeeded();
    return settings;
  }
  size_t Stored(const std::string& target) {
    // Counts at most 20 messages, and a missing list counts as none.
    auto list = Client().getLatestMessages(TLConversationTypePrivate, target, 20);
    return list ? list->size() : 0;
  }
  std::shared_ptr<TLConversationViewController> chat;
};

TEST_F(SettingScreen, SwitchesAsLoaded) {
  struct Row {
    const char* name;
    std::optional<uint16_t> queryStatus;  // the service's answer to the status query; none: default
    bool stored;                          // a conversation record exists
    bool pinned;
    bool notifyOn, topOn;
  };
  const Row rows[] = {
      {"not blocked, pinned record", std::nullopt, true, true, true, true},
      {"blocked, unpinned record", 1, true, false, false, false},
      {"no record: the pin is off", std::nullopt, false, false, true, false},
  };
  int i = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each case has its own conversation (s0, s1, s2), so a record or pin from an earlier case
    // cannot leak into it.
    const std::string target = "s" + std::to_string(i++);
    // The handler set by the previous case would still be in place, so a case without a status
    // puts the default answer back.
    if (r.queryStatus) Answer("qryPPush", *r.queryStatus);
    else server_.OnTopic("qryPPush", [](const peer::RequestInfo&) { return peer::Answer{}; });
    if (r.stored) {
      Sent(target, "hi");
      ASSERT_TRUE(Client().setConversationToTop(TLConversationTypePrivate, target, r.pinned));
    }
    auto s = OpenSettings(target);
    ASSERT_TRUE(s);
    // The pin is read from the store while the screen loads and can be checked right away. The
    // notification status comes from the service and has to be waited for.
    EXPECT_EQ(s->switch_isTop(), r.topOn);
    EXPECT_EQ(s->cell_isTop->swich->on(), r.topOn);
    ASSERT_TRUE(Pump([&] { return !Requests("qryPPush").empty(); }));
    ASSERT_TRUE(Pump([&] { return s->cell_newMessageNotify->swich->on() == r.notifyOn; }));
    // Lets queued work finish, so that the value checked next is the final one and not one passed
    // on the way.
    Flush();
    EXPECT_EQ(s->switch_newMessageNotify(), r.notifyOn);
    EXPECT_TRUE(s->headerHidden);
    EXPECT_FALSE(s->tableView()->tableHeaderView());
    EXPECT_EQ(s->navigationItem().title, tlkit::Localized("Setting"));
    // Takes the screens down before the next case builds its own.
    root->DismissViewController(false);
    nav.reset();
    chat.reset();
    Flush();
  }
}

TEST_F(SettingScreen, NotificationChangesFollowTheAnswerAndARefusalRestoresTheSwitch) {
  struct Row {
    const char* name;
    bool from;                // the switch before the tap
    std::string topic;        // the request the tap makes
    std::optional<uint16_t> refusal;
    bool after;
  };
  // The position before the tap fixes the request: on leads to blkPPush, off to unblkPPush. The
  // switch ends up flipped when the change is accepted and back at its start when it is refused.
  const Row rows[] = {
      {"off blocks", true, "blkPPush", std::nullopt, false},
      {"on unblocks", false, "unblkPPush", std::nullopt, true},
      {"a refused block stays on", true, "blkPPush", 8, true},
      {"a refused unblock stays off", false, "unblkPPush", 8, false},
  };
  int i = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string target = "n" + std::to_string(i++);
    server_.OnTopic("qryPPush", [from = r.from](const peer::RequestInfo&) {
      peer::Answer a;
      // The query answers with 0 for on and 1 for off, the opposite sense of the from flag.
      a.status = from ? 0 : 1;
      return a;
    });
    // Both topics accept again before the refusal is set, or the refusal of one case would carry
    // over into the next.
    for (const char* t : {"blkPPush", "unblkPPush"})
      server_.OnTopic(t, [](const peer::RequestInfo&) { return peer::Answer{}; });
    if (r.refusal) Answer(r.topic, *r.refusal);
    auto s = OpenSettings(target);
    ASSERT_TRUE(s);
    // The loaded position must be in place before the tap. A query answer arriving later would
    // overwrite what the tap did.
    ASSERT_TRUE(Pump([&] { return s->cell_newMessageNotify->swich->on() == r.from; }));
    // Requests of earlier cases to the same topic are still counted, so the test looks for exactly
    // one more.
    const size_t before = Requests(r.topic).size();
    auto& swich = *s->cell_newMessageNotify->swich;
    // The switch is moved first because the handler reads its new position; the event then stands
    // for the user's tap.
    swich.SetOn(!r.from);
    swich.SendActionsForControlEvents(plat::ui::kValueChanged);
    ASSERT_TRUE(Pump([&] { return Requests(r.topic).size() == before + 1; }));
    const peer::RequestInfo req = Requests(r.topic).back();
    // In this message the conversation's id travels in the field called startTime.
    EXPECT_EQ(service_->Parse("AddUnpushPeriodInput", req.payload.data(), req.payload.size()).GetString("startTime"),
              target);
    // The answer lands on the main queue after the peer has sent it.
    ASSERT_TRUE(Pump([&] { return s->cell_newMessageNotify->swich->on() == r.after; }));
    // For an accepted change the switch is already in its final position, so the wait above can
    // end before the answer comes. Settling and checking again catches an answer that would move
    // it back.
    Settle();
    Flush();
    EXPECT_EQ(s->cell_newMessageNotify->swich->on(), r.after);
    EXPECT_EQ(s->switch_newMessageNotify(), r.after);
    root->DismissViewController(false);
    nav.reset();
    chat.reset();
    Flush();
  }
}

TEST_F(SettingScreen, ThePinWritesTheStoreAndARefusalRestoresTheSwitch) {
  // The message creates the conversation record that the pin is written to.
  Sent("p1", "hi");
  auto s = OpenSettings("p1");
  ASSERT_TRUE(s);
  auto& pin = *s->cell_isTop->swich;
  ASSERT_FALSE(pin.on());
  pin.SetOn(true);
  pin.SendActionsForControlEvents(plat::ui::kValueChanged);
  // The change is made before the handler returns, so the store can be read without waiting.
  auto record = Client().getConversation(TLConversationTypePrivate, std::string("p1"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->isTop);
  EXPECT_TRUE(pin.on());

  // The store refuses a conversation without a target: the switch goes back.
  s->targetId = std::string("");
  pin.SetOn(false);
  pin.SendActionsForControlEvents(plat::ui::kValueChanged);
  EXPECT_TRUE(pin.on());
  EXPECT_TRUE(s->switch_isTop());
  EXPECT_TRUE(Client().getConversation(TLConversationTypePrivate, std::string("p1"))->isTop);
}

TEST_F(SettingScreen, TheClearSheetClearsOnlyOnOK) {
  struct Row {
    const char* name;
    bool ok;  // else Cancel
    bool completion;
  };
  const Row rows[] = {
      {"OK with the chat's completion", true, true},
      {"Cancel", false, true},
      {"OK without a completion", true, false},
  };
  int i = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string target = "c" + std::to_string(i++);
    Sent(target, "a");
    Sent(target, "b");
    auto s = OpenSettings(target);
    ASSERT_TRUE(s);
    ASSERT_EQ(chat->conversationDataRepository.size(), 2u);
    std::vector<bool> told;
    // The chat sets this completion when it opens the settings. The test keeps it so that its own
    // wrapper can pass the result on.
    auto chatCompletion = s->clearHistoryCompletion;
    ASSERT_TRUE(chatCompletion);
    if (r.completion) {
      // Forwarding matters: the chat empties its own list of messages in its completion, not when
      // the store is cleared.
      s->clearHistoryCompletion = [&told, chatCompletion](bool cleared) {
        told.push_back(cleared);
        chatCompletion(cleared);
      };
    } else {
      // The store must still be cleared, and the handler must cope with an empty function.
      s->clearHistoryCompletion = nullptr;
    }
    std::vector<nlohmann::json> posted;
    // The notification is expected once on OK even without a completion, so it does not depend on
    // the screen's callback.
    auto token = plat::foundation::NotificationCenter::Default().AddObserver(
        KNotificationclearTheConversationMessages, nullptr,
        [&posted](const plat::foundation::Notification& n) { posted.push_back(n.user_info); });

    s->cell_clear->touchBtn->SendActionsForControlEvents(plat::ui::kTouchUpInside);
    auto sheet = s->clearMsgHistoryActionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->ButtonTitleAtIndex(0), tlkit::Localized("OK"));
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->ButtonTitleAtIndex(sheet->cancelButtonIndex()), tlkit::Localized("Cancel"));
    EXPECT_EQ(sheet->numberOfButtons(), 2);
    // The handler acts on index 0 alone, which is why the position of OK is checked above.
    sheet->TapButtonAtIndex(r.ok ? 0 : sheet->cancelButtonIndex());
    Flush();
    // The observer holds a reference to posted, which ends with this pass of the loop, so it must
    // be removed before that.
    plat::foundation::NotificationCenter::Default().RemoveObserver(token);

    EXPECT_EQ(Stored(target), r.ok ? 0u : 2u);
    EXPECT_EQ(posted.size(), r.ok ? 1u : 0u);
    if (!posted.empty()) {
      EXPECT_EQ(posted[0]["targetId"], target);
    }
    EXPECT_EQ(told, r.ok && r.completion ? std::vector<bool>{true} : std::vector<bool>{});
    // With OK but no completion the store is empty while the chat still lists 2 messages, because
    // nobody told it. With Cancel both keep 2.
    EXPECT_EQ(chat->conversationDataRepository.size(), r.ok && r.completion ? 0u : 2u);
    root->DismissViewController(false);
    nav.reset();
    chat.reset();
    Flush();
  }
}

// Pushed under the navigation bar, the table is inset to the bar's bottom:
// the 20-point section header and then row 0 lie below the bar, a finger on
// the row's centre selects it and one on its switch turns the switch.
TEST_F(SettingScreen, TheFirstRowLiesBelowTheBarAndTakesFingers) {
  Sent("t1", "hi");
  auto s = OpenSettings("t1");
  ASSERT_TRUE(s);
  Flush();
  auto table = s->tableView();
  EXPECT_EQ(table->contentInset().top, 64);
  // The content is scrolled by minus the inset, which puts its top edge at the bar's bottom.
  EXPECT_EQ(table->contentOffset().y, -64);
  auto row = table->CellForRow(plat::ui::IndexPath::ForRow(0, 0));
  ASSERT_TRUE(row);
  EXPECT_EQ(row, s->cell_isTop);
  // The row starts at 64 + 20 = 84 and is 44 high, so the finger lands at y = 84 + 22 = 106, clear
  // of the bar.
  EXPECT_EQ(row->ConvertRectToView(row->bounds(), nullptr), (plat::ui::Rect{0, 64 + 20, 375, 44}));
  Tap(*row);
  EXPECT_EQ(table->indexPathForSelectedRow(), plat::ui::IndexPath::ForRow(0, 0));
  // A tap in the middle of the row selects it and must not reach the switch.
  EXPECT_FALSE(s->cell_isTop->swich->on());
  // A real touch on the switch goes the whole way through the handler to the stored record.
  Tap(*s->cell_isTop->swich);
  EXPECT_TRUE(s->cell_isTop->swich->on());
  auto record = Client().getConversation(TLConversationTypePrivate, std::string("t1"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->isTop);
}

TEST_F(SettingScreen, BackPops) {
  auto s = OpenSettings("b1");
  ASSERT_TRUE(s);
  // The chat and the settings pushed on top of it.
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  auto item = s->navigationItem().leftBarButtonItem;
  ASSERT_TRUE(item && item->customView());
  // Made at (0, 6); the bar, laid out between main-queue tasks, places it
  // at its leading edge and keeps its size.
  EXPECT_EQ(item->customView()->frame().size, (plat::ui::Size{87, 23}));
  EXPECT_EQ(item->customView()->superview(), &nav->navigationBar());
  // The cast is unchecked and relies on the custom view being the button that ViewDidLoad made.
  std::static_pointer_cast<plat::ui::Button>(item->customView())->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  Flush();
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  // The same chat object must be on top again, not a new screen for the same conversation.
  EXPECT_EQ(nav->topViewController(), chat);
}

}  // namespace
}  // namespace chatscreen_test
