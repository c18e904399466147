// The application object: life-cycle state and its notifications, background
// tasks, the idle timer, opening URLs through a handler the host installs,
// local notifications and the pasteboard. A host or a test drives the state
// on the main thread; everything else may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plat::app {

enum class State { kActive, kInactive, kBackground };

// Life-cycle notifications on the default notification centre, sender null.
inline constexpr char UIApplicationWillResignActiveNotification[] = "UIApplicationWillResignActiveNotification";
inline constexpr char UIApplicationDidEnterBackgroundNotification[] = "UIApplicationDidEnterBackgroundNotification";
inline constexpr char UIApplicationWillEnterForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
inline constexpr char UIApplicationDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";

// Active at start.
State GetState();

// Host side: moves to target through the platform's order, posting on the
// calling thread (the main thread), each after the state it announces is set:
// active -> inactive (will resign active) -> background (did enter
// background); background -> inactive (will enter foreground) -> active (did
// become active). The same state posts nothing.
void SetState(State target);

// Background tasks. An id of 0 is invalid; ids are never reused. While the
// application is in the background, open tasks share a budget of the setting
// app.background_task_seconds (default 180) from the moment it entered the
// background; when it runs out, each open task's expiry handler runs once on
// the main queue. Returning to the foreground stops the count.
using TaskId = uint64_t;
inline constexpr TaskId kInvalidTask = 0;
// 0 when the budget has already run out.
TaskId BeginBackgroundTask(std::function<void()> expiry_handler);
void EndBackgroundTask(TaskId id);
// Seconds left of the budget; a very large value outside the background.
double BackgroundTimeRemaining();

// True: the screen stays on (the idle timer is off).
void SetIdleTimerDisabled(bool disabled);
bool IsIdleTimerDisabled();

// Opening URLs goes through handlers the host installs; without one the
// answer is false.
struct UrlHandler {
  std::function<bool(const std::string& url)> can_open;
  std::function<bool(const std::string& url)> open;
};
void SetUrlHandler(UrlHandler handler);
bool CanOpenUrl(const std::string& url);
bool OpenUrl(const std::string& url);

// A local notification, presented at once and kept in the order presented.
struct LocalNotification {
  std::string alert_body;
  std::string alert_action;
  std::string sound_name;
  nlohmann::json user_info;
};
inline constexpr char kDefaultSoundName[] = "default";
void PresentLocalNotificationNow(const LocalNotification& notification);
std::vector<LocalNotification> PresentedLocalNotifications();

// The general pasteboard's text; none until something is put there.
void SetPasteboardString(const std::string& text);
std::optional<std::string> PasteboardString();

// Back to the process's start: active, no background task, idle timer on, no
// URL handler, no notification presented, an empty pasteboard. Posts nothing;
// for test binaries that run many cases in one process.
void ResetForTesting();

}  // namespace plat::app
