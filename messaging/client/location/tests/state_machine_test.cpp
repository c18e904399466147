#include "messaging/client/location/state_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/log.h"

namespace {

// Records every callback as "<state>.<what>" in order.
struct Trace {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(s);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(calls, {});
  }
};

TLStatePtr Make(Trace& t, const std::string& name, bool enterHandled = true, bool eventHandled = true,
                bool leaveHandled = true) {
  return TLState::stateWithName(
      name,
      [&t, name, enterHandled](TLStateMachine&) {
        t.add(name + ".enter");
        return enterHandled;
      },
      [&t, name, eventHandled](TLStateMachine&, int64_t ev, const std::any&, const std::any&) {
        t.add(name + ".event" + std::to_string(ev));
        return eventHandled;
      },
      [&t, name, leaveHandled](TLStateMachine&) {
        t.add(name + ".leave");
        return leaveHandled;
      });
}

// Waits for everything queued so far on the machine's queue.
void Drain(const TLStateMachinePtr& m) {
  m->workQueue()->Sync([] {});
}

TEST(TLStateMachineTest, RegistrationStartAndNesting) {
  Trace t;
  auto m = TLStateMachine::initWithObject({}, "machine-a");
  EXPECT_EQ(m->workQueue()->Label(), "machine-a");
  EXPECT_EQ(m->currentState(), nullptr);
  auto idle = Make(t, "idle", true, true);
  auto end = Make(t, "end", /*enter*/ false, /*event*/ false, /*leave*/ false);
  auto other = Make(t, "other");
  idle->addSubState(end);
  EXPECT_EQ(end->superState, idle);

  ASSERT_TRUE(m->registerState(idle));
  ASSERT_TRUE(m->registerState(end));
  ASSERT_TRUE(m->registerState(other));
  auto dup = Make(t, "idle");
  EXPECT_FALSE(m->registerState(dup));
  EXPECT_EQ(m->stateNamed("idle"), idle);
  // A state missing a callback is refused.
  auto partial = TLState::stateWithName("partial", nullptr, nullptr, nullptr);
  EXPECT_FALSE(m->registerState(partial));
  EXPECT_EQ(m->stateNamed("partial"), nullptr);

  EXPECT_EQ(m->currentState(), idle);  // the first registered
  EXPECT_TRUE(t.take().empty());      // nothing entered before start
  m->start();
  Drain(m);
  EXPECT_EQ(t.take(), (std::vector<std::string>{"idle.enter"}));

  struct Row {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> calls;
    TLStatePtr after;
  };
  std::vector<Row> rows = {
      // Entering end: its enter declines, so idle's runs after it; idle's leave
      // answers YES, so end has no fallback to run.
      {"switch to end", [&] { m->onEvent(0, {}, {}); m->workQueue()->Sync([&] { m->switchTo(end); }); },
       {"idle.event0", "idle.leave", "end.enter", "idle.enter"}, end},
      // An event end declines reaches idle's handler.
      {"declined under idle", [&] { m->onEvent(7, {}, {}); }, {"end.event7", "idle.event7"}, end},
      // pushToSubstate of a state that is not a child of the current one.
      {"push non-child", [&] { EXPECT_FALSE(m->pushToSubstate(other)); }, {}, end},
      {"pop to idle", [&] { EXPECT_TRUE(m->popSubstate()); }, {"end.leave"}, idle},
      {"pop at top level", [&] { EXPECT_FALSE(m->popSubstate()); }, {}, idle},
      {"pop 0", [&] { EXPECT_TRUE(m->popSubstate(0)); }, {}, idle},
      {"push child", [&] { EXPECT_TRUE(m->pushToSubstate(end)); }, {"end.enter"}, end},
      // One pop is possible, the second is not: the first stays done.
      {"pop deeper than nesting", [&] { EXPECT_FALSE(m->popSubstate(2)); }, {"end.leave"}, idle},
      {"switch to other", [&] { m->switchTo(other); }, {"idle.leave", "other.enter"}, other},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.act();
    Drain(m);
    EXPECT_EQ(t.take(), r.calls);
    EXPECT_EQ(m->currentState(), r.after);
  }
}

TEST(TLStateMachineTest, DeclineAtTopLevelIsSilentAndLeaveFallsBack) {
  Trace t;
  auto m = TLStateMachine::initWithObject({}, "machine-b");
  auto top = Make(t, "top", true, /*event*/ false);
  auto parent = Make(t, "parent");
  auto child = Make(t, "child", true, true, /*leave*/ false);
  parent->addSubState(child);
  ASSERT_TRUE(m->registerState(top));
  ASSERT_TRUE(m->registerState(parent));
  ASSERT_TRUE(m->registerState(child));
  m->start();
  m->onEvent(3, {}, {});
  Drain(m);
  EXPECT_EQ(t.take(), (std::vector<std::string>{"top.enter", "top.event3"}));
  m->workQueue()->Sync([&] { m->switchTo(child); });
  m->workQueue()->Sync([&] { m->switchTo(top); });
  EXPECT_EQ(t.take(), (std::vector<std::string>{"top.leave", "child.enter", "child.leave", "parent.leave",
                                                "top.enter"}));
}

TEST(TLStateMachineTest, CycleIsLoggedAndRefused) {
  std::vector<std::string> lines;
  plat::foundation::SetLogCaptureForTesting([&](const std::string& l) { lines.push_back(l); });
  Trace t;
  auto a = Make(t, "a");
  auto b = Make(t, "b");
  auto c = Make(t, "c");
  a->addSubState(b);
  b->addSubState(c);
  c->addSubState(a);  // would close a -> b -> c -> a
  a->addSubState(a);
  plat::foundation::SetLogCaptureForTesting({});
  EXPECT_EQ(lines, (std::vector<std::string>{"error, cycle sbuState", "error, cycle sbuState"}));
  EXPECT_EQ(a->superState, nullptr);
  EXPECT_EQ(b->superState, a);
  EXPECT_EQ(c->superState, b);

  // Events still end: a declining sub-state consults its parent once.
  auto m = TLStateMachine::initWithObject({}, "machine-c");
  auto declining = Make(t, "d", true, false);
  a->addSubState(declining);
  ASSERT_TRUE(m->registerState(declining));
  m->onEvent(1, {}, {});
  Drain(m);
  EXPECT_EQ(t.take(), (std::vector<std::string>{"d.event1", "a.event1"}));
}

TEST(TLStateMachineTest, EventsFromManyThreadsRunOneAtATimeInQueueOrder) {
  auto m = TLStateMachine::initWithObject({}, "machine-d");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int64_t> handled;  // written only by the handler
  std::vector<int64_t> posted;   // order in which events reached the queue
  std::mutex postMu;
  auto s = TLState::stateWithName(
      "only", [](TLStateMachine&) { return true; },
      [&](TLStateMachine&, int64_t ev, const std::any&, const std::any&) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        handled.push_back(ev);
        std::this_thread::yield();
        inside.fetch_sub(1);
        return true;
      },
      [](TLStateMachine&) { return true; });
  ASSERT_TRUE(m->registerState(s));
  m->start();
  std::vector<std::thread> threads;
  for (int th = 0; th < 4; ++th) {
    threads.emplace_back([&, th] {
      for (int i = 0; i < 200; ++i) {
        int64_t ev = th * 1000 + i;
        // Posting under the lock fixes the order the queue receives them in.
        std::lock_guard<std::mutex> l(postMu);
        posted.push_back(ev);
        m->onEvent(ev, {}, {});
      }
    });
  }
  for (auto& th : threads) th.join();
  Drain(m);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(handled, posted);
}

}  // namespace
