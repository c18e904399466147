// A logged-in core against the messaging-service peer, on virtual time, for
// the tests of the request commands and of incoming messages.
#pragma once

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/core/connection.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/group_commands.h"
#include "messaging/core/message_store.h"
#include "messaging/core/proto_schema.h"
#include "messaging/core/tests/fresh_core.h"
#include "messaging/core/tests/store_test_util.h"
#include "testing/peers/messaging/messaging_peer.h"
#include "testing/support/test_support.h"

namespace Teluma::sessiontest {

using testsupport::Eventually;

// A delivered message as the listener saw it.
struct Delivery {
  // A copy, so it stays readable after the listener call that carried it has returned.
  MessageRecord record;
  // Counts down within one batch: two messages taken from one pull arrive with 1 and then 0, a
  // single push with 0.
  int left = 0;
  bool offline = false;
};

// Collects deliveries for the test's thread to read while the core may still be adding more. Both
// sides take the mutex, and readers get a copy of the list, so a loop over List() is not disturbed
// by a later delivery.
class Deliveries : public MessageListener {
 public:
  void OnReceived(const MessageRecord* m, int left, bool offline) override {
    std::lock_guard<std::mutex> g(mu_);
    list_.push_back({*m, left, offline});
  }
  std::vector<Delivery> List() {
    std::lock_guard<std::mutex> g(mu_);
    return list_;
  }
  size_t Count() { return List().size(); }

 private:
  std::mutex mu_;
  std::vector<Delivery> list_;
};

// Every listener interface at once; each call is written down as text.
class Calls : public PublishAckListener,
              public BizAckListener,
              public TokenListener,
              public UserInfoListener,
              public DiscussionInfoListener,
              public CreateDiscussionListener,
              public ChatroomInfoListener,
              public BlacklistInfoListener,
              public PushSettingListener,
              public AccountListener,
              public HistoryMessageListener {
 public:
  void OnComplete(int status, const char* uid, int64_t time) override {
    Add("OnComplete(" + std::to_string(status) + "," + uid + "," + std::to_string(time) + ")");
  }
  void OnComplete(int status, int value) override {
    Add("OnComplete(" + std::to_string(status) + "," + std::to_string(value) + ")");
  }
  // A failed send comes with an empty uid, so its text reads "OnComplete(405,,<time>)" with
  // nothing between the commas.
  void OnComplete(int status, const char* text) override {
    Add("OnComplete(" + std::to_string(status) + "," + text + ")");
  }
  void OnSuccess(const char* id, const char* name, const char* portrait) override {
    Add(std::string("OnSuccess(") + id + "," + name + "," + portrait + ")");
  }
  void OnSuccess(const DiscussionRecord* d, int count) override {
    // Member ids may be separated by newlines. Escape turns each into '|', so a record stays on
    // one line in a failure report.
    Add("OnSuccess(" + d->discussion_id + "," + d->name + "," + std::to_string(d->conversation_type) + "," +
        d->creator_id + "," + Escape(d->member_ids) + "," + std::to_string(d->invite_status) + ";" +
        std::to_string(count) + ")");
  }
  void OnSuccess(const char* text) override { Add(std::string("OnSuccess(") + Escape(text) + ")"); }
  void OnSuccess(int total, const ChatroomMemberRecord* members, int count) override {
    std::string s = "OnSuccess(" + std::to_string(total) + ",";
    // A null list is written as "null" to tell it from a non-null list of no members. One member
    // u1 who joined at 7, out of 5, gives "OnSuccess(5,u1@7 ;1)", with a space after each member.
    if (members == nullptr) s += "null";
    for (int i = 0; i < count; ++i) s += members[i].user_id + "@" + std::to_string(members[i].join_time) + " ";
    Add(s + ";" + std::to_string(count) + ")");
  }
  void OnSuccess(const char* start, int span) override {
    Add(std::string("OnSuccess(") + start + "," + std::to_string(span) + ")");
  }
  void OnSuccess(const AccountRecord* a, int count) override {
    std::string s = "OnSuccess(";
    for (int i = 0; i < count; ++i) {
      s += a[i].account_id + "/" + a[i].name + "/" + std::to_string(a[i].account_type) + "/" + a[i].portrait_url +
           "/" + a[i].settings + " ";
    }
    Add(s + ";" + std::to_string(count) + ")");
  }
  void OnSuccess(const MessageRecord* m, int count) override {
    // Locks here instead of calling Add, because the page and its entry must appear together: a
    // test that has seen the entry can read Page() at once. Calling Add while holding the lock
    // would lock the same non-recursive mutex twice.
    std::lock_guard<std::mutex> g(mu_);
    page_.assign(m, m + count);
    list_.push_back("OnSuccess(page;" + std::to_string(count) + ")");
  }
  void OnError(int code) override { Add("OnError(" + std::to_string(code) + ")"); }

  std::vector<std::string> List() {
    std::lock_guard<std::mutex> g(mu_);
    return list_;
  }
  std::vector<MessageRecord> Page() {
    std::lock_guard<std::mutex> g(mu_);
    return page_;
  }
  static std::string Escape(std::string s) {
    for (char& c : s)
      if (c == '\n') c = '|';
    return s;
  }

 private:
  // The lock is taken after the text is built, so the overloads above must not hold it when they
  // call this.
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(mu_);
    list_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> list_;
  std::vector<MessageRecord> page_;
};

// Fixture that joins the core, the peer and the virtual clock. A test sets the peer's answers,
// calls Login, drives the core through its public calls, then checks the requests the peer saw,
// the listener's records and the database. Waiting is done by polling, and timers fire only when
// the test moves the clock.
class CoreSession : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1700000000000LL;

