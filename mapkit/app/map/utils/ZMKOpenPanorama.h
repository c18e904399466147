// The street panorama launcher: asks the map service for the place's
// panorama id, then opens the companion map application's panorama page.
// Every outcome reaches the delegate as one status, on the main queue (or
// before the call returns for a missing option or uid).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mapkit/app/map/utils/ZMKOpenLaunchers.h"

namespace _zenmo_framework {

class ZMKOpenPanoramaDelegate {
 public:
  virtual ~ZMKOpenPanoramaDelegate() = default;
  virtual void onGetOpenPanoramaStatus(ZMKOpenStatus) {}
  // Whether the delegate implements onGetOpenPanoramaStatus.
  virtual bool respondsToOnGetOpenPanoramaStatus() const { return true; }
};

class ZMKOpenPanorama : public std::enable_shared_from_this<ZMKOpenPanorama> {
 public:
  static std::shared_ptr<ZMKOpenPanorama> create();

  std::shared_ptr<ZMKOpenPanoramaDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKOpenPanoramaDelegate>& d) { m_delegate = d; }

  void openZenmoMapPanorama(const std::shared_ptr<ZMKOpenPanoramaOption>& option);

  // The lookup's answer (none: no data): exactly one report.
  void handleAnswer(const std::optional<std::string>& data, const std::shared_ptr<ZMKOpenPanoramaOption>& option);
  // YES when the answer carries no failing "status".
  bool handleForwardError(const nlohmann::json& answer);
  // The panorama id, or none (the status already reported).
  std::optional<std::string> parseUidToPidResult(const nlohmann::json& answer);
  void noticeOpenStatus(ZMKOpenStatus status);

  // The lookup URL of a uid (signed).
  static std::string LookupUrl(const std::string& uid);

 private:
  ZMKOpenPanorama() = default;
  std::weak_ptr<ZMKOpenPanoramaDelegate> m_delegate;
};

}  // namespace _zenmo_framework
