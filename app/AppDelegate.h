// The application delegate: the launch sequence, the push device token and
// URLs opened by other applications.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/startup/ZMKMapManager.h"
#include "platform/kits/kits.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace hejudao {

// Must be owned by a shared_ptr, because launch hands out weak_from_this() and URL handling hands
// out shared_from_this(), which throws std::bad_weak_ptr on an object without an owner. The two
// public members are null until launch fills them.
class AppDelegate : public plat::ui::ApplicationDelegate,
                    public plat::kits::WXApiDelegate,
                    public plat::kits::TencentSessionDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  bool DidFinishLaunchingWithOptions(plat::ui::Application& application, const nlohmann::json& options) override;
  void DidRegisterUserNotificationSettings(plat::ui::Application& application,
                                           const plat::ui::NotificationSettings& settings) override;
  void DidRegisterForRemoteNotificationsWithDeviceToken(plat::ui::Application& application,
                                                        const plat::ui::DeviceToken& token) override;
  void DidReceiveLocalNotification(plat::ui::Application&, const plat::app::LocalNotification&) override {}
  bool HandleOpenURL(plat::ui::Application& application, const std::string& url) override;
  // This override returns a value on every path, so the optional is never empty here. The
  // annotation is ignored.
  std::optional<bool> OpenURL(plat::ui::Application& application, const std::string& url,
                              const std::string& sourceApplication, const nlohmann::json& annotation) override;

  // The WeChat kit's callbacks: nothing to do.
  void onReq(const std::string&) override {}
  void onResp(const plat::kits::BaseResp&) override {}

  // "<0a1b2c3d 4e5f6071>" -> "0a1b2c3d4e5f6071".
  static std::string CleanDeviceToken(const std::string& description);

  // Assigned before the start is attempted, so it is set even when the map kit fails to start.
  std::shared_ptr<_zenmo_framework::ZMKMapManager> mapManager;
  // Owns the window after launch returns. IMManager and ScanManager reach the root view controller
  // through it and treat null as having nowhere to present.
  std::shared_ptr<plat::ui::Window> window;
};

}  // namespace hejudao
