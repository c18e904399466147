// Sending, receiving, synchronising and paging remote history against the
// messaging-service peer, on virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/core/message_commands.h"
#include "messaging/core/result_codes.h"
#include "messaging/core/tests/core_session.h"

namespace Teluma::sessiontest {
namespace {

// Adds a way to know that the core has handled everything sent so far, which makes it possible to
// check that something did not happen.
class MessageFlowTest : public CoreSession {
 protected:
  // A pushed message that nobody stores, delivered in order after whatever
  // the socket thread had before it. It waits for this very message: a count
  // of deliveries can be met by an earlier one still arriving.
  void Barrier() {
    // Each barrier has its own time (1001, 1002 and so on), which tells it from earlier ones.
    const int64_t mark = ++barrier_time_;
    // The type is not registered and the status is 0, so no row is written; sent at QoS 0, it does
    // not move the sync time either. It does reach the listener, so each Barrier adds one to the
    // count of deliveries.
    PbMessage m = Down(New("DownStreamMessage"), "barrier", 1, "", mark, 0, "TL:Barrier");
    server_.SendPublish("s_msg", "", 1, m.Serialize(), 0);
    ASSERT_TRUE(Eventually([&] {
      for (const Delivery& d : deliveries_.List()) {
        if (d.record.sender_user_id == "barrier" && d.record.sent_time == mark) return true;
      }
      return false;
    }));
  }
  // The stored sync time, 0 when none is stored.
  int64_t SyncTime() {
    int64_t t = 0;
    return CMessageStore::Instance().GetSyncTime(&t) ? t : 0;
  }
  // Far below the times used by the tests, so a barrier cannot be taken for one of their messages.
  int64_t barrier_time_ = 1000;
};

peer::Answer StatusAnswer(uint16_t status) {
  peer::Answer a;
  a.status = status;
  return a;
}

// The text form of the request a send should produce. Push text and data that are empty must be
// absent from it, not present as empty fields.
std::string Up(const std::string& flags, const std::string& push, const std::string& data) {
  std::string s = "sessionId: " + flags + " classname: \"TL:TxtMsg\" content: \"{}\"";
  if (!push.empty()) s += " pushText: \"" + push + "\"";
  if (!data.empty()) s += " appData: \"" + data + "\"";
  return s;
}

// Kind 1 goes to the S topic at QoS 0, kind 2 to N and other kinds to P, both at QoS 1. Type 4 has
// one topic for all kinds but 1, and types 7 and 8 ignore the kind. Unknown values fall back: kind
// 7 is treated like 3, and types 0 and 9 like type 1.
TEST(MessageRouteTest, TopicAndQosByTypeAndKind) {
  struct Case {
    int type, kind;
    const char* topic;
    int qos;
  } cases[] = {
      {1, 3, "ppMsgP", 1},   {1, 2, "ppMsgN", 1},  {1, 1, "ppMsgS", 0},   {1, 7, "ppMsgP", 1},
      {2, 3, "pdMsgP", 1},   {2, 1, "pdMsgS", 0},  {3, 3, "pgMsgP", 1},   {3, 2, "pgMsgN", 1},
      {4, 3, "chatMsg", 1},  {4, 2, "chatMsg", 1}, {4, 1, "chatMsgS", 0}, {5, 3, "pcMsgP", 1},
      {6, 3, "ppMsgP", 1},   {6, 1, "ppMsgS", 0},  {7, 1, "pmcMsgN", 1},  {7, 3, "pmcMsgN", 1},
      {8, 1, "pmpMsgN", 1},  {8, 2, "pmpMsgN", 1}, {0, 3, "ppMsgP", 1},   {9, 2, "ppMsgN", 1},
  };
  for (const auto& c : cases) {
    MessageRoute r = RouteMessage(c.type, c.kind);
    EXPECT_EQ(r.topic, c.topic) << c.type << "/" << c.kind;
    EXPECT_EQ(r.qos, c.qos) << c.type << "/" << c.kind;
  }
}

TEST_F(MessageFlowTest, SentMessageGoesOutOnItsTopicAndEndsSentWithTheServiceUidAndTime) {
  struct Case {
    int type, kind;
    const char* topic;
    int qos;
    const char* push;
    const char* data;
  } cases[] = {
      {1, 3, "ppMsgP", 1, "", ""},       {1, 1, "ppMsgS", 0, "push", ""}, {2, 2, "pdMsgN", 1, "", "data"},
      {3, 3, "pgMsgP", 1, "p", "d"},     {4, 1, "chatMsgS", 0, "", ""},   {4, 3, "chatMsg", 1, "", ""},
      {5, 3, "pcMsgP", 1, "", ""},       {6, 2, "ppMsgN", 1, "", ""},     {7, 1, "pmcMsgN", 1, "", ""},
      {8, 3, "pmpMsgN", 1, "", ""},
  };
  Login();
  // The same 3 is expected as sessionId in the request.
  RegisterMessageType("TL:TxtMsg", 3);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    ++n;
    const std::string target = "t" + std::to_string(n);
    // The 10 sits in the upper 32 bits of the last argument. It is the sent status of a message on
    // its way, which becomes 30 once acknowledged or 20 once failed.
    const int64_t id = SaveMessage(target.c_str(), c.type, "TL:TxtMsg", "me", "{}", "", "", 0, uint64_t{10} << 32);
    ASSERT_GT(id, 0);
    peer::Answer a;
    a.uid = "uid-" + std::to_string(n);
    a.date = 1700000100 + n;
    a.millis = 250;
    // Holds the answer back until the clock is moved, so the stored status can be read while the
    // send is still open.
    a.delay_ms = 1000;
    const size_t before = Requests(c.topic).size();
    Answer(c.topic, a);
    Calls calls;
    SendMessage(target.c_str(), c.type, c.kind, "TL:TxtMsg", "{}", c.push, c.data, id, &calls);
    ASSERT_TRUE(WaitForRequests(c.topic, before + 1));
    peer::RequestInfo r = Requests(c.topic)[before];
    EXPECT_EQ(r.type, peer::kPublish);
    EXPECT_EQ(r.qos, c.qos);
    EXPECT_EQ(r.target_id, target);
    EXPECT_EQ(Fields("UpStreamMessage", r.payload), Up("3", c.push, c.data));
    MessageRecord stored;
    ASSERT_EQ(GetMessage(id, &stored), 1);
    // Certain to be read before the answer, since the clock has not moved yet.
    EXPECT_EQ(stored.sent_status, 10);

    vt_.Advance(1000);
    ASSERT_TRUE(Eventually([&] { return !calls.List().empty(); }));
    // The service sends seconds and milliseconds apart. For the first case 1700000101 s and 250 ms
    // make 1700000101250.
    const int64_t time = (1700000100LL + n) * 1000 + 250;
    EXPECT_EQ(calls.List(), std::vector<std::string>{"OnComplete(0," + *a.uid + "," + std::to_string(time) + ")"});
    ASSERT_EQ(GetMessage(id, &stored), 1);
    EXPECT_EQ(stored.sent_status, 30);
    EXPECT_EQ(stored.sent_time, time);
    EXPECT_EQ(stored.message_uid, *a.uid);
  }
}

TEST_F(MessageFlowTest, FailedSendMarksTheMessageFailedAndReportsItsStoredTime) {
  struct Case {
    const char* name;
    bool reply;
    uint16_t status;
    int expected;
  } cases[] = {
      {"refused by the service", true, 405, 405},
      {"no answer", false, 0, kErrResponseTimeout},
  };
  Login();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string("bob-") + (c.reply ? "a" : "b");
    const int64_t id = SaveMessage(target.c_str(), 1, "TL:TxtMsg", "me", "{}", "", "", 0, uint64_t{10} << 32);
    // Read before sending: a failed send has no service time, so the report must repeat this one.
    const int64_t stored_time = GetMessageSendTime(id);
    ASSERT_GT(stored_time, 0);
    peer::Answer a;
    a.reply = c.reply;
    a.status = c.status;
    Answer("ppMsgP", a);
    Calls calls;
    SendMessage(target.c_str(), 1, 3, "TL:TxtMsg", "{}", nullptr, nullptr, id, &calls);
    if (!c.reply) {
      ASSERT_TRUE(WaitForRequests("ppMsgP", 1));
      // No answer will come, so the timeout has to fire on the clock; 31 s are enough to reach it.
      vt_.Advance(31000);
    }
    ASSERT_TRUE(Eventually([&] { return !calls.List().empty(); }));
    EXPECT_EQ(calls.List(),
              std::vector<std::string>{"OnComplete(" + std::to_string(c.expected) + ",," + std::to_string(stored_time) +
                                       ")"});
    MessageRecord stored;
    ASSERT_EQ(GetMessage(id, &stored), 1);
    // The row is kept and marked 20, so the message can still be found after the failure.
    EXPECT_EQ(stored.sent_status, 20);
  }
  // Without a local id the failure reports time 0.
  Calls calls;
  Answer("ppMsgP", StatusAnswer(7));
  SendMessage("bob", 1, 3, "TL:TxtMsg", "{}", nullptr, nullptr, 0, &calls);
  ASSERT_TRUE(Eventually([&] { return !calls.List().empty(); }));
  EXPECT_EQ(calls.List(), std::vector<std::string>{"OnComplete(7,,0)"});
}

