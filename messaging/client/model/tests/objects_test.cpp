// Data objects, messages and conversations: equality, JSON forms, archives
// and the conversions of the core's records.
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/message.h"
#include "messaging/client/model/user_objects.h"
#include "messaging/core/group_commands.h"

namespace objects_test {

using nlohmann::json;

class Objects : public ::testing::Test {
 protected:
  // This runs before every case in one process, so the same registrations are repeated and their
  // results are not looked at.
  void SetUp() override {
    TLRegisterContent<TLTextMessage>();
    TLRegisterContent<TLImageMessage>();
    TLRegisterContent<TLTypingStatusMessage>();
    TLRegisterModelArchiving();
    TLRegisterContentArchiving();
  }
};

// Archives an object and reads it back as the same type. The result is null when no data came out
// or when the archive yields an object of another class, so callers assert on it before use.
template <class T>
std::shared_ptr<T> RoundTrip(const T& object) {
  auto data = plat::archive::KeyedArchiver::ArchivedData(object);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that has a result. The test on the next line does the stopping.
  EXPECT_TRUE(data);
  if (!data) return nullptr;
  return std::dynamic_pointer_cast<T>(plat::archive::KeyedUnarchiver::UnarchiveObject(*data));
}

TEST_F(Objects, UserInfoNameAndEquality) {
  EXPECT_EQ(TLUserInfo("42", std::nullopt, std::nullopt).name(), "user<42>");
  EXPECT_EQ(TLUserInfo("42", "Ann", std::nullopt).name(), "Ann");

  using U = TLUserInfo;
  // a is the receiver and b the argument, and the last two cases show that swapping them can
  // change the answer. In "name vs none" both sides display as user<1>, yet they differ, since the
  // stored names are compared.
  struct Case {
    const char* what;
    std::shared_ptr<TLUserInfo> a, b;
    bool equal;
  } cases[] = {
      {"same id, nothing else", std::make_shared<U>("1", std::nullopt, std::nullopt),
       std::make_shared<U>("1", std::nullopt, std::nullopt), true},
      {"absent ids", std::make_shared<U>(std::nullopt, "n", "p"), std::make_shared<U>(std::nullopt, "n", "p"), false},
      {"other name", std::make_shared<U>("1", "a", "p"), std::make_shared<U>("1", "b", "p"), false},
      {"name vs none", std::make_shared<U>("1", "user<1>", "p"), std::make_shared<U>("1", std::nullopt, "p"), false},
      {"other portrait", std::make_shared<U>("1", "a", "p"), std::make_shared<U>("1", "a", "q"), false},
      {"subclass of receiver", std::make_shared<U>("1", "a", "p"), std::make_shared<TLDetailUserInfo>("1", "a", "p"),
       true},
      {"superclass of receiver", std::make_shared<TLDetailUserInfo>("1", "a", "p"), std::make_shared<U>("1", "a", "p"),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a->isEqual(*c.b), c.equal) << c.what;
  // There is no shortcut for the same object: it equals itself here because its id is set.
  TLUserInfo self("x", std::nullopt, std::nullopt);
  EXPECT_TRUE(self.isEqual(self));

  // Groups follow the same rules as users: absent portraits match each other, absent ids do not.
  EXPECT_FALSE(TLGroup("g", "A", "p").isEqual(TLGroup("g", "B", "p")));
  EXPECT_TRUE(TLGroup("g", "A", std::nullopt).isEqual(TLGroup("g", "A", std::nullopt)));
  EXPECT_FALSE(TLGroup(std::nullopt, "A", "p").isEqual(TLGroup(std::nullopt, "A", "p")));

  // The JSON form carries the displayed name, so the made-up one appears in it, and it leaves out
  // the id.
  EXPECT_EQ(json::parse(TLDetailUserInfo("7", std::nullopt, std::nullopt).jsonString()), json({{"name", "user<7>"}}));
}

TEST_F(Objects, UserAndGroupArchives) {
  // The missing name must come back as missing. Had the archive stored the displayed name, user<1>
  // would return here as if it had been set.
  auto u = RoundTrip(TLUserInfo("1", std::nullopt, "p"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->userId, "1");
  EXPECT_FALSE(u->storedName());
  EXPECT_EQ(u->portraitUri, "p");
  auto g = RoundTrip(TLGroup("g", "G", std::nullopt));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->isEqual(TLGroup("g", "G", std::nullopt)));
}

TEST_F(Objects, UserDataJson) {
  TLUserData only;
  only.accountInfo = std::make_shared<TLAccountInfo>();
  only.accountInfo->nickName = "nick";
  // Compared as exact text, so the order of the keys and the lack of blanks are part of what is
  // checked. Parts and texts that were never set leave no key.
  EXPECT_EQ(only.encode(), R"({"accountInfo":{"nickName":"nick"}})");
  auto back = TLUserData::decodeWithJsonString(only.encode());
  ASSERT_TRUE(back->accountInfo);
  EXPECT_EQ(back->accountInfo->nickName, "nick");
  EXPECT_FALSE(back->accountInfo->userName);
  EXPECT_FALSE(back->personalInfo);
  EXPECT_FALSE(back->contactInfo);
  EXPECT_FALSE(back->clientInfo);

  // The personal part is set but holds nothing, and it is written as an empty object; a part that
  // is not set, like the account here, is left out.
  TLUserData full;
  full.personalInfo = std::make_shared<TLPersonalInfo>();
  full.contactInfo = std::make_shared<TLContactInfo>();
  full.contactInfo->qq = "1";
  full.clientInfo = std::make_shared<TLClientInfo>();
  full.clientInfo->os = "iOS";
  full.appVersion = "1.0";
  full.extra = "e";
  EXPECT_EQ(full.encode(),
            R"({"personalInfo":{},"contactInfo":{"qq":"1"},"clientInfo":{"os":"iOS"},"appVersion":"1.0","extra":"e"})");

  // Unreadable text, JSON that is no object and a text cut short all give an object with nothing
  // set, never null. A caller therefore cannot tell bad input from empty data by the pointer.
  for (const char* bad : {"not json", "[1]", "{\"personalInfo\":"}) {
    auto d = TLUserData::decodeWithJsonString(std::string(bad));
    ASSERT_TRUE(d) << bad;
    EXPECT_FALSE(d->personalInfo || d->accountInfo || d->appVersion) << bad;
  }
  EXPECT_TRUE(TLUserData::decodeWithJsonString(std::nullopt));
  // Values that are not texts stay unset.
  auto odd = TLUserData::decodeWithJsonString(
      std::string(R"({"accountInfo":{"nickName":5,"userName":"u"},"personalInfo":"x","appVersion":[1]})"));
  // One wrong value costs only itself: the number 5 is dropped while userName beside it is read. A
  // part that is a text instead of an object is left out whole.
  ASSERT_TRUE(odd->accountInfo);
  EXPECT_FALSE(odd->accountInfo->nickName);
  EXPECT_EQ(odd->accountInfo->userName, "u");
  EXPECT_FALSE(odd->personalInfo);
  EXPECT_FALSE(odd->appVersion);
}

TEST_F(Objects, DiscussionAndChatRoomFromCore) {
  // The member text is split at each newline and empty pieces are kept. No text at all gives one
  // empty member, and "a" followed by a newline gives "a" and an empty one.
  struct Case {
    std::string members;
    std::vector<std::string> list;
  } cases[] = {{"", {""}}, {"a", {"a"}}, {"a\nb", {"a", "b"}}, {"a\n", {"a", ""}}};
  for (const auto& c : cases) {
    Teluma::DiscussionRecord r;
    r.discussion_id = "d";
    r.member_ids = c.members;
    // Three different numbers, so that two fields mixed up in the conversion would show.
    r.invite_status = 1;
    r.block_status = 100;
    r.conversation_type = 2;
    auto d = TLDiscussion::FromRecord(r);
    EXPECT_EQ(d->memberIdList, c.list);
    EXPECT_EQ(d->inviteStatus, 1);
    EXPECT_EQ(d->pushMessageNotificationStatus, 100);
    EXPECT_EQ(d->conversationType, 2);
  }

  // The later member stands first on purpose, to show below whether the conversion sorts.
  Teluma::ChatroomMemberRecord members[2];
  members[0].user_id = "late";
  members[0].join_time = 20;
  members[1].user_id = "early";
  members[1].join_time = 10;
  // Order 0 asks for no members, so the two passed in are ignored. The total is still taken over,
  // and the order falls back to ascending.
  auto none = TLChatRoomInfo::FromAnswer("room", 0, 9, members, 2);
  EXPECT_EQ(none->memberOrder, TLChatRoomMemberOrderAscending);
  EXPECT_FALSE(none->memberInfoArray);
  EXPECT_EQ(none->totalMemberCount, 9);
  EXPECT_EQ(none->targetId, "room");
  // The list keeps the order it was passed in: 20 stays before 10 because it came so, not because
  // anything was sorted. The total of 9 is independent of the two members listed.
  auto desc = TLChatRoomInfo::FromAnswer("room", 2, 9, members, 2);
  EXPECT_EQ(desc->memberOrder, TLChatRoomMemberOrderDescending);
  ASSERT_TRUE(desc->memberInfoArray);
  ASSERT_EQ(desc->memberInfoArray->size(), 2u);
  EXPECT_EQ((*desc->memberInfoArray)[0]->userId, "late");
  EXPECT_EQ((*desc->memberInfoArray)[1]->joinTime, 10);
  // With a valid order but no members the list is unset rather than empty.
  EXPECT_FALSE(TLChatRoomInfo::FromAnswer("room", 1, 0, nullptr, 0)->memberInfoArray);
}

TEST_F(Objects, MessageCopyAndArchiveDropOnlyTheUid) {
  auto text = TLTextMessage::messageWithContent("hello");
  // No object name is passed in; the message takes it from its content.
  auto m = TLMessage::initWithType(TLConversationTypeGroup, "t", TLMessageDirectionSend, 5, text);
  EXPECT_EQ(m->objectName, "TL:TxtMsg");
  m->senderUserId = "me";
  m->receivedStatus = 3;
  m->sentStatus = TLSentStatusSent;
  m->receivedTime = 11;
  m->sentTime = 22;
  m->extra = "x";
  m->messageUId = "UID";
  m->messageId = 5000000000LL;  // needs 64 bits

  // Shared by the copy and the archive, which differ in one point: a copy holds the very same
  // content object, while an archive builds a new one with equal text.
  auto check = [&](const TLMessage& c, bool sameContent) {
    // Plain numbers in place of the enum names pin the values themselves: 3 for a group, 1 for
    // sending and, further down, 30 for sent.
    EXPECT_EQ(c.conversationType, 3u);
    EXPECT_EQ(c.targetId, "t");
    EXPECT_EQ(c.messageId, 5000000000LL);
    EXPECT_EQ(c.messageDirection, 1u);
    EXPECT_EQ(c.senderUserId, "me");
    EXPECT_EQ(c.receivedStatus, 3u);
    EXPECT_EQ(c.sentStatus, 30u);
    EXPECT_EQ(c.receivedTime, 11);
    EXPECT_EQ(c.sentTime, 22);
    EXPECT_EQ(c.objectName, "TL:TxtMsg");
    EXPECT_EQ(c.extra, "x");
    EXPECT_FALSE(c.messageUId);
    // ASSERT in here leaves only the lambda; the test itself goes on with its next line.
    auto t = std::dynamic_pointer_cast<TLTextMessage>(c.content);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->content, "hello");
    if (sameContent) { EXPECT_EQ(c.content, m->content); }
  };
  check(*m->copy(), true);
  auto back = RoundTrip(*m);
  ASSERT_TRUE(back);
  check(*back, false);
  // Even without a coder a message is made, with its id at 0.
  EXPECT_EQ(TLMessage::initWithCoder(nullptr)->messageId, 0);
}

TEST_F(Objects, MessageFromDictionaryAndRecord) {
  // In this form false stands for sending and true for receiving. The content is a JSON text
  // inside the JSON and is decoded by the class that object_name leads to.
  json d = {{"conversation_category", 1}, {"target_id", "t"}, {"id", 9},        {"message_direction", false},
            {"sender_user_id", "s"},     {"read_status", 1},  {"send_status", 30}, {"receive_time", 1700000000123LL},
            {"send_time", 5},            {"object_name", "TL:TxtMsg"}, {"extra", "e"}, {"content", R"({"content":"c"})"}};
  auto m = TLMessage::messageWithJSON(d);
  EXPECT_EQ(m->messageDirection, TLMessageDirectionSend);
  EXPECT_EQ(m->messageId, 9);
  EXPECT_EQ(m->receivedTime, 1700000000123LL);
  EXPECT_FALSE(m->messageUId);
  ASSERT_TRUE(std::dynamic_pointer_cast<TLTextMessage>(m->content));
  // Only the direction changes, and the content must learn of it too, as isReceived shows.
  d["message_direction"] = true;
  EXPECT_EQ(TLMessage::messageWithJSON(d)->messageDirection, TLMessageDirectionReceive);
  EXPECT_TRUE(TLMessage::messageWithJSON(d)->content->isReceived());

  Teluma::MessageRecord r;
  r.target_id = "t";
  r.sender_user_id = "bad\xff";
  r.object_name = "TL:TxtMsg";
  r.content = R"({"content":"c"})";
  r.message_uid = "U";
  r.direction = true;
  r.message_id = 3;
  r.sent_time = 4;
  r.push_content = "push";
  // One id that cannot be read does not spoil the message: the sender stays unset while the UID
  // and the content come through.
  auto fromRecord = TLMessage::FromRecord(r);
  EXPECT_EQ(fromRecord->messageDirection, TLMessageDirectionReceive);
  EXPECT_FALSE(fromRecord->senderUserId);  // not UTF-8
  EXPECT_EQ(fromRecord->messageUId, "U");
  ASSERT_TRUE(fromRecord->content);
  EXPECT_TRUE(fromRecord->content->isReceived());

  // An unknown name and an empty name are not the same. The first leaves the message without
  // content; the second, below, gives a plain content that holds the payload in rawJSONData.
  r.object_name = "TL:Unregistered";
  EXPECT_FALSE(TLMessage::FromRecord(r)->content);
  r.object_name = "";
  auto plain = TLMessage::FromRecord(r);
  ASSERT_TRUE(plain->content);
  EXPECT_EQ(plain->content->rawJSONData, r.content);
  // The record still carries the UID set earlier, so it is the change of type that makes it
  // vanish.
  r.object_name = "TL:TypSts";
  r.content = "{}";
  EXPECT_FALSE(TLMessage::FromRecord(r)->messageUId);  // status contents carry no UID
}

TEST_F(Objects, ConversationForms) {
  // Without an object name and a content there is no latest message, though its id is still read.
  // jsonDict keeps the properties whole.
  json p = {{"conversation_category", 3}, {"target_id", "g"}, {"unread_count", 2}, {"is_top", true},
            {"last_message_id", 77}};
  auto c = TLConversation::conversationWithProperties(p);
  EXPECT_FALSE(c->lastestMessage);
  EXPECT_EQ(c->jsonDict, p);
  EXPECT_TRUE(c->isTop);
  EXPECT_EQ(c->lastestMessageId, 77);
  EXPECT_EQ(c->description(), "{}");  // no title
  // The title alone turns the description from an empty object into the full text. The times are 0
  // because the properties give none.
  c->conversationTitle = "T";
  EXPECT_EQ(c->description(),
            R"({"conversationTitle":"T","targetId":"g","unreadMessageCount":2,"receivedTime":0,"sentTime":0,"lastestMessageId":77})");
  p["object_name"] = "TL:TxtMsg";
  p["content"] = R"({"content":"x"})";
  EXPECT_TRUE(std::dynamic_pointer_cast<TLTextMessage>(TLConversation::conversationWithProperties(p)->lastestMessage));

  Teluma::ConversationRecord empty;
  empty.target_id = "u";
  empty.last_time = 1700000000000LL;
  empty.latest.message_id = -1;
  // With no latest message the sent time comes from last_time; for the full record below it is the
  // latest message's own 99.
  auto e = TLConversation::FromRecord(empty);
  EXPECT_EQ(e->lastestMessageId, -1);
  EXPECT_EQ(e->sentTime, 1700000000000LL);
  EXPECT_FALSE(e->lastestMessage);
  EXPECT_FALSE(e->jsonDict);

  Teluma::ConversationRecord r;
  r.target_id = "u";
  r.title = "Title";
  r.top_flag = 1;
  r.unread_count = 4;
  r.latest.message_id = 8;
  r.latest.object_name = "TL:TxtMsg";
  r.latest.content = R"({"content":"hey"})";
  r.latest.message_uid = "UID";
  r.latest.sent_time = 99;
  r.latest.sender_user_id = "s";
  auto full = TLConversation::FromRecord(r);
  // For a record jsonDict holds the decoded content of the latest message, unlike above, where it
  // held all the properties.
  EXPECT_EQ(full->jsonDict, json({{"content", "hey"}}));
  EXPECT_EQ(full->lastestMessageUId, "UID");
  EXPECT_EQ(full->sentTime, 99);
  EXPECT_TRUE(full->isTop);
  auto back = RoundTrip(*full);
  ASSERT_TRUE(back);
  // The archive leaves out the UID of the latest message, although the conversation had it before.
  EXPECT_FALSE(back->lastestMessageUId);
  EXPECT_EQ(back->conversationTitle, "Title");
  EXPECT_EQ(back->unreadMessageCount, 4);
  EXPECT_EQ(back->senderUserId, "s");
  EXPECT_EQ(back->lastestMessageId, 8);
  EXPECT_EQ(back->jsonDict, full->jsonDict);
  // The latest message returns as its own content class, not as a general one.
  auto latest = std::dynamic_pointer_cast<TLTextMessage>(back->lastestMessage);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->content, "hey");
}

}  // namespace objects_test
