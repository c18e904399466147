// Live location sharing against the messaging peer on virtual time, the test
// pumping the main queue.
#include "messaging/client/location/real_time_location.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/im/tests/sending_fixture.h"
#include "platform/foundation/log.h"

namespace imtest {
namespace {

namespace loc = plat::location;
// Times in this file's expectations are milliseconds from this point, so "@500" is half a second
// after the clock's start.
constexpr int64_t kT0 = 1700000000000LL;  // the fixture's clock start

// Every observer call with the clock time it arrived at.
struct Recorder : TLRealTimeLocationObserver {
  // Appends the clock's offset at the moment of the call: "join:u2" recorded one second in becomes
  // "join:u2@1000". The lock lets a callback and Take run on different threads.
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(s + "@" + std::to_string(plat::Clock::NowMs() - kT0));
  }
  void onRealTimeLocationStatusChange(TLLocationShareStatus s) override { add("status:" + std::to_string(s)); }
  // Holds two times: the fix's own stamp, then the arrival added by add(), as in
  // "location:me:39.5,116.25:500@500". The stream prints 39.5 as "39.5", where std::to_string
  // would give "39.500000".
  void onReceiveLocation(const CLLocation& l, const std::string& user) override {
    std::ostringstream o;
    o << "location:" << user << ":" << l.latitude << "," << l.longitude << ":" << (l.timestamp_ms - kT0);
    add(o.str());
  }
  void onParticipantsJoin(const std::string& u) override { add("join:" + u); }
  void onParticipantsQuit(const std::string& u) override { add("quit:" + u); }
  void onUpdateLocationFailed(const std::string& e) override { add("failed:" + e); }
  void onStartRealTimeLocationFailed(int64_t id) override { add("startFailed:" + std::to_string(id)); }
  // Empties the record as it returns it, so an expectation covers just the calls since the
  // previous Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu);
    return std::exchange(calls, {});
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// Collects what the message delegate is handed. Unlike Recorder::Take, List copies without
// clearing, so the sizes a test compares with grow over its whole run.
struct Delivered : TLIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<TLMessage>& m, int32_t, void*) override {
    std::lock_guard<std::mutex> g(mu);
    list.push_back(m);
  }
  std::vector<std::shared_ptr<TLMessage>> List() {
    std::lock_guard<std::mutex> g(mu);
    return list;
  }
  std::mutex mu;
  std::vector<std::shared_ptr<TLMessage>> list;
};

constexpr char kGroup[] = "grp-u2";  // the peer's group of pushes from u2

// Fixture for a connected client whose live location was configured by discovery. Settle runs
// queued work without moving the clock, Step moves the clock, and Pump is needed for whatever
// depends on the peer. Sent and LastSent show what went out, observer_ and delivered_ what came
// back to the application.
class LiveLocation : public SendingFixture {
 protected:
  // Order matters: settings and authorization are reset before the base set-up, and the discovery
  // hook and the peer's default answer are in place before Init and ConnectAndWait, because the
  // discovery answer carries both the peer's address and the live location settings.
  void SetUp() override {
    testsupport::ForgetClient();
    plat::settings::Set("device.system_version", "9.3");
    loc::SetAuthorization(loc::Authorization::kNotDetermined);
    loc::ResetWhenInUseRequestsForTesting();
    // The client connected, with discovery switching live location on.
    ClientFixture::SetUp();
    const std::string server = "127.0.0.1:" + std::to_string(server_.Port());
    // The interval of 1 gives the whole-second ticks the timed tests count on. The distance filter
    // of 7 differs on purpose from the 50 the service ends up with, so a test can tell the two
    // apart.
    peer_http::InstallNaviHook(http_, [server](const std::string&) {
      return peer_http::Answer{.body = peer_http::NaviSuccessXml(
                                   {.server = server,
                                    .uploadServer = "127.0.0.1:1",
                                    .locationJson = std::string(R"({"configure":1,"conversationTypes":[1,2,3],)"
                                                                R"("maxParticipant":5,"refreshInterval":1,)"
                                                                R"("distanceFilter":7})")})};
    });
    server_.SetDefaultAnswer(peer::Answer{.uid = std::string("UID-1")});
    Init();
    ConnectAndWait();
    Client().setReceiveMessageDelegate(delivered_, nullptr);
  }
  std::shared_ptr<TLRealTimeLocationService> Service() { return TLRealTimeLocationService::sharedService(); }

