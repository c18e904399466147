#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

// A namespace of its own: the unity build shares one translation unit between
// test files, and the short helper names here are used elsewhere too.
namespace msg_test {

using namespace _zenmo_vi;

namespace {

struct Call {
  std::string who;
  void* ptr;
  unsigned msgId;
  int wParam;
  long lParam;
  bool onMain;
  bool operator==(const Call&) const = default;
};

struct Log {
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<Call> Take() {
    std::lock_guard<std::mutex> g(mu);
    return std::exchange(calls, {});
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(mu);
    return calls.size();
  }
};

class Recorder : public vi_map::CVMsgObserver {
 public:
  Recorder(Log* log, std::string name, int result = 0) : log_(log), name_(std::move(name)), result_(result) {}
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    {
      std::lock_guard<std::mutex> g(log_->mu);
      log_->calls.push_back({name_, ptr, msgId, wParam, lParam, plat::dispatch::IsMainThread()});
    }
    if (onUpdate) onUpdate();
    return result_;
  }
  std::function<void()> onUpdate;

 private:
  Log* log_;
  std::string name_;
  int result_;
};

std::vector<std::string> Who(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.who);
  return out;
}

void Mark(const char* name) { ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(name); }

class MsgBusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVMsg::GlobalInit(), 1); }
  void TearDown() override {
    plat::dispatch::RunUntilIdle();
    CVMsg::GlobalUnInit();
  }
  Log log;
};

}  // namespace

TEST_F(MsgBusTest, AttachRefusesDuplicatesInvalidIdsAndNull) {
  Recorder a(&log, "a"), all(&log, "all");
  EXPECT_EQ(CVMsg::AttachMsgObserver(40, &a), 1);
  EXPECT_EQ(CVMsg::AttachMsgObserver(40, &a), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(41, &a), 1);
  EXPECT_EQ(CVMsg::AttachMsgObserver(16, &a), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(3, &a), 0);
  EXPECT_EQ(CVMsg::AttachMsgObserver(40, nullptr), 0);
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(nullptr), 0);
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&all), 1);
  for (unsigned id : {17u, 40u, 65289u}) EXPECT_EQ(CVMsg::AttachMsgObserver(id, &all), 0) << id;

  EXPECT_EQ(CVMsg::DetachMsgObserver(40, &a), 1);
  EXPECT_EQ(CVMsg::DetachMsgObserver(40, &a), 0);
  EXPECT_EQ(CVMsg::DetachAllMsgsObserver(&a), 1);  // the entry for 41
  EXPECT_EQ(CVMsg::DetachAllMsgsObserver(&a), 0);
  EXPECT_EQ(CVMsg::RemoveAllObservers(), 1);
  EXPECT_EQ(CVMsg::SendMessage(40, 0, 0, nullptr), 0);
}

TEST_F(MsgBusTest, AttachAllLeavesOneEntryForAllIdsAtTheEnd) {
  Recorder a(&log, "a"), b(&log, "b");
  CVMsg::AttachMsgObserver(40, &a);
  CVMsg::AttachMsgObserver(41, &a);
  CVMsg::AttachMsgObserver(40, &b);
  EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&a), 1);
  EXPECT_EQ(CVMsg::SendMessage(40, 1, 2, nullptr), 1);
  EXPECT_EQ(Who(log.Take()), (std::vector<std::string>{"b", "a"}));  // one call for a, after b
  EXPECT_EQ(CVMsg::SendMessage(99, 0, 0, nullptr), 1);
  EXPECT_EQ(Who(log.Take()), std::vector<std::string>{"a"});
  EXPECT_EQ(CVMsg::DetachMsgObserver(40, &a), 0);  // only the all-ids entry is left
  EXPECT_EQ(CVMsg::DetachMsgObserver(16, &a), 1);
}

