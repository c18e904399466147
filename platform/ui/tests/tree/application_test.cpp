/*
 * Drives the shared Application object through launch, notification registration, URL delivery,
 * status bar changes and life-cycle changes. The delegates append a line to one global log for
 * each callback, and the tests compare that log to check both which callbacks came and in what
 * order. Registration is a chain: launch asks for settings, the settings callback asks for remote
 * notifications, and the token callback stops the loop. Since Application is a single shared
 * object, the fixture resets it and clears the log before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace application {

using namespace plat::ui;
namespace fnd = plat::foundation;

std::vector<std::string> g_calls;

class Delegate : public ApplicationDelegate {
 public:
  // Takes one of two registration paths depending on what the application supports. With settings
  // support the remote registration waits for the settings callback; without it the types are
  // registered here directly.
  bool DidFinishLaunchingWithOptions(Application& app, const nlohmann::json&) override {
    g_calls.push_back("launch");
    app.SetApplicationIconBadgeNumber(0);
    if (app.RespondsToRegisterUserNotificationSettings()) {
      app.RegisterUserNotificationSettings({7});
    } else {
      app.RegisterForRemoteNotificationTypes(7);
    }
    window = Window::Create();
    window->MakeKeyAndVisible();
    return true;
  }
  // The middle link of the chain: without this call no token would be requested on the path that
  // goes through settings.
  void DidRegisterUserNotificationSettings(Application& app, const NotificationSettings& s) override {
    g_calls.push_back("settings " + std::to_string(s.types));
    app.RegisterForRemoteNotifications();
  }
  void DidRegisterForRemoteNotificationsWithDeviceToken(Application&, const DeviceToken& token) override {
    g_calls.push_back("token " + token.Description());
    // The token is the last step of the chain, so the loop that ApplicationMain runs can end here
    // and return to the test.
    plat::dispatch::Stop();
  }
  bool HandleOpenURL(Application&, const std::string& url) override {
    g_calls.push_back("handle " + url);
    return false;
  }
  std::shared_ptr<Window> window;
};

// Answers through the OpenURL variant that also gets the source. Any value it returns is final,
// even false: HandleOpenURL is not tried afterwards, which the log shows by having no "handle"
// line for this delegate.
class FourArgDelegate : public Delegate {
 public:
  std::optional<bool> OpenURL(Application&, const std::string& url, const std::string& source,
                              const nlohmann::json&) override {
    g_calls.push_back("open " + url + " from " + source);
    return source == "com.tencent.xin" ? false : true;
  }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    Application::Shared().Reset();
  }
};

TEST_F(ApplicationTest, TheTokenIsDescribedInHexGroupsBetweenBrackets) {
  DeviceToken t{{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71, 0xff}};
  // Nine bytes make two full groups of four bytes, eight hex digits each, and a last group holding
  // the single byte left over. An empty token gives just the brackets.
  EXPECT_EQ(t.Description(), "<0a1b2c3d 4e5f6071 ff>");
  EXPECT_EQ(DeviceToken{}.Description(), "<>");
}

TEST_F(ApplicationTest, ApplicationMainLaunchesThenRunsTheLoop) {
  Application::Shared().SetDeviceToken(DeviceToken{{1, 2, 3, 4, 5, 6, 7, 8}});
  auto delegate = std::make_shared<Delegate>();
  char arg0[] = "hejudao";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(ApplicationMain(1, argv, delegate), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"launch", "settings 7", "token <01020304 05060708>"}));
  EXPECT_EQ(Application::Shared().keyWindow(), delegate->window);
  EXPECT_EQ(Application::Shared().windows().size(), 1u);
  EXPECT_TRUE(delegate->window->isKeyWindow());
  EXPECT_TRUE(Application::Shared().isRegisteredForRemoteNotifications());
}

TEST_F(ApplicationTest, AnOlderSystemRegistersTheTypesDirectly) {
  // Must come before Launch, because the delegate asks about settings support during the launch
  // callback. The log then has two entries, with no "settings" line between launch and token.
  Application::Shared().SetSupportsUserNotificationSettings(false);
  auto delegate = std::make_shared<Delegate>();
  Application::Shared().SetDelegate(delegate);
  EXPECT_TRUE(Application::Shared().Launch());
  plat::dispatch::RunUntilIdle();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "launch");
  // This test sets no token of its own, so it compares only the start of the description.
  EXPECT_EQ(g_calls[1].substr(0, 7), "token <");
  EXPECT_EQ(Application::Shared().enabledRemoteNotificationTypes(), 7u);
  EXPECT_FALSE(Application::Shared().currentUserNotificationSettings().has_value());
}

TEST_F(ApplicationTest, URLsFromOtherApplicationsReachTheDelegate) {
  auto plain = std::make_shared<Delegate>();
  Application::Shared().SetDelegate(plain);
  // DeliverOpenURL passes on the delegate's own answer, so false here means that the delegate was
  // reached and declined.
  EXPECT_FALSE(Application::Shared().DeliverOpenURL("wx123://pay", "com.tencent.xin"));
  auto four = std::make_shared<FourArgDelegate>();
  Application::Shared().SetDelegate(four);
  EXPECT_TRUE(Application::Shared().DeliverOpenURL("hjd://x", "com.other.app"));
  EXPECT_FALSE(Application::Shared().DeliverOpenURL("wx123://pay", "com.tencent.xin"));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"handle wx123://pay", "open hjd://x from com.other.app",
                                               "open wx123://pay from com.tencent.xin"}));
}

TEST_F(ApplicationTest, StatusBarAndOrientationChangesAreNotified) {
  Application& app = Application::Shared();
  std::vector<std::string> seen;
  auto& nc = fnd::NotificationCenter::Default();
  // The observer reads the current height while the notification is being delivered. It sees the
  // new height 40 in the user info, where index 3 is the height, but still 20 in the application,
  // so the notification goes out before the change.
  auto t1 = nc.AddObserver(UIApplicationWillChangeStatusBarFrameNotification, nullptr, [&](const fnd::Notification& n) {
    seen.push_back("will " + n.user_info["UIApplicationStatusBarFrameUserInfoKey"][3].dump() + " now " +
                   std::to_string(static_cast<int>(Application::Shared().statusBarFrame().height())));
  });
  auto t2 = nc.AddObserver(UIDeviceOrientationDidChangeNotification, nullptr, [&](const fnd::Notification& n) {
    seen.push_back("orientation " + n.user_info["UIApplicationStatusBarOrientationUserInfoKey"].dump());
  });
  EXPECT_EQ(app.statusBarFrame().height(), 20);
  EXPECT_TRUE(app.SetStatusBarHeight(40));
  EXPECT_EQ(app.statusBarFrame().height(), 40);
  // A refused height changes nothing and posts nothing, which is why the log holds only one "will"
  // entry.
  EXPECT_FALSE(app.SetStatusBarHeight(30));
  EXPECT_EQ(app.statusBarFrame().height(), 40);
  EXPECT_EQ(app.statusBarOrientation(), InterfaceOrientation::kPortrait);
  app.SetStatusBarOrientation(InterfaceOrientation::kLandscapeLeft);
  EXPECT_EQ(static_cast<int>(app.statusBarOrientation()), 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"will 40.0 now 20", "orientation 4"}));
  // The observers capture the local vector by reference while the notification center outlives
  // this test, so they have to be removed before the function returns.
  nc.RemoveObserver(t1);
  nc.RemoveObserver(t2);
}

TEST_F(ApplicationTest, LifeCycleAndServicesComeFromTheAppStandIn) {
  class LifeDelegate : public ApplicationDelegate {
   public:
    void WillResignActive(Application&) override { g_calls.push_back("resign"); }
    void DidEnterBackground(Application&) override { g_calls.push_back("background"); }
    void WillEnterForeground(Application&) override { g_calls.push_back("foreground"); }
    void DidBecomeActive(Application&) override { g_calls.push_back("active"); }
  };
  Application& app = Application::Shared();
  // The test keeps no reference to this delegate, so the callbacks logged below also show that the
  // application keeps it alive.
  app.SetDelegate(std::make_shared<LifeDelegate>());
  // A single state change gives two callbacks: going to the background resigns active first, and
  // coming back enters the foreground before becoming active.
  plat::app::SetState(plat::app::State::kBackground);
  EXPECT_EQ(app.applicationState(), plat::app::State::kBackground);
  plat::app::SetState(plat::app::State::kActive);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"resign", "background", "foreground", "active"}));
  app.SetIdleTimerDisabled(true);
  EXPECT_TRUE(plat::app::IsIdleTimerDisabled());
  EXPECT_FALSE(app.CanOpenURL("examplemap://map"));  // no handler installed
  app.SetApplicationIconBadgeNumber(3);
  EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
}

}  // namespace application