  // The observer is added after the session exists, and Settle does not move the clock, so the
  // delayed report of the initial idle status is still pending on return. It shows up as
  // "status:0" once a test has stepped 500 ms.
  std::shared_ptr<TLRealTimeLocation> Session(const std::string& target = kGroup) {
    auto s = Service()->getRealTimeLocation(TLConversationTypeGroup, target);
    s->addRealTimeLocationObserver(observer_);
    Settle(s);
    return s;
  }
  // Lets what the session's queues and the main queue hold run out.
  void Settle(const std::shared_ptr<TLRealTimeLocation>& s) {
    // One pass drains the session's queue, the service's and then the main queue. Work that a
    // later queue hands back to an earlier one needs another pass, hence the repetition. Replies
    // from the peer are not waited for; callers use Pump for those.
    for (int i = 0; i < 3; ++i) {
      s->stateMachine()->workQueue()->Sync([] {});
      Service()->workQueue()->Sync([] {});
      Flush();
    }
  }
  // Class names of the messages published to the target, in order.
  std::vector<std::string> Sent(const std::string& target = kGroup) {
    // Built afresh from the peer's recorded frames, so the result covers the whole test. Callers
    // compare total sizes or look at the last entry.
    std::vector<std::string> out;
    for (const auto& rec : server_.Frames()) {
      if (rec.frame.type != peer::kPublish) continue;
      auto r = peer::ParseRequest(rec.frame);
      if (!r || r->target_id != target) continue;
      out.push_back(Up(*r).GetString("classname"));
    }
    return out;
  }
  Teluma::PbMessage LastSent(const std::string& classname) {
    // Later matches overwrite earlier ones. With no match the caller gets an empty message, whose
    // fields then fail the comparison. The target is not checked, unlike in Sent.
    Teluma::PbMessage last = service_->New("UpStreamMessage");
    for (const auto& rec : server_.Frames()) {
      if (rec.frame.type != peer::kPublish) continue;
      auto r = peer::ParseRequest(rec.frame);
      if (r && Up(*r).GetString("classname") == classname) last = Up(*r);
    }
    return last;
  }
  void PushGroup(const std::string& object, const std::string& content) {
    // The sender is fixed to u2; tests that need another user hand a message straight to the
    // service instead.
    Push("u2", 3, "", plat::Clock::NowMs(), object, content);
    // An idle peer does not mean the session has handled the push, so callers still pump for its
    // effect. A failed ASSERT here leaves just this helper, and the test goes on.
    ASSERT_TRUE(Pump([&] { return server_.Idle(); }));
  }
  // Moves the clock in 100 ms steps, letting the session settle at each.
  void Step(const std::shared_ptr<TLRealTimeLocation>& s, int64_t ms) {
    // Small steps let a callback due at 700 ms be recorded at 700 rather than at the end of the
    // whole span. An amount that is not a multiple of 100 is rounded up: 250 moves the clock by
    // 300.
    for (int64_t moved = 0; moved < ms; moved += 100) {
      vt_.Advance(100);
      Settle(s);
    }
  }
  // Stamped with the current virtual time, which is why a fix delivered at 500 ms is reported with
  // 500 as its own time.
  static loc::Location Fix(double lat, double lon) {
    loc::Location l;
    l.latitude = lat;
    l.longitude = lon;
    l.timestamp_ms = plat::Clock::NowMs();
    return l;
  }

  std::shared_ptr<Recorder> observer_ = std::make_shared<Recorder>();
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
};

