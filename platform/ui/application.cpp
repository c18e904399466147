/*
 * Holds the state of one shared application object and passes events on to its delegate.
 * Life-cycle notifications and host calls reach the delegate directly, while registration answers
 * are queued on the main queue so that they arrive after the registering call has returned.
 * Windows are held weakly, so being listed here does not keep one alive. ApplicationMain ties it
 * together: it sets the delegate, queues the launch, then runs the loop. A delegate given by name
 * comes from a factory that must be registered before ApplicationMain looks it up.
 */
#include "platform/ui/application.h"

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>

#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/classes.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/window.h"

namespace plat::ui {

// Each byte gives its high digit, then its low one, and a blank goes before bytes 4, 8, 12 and so
// on, never at the end. Five bytes 0a 1b 2c 3d 4e give "<0a1b2c3d 4e>"; an empty token gives "<>".
std::string DeviceToken::Description() const {
  static const char* hex = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  out += '>';
  return out;
}

// The object is never deleted, so the observers and queued blocks that capture its address stay
// valid until the process ends.
Application& Application::Shared() {
  static Application* app = new Application();
  return *app;
}

// Subscribes once to the four life-cycle notifications. The delegate is looked up when a
// notification arrives, so SetDelegate can change it at any time without subscribing again.
Application::Application() {
  auto& nc = foundation::NotificationCenter::Default();
  auto forward = [this](const char* name, void (ApplicationDelegate::*method)(Application&)) {
    observers_.push_back(foundation::NotificationCenter::Default().AddObserver(
        name, nullptr, [this, method](const foundation::Notification&) {
          // The local shared_ptr keeps the delegate alive through the call, even if the handler
          // replaces the application's delegate.
          if (auto d = delegate_) ((*d).*method)(*this);
        }));
  };
  (void)nc;
  forward(app::UIApplicationWillResignActiveNotification, &ApplicationDelegate::WillResignActive);
  forward(app::UIApplicationDidEnterBackgroundNotification, &ApplicationDelegate::DidEnterBackground);
  forward(app::UIApplicationWillEnterForegroundNotification, &ApplicationDelegate::WillEnterForeground);
  forward(app::UIApplicationDidBecomeActiveNotification, &ApplicationDelegate::DidBecomeActive);
}

// Leaves observers_ alone: only the constructor subscribes, so clearing them would stop life-cycle
// forwarding for good. Blocks already queued still run afterwards and use whatever delegate is set
// by then.
void Application::Reset() {
  delegate_.reset();
  windows_.clear();
  key_.reset();
  badge_ = 0;
  supports_settings_.reset();
  settings_.reset();
  remote_types_ = 0;
  registered_remote_ = false;
  token_.reset();
  status_height_ = 20;
  status_hidden_ = false;
  orientation_ = InterfaceOrientation::kPortrait;
}

void Application::SetDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

// With no delegate the launch counts as accepted.
bool Application::Launch(const nlohmann::json& options) {
  RequireMainThread("Application::Launch");
  if (!delegate_) return true;
  return delegate_->DidFinishLaunchingWithOptions(*this, options);
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  // Windows that have been destroyed are skipped here, but their expired entries stay in windows_.
  for (auto& w : windows_) {
    if (auto s = w.lock()) out.push_back(s);
  }
  return out;
}

std::shared_ptr<Window> Application::keyWindow() const { return key_.lock(); }

// The window must already be owned by a shared_ptr, or shared_from_this throws. A window is
// appended the first time it becomes key and keeps that place when it becomes key again. Making
// the current key window key once more posts nothing.
void Application::WindowBecameKey(Window* window) {
  auto self = std::static_pointer_cast<Window>(window->shared_from_this());
  bool known = false;
  for (auto& w : windows_) known = known || w.lock() == self;
  if (!known) windows_.push_back(self);
  if (key_.lock() == self) return;
  // Stored before the post, so observers that ask for keyWindow get the new one.
  key_ = self;
  foundation::NotificationCenter::Default().Post(UIWindowDidBecomeKeyNotification, window);
}

void Application::SetApplicationIconBadgeNumber(int n) {
  RequireMainThread("Application::SetApplicationIconBadgeNumber");
  badge_ = n;
}

// A value set by the host wins. Otherwise atoi reads the leading whole number of the version:
// "7.1" gives 7 and false, "10.2" gives 10 and true, and text without a leading number gives 0 and
// false.
bool Application::RespondsToRegisterUserNotificationSettings() const {
  if (supports_settings_) return *supports_settings_;
  return std::atoi(device::SystemVersion().c_str()) >= 8;
}

void Application::RegisterUserNotificationSettings(const NotificationSettings& settings) {
  RequireMainThread("Application::RegisterUserNotificationSettings");
  if (!RespondsToRegisterUserNotificationSettings()) {
    std::fprintf(stderr, "plat::ui: RegisterUserNotificationSettings: not available on this system\n");
    return;
  }
  // The settings can be read back at once, while the delegate hears later and gets the copy
  // captured here, even if another registration has changed settings_ by then.
  settings_ = settings;
  dispatch::Main()->Async([this, settings] {
    if (auto d = delegate_) d->DidRegisterUserNotificationSettings(*this, settings);
  });
}

// Picks the token once and keeps it in token_, so registering again delivers the same bytes until
// Reset or SetDeviceToken.
void Application::DeliverToken() {
  if (!token_) {
    const std::string hex = settings::GetString("app.device_token", "");
    DeviceToken t;
    // Reads digit pairs and stops at the first pair that is not hexadecimal; an odd last digit is
    // dropped. "0a1b2" gives the two bytes 0a and 1b. The digit test comes before stoi, which
    // would throw on other text. If no byte is read, the random token below is used.
    for (size_t i = 0; i + 1 < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[i])) &&
                       std::isxdigit(static_cast<unsigned char>(hex[i + 1]));
         i += 2) {
      t.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    if (!t.bytes.empty()) token_ = t;
  }
  if (!token_) {
    std::random_device rd;
    DeviceToken t;
    for (int i = 0; i < 32; ++i) t.bytes.push_back(static_cast<uint8_t>(rd() & 0xff));
    token_ = t;
  }
  // Copied so that the queued block delivers this token even if SetDeviceToken or Reset runs
  // first.
  DeviceToken token = *token_;
  dispatch::Main()->Async([this, token] {
    if (auto d = delegate_) d->DidRegisterForRemoteNotificationsWithDeviceToken(*this, token);
  });
}

