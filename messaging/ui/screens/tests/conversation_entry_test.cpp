// What opening a chat screen does by conversation type, the right button,
// the call kit's items and cell, and sending from the screen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/cells/message_cell.h"
#include "messaging/ui/screens/setting_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/alert.h"

namespace chatscreen_test {
namespace {

// Fills the local store before a screen opens and reads what the screen then sent from the
// server's requests, by topic and target. What must not happen is checked after Settle, once late
// traffic had its chance to arrive.
class ChatEntry : public ChatScreenFixture {
 protected:
  std::shared_ptr<TLMessage> Received(const std::string& from, const std::string& text) {
    // The clock moves before each insert, so messages also get rising sent times in the order of
    // the calls, which the receipt test relies on.
    vt_.Advance(5);
    // The sender id doubles as the target, since a private conversation is named after the other
    // user.
    return Stored(Client().insertIncomingMessage(TLConversationTypePrivate, from, from, 0,
                                                 TLTextMessage::messageWithContent(text)));
  }
  std::shared_ptr<TLMessage> Sent(const std::string& to, const std::string& text) {
    vt_.Advance(5);
    return Stored(Client().insertOutgoingMessage(TLConversationTypePrivate, to, static_cast<TLSentStatus>(30),
                                                 TLTextMessage::messageWithContent(text)));
  }
  // The store refuses a second message of one sender at one sent time.
  static std::shared_ptr<TLMessage> Stored(std::shared_ptr<TLMessage> m) {
    // Both a null message and an id that is not positive count as refused. The message is returned
    // either way, so the caller goes on after the recorded failure.
    EXPECT_TRUE(m && m->messageId > 0) << "not stored";
    return m;
  }
};

TEST_F(ChatEntry, APrivateScreenReceiptsTheNewestReceivedMessageOfItsFirstPage) {
  Connect();
  // Receipts are switched on before the screens open, as the first page is what triggers them.
  tlim_test::Kit().setEnableReadReceipt(true);
  Received("u2", "a");
  Received("u2", "b");
  Sent("u2", "c");
  Sent("u5", "only mine");
  auto screen = Open(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 3u);
  // The page runs from oldest to newest: a, b, c. Index 1 is b, the newest received message; c at
  // index 2 is newer but was sent by this user, so its time must not be the one in the receipt.
  const int64_t newest = screen->conversationDataRepository[1]->sentTime;
  EXPECT_GT(newest, screen->conversationDataRepository[0]->sentTime);
  root->DismissViewController(false);
  Flush();
  auto other = Open(TLConversationTypePrivate, "u5");
  // Waits for the receipt to u2. The Settle after it gives the u5 screen, whose page holds just an
  // own message, time to send one wrongly.
  ASSERT_TRUE(Pump([&] { return !Requests("ppMsgP").empty(); }));
  Settle();
  EXPECT_EQ(Classes("ppMsgP", "u2"), (std::vector<std::string>{"TL:ReadNtf"}));
  EXPECT_EQ(LastContent("ppMsgP", "u2").value("lastMessageSendTime", int64_t{0}), newest);
  EXPECT_TRUE(Classes("ppMsgP", "u5").empty());
}

TEST_F(ChatEntry, ADiscussionScreenLooksTheDiscussionUp) {
  Connect();
  Teluma::PbMessage info = service_->New("ChannelInfoOutput");
  info.SetString("channelId", "d1");
  info.SetString("channelName", "Talk");
  info.SetInt("type", 2);
  // The handler runs later, when the screen asks, so it owns the serialized answer instead of
  // referring to the local message.
  server_.OnTopic("dizInf", [payload = info.Serialize()](const peer::RequestInfo&) {
    return peer::Answer{.payload = payload};
  });
  auto screen = Open(TLConversationTypeDiscussion, "d1");
  // The discussion arrives with the peer's answer, some time after the screen is opened, hence the
  // pump before its name is read.
  ASSERT_TRUE(Pump([&] { return screen->currentDiscussion != nullptr; }));
  EXPECT_EQ(screen->currentDiscussion->discussionName, "Talk");
  EXPECT_EQ(Requests("dizInf").size(), 1u);
}

TEST_F(ChatEntry, AChatRoomJoinsWithTenAndReadsNoStoredHistory) {
  Connect();
  // Puts a message for this room into the store first; without it the empty list below would prove
  // nothing.
  ASSERT_TRUE(Client().insertIncomingMessage(TLConversationTypeChatRoom, "r1", "zoe", 0,
                                             TLTextMessage::messageWithContent(std::string("old"))));
  auto screen = Open(TLConversationTypeChatRoom, "r1");
  EXPECT_TRUE(screen->conversationDataRepository.empty());
  EXPECT_FALSE(screen->isChatRoomHistoryMessageLoaded);
  // Once the pull for messages is at the peer, the join must be there too, exactly once.
  ASSERT_TRUE(Pump([&] { return !Requests("chrmPull").empty(); }));
  ASSERT_EQ(Requests("joinChrm").size(), 1u);
  EXPECT_EQ(Requests("joinChrm")[0].target_id, "r1");
  const auto pull = Requests("chrmPull")[0];
  EXPECT_EQ(service_->Parse("ChrmPullMsg", pull.payload.data(), pull.payload.size()).GetInt("count"), 10);
  // A refusal would raise an alert only after its answer came back, so the traffic is played out
  // before the check that none is visible.
  Settle();
  EXPECT_TRUE(plat::ui::AlertView::VisibleAlerts().empty());
}

// A refused join shows its alert for one second of clock, then the screen
// pops itself.
TEST_F(ChatEntry, ARefusedJoinAlertsForOneSecondThenLeaves) {
  Connect();
  struct Case {
    uint16_t status;
    const char* key;
  } cases[] = {{23409, "JoinChatRoomRejected"}, {1, "JoinChatRoomFailed"}};
  // The two statuses lead to two texts: 23409 gives the rejected one, and 1 stands for a failure
  // of another kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Set again in each pass, before the screen is presented, because the join goes out as the
    // screen opens.
    server_.OnTopic("joinChrm", [status = c.status](const peer::RequestInfo&) { return peer::Answer{.status = status}; });
    auto screen = Present(TLConversationViewController::initWithConversationType(TLConversationTypeChatRoom, "r9"),
                          false, true);
    // Makes sure the screen is on top now, so that the later change of the top controller can only
    // mean that it left.
    ASSERT_EQ(nav->topViewController(), screen);
    ASSERT_TRUE(Pump([&] { return !plat::ui::AlertView::VisibleAlerts().empty(); }));
    auto alert = plat::ui::AlertView::VisibleAlerts().front();
    EXPECT_EQ(alert->title(), tlkit::Localized(c.key));
    EXPECT_NE(alert->title(), c.key);  // the table's text
    // Without a button the user can't close the alert, so it is up to the clock.
    EXPECT_EQ(alert->numberOfButtons(), 0);
    // The steps bracket the second: after 900 ms the alert is still up, and 200 ms more make 1100
    // and take it down.
    Advance(900);
    EXPECT_TRUE(alert->visible());
    EXPECT_EQ(nav->topViewController(), screen);
    Advance(200);
    EXPECT_FALSE(alert->visible());
    // Leaving may take further turns of the loop after the alert has gone, so it is pumped for
    // rather than checked at once.
    ASSERT_TRUE(Pump([&] { return nav->topViewController() != screen; }));
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

TEST_F(ChatEntry, ACustomerServiceScreenStartsWithTheUsersInformation) {
  Connect();
  // Must come before the screen is opened, as the session starts on opening and carries the user's
  // name and portrait along.
  Client().setCurrentUserInfo(TLUserInfo::initWithUserId(std::string("me"), std::string("小明"),
                                                         std::string("http://p/me.png")));
  auto screen = Open(TLConversationTypeCustomerService, "kf1");
  auto bar = screen->chatSessionInputBarControl();
  bar->LayoutIfNeeded();
  // Style 8 has no voice switch.
  EXPECT_EQ(bar->switchButton->frame().width(), 0);
  ASSERT_TRUE(screen->csInfo);
  EXPECT_EQ(screen->csInfo->userId, "me");
  EXPECT_EQ(screen->csInfo->nickName, "小明");
  EXPECT_EQ(screen->csInfo->portraitUrl, "http://p/me.png");
  ASSERT_TRUE(Pump([&] { return !Classes("pcMsgP", "kf1").empty(); }));
  // The first message to the service has to be the handshake, and its content is searched below
  // for the user's data.
  EXPECT_EQ(Classes("pcMsgP", "kf1").front(), "TL:CsHs");
  // Searched as plain text, so the test does not depend on where the fields sit. dump() leaves
  // non-ASCII text and slashes unescaped by default, which is why the raw strings can be found.
  const std::string sent = LastContent("pcMsgP", "kf1").dump();
  EXPECT_NE(sent.find("小明"), std::string::npos);
  EXPECT_NE(sent.find("http://p/me.png"), std::string::npos);
}

TEST_F(ChatEntry, PublicServicesShowTheirMenuAndSendEntryAtEveryLoad) {
  Connect();
  // Saves the service with its menu before the first screen opens; the three entries of the JSON
  // are the three views counted in the menu container.
  Teluma::CMessageStore::Instance().SavePublicService(
      "ps1", 7, 0, "", "服务号",
      R"({"menu":[{"id":"a","name":"A","type":1},{"id":"b","name":"B","type":1},{"id":"c","name":"C","type":1}]})");
  auto first = Open(TLConversationTypeAppPublicService, "ps1");
  auto bar = first->chatSessionInputBarControl();
  ASSERT_TRUE(bar->menuContainerView);
  EXPECT_FALSE(bar->menuContainerView->hidden());
  EXPECT_EQ(bar->menuContainerView->subviews().size(), 3u);
  ASSERT_TRUE(bar->publicServiceMenu());
  root->DismissViewController(false);
  nav.reset();
  Flush();
  // The same service opened a second time: together the two openings must give two entry commands,
  // not one per service.
  Open(TLConversationTypeAppPublicService, "ps1");
  // Not stored: no menu, the command all the same.
  auto unknown = Open(TLConversationTypePublicService, "ps2");
  EXPECT_FALSE(unknown->chatSessionInputBarControl()->menuContainerView);
  // The two kinds of service use different topics, pmcMsgN for the app's own and pmpMsgN for the
  // other, so each is counted on its own.
  ASSERT_TRUE(Pump([&] { return Classes("pmcMsgN", "ps1").size() == 2 && Classes("pmpMsgN", "ps2").size() == 1; }));
  EXPECT_EQ(Classes("pmcMsgN", "ps1"), (std::vector<std::string>{"TL:PSCmd", "TL:PSCmd"}));
  EXPECT_EQ(LastContent("pmcMsgN", "ps1").value("cmd", ""), "entry");
  EXPECT_EQ(Classes("pmpMsgN", "ps2"), (std::vector<std::string>{"TL:PSCmd"}));
  // The command is not a stored content: the list stays empty.
  EXPECT_TRUE(unknown->conversationDataRepository.empty());
}

TEST_F(ChatEntry, NoTargetSendsNothing) {
  Connect();
  int started = 0;
  // Counts the notification that starts a send, which shows that the message was dropped before
  // that point and not merely lost on its way to the peer.
  auto token = plat::foundation::NotificationCenter::Default().AddObserver(
      TLKitSendingMessageNotification, nullptr, [&](const plat::foundation::Notification&) { ++started; });
  auto screen = Open(TLConversationTypeAppPublicService, std::nullopt);
  screen->sendMessage(TLTextMessage::messageWithContent(std::string("x")), std::nullopt);
  Settle();
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(screen->conversationDataRepository.empty());
  // The observer refers to a local counter while the default center outlives the test, so it has
  // to be removed before the counter goes out of scope.
  plat::foundation::NotificationCenter::Default().RemoveObserver(token);
}

// A sent text reaches the list through the sending notification, one item
// inserted; a hook may cancel a send.
TEST_F(ChatEntry, SendingAppendsThroughTheNotification) {
  Connect();
  struct Screen : TLConversationViewController {
    TLMessageContentPtr willSendMessage(TLMessageContentPtr content) override {
      auto text = std::dynamic_pointer_cast<TLTextMessage>(content);
      // Returning null cancels the send. Contents that are not text pass through unchanged.
      return text && text->content == "cancel" ? nullptr : content;
    }
  };
  auto screen = std::make_shared<Screen>();
  screen->conversationType = TLConversationTypePrivate;
  screen->targetId = "u7";
  Present(screen);
  // Sent first on purpose: if the hook failed to cancel it, it would take index 0 and the check
  // for "hello" would fail.
  screen->sendMessage(TLTextMessage::messageWithContent(std::string("cancel")), std::nullopt);
  screen->sendMessage(TLTextMessage::messageWithContent(std::string("hello")), std::string("push"));
  ASSERT_TRUE(Pump([&] { return screen->conversationDataRepository.size() == 1; }));
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 1);
  auto text = std::dynamic_pointer_cast<TLTextMessage>(screen->conversationDataRepository[0]->content);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "hello");
  // The cancelled text must not count, so two calls leave the counter at 1.
  EXPECT_EQ(screen->sendOrReciveMessageNum, 1);
  ASSERT_TRUE(Pump([&] { return Classes("ppMsgP", "u7").size() == 1; }));
}

TEST_F(ChatEntry, TheRightButtonOpensSettingsOrTheProfile) {
  Connect();
  Sent("u2", "a");
  Sent("u2", "b");
  auto screen = Open(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 2u);
  screen->rightBarButtonItemClicked();
  Flush();
  // The settings screen is pushed on the same navigation controller, so it is found on top once
  // the queue has run.
  auto settings = std::dynamic_pointer_cast<TLSettingViewController>(nav->topViewController());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->conversationType, 1u);
  EXPECT_EQ(settings->targetId, "u2");
  ASSERT_TRUE(settings->clearHistoryCompletion);
  // The screen gives the settings a completion to call back. Called directly here, a failed
  // clearing must keep both messages, and the successful one below must empty the repository and
  // the list together.
  settings->clearHistoryCompletion(false);
  Flush();
  EXPECT_EQ(screen->conversationDataRepository.size(), 2u);
  settings->clearHistoryCompletion(true);
  Flush();
  EXPECT_TRUE(screen->conversationDataRepository.empty());
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 0);
  root->DismissViewController(false);
  nav.reset();
  Flush();

  Teluma::CMessageStore::Instance().SavePublicService("ps8", 8, 0, "", "新闻号", "{}");
  // The service is found under the conversation type it was saved for. Saved with 8, it has a
  // profile as a public service but not as an app's service, where the profile screen opens all
  // the same, with no profile in it.
  for (uint64_t type : {TLConversationTypeAppPublicService, TLConversationTypePublicService}) {
    SCOPED_TRACE(type);
    auto ps = Open(type, "ps8");
    ps->rightBarButtonItemClicked();
    Flush();
    auto profile = std::dynamic_pointer_cast<TLPublicServiceProfileViewController>(nav->topViewController());
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->fromConversation);
    EXPECT_EQ(profile->serviceProfile != nullptr, type == TLConversationTypePublicService);
    if (profile->serviceProfile) {
      EXPECT_EQ(profile->serviceProfile->name, "新闻号");
    }
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

