/*
 * Runs tasks on a main queue that is emptied by whoever pumps it, on serial queues with a thread
 * of their own, and on a global pool. Delayed tasks and timers wait in one delay line on the
 * platform clock and are then handed to their queue's Async. A thread-local pointer names the
 * queue whose task is running, which lets Sync on the current queue run inline. Groups, semaphores
 * and the delay line wait on the clock's CondVar, while queues and the pumping loops wait in real
 * time.
 */
#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"

namespace plat::dispatch {
namespace {

// Until BindMainThread is called, the thread that initialised this variable counts as main.
std::atomic<std::thread::id> g_main_thread{std::this_thread::get_id()};

// Which queue the current thread is running a task of.
thread_local const Queue* t_current = nullptr;

// Puts the previous queue back rather than null, so that a task which pumps the main queue still
// sees its own queue afterwards.
struct CurrentScope {
  const Queue* saved;
  explicit CurrentScope(const Queue* q) : saved(t_current) { t_current = q; }
  ~CurrentScope() { t_current = saved; }
};

// ---- main queue ---------------------------------------------------------

class MainQueue final : public Queue {
 public:
  void Async(Task task) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  bool IsCurrent() const override { return t_current == this; }
  const std::string& Label() const override { return label_; }

  // Runs the oldest task, if there is one. The task is taken out and the lock released before the
  // call, so a task may add to this queue.
  bool RunOne() {
    Task t;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (tasks_.empty()) return false;
      t = std::move(tasks_.front());
      tasks_.pop_front();
    }
    CurrentScope scope(this);
    t();
    return true;
  }

  // Waits for a task or a Stop, at most max_ms of real time.
  void WaitForWork(int64_t max_ms) {
    std::unique_lock<std::mutex> lk(mu_);
    // The condition is tested before sleeping, so a task or Stop that came just earlier is not
    // missed.
    cv_.wait_for(lk, std::chrono::milliseconds(max_ms),
                 [&] { return !tasks_.empty() || stop_; });
  }

  void SetStop(bool v) {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = v;
    }
    cv_.notify_all();
  }
  bool Stopped() {
    std::lock_guard<std::mutex> g(mu_);
    return stop_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool stop_ = false;
  std::string label_ = "main";
};

MainQueue& MainQ() {
  static auto* q = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return **q;
}

// ---- serial queues -------------------------------------------------------

// Shared between a serial queue and its thread, so that the queue may go
// away (even from one of its own tasks) while tasks are still pending: the
// thread drains them and ends.
struct SerialState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Task> tasks;
  // Set when the thread is started and cleared only when it ends, so Async starts at most one at a
  // time.
  bool running = false;
  bool closed = false;
};

class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)), st_(std::make_shared<SerialState>()) {}
  ~SerialQueue() override {
    {
      std::lock_guard<std::mutex> g(st_->mu);
      st_->closed = true;
    }
    // Wakes the thread but does not join it: the destructor may be running on that very thread.
    st_->cv.notify_all();
  }

  void Async(Task task) override {
    std::lock_guard<std::mutex> g(st_->mu);
    st_->tasks.push_back(std::move(task));
    // The thread starts with the first task, so an unused queue has none. It gets its own
    // reference to the state, which outlives the queue.
    if (!st_->running) {
      st_->running = true;
      std::thread(&SerialQueue::Loop, st_, this).detach();
    }
    st_->cv.notify_one();
  }
  bool IsCurrent() const override { return t_current == this; }
  const std::string& Label() const override { return label_; }

 private:
  // self serves only as an identity to compare with; it must not be dereferenced, since the queue
  // may be gone while its tasks drain.
  static void Loop(std::shared_ptr<SerialState> st, const Queue* self) {
    std::unique_lock<std::mutex> lk(st->mu);
    for (;;) {
      st->cv.wait(lk, [&] { return !st->tasks.empty() || st->closed; });
      if (st->tasks.empty()) break;  // closed and drained
      Task t = std::move(st->tasks.front());
      st->tasks.pop_front();
      // Unlocked during the task, so that it can add to its own queue or destroy it.
      lk.unlock();
      {
        CurrentScope scope(self);
        t();
      }
      t = nullptr;  // release what the task captured before the next one
      lk.lock();
    }
    st->running = false;
  }

  std::string label_;
  std::shared_ptr<SerialState> st_;
};