void Application::RegisterForRemoteNotifications() {
  RequireMainThread("Application::RegisterForRemoteNotifications");
  registered_remote_ = true;
  DeliverToken();
}

void Application::RegisterForRemoteNotificationTypes(unsigned types) {
  RequireMainThread("Application::RegisterForRemoteNotificationTypes");
  remote_types_ = types;
  registered_remote_ = true;
  DeliverToken();
}

bool Application::DeliverOpenURL(const std::string& url, const std::string& source, const nlohmann::json& annotation) {
  RequireMainThread("Application::DeliverOpenURL");
  if (!delegate_) return false;
  // An answer of false is final too; only nullopt leads on to HandleOpenURL.
  if (auto answer = delegate_->OpenURL(*this, url, source, annotation)) return *answer;
  return delegate_->HandleOpenURL(*this, url);
}

void Application::DeliverLocalNotification(const app::LocalNotification& notification) {
  RequireMainThread("Application::DeliverLocalNotification");
  if (delegate_) delegate_->DidReceiveLocalNotification(*this, notification);
}

Rect Application::statusBarFrame() const {
  if (status_hidden_) return Rect();
  return Rect(0, 0, MainScreenBounds().width(), status_height_);
}

// Asking for the present height succeeds without notifying. A real change notifies even while the
// bar is hidden.
bool Application::SetStatusBarHeight(double height) {
  RequireMainThread("Application::SetStatusBarHeight");
  if (height != 20 && height != 40) {
    std::fprintf(stderr, "plat::ui: SetStatusBarHeight: %g is not 20 or 40\n", height);
    return false;
  }
  if (height == status_height_) return true;
  auto& nc = foundation::NotificationCenter::Default();
  const Rect next(0, 0, MainScreenBounds().width(), height);
  const nlohmann::json info = {{"UIApplicationStatusBarFrameUserInfoKey", {0, 0, next.width(), height}}};
  // The order matters: observers of the first notification still read the old height from the
  // application, and those of the second read the new one. Both carry the new frame in their info.
  nc.Post(UIApplicationWillChangeStatusBarFrameNotification, this, info);
  status_height_ = height;
  nc.Post(UIApplicationDidChangeStatusBarFrameNotification, this, info);
  return true;
}