TEST_F(LiveLocation, DiscoveryConfiguresTheServiceAndRegistersTheContents) {
  EXPECT_TRUE(Service()->configured());
  EXPECT_EQ(Service()->allowedConversationTypes(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Service()->maxParticipantsCount(), 5);
  EXPECT_EQ(Service()->timeInterval(), 1.0);
  EXPECT_EQ(Service()->distanceFilter(), 50.0);  // the answer's own filter is not used
  auto* core = Teluma::CCoreClient::Current();
  ASSERT_NE(core, nullptr);
  // The flags come back as an optional, so comparing with 0 also fails for a type that was never
  // registered. For the three names below just the registration is checked.
  EXPECT_EQ(core->MessageTypeFlags("TL:RL"), 0);
  EXPECT_EQ(core->MessageTypeFlags("TL:RLJoin"), 0);
  for (const char* name : {"TL:RLStart", "TL:RLQuit", "TL:RLEnd"}) {
    EXPECT_TRUE(core->MessageTypeFlags(name).has_value()) << name;
  }
}

TEST_F(LiveLocation, RequestsAnswerByConfiguration) {
  std::vector<std::string> got;
  // Returns whether the answer came on the calling thread before the call returned. With no
  // answer, ran keeps the default id, which equals no running thread, and the result is false.
  // Clearing got first makes the comparisons below prove a single answer per request.
  auto request = [&](uint32_t type, const std::string& target) {
    got.clear();
    std::thread::id caller = std::this_thread::get_id(), ran;
    TLRealTimeLocationManager::sharedManager().getRealTimeLocationProxy(
        type, target,
        [&](TLRealTimeLocationProxyPtr p) {
          ran = std::this_thread::get_id();
          got.push_back(p ? "success" : "null");
        },
        [&](TLLocationShareError e) {
          ran = std::this_thread::get_id();
          got.push_back("error:" + std::to_string(e));
        });
    return caller == ran;
  };
  // Switched off, the service answers error 0 although type 3 is in the allowed list.
  Service()->configure(false, {1, 3}, 5, 1, 50);
  EXPECT_TRUE(request(3, "g1"));
  EXPECT_EQ(got, (std::vector<std::string>{"error:0"}));
  Service()->configure(true, {1, 3}, 5, 1, 50);
  EXPECT_TRUE(request(3, "g1"));
  EXPECT_EQ(got, (std::vector<std::string>{"success"}));
  // Type 4 is missing from {1, 3}, which gives error 1 while sharing itself is on.
  EXPECT_TRUE(request(4, "room"));
  EXPECT_EQ(got, (std::vector<std::string>{"error:1"}));
  // A maximum below 1 is reported rather than left unanswered.
  Service()->configure(true, {1, 3}, 0, 1, 50);
  EXPECT_TRUE(request(3, "g1"));
  EXPECT_EQ(got, (std::vector<std::string>{"error:0"}));
}

TEST_F(LiveLocation, DiscussionsAreCheckedAgainstTheMaximum) {
  struct Row {
    const char* name;
    int members;
    uint16_t status;
    std::string want;
  };
  // The maximum is 5 and inclusive: six members give error 2, five pass. In the last row five
  // would fit, but the peer refuses the lookup with status 1, so the answer is error 3.
  const std::vector<Row> rows = {{"six", 6, 0, "error:2"}, {"five", 5, 0, "success"}, {"refused", 5, 1, "error:3"}};
  Service()->configure(true, {2}, 5, 1, 50);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Copied because the peer keeps the handler beyond this iteration; it should hold values, not
    // references into the row.
    const int members = row.members;
    const uint16_t status = row.status;
    server_.OnTopic("dizInf", [this, members, status](const peer::RequestInfo&) {
      Teluma::PbMessage out = service_->New("ChannelInfoOutput");
      out.SetInt("type", 2);
      out.SetString("channelId", "d");
      out.SetString("channelName", "d");
      out.SetString("adminUserId", "me");
      for (int i = 0; i < members; ++i) out.AddString("firstTenUserIds", "m" + std::to_string(i));
      return peer::Answer{.status = status, .payload = out.Serialize()};
    });
    std::mutex mu;
    std::vector<std::string> got;
    // Here the member count has to be fetched from the peer, so the answer comes later and the
    // test pumps for it, unlike the group requests that are answered within the call. Each row has
    // its own target, so no row can be served by an earlier one's lookup.
    TLRealTimeLocationManager::sharedManager().getRealTimeLocationProxy(
        2, std::string("d-") + row.name,
        [&](TLRealTimeLocationProxyPtr) {
          std::lock_guard<std::mutex> g(mu);
          got.push_back("success");
        },
        [&](TLLocationShareError e) {
          std::lock_guard<std::mutex> g(mu);
          got.push_back("error:" + std::to_string(e));
        });
    ASSERT_TRUE(Pump([&] {
      std::lock_guard<std::mutex> g(mu);
      return !got.empty();
    }));
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(got, (std::vector<std::string>{row.want}));
  }
}

