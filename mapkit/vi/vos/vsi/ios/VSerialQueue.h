// Reference-counted tasks run one after another on a serial queue of the
// platform, in the order they were added.
#pragma once

#include <atomic>

#include "platform/dispatch/dispatch.h"

namespace _zenmo_vi {

// Intrusive reference count; a new object starts at 0 and each holder adds
// one. The last Release deletes the object.
template <class T>
class CVRefCount {
 public:
  CVRefCount() = default;
  CVRefCount(const CVRefCount&) = delete;
  CVRefCount& operator=(const CVRefCount&) = delete;
  virtual ~CVRefCount() = default;

  int AddRef() { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int Release() {
    const int left = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<T*>(this);
    return left;
  }
  int GetRefCount() const { return m_nRefCount.load(std::memory_order_acquire); }

 private:
  std::atomic<int> m_nRefCount{0};
};

class CVTask : public CVRefCount<CVTask> {
 public:
  enum { kQueued = 1, kRunning = 2, kDone = 3, kCancelled = 4 };

  virtual void Run() = 0;

  int GetState() const { return m_nState.load(); }
  // Cancels the task: not started, it is skipped; running, it ends as
  // cancelled.
  void Cancel() { m_bCancelled = true; }
  bool IsCancelled() const { return m_bCancelled.load(); }

 private:
  friend class CVSerialQueue;
  // Written by the queue's thread and read by the owner on others.
  std::atomic<int> m_nState{0};
  std::atomic<bool> m_bCancelled{false};
};

class CVSerialQueueImpl : public CVRefCount<CVSerialQueueImpl> {
 public:
  CVSerialQueueImpl();
  // Skips what has not started and waits until every queued task has ended.
  ~CVSerialQueueImpl() override;

  std::atomic<bool> m_bStopping{false};
  plat::dispatch::QueuePtr m_queue;
  plat::dispatch::Group m_group;
};

class CVSerialQueue {
 public:
  CVSerialQueue();
  // Tasks not yet started are skipped; a running one finishes.
  virtual ~CVSerialQueue();
  CVSerialQueue(const CVSerialQueue&) = delete;
  CVSerialQueue& operator=(const CVSerialQueue&) = delete;

  // Queues the task; the queue holds its own reference until the task ends.
  void AddTask(CVTask* task);
  // True while a task added earlier has not ended.
  bool IsBusy();

 protected:
  CVSerialQueueImpl* m_pImpl;
};

}  // namespace _zenmo_vi
