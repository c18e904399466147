/*
 * Presents a local notification at once and keeps the latest one for later reading. One stored
 * object is refilled on each post under the mutex, and readers receive a copy.
 */
#include "messaging/ui/utility/local_notification.h"

#include "messaging/ui/utility/kit_format.h"

TLLocalNotification& TLLocalNotification::defaultCenter() {
  static auto* center = new TLLocalNotification();
  return *center;
}

void TLLocalNotification::postLocalNotification(const std::string& body,
                                                const std::optional<nlohmann::json>& userInfo) {
  plat::app::LocalNotification n;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!localNotification_) localNotification_.emplace();
    localNotification_->alert_action = tlkit::Localized("LocalNotificationShow");
    localNotification_->alert_body = body;
    // Without a payload this becomes JSON null, which clears the one from the previous post.
    localNotification_->user_info = userInfo.value_or(nlohmann::json());
    localNotification_->sound_name = plat::app::kDefaultSoundName;
    n = *localNotification_;
  }
  // Presented from the copy after the lock is released, so a concurrent post cannot change it
  // midway.
  plat::app::PresentLocalNotificationNow(n);
}

std::optional<plat::app::LocalNotification> TLLocalNotification::localNotification() const {
  std::lock_guard<std::mutex> g(mu_);
  return localNotification_;
}