  void SetUp() override {
    // Must come before InitClient, since an initialised client of the same key would keep the
    // previous case's folders.
    testsupport::ForgetCore();
    // The peer's side has its own copy of the schema, used to build answers and to read requests
    // back.
    service_.reset(CSchemaEnv::Load(BuiltInSchemaText()).release());
    ASSERT_TRUE(service_);
    client_ = InitClient("app", "com.example", "dev", cache_.c_str(), docs_.c_str());
    ASSERT_NE(client_, nullptr);
    SetMessageListener(&deliveries_);
    // The user id the login reports. Db() has the same "me" in its path, so the two must change
    // together.
    server_.SetConnack(0, std::string("me"));
  }

  void TearDown() override {
    // The connection has to end first: its thread could otherwise still call the listener and the
    // client while they are being taken away.
    EndConnection();
    testsupport::ForgetCore();
  }

  // Disconnects and waits until the connection's thread is gone.
  void EndConnection() {
    // A weak pointer, so that waiting does not itself keep the connection alive. It expires when
    // the last owner lets go.
    std::weak_ptr<CConnection> w = CConnection::Current();
    if (CCoreClient::Current() != nullptr) {
      Disconnect(4);
    } else {
      DisconnectCurrent(4);
    }
    // Each round moves the clock by 500 ms, because the closing thread may be waiting on virtual
    // time. 200 rounds allow 100 s of it.
    for (int i = 0; i < 200 && !w.expired(); ++i) {
      vt_.Advance(500);
      Eventually([&] { return w.expired(); }, 20);
    }
    EXPECT_TRUE(w.expired());
  }

  // Connects as "me" and waits until the pulls of the login are answered
  // (the message pull only when it is expected to succeed).
  void Login(bool sync_succeeds = true) {
    // Counted before connecting, so a test that logs in several times waits for the pull of this
    // login and not for an earlier one.
    const size_t pulls = Requests("pullMsg").size();
    struct Ack : ConnectAckListener {
      // -1 means no callback yet. It is atomic because the callback may run on another thread
      // while this one polls.
      std::atomic<int> code{-1};
      void OnConnectAck(int c, const char*) override { code = c; }
    } ack;
    Connect("tok", "127.0.0.1", server_.Port(), &ack, false);
    ASSERT_TRUE(Eventually([&] { return ack.code.load() != -1; }));
    ASSERT_EQ(ack.code.load(), 0);
    ASSERT_TRUE(Eventually([&] { return client_->AccountsKnown(); }));
    ASSERT_TRUE(WaitForRequests("pullMsg", pulls + 1));
    // With false, the function returns once the pull has been sent, and the synchronisation may
    // still be running. Tests of that state rely on it.
    if (sync_succeeds) {
      ASSERT_TRUE(AdvanceUntil([&] { return !client_->SyncInProgress(); }));
    }
  }

