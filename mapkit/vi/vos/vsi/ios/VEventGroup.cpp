#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"

#include <memory>
#include <mutex>

#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {
namespace {

constexpr int kSlotOrder[] = {200, 201, 202, 300, 301, 302, 100, 101};

// The group is held by a shared pointer: a call in progress keeps the slots
// alive even when Destroy runs meanwhile (a worker may be asleep in one).
std::mutex& GroupMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::shared_ptr<CVEventGroup>& GroupHolder() {
  static auto* holder = new std::shared_ptr<CVEventGroup>;
  return *holder;
}

std::shared_ptr<CVEventGroup> Group() {
  std::lock_guard<std::mutex> g(GroupMutex());
  std::shared_ptr<CVEventGroup>& holder = GroupHolder();
  if (!holder) holder = std::make_shared<CVEventGroup>();
  return holder;
}

bool StillAwake(unsigned keepAwakeUntil) { return keepAwakeUntil != 0 && VGetTickCount() <= keepAwakeUntil; }

}  // namespace

int CVWakeEvent::Init(int id) {
  m_nId = id;
  m_lock.Create();
  CVMutexGuard g(m_lock);
  m_nState = kRunning;
  return (m_event.Create(0) && m_event.Set()) ? 1 : 0;
}

int CVWakeEvent::SetEvent(unsigned keepAwakeUntil) {
  CVMutexGuard g(m_lock);
  m_nKeepAwakeUntil = keepAwakeUntil;
  switch (m_nState) {
    case kRunning:
    case kAboutToSleep:
      m_nState = kSetWhileRunning;
      return 0;
    case kSleeping:
      if (!m_event.Set()) return 0;
      m_nState = kRunning;
      return 1;
    default:
      return 0;
  }
}

int CVWakeEvent::SetAwake(unsigned keepAwakeUntil) {
  CVMutexGuard g(m_lock);
  m_nKeepAwakeUntil = keepAwakeUntil;
  if (m_nState != kClosed) m_nState = kRunning;
  return 1;
}

int CVWakeEvent::ResetEvent() {
  CVMutexGuard g(m_lock);
  if (m_nState != kRunning) return 0;
  m_nState = kAboutToSleep;
  return 1;
}

int CVWakeEvent::WaitEvent() {
  int slept = 0;
  {
    CVMutexGuard g(m_lock);
    if (m_nState == kClosed) return 0;
    if (StillAwake(m_nKeepAwakeUntil)) {
      m_nState = kRunning;
      return 0;
    }
    m_nKeepAwakeUntil = 0;
    if (m_nState == kAboutToSleep) {
      m_event.Reset();
      m_nState = kSleeping;
      slept = 1;
    }
    ++m_nWaiters;
  }
  m_event.Wait(-1);
  CVMutexGuard g(m_lock);
  --m_nWaiters;
  if (m_nState != kClosed) {
    m_nState = kRunning;
  } else if (m_bClosePending && m_nWaiters == 0) {
    m_bClosePending = false;
    m_event.Close();
  }
  return slept;
}

bool CVWakeEvent::SleepingLocked() {
  if (StillAwake(m_nKeepAwakeUntil)) return false;
  m_nKeepAwakeUntil = 0;
  return m_nState != kRunning && m_nState != kSetWhileRunning;
}

bool CVWakeEvent::IsSleeping() {
  CVMutexGuard g(m_lock);
  return SleepingLocked();
}

int CVWakeEvent::Wake(const std::function<int(bool)>& then) {
  CVMutexGuard g(m_lock);
  const bool asleep = SleepingLocked();
  m_nKeepAwakeUntil = 0;
  if (m_nState != kClosed) m_nState = kRunning;
  return then ? then(asleep) : 1;
}

int CVWakeEvent::IfSleeping(const std::function<int()>& fn) {
  CVMutexGuard g(m_lock);
  return SleepingLocked() && fn ? fn() : 0;
}

int CVWakeEvent::Close() {
  CVMutexGuard g(m_lock);
  if (m_nState == kClosed) return 0;
  if (m_nWaiters > 0) {
    m_event.Set();  // the waiters return, and the last one closes the event
    m_bClosePending = true;
  } else if (!m_event.Close()) {
    return 0;
  }
  m_nState = kClosed;
  return 1;
}