// The user's own message, sent from another device, comes in two steps: the message itself, then
// the acknowledgement the service gave it. The core stores the row on the first and tells the
// listener on the second, or removes the row if the service refused the message.
TEST_F(MessageFlowTest, EchoedOwnMessageIsStoredSentAndFinishedByItsAcknowledgement) {
  struct Case {
    const char* name;
    uint16_t status;
    bool kept;
  } cases[] = {{"accepted", 0, true}, {"refused", 3, false}};
  Login();
  RegisterMessageType("TL:TxtMsg", 3);
  uint16_t message_id = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string("friend-") + c.name;
    PbMessage up = New("UpStreamMessage");
    up.SetString("classname", "TL:TxtMsg");
    up.SetString("content", "{\"content\":\"from my phone\"}");
    up.SetString("pushText", "push");
    // The id links this message with the PUBACK sent further down.
    server_.SendPublish("ppMsgP", target, message_id, up.Serialize(), 1, true);
    // The test reads the database only while the core is not writing.
    Barrier();
    const std::string count_sql = "SELECT COUNT(*) FROM TLT_MESSAGE WHERE target_id='" + target + "'";
    ASSERT_EQ(Db().Value(count_sql), "1");
    // Already stored as sent (30), outgoing (0) and from the logged-in user, before the
    // acknowledgement has come.
    EXPECT_EQ(Db().Value("SELECT send_status||'/'||message_direction||'/'||sender_id FROM TLT_MESSAGE WHERE "
                         "target_id='" + target + "'"),
              "30/0/me");
    for (const Delivery& d : deliveries_.List()) EXPECT_NE(d.record.target_id, target);  // held back
    // Taken after the Barrier, whose own delivery is therefore already in the count.
    const size_t before = deliveries_.Count();
    // The acknowledgement of the echo: date and milliseconds, status, UID.
    peer::BodyWriter w;
    // Order of the fields: id, seconds, status, milliseconds, uid. 1700000500 s and 42 ms give the
    // 1700000500042 expected below.
    w.U16(message_id).U32(1700000500).U16(c.status).U16(42).Str("svc-uid");
    server_.SendFrame(peer::kPuback, w.bytes(), 0, true);
    if (c.kept) {
      ASSERT_TRUE(Eventually([&] { return deliveries_.Count() == before + 1; }));
      Delivery d = deliveries_.List().back();
      EXPECT_EQ(d.record.target_id, target);
      EXPECT_EQ(d.record.message_uid, "svc-uid");
      EXPECT_EQ(d.record.sent_time, 1700000500042LL);
      EXPECT_FALSE(d.record.direction);
      EXPECT_EQ(d.record.push_content, "push");
      // The row exists from the first step, so the delivery carries its local id.
      EXPECT_GT(d.record.message_id, 0);
      EXPECT_EQ(Db().Value("SELECT extra_column5||'/'||send_time||'/'||send_status FROM TLT_MESSAGE WHERE target_id='" +
                           target + "'"),
                "svc-uid/1700000500042/30");
    } else {
      // Nothing is delivered for a refused echo, so the barrier is what shows that the
      // acknowledgement has been handled.
      Barrier();
      EXPECT_EQ(deliveries_.Count(), before + 1);  // the barrier only
      EXPECT_EQ(Db().Value(count_sql), "0");
    }
    // A new id per case keeps the second acknowledgement from matching the first message.
    ++message_id;
  }
}

