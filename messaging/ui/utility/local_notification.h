// Posts the local notifications of messages received in the background.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app/app.h"

class TLLocalNotification {
 public:
  static TLLocalNotification& defaultCenter();

  // Presents at once; the caller decides the application state.
  void postLocalNotification(const std::string& body, const std::optional<nlohmann::json>& userInfo);
  // The notification made on the first post and reused by every later one.
  std::optional<plat::app::LocalNotification> localNotification() const;

 private:
  TLLocalNotification() = default;
  mutable std::mutex mu_;
  std::optional<plat::app::LocalNotification> localNotification_;
};