  // Moves the clock in small steps until pred holds.
  bool AdvanceUntil(const std::function<bool()>& pred, int64_t step = 10, int64_t limit = 5000) {
    // The condition is tried before each step, so one that already holds leaves the clock alone.
    // By default the clock moves at most 5010 ms, and the last look comes after the last step.
    for (int64_t moved = 0; moved <= limit; moved += step) {
      if (Eventually(pred, 20)) return true;
      vt_.Advance(step);
    }
    return pred();
  }

  // The requests the peer received on a topic, in order.
  std::vector<peer::RequestInfo> Requests(const std::string& topic) const {
    std::vector<peer::RequestInfo> out;
    // Looks through all frames since the peer started, so counts keep growing over the cases of
    // one test. Callers compare with a count taken earlier.
    for (const auto& rec : server_.Frames()) {
      if (rec.frame.type != peer::kQuery && rec.frame.type != peer::kPublish) continue;
      if (auto r = peer::ParseRequest(rec.frame); r && r->topic == topic) out.push_back(*r);
    }
    return out;
  }
  bool WaitForRequests(const std::string& topic, size_t count) const {
    // Satisfied by more requests than asked for. A test that no further request went out must
    // compare the exact count after a Barrier.
    return Eventually([&] { return Requests(topic).size() >= count; });
  }

  // A payload of the schema read back on the service's side as short text.
  std::string Fields(const std::string& type, const std::string& payload) const {
    PbMessage m = service_->Parse(type, payload.data(), payload.size());
    // A payload that does not parse yields a readable marker, so the comparison fails with the
    // type's name in the message.
    return m.Valid() ? m.Raw()->ShortDebugString() : "<not a " + type + ">";
  }
  PbMessage New(const std::string& type) const { return service_->New(type); }

  // Answers every request on the topic the same way.
  void Answer(const std::string& topic, peer::Answer a) {
    server_.OnTopic(topic, [a](const peer::RequestInfo&) { return a; });
  }
  static peer::Answer Payload(const PbMessage& m, uint16_t status = 0) {
    peer::Answer a;
    a.status = status;
    // The payload is attached whatever the status, so a refusal can carry a body too.
    a.payload = m.Serialize();
    return a;
  }

  // A pulled or pushed message.
  PbMessage Down(PbMessage entry, const std::string& from, int type, const std::string& uid, int64_t time,
                 int status = 0, const std::string& object = "TL:TxtMsg") const {
    return peer::FillDownMessage(entry, from, type, uid, time, status, object);
  }

  storetest::RawDb& Db() {
    // Opened on first use and kept for the rest of the case. The path joins the key given to
    // InitClient and the user id of the login.
    if (!db_) db_ = std::make_unique<storetest::RawDb>(docs_ + "/app/me/storage");
    return *db_;
  }

  // Declared first, so virtual time is in force before the peer and the other members are built
  // and until after they are destroyed.
  testsupport::VirtualTime vt_{kStart};
  std::string docs_ = testsupport::FreshDir("docs");
  std::string cache_ = testsupport::FreshDir("cache");
  peer::MessagingPeer server_;
  std::shared_ptr<const CSchemaEnv> service_;
  Deliveries deliveries_;
  // Not owned. It is the process's client, which TearDown resets.
  CCoreClient* client_ = nullptr;
  std::unique_ptr<storetest::RawDb> db_;
};

}  // namespace Teluma::sessiontest