TEST_F(MessageFlowTest, PullAnswerDeliversWhatTheStoreTookWithLeftCounts) {
  PbMessage answer = New("HistoryMessagesOuput");
  answer.SetInt("syncTime", 1700000009000);
  // The type is not registered in this test; status 0x10 is what makes the store take these
  // messages.
  Down(answer.AddEntry("list"), "ann", 1, "m-1", 1700000001000, 0x10);
  Down(answer.AddEntry("list"), "ann", 1, "m-1", 1700000002000, 0x10);  // the store refuses a known UID
  Down(answer.AddEntry("list"), "ben", 1, "m-3", 1700000003000, 0x10);
  // Set before Login, because the login itself sends the pull.
  Answer("pullMsg", Payload(answer));
  Login();
  ASSERT_TRUE(AdvanceUntil([&] { return deliveries_.Count() == 2; }));
  auto list = deliveries_.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].record.message_uid, "m-1");
  // The count covers only what the store took: three entries, one refused, so 1 and then 0.
  EXPECT_EQ(list[0].left, 1);
  EXPECT_EQ(list[1].record.message_uid, "m-3");
  EXPECT_EQ(list[1].left, 0);
  for (const auto& d : list) {
    EXPECT_TRUE(d.offline);
    EXPECT_GT(d.record.message_id, 0);
    EXPECT_TRUE(d.record.direction);
  }
  auto requests = Requests("pullMsg");
  ASSERT_EQ(requests.size(), 1u);
  // A first pull starts from time 0 and has isPull 1. Pulls started later by a notification or by
  // the worker have isPull 0.
  EXPECT_EQ(Fields("SyncRequestMsg", requests[0].payload), "syncTime: 0 ispolling: 0 isPull: 1");
  // Waited for, since the time may be stored after the last delivery has been seen.
  ASSERT_TRUE(AdvanceUntil([&] { return SyncTime() == 1700000009000; }));
  EXPECT_EQ(Db().Value("SELECT COUNT(*) FROM TLT_MESSAGE"), "2");
}