TEST_F(LiveLocation, StarterRun) {
  auto s = Session();
  observer_->Take();
  // 1. start.
  s->startRealTimeLocation();
  Settle(s);
  ASSERT_TRUE(Pump([&] { return !Sent().empty(); }));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"TL:RLStart"}));
  EXPECT_EQ(LastSent("TL:RLStart").GetString("pushText"), "你收到一条位置共享消息");
  // The start message is told twice, first as sending and then as sent. The first object must
  // still read Sending afterwards, so the two deliveries cannot share one object that is updated
  // in place.
  ASSERT_TRUE(Pump([&] { return delivered_->List().size() == 2; }));
  EXPECT_EQ(delivered_->List()[0]->sentStatus, TLSentStatusSending);
  EXPECT_EQ(delivered_->List()[1]->sentStatus, TLSentStatusSent);
  EXPECT_TRUE(std::dynamic_pointer_cast<TLRealTimeLocationStartMessage>(delivered_->List()[0]->content) != nullptr);
  // SetUp left the authorization undecided, so starting asks the user once. The tests that
  // authorize or deny beforehand take the other branches.
  EXPECT_EQ(loc::WhenInUseRequests(), 1);
  // Participant changes are reported at once, while status changes reach the observer half a
  // second later; that is why no status is in this list yet.
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"join:me@0"}));
  Step(s, 500);
  // Idle's status from the session's creation arrives after the observer was added.
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"status:0@500", "status:2@500"}));
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusOutgoing);
  // The grant comes after the start. Updates begin on it without a second start call, as the fix
  // delivered next shows.
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  Settle(s);

  // 2. a fix, then a tick sends it.
  loc::DeliverLocation(Fix(39.5, 116.25));
  Settle(s);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"location:me:39.5,116.25:500@500"}));
  // Moves from 500 to 1000 ms, onto the first one-second tick, which publishes the fix.
  Step(s, 500);
  ASSERT_TRUE(Pump([&] { return Sent().size() == 2; }));
  EXPECT_EQ(Sent().back(), "TL:RL");
  EXPECT_NE(LastSent("TL:RL").GetString("content").find("39.5"), std::string::npos);

  // 3. u2 joins.
  PushGroup("TL:RLJoin", "{}");
  ASSERT_TRUE(Pump([&] { return s->getParticipants().size() == 2; }));
  Settle(s);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"join:u2@1000"}));
  ASSERT_TRUE(Pump([&] { return Sent().size() == 3; }));
  EXPECT_EQ(Sent().back(), "TL:RL");  // my location at once
  // The join came at 1000 ms, so its status report is due at 1500. Stopping there also stays short
  // of the next tick at 2000.
  Step(s, 500);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"status:3@1500"}));
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusConnected);
  EXPECT_EQ(s->getParticipants(), (std::vector<std::string>{"me", "u2"}));
  EXPECT_EQ(delivered_->List().size(), 2u);  // the join never reaches the delegate

  // 4. u2's location, stamped at reception.
  PushGroup("TL:RL", R"({"latitude":31.25,"longitude":121.5})");
  ASSERT_TRUE(Pump([&] { return s->getLocation("u2").has_value(); }));
  Settle(s);
  auto calls = observer_->Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "location:u2:31.25,121.5:1500@1500");
  ASSERT_TRUE(s->getLocation("u2").has_value());
  EXPECT_EQ(s->getLocation("u2")->timestamp_ms, plat::Clock::NowMs());

  // 5. quit.
  s->quitRealTimeLocation();
  Settle(s);
  ASSERT_TRUE(Pump([&] { return !Sent().empty() && Sent().back() == "TL:RLQuit"; }));
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"quit:me@1500"}));
  Step(s, 500);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"status:1@2000"}));
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusIncoming);

  // 6. u2 falls silent: its fix came at 1.5 s; the tick at 16 s finds it
  // 14.5 s old and keeps it, the tick at 17 s finds it 15.5 s old.
  const size_t sentBefore = Sent().size();
  // Goes from 2000 to 16500 ms, past the tick at 16 s but not the one at 17 s. The next step
  // reaches 17500, which covers that tick and the status report due half a second after it.
  Step(s, 14500);
  EXPECT_EQ(s->getParticipants(), (std::vector<std::string>{"u2"}));
  EXPECT_TRUE(observer_->Take().empty());
  Step(s, 1000);
  EXPECT_TRUE(s->getParticipants().empty());
  Step(s, 500);
  auto end = observer_->Take();
  EXPECT_EQ(end, (std::vector<std::string>{"quit:u2@17000", "status:0@17500"}));
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusIdle);
  ASSERT_TRUE(Pump([&] { return delivered_->List().size() == 3; }));
  auto finished = delivered_->List()[2];
  EXPECT_TRUE(std::dynamic_pointer_cast<TLRealTimeLocationEndMessage>(finished->content) != nullptr);
  // The finished message is created on this side: it counts as sent by me and has a stored id, yet
  // nothing is published for it.
  EXPECT_EQ(finished->messageDirection, TLMessageDirectionSend);
  EXPECT_GT(finished->messageId, 0);
  EXPECT_EQ(Sent().size(), sentBefore);  // incoming sends nothing and the end is never sent
}

