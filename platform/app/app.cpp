/*
 * Keeps a process's application state in memory and moves it between active, inactive and
 * background in single steps. SetState picks the steps and Enter carries out each one: it changes
 * the state and the background timer under the lock, then posts the notification once the lock is
 * released. Entering the background starts a timer that brings Expire onto the main queue to call
 * the handlers of tasks still open. Each stay in the background has its own number, by which a
 * late expiry sees that its stay is over. Task and URL handlers are called without the lock, so
 * they may call back into these functions.
 */
#include "platform/app/app.h"

#include <limits>
#include <map>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/settings/settings.h"

namespace plat::app {
namespace {

struct Task {
  std::function<void()> expiry;
};

// The mutex guards every other field, and it is not recursive: code that holds it must not call
// the functions below that lock it again.
struct AppState {
  std::mutex mu;
  State state = State::kActive;
  TaskId next_task = 1;
  std::map<TaskId, Task> tasks;
  int64_t budget_deadline_ms = 0;  // monotonic; set while in the background
  dispatch::TimerPtr budget_timer;
  uint64_t stay = 0;  // counts the stays in the background
  bool budget_spent = false;
  bool idle_timer_disabled = false;
  UrlHandler url_handler;
  std::vector<LocalNotification> presented;
  std::optional<std::string> pasteboard;
};

AppState& A() {
  // Allocated once and never deleted, so threads and timers still running at process exit do not
  // meet a destroyed object.
  static auto* a = new AppState;
  return *a;
}

int64_t BudgetMs() { return settings::GetInt("app.background_task_seconds", 180) * 1000; }

// On the main queue once the budget of the given background stay has run out.
void Expire(uint64_t stay) {
  AppState& a = A();
  std::vector<std::pair<TaskId, std::function<void()>>> due;
  {
    std::lock_guard<std::mutex> g(a.mu);
    if (a.stay != stay || a.state != State::kBackground || a.budget_spent) return;
    // Set before the handlers run, so a handler that tries to begin another task already gets
    // kInvalidTask.
    a.budget_spent = true;
    // The handlers are copied because they run unlocked and may end tasks, which changes the map.
    // The map is ordered by id, so they run in the order the tasks began. Expiry does not remove a
    // task; EndBackgroundTask does.
    for (auto& [id, t] : a.tasks) due.emplace_back(id, t.expiry);
  }
  for (auto& [id, handler] : due) {
    {
      // An earlier handler may have ended this task, or the stay is over.
      std::lock_guard<std::mutex> g(a.mu);
      if (!a.tasks.count(id) || a.stay != stay) continue;
    }
    if (handler) handler();
  }
}

void Enter(State next, const char* notification) {
  AppState& a = A();
  dispatch::TimerPtr old;
  {
    std::lock_guard<std::mutex> g(a.mu);
    a.state = next;
    old = std::move(a.budget_timer);
    a.budget_timer.reset();
    if (next == State::kBackground) {
      // The timer captures the number of this stay. If the application leaves and returns before
      // an old expiry runs, the numbers differ and Expire does nothing.
      const uint64_t stay = ++a.stay;
      a.budget_spent = false;
      a.budget_deadline_ms = Clock::MonotonicMs() + BudgetMs();
      a.budget_timer = dispatch::Timer::Schedule(BudgetMs(), false, dispatch::Main(), [stay] { Expire(stay); });
    } else if (old || a.budget_spent) {
      ++a.stay;  // the stay in the background is over
      a.budget_spent = false;
    }
  }
  if (old) old->Invalidate();
  // Posted after the state is set and the lock released, so an observer can call GetState and sees
  // the new state.
  foundation::NotificationCenter::Default().Post(notification);
}

}  // namespace

State GetState() {
  std::lock_guard<std::mutex> g(A().mu);
  return A().state;
}

// A move between active and background passes through inactive and so posts twice. From active to
// background, for example, observers first see inactive with the resign notification, then
// background.
void SetState(State target) {
  const State now = GetState();
  if (now == target) return;
  if (now == State::kActive) {
    Enter(State::kInactive, UIApplicationWillResignActiveNotification);
    if (target == State::kBackground) Enter(State::kBackground, UIApplicationDidEnterBackgroundNotification);
  } else if (now == State::kBackground) {
    Enter(State::kInactive, UIApplicationWillEnterForegroundNotification);
    if (target == State::kActive) Enter(State::kActive, UIApplicationDidBecomeActiveNotification);
  } else if (target == State::kActive) {
    Enter(State::kActive, UIApplicationDidBecomeActiveNotification);
  } else {
    Enter(State::kBackground, UIApplicationDidEnterBackgroundNotification);
  }
}

TaskId BeginBackgroundTask(std::function<void()> expiry_handler) {
  AppState& a = A();
  std::lock_guard<std::mutex> g(a.mu);
  // The deadline is checked as well as the flag, because the budget may be used up while Expire is
  // still waiting its turn on the main queue.
  if (a.state == State::kBackground && (a.budget_spent || Clock::MonotonicMs() >= a.budget_deadline_ms)) {
    return kInvalidTask;
  }
  const TaskId id = a.next_task++;
  a.tasks[id] = Task{std::move(expiry_handler)};
  return id;
}

// An unknown or already ended id is ignored. The local that takes the handler is declared before
// the guard and so destroyed after it, which lets destructors of captured objects call back in
// here.
void EndBackgroundTask(TaskId id) {
  AppState& a = A();
  std::function<void()> drop;  // released outside the lock
  std::lock_guard<std::mutex> g(a.mu);
  auto it = a.tasks.find(id);
  if (it == a.tasks.end()) return;
  drop = std::move(it->second.expiry);
  a.tasks.erase(it);
}

double BackgroundTimeRemaining() {
  AppState& a = A();
  std::lock_guard<std::mutex> g(a.mu);
  if (a.state != State::kBackground) return std::numeric_limits<double>::max();
  const int64_t left = a.budget_spent ? 0 : a.budget_deadline_ms - Clock::MonotonicMs();
  // A deadline already passed gives a negative difference, reported as 0. One millisecond left
  // gives 0.001.
  return left > 0 ? static_cast<double>(left) / 1000.0 : 0.0;
}

void SetIdleTimerDisabled(bool disabled) {
  std::lock_guard<std::mutex> g(A().mu);
  A().idle_timer_disabled = disabled;
}

bool IsIdleTimerDisabled() {
  std::lock_guard<std::mutex> g(A().mu);
  return A().idle_timer_disabled;
}

void SetUrlHandler(UrlHandler handler) {
  std::lock_guard<std::mutex> g(A().mu);
  A().url_handler = std::move(handler);
}

bool CanOpenUrl(const std::string& url) {
  std::function<bool(const std::string&)> f;
  {
    std::lock_guard<std::mutex> g(A().mu);
    // The copy keeps the handler alive during the call even if another thread replaces it
    // meanwhile.
    f = A().url_handler.can_open;
  }
  return f && f(url);
}

bool OpenUrl(const std::string& url) {
  std::function<bool(const std::string&)> f;
  {
    std::lock_guard<std::mutex> g(A().mu);
    f = A().url_handler.open;
  }
  return f && f(url);
}

void PresentLocalNotificationNow(const LocalNotification& notification) {
  std::lock_guard<std::mutex> g(A().mu);
  A().presented.push_back(notification);
}

std::vector<LocalNotification> PresentedLocalNotifications() {
  std::lock_guard<std::mutex> g(A().mu);
  return A().presented;
}

void SetPasteboardString(const std::string& text) {
  std::lock_guard<std::mutex> g(A().mu);
  A().pasteboard = text;
}

std::optional<std::string> PasteboardString() {
  std::lock_guard<std::mutex> g(A().mu);
  return A().pasteboard;
}

// The state goes back to active without a notification, so observers are not told of the change.
void ResetForTesting() {
  AppState& a = A();
  dispatch::TimerPtr old;
  {
    std::lock_guard<std::mutex> g(a.mu);
    old = std::move(a.budget_timer);
    a.budget_timer.reset();
    a.state = State::kActive;
    a.tasks.clear();
    a.next_task = 1;
    a.budget_deadline_ms = 0;
    ++a.stay;  // an expiry already queued finds its stay over
    a.budget_spent = false;
    a.idle_timer_disabled = false;
    a.url_handler = {};
    a.presented.clear();
    a.pasteboard.reset();
  }
  if (old) old->Invalidate();
}

}  // namespace plat::app
