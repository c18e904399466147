// Queues and the main run loop.
//
// The main queue holds tasks for the main thread, which a host or a test
// pumps with RunUntilIdle / RunUntil / Run. Serial queues run their tasks one
// after another, in the order given, each exactly once, on a thread of their
// own. The global queue runs tasks concurrently on a small pool. After() waits
// on plat::Clock, so virtual time moves delayed tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat::dispatch {

using Task = std::function<void()>;

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void Async(Task task) = 0;
  // True on the thread that is running this queue's task right now.
  virtual bool IsCurrent() const = 0;
  virtual const std::string& Label() const = 0;
  // Runs the task on the queue and waits for it; runs it at once when called
  // from the queue itself.
  void Sync(const Task& task);
};
using QueuePtr = std::shared_ptr<Queue>;

QueuePtr Main();
QueuePtr Global();
QueuePtr CreateSerial(const std::string& label);

// Runs task on queue once delay_ms of clock time have passed.
void After(int64_t delay_ms, QueuePtr queue, Task task);

// The main thread is the process's first thread unless BindMainThread moved
// it to the calling thread.
bool IsMainThread();
void BindMainThread();

// Main run loop, to be called on the main thread.
// Runs main-queue tasks until none is ready; returns how many ran.
size_t RunUntilIdle();
// Runs main-queue tasks until pred() holds (true) or timeout_ms of real time
// pass (false). The time-out is a guard for hosts and tests, measured on the
// machine's steady clock so that it holds in virtual time too.
bool RunUntil(const std::function<bool()>& pred, int64_t timeout_ms);
// Runs main-queue tasks until Stop() is called.
void Run();
void Stop();

// The run loop's before-waiting pass: observers run on the main thread when
// a pump above starts (for what its caller did before) and after every
// main-queue task it runs, in the order added (where the platform commits layout
// between tasks). Add them on the main thread. An observer that pumps the
// queue itself does not start the pass again inside it.
void AddBeforeWaitingObserver(Task observer);

// Tracks a set of tasks; Notify runs once all that entered have left.
class Group {
 public:
  Group();
  void Enter();
  void Leave();
  void Async(const QueuePtr& queue, Task task);
  void Notify(const QueuePtr& queue, Task task);
  // Waits for the group to empty; timeout_ms < 0 waits forever. Clock time.
  bool Wait(int64_t timeout_ms = -1);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A timer on a queue and plat::Clock. A one-shot timer fires once after its
// interval and is then no longer valid; a repeating one fires on the grid
// start + k x interval, and when the clock jumps over several grid points it
// fires once and goes on at the next point after now. The queue holds the
// timer while it is valid, so dropping the handle does not stop it.
class Timer {
 public:
  static std::shared_ptr<Timer> Schedule(int64_t interval_ms, bool repeats, QueuePtr queue, Task task);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // No firing starts after this returns. Called from another thread while a
  // firing runs, it waits for that firing to end; called from inside the
  // firing, the firing runs to its end and no other follows.
  void Invalidate();
  bool IsValid() const;
  int64_t IntervalMs() const { return interval_ms_; }

 private:
  struct State;
  Timer(int64_t interval_ms, bool repeats, QueuePtr queue, Task task);
  static void Arm(const std::shared_ptr<Timer>& self, int64_t deadline_ms);
  static void Fire(const std::shared_ptr<Timer>& self, int64_t deadline_ms);
  const int64_t interval_ms_;
  const bool repeats_;
  const int64_t start_ms_;
  QueuePtr queue_;
  std::unique_ptr<State> state_;
};
using TimerPtr = std::shared_ptr<Timer>;

class Semaphore {
 public:
  explicit Semaphore(long initial = 0);
  ~Semaphore();
  void Signal();
  // timeout_ms < 0 waits forever; clock time. False on time-out.
  bool Wait(int64_t timeout_ms = -1);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plat::dispatch