int CVWakeEvent::GetState() {
  CVMutexGuard g(m_lock);
  return m_nState;
}

CVEventGroup::CVEventGroup() {
  for (int i = 0; i < kSlots; ++i) m_slots[i].Init(kSlotOrder[i]);
  Slot(kRender1)->ResetEvent();
  Slot(kRender2)->ResetEvent();
}

CVWakeEvent* CVEventGroup::Slot(int id) {
  for (CVWakeEvent& s : m_slots) {
    if (s.GetId() == id) return &s;
  }
  return nullptr;
}

int CVEventGroup::Address(int idOrSelector, bool forClose, CVWakeEvent* out[kSlots]) {
  static constexpr int kAll[] = {200, 201, 202, 300, 100, 101};
  static constexpr int kBackground[] = {200, 201, 300, 100, 101};
  static constexpr int kTimers[] = {100, 101};
  static constexpr int kNetwork[] = {200, 201, 202};
  static constexpr int kMap[] = {300, 301, 302};
  const int* ids = nullptr;
  int n = 0;
  auto pick = [&](const int* list, int count) {
    ids = list;
    n = count;
  };
  switch (idOrSelector) {
    case kSelectAll:
      if (forClose) {
        pick(kSlotOrder, kSlots);
      } else {
        pick(kAll, 6);
      }
      break;
    case kSelectBackground: pick(kBackground, 5); break;
    case kSelectTimer: pick(kTimers, 2); break;
    case kSelectNetwork: pick(kNetwork, 3); break;
    case kSelectMap: pick(kMap, 3); break;
    default: {
      CVWakeEvent* one = Slot(idOrSelector);
      if (!one) return 0;
      out[0] = one;
      return 1;
    }
  }
  for (int i = 0; i < n; ++i) out[i] = Slot(ids[i]);
  return n;
}

CVEventGroup* CVEventGroup::GetInstance() { return Group().get(); }

template <class Op>
int CVEventGroup::ForEach(int idOrSelector, bool forClose, Op op) {
  auto group = Group();  // keeps the slots alive while a worker sleeps in one
  CVWakeEvent* slots[kSlots];
  const int n = group->Address(idOrSelector, forClose, slots);
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += op(*slots[i]);
  return sum;
}

int CVEventGroup::SetEvent(int idOrSelector, unsigned keepAwakeUntil) {
  const bool oneRender = idOrSelector == kRender1 || idOrSelector == kRender2;
  return ForEach(idOrSelector, false, [&](CVWakeEvent& s) { return s.SetEvent(oneRender ? keepAwakeUntil : 0); });
}

int CVEventGroup::ResetEvent(int idOrSelector) {
  return ForEach(idOrSelector, false, [](CVWakeEvent& s) { return s.ResetEvent(); });
}

int CVEventGroup::WaitEvent(int idOrSelector) {
  return ForEach(idOrSelector, false, [](CVWakeEvent& s) { return s.WaitEvent(); });
}

int CVEventGroup::SetAwake(int id, unsigned keepAwakeUntil) {
  if (id != kRender1 && id != kRender2) return 0;
  return Group()->Slot(id)->SetAwake(keepAwakeUntil);
}

bool CVEventGroup::IsSleeping(int id) {
  if (id != kRender1 && id != kRender2) return false;
  return Group()->Slot(id)->IsSleeping();
}

int CVEventGroup::Wake(int id, const std::function<int(bool)>& then) {
  if (id != kRender1 && id != kRender2) return 0;
  return Group()->Slot(id)->Wake(then);
}

int CVEventGroup::IfSleeping(int id, const std::function<int()>& fn) {
  if (id != kRender1 && id != kRender2) return 0;
  return Group()->Slot(id)->IfSleeping(fn);
}

int CVEventGroup::Close(int idOrSelector) {
  return ForEach(idOrSelector, true, [](CVWakeEvent& s) { return s.Close(); });
}

void CVEventGroup::Destroy() {
  std::shared_ptr<CVEventGroup> group;
  {
    std::lock_guard<std::mutex> g(GroupMutex());
    group.swap(GroupHolder());
  }
  if (!group) return;
  for (CVWakeEvent& s : group->m_slots) s.Close();
}

int CVEventGroup::GetState(int id) {
  CVWakeEvent* s = Group()->Slot(id);
  return s ? s->GetState() : 0;
}

}  // namespace _zenmo_vi
