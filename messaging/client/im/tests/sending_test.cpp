// Sending through the client: stored contents, the send without insert,
// local inserts, read receipts.
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/tests/sending_fixture.h"

namespace imtest {
namespace {

// Drives the client's send and insert entry points against the test peer and checks each result in
// up to three places: the returned message, the stored record and the requests the peer received.
// Sends finish asynchronously, so a test pumps until its SendLog has ended, then calls Flush
// before reading fields that are updated on the main queue. Each case uses its own target id,
// which lets Published pick out its requests. Stored statuses appear as numbers: 20 for failed, 30
// for sent and 50 for read.
class Sending : public FreshClient<SendingFixture> {};

std::shared_ptr<TLTextMessage> Text(const std::string& s) { return TLTextMessage::messageWithContent(s); }

// A status content, which the client sends without storing. It serves as the counterpart to Text
// in the tests below.
std::shared_ptr<TLTypingStatusMessage> Typing() {
  auto t = std::make_shared<TLTypingStatusMessage>();
  t->typingContentType = std::string("TL:TxtMsg");
  return t;
}

// Runs each content through both send entries, since the entry and the content together decide the
// topic, whether a record is kept and what push text it holds.
TEST_F(Sending, ContentsAreStoredSentOnTheirTopicAndAnsweredOnTheSocketThread) {
  struct Row {
    std::string name;
    TLMessageContentPtr content;
    // Chooses the entry: true calls sendMessageWithSuccessBlock, false calls sendMessage.
    bool withoutInsert;
    bool stored;
    std::string topic;
    // The push text expected in the stored record, which can differ from the "x" that is sent to
    // the peer.
    std::string storedPush;
  };
  // The name doubles as the target id, so each row finds exactly its own request. A typing status
  // uses ppMsgS through sendMessage but ppMsgP through the other entry, and only the other entry
  // stores the push text with a text message.
  const std::vector<Row> rows = {
      {"text", Text("hi"), false, true, "ppMsgP", ""},
      {"typing", Typing(), false, false, "ppMsgS", ""},
      {"typing-ex", Typing(), true, false, "ppMsgP", ""},
      {"text-ex", Text("hi"), true, true, "ppMsgP", "x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SendLog log;
    std::shared_ptr<TLMessage> m;
    std::string exThread;
    if (row.withoutInsert) {
      // This entry hands its callbacks a message instead of an id. The lambdas write the same
      // "success:<id>" form, so one expectation below serves both entries.
      m = Client().sendMessageWithSuccessBlock(
          TLConversationTypePrivate, row.name, row.content, std::string("x"), std::string("d"),
          [&log](std::shared_ptr<TLMessage> sent) { log.Add("success:" + std::to_string(sent->messageId)); },
          [&log](int32_t code, std::shared_ptr<TLMessage>) { log.Add("error:" + std::to_string(code)); });
    } else {
      m = Client().sendMessage(TLConversationTypePrivate, row.name, row.content, std::string("x"), std::string("d"),
                               log.Success(), log.Error());
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->messageDirection, TLMessageDirectionSend);
    EXPECT_EQ(m->senderUserId.value_or(""), "me");
    if (row.stored) {
      EXPECT_GT(m->messageId, 0);
      EXPECT_EQ(Stored(m->messageId).push_content, row.storedPush);
    } else {
      // An id of 0 means no record exists, so the success entry expected for such a row is
      // "success:0@other".
      EXPECT_EQ(m->messageId, 0);
    }
    ASSERT_TRUE(Pump([&] { return log.Ended(); }));
    Flush();  // the returned message is updated on the main queue
    // Comparing the whole list also proves that the callback ran once and that no error came with
    // it.
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"success:" + std::to_string(m->messageId) + "@other"}));
    auto sent = Published(row.topic, row.name);
    ASSERT_EQ(sent.size(), 1u);
    auto up = Up(sent[0]);
    EXPECT_EQ(up.GetString("pushText"), "x");
    EXPECT_EQ(up.GetString("appData"), "d");
    EXPECT_EQ(up.GetString("classname"), row.content->contentClass()->objectName.value_or(""));
    // The peer must receive the same bytes that payloadOfMessageContent gives for the content
    // object.
    EXPECT_EQ(up.GetString("content"), TLIMClient::payloadOfMessageContent(row.content));
    EXPECT_EQ(m->messageUId.value_or(""), "UID-1");
    // The status on the returned message is checked only for sendMessage. The stored record is
    // checked for both entries below.
    if (!row.withoutInsert) {
      EXPECT_EQ(m->sentStatus, TLSentStatusSent);
    }
    if (row.stored) {
      EXPECT_EQ(Stored(m->messageId).sent_status, 30);
      EXPECT_EQ(Stored(m->messageId).message_uid, "UID-1");
    }
  }
}

