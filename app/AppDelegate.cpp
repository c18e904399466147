/*
 * Carries the application from launch to a visible script screen, then passes on what the system
 * reports later. Launch runs in one pass: the map, chat and messenger kits are set up before the
 * script root view is created, and the window is shown last. Push registration spans several
 * calls: launch asks for permission, the settings callback asks for remote notifications, and the
 * token callback hands the cleaned token to the messaging client. Incoming URLs are sorted by the
 * application that sent them, and only those from WeChat reach its kit.
 */
#include "app/AppDelegate.h"

#include "app/AppKeys.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/foundation/log.h"
#include "platform/script/script.h"
#include "platform/ui/controller.h"

namespace hejudao {

namespace {
void Step(int n, const std::string& what) { plat::script::Trace("launch " + std::to_string(n) + " " + what); }
}  // namespace

bool AppDelegate::DidFinishLaunchingWithOptions(plat::ui::Application& application, const nlohmann::json& options) {
  // 1. The map kit; a failed start is logged and launch goes on.
  mapManager = std::make_shared<_zenmo_framework::ZMKMapManager>();
  mapManager->init();
  const bool mapStarted = mapManager->start(MapApiKey(), nullptr);
  if (!mapStarted) plat::foundation::Log("manager start failed!");
  Step(1, mapStarted ? "map kit started" : "map kit start failed");

  // 2-3. The chat kit facade (and with it the messaging client).
  TLIM::sharedTLIM().initWithAppKey(MessagingAppKey());
  Step(2, "chat kit initialised");
  TLIM::sharedTLIM().setEnableMessageAttachUserInfo(true);
  Step(3, "attach user information on");

  // 4-5. The messenger kits; the QQ login object only registers the id.
  const bool wx = plat::kits::WXApi::registerApp(WeChatAppId());
  Step(4, wx ? "WeChat registered" : "WeChat registration refused");
  { plat::kits::TencentOAuth login(QQAppId(), weak_from_this()); }
  Step(5, "QQ registered");

  // 6-7. Badge and notifications.
  application.SetApplicationIconBadgeNumber(0);
  Step(6, "badge 0");
  const unsigned types =
      plat::ui::kNotificationBadge | plat::ui::kNotificationSound | plat::ui::kNotificationAlert;
  // Two ways to the same end. With settings support, remote registration waits for
  // DidRegisterUserNotificationSettings; otherwise the single call in the else branch asks for
  // types and registration together. The 7 in both traces is literal text, so it does not follow a
  // change of the mask.
  if (application.RespondsToRegisterUserNotificationSettings()) {
    application.RegisterUserNotificationSettings({types});
    Step(7, "notification settings 7");
  } else {
    application.RegisterForRemoteNotificationTypes(types);
    Step(7, "remote notification types 7");
  }

  // 8-9. The script root view on the update module's bundle URL.
  const std::string bundleURL = plat::script::BundleURL();
  Step(8, "bundle " + bundleURL);
  auto rootView = plat::script::RootView::Create(bundleURL, kScriptModuleName, nullptr, options);
  Step(9, std::string("root view \"") + kScriptModuleName + "\"");

  // 10-12. The window with a plain controller around the root view.
  window = plat::ui::Window::Create(plat::ui::MainScreenBounds());
  Step(10, "window");
  auto controller = std::make_shared<plat::ui::ViewController>();
  controller->SetView(rootView);
  // The controller is attached before the window becomes visible, so the first thing shown is
  // already the script's view.
  window->SetRootViewController(controller);
  Step(11, "root view controller");
  window->MakeKeyAndVisible();
  Step(12, "key and visible");
  return true;
}

// The second half of the registration begun at launch. Without this call the settings path would
// never ask for a device token.
void AppDelegate::DidRegisterUserNotificationSettings(plat::ui::Application& application,
                                                      const plat::ui::NotificationSettings&) {
  application.RegisterForRemoteNotifications();
}

// Drops only angle brackets and spaces; other characters pass through unchanged and in order, and
// an empty description gives an empty string.
std::string AppDelegate::CleanDeviceToken(const std::string& description) {
  std::string out;
  for (char c : description) {
    if (c != '<' && c != '>' && c != ' ') out += c;
  }
  return out;
}

void AppDelegate::DidRegisterForRemoteNotificationsWithDeviceToken(plat::ui::Application&,
                                                                   const plat::ui::DeviceToken& token) {
  const std::string clean = CleanDeviceToken(token.Description());
  TLIMClient::sharedTLIMClient().setDeviceToken(clean);
  // Only the length is traced, not the token: "<0a1b2c3d 4e5f6071>" is reported as 16.
  plat::script::Trace("device token delivered (" + std::to_string(clean.size()) + " hexadecimal digits)");
}

// shared_from_this() needs this object to be owned by a shared_ptr already, which the factory in
// RegisterAppClasses provides.
bool AppDelegate::HandleOpenURL(plat::ui::Application&, const std::string& url) {
  const bool handled = plat::kits::WXApi::handleOpenURL(url, shared_from_this());
  plat::script::Trace("incoming URL " + url + (handled ? " handled by WeChat" : " not handled"));
  return handled;
}

std::optional<bool> AppDelegate::OpenURL(plat::ui::Application& application, const std::string& url,
                                         const std::string& sourceApplication, const nlohmann::json&) {
  plat::foundation::Log("sourceApplication: " + sourceApplication);
  // This is WeChat's bundle identifier. Its URLs get the kit's own verdict, while a URL from
  // another application is traced and answered true without being acted on.
  if (sourceApplication == "com.tencent.xin") return HandleOpenURL(application, url);
  plat::script::Trace("incoming URL " + url + " from " + sourceApplication + " answered YES");
  return true;
}

}  // namespace hejudao
