// The one-shot adapters: against the peer for the callback and its thread,
// and fed directly for the conversions that matter.
#include <gtest/gtest.h>

#include <thread>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/core/group_commands.h"

namespace imtest {
namespace {

// Checks the listener objects that turn one answer of the core into one callback of the client.
// The first test goes through the peer, which refuses everything, and looks at the code and the
// thread. The others also create listeners and call OnComplete or OnSuccess on them directly,
// which makes the callback run on the calling thread. Each log entry gets its thread's name when
// it is added, and the log is locked because the socket thread writes while main reads. Changes to
// a sent message arrive separately through the main queue, so they need a Flush or a Pump.
struct Log {
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(s + "@" + ThreadName());
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
};

using Adapters = FreshClient<ClientFixture>;

// Each row starts one request with its adapter and a null success callback, so the refusal has to
// come out through the error callback.
TEST_F(Adapters, EveryRequestEndsInItsErrorCallbackOnTheSocketThread) {
  Init();
  ConnectAndWait();
  peer::Answer refused;
  refused.status = 405;
  // One default answer of 405 serves all topics, so the rows need no setup of their own.
  server_.SetDefaultAnswer(refused);
  using Start = std::function<void(const std::shared_ptr<Log>&)>;
  // Makes an error callback that shares ownership of the row's log, which keeps the log alive for
  // as long as the adapter holds the callback.
  auto code = [](const std::shared_ptr<Log>& l) { return [l](int32_t c) { l->Add("error:" + std::to_string(c)); }; };
  // The adapters are created with new and passed straight on. The test keeps no pointer to them
  // and never deletes them.
  const std::pair<const char*, Start> rows[] = {
      {"user info", [&](auto l) { Teluma::GetUserInfo("u1", new TLUserInfoOutputListener(nullptr, code(l))); }},
      {"discussion", [&](auto l) { fetchDiscussion("d1", nullptr, code(l)); }},
      {"rename discussion",
       [&](auto l) { Teluma::SetDiscussionName("d1", "n", new TLOperationAckListener(nullptr, code(l))); }},
      {"create discussion",
       [&](auto l) {
         // The record starts zeroed, and snprintf cuts at the size of the field, so the id always
         // ends with a zero byte.
         Teluma::GroupRecord member{};
         std::snprintf(member.group_id, sizeof(member.group_id), "u2");
         Teluma::CreateDiscussion("talk", &member, 1, new TLCreateDiscussionListener(nullptr, code(l)));
       }},
      {"quit discussion",
       [&](auto l) {
         Teluma::QuitDiscussion("d1", new TLOperateDiscussionListener(nullptr, code(l), "d1", kTLDiscussionQuit));
       }},
      {"push state",
       [&](auto l) { Teluma::GetConversationNotificationStatus("u1", 1, new TLStatusAckListener(nullptr, code(l))); }},
      {"invite status",
       [&](auto l) {
         Teluma::SetDiscussionInviteStatus("d1", 1, new TLSetInviteStatusListener(nullptr, code(l), "d1"));
       }},
      {"quit group", [&](auto l) { Teluma::QuitGroup("g1", new TLGroupOperationListener(nullptr, code(l))); }},
      {"quit chat room",
       [&](auto l) { Teluma::QuitChatRoom("r1", 4, new TLChatRoomOperationListener(nullptr, code(l))); }},
      {"chat-room info",
       [&](auto l) { Teluma::GetChatRoomInfo("r1", 10, 1, new TLChatRoomInfoListener(nullptr, code(l), "r1", 1)); }},
      {"blacklist", [&](auto l) { Teluma::GetBlacklist(new TLBlacklistInfoListener(nullptr, code(l))); }},
      {"blacklist add",
       [&](auto l) { Teluma::AddToBlacklist("u1", new TLBlackListOperationListener(nullptr, code(l))); }},
      {"blacklist state",
       [&](auto l) { Teluma::GetBlacklistStatus("u1", new TLBlackListStatusListener(nullptr, code(l))); }},
      {"quiet hours set",
       [&](auto l) {
         Teluma::SetNotificationQuietHours("22:00:00", 60,
                                           new TLPublishAckPushSettiongOperationListener(nullptr, code(l)));
       }},
      {"quiet hours",
       [&](auto l) { Teluma::GetNotificationQuietHours(new TLPushSettingOperationListener(nullptr, code(l))); }},
      {"public-service search",
       [&](auto l) { Teluma::SearchPublicService("k", 7, 0, new TLPublicServiceSearchListener(nullptr, code(l))); }},
      {"follow",
       [&](auto l) { Teluma::SubscribePublicService("p1", 7, 1, new TLPublicServiceSubscribeListener(nullptr, code(l))); }},
      {"user data", [&](auto l) { Teluma::GetUserData(new TLGetUserDataListener(nullptr, code(l))); }},
      {"user data set", [&](auto l) { Teluma::SetUserData("{}", new TLSetUserDataListener(nullptr, code(l))); }},
      {"remote history",
       [&](auto l) { Teluma::GetRemoteHistoryMessages("u1", 1, 0, 10, new TLHistoryMessageListener(nullptr, code(l))); }},
      {"voip token",
       [&](auto l) { Teluma::UploadVoIPDeviceToken("v", new TLUploadVoIPDeviceTokenListener(nullptr, code(l))); }},
      {"voip channel",
       [&](auto l) {
         Teluma::GetVoIPMediaChannelInfo(1, "c", "", new TLGetVoIPMediaChannelInfoListener(nullptr, code(l)));
       }},
      {"user info upload",
       [&](auto l) {
         // This callback carries a text beside the code. A refusal has no text, so the entry reads
         // "error:405/" with nothing after the slash.
         Teluma::UploadUserInfo("me", "data", 1,
                                new TLUploadUserInfoResultListener(
                                    nullptr, [l](int32_t c, const std::string& t) {
                                      l->Add("error:" + std::to_string(c) + "/" + t);
                                    }));
       }},
  };
  for (const auto& [name, start] : rows) {
    SCOPED_TRACE(name);
    auto log = std::make_shared<Log>();
    start(log);
    ASSERT_TRUE(Pump([&] { return !log->Calls().empty(); }));
    // Gives a second callback time to arrive. Without it, the check for exactly one entry could
    // pass too early.
    Settle();
    // The history command answers a refused query with its own code.
    std::string expected = std::string(name) == "user info upload" ? "error:405/@other"
                           : std::string(name) == "remote history" ? "error:33007@other"
                                                                   : "error:405@other";
    EXPECT_EQ(log->Calls(), (std::vector<std::string>{expected}));
  }
}

// The sent message is the caller's object, read on the main queue while the
// answer comes on the socket thread: the answer's fields reach it only on
// the main queue, after the callbacks were called.
TEST_F(Adapters, TheSendAnswerUpdatesTheCallersMessageOnlyOnTheMainQueue) {
  // Id 9 is what the success callback must report. The message starts as sending, so that a change
  // of status can be seen.
  auto message = TLMessage::initWithType(TLConversationTypePrivate, std::string("ann"), TLMessageDirectionSend, 9,
                                         TLTextMessage::messageWithContent(std::string("hi")));
  message->sentStatus = TLSentStatusSending;
  auto log = std::make_shared<Log>();
  // A thread of its own plays the socket thread, which is why the callback is logged as "other".
  std::thread socket([&] {
    (new TLSendMessageListener([log](int64_t id) { log->Add("success:" + std::to_string(id)); }, nullptr, message,
                               std::nullopt))
        ->OnComplete(0, "uid-9", 1700000009999);
  });
  // Main keeps reading while the answer comes (a race before the fix).
  while (log->Calls().empty()) {
    // Main's queue does not run inside this loop, so the message must look unsent for as long as
    // no callback has been logged.
    EXPECT_EQ(message->sentStatus, TLSentStatusSending);
    EXPECT_FALSE(message->messageUId.has_value());
  }
  socket.join();
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success:9@other"}));
  // The answer is fully handled once the thread has been joined, yet the message is unchanged: its
  // update is waiting in the main queue until the Flush below.
  EXPECT_EQ(message->sentStatus, TLSentStatusSending);
  Flush();
  EXPECT_EQ(message->sentStatus, TLSentStatusSent);
  EXPECT_EQ(message->sentTime, 1700000009999);
  EXPECT_EQ(message->messageUId.value_or(""), "uid-9");

  // Through the client: the returned message read on main while sending.
  Init();
  ConnectAndWait();
  auto sent = std::make_shared<Log>();
  auto m = Client().sendMessage(TLConversationTypePrivate, "ann", TLTextMessage::messageWithContent(std::string("a")),
                                std::nullopt, [sent](int64_t) { sent->Add("success"); }, nullptr);
  ASSERT_TRUE(m);
  int64_t seenTime = 0;
  // The update is queued on main before the callback runs on the socket
  // thread: wait for both.
  ASSERT_TRUE(Pump([&] {
    // Remembers the time as seen on main. When the wait ends, it belongs to the same look at the
    // message that found it sent.
    seenTime = m->sentTime;
    return m->sentStatus == TLSentStatusSent && !sent->Calls().empty();
  }));
  EXPECT_GT(seenTime, 0);
  EXPECT_EQ(sent->Calls(), (std::vector<std::string>{"success@other"}));
}

// Calls the adapters directly with chosen answers, one group after another. Callbacks made inside
// such a call are logged as "main", and those that need another request come from the socket
// thread.
TEST_F(Adapters, MembersThatDoMore) {
  Init();
  ConnectAndWait();
  peer::Answer refused;
  refused.status = 405;
  // Needed for the add-members case below: its refetch goes to the peer and must be refused with
  // 405.
  server_.SetDefaultAnswer(refused);

  // A failed send: 20 and the time the core passed (0 before sending).
  auto message = TLMessage::initWithType(TLConversationTypePrivate, std::string("ann"), TLMessageDirectionSend, 7,
                                         TLTextMessage::messageWithContent(std::string("hi")));
  auto log = std::make_shared<Log>();
  (new TLSendMessageListener([log](int64_t id) { log->Add("success:" + std::to_string(id)); },
                             [log](int32_t c, int64_t id) { log->Add("error:" + std::to_string(c) + "/" +
                                                                     std::to_string(id)); },
                             message, std::nullopt))
      ->OnComplete(30002, "", 0);
  Flush();
  // The update goes through the main queue even when the answer came on main, hence the Flush
  // before the message is read.
  EXPECT_EQ(message->sentStatus, TLSentStatusFailed);
  EXPECT_EQ(message->sentTime, 0);
  (new TLSendMessageListener([log](int64_t id) { log->Add("success:" + std::to_string(id)); }, nullptr, message,
                             std::nullopt))
      ->OnComplete(0, "uid-1", 1700000001234);
  Flush();
  // A failed message is not final: a later answer with status 0 on the same object makes it sent
  // and replaces its time.
  EXPECT_EQ(message->sentStatus, TLSentStatusSent);
  EXPECT_EQ(message->sentTime, 1700000001234);
  EXPECT_EQ(message->messageUId.value_or(""), "uid-1");
  // The error entry holds code and message id, 30002 and 7; the success entry holds the id alone.
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"error:30002/7@main", "success:7@main"}));

  // Quitting answers no discussion; adding members waits for the refetch,
  // whose failure code is the answer.
  auto discussions = std::make_shared<Log>();
  (new TLOperateDiscussionListener([discussions](std::shared_ptr<TLDiscussion> d) {
    // Tells a null discussion from a real one. Quitting must give "none" through the success
    // callback.
    discussions->Add(d ? "discussion" : "none");
  }, nullptr, "d1", kTLDiscussionQuit))->OnComplete(0, "", 0);
  (new TLOperateDiscussionListener([discussions](std::shared_ptr<TLDiscussion>) { discussions->Add("discussion"); },
                                   [discussions](int32_t c) { discussions->Add("error:" + std::to_string(c)); },
                                   "d1", kTLDiscussionAddMembers))
      ->OnComplete(0, "", 0);
  // The quit is answered inside its call, but the add-members answer needs a trip to the peer, so
  // the second entry has to be waited for.
  ASSERT_TRUE(Pump([&] { return discussions->Calls().size() == 2; }));
  EXPECT_EQ(discussions->Calls(), (std::vector<std::string>{"none@main", "error:405@other"}));

  // Push-block 0 is 1, anything else 0; the blacklist state passes unchanged.
  std::vector<int32_t> values;
  (new TLStatusAckListener([&](int32_t v) { values.push_back(v); }, nullptr))->OnComplete(0, 0);
  (new TLStatusAckListener([&](int32_t v) { values.push_back(v); }, nullptr))->OnComplete(0, 100);
  (new TLBlackListStatusListener([&](int32_t v) { values.push_back(v); }, nullptr))->OnComplete(0, 101);
  // The inputs were 0, 100 and 101. The first adapter type maps 0 to 1 and 100 to 0; the other
  // hands 101 on as it came.
  EXPECT_EQ(values, (std::vector<int32_t>{1, 0, 101}));

  // Chat-room order 0 or no members: order 1 and no array.
  Teluma::ChatroomMemberRecord members[2];
  members[0].user_id = "a";
  members[0].join_time = 5;
  members[1].user_id = "b";
  members[1].join_time = 6;
  std::vector<std::shared_ptr<TLChatRoomInfo>> infos;
  // Collects the three results in order: order 0 with two members, order 2 with none, order 2 with
  // two.
  auto keep = [&](std::shared_ptr<TLChatRoomInfo> i) { infos.push_back(i); };
  (new TLChatRoomInfoListener(keep, nullptr, "r1", 0))->OnSuccess(9, members, 2);
  (new TLChatRoomInfoListener(keep, nullptr, "r1", 2))->OnSuccess(9, nullptr, 0);
  (new TLChatRoomInfoListener(keep, nullptr, "r1", 2))->OnSuccess(9, members, 2);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0]->memberOrder, 1u);
  // Two members were passed in, but with order 0 they are left out of the result.
  EXPECT_FALSE(infos[0]->memberInfoArray);
  // The order asked for was 2. Without member records it falls back to 1.
  EXPECT_EQ(infos[1]->memberOrder, 1u);
  EXPECT_FALSE(infos[1]->memberInfoArray);
  EXPECT_EQ(infos[2]->memberOrder, 2u);
  ASSERT_TRUE(infos[2]->memberInfoArray);
  EXPECT_EQ(infos[2]->memberInfoArray->at(1)->userId.value_or(""), "b");
  // The total is the number given by the answer and not the length of the list: 9 in the room, 2
  // records here.
  EXPECT_EQ(infos[2]->totalMemberCount, 9);

  // An empty blacklist is none; ids split at "\n".
  std::vector<std::optional<std::vector<std::string>>> lists;
  auto keepList = [&](std::optional<std::vector<std::string>> l) { lists.push_back(l); };
  (new TLBlacklistInfoListener(keepList, nullptr))->OnSuccess("");
  (new TLBlacklistInfoListener(keepList, nullptr))->OnSuccess("a\nb");
  ASSERT_EQ(lists.size(), 2u);
  // No value is different from an empty list: the empty text must not turn into a list with one
  // empty id.
  EXPECT_FALSE(lists[0]);
  EXPECT_EQ(lists[1], (std::vector<std::string>{"a", "b"}));

  // Remote history leaves out a record that is not UTF-8.
  Teluma::MessageRecord records[3];
  // The three records differ in content and id, m0 to m2 and h0 to h2, so the ones that remain can
  // be told apart.
  for (int i = 0; i < 3; ++i) {
    records[i].target_id = "ann";
    records[i].object_name = "TL:TxtMsg";
    records[i].content = "{\"content\":\"m" + std::to_string(i) + "\"}";
    records[i].message_uid = "h" + std::to_string(i);
    records[i].extra = "x";
  }
  // The byte c3 opens a two-byte UTF-8 sequence and needs a byte from 80 to bf next. 28 is outside
  // that range, so the text is invalid.
  records[1].content = "{\"content\":\"\xc3\x28\"}";
  std::vector<std::shared_ptr<TLMessage>> page;
  (new TLHistoryMessageListener([&](std::vector<std::shared_ptr<TLMessage>> p) { page = p; }, nullptr))
      ->OnSuccess(records, 3);
  // The middle record is skipped and the page goes on, so h2 moves up to index 1.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[1]->messageUId.value_or(""), "h2");
  // The record had "x" as its extra, which this conversion does not carry over to the message.
  EXPECT_FALSE(page[0]->extra);

  // User data that does not decode ends in error(0); a missing text is none.
  std::vector<std::string> data;
  auto dataOk = [&](std::shared_ptr<TLUserData> d) { data.push_back(d ? "data" : "none"); };
  auto dataErr = [&](int32_t c) { data.push_back("error:" + std::to_string(c)); };
  (new TLGetUserDataListener(dataOk, dataErr))->OnSuccess("not json");
  (new TLGetUserDataListener(dataOk, dataErr))->OnSuccess(nullptr);
  (new TLGetUserDataListener(dataOk, dataErr))->OnSuccess(R"({"appVersion":"1"})");
  // Text that is not JSON ends in the error callback with 0. A null text counts as a success
  // without data, and a valid object gives data.
  EXPECT_EQ(data, (std::vector<std::string>{"error:0", "none", "data"}));

  // Status 0 without any text fails for the upload and the VoIP channel; an
  // empty key is no key.
  std::vector<std::string> texts;
  (new TLUploadUserInfoResultListener(nullptr, [&](int32_t c, const std::string& t) {
    texts.push_back(std::to_string(c) + "/" + t);
  }))->OnComplete(0, nullptr);
  (new TLGetVoIPMediaChannelInfoListener([&](const std::string& t) { texts.push_back("ok:" + t); },
                                         [&](int32_t c) { texts.push_back(std::to_string(c)); }))
      ->OnComplete(0, nullptr);
  (new TLGetVoIPMediaChannelInfoListener([&](const std::string& t) { texts.push_back("ok:" + t); },
                                         [&](int32_t c) { texts.push_back(std::to_string(c)); }))
      ->OnComplete(0, "");
  // The upload's callback gets an empty string in place of the null text, hence "0/". The channel
  // calls its error callback with 0 for null and for an empty key alike.
  EXPECT_EQ(texts, (std::vector<std::string>{"0/", "0", "0"}));
}

}  // namespace
}  // namespace imtest