// A registered type decides alone: flags 0 keep a message out of the store even with status 0x30.
// For an unregistered type, status 0x10 stores the message and 0x20 on top also counts it as
// unread. Status 0x02 shows up as received status 8. The listener is told in each case.
TEST_F(MessageFlowTest, PushedMessagesAreStoredByRegistryOrStatus) {
  struct Case {
    const char* name;
    int flags;  // -1: not registered
    int status;
    bool stored;
    bool unread;
    int received_status;
  } cases[] = {
      {"unregistered, plain", -1, 0, false, false, 0},
      {"unregistered, stored by status", -1, 0x10, true, false, 0},
      {"unregistered, stored and counted by status", -1, 0x30, true, true, 0},
      {"registered not stored", 0, 0x30, false, false, 0},
      {"registered stored and counted", 3, 0, true, true, 0},
      {"service flag", 1, 0x02, true, false, 8},
  };
  Login();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new type per case, so registering one does not affect the others.
    const std::string object = "TL:Kind" + std::to_string(++n);
    if (c.flags >= 0) RegisterMessageType(object.c_str(), c.flags);
    // A new sender per case starts a new conversation, so its counts begin at 0.
    const std::string from = "sender" + std::to_string(n);
    PbMessage m = Down(New("DownStreamMessage"), from, 1, "p-" + std::to_string(n), 1700000000000 + n, c.status,
                       object);
    const size_t before = deliveries_.Count();
    server_.SendPublish("s_msg", "", 1, m.Serialize(), 0);
    ASSERT_TRUE(Eventually([&] { return deliveries_.Count() == before + 1; }));
    Delivery d = deliveries_.List().back();
    EXPECT_EQ(d.record.object_name, object);
    EXPECT_EQ(d.record.sender_user_id, from);
    EXPECT_EQ(d.record.received_status, c.received_status);
    EXPECT_EQ(d.left, 0);
    EXPECT_FALSE(d.offline);
    if (c.stored) {
      EXPECT_GT(d.record.message_id, 0);
    } else {
      // An unstored message has no row and therefore no local id.
      EXPECT_EQ(d.record.message_id, 0);
    }
    EXPECT_EQ(GetMessageCount(from.c_str(), 1), c.stored ? 1 : 0);
    EXPECT_EQ(GetUnreadCount(from.c_str(), 1), c.unread ? 1 : 0);
  }
}

