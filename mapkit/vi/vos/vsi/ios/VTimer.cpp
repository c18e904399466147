#include "mapkit/vi/vos/vsi/ios/VTimer.h"

#include <atomic>

#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "platform/clock/clock.h"

namespace _zenmo_vi {
namespace {

struct TimerSlot {
  int id;
  CVTimer::Callback callback;
  int64_t argument;
  unsigned interval;
  unsigned elapsed;
  unsigned lastTick;
  int repeatInterval;
  int remaining;
};

struct Service {
  Service() { lock.Create(); }
  TimerSlot slots[CVTimer::kSlots] = {};
  int active = 0;
  std::atomic<bool> running{false};
  CVMutex lock;
  CVThread thread;
};

// Never destroyed: the thread may outlive every other user.
Service& S() {
  static Service* s = new Service;
  return *s;
}

void Fill(TimerSlot& slot, int id, CVTimer::Callback callback, int64_t argument, unsigned interval,
          int repeatInterval, int count) {
  slot = TimerSlot{id, callback, argument, interval, 0, VGetTickCount(), repeatInterval, count};
}

// One pass over the table: accumulates each slot's time and fires those due.
void Pass(unsigned now) {
  Service& s = S();
  CVMutexGuard g(S().lock);
  for (TimerSlot& slot : s.slots) {
    if (slot.id == 0) continue;
    // A slot set by a callback during this pass carries a tick later than
    // the pass's own: its time starts then, not a wrap-around earlier.
    if (static_cast<int>(now - slot.lastTick) < 0) continue;
    slot.elapsed += now - slot.lastTick;
    slot.lastTick = now;
    if (slot.elapsed < slot.interval) continue;
    const int id = slot.id;
    if (slot.callback) {
      slot.callback(id, slot.argument);
    } else {
      CVMsg::PostMessage(kVMsgTimerExpired, id, static_cast<long>(static_cast<uint32_t>(slot.argument)), nullptr);
    }
    // The callback may have killed or replaced its own slot.
    if (slot.id != id) continue;
    if (slot.remaining > 0) --slot.remaining;
    if (slot.remaining == 0 || slot.repeatInterval == 0) {
      slot = TimerSlot{};
      --s.active;
    } else {
      slot.interval = static_cast<unsigned>(slot.repeatInterval);
      slot.elapsed = 0;
    }
  }
}

// Ends the thread when no timer is left. Decided under the service lock, so
// that a SetTimer either sees the thread still serving or starts a new one.
bool FinishIfIdle() {
  Service& s = S();
  CVMutexGuard g(S().lock);
  if (s.active > 0) return false;
  s.running = false;
  s.thread.Close();
  return true;
}

bool AnyActive() {
  CVMutexGuard g(S().lock);
  return S().active > 0;
}

void* TimerThread(void*) {
  CVThread::SetName("Davur-Timer");
  S().running = true;
  for (;;) {
    CVEventGroup::WaitEvent(CVEventGroup::kTimer);
    if (FinishIfIdle()) return nullptr;
    bool longPass = false;
    while (AnyActive()) {
      CVEventGroup::WaitEvent(CVEventGroup::kTimer);
      if (!longPass) plat::Clock::SleepMs(CVTimer::kPaceMs);
      const unsigned start = VGetTickCount();
      Pass(start);
      longPass = VGetTickCount() - start > CVTimer::kPaceMs;
    }
  }
}

void StartThread() {
  Service& s = S();
  if (s.running) return;
  if (s.thread.CreateThread(TimerThread, nullptr)) s.running = true;
}

}  // namespace

int CVTimer::GlobalInit(int) {
  Service& s = S();
  if (!s.lock.IsCreated() && !s.running) s.lock.Create();
  return 1;
}

int CVTimer::SetTimer(int id, Callback callback, int64_t argument, unsigned intervalMs, int repeatIntervalMs,
                      int count) {
  if (id == 0) return -1;
  if (count == 0) count = -1;
  Service& s = S();
  CVMutexGuard g(S().lock);
  if (s.active == 0) {
    Fill(s.slots[0], id, callback, argument, intervalMs, repeatIntervalMs, count);
    s.active = 1;
    StartThread();
    return 0;
  }
  TimerSlot* free = nullptr;
  for (TimerSlot& slot : s.slots) {
    if (slot.id == id) {
      slot.callback = callback;
      slot.argument = argument;
      slot.interval = intervalMs;
      slot.repeatInterval = repeatIntervalMs;
      slot.remaining = count;
      slot.elapsed = 0;
      return 0;
    }
    if (slot.id == 0 && !free) free = &slot;
  }
  if (!free) return -2;
  Fill(*free, id, callback, argument, intervalMs, repeatIntervalMs, count);
  ++s.active;
  return 0;
}

int CVTimer::KillTimer(int id) {
  if (id == 0) return 0;
  Service& s = S();
  CVMutexGuard g(S().lock);
  for (TimerSlot& slot : s.slots) {
    if (slot.id == id) {
      slot = TimerSlot{};
      --s.active;
      return 1;
    }
  }
  return 0;
}

void CVTimer::KillAllTimers() {
  Service& s = S();
  CVMutexGuard g(S().lock);
  for (TimerSlot& slot : s.slots) slot = TimerSlot{};
  s.active = 0;
}

bool CVTimer::IsRunning() { return S().running; }

}  // namespace _zenmo_vi
