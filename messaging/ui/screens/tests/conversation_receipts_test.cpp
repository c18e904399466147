// Read receipts out of and into the open chat screen, the catch-up on the
// way back to the foreground, the list's 300/200 trim, and the Back button
// of a customer-service conversation.
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cells/message_model.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/app/app.h"

namespace chatscreen_test {
namespace {

using plat::foundation::NotificationCenter;

class ChatReceipts : public ChatScreenFixture {
 protected:
  void SetUp() override {
    ChatScreenFixture::SetUp();
    Connect();
    TLIM::sharedTLIM().setEnableReadReceipt(true);
  }
  // A stored received message of u2 (or another target) at a sent time.
  std::shared_ptr<TLMessage> Incoming(const std::string& target, int64_t sentTime, TLMessageContentPtr content = nullptr) {
    vt_.Advance(5);
    if (!content) content = TLTextMessage::messageWithContent(std::string("m"));
    auto m = Client().insertIncomingMessage(static_cast<TLConversationType>(type), target, target, 0, content);
    auto copy = std::make_shared<TLMessage>(*m);
    copy->sentTime = sentTime;
    return copy;
  }
  void Deliver(const std::shared_ptr<TLMessage>& m, int64_t left) {
    NotificationCenter::Default().Post(TLKitDispatchMessageNotification, m.get(), {{"left", left}});
  }
  std::vector<int64_t> ReceiptTimes(const std::string& target) {
    std::vector<int64_t> out;
    for (const auto& r : Requests("ppMsgP")) {
      if (r.target_id != target || Up(r).GetString("classname") != "TL:ReadNtf") continue;
      out.push_back(nlohmann::json::parse(Up(r).GetString("content")).value("lastMessageSendTime", int64_t{0}));
    }
    return out;
  }
  uint64_t type = TLConversationTypePrivate;
};

// A batch of three arrives: each is listed, the unread count is cleared,
// and only the last ("left" 0) is receipted, with its own sent time.
TEST_F(ChatReceipts, TheLastOfABatchIsReceipted) {
  auto screen = Open(type, "u2");
  const int64_t times[] = {kStart + 100, kStart + 200, kStart + 300};
  int64_t left = 2;
  for (int64_t t : times) Deliver(Incoming("u2", t), left--);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == 3;
  }));
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 3);
  EXPECT_EQ(Client().getUnreadCount(TLConversationTypePrivate, std::string("u2")), 0);
  ASSERT_TRUE(Pump([&] { return !ReceiptTimes("u2").empty(); }));
  Settle();
  EXPECT_EQ(ReceiptTimes("u2"), (std::vector<int64_t>{kStart + 300}));
}