TEST_F(MessageFlowTest, PushedMessageMovesTheSyncTimeExceptDuringTheFirstSynchronisation) {
  peer::Answer silent;
  // Without an answer the first synchronisation stays open for as long as the test needs it.
  silent.reply = false;
  Answer("pullMsg", silent);
  Login(false);
  auto push = [&](int qos, int status, int64_t time) {
    PbMessage m = Down(New("DownStreamMessage"), "ann", 1, "", time, status, "TL:Plain");
    server_.SendPublish("s_msg", "", 1, m.Serialize(), qos);
  };
  push(1, 0x01, 1700000001000);  // while the first synchronisation after connecting runs
  Barrier();
  // Moving the time now could make the running pull miss older messages; the push is delivered
  // without touching it.
  EXPECT_EQ(SyncTime(), 0);

  // The first synchronisation ends.
  peer::BodyWriter w;
  // A hand-made answer to the open pull, matched by its message id. It has no sync time, so the
  // stored one stays 0 for the cases below.
  w.U16(Requests("pullMsg").back().message_id).U32(1700000000).U16(0).Raw(New("HistoryMessagesOuput").Serialize());
  server_.SendFrame(peer::kQueryack, w.bytes());
  ASSERT_TRUE(Eventually([&] { return !client_->SyncInProgress(); }));
  struct Case {
    // The order matters, because each case starts from the sync time the previous one left. The
    // last needs the 1700000004000 of the third to show that an older time does not lower it.
    int qos, status;
    int64_t time, expected;
  } cases[] = {
      {0, 0x01, 1700000002000, 0},              // QoS 0 does not count
      {1, 0x00, 1700000003000, 0},              // nor a message without the flag
      {1, 0x01, 1700000004000, 1700000004000},  // this one moves it
      {1, 0x01, 1700000003500, 1700000004000},  // never lowered
  };
  for (const auto& c : cases) {
    push(c.qos, c.status, c.time);
    Barrier();
    EXPECT_EQ(SyncTime(), c.expected) << c.time;
  }
}

// A notification that arrives while a pull runs is remembered, not acted on. When the answer
// comes, its sync time is compared with the remembered time: 5000 is older than 7000, so another
// pull follows; 7000 is not, so none does.
TEST_F(MessageFlowTest, NotificationDuringASynchronisationStartsAnotherWhenNeeded) {
  struct Case {
    const char* name;
    int64_t answered;  // the running synchronisation's answer, after base
    size_t pulls;      // pulls after the login's
  } cases[] = {
      {"answer older than the queued notification", 5000, 2},
      {"answer as new as the queued notification", 7000, 1},
  };
  int64_t base = 1700000000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a stored sync time of base + 8000. The larger step makes the times of
    // the second case newer than that; otherwise its notifications would be ignored as old.
    base += 100000;
    Login();
    const size_t login_pulls = Requests("pullMsg").size();
    peer::Answer silent;
    silent.reply = false;
    // From here on the test answers by itself and so decides what arrives before the answer.
    Answer("pullMsg", silent);
    // Answers the newest pull with the sync time, by hand, so that pushed
    // packets may overtake it.
    auto answer_pull = [&](int64_t sync_time) {
      PbMessage answer = New("HistoryMessagesOuput");
      answer.SetInt("syncTime", sync_time);
      peer::BodyWriter w;
      w.U16(Requests("pullMsg").back().message_id).U32(1700000000).U16(0).Raw(answer.Serialize());
      server_.SendFrame(peer::kQueryack, w.bytes());
    };
    auto notify = [&](int64_t time) {
      PbMessage n = New("NotifyMsg");
      n.SetInt("type", 1);
      n.SetInt("time", time);
      server_.SendPublish("s_ntf", "", 1, n.Serialize(), 0);
    };
    notify(base + 4000);  // starts a synchronisation
    ASSERT_TRUE(WaitForRequests("pullMsg", login_pulls + 1));
    notify(base + 7000);  // arrives while it runs
    // Shows that the second notification has been handled, so the unchanged count of pulls means
    // it was held back.
    Barrier();
    EXPECT_EQ(Requests("pullMsg").size(), login_pulls + 1);
    answer_pull(base + c.answered);
    if (c.pulls == 2) {
      ASSERT_TRUE(WaitForRequests("pullMsg", login_pulls + 2));
      // The follow-up continues from the time just received, for the first case 1700000105000.
      EXPECT_EQ(Fields("SyncRequestMsg", Requests("pullMsg").back().payload),
                "syncTime: " + std::to_string(base + c.answered) + " ispolling: 0 isPull: 0");
      // Newer than the remembered 7000, so the chain of pulls ends here.
      answer_pull(base + 8000);
    }
    ASSERT_TRUE(Eventually([&] { return !client_->SyncInProgress(); }));
    Barrier();
    EXPECT_EQ(Requests("pullMsg").size(), login_pulls + c.pulls);
    // An old notification starts nothing.
    notify(base + 1000);
    Barrier();
    EXPECT_EQ(Requests("pullMsg").size(), login_pulls + c.pulls);
    EndConnection();
    // The next round's Login waits for its synchronisation to finish, so pulls must be answered
    // again.
    Answer("pullMsg", peer::Answer{});
  }
}

