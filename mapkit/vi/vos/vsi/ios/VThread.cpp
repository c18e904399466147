/*
 * Builds a recursive lock, a resettable event, detached threads and a spin lock on std::mutex,
 * plat::CondVar and pthreads. CVMutex records an owner and a depth; m_mu guards just those two
 * fields, so waiters sleep on the condition variable while the owner works. The event and the spin
 * lock keep their state on the heap, and until Create has made it their other calls return 0.
 */
#include "mapkit/vi/vos/vsi/ios/VThread.h"

#include <pthread.h>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {

int CVMutex::Create(const unsigned short*, int) {
  std::lock_guard<std::mutex> g(m_mu);
  m_bCreated = true;
  return 0;
}

template <class Wait>
int CVMutex::LockWith(Wait wait) {
  if (!m_bCreated) return 0;
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(m_mu);
  // A nested call by the owner adds a level without waiting: after three Locks, three Unlocks are
  // needed before another thread gets in.
  if (m_depth > 0 && m_owner == me) {
    ++m_depth;
    return 1;
  }
  auto isFree = [this] { return m_depth == 0; };
  if (!isFree() && !wait(lk, isFree)) return 0;
  m_owner = me;
  m_depth = 1;
  return 1;
}

int CVMutex::Lock(int timeoutMs) {
  // Fixing the deadline once keeps repeated wake-ups from extending the budget.
  if (timeoutMs >= 10) return LockUntil(plat::Clock::MonotonicMs() + timeoutMs);
  return LockWith([&](std::unique_lock<std::mutex>& lk, const auto& isFree) {
    // Reached with budgets below 10: a Lock(5) returns 0 at once if another thread holds the lock.
    if (timeoutMs != -1) return false;  // one attempt only
    m_cv.wait(lk, isFree);
    return true;
  });
}

int CVMutex::LockUntil(int64_t deadlineMs) {
  return LockWith([&](std::unique_lock<std::mutex>& lk, const auto& isFree) {
    return m_cv.wait_until(lk, deadlineMs, isFree);
  });
}

int CVMutex::Unlock() {
  std::unique_lock<std::mutex> lk(m_mu);
  // A call from a thread that isn't the owner changes nothing, though the result is still 1.
  if (m_depth > 0 && m_owner == std::this_thread::get_id()) {
    if (--m_depth == 0) {
      m_owner = std::thread::id();
      // Notify before letting go of m_mu: the next owner may destroy the
      // lock as soon as it has it.
      m_cv.notify_one();
    }
  }
  return 1;
}

struct CVEvent::Record {
  int signalled = 0;
  int autoReset = 0;
  std::mutex mu;
  plat::CondVar cv;
};

CVEvent::~CVEvent() { Close(); }

int CVEvent::Create(int autoReset) {
  Close();
  m_pRecord = VNew<Record>(1, __FILE__, __LINE__);
  if (!m_pRecord) return 0;
  m_pRecord->autoReset = autoReset;
  return 1;
}

int CVEvent::Set() {
  if (!m_pRecord) return 0;
  // Broadcast under the event's mutex: a woken waiter may close the event.
  std::lock_guard<std::mutex> g(m_pRecord->mu);
  m_pRecord->signalled = 1;
  m_pRecord->cv.notify_all();
  return 1;
}

int CVEvent::Reset() {
  if (!m_pRecord) return 0;
  std::lock_guard<std::mutex> g(m_pRecord->mu);
  m_pRecord->signalled = 0;
  m_pRecord->cv.notify_all();
  return 1;
}

int CVEvent::Wait(int timeoutMs) {
  Record* r = m_pRecord;
  if (!r) return 0;
  std::unique_lock<std::mutex> lk(r->mu);
  auto set = [r] { return r->signalled != 0; };
  if (timeoutMs == -1) {
    r->cv.wait(lk, set);
  } else if (!r->cv.wait_for(lk, timeoutMs < 0 ? 0 : timeoutMs, set)) {
    return 0;
  }
  // Cleared while mu is still held, so with automatic reset one Set lets one waiter through; the
  // others woken with it find 0 again and keep waiting.
  if (r->autoReset) r->signalled = 0;
  return 1;
}

int CVEvent::Close() {
  if (!m_pRecord) return 0;
  {
    std::lock_guard<std::mutex> g(m_pRecord->mu);
    if (!m_pRecord->signalled) m_pRecord->cv.notify_all();
  }
  VDelete(m_pRecord);
  m_pRecord = nullptr;
  return 1;
}

struct CVThread::Record {
  pthread_t handle{};
  pthread_attr_t attr{};
};

CVThread::~CVThread() { Close(); }

int CVThread::SetStackSize(int bytes) {
  if (bytes < 1) return 0;
  m_nStackSize = bytes;
  return 1;
}

int CVThread::GetStackSize() const {
  // The size is read from the created thread's attributes, so a SetStackSize value shows only
  // after CreateThread.
  if (!m_pRecord) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&m_pRecord->attr, &size);
  return static_cast<int>(size);
}

int CVThread::CreateThread(Proc proc, void* arg) {
  if (m_pRecord) return 0;
  Record* r = VNew<Record>(1, __FILE__, __LINE__);
  if (!r) return 0;
  bool ok = pthread_attr_init(&r->attr) == 0;
  // Nobody joins these threads: start them detached so that their resources
  // go back to the system when they end.
  ok = ok && pthread_attr_setdetachstate(&r->attr, PTHREAD_CREATE_DETACHED) == 0;
  // With m_nStackSize at 0 the system default stays; a size that pthreads rejects fails the whole
  // call.
  if (ok && m_nStackSize) ok = pthread_attr_setstacksize(&r->attr, static_cast<size_t>(m_nStackSize)) == 0;
  ok = ok && pthread_create(&r->handle, &r->attr, proc, arg) == 0;
  if (!ok) {
    pthread_attr_destroy(&r->attr);
    VDelete(r);
    return 0;
  }
  m_pRecord = r;
  return 1;
}

int CVThread::Close() {
  if (!m_pRecord) return 0;
  pthread_attr_destroy(&m_pRecord->attr);
  VDelete(m_pRecord);
  // Lets CreateThread succeed again, which the timer service relies on after its idle thread
  // closes its own record.
  m_pRecord = nullptr;
  return 1;
}

void CVThread::ExitThread() { pthread_exit(nullptr); }

int CVThread::SetName(const char*) { return -1; }

CVSpinLock::~CVSpinLock() { VDelete(m_pWord); }

int CVSpinLock::Create() {
  if (!m_pWord) m_pWord = VNew<std::atomic<int32_t>>(1, __FILE__, __LINE__);
  if (!m_pWord) return 0;
  m_pWord->store(0);
  return 1;
}

int CVSpinLock::Lock() {
  if (!m_pWord) return 0;
  int32_t expected = 0;
  while (!m_pWord->compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it found in expected; left at 1, the next try would match
    // a held lock and take it.
    expected = 0;
    std::this_thread::yield();
  }
  return 1;
}

int CVSpinLock::Unlock() {
  if (!m_pWord) return 0;
  // Pairs with the acquire in Lock, so the next owner sees what was written under the lock.
  m_pWord->store(0, std::memory_order_release);
  return 1;
}

}  // namespace _zenmo_vi