// No receipt while the batch goes on, for a group, in the background, for a
// content that is not stored, or with the switch off.
TEST_F(ChatReceipts, NoReceiptOutsideItsConditions) {
  struct Row {
    const char* name;
    uint64_t type;
    int64_t left;
    bool background;
    bool stored;
    bool on;
  };
  const Row rows[] = {
      {"left 3", TLConversationTypePrivate, 3, false, true, true},
      {"group", TLConversationTypeGroup, 0, false, true, true},
      {"background", TLConversationTypePrivate, 0, true, true, true},
      {"not stored", TLConversationTypePrivate, 0, false, false, true},
      {"switch off", TLConversationTypePrivate, 0, false, true, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string target = "t" + std::to_string(++n);
    type = row.type;
    TLIM::sharedTLIM().setEnableReadReceipt(row.on);
    auto screen = Open(type, target);
    if (row.background) plat::app::SetState(plat::app::State::kBackground);
    Flush();
    auto m = Incoming(target, kStart + 100);
    // A command is a content the store does not keep.
    if (!row.stored) m->content = TLPublicServiceCommandMessage::messageWithCommand(std::string("x"), std::nullopt);
    Deliver(m, row.left);
    Settle();
    Flush();
    EXPECT_EQ(screen->conversationDataRepository.size(), row.stored ? 1u : 0u);
    EXPECT_TRUE(ReceiptTimes(target).empty());
    if (row.background) plat::app::SetState(plat::app::State::kActive);
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

// Sent messages at status 30 up to the receipt's time (inclusive) turn read;
// sending or failed ones, later ones and a receipt without a number time
// change nothing.
TEST_F(ChatReceipts, AReceiptMarksSentMessagesUpToItsTime) {
  auto screen = Open(type, "u2");
  auto model = [&](int64_t id, int64_t sentTime, uint64_t status) {
    auto m = TLMessage::initWithType(TLConversationTypePrivate, std::string("u2"), TLMessageDirectionSend, id,
                                     TLTextMessage::messageWithContent(std::string("s")));
    m->sentTime = sentTime;
    m->sentStatus = static_cast<TLSentStatus>(status);
    return TLMessageModel::modelWithMessage(m);
  };
  const int64_t T = kStart + 5000;
  struct Row {
    const char* name;
    int64_t sentTime;
    uint64_t status;
    uint64_t after;
  };
  const Row rows[] = {{"sent before", T - 1, 30, 50}, {"sent at", T, 30, 50}, {"sending", T - 1, 10, 10},
                      {"failed", T - 1, 20, 20},     {"later", T + 1, 30, 30}};
  screen->conversationDataRepository.clear();
  int64_t id = 900;
  for (const Row& row : rows) screen->conversationDataRepository.push_back(model(++id, row.sentTime, row.status));
  screen->conversationMessageCollectionView->ReloadData();
  std::vector<int64_t> updated;
  auto token = NotificationCenter::Default().AddObserver(
      KNotificationMessageBaseCellUpdateSendingStatus, nullptr, [&](const plat::foundation::Notification& n) {
        auto* m = static_cast<const TLMessageCellNotificationModel*>(n.sender);
        if (m->actionName == CONVERSATION_CELL_STATUS_SEND_HASREAD) updated.push_back(m->messageId);
      });
  NotificationCenter::Default().Post(kTLLibDispatchReadReceiptNotification, nullptr,
                                     {{"cType", 1}, {"tId", "u2"}, {"messageTime", std::to_string(T)}});
  Flush();
  EXPECT_TRUE(updated.empty());
  NotificationCenter::Default().Post(kTLLibDispatchReadReceiptNotification, nullptr,
                                     {{"cType", 1}, {"tId", "u2"}, {"messageTime", T}});
  Flush();
  NotificationCenter::Default().RemoveObserver(token);
  EXPECT_EQ(updated, (std::vector<int64_t>{901, 902}));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(screen->conversationDataRepository[i]->sentStatus, rows[i].after);
  }
}

// Back in the foreground the newest received message of the list is
// receipted (private conversations, the switch on, a received one listed).
TEST_F(ChatReceipts, TheForegroundCatchesUp) {
  auto screen = Open(type, "u2");
  Deliver(Incoming("u2", kStart + 100), 3);
  Deliver(Incoming("u2", kStart + 200), 2);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == 2;
  }));
  plat::app::SetState(plat::app::State::kBackground);
  plat::app::SetState(plat::app::State::kActive);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return !ReceiptTimes("u2").empty();
  }));
  Settle();
  EXPECT_EQ(ReceiptTimes("u2"), (std::vector<int64_t>{kStart + 200}));
  TLIM::sharedTLIM().setEnableReadReceipt(false);
  plat::app::SetState(plat::app::State::kBackground);
  plat::app::SetState(plat::app::State::kActive);
  Settle();
  Flush();
  EXPECT_EQ(ReceiptTimes("u2").size(), 1u);
}

// At 300 a message is appended (301); the next drops the oldest 200 first
// and is the 102nd.
TEST_F(ChatReceipts, TheListDropsTwoHundredPastThreeHundred) {
  auto screen = Open(type, "u2");
  auto model = [&](int64_t id) {
    auto m = TLMessage::initWithType(TLConversationTypePrivate, std::string("u2"), TLMessageDirectionReceive, id,
                                     TLTextMessage::messageWithContent(std::string("old")));
    return TLMessageModel::modelWithMessage(m);
  };
  for (int64_t id = 1; id <= 300; ++id) screen->conversationDataRepository.push_back(model(100000 + id));
  screen->conversationMessageCollectionView->ReloadData();
  Deliver(Incoming("u2", kStart + 100), 0);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == 301;
  }));
  Deliver(Incoming("u2", kStart + 200), 0);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == 102;
  }));
  EXPECT_EQ(screen->conversationDataRepository.front()->messageId, 100201);
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 102);
}

// A customer-service screen's Back ends the session before leaving; other
// conversations only leave.
TEST_F(ChatReceipts, CustomerServiceBackEndsTheSession) {
  struct Screen : TLConversationViewController {
    int left = 0;
    void leftBarButtonItemPressed() override {
      ++left;
      TLConversationViewController::leftBarButtonItemPressed();
    }
  };
  for (uint64_t t : {TLConversationTypePrivate, TLConversationTypeCustomerService}) {
    SCOPED_TRACE(t);
    auto screen = std::make_shared<Screen>();
    screen->conversationType = t;
    screen->targetId = "kf1";
    screen->displayConversationTypeArray = {TLConversationTypePrivate};
    Present(screen);
    screen->notifyUpdateUnreadMessageCount();
    auto item = screen->navigationItem().leftBarButtonItem;
    ASSERT_TRUE(item);
    auto button = std::dynamic_pointer_cast<plat::ui::Button>(item->customView());
    ASSERT_TRUE(button);
    button->SendActionsForControlEvents(plat::ui::kTouchUpInside);
    EXPECT_EQ(screen->left, 1);
    EXPECT_TRUE(screen->isClear);
    if (t == TLConversationTypeCustomerService) {
      ASSERT_TRUE(Pump([&] {
        const auto sent = Classes("pcMsgP", "kf1");
        return std::find(sent.begin(), sent.end(), "TL:CsSp") != sent.end();
      }));
    } else {
      Settle();
      EXPECT_TRUE(Classes("pcMsgP", "kf1").empty());
    }
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

}  // namespace
}  // namespace chatscreen_test
