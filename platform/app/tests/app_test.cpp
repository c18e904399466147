/*
 * Drives the application object as a host would and checks what observers, background tasks and
 * callers get to see. The cases share one process-wide state, which is reset before each of them.
 * The budget cases run on a virtual clock: they advance it to just before a deadline, let the main
 * queue settle, then advance the last millisecond, so that an expiry that comes too early or too
 * late shows up.
 */
#include "platform/app/app.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace app = plat::app;
namespace d = plat::dispatch;
using plat::foundation::NotificationCenter;

namespace {

// The application's state is the process's: every case starts from the
// state a fresh process has.
[[maybe_unused]] const bool kFreshApplication = (testsupport::ResetBeforeEachTest(&app::ResetForTesting), true);

// Runs every main-queue task due at the present clock time.
void SettleMain() {
  std::atomic<bool> done{false};
  // A task with no delay goes behind those already due, so once it has run they have run too.
  d::After(0, d::Main(), [&] { done = true; });
  ASSERT_TRUE(testsupport::Eventually([&] { return done.load(); }));
}

TEST(ApplicationState, TransitionsPostInThePlatformOrderWithTheNewStateVisible) {
  using Seen = std::vector<std::pair<std::string, app::State>>;
  // Each entry pairs a notification with the state read inside the observer. That shows the state
  // is set before the post, and that the post is made without the lock GetState needs.
  Seen seen;
  std::vector<NotificationCenter::Token> tokens;
  for (const char* name : {app::UIApplicationWillResignActiveNotification, app::UIApplicationDidEnterBackgroundNotification,
                           app::UIApplicationWillEnterForegroundNotification,
                           app::UIApplicationDidBecomeActiveNotification}) {
    tokens.push_back(NotificationCenter::Default().AddObserver(
        name, nullptr, [&](const plat::foundation::Notification& n) { seen.emplace_back(n.name, app::GetState()); }));
  }
  const std::string resign = app::UIApplicationWillResignActiveNotification;
  const std::string background = app::UIApplicationDidEnterBackgroundNotification;
  const std::string foreground = app::UIApplicationWillEnterForegroundNotification;
  const std::string active = app::UIApplicationDidBecomeActiveNotification;
  using S = app::State;
  // The steps form a chain: each starts from the state the one before it left. Inactive is reached
  // from both sides, and the notification differs: resign when coming from active, enter
  // foreground when coming from background.
  const struct {
    S target;
    Seen expected;
  } steps[] = {
      {S::kActive, {}},
      {S::kBackground, {{resign, S::kInactive}, {background, S::kBackground}}},
      {S::kBackground, {}},
      {S::kActive, {{foreground, S::kInactive}, {active, S::kActive}}},
      {S::kInactive, {{resign, S::kInactive}}},
      {S::kActive, {{active, S::kActive}}},
      {S::kInactive, {{resign, S::kInactive}}},
      {S::kBackground, {{background, S::kBackground}}},
      {S::kInactive, {{foreground, S::kInactive}}},
  };
  EXPECT_EQ(app::GetState(), S::kActive);
  for (const auto& step : steps) {
    seen.clear();
    app::SetState(step.target);
    EXPECT_EQ(seen, step.expected) << static_cast<int>(step.target);
    EXPECT_EQ(app::GetState(), step.target);
  }
  // The observers refer to the local list, so they must be gone before it is.
  for (auto t : tokens) NotificationCenter::Default().RemoveObserver(t);
}

TEST(BackgroundTasks, BudgetRunsOutIntoOpenTasksOnTheMainQueueOnly) {
  testsupport::VirtualTime vt;
  std::vector<int> expired;
  bool onMain = true;
  const app::TaskId a = app::BeginBackgroundTask([&] {
    onMain = onMain && d::IsMainThread();
    expired.push_back(1);
  });
  const app::TaskId b = app::BeginBackgroundTask([&] { expired.push_back(2); });
  const app::TaskId c = app::BeginBackgroundTask([&] { expired.push_back(3); });
  EXPECT_NE(a, app::kInvalidTask);
  EXPECT_TRUE(a < b && b < c);
  // Outside the background the answer is the largest double, so any high bound will do here.
  EXPECT_GT(app::BackgroundTimeRemaining(), 1e9) << "counted in the foreground";
  // Ended before the budget starts to count, so the second handler must not appear among the
  // expired ones.
  app::EndBackgroundTask(b);
  app::EndBackgroundTask(b);  // twice is harmless

  app::SetState(app::State::kBackground);
  EXPECT_DOUBLE_EQ(app::BackgroundTimeRemaining(), 180.0);
  // One millisecond short of the default 180 seconds; nothing may expire yet.
  vt.Advance(179999);
  SettleMain();
  EXPECT_TRUE(expired.empty());
  EXPECT_NEAR(app::BackgroundTimeRemaining(), 0.001, 1e-9);
  vt.Advance(1);
  SettleMain();
  // Tasks expire in the order of their ids, with the ended one left out.
  EXPECT_EQ(expired, (std::vector<int>{1, 3}));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(app::BackgroundTimeRemaining(), 0.0);
  EXPECT_EQ(app::BeginBackgroundTask(nullptr), app::kInvalidTask) << "begun after the budget ran out";

  // Tasks a and c are still open, since their handlers did not end them. Even so, they are not
  // called again in the same stay.
  vt.Advance(600000);
  SettleMain();
  EXPECT_EQ(expired.size(), 2u) << "a handler ran twice";
  app::EndBackgroundTask(a);
  app::EndBackgroundTask(c);

  // Back to the foreground: ids go on, never reused.
  app::SetState(app::State::kActive);
  const app::TaskId e = app::BeginBackgroundTask(nullptr);
  EXPECT_GT(e, c);
}

TEST(BackgroundTasks, ReturningToTheForegroundStopsTheBudgetAndTheNextStayStartsAfresh) {
  testsupport::VirtualTime vt;
  plat::settings::Set("app.background_task_seconds", 30);
  int expired = 0;
  // This one task stays open through both stays in the background, so its handler may run only in
  // the second.
  const app::TaskId id = app::BeginBackgroundTask([&] { ++expired; });

  app::SetState(app::State::kBackground);
  vt.Advance(20000);
  app::SetState(app::State::kActive);
  // With the 20 seconds already spent, this goes well past the 30-second deadline of the first
  // stay, but in the foreground it no longer counts.
  vt.Advance(60000);
  SettleMain();
  EXPECT_EQ(expired, 0);

  app::SetState(app::State::kBackground);
  // A full 30 seconds again, not the 10 that the first stay left over.
  EXPECT_DOUBLE_EQ(app::BackgroundTimeRemaining(), 30.0);
  vt.Advance(29999);
  SettleMain();
  EXPECT_EQ(expired, 0);
  vt.Advance(1);
  SettleMain();
  EXPECT_EQ(expired, 1);
  app::EndBackgroundTask(id);
  // The reset before each case does not touch the settings, so the override is undone here. The
  // case above relies on the default of 180 seconds.
  plat::settings::Set("app.background_task_seconds", nullptr);
}

TEST(Application, UrlsGoThroughTheHostHandlerAndFailWithoutOne) {
  EXPECT_FALSE(app::CanOpenUrl("https://example.com/"));
  EXPECT_FALSE(app::OpenUrl("https://example.com/"));
  std::vector<std::string> opened;
  // The two handlers disagree on purpose of the checks below: the first accepts only tel: links,
  // while the second records every URL and refuses only "bad:".
  app::SetUrlHandler({[](const std::string& url) { return url.rfind("tel:", 0) == 0; },
                      [&](const std::string& url) {
                        opened.push_back(url);
                        return url != "bad:";
                      }});
  EXPECT_TRUE(app::CanOpenUrl("tel:10086"));
  EXPECT_FALSE(app::CanOpenUrl("https://example.com/"));
  EXPECT_TRUE(app::OpenUrl("tel:10086"));
  EXPECT_FALSE(app::OpenUrl("bad:"));
  // "bad:" reached the open handler although the first handler would have rejected it, so OpenUrl
  // does not ask can_open beforehand.
  EXPECT_EQ(opened, (std::vector<std::string>{"tel:10086", "bad:"}));
  // An empty handler puts back the state without a host, and also drops the lambda that refers to
  // the local list.
  app::SetUrlHandler({});
  EXPECT_FALSE(app::OpenUrl("tel:10086"));
}

TEST(Application, IdleTimerNotificationsAndPasteboardKeepWhatWasSet) {
  EXPECT_FALSE(app::IsIdleTimerDisabled());
  app::SetIdleTimerDisabled(true);
  EXPECT_TRUE(app::IsIdleTimerDisabled());
  app::SetIdleTimerDisabled(false);
  EXPECT_FALSE(app::IsIdleTimerDisabled());

  EXPECT_TRUE(app::PresentedLocalNotifications().empty());
  app::PresentLocalNotificationNow({"张三: 你好", "查看", app::kDefaultSoundName, {{"tl", {{"tId", "u1"}}}}});
  // Empty texts and null user info are accepted and stored as given; nothing is filled in or
  // rejected.
  app::PresentLocalNotificationNow({"second", "", "", nullptr});
  auto shown = app::PresentedLocalNotifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].alert_body, "张三: 你好");
  EXPECT_EQ(shown[0].user_info["tl"]["tId"], "u1");
  EXPECT_EQ(shown[1].alert_body, "second");

  EXPECT_FALSE(app::PasteboardString().has_value());
  app::SetPasteboardString("https://example.com/a?b=1");
  EXPECT_EQ(app::PasteboardString(), "https://example.com/a?b=1");
}

}  // namespace
