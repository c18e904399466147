// The chat screen's send status (progress, success, failure and its tips)
// and its resend, against the messaging peer.
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cells/message_model.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/foundation/log.h"
#include "platform/settings/sandbox.h"

namespace chatscreen_test {
namespace {

using plat::foundation::NotificationCenter;
using ChatSending = ChatScreenFixture;

struct Recorder : TLConversationViewController {
  std::vector<std::pair<int32_t, TLMessageContentPtr>> results;
  bool refuse = false;
  TLMessageContentPtr willSendMessage(TLMessageContentPtr content) override { return refuse ? nullptr : content; }
  void didSendMessage(int32_t status, const TLMessageContentPtr& content) override {
    results.emplace_back(status, content);
  }
};

TLImagePtr Pixels() {
  auto image = std::make_shared<TLImage>();
  image->width = image->height = 8;
  image->rgba.assign(8 * 8 * 4, 200);
  return image;
}

std::shared_ptr<Recorder> MakeRecorder(const TLText& target) {
  auto screen = std::make_shared<Recorder>();
  screen->conversationType = TLConversationTypePrivate;
  screen->targetId = target;
  return screen;
}

// Counts the cell updates of one action.
struct CellUpdates {
  explicit CellUpdates(const char* action) {
    token = NotificationCenter::Default().AddObserver(
        KNotificationMessageBaseCellUpdateSendingStatus, nullptr, [this, action](const plat::foundation::Notification& n) {
          auto* m = static_cast<const TLMessageCellNotificationModel*>(n.sender);
          if (m->actionName == action) ids.push_back(m->messageId);
        });
  }
  ~CellUpdates() { NotificationCenter::Default().RemoveObserver(token); }
  std::vector<int64_t> ids;
  plat::foundation::NotificationCenter::Token token;
};

TEST_F(ChatSending, SuccessTakesTheServerTimeAndUpdatesTheCellTwice) {
  Connect();
  auto screen = MakeRecorder("u2");
  Present(screen);
  CellUpdates success(CONVERSATION_CELL_STATUS_SEND_SUCCESS);
  screen->sendMessage(TLTextMessage::messageWithContent(std::string("hello")), std::nullopt);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return !success.ids.empty();
  }));
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  const auto& model = screen->conversationDataRepository[0];
  EXPECT_EQ(model->sentStatus, 30u);
  EXPECT_EQ(model->sentTime, Client().getMessageSendTime(model->messageId));
  EXPECT_GT(model->sentTime, 0);
  EXPECT_EQ(success.ids, (std::vector<int64_t>{model->messageId}));
  ASSERT_EQ(screen->results.size(), 1u);
  EXPECT_EQ(screen->results[0].first, 0);
  Advance(200);
  EXPECT_EQ(success.ids.size(), 1u);
  Advance(100);
  EXPECT_EQ(success.ids.size(), 2u);
  auto sent = Requests("ppMsgP");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target_id, "u2");
}

// Each refused send turns failed 0.3 s later; the codes of the table leave
// their stored tip, others only the failed state.
TEST_F(ChatSending, RefusalsMarkFailedAndStoreTheirTips) {
  Connect();
  auto screen = MakeRecorder("u2");
  Present(screen);
  const std::pair<int, const char*> rows[] = {
      {405, "Message rejected"},         {21406, "NOT_IN_DISCUSSION"}, {22406, "NOT_IN_GROUP"},
      {22408, "FORBIDDEN_IN_GROUP"},     {23406, "NOT_IN_CHATROOM"},   {23408, "ForbiddenInChatRoom"},
      {23409, "KickedFromChatRoom"},     {30001, nullptr},
  };
  for (const auto& [code, key] : rows) {
    SCOPED_TRACE(code);
    // The answer comes 10 ms later: the store refuses two messages of one
    // sender at the same time, and the tip is stored as the user's own.
    server_.SetDefaultAnswer(peer::Answer{.status = static_cast<uint16_t>(code), .delay_ms = 10});
    const size_t before = screen->conversationDataRepository.size();
    const size_t results = screen->results.size();
    vt_.Advance(5);
    screen->sendMessage(TLTextMessage::messageWithContent(std::string("x")), std::nullopt);
    ASSERT_TRUE(AdvanceUntil([&] {
      Flush();
      return screen->results.size() > results;
    }, 10));
    EXPECT_EQ(screen->results.back().first, code);
    ASSERT_TRUE(Pump([&] {
      Flush();
      return screen->conversationDataRepository.size() == before + (key ? 2 : 1);
    }));
    const auto failed = screen->conversationDataRepository[before];
    EXPECT_EQ(failed->sentStatus, 10u);
    Advance(300);
    EXPECT_EQ(failed->sentStatus, 20u);
    if (key) {
      const auto& tipModel = screen->conversationDataRepository.back();
      auto tip = std::dynamic_pointer_cast<TLInformationNotificationMessage>(tipModel->content);
      ASSERT_TRUE(tip);
      EXPECT_EQ(tip->message, tlkit::Localized(key));
      auto stored = Client().getMessage(tipModel->messageId);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->sentStatus, 30u);
    }
    EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0),
              static_cast<long>(screen->conversationDataRepository.size()));
  }
}