TEST_F(LiveLocation, JoinerRun) {
  auto s = Session();
  observer_->Take();
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  PushGroup("TL:RLStart", "{}");
  ASSERT_TRUE(Pump([&] { return !s->getParticipants().empty(); }));
  Settle(s);
  Step(s, 500);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"join:u2@0", "status:0@500", "status:1@500"}));
  EXPECT_EQ(s->getParticipants(), (std::vector<std::string>{"u2"}));
  ASSERT_TRUE(Pump([&] { return delivered_->List().size() == 1; }));

  s->joinRealTimeLocation();
  Settle(s);
  ASSERT_TRUE(Pump([&] { return !Sent().empty(); }));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"TL:RLJoin"}));
  loc::DeliverLocation(Fix(1.5, 2.5));
  Settle(s);
  Step(s, 1000);
  // Compared with at least two because the number of location messages sent within this second is
  // not the point; the one right after the join must be a location.
  ASSERT_TRUE(Pump([&] { return Sent().size() >= 2; }));
  EXPECT_EQ(Sent()[1], "TL:RL");
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusConnected);

  PushGroup("TL:RLQuit", "{}");
  ASSERT_TRUE(Pump([&] { return s->getParticipants().size() == 1; }));
  Settle(s);
  EXPECT_EQ(s->getParticipants(), (std::vector<std::string>{"me"}));
  // getStatus changes without the clock moving; the half-second delay applies to what observers
  // are told.
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusOutgoing);
  EXPECT_EQ(delivered_->List().size(), 1u);
}

TEST_F(LiveLocation, ShortIntervalLeavesNoTimer) {
  std::vector<std::string> lines;
  std::mutex mu;
  plat::foundation::SetLogCaptureForTesting([&](const std::string& l) {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(l);
  });
  // Half a second is below what the refresh timer accepts, so starting logs an error and leaves
  // the session without a timer. The value is set before the session is created.
  Service()->configure(true, {3}, 5, 0.5, 50);
  auto s = Session();
  s->startRealTimeLocation();
  Settle(s);
  // The capture refers to lines and mu, which are locals, so it is removed before they are read
  // and go out of scope.
  plat::foundation::SetLogCaptureForTesting({});
  std::lock_guard<std::mutex> g(mu);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error, refresh timer is not initialized!"), lines.end());
}

TEST_F(LiveLocation, ObserverAddedTwiceIsHeldOnce) {
  auto s = Session();
  auto other = std::make_shared<Recorder>();
  // Session already added observer_, so the order becomes observer_, other, and after the next
  // line other, observer_. If the second add were kept as well, observer_ would record "join:me@0"
  // twice.
  s->addRealTimeLocationObserver(other);
  s->addRealTimeLocationObserver(observer_);  // moves to the end, once
  observer_->Take();
  s->startRealTimeLocation();
  Settle(s);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"join:me@0"}));
  EXPECT_EQ(other->Take(), (std::vector<std::string>{"join:me@0"}));
}