TEST_F(MsgBusTest, SendDeliversInAttachmentOrderUntilAnObserverStopsIt) {
  struct Case {
    int firstResult;
    std::vector<std::string> called;
  };
  for (const Case& c : {Case{1, {"first"}}, Case{0, {"first", "second", "all"}}}) {
    SCOPED_TRACE(c.firstResult);
    CVMsg::RemoveAllObservers();
    Recorder first(&log, "first", c.firstResult), second(&log, "second"), all(&log, "all"), other(&log, "other");
    CVMsg::AttachMsgObserver(40, &first);
    CVMsg::AttachMsgObserver(41, &other);
    CVMsg::AttachMsgObserver(40, &second);
    CVMsg::AttachAllMsgsObserver(&all);
    int object = 0;
    EXPECT_EQ(CVMsg::SendMessage(40, 7, 8, &object), 1);
    std::vector<Call> calls = log.Take();
    EXPECT_EQ(Who(calls), c.called);
    for (const Call& call : calls) {
      EXPECT_EQ(call.ptr, &object);
      EXPECT_EQ(call.msgId, 40u);
      EXPECT_EQ(call.wParam, 7);
      EXPECT_EQ(call.lParam, 8);
    }
  }
  CVMsg::RemoveAllObservers();
  Recorder only41(&log, "41");
  CVMsg::AttachMsgObserver(41, &only41);
  EXPECT_EQ(CVMsg::SendMessage(42, 0, 0, nullptr), 0);
  EXPECT_EQ(CVMsg::SendMessage(16, 0, 0, nullptr), 0);
  EXPECT_EQ(log.Size(), 0u);
}

TEST_F(MsgBusTest, ObserversMayChangeTheBusWhileItDelivers) {
  Recorder late(&log, "late"), second(&log, "second"), third(&log, "third");
  Recorder first(&log, "first");
  first.onUpdate = [&] {
    CVMsg::DetachMsgObserver(50, &first);  // must not cost the next one its turn
    CVMsg::DetachMsgObserver(50, &third);  // detached before its turn: not called
    CVMsg::AttachMsgObserver(50, &late);   // not seen by this delivery
    EXPECT_EQ(CVMsg::SendMessage(60, 0, 0, nullptr), 1);
  };
  CVMsg::AttachMsgObserver(50, &first);
  CVMsg::AttachMsgObserver(50, &second);
  CVMsg::AttachMsgObserver(60, &second);
  CVMsg::AttachMsgObserver(50, &third);
  EXPECT_EQ(CVMsg::SendMessage(50, 0, 0, nullptr), 1);
  std::vector<Call> calls = log.Take();
  ASSERT_EQ(Who(calls), (std::vector<std::string>{"first", "second", "second"}));
  EXPECT_EQ(calls[1].msgId, 60u);  // the nested send ran inside the first call
  EXPECT_EQ(calls[2].msgId, 50u);
  EXPECT_EQ(CVMsg::SendMessage(50, 0, 0, nullptr), 1);
  EXPECT_EQ(Who(log.Take()), (std::vector<std::string>{"second", "late"}));
}

TEST_F(MsgBusTest, PostedLParamIsCutTo32BitsAndSentOneIsNot) {
  Recorder all(&log, "all");
  CVMsg::AttachAllMsgsObserver(&all);
  struct Case {
    long lParam;
    long posted;
  };
  const Case cases[] = {
      {0x100000005L, 5}, {-1, 4294967295L}, {7, 7}, {0x80000000L, 0x80000000L}, {-0x100000000L, 0},
  };
  int object = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lParam);
    // Posted from a worker thread, delivered on the main queue.
    std::thread poster([&] { EXPECT_TRUE(CVMsg::PostMessage(70, -3, c.lParam, &object)); });
    poster.join();
    EXPECT_EQ(log.Size(), 0u);  // nothing before the main queue runs
    ASSERT_TRUE(testsupport::Eventually([&] { return log.Size() == 1; }));
    EXPECT_EQ(log.Take()[0], (Call{"all", &object, 70, -3, c.posted, true}));

    EXPECT_EQ(CVMsg::SendMessage(70, -3, c.lParam, &object), 1);
    EXPECT_EQ(log.Take()[0], (Call{"all", &object, 70, -3, c.lParam, true}));
  }
}