TEST_F(Sending, SendsLeaveInRequestOrderAndTheStatusEntryUsesEmptyPushTexts) {
  // Sized once and never grown, because the callbacks keep pointers to the elements.
  std::vector<SendLog> logs(6);
  for (int i = 0; i < 5; ++i) {
    Client().sendMessage(TLConversationTypePrivate, "order", Text("m" + std::to_string(i)), std::nullopt,
                         logs[i].Success(), logs[i].Error());
  }
  // This entry takes no push text. Its request has to match the five sent with nullopt, both in
  // topic and in carrying an empty pushText.
  Client().sendStatusMessage(TLConversationTypePrivate, "order", Text("m5"), logs[5].Success(), logs[5].Error());
  // Waiting for the last send is enough: if requests leave in order, the five before it have
  // reached the peer by then. A send that was overtaken would show up as a wrong text or count
  // below.
  ASSERT_TRUE(Pump([&] { return logs[5].Ended(); }));
  auto sent = Published("ppMsgP", "order");
  ASSERT_EQ(sent.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    auto text = std::make_shared<TLTextMessage>();
    text->decodeWithData(Up(sent[i]).GetString("content"));
    EXPECT_EQ(text->content.value_or(""), "m" + std::to_string(i));
    EXPECT_EQ(Up(sent[i]).GetString("pushText"), "");
  }
}

// Covers a missing target, an empty target and a missing content. Each must return nil and leave
// both callbacks uncalled.
TEST_F(Sending, WithoutTargetOrContentTheSendWithoutInsertAnswersNil) {
  int calls = 0;
  auto ok = [&](std::shared_ptr<TLMessage>) { ++calls; };
  auto bad = [&](int32_t, std::shared_ptr<TLMessage>) { ++calls; };
  EXPECT_FALSE(Client().sendMessageWithSuccessBlock(TLConversationTypePrivate, std::nullopt, Text("a"), {}, {}, ok, bad));
  EXPECT_FALSE(Client().sendMessageWithSuccessBlock(TLConversationTypePrivate, std::string(), Text("a"), {}, {}, ok, bad));
  EXPECT_FALSE(Client().sendMessageWithSuccessBlock(TLConversationTypePrivate, std::string("t"), nullptr, {}, {}, ok, bad));
  // Lets work already on the send queue run first, so a callback made from there would be counted
  // before the check.
  Client().sendMessageQueue()->Sync([] {});
  EXPECT_EQ(calls, 0);
}

TEST_F(Sending, WhileDisconnectedTheMessageIsStoredFailedAndTheAdapterReportsIt) {
  Client().disconnect(true);
  // A status other than 0 is taken as no longer connected, and the send must not start before
  // that.
  ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() != 0; }));
  Client().sendMessageQueue()->Sync([] {});
  SendLog log;
  auto m = Client().sendMessage(TLConversationTypePrivate, "off", Text("a"), std::nullopt, log.Success(), log.Error());
  ASSERT_GT(m->messageId, 0);
  // Read before any wait: the record is already marked failed when sendMessage returns, while the
  // callback and the returned message's status follow later.
  EXPECT_EQ(Stored(m->messageId).sent_status, 20);
  ASSERT_TRUE(Pump([&] { return log.Ended(); }));
  Flush();  // the returned message is updated on the main queue
  auto calls = log.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The exact error code is left open. Only the kind of entry and the message id are fixed, for
  // example ":7@" within the entry for message 7.
  EXPECT_EQ(calls[0].rfind("error:", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find(":" + std::to_string(m->messageId) + "@"), std::string::npos) << calls[0];
  EXPECT_EQ(m->sentStatus, TLSentStatusFailed);
  EXPECT_TRUE(Published("ppMsgP", "off").empty());
}