TEST_F(LiveLocation, ReadsAreSafeWhileMessagesChangeTheParticipants) {
  auto s = Session();
  std::atomic<bool> stop{false};
  // Reads on a second thread throughout the changes. What it sees is not compared with anything; a
  // broken read would show as a crash or in a thread checker.
  std::thread reader([&] {
    while (!stop) {
      auto list = s->getParticipants();
      for (const auto& u : list) (void)s->getLocation(u);
    }
  });
  for (int i = 0; i < 50; ++i) {
    auto m = std::make_shared<TLMessage>();
    m->conversationType = TLConversationTypeGroup;
    m->targetId = std::string(kGroup);
    // Five senders against two alternating message kinds give each user both: u0 shares at i = 0
    // and quits at i = 5. u1 begins with a quit at i = 1, before it ever joined, which must be
    // tolerated.
    m->senderUserId = "u" + std::to_string(i % 5);
    if (i % 2) {
      m->content = TLRealTimeLocationQuitMessage::messageWithExtra(std::nullopt);
    } else {
      loc::Location l;
      l.latitude = i;
      m->content = TLRealTimeLocationStatusMessage::messageWithLocation(l);
    }
    EXPECT_TRUE(Service()->onReceived(m));
  }
  // Settling before stop is set keeps the reader running while the queued messages are still being
  // handled.
  Settle(s);
  stop = true;
  reader.join();
  // A message without live location content is not claimed by the service.
  EXPECT_FALSE(Service()->onReceived(std::make_shared<TLMessage>()));
}

}  // namespace
}  // namespace imtest

namespace imtest {
namespace {

// Walks the less usual transitions in one session. The clock is never stepped, so the delayed
// status reports stay out of the observer's record and the exact call counts below hold.
TEST_F(LiveLocation, StateRows) {
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  auto s = Session();
  // join while idle starts a sharing like start.
  s->joinRealTimeLocation();
  Settle(s);
  ASSERT_TRUE(Pump([&] { return !Sent().empty(); }));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"TL:RLStart"}));
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusOutgoing);
  // a location error while outgoing is forwarded and the state kept.
  observer_->Take();
  loc::DeliverError(loc::Error{});
  Settle(s);
  auto failures = observer_->Take();
  ASSERT_EQ(failures.size(), 1u);
  // rfind with position 0 tests for a prefix; the text of the error is left open.
  EXPECT_EQ(failures[0].rfind("failed:", 0), 0u) << failures[0];
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusOutgoing);
  // Gives the session a location of mine, which entering the connected state below then sends.
  loc::DeliverLocation(Fix(5, 6));
  Settle(s);
  // a location from a new user while outgoing connects; from another new user
  // while connected reports the join and sends my location once.
  PushGroup("TL:RL", R"({"latitude":1,"longitude":2})");
  ASSERT_TRUE(Pump([&] { return s->getStatus() == TLLocationShareStatusConnected; }));
  Settle(s);
  ASSERT_TRUE(Pump([&] { return Sent().size() == 2; }));  // connected's enter sends mine
  observer_->Take();
  auto m = std::make_shared<TLMessage>();
  m->conversationType = TLConversationTypeGroup;
  m->targetId = std::string(kGroup);
  m->senderUserId = std::string("u3");
  loc::Location l;
  l.latitude = 3;
  m->content = TLRealTimeLocationStatusMessage::messageWithLocation(l);
  // Handed straight to the service because PushGroup can speak just for u2. The unknown sender is
  // reported as joined before its location.
  EXPECT_TRUE(Service()->onReceived(m));
  Settle(s);
  ASSERT_TRUE(Pump([&] { return Sent().size() == 3; }));
  EXPECT_EQ(Sent().back(), "TL:RL");
  auto calls = observer_->Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "join:u3@0");
  EXPECT_EQ(calls[1].rfind("location:u3:3,0:", 0), 0u) << calls[1];
  // start while connected changes nothing.
  s->startRealTimeLocation();
  Settle(s);
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusConnected);
  EXPECT_TRUE(observer_->Take().empty());
  // a location error is forwarded and the state kept.
  loc::DeliverError(loc::Error{});
  Settle(s);
  calls = observer_->Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("failed:", 0), 0u) << calls[0];
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusConnected);
}

TEST_F(LiveLocation, RefusedStartReportsItsIdAfterAFifthOfASecondAndEnds) {
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  server_.SetDefaultAnswer(peer::Answer{.status = 1});
  auto s = Session();
  // Lets the initial idle status report run out, so the list below starts with the refused
  // attempt. It also puts the start at 500 ms, from which the later times are counted.
  Step(s, 500);
  observer_->Take();
  s->startRealTimeLocation();
  Settle(s);
  ASSERT_TRUE(Pump([&] { return !delivered_->List().empty(); }));
  const int64_t id = delivered_->List()[0]->messageId;
  // The session is idle before the clock moves on.
  ASSERT_TRUE(Pump([&] { return s->getStatus() == TLLocationShareStatusIdle; }));
  Settle(s);
  Step(s, 500);
  // Counted from 500 ms: the failure follows after 200 and both status reports after 500. Outgoing
  // is still reported although the session has already left it, and there is no "quit:me" for a
  // refused start.
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{"join:me@500", "startFailed:" + std::to_string(id) + "@700",
                                                          "status:2@1000", "status:0@1000"}));
}

