// The row model's two constructors: what they copy from a conversation
// record and what they always leave empty.
#include <gtest/gtest.h>

#include <functional>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/list/conversation_model.h"

namespace {

std::shared_ptr<TLConversation> Record() {
  auto c = std::make_shared<TLConversation>();
  c->conversationType = TLConversationTypeGroup;
  c->targetId = "g1";
  c->conversationTitle = "Team";
  c->unreadMessageCount = 2147483647;
  c->isTop = true;
  c->receivedStatus = TLReceivedStatusRead | TLReceivedStatusListened;
  c->sentStatus = TLSentStatusRead;
  c->receivedTime = 1700000000123;
  c->sentTime = 1700000000456;
  c->draft = "later";
  c->objectName = "TL:TxtMsg";
  c->senderUserId = "u2";
  c->senderUserName = "Bob";
  c->lastestMessageId = 42;
  c->lastestMessage = TLTextMessage::messageWithContent("hi");
  c->jsonDict = nlohmann::json{{"k", 1}};
  c->lastestMessageUId = "uid-1";
  return c;
}

TEST(ConversationModel, Constructors) {
  auto payload = std::make_shared<int>(7);
  struct Row {
    const char* what;
    std::function<TLConversationModelPtr()> make;
    std::function<void(const TLConversationModel&)> check;
  };
  const Row rows[] = {
      {"every copied field of a full record",
       [&] { return TLConversationModel::init(TLConversationModelTypeNormal, Record(), payload); },
       [&](const TLConversationModel& m) {
         const auto r = Record();
         EXPECT_EQ(m.conversationModelType, TLConversationModelTypeNormal);
         EXPECT_EQ(m.extend, payload);
         EXPECT_EQ(m.conversationType, TLConversationTypeGroup);
         EXPECT_EQ(m.targetId, "g1");
         EXPECT_EQ(m.conversationTitle, "Team");
         EXPECT_EQ(m.unreadMessageCount, 2147483647);
         EXPECT_TRUE(m.isTop);
         EXPECT_EQ(m.sentStatus, TLSentStatusRead);
         EXPECT_EQ(m.receivedTime, 1700000000123);
         EXPECT_EQ(m.sentTime, 1700000000456);
         EXPECT_EQ(m.draft, std::optional<std::string>("later"));
         EXPECT_EQ(m.objectName, "TL:TxtMsg");
         EXPECT_EQ(m.senderUserId, "u2");
         EXPECT_EQ(m.senderUserName, "Bob");
         EXPECT_EQ(m.lastestMessageId, 42);
         auto text = std::dynamic_pointer_cast<TLTextMessage>(m.lastestMessage);
         ASSERT_TRUE(text);
         EXPECT_EQ(text->content, "hi");
         // Never taken from the record.
         EXPECT_EQ(m.receivedStatus, 0u);
         EXPECT_FALSE(m.jsonDict);
       }},
      {"a record without a latest message",
       [] {
         auto c = std::make_shared<TLConversation>();
         c->conversationType = TLConversationTypePrivate;
         c->targetId = "u1";
         c->receivedStatus = TLReceivedStatusRead;
         c->jsonDict = nlohmann::json::object();
         return TLConversationModel::init(TLConversationModelTypePublicService, c, nullptr);
       },
       [](const TLConversationModel& m) {
         EXPECT_EQ(m.conversationModelType, TLConversationModelTypePublicService);
         EXPECT_FALSE(m.lastestMessage);
         EXPECT_EQ(m.objectName, "");
         EXPECT_EQ(m.lastestMessageId, 0);
         EXPECT_EQ(m.receivedStatus, 0u);
         EXPECT_FALSE(m.jsonDict);
         EXPECT_FALSE(m.extend);
       }},
      {"kind and payload only: a collection row",
       [&] { return TLConversationModel::init(TLConversationModelTypeCollection, payload); },
       [&](const TLConversationModel& m) {
         EXPECT_EQ(m.conversationModelType, TLConversationModelTypeCollection);
         EXPECT_EQ(m.extend, payload);
         EXPECT_EQ(m.targetId, "");
         EXPECT_EQ(m.unreadMessageCount, 0);
         EXPECT_EQ(m.conversationType, 0u);
         EXPECT_FALSE(m.isTop);
         EXPECT_FALSE(m.lastestMessage);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = row.make();
    ASSERT_TRUE(m);
    row.check(*m);
  }
}

}  // namespace