TEST_F(MsgBusTest, PostRefusesLowIdsAndKeepsOrder) {
  Recorder all(&log, "all");
  CVMsg::AttachAllMsgsObserver(&all);
  EXPECT_FALSE(CVMsg::PostMessage(16, 0, 0, nullptr));
  EXPECT_FALSE(CVMsg::PostMessage(0, 0, 0, nullptr));
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(CVMsg::PostMessage(100 + i, i, i, nullptr));
  plat::dispatch::RunUntilIdle();
  std::vector<Call> calls = log.Take();
  ASSERT_EQ(calls.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(calls[i].msgId, static_cast<unsigned>(100 + i));
}

// A sender that goes takes its undelivered posts with it: an object made
// later at its address must not get them. Others' posts, sent messages and
// posts after the forget still arrive.
TEST_F(MsgBusTest, AForgottenSendersQueuedPostsAreDropped) {
  Recorder all(&log, "all");
  CVMsg::AttachAllMsgsObserver(&all);
  int gone = 0;
  int other = 0;
  EXPECT_TRUE(CVMsg::PostMessage(90, 1, 0, &gone));
  EXPECT_TRUE(CVMsg::PostMessage(90, 2, 0, &other));
  EXPECT_TRUE(CVMsg::PostMessage(90, 3, 0, &gone));
  EXPECT_TRUE(CVMsg::PostMessage(90, 4, 0, nullptr));
  CVMsg::ForgetSender(&gone);
  CVMsg::ForgetSender(nullptr);
  EXPECT_TRUE(CVMsg::PostMessage(90, 5, 0, &gone));
  EXPECT_EQ(CVMsg::SendMessage(90, 6, 0, &gone), 1);
  plat::dispatch::RunUntilIdle();
  std::vector<int> got;
  for (const Call& c : log.Take()) got.push_back(c.wParam);
  EXPECT_EQ(got, (std::vector<int>{6, 2, 4, 5}));
}

TEST_F(MsgBusTest, BackgroundDropsPostedMessagesUnlessNavigationRuns) {
  Recorder all(&log, "all");
  CVMsg::AttachAllMsgsObserver(&all);
  struct Step {
    const char* mark;  // posted on the kit's centre before the message
    bool delivered;
  };
  const Step steps[] = {
      {nullptr, true},
      {kZMKNotificationDidEnterBackground, false},
      {kZMKNotificationEnterNavi, true},
      {kZMKNotificationExitNavi, false},
      {kZMKNotificationDidEnterForeground, true},
      {kZMKNotificationEnterNavi, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mark ? s.mark : "none");
    if (s.mark) Mark(s.mark);
    EXPECT_TRUE(CVMsg::PostMessage(80, 1, 2, nullptr));
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(log.Take().size(), s.delivered ? 1u : 0u);
    // Sent messages are never held back.
    EXPECT_EQ(CVMsg::SendMessage(80, 1, 2, nullptr), 1);
    log.Take();
  }
  // The mark is read when the message reaches the main queue.
  Mark(kZMKNotificationExitNavi);
  EXPECT_TRUE(CVMsg::PostMessage(81, 0, 0, nullptr));
  Mark(kZMKNotificationDidEnterBackground);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(log.Size(), 0u);
}

// The marks are written on the posting threads and read on the main thread;
// under ThreadSanitizer this shows any unguarded flag.
TEST_F(MsgBusTest, MarksFromOtherThreadsWhileMessagesFlow) {
  Recorder all(&log, "all");
  CVMsg::AttachAllMsgsObserver(&all);
  std::thread marker([] {
    for (int i = 0; i < 200; ++i) {
      Mark(i % 2 ? kZMKNotificationDidEnterForeground : kZMKNotificationDidEnterBackground);
      Mark(i % 3 ? kZMKNotificationExitNavi : kZMKNotificationEnterNavi);
    }
  });
  std::thread poster([] {
    for (int i = 0; i < 200; ++i) CVMsg::PostMessage(90, i, i, nullptr);
  });
  for (int i = 0; i < 200; ++i) plat::dispatch::RunUntilIdle();
  marker.join();
  poster.join();
  Mark(kZMKNotificationDidEnterForeground);
  plat::dispatch::RunUntilIdle();
  EXPECT_LE(log.Size(), 200u);
}

TEST(MsgBusLifeTest, NothingWorksBeforeStartOrAfterStop) {
  Log log;
  Recorder all(&log, "all");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(CVMsg::PostMessage(40, 0, 0, nullptr));
    EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&all), 0);
    EXPECT_EQ(CVMsg::AttachMsgObserver(40, &all), 0);
    EXPECT_EQ(CVMsg::SendMessage(40, 0, 0, nullptr), 0);
    EXPECT_EQ(CVMsg::RemoveAllObservers(), 0);
    ASSERT_EQ(CVMsg::GlobalInit(), 1);
    EXPECT_EQ(CVMsg::GlobalInit(), 1);  // once only
    EXPECT_EQ(CVMsg::AttachAllMsgsObserver(&all), 1);
    // Posted, then the bus stops before the main queue runs: dropped quietly.
    EXPECT_TRUE(CVMsg::PostMessage(40, 0, 0, nullptr));
    CVMsg::GlobalUnInit();
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(log.Size(), 0u);
  }
}

