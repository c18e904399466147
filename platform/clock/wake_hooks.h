// Waits on the clock that are not CondVars (a poll on descriptors).
//
// Wake hooks: a hook runs after every Advance, UseVirtual and UseReal, on the
// thread that moved or switched the clock, and must not call the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

namespace plat {

// Returns the id to remove the hook with; once RemoveClockWakeHook returns,
// the hook is neither running nor called again.
int AddClockWakeHook(std::function<void()> hook);
void RemoveClockWakeHook(int id);

struct ClockSleepEntry {
  int64_t deadline_ms;
  bool covered;  // the thread is in a wait made inside this one
};

// Marks the calling thread as asleep on the clock until deadline_ms for the
// object's life, for a wait made outside this library (a poll with a slice
// that looks at the clock). SleepUntil marks itself. A thread that waits
// again inside such a wait (a callback of the poll sleeps) counts once, at
// its inner wait: the outer deadline cannot end while the inner one holds.
class ClockSleep {
 public:
  explicit ClockSleep(int64_t deadline_ms);
  ~ClockSleep();
  ClockSleep(const ClockSleep&) = delete;
  ClockSleep& operator=(const ClockSleep&) = delete;

 private:
  std::list<ClockSleepEntry>::iterator entry_;
  ClockSleep* outer_;
};

// The threads asleep on the clock now, and how many of them have a deadline
// that has passed (they are about to wake). A test that moves virtual time
// waits for due to reach 0 and its threads to be asleep again before moving
// it further, so a loaded machine cannot let the clock run ahead of them.
struct ClockSleepers {
  int asleep = 0;
  int due = 0;
};
ClockSleepers CountClockSleepers();

}  // namespace plat