void Application::SetStatusBarOrientation(InterfaceOrientation orientation) {
  RequireMainThread("Application::SetStatusBarOrientation");
  if (orientation == orientation_) return;
  // Stored before either post, so observers of both notifications read the new orientation. The
  // second notification is posted with a null sender.
  orientation_ = orientation;
  auto& nc = foundation::NotificationCenter::Default();
  const nlohmann::json info = {{"UIApplicationStatusBarOrientationUserInfoKey", static_cast<int>(orientation)}};
  nc.Post(UIApplicationDidChangeStatusBarOrientationNotification, this, info);
  nc.Post(UIDeviceOrientationDidChangeNotification, nullptr, info);
}

int ApplicationMain(int, char**, std::shared_ptr<ApplicationDelegate> delegate) {
  Application& app = Application::Shared();
  app.SetDelegate(std::move(delegate));
  // Queued before Run, which holds this thread until the loop stops, so the launch happens inside
  // the running loop. Capturing app by reference is sound because the shared object is never
  // freed.
  dispatch::Main()->Async([&app] { app.Launch(nullptr); });
  dispatch::Run();
  return 0;
}

namespace {
// Guards the map returned by DelegateClasses; hold it for each access.
std::mutex delegate_classes_mu;
// Built on first use, so registrations made during static initialisation in other source files
// find a live map.
std::map<std::string, std::function<std::shared_ptr<ApplicationDelegate>()>>& DelegateClasses() {
  static auto* classes = new std::map<std::string, std::function<std::shared_ptr<ApplicationDelegate>()>>();
  return *classes;
}
}  // namespace

// Registering a name again replaces its factory. The factory is stored before the name is
// announced, so a name first announced here already has one when ApplicationMain finds it.
void RegisterApplicationDelegateClass(const std::string& name,
                                      std::function<std::shared_ptr<ApplicationDelegate>()> factory) {
  {
    std::lock_guard<std::mutex> lock(delegate_classes_mu);
    DelegateClasses()[name] = std::move(factory);
  }
  foundation::RegisterClassName(name);
}

int ApplicationMain(int argc, char** argv, const std::string& delegate_class_name) {
  std::function<std::shared_ptr<ApplicationDelegate>()> factory;
  if (foundation::ClassExists(delegate_class_name)) {
    // The factory is copied out under the lock and called after its release, so a factory may
    // itself register delegate classes without deadlock.
    std::lock_guard<std::mutex> lock(delegate_classes_mu);
    auto it = DelegateClasses().find(delegate_class_name);
    if (it != DelegateClasses().end()) factory = it->second;
  }
  // Reached both for an unknown name and for a known class that has no delegate factory.
  if (!factory) {
    foundation::Log("ApplicationMain: no delegate class named \"" + delegate_class_name + "\"");
    return 1;
  }
  return ApplicationMain(argc, argv, factory());
}

}  // namespace plat::ui