TEST_F(ChatSending, NothingIsSentWithoutATargetOrWhenTheHookRefuses) {
  Connect();
  auto screen = MakeRecorder(std::nullopt);
  Present(screen);
  screen->sendMessage(TLTextMessage::messageWithContent(std::string("a")), std::nullopt);
  screen->sendImageMessage(TLImageMessage::messageWithImage(Pixels()), std::nullopt);
  screen->sendImageMessage(TLImageMessage::messageWithImage(Pixels()), std::nullopt, true);
  auto hooked = MakeRecorder("u2");
  hooked->refuse = true;
  hooked->sendMessage(TLTextMessage::messageWithContent(std::string("b")), std::nullopt);
  hooked->sendImageMessage(TLImageMessage::messageWithImage(Pixels()), std::nullopt);
  Settle();
  Flush();
  EXPECT_TRUE(Requests("ppMsgP").empty());
  EXPECT_TRUE(screen->conversationDataRepository.empty());
}

// A failed text tapped for resend leaves its place and the store, and comes
// back at the bottom as a new message.
TEST_F(ChatSending, ResendSendsANewMessageAtTheBottom) {
  Connect();
  vt_.Advance(5);
  auto failed = Client().insertOutgoingMessage(TLConversationTypePrivate, "u2", static_cast<TLSentStatus>(20),
                                               TLTextMessage::messageWithContent(std::string("again")));
  vt_.Advance(5);
  Client().insertOutgoingMessage(TLConversationTypePrivate, "u2", static_cast<TLSentStatus>(30),
                                 TLTextMessage::messageWithContent(std::string("later")));
  auto screen = MakeRecorder("u2");
  Present(screen);
  ASSERT_EQ(screen->conversationDataRepository.size(), 2u);
  screen->didTapmessageFailedStatusViewForResend(screen->conversationDataRepository[0]);
  EXPECT_FALSE(Client().getMessage(failed->messageId));
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == 2 &&
           screen->conversationDataRepository.back()->messageId != screen->conversationDataRepository[0]->messageId &&
           std::dynamic_pointer_cast<TLTextMessage>(screen->conversationDataRepository.back()->content)->content ==
               "again";
  }));
  EXPECT_NE(screen->conversationDataRepository.back()->messageId, failed->messageId);
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 2);
  ASSERT_TRUE(Pump([&] { return Requests("ppMsgP").size() == 1; }));
}

// An image whose file cannot be read is not resent: the failed copy stays.
TEST_F(ChatSending, AnImageResendWithoutItsFileKeepsTheFailedMessage) {
  Connect();
  auto image = TLImageMessage::messageWithImageURI(plat::sandbox::Root() + "/Documents/gone.jpg");
  vt_.Advance(5);
  auto failed =
      Client().insertOutgoingMessage(TLConversationTypePrivate, "u2", static_cast<TLSentStatus>(20), image);
  auto screen = MakeRecorder("u2");
  Present(screen);
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  screen->didTapmessageFailedStatusViewForResend(screen->conversationDataRepository[0]);
  Settle();
  Flush();
  EXPECT_TRUE(Client().getMessage(failed->messageId));
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  EXPECT_EQ(screen->conversationDataRepository[0]->messageId, failed->messageId);
  EXPECT_TRUE(Requests("ppMsgP").empty());
}

// Without an application upload the hook fails the message at once.
TEST_F(ChatSending, TheDefaultUploadHookFailsWithMinusOne) {
  Connect();
  std::vector<std::string> lines;
  plat::foundation::SetLogCaptureForTesting([&](const std::string& l) { lines.push_back(l); });
  auto screen = MakeRecorder("u2");
  Present(screen);
  screen->sendImageMessage(TLImageMessage::messageWithImage(Pixels()), std::nullopt, true);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return !screen->results.empty();
  }));
  plat::foundation::SetLogCaptureForTesting(nullptr);
  EXPECT_EQ(screen->results[0].first, -1);
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  Advance(300);
  EXPECT_EQ(screen->conversationDataRepository[0]->sentStatus, 20u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error, App应该实现uploadImage函数用来上传图片"), lines.end());
}

// An application that uploads itself: its address goes out in the PUBLISH,
// and the message turns sent.
TEST_F(ChatSending, AnApplicationUploadSendsTheApplicationsAddress) {
  Connect();
  struct Uploader : Recorder {
    void uploadImage(const std::shared_ptr<TLMessage>& message,
                     const std::shared_ptr<TLUploadImageStatusListener>& listener) override {
      uploaded = message ? message->messageId : -1;
      listener->updateBlock(50);
      listener->successBlock("http://app.example/photo.jpg");
    }
    int64_t uploaded = 0;
  };
  auto screen = std::make_shared<Uploader>();
  screen->conversationType = TLConversationTypePrivate;
  screen->targetId = "u2";
  Present(screen);
  screen->sendImageMessage(TLImageMessage::messageWithImage(Pixels()), std::nullopt, true);
  ASSERT_TRUE(Pump([&] {
    Flush();
    return !screen->results.empty();
  }));
  Flush();
  EXPECT_EQ(screen->results[0].first, 0);
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  EXPECT_EQ(screen->uploaded, screen->conversationDataRepository[0]->messageId);
  EXPECT_EQ(screen->conversationDataRepository[0]->sentStatus, 30u);
  auto sent = Requests("ppMsgP");
  ASSERT_EQ(sent.size(), 1u);
  auto up = service_->Parse("UpStreamMessage", sent[0].payload.data(), sent[0].payload.size());
  EXPECT_EQ(nlohmann::json::parse(up.GetString("content")).value("imageUri", ""), "http://app.example/photo.jpg");
}

}  // namespace
}  // namespace chatscreen_test
