/*
 * Launches the application in-process through the shared Application and checks what the delegate
 * leaves behind: numbered launch lines, kit registrations, the key window, the device token and
 * the routing of opened URLs. The fixture writes settings and a small script bundle, then gathers
 * log and script trace in one locked list that the cases search. Settings, kits, client and
 * application are process-wide, so the set-up resets or overwrites their state before each launch,
 * and anything a launch reads has to be set before it. Two cases do without the fixture: one
 * checks token text alone, the other enters through ApplicationMain with a class name.
 */
#include "app/AppDelegate.h"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppKeys.h"
#include "app/AppMain.h"
#include "messaging/client/status/connection_status.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "platform/kits/kits.h"
#include "platform/script/script.h"
#include "platform/settings/settings.h"
#include "platform/ui/controller.h"
#include "testing/support/test_support.h"

namespace app_delegate_test {

using hejudao::AppDelegate;
using plat::ui::Application;

// The set-up stops short of launching, so a case can still change the badge, the token or the
// system version that its launch will meet.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings and the client's stored status are the process's: a launch
    // starts from a process's first ones (an earlier case may have set the
    // system version or signed out).
    plat::settings::ResetForTesting();
    TLConnectionStatusReporter::shared().storeStatus(TLConnectionStatusUnconnected);
    // Keys of this run: none of them may show up in a line.
    plat::settings::Set("app.map_api_key", "MAPKEYmapkey0123456789AB");
    plat::settings::Set("app.messaging_app_key", "msgkey0123abc");
    plat::settings::Set("app.wechat_app_id", "wx00112233445566ff");
    plat::settings::Set("app.qq_app_id", "9876543210");
    // The "log " prefix keeps log lines apart from trace lines: LaunchLines() matches "launch " at
    // the very start, so it counts trace lines only.
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { Keep("log " + l); });
    plat::script::SetTrace([this](const std::string& l) { Keep(l); });
    // The stream is a temporary, so the bundle is flushed and closed at the end of this statement,
    // before a launch can load it.
    std::ofstream(plat::foundation::BundleResourceDir() + "/main.js")
        << "Native.registerApp('HeJuDao', function () { console.log('running'); });\n";
    // The URL case counts every URL handed over since this reset, so leftovers from an earlier
    // case would break its totals.
    plat::kits::ResetForTesting();
    Application::Shared().Reset();
  }
  void TearDown() override {
    // The bundle's line comes from the script thread: it must not reach a
    // fixture that is gone.
    if (Application::Shared().keyWindow()) testsupport::Eventually([&] { return Logged("console.log running"); });
    // The wait above finds its line through these hooks, so they are removed only after it.
    plat::script::SetTrace(nullptr);
    plat::foundation::SetLogCaptureForTesting(nullptr);
  }
  void Keep(const std::string& line) {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back(line);
  }
  // Returns a copy, so callers can walk the lines without the lock while the script thread goes on
  // adding.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  std::vector<std::string> LaunchLines() {
    std::vector<std::string> out;
    for (auto& l : Lines()) {
      // "launch " is 7 characters long, so the search from 7 finds the space after the number:
      // "launch 7 remote notification types 7" is cut at 8 to "launch 7". A line with no further
      // space is kept whole.
      if (l.rfind("launch ", 0) == 0) out.push_back(l.substr(0, l.find(' ', 7)));
    }
    return out;
  }
  // Matches anywhere in a line, so a short text such as "launch 1" would also match "launch 12".
  bool Logged(const std::string& text) {
    for (auto& l : Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::shared_ptr<AppDelegate> LaunchApp() {
    auto delegate = std::make_shared<AppDelegate>();
    Application::Shared().SetDelegate(delegate);
    EXPECT_TRUE(Application::Shared().Launch(nullptr));
    return delegate;
  }

  // Guards lines_, which the script thread and the test thread both reach.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(Launch, StepsRunInOrderAndLeaveTheWindowKeyOverTheRootView) {
  // Starts from a badge other than zero, so the zero expected below shows that the launch cleared
  // it.
  Application::Shared().SetApplicationIconBadgeNumber(5);
  plat::settings::Set("app.device_token", "0a1b2c3d4e5f6071");
  auto delegate = LaunchApp();

  std::vector<std::string> expected;
  // Comparing whole lists catches a step that is missing, repeated or out of order.
  for (int i = 1; i <= 12; ++i) expected.push_back("launch " + std::to_string(i));
  EXPECT_EQ(LaunchLines(), expected);
  EXPECT_TRUE(Logged("launch 1 map kit started"));
  ASSERT_NE(delegate->mapManager, nullptr);

  EXPECT_EQ(TLIM::sharedTLIM().appKey(), "msgkey0123abc");
  EXPECT_EQ(TLIMClient::sharedTLIMClient().appKey(), "msgkey0123abc");
  EXPECT_TRUE(TLIM::sharedTLIM().enableMessageAttachUserInfo());
  EXPECT_EQ(TLIM::sharedTLIM().getConnectionStatus(), 11);
  // The comparison covers order too: WeChat registers before QQ, each once.
  EXPECT_EQ(plat::kits::Registrations(), (std::vector<std::string>{"WXApi.registerApp", "TencentOAuth"}));
  EXPECT_EQ(plat::kits::RegisteredWXAppId(), "wx00112233445566ff");
  EXPECT_EQ(plat::kits::RegisteredQQAppId(), "9876543210");
  EXPECT_EQ(Application::Shared().applicationIconBadgeNumber(), 0);
  ASSERT_TRUE(Application::Shared().currentUserNotificationSettings());
  EXPECT_EQ(Application::Shared().currentUserNotificationSettings()->types, 7u);

  auto window = delegate->window;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Application::Shared().keyWindow(), window);
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(window->hidden());
  EXPECT_EQ(window->frame(), plat::ui::MainScreenBounds());
  auto root = std::dynamic_pointer_cast<plat::script::RootView>(window->rootViewController()->view());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->moduleName(), "HeJuDao");
  EXPECT_EQ(root->bundleURL(), plat::foundation::BundleResourceDir() + "/main.js");
  ASSERT_TRUE(testsupport::Eventually([&] { return Logged("console.log running"); }));

  // The newer registration asks for remote notifications; the token of the
  // setting reaches the client bare.
  testsupport::Eventually([&] { return TLIMClient::sharedTLIMClient().deviceId() == "0a1b2c3d4e5f6071"; });
  // Repeats the condition of the wait, whose result is dropped, so a timeout fails here and prints
  // the captured lines.
  ASSERT_EQ(TLIMClient::sharedTLIMClient().deviceId(), "0a1b2c3d4e5f6071") << ::testing::PrintToString(Lines());
  EXPECT_TRUE(Application::Shared().isRegisteredForRemoteNotifications());
  EXPECT_EQ(plat::foundation::UserDefaults::Standard().GetString("tlDeviceToken"), "0a1b2c3d4e5f6071");

  // Comes last, so it covers the lines of the launch, the script and the token registration.
  for (const auto& line : Lines()) {
    for (const char* secret : {"MAPKEYmapkey0123456789AB", "msgkey0123abc", "wx00112233445566ff", "9876543210"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(Launch, SystemSevenUsesTheOlderRegistrationAndHearsNoSettingsCallback) {
  plat::settings::Set("device.system_version", "7.1");
  // Counts the callback and forwards it, so the delegate otherwise behaves as the plain one.
  struct Counting : AppDelegate {
    int settings_calls = 0;
    void DidRegisterUserNotificationSettings(Application& a, const plat::ui::NotificationSettings& s) override {
      ++settings_calls;
      AppDelegate::DidRegisterUserNotificationSettings(a, s);
    }
  };
  auto delegate = std::make_shared<Counting>();
  Application::Shared().SetDelegate(delegate);
  EXPECT_TRUE(Application::Shared().Launch(nullptr));
  // Lets queued callbacks run first, so a count of zero means never called rather than not called
  // yet.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Application::Shared().enabledRemoteNotificationTypes(), 7u);
  EXPECT_FALSE(Application::Shared().currentUserNotificationSettings());
  EXPECT_EQ(delegate->settings_calls, 0);
  EXPECT_TRUE(Logged("launch 7 remote notification types 7"));
}

TEST(DeviceToken, DescriptionsBecomeBareHex) {
  const std::pair<std::vector<uint8_t>, std::string> rows[] = {
      {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}, "0a1b2c3d4e5f6071"},
      {{0xde, 0xad, 0xbe, 0xef}, "deadbeef"},
      {{}, ""},
  };
  for (auto& [bytes, bare] : rows) {
    plat::ui::DeviceToken token{bytes};
    EXPECT_EQ(AppDelegate::CleanDeviceToken(token.Description()), bare) << token.Description();
  }
  // Spaces just inside the brackets go as well as those between the bytes.
  EXPECT_EQ(AppDelegate::CleanDeviceToken("< 0a 1b >"), "0a1b");
}

TEST_F(Launch, TokensReachTheClientAndTheDefaults) {
  auto delegate = LaunchApp();
  const std::pair<std::vector<uint8_t>, std::string> rows[] = {
      {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}, "0a1b2c3d4e5f6071"},
      {{0xde, 0xad, 0xbe, 0xef}, "deadbeef"},
  };
  for (auto& [bytes, bare] : rows) {
    delegate->DidRegisterForRemoteNotificationsWithDeviceToken(Application::Shared(), plat::ui::DeviceToken{bytes});
    // Checked with no wait: the client and the defaults must both be updated before the delegate's
    // method returns.
    EXPECT_EQ(TLIMClient::sharedTLIMClient().deviceId(), bare);
    EXPECT_EQ(plat::foundation::UserDefaults::Standard().GetString("tlDeviceToken"), bare);
  }
  // An empty token changes nothing stored.
  delegate->DidRegisterForRemoteNotificationsWithDeviceToken(Application::Shared(), plat::ui::DeviceToken{});
  // "deadbeef" is the token of the last row, so the order of the rows matters here.
  EXPECT_EQ(plat::foundation::UserDefaults::Standard().GetString("tlDeviceToken"), "deadbeef");
}

TEST_F(Launch, OpenedURLsGoToWeChatOnlyFromWeChatOrThroughHandleOpenURL) {
  LaunchApp();
  // The scheme is the WeChat app id from the set-up; the kit accepts this URL and turns down the
  // other one.
  const std::string ours = "wx00112233445566ff://oauth?code=1";
  const std::string other = "hejudao://open";
  auto& app = Application::Shared();
  EXPECT_TRUE(app.DeliverOpenURL(ours, "com.tencent.xin"));
  EXPECT_FALSE(app.DeliverOpenURL(other, "com.tencent.xin"));
  EXPECT_TRUE(app.DeliverOpenURL(ours, "com.example.other"));
  EXPECT_TRUE(app.DeliverOpenURL(other, "com.example.other"));
  // Only the two deliveries from com.tencent.xin were handed over, and their results were the
  // kit's own. The two from another application returned true without reaching the kit.
  EXPECT_EQ(plat::kits::URLsHandedToWeChat(), (std::vector<std::string>{ours, other}));
  EXPECT_TRUE(Logged("log sourceApplication: com.example.other"));
  EXPECT_TRUE(Logged("log sourceApplication: com.tencent.xin"));

  auto delegate = std::static_pointer_cast<AppDelegate>(app.delegate());
  EXPECT_FALSE(delegate->HandleOpenURL(app, other));
  EXPECT_TRUE(delegate->HandleOpenURL(app, ours));
  // HandleOpenURL looks at no source: both its calls reach the kit, making 2 + 2 = 4.
  EXPECT_EQ(plat::kits::URLsHandedToWeChat().size(), 4u);
}

TEST(ProcessEntry, RunsTheDelegateClassFoundByName) {
  Application::Shared().Reset();
  std::ofstream(plat::foundation::BundleResourceDir() + "/main.js") << "Native.registerApp('HeJuDao', function () {});\n";
  // Makes the name "AppDelegate" resolvable for ApplicationMain below.
  hejudao::RegisterAppClasses();
  // Queued before the entry call, which runs the main loop and returns only once something stops
  // it.
  plat::dispatch::Main()->Async([] { plat::dispatch::Stop(); });
  char name[] = "hejudao";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(plat::ui::ApplicationMain(1, argv, "AppDelegate"), 0);
  EXPECT_NE(std::dynamic_pointer_cast<AppDelegate>(Application::Shared().delegate()), nullptr);
  EXPECT_NE(Application::Shared().keyWindow(), nullptr);
  // An unknown class name gives exit code 1, and no stop is queued for this call.
  EXPECT_EQ(plat::ui::ApplicationMain(1, argv, "NoSuchDelegate"), 1);
}

}  // namespace app_delegate_test