TEST_F(MessageFlowTest, WorkerForcesASynchronisationAfter180Seconds) {
  Answer("pullMsg", StatusAnswer(1));  // fails: the flag stays set
  Login(false);
  ASSERT_TRUE(WaitForRequests("pullMsg", 1));
  Barrier();
  // The refused pull has been handled and still counts as running, which would block later
  // notifications for good if nothing forced a new one.
  EXPECT_TRUE(client_->SyncInProgress());
  // A notification now is only queued.
  PbMessage n = New("NotifyMsg");
  n.SetInt("type", 1);
  n.SetInt("time", 1700000004000);
  server_.SendPublish("s_ntf", "", 1, n.Serialize(), 0);
  Barrier();
  EXPECT_EQ(Requests("pullMsg").size(), 1u);

  // The forced pull has to succeed, so that the flag is cleared at the end.
  Answer("pullMsg", peer::Answer{});
  vt_.Advance(180000);
  Barrier();
  // At exactly 180 s nothing happens yet; the pull is out after one more second.
  EXPECT_EQ(Requests("pullMsg").size(), 1u);
  vt_.Advance(1000);
  ASSERT_TRUE(WaitForRequests("pullMsg", 2));
  EXPECT_EQ(Fields("SyncRequestMsg", Requests("pullMsg")[1].payload), "syncTime: 0 ispolling: 0 isPull: 0");
  ASSERT_TRUE(Eventually([&] { return !client_->SyncInProgress(); }));
}

TEST_F(MessageFlowTest, ChatRoomNotificationsPullTheRoomUntilItIsQuit) {
  Login();
  Calls join;
  JoinChatRoom("r1", 4, -1, &join, false);
  ASSERT_TRUE(Eventually([&] { return !join.List().empty(); }));
  EXPECT_EQ(join.List(), std::vector<std::string>{"OnComplete(0,,0)"});
  Barrier();
  EXPECT_TRUE(Requests("chrmPull").empty());  // count -1, nothing known: no pull

  PbMessage room = New("HistoryMessagesOuput");
  room.SetInt("syncTime", 1700000006000);
  Down(room.AddEntry("list"), "carol", 4, "c-1", 1700000005000);
  Answer("chrmPull", Payload(room));
  auto notify = [&](int64_t time) {
    // Type 2 names a chat room and leads to a pull of that room. Type 1, used in the tests above,
    // leads to the general message pull.
    PbMessage n = New("NotifyMsg");
    n.SetInt("type", 2);
    n.SetInt("time", time);
    n.SetString("chrmId", "r1");
    server_.SendPublish("s_ntf", "", 1, n.Serialize(), 0);
  };
  const size_t before = deliveries_.Count();
  notify(1700000005000);
  ASSERT_TRUE(WaitForRequests("chrmPull", 1));
  peer::RequestInfo r = Requests("chrmPull")[0];
  EXPECT_EQ(r.target_id, "r1");
  // The time asked for is the one in the notification.
  EXPECT_EQ(Fields("ChrmPullMsg", r.payload), "syncTime: 1700000005000 count: 0");
  // A room has a sync time of its own, taken from the answer to its pull.
  ASSERT_TRUE(AdvanceUntil([&] { return client_->GetChatRoomSyncTime("r1") == 1700000006000; }));
  ASSERT_EQ(deliveries_.Count(), before + 1);
  Delivery d = deliveries_.List()[before];
  // The target is the one in the message entry, not the id of the room that was pulled.
  EXPECT_EQ(d.record.target_id, "grp-carol");
  EXPECT_FALSE(d.offline);

  Calls quit;
  QuitChatRoom("r1", 4, &quit);
  ASSERT_TRUE(Eventually([&] { return !quit.List().empty(); }));
  // Newer than the room's 1700000006000, so its age is no reason to ignore it; the room having
  // been quit is.
  notify(1700000009000);
  Barrier();
  EXPECT_EQ(Requests("chrmPull").size(), 1u);
}

