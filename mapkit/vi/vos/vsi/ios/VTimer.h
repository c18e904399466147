// The timer service: fifty numbered timer slots served by one thread,
// "Davur-Timer", on a 100 ms pace. An expired slot calls its callback or,
// without one, posts message 17 on the message bus. The thread runs only
// while a timer is set and pauses while event slot 100 is reset.
#pragma once

#include <cstdint>

namespace _zenmo_vi {

class CVTimer {
 public:
  using Callback = void (*)(int timerId, int64_t argument);
  enum { kSlots = 50, kPaceMs = 100 };

  // Makes sure the service lock exists; the argument and result carry
  // nothing.
  static int GlobalInit(int unused);
  // 0 on success, -1 for id 0, -2 when all fifty slots are in use. A count
  // of 0 repeats until killed; a repeat interval of 0 fires once. Setting an
  // id again replaces its values and starts its elapsed time from 0.
  static int SetTimer(int id, Callback callback, int64_t argument, unsigned intervalMs, int repeatIntervalMs,
                      int count);
  // 1 when a slot with this id was cleared.
  static int KillTimer(int id);
  static void KillAllTimers();
  // Whether the timer thread runs.
  static bool IsRunning();
};

}  // namespace _zenmo_vi