// The application hears the start message as sending, then as what the
// service made of it; the store agrees.
TEST_F(LiveLocation, TheStartMessageIsToldSendingThenItsOutcome) {
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  struct Row {
    std::string target;
    uint16_t answer;
    uint32_t outcome;
  };
  // A target per row gives each answer its own session and lets told() separate the rows, since
  // delivered_ keeps the messages of both.
  for (const Row& row : {Row{"grp-accepted", 0, TLSentStatusSent}, Row{"grp-refused", 1, TLSentStatusFailed}}) {
    SCOPED_TRACE(row.target);
    server_.SetDefaultAnswer(peer::Answer{.status = row.answer, .uid = std::string("UID-1")});
    auto s = Session(row.target);
    s->startRealTimeLocation();
    Settle(s);
    // The start messages told (a refused start also ends the session with
    // a finished message).
    auto told = [&] {
      std::vector<std::shared_ptr<TLMessage>> out;
      for (const auto& m : delivered_->List())
        if (m->targetId == row.target && std::dynamic_pointer_cast<TLRealTimeLocationStartMessage>(m->content))
          out.push_back(m);
      return out;
    };
    ASSERT_TRUE(Pump([&] { return told().size() == 2; }));
    Settle(s);
    auto list = told();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->sentStatus, TLSentStatusSending);
    EXPECT_EQ(list[1]->sentStatus, row.outcome);
    EXPECT_GT(list[0]->messageId, 0);
    // The same id in both deliveries shows that the stored message was updated and no second one
    // was added.
    EXPECT_EQ(list[1]->messageId, list[0]->messageId);
    EXPECT_EQ(Stored(list[0]->messageId).sent_status, static_cast<int>(row.outcome));
    s->quitRealTimeLocation();
    // Runs out the delayed status reports of this row before the next session uses the same
    // observer.
    Step(s, 500);
  }
}

TEST_F(LiveLocation, DeniedAuthorisationStartsNoUpdates) {
  loc::SetAuthorization(loc::Authorization::kDenied);
  auto s = Session();
  s->startRealTimeLocation();
  Settle(s);
  loc::DeliverLocation(Fix(1, 1));
  Settle(s);
  // The fix is offered but not kept, as a denied authorization never started the updates. Nor is
  // the user asked again, since the decision has been made.
  EXPECT_FALSE(s->getLocation("me").has_value());
  EXPECT_EQ(loc::WhenInUseRequests(), 0);
}

}  // namespace
}  // namespace imtest

