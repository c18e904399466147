// The value objects of a route request: plan nodes and the four route plan
// options. Setters keep the given object itself (no copy).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"

namespace _zenmo_framework {

class ZMKPlanNode {
  ZMK_PROPERTY(ZMKText, cityName, CityName, std::nullopt)
  ZMK_PROPERTY(int64_t, cityID, CityID, -1)
  ZMK_PROPERTY(ZMKText, name, Name, std::nullopt)
  ZMK_PROPERTY(ZMKCoordinate, pt, Pt, {})

 public:
  // How the route search tells a point from a keyword: (0, 0) is no point.
  bool hasPoint() const { return m_pt.latitude != 0 || m_pt.longitude != 0; }
};

class ZMKBaseRoutePlanOption {
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, from, From, nullptr)
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, to, To, nullptr)

 public:
  virtual ~ZMKBaseRoutePlanOption() = default;
};

class ZMKWalkingRoutePlanOption : public ZMKBaseRoutePlanOption {};

class ZMKRidingRoutePlanOption : public ZMKBaseRoutePlanOption {};

class ZMKDrivingRoutePlanOption : public ZMKBaseRoutePlanOption {
  ZMK_PROPERTY(ZMKList<ZMKPlanNode>, wayPointsArray, WayPointsArray, std::nullopt)
  ZMK_PROPERTY(int32_t, drivingPolicy, DrivingPolicy, 0)
  ZMK_PROPERTY(int32_t, drivingRequestTrafficType, DrivingRequestTrafficType, 0)
};

class ZMKTransitRoutePlanOption : public ZMKBaseRoutePlanOption {
  ZMK_PROPERTY(std::string, city, City, "")
  ZMK_PROPERTY(int32_t, transitPolicy, TransitPolicy, 3)
};

}  // namespace _zenmo_framework
