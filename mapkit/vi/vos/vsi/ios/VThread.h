// Locks, events and threads of the map kit. Every timed wait follows
// plat::Clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"

namespace _zenmo_vi {

// Recursive lock with a time budget. Waiters block until the lock is handed
// over or their budget runs out.
class CVMutex {
 public:
  CVMutex() = default;
  virtual ~CVMutex() = default;
  CVMutex(const CVMutex&) = delete;
  CVMutex& operator=(const CVMutex&) = delete;

  // Name and flag are accepted and ignored. Returns 0 on success.
  int Create(const unsigned short* name = nullptr, int flag = 0);
  bool IsCreated() const { return m_bCreated; }
  // 1 when the lock is held, 0 when the budget ran out (or not created).
  // -1 waits without limit; a budget below 10 ms makes one attempt only.
  int Lock(int timeoutMs = -1);
  // As Lock, waiting at most until the platform clock's monotonic time
  // reaches deadlineMs (for a caller that marks the same deadline).
  int LockUntil(int64_t deadlineMs);
  // Releases one level; returns 1.
  int Unlock();

 private:
  // Takes the lock, calling wait(lock, isFree) when it is held elsewhere;
  // wait answers whether the lock came free.
  template <class Wait>
  int LockWith(Wait wait);

  std::mutex m_mu;
  plat::CondVar m_cv;
  std::thread::id m_owner;
  int m_depth = 0;
  bool m_bCreated = false;
};

// Holds a CVMutex for the life of a scope.
class CVMutexGuard {
 public:
  explicit CVMutexGuard(CVMutex& m) : m_(m) { m_.Lock(); }
  ~CVMutexGuard() { m_.Unlock(); }
  CVMutexGuard(const CVMutexGuard&) = delete;
  CVMutexGuard& operator=(const CVMutexGuard&) = delete;

 private:
  CVMutex& m_;
};

// Event with manual or automatic reset and a timed wait.
class CVEvent {
 public:
  CVEvent() = default;
  virtual ~CVEvent();
  CVEvent(const CVEvent&) = delete;
  CVEvent& operator=(const CVEvent&) = delete;

  int Create(int autoReset);
  int Set();
  int Reset();
  // 1 when signalled (clearing it for automatic reset), 0 on time-out or
  // without Create; -1 waits without limit.
  int Wait(int timeoutMs);
  int Close();

 private:
  struct Record;
  Record* m_pRecord = nullptr;
};

// Starts one thread; the thread is never joined.
class CVThread {
 public:
  using Proc = void* (*)(void*);

  CVThread() = default;
  virtual ~CVThread();
  CVThread(const CVThread&) = delete;
  CVThread& operator=(const CVThread&) = delete;

  int SetStackSize(int bytes);
  int GetStackSize() const;
  // 0 when a thread record already exists or the thread cannot start.
  int CreateThread(Proc proc, void* arg);
  void* GetHandle() const { return m_pRecord; }
  // Forgets the record without joining or stopping the thread.
  int Close();
  static void ExitThread();
  static int SetName(const char* name);  // no effect; -1

 private:
  struct Record;
  Record* m_pRecord = nullptr;
  int m_nStackSize = 0;
};

class CVSpinLock {
 public:
  CVSpinLock() = default;
  ~CVSpinLock();
  CVSpinLock(const CVSpinLock&) = delete;
  CVSpinLock& operator=(const CVSpinLock&) = delete;

  int Create();
  int Lock();
  int Unlock();

 private:
  std::atomic<int32_t>* m_pWord = nullptr;
};

}  // namespace _zenmo_vi