// Posts, sends and attachments on other threads while the main thread stops
// and restarts the bus: each call finds the bus whole or not at all, never a
// table being freed (ASan and ThreadSanitizer see any use after the stop).
void Drain(std::atomic<bool>& pumping) {
  pumping = true;
  plat::dispatch::RunUntilIdle();
  pumping = false;
}

TEST(MsgBusLifeTest, StopsRacingPostsSendsAndAttachments) {
  Log log;
  Recorder all(&log, "all");
  Recorder some(&log, "some");
  std::atomic<bool> done{false};
  // The workers hold off while the main queue drains: three threads posting
  // without pause could keep it from ever becoming idle.
  std::atomic<bool> pumping{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      while (!done) {
        if (pumping) {
          std::this_thread::yield();
          continue;
        }
        CVMsg::PostMessage(40, w, 1, nullptr);
        sent += CVMsg::SendMessage(41, w, 2, nullptr);
        CVMsg::AttachMsgObserver(42, &some);
        CVMsg::DetachMsgObserver(42, &some);
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(CVMsg::GlobalInit(), 1);
    CVMsg::AttachAllMsgsObserver(&all);
    Drain(pumping);
    CVMsg::GlobalUnInit();
    Drain(pumping);
  }
  done = true;
  for (auto& t : workers) t.join();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(CVMsg::SendMessage(41, 0, 0, nullptr), 0);
  for (const Call& c : log.Take()) {
    EXPECT_EQ(c.who, "all");
    EXPECT_TRUE(c.msgId == 40 || c.msgId == 41) << c.msgId;
    if (c.msgId == 40) { EXPECT_TRUE(c.onMain); }
  }
}

TEST(NetStateObservableTest, NotifiesNewestFirstAndDetachesTheFirstMatch) {
  struct Counter : CVNetStateObserver {
    Counter(std::vector<std::string>* log, std::string n) : log(log), name(std::move(n)) {}
    void Update() override { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
  };
  std::vector<std::string> seen;
  Counter a(&seen, "a"), b(&seen, "b");
  CVNetStateObservable* obs = CVNetStateObservable::GetInstance();
  EXPECT_EQ(obs, CVNetStateObservable::GetInstance());
  obs->Detach(&a);  // empty list: nothing happens
  obs->Attach(&a);
  obs->Attach(&b);
  obs->Attach(&a);
  obs->Notify();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a"}));
  seen.clear();
  obs->Detach(&a);
  CVNetworkStatusMonitor::sharedInstance()->reachabilityChanged({});
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
  seen.clear();
  obs->DetachAll();
  obs->Notify();
  EXPECT_TRUE(seen.empty());
}

}  // namespace msg_test