// ---- global queue --------------------------------------------------------

class GlobalQueue final : public Queue {
 public:
  GlobalQueue() {
    // Between 2 and 8 threads: 16 cores give 8, 4 give 4, and the 0 returned when the count is
    // unknown gives 2.
    unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i) std::thread(&GlobalQueue::Loop, this).detach();
  }
  void Async(Task task) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  // True on each pool thread while it runs a task, so Sync from such a task runs inline.
  bool IsCurrent() const override { return t_current == this; }
  const std::string& Label() const override { return label_; }

 private:
  void Loop() {
    for (;;) {
      // Declared inside the loop, so what the task captured is released before the thread waits
      // again.
      Task t;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return !tasks_.empty(); });
        t = std::move(tasks_.front());
        tasks_.pop_front();
      }
      CurrentScope scope(this);
      t();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::string label_ = "global";
};

// ---- delayed tasks -------------------------------------------------------

class DelayLine {
 public:
  DelayLine() { std::thread(&DelayLine::Loop, this).detach(); }
  void Add(int64_t deadline, QueuePtr q, Task t) {
    {
      std::lock_guard<std::mutex> g(mu_);
      items_.emplace(deadline, Item{std::move(q), std::move(t)});
    }
    cv_.notify_all();
  }

 private:
  struct Item {
    QueuePtr queue;
    Task task;
  };
  // Serves the item with the earliest deadline first. The lock is held except while waiting and
  // while an item is handed to its queue.
  void Loop() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (items_.empty()) {
        // Any wake-up leads back to the test above, so a spurious one does no harm.
        cv_.wait(lk);
        continue;
      }
      auto first = items_.begin();
      if (Clock::MonotonicMs() >= first->first) {
        // Taken out of the map before unlocking, because Add may change the map meanwhile.
        Item it = std::move(first->second);
        items_.erase(first);
        lk.unlock();
        it.queue->Async(std::move(it.task));
        lk.lock();
        continue;
      }
      // Add notifies, so a new item with an earlier deadline ends this wait and is then found at
      // the front.
      cv_.wait_until(lk, first->first);
    }
  }
  std::mutex mu_;
  CondVar cv_;
  std::multimap<int64_t, Item> items_;  // equal deadlines keep their order
};

DelayLine& TheDelayLine() {
  static DelayLine* t = new DelayLine;
  return *t;
}

}  // namespace

