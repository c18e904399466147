/*
 * Runs tasks through a serial queue and checks order, overlap, cancellation, shutdown and
 * reference counts. The tasks report to a shared journal, which is declared before the queue so
 * that it is destroyed after it. A task can wait on a semaphore inside Run, which lets a test hold
 * the queue at a known point while it cancels tasks, stops the queue or destroys it. Each task is
 * made with a reference for the test, so its state can still be read after the queue has let go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/vsi/ios/VSerialQueue.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;

namespace {

// Collects what the tasks did, from the queue's thread and the test's. The list needs the mutex;
// the counters are atomic, so a test can poll them without it.
struct Journal {
  std::mutex mu;
  std::vector<int> ran;
  std::atomic<int> active{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> deleted{0};
  void Add(int id) {
    std::lock_guard<std::mutex> g(mu);
    ran.push_back(id);
  }
  // Returns a copy made under the lock, so the caller can go through it while tasks still run.
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> g(mu);
    return ran;
  }
};

class RecordingTask : public CVTask {
 public:
  RecordingTask(Journal* j, int id, plat::dispatch::Semaphore* gate = nullptr) : j_(j), id_(id), gate_(gate) {}
  ~RecordingTask() override { j_->deleted++; }
  void Run() override {
    // fetch_add returns the count before this task entered. Anything but 0 means that another task
    // is inside Run at the same moment.
    if (j_->active.fetch_add(1) != 0) j_->overlaps++;
    started = true;
    if (gate_) gate_->Wait();
    // Cancelling from within does not stop Run: the id is still recorded below, and only the final
    // state shows the cancel.
    if (cancelWhileRunning) Cancel();
    j_->Add(id_);
    j_->active.fetch_sub(1);
  }
  std::atomic<bool> started{false};
  bool cancelWhileRunning = false;

 private:
  Journal* j_;
  int id_;
  plat::dispatch::Semaphore* gate_;
};

// Holds the caller's reference for the life of the test.
RecordingTask* Make(Journal* j, int id, plat::dispatch::Semaphore* gate = nullptr) {
  auto* t = new RecordingTask(j, id, gate);
  t->AddRef();
  return t;
}

// Opens the protected implementation pointer to the tests, which can then set its stop flag
// directly.
class ProbeQueue : public CVSerialQueue {
 public:
  CVSerialQueueImpl* Impl() { return m_pImpl; }
};

}  // namespace

TEST(CVSerialQueueTest, TasksRunInOrderOnceEachAndDropTheirReferences) {
  Journal j;
  std::vector<RecordingTask*> tasks;
  {
    CVSerialQueue q;
    EXPECT_FALSE(q.IsBusy());
    for (int i = 0; i < 3; ++i) {
      tasks.push_back(Make(&j, i));
      q.AddTask(tasks.back());
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return !q.IsBusy(); }));
    EXPECT_EQ(j.Ran(), (std::vector<int>{0, 1, 2}));
    for (RecordingTask* t : tasks) {
      EXPECT_EQ(t->GetState(), CVTask::kDone);
      // The queue must have dropped its own reference by the time it reports that it is idle.
      EXPECT_EQ(t->GetRefCount(), 1);  // only the caller's
    }
    // The queue runs again after going idle.
    tasks.push_back(Make(&j, 3));
    q.AddTask(tasks.back());
    ASSERT_TRUE(testsupport::Eventually([&] { return !q.IsBusy(); }));
  }
  EXPECT_EQ(j.Ran(), (std::vector<int>{0, 1, 2, 3}));
  for (RecordingTask* t : tasks) t->Release();
  EXPECT_EQ(j.deleted.load(), 4);
}

TEST(CVSerialQueueTest, TasksFromManyThreadsNeverOverlapAndKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  Journal j;
  CVSerialQueue q;
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The id carries its thread: with 200 per thread, 450 is task 50 of thread 2.
        RecordingTask* task = Make(&j, t * kPerThread + i);
        q.AddTask(task);
        task->Release();  // the queue keeps the task alive
      }
    });
  }
  for (auto& a : adders) a.join();
  // Waits for the deletions and not for the idle state: a task is deleted when the last reference
  // goes, so the full count shows that every task was let go.
  ASSERT_TRUE(testsupport::Eventually([&] { return j.deleted.load() == kThreads * kPerThread; }));
  EXPECT_FALSE(q.IsBusy());
  EXPECT_EQ(j.overlaps.load(), 0);
  std::vector<int> ran = j.Ran();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> last(kThreads, -1);
  std::vector<int> seen(kThreads * kPerThread, 0);
  for (int id : ran) {
    seen[id]++;
    // Tasks of different threads may mix freely, but within one thread the ids must rise.
    EXPECT_GT(id, last[id / kPerThread]);
    last[id / kPerThread] = id;
  }
  for (int n : seen) EXPECT_EQ(n, 1);
}

TEST(CVSerialQueueTest, CancelledTasksAreSkippedOrMarked) {
  Journal j;
  plat::dispatch::Semaphore gate;
  CVSerialQueue q;
  RecordingTask* blocker = Make(&j, 0, &gate);
  RecordingTask* skipped = Make(&j, 1);
  RecordingTask* cancelsItself = Make(&j, 2);
  cancelsItself->cancelWhileRunning = true;
  q.AddTask(blocker);
  q.AddTask(skipped);
  q.AddTask(cancelsItself);
  ASSERT_TRUE(testsupport::Eventually([&] { return blocker->started.load(); }));
  EXPECT_TRUE(q.IsBusy());
  // The blocker holds the queue at the gate, so this task cannot have started and the cancel below
  // is sure to come in time.
  EXPECT_EQ(skipped->GetState(), CVTask::kQueued);
  skipped->Cancel();
  gate.Signal();
  ASSERT_TRUE(testsupport::Eventually([&] { return !q.IsBusy(); }));
  EXPECT_EQ(blocker->GetState(), CVTask::kDone);
  EXPECT_EQ(skipped->GetState(), CVTask::kCancelled);
  EXPECT_EQ(cancelsItself->GetState(), CVTask::kCancelled);
  // Task 1 never entered Run, while task 2 did and is listed although it ends as cancelled.
  EXPECT_EQ(j.Ran(), (std::vector<int>{0, 2}));
  for (RecordingTask* t : {blocker, skipped, cancelsItself}) {
    EXPECT_EQ(t->GetRefCount(), 1);
    t->Release();
  }
  EXPECT_EQ(j.deleted.load(), 3);
}

TEST(CVSerialQueueTest, DestroyingTheQueueFinishesTheRunningTaskAndSkipsTheRest) {
  Journal j;
  plat::dispatch::Semaphore gate;
  auto* q = new ProbeQueue;
  RecordingTask* running = Make(&j, 0, &gate);
  RecordingTask* waiting1 = Make(&j, 1);
  RecordingTask* waiting2 = Make(&j, 2);
  q->AddTask(running);
  q->AddTask(waiting1);
  q->AddTask(waiting2);
  ASSERT_TRUE(testsupport::Eventually([&] { return running->started.load(); }));

  std::atomic<bool> destroyed{false};
  // The delete blocks until the running task ends, so it needs its own thread; here it would keep
  // the gate from being opened.
  std::thread destroyer([&] {
    delete q;
    destroyed = true;
  });
  // Destruction waits for the running task, which waits for the gate.
  EXPECT_FALSE(testsupport::Eventually([&] { return destroyed.load(); }, 100));
  gate.Signal();
  destroyer.join();
  EXPECT_EQ(running->GetState(), CVTask::kDone);
  EXPECT_EQ(waiting1->GetState(), CVTask::kCancelled);
  EXPECT_EQ(waiting2->GetState(), CVTask::kCancelled);
  EXPECT_EQ(j.Ran(), std::vector<int>{0});
  // The tasks outlive the queue through the test's references, which are the last ones left.
  for (RecordingTask* t : {running, waiting1, waiting2}) {
    EXPECT_EQ(t->GetRefCount(), 1);
    t->Release();
  }
  EXPECT_EQ(j.deleted.load(), 3);
}

TEST(CVSerialQueueTest, AddingAfterAStopWaitsForTheSkippedTasksThenRunsAgain) {
  Journal j;
  plat::dispatch::Semaphore gate;
  ProbeQueue q;
  CVSerialQueueImpl* impl = q.Impl();
  RecordingTask* running = Make(&j, 0, &gate);
  RecordingTask* skipped = Make(&j, 1);
  q.AddTask(running);
  q.AddTask(skipped);
  ASSERT_TRUE(testsupport::Eventually([&] { return running->started.load(); }));
  // Sets the stop flag without destroying the queue, to reach the state between a stop and the
  // next AddTask.
  impl->m_bStopping = true;
  // Must come before AddTask, which waits for the stopped batch; with the gate still shut, that
  // wait would not end.
  gate.Signal();
  RecordingTask* later = Make(&j, 2);
  q.AddTask(later);  // waits for the stopped batch, then clears the stop
  EXPECT_EQ(skipped->GetState(), CVTask::kCancelled);
  ASSERT_TRUE(testsupport::Eventually([&] { return !q.IsBusy(); }));
  EXPECT_EQ(later->GetState(), CVTask::kDone);
  EXPECT_EQ(j.Ran(), (std::vector<int>{0, 2}));
  for (RecordingTask* t : {running, skipped, later}) t->Release();
}