namespace imtest {
namespace {

// Builds a group message from a chosen sender for direct use with onReceived, which gets round
// both the peer and PushGroup's fixed u2.
std::shared_ptr<TLMessage> FromUser(const std::string& user, std::shared_ptr<TLMessageContent> content) {
  auto m = std::make_shared<TLMessage>();
  m->conversationType = TLConversationTypeGroup;
  m->targetId = std::string(kGroup);
  m->senderUserId = user;
  m->content = std::move(content);
  return m;
}

// Longitude and timestamp keep their defaults; the service stamps the location when it takes it
// in.
std::shared_ptr<TLMessageContent> At(double lat) {
  loc::Location l;
  l.latitude = lat;
  return TLRealTimeLocationStatusMessage::messageWithLocation(l);
}

TEST_F(LiveLocation, AStartRefusedOnceConnectedLeavesTheOthersSharing) {
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  // The 2-second delay leaves room for u2 to connect while my start is still unanswered.
  server_.SetDefaultAnswer(peer::Answer{.status = 1, .delay_ms = 2000});
  auto s = Session();
  observer_->Take();
  s->startRealTimeLocation();
  Settle(s);
  ASSERT_TRUE(Pump([&] { return !delivered_->List().empty() && !Sent().empty(); }));
  const int64_t id = delivered_->List()[0]->messageId;
  // u2 shares before the refusal comes back.
  EXPECT_TRUE(Service()->onReceived(FromUser("u2", At(4))));
  Settle(s);
  ASSERT_EQ(s->getStatus(), TLLocationShareStatusConnected);
  Step(s, 1000);
  observer_->Take();
  // Past the refusal's 2 s on the clock the peer sends it; from there it
  // travels in real time, which a crowded machine can stretch.
  Step(s, 2500);
  ASSERT_TRUE(testsupport::PollFor(
      [&] {
        Settle(s);
        return s->getStatus() == TLLocationShareStatusIncoming;
      },
      30000));
  Step(s, 1000);
  // Times depend on when the delayed refusal is read; the order does not:
  // my quit at once, the failure 0.2 s and the status 0.5 s later.
  std::vector<std::string> calls;
  for (const auto& c : observer_->Take()) calls.push_back(c.substr(0, c.find('@')));
  EXPECT_EQ(calls, (std::vector<std::string>{"quit:me", "startFailed:" + std::to_string(id), "status:1"}));
  EXPECT_EQ(s->getParticipants(), (std::vector<std::string>{"u2"}));
}

// Authorization is still undecided, as SetUp left it, yet the fix is accepted: on 7.1 updates
// start directly, where 9.3 would first ask. The setting is changed before the session is created.
TEST_F(LiveLocation, OnTheOlderSystemUpdatesStartWithoutAskingForAuthorisation) {
  plat::settings::Set("device.system_version", "7.1");
  auto s = Session();
  observer_->Take();
  s->startRealTimeLocation();
  Settle(s);
  loc::DeliverLocation(Fix(8, 9));
  Settle(s);
  EXPECT_EQ(loc::WhenInUseRequests(), 0);
  ASSERT_TRUE(s->getLocation("me").has_value());
  EXPECT_EQ(s->getLocation("me")->latitude, 8);
}

TEST_F(LiveLocation, ASilentUserIsKeptAtFifteenSecondsAndDroppedAtSixteen) {
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  auto s = Session();
  s->startRealTimeLocation();
  Settle(s);
  Step(s, 1000);  // the first tick has run
  EXPECT_TRUE(Service()->onReceived(FromUser("u2", At(4))));
  Settle(s);
  ASSERT_EQ(s->getStatus(), TLLocationShareStatusConnected);
  ASSERT_EQ(s->getLocation("u2")->timestamp_ms, plat::Clock::NowMs());
  observer_->Take();
  // The fix is from 1000 ms and this stops at 16000. An age of exactly 15 s is kept, so the limit
  // is exceeded at the next tick, at 17000.
  Step(s, 15000);  // the tick at which its fix is exactly 15 s old
  EXPECT_EQ(s->getParticipants(), (std::vector<std::string>{"me", "u2"}));
  Step(s, 1000);
  EXPECT_EQ(s->getParticipants(), (std::vector<std::string>{"me"}));
  auto calls = observer_->Take();
  // Searched for rather than compared as a whole, because the delayed report of the connected
  // status is in the same record.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "quit:u2@17000"), calls.end()) << ::testing::PrintToString(calls);
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusOutgoing);
}

TEST_F(LiveLocation, AJoinerWithTwoOthersStaysConnectedWhenOneQuits) {
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  auto s = Session();
  EXPECT_TRUE(Service()->onReceived(FromUser("u2", TLRealTimeLocationStartMessage::messageWithExtra(std::nullopt))));
  EXPECT_TRUE(Service()->onReceived(FromUser("u3", TLRealTimeLocationJoinMessage::messageWithExtra(std::nullopt))));
  Settle(s);
  ASSERT_EQ(s->getStatus(), TLLocationShareStatusIncoming);
  s->joinRealTimeLocation();
  Settle(s);
  ASSERT_EQ(s->getStatus(), TLLocationShareStatusConnected);
  // One other user remains, so the session stays connected. In JoinerRun the last other one quits,
  // and the same message leads to outgoing.
  EXPECT_TRUE(Service()->onReceived(FromUser("u2", TLRealTimeLocationQuitMessage::messageWithExtra(std::nullopt))));
  Settle(s);
  EXPECT_EQ(s->getStatus(), TLLocationShareStatusConnected);
  auto people = s->getParticipants();
  // Sorted so that the check does not depend on the order in which participants are listed.
  std::sort(people.begin(), people.end());
  EXPECT_EQ(people, (std::vector<std::string>{"me", "u3"}));
}

}  // namespace
}  // namespace imtest
