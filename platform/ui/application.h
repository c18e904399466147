// The application object: launch and the main run loop, windows and the key
// window, the badge, notification registration and the device token, URLs
// from other applications, the status bar and the interface orientation.
// Life cycle, open-URL, the idle timer and background tasks are plat::app's;
// this object forwards to them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/app.h"
#include "platform/ui/geometry.h"

namespace plat::ui {

class Application;
class Window;

// Numbered as the platform numbers them.
enum class InterfaceOrientation { kUnknown = 0, kPortrait = 1, kPortraitUpsideDown = 2, kLandscapeRight = 3, kLandscapeLeft = 4 };
// Notification types: badge 1, sound 2, alert 4.
enum NotificationType : unsigned { kNotificationBadge = 1, kNotificationSound = 2, kNotificationAlert = 4 };

// Posted on the default notification centre, sender the application.
inline constexpr char UIApplicationWillChangeStatusBarFrameNotification[] = "UIApplicationWillChangeStatusBarFrameNotification";
inline constexpr char UIApplicationDidChangeStatusBarFrameNotification[] = "UIApplicationDidChangeStatusBarFrameNotification";
inline constexpr char UIApplicationDidChangeStatusBarOrientationNotification[] = "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr char UIDeviceOrientationDidChangeNotification[] = "UIDeviceOrientationDidChangeNotification";
inline constexpr char UIWindowDidBecomeKeyNotification[] = "UIWindowDidBecomeKeyNotification";

// Push device token bytes.
struct DeviceToken {
  std::vector<uint8_t> bytes;
  // The platform's description: hexadecimal groups of four bytes separated
  // by blanks, the whole between angle brackets: "<0a1b2c3d 4e5f6071>".
  std::string Description() const;
};

struct NotificationSettings {
  unsigned types = 0;
};

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool DidFinishLaunchingWithOptions(Application&, const nlohmann::json& /*options*/) { return true; }
  virtual void DidRegisterUserNotificationSettings(Application&, const NotificationSettings&) {}
  virtual void DidRegisterForRemoteNotificationsWithDeviceToken(Application&, const DeviceToken&) {}
  virtual void DidFailToRegisterForRemoteNotifications(Application&, const std::string& /*error*/) {}
  virtual void DidReceiveLocalNotification(Application&, const app::LocalNotification&) {}
  virtual bool HandleOpenURL(Application&, const std::string& /*url*/) { return false; }
  // Absent (nullopt): the application asks HandleOpenURL instead.
  virtual std::optional<bool> OpenURL(Application&, const std::string& /*url*/, const std::string& /*source*/,
                                      const nlohmann::json& /*annotation*/) {
    return std::nullopt;
  }
  virtual void WillResignActive(Application&) {}
  virtual void DidEnterBackground(Application&) {}
  virtual void WillEnterForeground(Application&) {}
  virtual void DidBecomeActive(Application&) {}
};

class Application {
 public:
  static Application& Shared();

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void SetDelegate(std::shared_ptr<ApplicationDelegate> delegate);

  // Launches: the delegate's DidFinishLaunchingWithOptions; its answer.
  bool Launch(const nlohmann::json& options = nullptr);

  // Windows that were made key and visible, in that order; the key window.
  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> keyWindow() const;

  int applicationIconBadgeNumber() const { return badge_; }
  void SetApplicationIconBadgeNumber(int n);

  // Notification registration. The newer form is answered only where the
  // system has it: device.system_version 8 and later, unless a host or test
  // decided; the delegate hears on a later main-queue turn.
  bool RespondsToRegisterUserNotificationSettings() const;
  void SetSupportsUserNotificationSettings(bool supported) { supports_settings_ = supported; }
  void RegisterUserNotificationSettings(const NotificationSettings& settings);
  std::optional<NotificationSettings> currentUserNotificationSettings() const { return settings_; }
  void RegisterForRemoteNotifications();
  void RegisterForRemoteNotificationTypes(unsigned types);
  unsigned enabledRemoteNotificationTypes() const { return remote_types_; }
  bool isRegisteredForRemoteNotifications() const { return registered_remote_; }
  // The token registration delivers: one a host set, else the hexadecimal
  // setting app.device_token, else random bytes.
  void SetDeviceToken(DeviceToken token) { token_ = std::move(token); }

  // A URL opened by another application, as a host delivers it.
  bool DeliverOpenURL(const std::string& url, const std::string& source_application,
                      const nlohmann::json& annotation = nullptr);
  // A local notification received while running.
  void DeliverLocalNotification(const app::LocalNotification& notification);

  // Forwarded to plat::app.
  bool OpenURL(const std::string& url) { return app::OpenUrl(url); }
  bool CanOpenURL(const std::string& url) { return app::CanOpenUrl(url); }
  app::State applicationState() const { return app::GetState(); }
  void SetIdleTimerDisabled(bool disabled) { app::SetIdleTimerDisabled(disabled); }
  bool idleTimerDisabled() const { return app::IsIdleTimerDisabled(); }

  // Status bar: 20 points high, 40 during a call. A host or test sets the
  // height (other values are refused) and the orientation; both notify.
  Rect statusBarFrame() const;
  bool SetStatusBarHeight(double height);
  bool statusBarHidden() const { return status_hidden_; }
  void SetStatusBarHidden(bool hidden) { status_hidden_ = hidden; }
  InterfaceOrientation statusBarOrientation() const { return orientation_; }
  void SetStatusBarOrientation(InterfaceOrientation orientation);

  // Resets the object between tests.
  void Reset();

 private:
  friend class Window;
  Application();
  void WindowBecameKey(Window* window);
  void DeliverToken();

  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> key_;
  int badge_ = 0;
  std::optional<bool> supports_settings_;
  std::optional<NotificationSettings> settings_;
  unsigned remote_types_ = 0;
  bool registered_remote_ = false;
  std::optional<DeviceToken> token_;
  double status_height_ = 20;
  bool status_hidden_ = false;
  InterfaceOrientation orientation_ = InterfaceOrientation::kPortrait;
  std::vector<uint64_t> observers_;
};

// The process entry's main loop: makes the delegate the application's, then
// launches on the main queue and runs the main run loop until
// plat::dispatch::Stop(). Returns 0.
int ApplicationMain(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate);

// Delegate classes by name, as the process entry names its delegate class.
void RegisterApplicationDelegateClass(const std::string& name,
                                      std::function<std::shared_ptr<ApplicationDelegate>()> factory);
// The same with the delegate made from its registered class; 1 (with a
// console line) when no class has that name.
int ApplicationMain(int argc, char** argv, const std::string& delegate_class_name);

}  // namespace plat::ui