// Each supported conversation type has its own query topic. Types 4, 7 and 8 are refused with
// 33003 before a request goes out, and a refusal by the service becomes 33007 whatever status it
// sent.
TEST_F(MessageFlowTest, HistoryPages) {
  struct Case {
    const char* name;
    int type;
    const char* topic;  // "" when no request may go out
    uint16_t status;
    int entries;
    const char* expected;
  } cases[] = {
      {"private page", 1, "qryPMsg", 0, 2, "OnSuccess(page;2)"},
      {"discussion page", 2, "qryDMsg", 0, 1, "OnSuccess(page;1)"},
      {"empty group page", 3, "qryGMsg", 0, 0, "OnSuccess(page;0)"},
      {"customer service", 5, "qryCMsg", 0, 1, "OnSuccess(page;1)"},
      {"system", 6, "qrySMsg", 0, 1, "OnSuccess(page;1)"},
      {"failure", 1, "qryPMsg", 12, 0, "OnError(33007)"},
      {"chat room", 4, "", 0, 0, "OnError(33003)"},
      {"application public service", 7, "", 0, 0, "OnError(33003)"},
      {"public service", 8, "", 0, 0, "OnError(33003)"},
  };
  Login();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PbMessage page = New("HistoryMessagesOuput");
    for (int i = 0; i < c.entries; ++i) {
      PbMessage e = page.AddEntry("list");
      // The first entry is the user's own and must come back as outgoing, the second as incoming.
      e.SetString("fromUserId", i == 0 ? "me" : "zoe");
      e.SetString("classname", "TL:TxtMsg");
      e.SetString("content", "{}");
      e.SetInt("dataTime", 1600000000000 + i);
      // The second entry has no id, and its record must show an empty uid.
      if (i == 0) e.SetString("msgId", "h-0");
    }
    // Two cases share "qryPMsg", so the request to look at is found by the count before the call.
    const size_t before = *c.topic ? Requests(c.topic).size() : 0;
    if (*c.topic) Answer(c.topic, Payload(page, c.status));
    Calls calls;
    // Returns 1 for the refused types too; their error reaches the caller through the listener.
    EXPECT_EQ(GetRemoteHistoryMessages("conv", c.type, 1650000000000, 20, &calls), 1);
    ASSERT_TRUE(Eventually([&] { return !calls.List().empty(); }));
    EXPECT_EQ(calls.List(), std::vector<std::string>{c.expected});
    if (!*c.topic) continue;
    ASSERT_EQ(Requests(c.topic).size(), before + 1);
    peer::RequestInfo r = Requests(c.topic)[before];
    EXPECT_EQ(r.target_id, "");
    // The conversation is named inside the payload, which is why the request's own target is
    // empty.
    EXPECT_EQ(Fields("HistoryMessageInput", r.payload), "targetId: \"conv\" dataTime: 1650000000000 size: 20");
    auto records = calls.Page();
    if (c.entries == 0) continue;
    EXPECT_EQ(records[0].target_id, "conv");
    EXPECT_EQ(records[0].conversation_type, c.type);
    EXPECT_FALSE(records[0].direction);  // the user's own
    EXPECT_EQ(records[0].message_uid, "h-0");
    EXPECT_EQ(records[0].sent_time, 1600000000000);
    EXPECT_EQ(records[0].sent_status, 30);
    EXPECT_EQ(records[0].received_status, 1);
    // Records of a page have no local row, so their local id is 0.
    EXPECT_EQ(records[0].message_id, 0);
    if (c.entries > 1) {
      EXPECT_TRUE(records[1].direction);
      EXPECT_EQ(records[1].message_uid, "");
      EXPECT_EQ(records[1].sender_user_id, "zoe");
    }
  }
  EXPECT_EQ(Db().Value("SELECT COUNT(*) FROM TLT_MESSAGE WHERE target_id='conv'"), "0");  // pages are not stored
  // Without a listener there is nobody to give the page to, and the call is turned down with 0.
  EXPECT_EQ(GetRemoteHistoryMessages("conv", 1, 0, 20, nullptr), 0);
}

}  // namespace
}  // namespace Teluma::sessiontest