// ---- The optional call kit.

class CallSummary : public TLMessageContent {
  // A content class of the test's own, so that no built-in cell can be picked for it by chance.
  TL_CONTENT_CLASS(CallSummary, "Test:CallSum", MessagePersistent_ISPERSISTED)
 public:
  // The test never looks at the content, so encoding gives an empty object and decoding ignores
  // its input.
  std::optional<std::string> encode() const override { return std::string("{}"); }
  void decodeWithData(const TLBytes&) override {}
};

// Adds nothing to its base; its type alone lets the test see which cell the list was given.
class CallSummaryCell : public TLMessageCell {
 public:
  using TLMessageCell::TLMessageCell;
};

struct Calls : TLCallKit {
  bool audio = false, video = false;
  plat::ui::CollectionView::CellFactory getRegisteredClassForMessageCell(uint64_t) override {
    return [] { return TLMessageBaseCell::Create<CallSummaryCell>(); };
  }
  const TLContentClass* getSummaryMessageClass() override { return TLClassOf<CallSummary>(); }
  bool isAudioCallEnabled(uint64_t) override { return audio; }
  bool isVideoCallEnabled(uint64_t) override { return video; }
};

TEST_F(ChatEntry, TheCallKitAddsItsItemsAndItsSummaryCell) {
  auto kit = std::make_shared<Calls>();
  // The factory returns the same object at each call and shares its ownership, so flags changed
  // later still reach the kit that the screens use.
  TLRegisterCallKitClass([kit] { return kit; });
  struct Case {
    bool audio, video;
    std::vector<long> tags;
  } cases[] = {{false, false, {1001, 1002, 1003}},
               {true, false, {1001, 1002, 1003, 1004}},
               {true, true, {1001, 1002, 1003, 1004, 1005}}};
  // A screen is built per case because the board's items are collected as its view loads. The
  // flags are therefore set before view() is called: audio adds tag 1004 and video 1005, after the
  // three standing items.
  for (const auto& c : cases) {
    kit->audio = c.audio;
    kit->video = c.video;
    auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
    screen->view();
    std::vector<long> tags;
    for (const auto& item : screen->pluginBoardView()->allItems) tags.push_back(item->tag());
    EXPECT_EQ(tags, c.tags);
  }

  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
  screen->view();
  // Made by hand and not taken from the store, so it needs the explicit append to reach the list.
  auto message = TLMessage::initWithType(TLConversationTypePrivate, std::string("u2"), TLMessageDirectionReceive, -1,
                                         std::make_shared<CallSummary>());
  screen->appendAndDisplayMessage(message);
  auto& list = *screen->conversationMessageCollectionView;
  const auto path = plat::ui::IndexPath::ForItem(0, 0);
  // Asks the screen as the list's data source, so the cell comes through the kit's factory for the
  // summary class.
  EXPECT_TRUE(std::dynamic_pointer_cast<CallSummaryCell>(screen->CellForItem(list, path)));
  // Sized by the hook, 65 plus the time row, never cached.
  EXPECT_EQ(screen->SizeForItem(list, path), (plat::ui::Size{320, 95}));
  // Of the height of 95, 65 is the hook's and the remaining 30 the time row. A height of 0 or less
  // in the model means no size has been kept, so the hook is asked again next time.
  EXPECT_LE(screen->conversationDataRepository[0]->cellSize.height, 0);
}

}  // namespace
}  // namespace chatscreen_test