// Runs the task on the queue and blocks until it has finished. Waiting on the current queue would
// block the thread that has to run the task, hence the direct call. For the main queue, another
// thread must be pumping.
void Queue::Sync(const Task& task) {
  if (IsCurrent()) {
    task();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Captures locals by reference, which holds because Sync does not return before done is set.
  Async([&] {
    task();
    std::lock_guard<std::mutex> g(mu);
    done = true;
    // Notified under the lock: the waiter cannot return and destroy the condition variable before
    // this call is over.
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(mu);
  cv.wait(lk, [&] { return done; });
}

QueuePtr Main() {
  // A pointer with an empty owner: it counts no references and deletes nothing, which suits a
  // queue that is never destroyed.
  static auto* q = new QueuePtr(std::shared_ptr<Queue>(std::shared_ptr<Queue>{}, &MainQ()));
  return *q;
}

QueuePtr Global() {
  static auto* q = new QueuePtr(std::make_shared<GlobalQueue>());
  return *q;
}

QueuePtr CreateSerial(const std::string& label) { return std::make_shared<SerialQueue>(label); }

void After(int64_t delay_ms, QueuePtr queue, Task task) {
  // A negative delay counts as 0, but the task still passes through the delay line and is not run
  // here.
  TheDelayLine().Add(Clock::MonotonicMs() + std::max<int64_t>(0, delay_ms), std::move(queue), std::move(task));
}

bool IsMainThread() { return std::this_thread::get_id() == g_main_thread.load(); }
void BindMainThread() { g_main_thread = std::this_thread::get_id(); }

namespace {
std::vector<Task>& BeforeWaitingObservers() {
  static auto* observers = new std::vector<Task>;
  return *observers;
}
bool g_in_before_waiting = false;  // main thread only

void BeforeWaiting() {
  // An observer that pumps the main queue comes back here; the nested call returns at once instead
  // of running the observers inside each other.
  if (g_in_before_waiting) return;
  g_in_before_waiting = true;
  // By index, each called from a copy: an observer may add another, which
  // can move the list under the one running.
  auto& observers = BeforeWaitingObservers();
  // The size is read on each pass, so an observer added by another still runs in this round.
  for (size_t i = 0; i < observers.size(); ++i) {
    const Task observer = observers[i];
    observer();
  }
  g_in_before_waiting = false;
}
}  // namespace

void AddBeforeWaitingObserver(Task observer) { BeforeWaitingObservers().push_back(std::move(observer)); }

// Pumps until the main queue is empty, including tasks added meanwhile by tasks or observers, and
// returns how many it ran itself.
size_t RunUntilIdle() {
  // What the caller did before pumping (an injected touch, a direct call)
  // counts as a turn of its own.
  BeforeWaiting();
  size_t n = 0;
  while (MainQ().RunOne()) {
    ++n;
    BeforeWaiting();
  }
  return n;
}

bool RunUntil(const std::function<bool()>& pred, int64_t timeout_ms) {
  using namespace std::chrono;
  // Measured in real time, so the limit still applies when virtual time stands still.
  auto end = steady_clock::now() + milliseconds(timeout_ms);
  for (;;) {
    RunUntilIdle();
    // Tested before the time limit, so a timeout of 0 still pumps once and can succeed.
    if (pred()) return true;
    auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) return false;
    // Sleeps at most 5 ms, because the condition may come true on another thread without a task
    // being posted here.
    MainQ().WaitForWork(std::min<int64_t>(left, 5));
  }
}

void Run() {
  // Clears the stop left by an earlier run, so only a Stop that comes after this line ends the
  // loop.
  MainQ().SetStop(false);
  while (!MainQ().Stopped()) {
    RunUntilIdle();
    MainQ().WaitForWork(50);
  }
  // Runs what was still queued when the stop was seen.
  RunUntilIdle();
}

void Stop() { MainQ().SetStop(true); }

// ---- groups and semaphores ----------------------------------------------

struct Group::State {
  std::mutex mu;
  CondVar cv;
  long count = 0;
  std::vector<std::pair<QueuePtr, Task>> notify;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::Enter() {
  std::lock_guard<std::mutex> g(state_->mu);
  ++state_->count;
}

void Group::Leave() {
  // The last leave can wake a waiter that drops this group at once (its only
  // handle): hold the state, and never read this object, past the unlock.
  const std::shared_ptr<State> state = state_;
  std::vector<std::pair<QueuePtr, Task>> fire;
  {
    std::lock_guard<std::mutex> g(state->mu);
    if (state->count <= 0) return;  // unbalanced leave: ignore, never go negative
    // The waiting tasks are swapped out under the lock, so each is queued once, and they are
    // posted after it is released.
    if (--state->count == 0) fire.swap(state->notify);
  }
  state->cv.notify_all();
  for (auto& [q, t] : fire) q->Async(std::move(t));
}

void Group::Async(const QueuePtr& queue, Task task) {
  // Entered before the task is queued, so a Wait that follows at once already sees it. The copy
  // below shares the state and keeps it alive until Leave.
  Enter();
  Group self = *this;
  queue->Async([self, task = std::move(task)]() mutable {
    task();
    self.Leave();
  });
}

void Group::Notify(const QueuePtr& queue, Task task) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->count > 0) {
      state_->notify.emplace_back(queue, std::move(task));
      return;
    }
  }
  // With nothing outstanding the task is still queued, never run inside Notify.
  queue->Async(std::move(task));
}

bool Group::Wait(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lk(state_->mu);
  // A negative timeout means no limit.
  if (timeout_ms < 0) {
    state_->cv.wait(lk, [&] { return state_->count == 0; });
    return true;
  }
  return state_->cv.wait_for(lk, timeout_ms, [&] { return state_->count == 0; });
}

// ---- timers -------------------------------------------------------------

