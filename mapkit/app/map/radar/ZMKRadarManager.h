// The public face of the nearby radar: one manager per process with a user
// id and delegates; reports (on demand or on a timer), clears and searches.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/app/map/radar/ZMRadar.h"
#include "platform/dispatch/dispatch.h"

namespace _zenmo_framework {

// getErrorCodeWithResStatus() returns these values as plain literals, so renumbering here means
// changing its switch as well. ZMK_RADAR_NO_RESULT also covers a successful answer without entries
// and status numbers the switch does not list.
enum ZMKRadarResultCode : int {
  ZMK_RADAR_NO_ERROR = 0,
  ZMK_RADAR_NO_RESULT = 1,
  ZMK_RADAR_AK_NOT_BIND = 2,
  ZMK_RADAR_NETWORK_ERROR = 3,
  ZMK_RADAR_NETWOKR_TIMEOUT = 4,
  ZMK_RADAR_PERMISSION_UNFINISHED = 5,
  ZMK_RADAR_AK_ERROR = 6,
  ZMK_RADAR_FORBID_BY_USER = 7,
  ZMK_RADAR_FORBID_BY_ADMIN = 8,
  ZMK_RADAR_SERVER_ERROR = 9,
};

struct ZMKRadarUploadInfo {
  ZMKCoordinate pt;
  std::string extInfo;
};

// One entry of an answer's "contents" list. The optional texts stay nullopt when the bundle gives
// no string for them, which differs from an empty text.
struct ZMKRadarNearbyInfo {
  std::optional<std::string> userId;
  ZMKCoordinate pt;
  uint64_t distance = 0;
  std::optional<std::string> extInfo;
  std::optional<std::string> mobileType;
  std::optional<std::string> osType;
  double timeStamp = 0;
};

// After a readable answer, currNum equals infoList.size(), while pageIndex and the page size
// behind pageNum come from the latest search request.
struct ZMKRadarNearbyResult {
  int64_t totalNum = 0, pageNum = 0, currNum = 0, pageIndex = 0;
  std::vector<ZMKRadarNearbyInfo> infoList;
};

// Each callback runs only if its respondsTo method returns true, so an implementer overrides both.
// The int is a ZMKRadarResultCode value, and the nearby result is set exactly when that code is 0.
class ZMKRadarManagerDelegate {
 public:
  virtual ~ZMKRadarManagerDelegate() = default;
  virtual bool respondsToOnGetRadarUploadResult() const { return false; }
  virtual void onGetRadarUploadResult(int) {}
  virtual bool respondsToOnGetRadarClearMyInfoResult() const { return false; }
  virtual void onGetRadarClearMyInfoResult(int) {}
  virtual bool respondsToOnGetRadarNearbySearchResult() const { return false; }
  virtual void onGetRadarNearbySearchResult(const std::optional<ZMKRadarNearbyResult>&, int) {}
  virtual bool respondsToGetRadarAutoUploadInfo() const { return false; }
  virtual std::optional<ZMKRadarUploadInfo> getRadarAutoUploadInfo() { return std::nullopt; }
};

// Must be owned by a shared_ptr, since init() and the timer rely on it; the private constructor
// leaves creation to alloc().
class ZMKRadarManager : public ZMRadarDelegate, public std::enable_shared_from_this<ZMKRadarManager> {
 public:
  // Null when the version check fails.
  static std::shared_ptr<ZMKRadarManager> getRadarManagerInstance();
  static void releaseRadarManagerInstance();
  // The one object (made once); null when the version check fails.
  static std::shared_ptr<ZMKRadarManager> alloc();
  ~ZMKRadarManager() override;

  // Fresh bridge, empty delegate list, report time 0. Null on a version mismatch.
  ZMKRadarManager* init();

  std::string userId();
  void setUserId(const std::optional<std::string>& id);
  void addRadarManagerDelegate(const std::shared_ptr<ZMKRadarManagerDelegate>& d);
  void removeRadarManagerDelegate(const std::shared_ptr<ZMKRadarManagerDelegate>& d);

  void startAutoUpload(double intervalSeconds);
  void stopAutoUpload();
  void autoUploadTimerAction();
  bool uploadInfoRequest(const ZMKRadarUploadInfo* info);
  bool clearMyInfoRequest();
  bool getRadarNearbySearchRequest(ZMKRadarNearbySearchOption* option);

  void handleRadarUploadResult(int64_t number) override;
  void handleRadarClearResult(int64_t number) override;
  void handleRadarNearbyResult(int64_t number, const std::optional<std::string>& text) override;

  static int getErrorCodeWithResStatus(int64_t number);
  bool parseRadarNearbySearchResult(const std::optional<std::string>& text, ZMKRadarNearbyResult* out) const;

  // Null before init(). The manager keeps ownership and a further init() replaces the bridge, so
  // callers should not store the pointer.
  ZMRadar* radar() const { return m_radar.get(); }
  bool autoUploadOn() const { return m_autoUpload; }

 private:
  ZMKRadarManager() = default;
  // Returns a copy, so a callback may add or remove delegates while a round is running. A delegate
  // removed during the round stays alive and may still be called in it.
  std::vector<std::shared_ptr<ZMKRadarManagerDelegate>> Delegates() const { return m_delegates; }

  std::unique_ptr<ZMRadar> m_radar;
  // Unset or empty until a caller gives an id or userId() fills in the device id; init() leaves it
  // as it is.
  std::optional<std::string> m_userId;
  std::vector<std::shared_ptr<ZMKRadarManagerDelegate>> m_delegates;
  plat::dispatch::TimerPtr m_timer;
  bool m_autoUpload = false;
  // Time of the last accepted report, in seconds on the NowSeconds() clock.
  double m_lastReport = 0;
  // Paging of the latest search request, overwritten even if that request then fails to start.
  int64_t m_pageIndex = 0;
  int64_t m_pageCapacity = 0;
};

}  // namespace _zenmo_framework