// The sender decides the direction: "bob" gives a received message, while "me", the connected
// user, gives a sent one. Nothing in this test may reach the peer.
TEST_F(Sending, InsertsChooseTheDirectionAndRefuseStatusContents) {
  auto in = Client().insertMessage(TLConversationTypePrivate, std::string("ins"), std::string("bob"), 0, Text("a"));
  EXPECT_EQ(in->messageDirection, TLMessageDirectionReceive);
  EXPECT_EQ(in->sentStatus, 0u);
  ASSERT_GT(in->messageId, 0);
  // In the stored record, true stands for received and false for sent.
  EXPECT_TRUE(Stored(in->messageId).direction);
  // Dated as the store dated it, not 0.
  EXPECT_GE(in->sentTime, kStart);
  EXPECT_EQ(in->sentTime, Stored(in->messageId).sent_time);
  EXPECT_EQ(in->receivedTime, Stored(in->messageId).received_time);

  vt_.Advance(10);
  auto own = Client().insertMessage(TLConversationTypePrivate, std::string("ins"), std::string("me"), 0, Text("b"));
  EXPECT_EQ(own->messageDirection, TLMessageDirectionSend);
  EXPECT_EQ(own->sentStatus, 0u);
  ASSERT_GT(own->messageId, 0);
  EXPECT_FALSE(Stored(own->messageId).direction);

  // insertMessage still returns a message for a status content, but with id 0 because nothing is
  // stored. Without a sender it falls back to the connected user.
  auto typing = Client().insertMessage(TLConversationTypePrivate, std::string("ins"), std::nullopt, 10, Typing());
  EXPECT_EQ(typing->messageId, 0);
  EXPECT_EQ(typing->senderUserId.value_or(""), "me");

  // Unlike insertMessage, these two entries answer nil for a status content.
  EXPECT_FALSE(Client().insertOutgoingMessage(TLConversationTypePrivate, "ins", TLSentStatusSent, Typing()));
  EXPECT_FALSE(Client().insertIncomingMessage(TLConversationTypePrivate, "ins", "bob", 0, Typing()));
  // The store takes one message per sender, conversation and moment.
  vt_.Advance(10);
  auto out = Client().insertOutgoingMessage(TLConversationTypePrivate, "ins", TLSentStatusSent, Text("c"));
  ASSERT_TRUE(out);
  ASSERT_GT(out->messageId, 0);
  EXPECT_EQ(Stored(out->messageId).sent_status, 30);
  vt_.Advance(10);
  auto inc = Client().insertIncomingMessage(TLConversationTypePrivate, "ins", "bob", TLReceivedStatusRead, Text("d"));
  ASSERT_TRUE(inc);
  ASSERT_GT(inc->messageId, 0);
  EXPECT_EQ(Stored(inc->messageId).received_status, 1);
  EXPECT_EQ(Stored(inc->messageId).sender_user_id, "bob");
  EXPECT_TRUE(Published("ppMsgP", "ins").empty());
}

TEST_F(Sending, AReadReceiptMarksOwnMessagesUpToItsTimeOrIsRecordedAsOwed) {
  auto saveOwn = [&](const std::string& target) {
    // Moves the clock before each save so that two messages from the same sender do not fall on
    // one moment.
    vt_.Advance(50);
    return Teluma::SaveMessage(target.c_str(), 1, "TL:TxtMsg", "me", R"({"content":"a"})", "", "", 0,
                               uint64_t{30} << 32);
  };
  const int64_t first = saveOwn("rr");
  ASSERT_GT(first, 0);
  // The receipt's time is exactly the first message's time, so the test also shows that the limit
  // is inclusive.
  const int64_t cut = Stored(first).sent_time;
  // The store dates by the service's clock, which each answer sets again:
  // one arriving in between can bring the next save back to the first's
  // moment (refused as the same message) or before it. Saved again until one
  // is dated after the first.
  int64_t later = 0;
  // A refused save gives no positive id, and one dated at or before cut is of no use, so both lead
  // to another try. After ten tries the two assertions below stop the test.
  for (int i = 0; i < 10 && (later <= 0 || Stored(later).sent_time <= cut); ++i) later = saveOwn("rr");
  ASSERT_GT(later, 0);
  ASSERT_GT(Stored(later).sent_time, cut);

  // The group receipt goes first and must add nothing: a single ppMsgP request to "rr" is expected
  // from the two calls.
  Client().sendReadReceiptMessage(TLConversationTypeGroup, "rr", cut);
  Client().sendReadReceiptMessage(TLConversationTypePrivate, "rr", cut);
  ASSERT_TRUE(Pump([&] { return Stored(first).sent_status == 50; }));
  // Dated after cut, so it has to stay at sent while the first message moves to read.
  EXPECT_EQ(Stored(later).sent_status, 30);
  auto sent = Published("ppMsgP", "rr");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Up(sent[0]).GetString("classname"), "TL:ReadNtf");
  EXPECT_TRUE(Requests("ppMsgP").size() >= 1);

  // From here on the peer refuses requests, so the next receipt fails and has to be recorded as
  // owed.
  server_.SetDefaultAnswer(peer::Answer{.status = 1});
  Client().sendReadReceiptMessage(TLConversationTypePrivate, "rr", 1234);
  // Polled because the record is written only after the refusal arrives. Target, type and time
  // must all match, which keeps other owed receipts from passing for this one.
  ASSERT_TRUE(Pump([&] {
    Teluma::ReceiptPendingRecord* out = nullptr;
    int n = 0;
    Teluma::GetPendingReadReceipts(&out, &n);
    bool found = false;
    for (int i = 0; i < n; ++i) {
      found |= out[i].target_id == "rr" && out[i].conversation_type == 1 && out[i].receipt_time == 1234;
    }
    // Each call hands over a new array that the caller has to free, so it is released on every
    // poll.
    delete[] out;
    return found;
  }));
  EXPECT_FALSE(Client().getConversationMessageReceiptStatus(TLConversationTypeGroup));
}

}  // namespace
}  // namespace imtest
