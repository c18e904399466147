// Helpers shared by the tests of every library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// Polls pred (pumping the main queue when called on the main thread) until it
// holds or timeout_ms of real time pass. For waiting on other threads' work,
// never on a time-out of the code under test: move the clock for those.
bool Eventually(const std::function<bool()>& pred, int64_t timeout_ms = 5000);

// Polls pred every millisecond of real time until it holds or timeout_ms
// pass, never running the main queue: for waiting on other threads while
// what main would run must stay queued.
bool PollFor(const std::function<bool()>& pred, int64_t timeout_ms = 5000);

// Waits until exactly `sleepers` threads are asleep on the clock and none of
// them is past its deadline, or until done() holds (pumping the main queue
// as Eventually does); false after timeout_ms of real time. Called before
// each move of virtual time, it keeps a loaded machine from letting the clock
// run ahead of the threads it woke.
bool ClockSettled(int sleepers, const std::function<bool()>& done = nullptr, int64_t timeout_ms = 5000);
// As above for a number of sleepers that changes while the case runs
// (answers a peer holds back on the clock come and go): asked at each look.
bool ClockSettled(const std::function<int()>& sleepers, const std::function<bool()>& done = nullptr,
                  int64_t timeout_ms = 5000);

// Moves virtual time step_ms at a time until pred holds, each step only once
// the clock has settled with sleepers() threads asleep on it (pred ends that
// wait too): the threads a step woke have done what it woke them for before
// the next step, however slowly a loaded machine runs them. False, saying
// why on stderr, when pred does not hold within limit_ms of virtual time or
// the threads do not settle within settle_ms of real time.
bool AdvanceSettled(const std::function<int()>& sleepers, const std::function<bool()>& pred, int64_t step_ms,
                    int64_t limit_ms, int64_t settle_ms = 30000);

// Switches to virtual time for the life of the object.
class VirtualTime {
 public:
  explicit VirtualTime(int64_t wall_start_ms = 1700000000000LL);
  ~VirtualTime();
  void Advance(int64_t ms);
};

// A fresh folder under the sandbox root, created 0700.
std::string FreshDir(const std::string& name);

// A test binary run whole runs all its cases in one process, where CTest
// gives each its own. A helper that keeps process-wide state (a stand-in's
// record of what it made, a queue, a folder) registers here how to put it
// back: every reset runs, in the order registered, before each test case
// starts. The same reset registered twice runs once.
void ResetBeforeEachTest(void (*reset)());

// Runs what earlier cases left on the main queue (messages posted for
// observers that are gone), so that a case run after them in the same
// process sees only its own. Call before attaching the case's observers.
void RunLeftoverMainTasks();

// Whether this process runs the current case alone. A case that reads what
// the process does only once (a class's first use) needs a fresh process: it
// skips, saying so, when this is false. Its name must contain
// "InAFreshProcess" (checked here), so that CTest, which otherwise runs a
// whole suite in one process, gives it a process of its own.
bool FreshProcess();

// Gives the process a new, empty sandbox root beside the current one (as a
// fresh process gets), unless HEJUDAO_HOME fixes it. For fixtures whose
// cases read the sandbox's standard folders.
void UseFreshSandbox();

}  // namespace testsupport
