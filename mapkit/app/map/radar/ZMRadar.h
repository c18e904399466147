// The radar bridge: ZMRadarEngine holds the one radar control and turns each
// RadarEngineMessage into "ZMKNotificationRadarEngine"; ZMRadar makes request
// bundles and hands outcomes to its delegate.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapkit/app/map/radar/RadarControl.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/notification_center.h"
#include "platform/location/coordinate.h"

namespace _zenmo_framework {

extern const char* const kZMKNotificationRadarEngine;  // "ZMKNotificationRadarEngine"

// Filled by ZMRadarEngine::Update for the length of one Post. sender is the control that spoke,
// wParam the kind of request and lParam its result number, 0 for success.
struct RadarMsgParam {
  void* sender;
  unsigned msgId;
  unsigned wParam;
  int lParam;
};

// The public coordinate, the same type the search objects use.
using ZMKCoordinate = plat::location::CLLocationCoordinate2D;

// Narrows a search only when both ends are set and startDate is less than endDate.
struct ZMKDateRange {
  // Seconds since 1970; none when unset.
  std::optional<double> startDate;
  std::optional<double> endDate;
};

class ZMKRadarNearbySearchOption {
 public:
  ZMKCoordinate centerPt;
  // Must not be 0 when searching; the request is refused then.
  uint64_t radius = 1000;
  int32_t sortType = 0;
  std::optional<ZMKDateRange> dateRange;
  int64_t pageIndex() const { return m_pageIndex; }
  // A negative index becomes 0, so -3 asks for the first page.
  void setPageIndex(int64_t v) { m_pageIndex = v < 0 ? 0 : v; }
  int64_t pageCapacity() const { return m_pageCapacity; }
  // Zero and negative sizes are ignored and the former one stays: 50 after setPageCapacity(0) on a
  // new option.
  void setPageCapacity(int64_t v) {
    if (v > 0) m_pageCapacity = v;
  }

 private:
  int64_t m_pageIndex = 0;
  int64_t m_pageCapacity = 50;
};

// GetInstance makes the engine on demand, while CurrentInstance returns null when there is none.
// The last ZMRadar to go calls Destroy.
class ZMRadarEngine : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  static ZMRadarEngine* GetInstance();
  static void Destroy();
  static ZMRadarEngine* CurrentInstance();
  int Init();
  int UnInit();
  int Attach();
  int Detach();
  int Update(void* sender, unsigned msgId, int wParam, long lParam) override;
  CRadarInterface* Control() const { return m_control; }
  ~ZMRadarEngine() override;

 private:
  ZMRadarEngine() = default;
  // A reference the engine owns and gives back in UnInit; null when Init could not make the
  // control.
  CRadarInterface* m_control = nullptr;
};

class ZMRadarDelegate {
 public:
  virtual ~ZMRadarDelegate() = default;
  virtual void handleRadarUploadResult(int64_t) {}
  virtual void handleRadarClearResult(int64_t) {}
  virtual void handleRadarNearbyResult(int64_t, const std::optional<std::string>&) {}
};

class ZMRadar {
 public:
  ZMRadar();
  ~ZMRadar();
  // A copy would have no observer of its own and would not be counted, yet its destructor would
  // lower the live count.
  ZMRadar(const ZMRadar&) = delete;
  ZMRadar& operator=(const ZMRadar&) = delete;

  // True means the control took the request; the outcome comes later through the delegate.
  bool uploadInfoRequest(const std::optional<std::string>& userId, ZMKCoordinate location,
                         const std::optional<std::string>& extInfo);
  bool clearMyInfoRequest(const std::optional<std::string>& userId);
  bool getRadarNearbySearchRequest(ZMKRadarNearbySearchOption* option, const std::optional<std::string>& userId);
  void onRadarEngineNotification(const RadarMsgParam& param);

  ZMKCoordinate lastPt() const { return m_lastPt; }
  void setLastPt(ZMKCoordinate p) { m_lastPt = p; }
  std::shared_ptr<ZMRadarDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMRadarDelegate>& d) { m_delegate = d; }

  // The number of living ZMRadar objects.
  static int LiveCount();

 private:
  CRadarInterface* Control() const;
  // Set by uploadInfoRequest and setLastPt; replaces a search centre of (0, 0).
  ZMKCoordinate m_lastPt;
  // Weak, so the caller must keep the delegate alive; once it is gone, outcomes are dropped.
  std::weak_ptr<ZMRadarDelegate> m_delegate;
  plat::foundation::NotificationCenter::Token m_token = 0;
};

}  // namespace _zenmo_framework