struct Timer::State {
  std::mutex mu;
  std::condition_variable cv;
  bool valid = true;
  Task task;
  std::thread::id firing_thread;  // set while a firing runs
  bool firing = false;
};

// A repeating timer gets at least 1 ms, because Fire divides by the interval; a one-shot may have
// 0.
Timer::Timer(int64_t interval_ms, bool repeats, QueuePtr queue, Task task)
    : interval_ms_(repeats ? std::max<int64_t>(1, interval_ms) : std::max<int64_t>(0, interval_ms)),
      repeats_(repeats),
      start_ms_(Clock::MonotonicMs()),
      queue_(std::move(queue)),
      state_(std::make_unique<State>()) {
  state_->task = std::move(task);
}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::Schedule(int64_t interval_ms, bool repeats, QueuePtr queue, Task task) {
  std::shared_ptr<Timer> t(new Timer(interval_ms, repeats, std::move(queue), std::move(task)));
  Arm(t, t->start_ms_ + t->interval_ms_);
  return t;
}

void Timer::Arm(const std::shared_ptr<Timer>& self, int64_t deadline_ms) {
  // The waiting task owns the timer, so a scheduled timer still fires when the caller has dropped
  // its handle.
  TheDelayLine().Add(deadline_ms, self->queue_, [self, deadline_ms] { Fire(self, deadline_ms); });
}

void Timer::Fire(const std::shared_ptr<Timer>& self, int64_t deadline_ms) {
  State& st = *self->state_;
  Task task;
  {
    std::lock_guard<std::mutex> g(st.mu);
    // Invalidate does not remove the item from the delay line; it arrives at its deadline and ends
    // here without being armed again.
    if (!st.valid) return;
    if (self->repeats_) {
      // The next grid point after now; ticks the clock jumped over are merged.
      const int64_t now = std::max(Clock::MonotonicMs(), deadline_ms);
      // With start 1000, interval 100 and now 1350, this is 1000 + (3 + 1) * 100 = 1400. Counting
      // from the start keeps late firings from shifting the grid.
      const int64_t next = self->start_ms_ + ((now - self->start_ms_) / self->interval_ms_ + 1) * self->interval_ms_;
      Arm(self, next);
    } else {
      st.valid = false;
    }
    st.firing = true;
    st.firing_thread = std::this_thread::get_id();
    // The task is copied and called without the lock, so that it can invalidate its own timer.
    task = st.task;
  }
  task();
  {
    std::lock_guard<std::mutex> g(st.mu);
    st.firing = false;
    // A one-shot timer lets go of what its task holds once it has run.
    if (!st.valid) st.task = nullptr;
  }
  st.cv.notify_all();
}

// Ends the timer and waits for a firing on another thread, so the task is not running after the
// return. A call from inside the task cannot wait for itself; Fire then drops the task when it
// finishes.
void Timer::Invalidate() {
  State& st = *state_;
  // Outlives the lock, so destructors of what the task captured run with the mutex free.
  Task drop;
  std::unique_lock<std::mutex> lk(st.mu);
  st.valid = false;
  if (st.firing && st.firing_thread != std::this_thread::get_id()) {
    st.cv.wait(lk, [&] { return !st.firing; });
  }
  if (!st.firing) drop = std::move(st.task);
  lk.unlock();
}

bool Timer::IsValid() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->valid;
}

// ---- semaphores ----------------------------------------------------------

struct Semaphore::State {
  std::mutex mu;
  CondVar cv;
  long count = 0;
};

Semaphore::Semaphore(long initial) : state_(std::make_unique<State>()) { state_->count = initial; }
Semaphore::~Semaphore() = default;

void Semaphore::Signal() {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    ++state_->count;
  }
  // One signal adds one unit, which one waiter can take.
  state_->cv.notify_one();
}

bool Semaphore::Wait(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lk(state_->mu);
  auto ready = [&] { return state_->count > 0; };
  if (timeout_ms < 0) {
    state_->cv.wait(lk, ready);
  } else if (!state_->cv.wait_for(lk, timeout_ms, ready)) {
    return false;
  }
  // Still under the lock of the check, so no two waiters take the same unit.
  --state_->count;
  return true;
}

}  // namespace plat::dispatch
