// The process-wide group of eight numbered wake-up slots on which the kit's
// service threads sleep. A worker resets its slot when it runs out of work,
// then waits; whoever hands it work sets the slot. A wake-up is never lost:
// the event is reset only inside WaitEvent, under the slot lock, and only
// from "about to sleep", which any SetEvent in between has changed.
#pragma once

#include <functional>

#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {

class CVWakeEvent {
 public:
  enum { kRunning = 1, kSleeping = 2, kAboutToSleep = 3, kSetWhileRunning = 4, kClosed = 5 };

  CVWakeEvent() = default;
  CVWakeEvent(const CVWakeEvent&) = delete;
  CVWakeEvent& operator=(const CVWakeEvent&) = delete;

  // State 1 with the event set; 1 when the event could be made and set.
  int Init(int id);
  // Wakes a sleeping worker (1), or marks a running one (0).
  int SetEvent(unsigned keepAwakeUntil);
  // Keeps the worker from sleeping until the tick; always 1.
  int SetAwake(unsigned keepAwakeUntil);
  // Running becomes about to sleep (1); any other state 0.
  int ResetEvent();
  // Sleeps when the slot was reset and not set since; 1 when it really slept.
  int WaitEvent();
  bool IsSleeping();
  // SetAwake(0) with the look IsSleeping makes, in one step under the lock:
  // then learns whether the slot slept and runs under the lock; its result
  // is returned.
  int Wake(const std::function<int(bool asleep)>& then);
  // fn under the lock while the slot sleeps; fn's result, else 0.
  int IfSleeping(const std::function<int()>& fn);
  int Close();

  int GetId() const { return m_nId; }
  int GetState();

 private:
  bool SleepingLocked();

  CVEvent m_event;
  int m_nId = 0;
  int m_nState = 0;
  CVMutex m_lock;
  unsigned m_nKeepAwakeUntil = 0;
  // Workers inside the event wait; a Close while any is there leaves the
  // event for the last of them to close, so none waits on a freed event.
  int m_nWaiters = 0;
  bool m_bClosePending = false;
};

class CVEventGroup {
 public:
  // Slot ids, and the selectors that address several slots at once.
  enum {
    kTimer = 100, kSlot101 = 101, kDns = 200, kSocket = 201, kSlot202 = 202,
    kMapData = 300, kRender1 = 301, kRender2 = 302,
    kSelectAll = 0, kSelectBackground = 1, kSelectTimer = 10, kSelectNetwork = 20, kSelectMap = 30,
  };

  // The group, created on first use: every slot initialised, 301 and 302
  // then reset so that the render slots start as about to sleep.
  static CVEventGroup* GetInstance();
  // Each addresses one slot or a selector's slots and sums the slot results.
  static int SetEvent(int idOrSelector, unsigned keepAwakeUntil = 0);
  static int ResetEvent(int idOrSelector);
  static int WaitEvent(int idOrSelector);
  // Render slots (301, 302) only.
  static int SetAwake(int id, unsigned keepAwakeUntil);
  static bool IsSleeping(int id);
  // Render slots only: wakes the slot and tells then, under the slot's lock,
  // whether it slept; then's result, 0 for another id. A frame's end looks
  // at the slot under that lock too, so it either finds the slot awake or
  // comes wholly before the wake, and what then posts is queued after
  // anything posted under the lock before.
  static int Wake(int id, const std::function<int(bool asleep)>& then);
  // Render slots only: fn under the slot's lock while the slot sleeps; fn's
  // result, else 0.
  static int IfSleeping(int id, const std::function<int()>& fn);
  // Selector 0 closes all eight slots here.
  static int Close(int idOrSelector);
  // Closes every slot and frees the group; the next use makes a new one.
  static void Destroy();
  // The slot's state (for diagnostics); 0 for an id outside the group.
  static int GetState(int id);

  CVEventGroup();
  CVEventGroup(const CVEventGroup&) = delete;
  CVEventGroup& operator=(const CVEventGroup&) = delete;

 private:
  static constexpr int kSlots = 8;
  CVWakeEvent* Slot(int id);
  // Fills out with the addressed slots in order; returns how many.
  int Address(int idOrSelector, bool forClose, CVWakeEvent* out[kSlots]);
  // Runs op on each addressed slot in order; the sum of its results.
  template <class Op>
  static int ForEach(int idOrSelector, bool forClose, Op op);

  CVWakeEvent m_slots[kSlots];
};

}  // namespace _zenmo_vi
