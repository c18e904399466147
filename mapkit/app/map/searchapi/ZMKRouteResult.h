// The route result objects: taxi estimate, vehicle, duration, nodes, the
// steps of each kind of travel, route lines and the four route results.
// Plain data held by std::shared_ptr; texts and arrays are none until set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"

namespace _zenmo_framework {

class ZMKTaxiInfo {
  ZMK_PROPERTY(ZMKText, desc, Desc, std::nullopt)
  ZMK_PROPERTY(int32_t, distance, Distance, 0)
  ZMK_PROPERTY(int32_t, duration, Duration, 0)
  ZMK_PROPERTY(float, perKMPrice, PerKMPrice, 0)
  ZMK_PROPERTY(int32_t, totalPrice, TotalPrice, 0)
};

class ZMKVehicleInfo {
  ZMK_PROPERTY(ZMKText, uid, Uid, std::nullopt)
  ZMK_PROPERTY(ZMKText, title, Title, std::nullopt)
  ZMK_PROPERTY(int32_t, passStationNum, PassStationNum, 0)
  ZMK_PROPERTY(int32_t, totalPrice, TotalPrice, 0)
  ZMK_PROPERTY(int32_t, zonePrice, ZonePrice, 0)
};

class ZMKTime {
  ZMK_PROPERTY(int32_t, dates, Dates, 0)
  ZMK_PROPERTY(int32_t, hours, Hours, 0)
  ZMK_PROPERTY(int32_t, minutes, Minutes, 0)
  ZMK_PROPERTY(int32_t, seconds, Seconds, 0)
};

class ZMKRouteNode {
  ZMK_PROPERTY(ZMKText, uid, Uid, std::nullopt)
  ZMK_PROPERTY(ZMKText, title, Title, std::nullopt)
  ZMK_PROPERTY(ZMKCoordinate, location, Location, {})

 public:
  virtual ~ZMKRouteNode() = default;
};

class ZMKBusStation : public ZMKRouteNode {};

// The base of every step. The step owns its array of map points together
// with the array's length, so a count can never reach past the array.
class ZMKRouteStep {
  ZMK_PROPERTY(int32_t, distance, Distance, 0)
  ZMK_PROPERTY(int32_t, duration, Duration, 0)

 public:
  virtual ~ZMKRouteStep() = default;

  const ZMKMapPoint* points() const { return m_points.get(); }
  // Takes the array of `length` points; frees the one held before. The
  // count becomes the length.
  void setPoints(std::unique_ptr<ZMKMapPoint[]> points, size_t length);
  int32_t pointsCount() const { return m_pointsCount; }
  // Clamped to 0 .. the length of the held array.
  void setPointsCount(int32_t count);

 private:
  std::unique_ptr<ZMKMapPoint[]> m_points;
  size_t m_pointsLength = 0;
  int32_t m_pointsCount = 0;
};

class ZMKBusStep : public ZMKRouteStep {};

class ZMKTransitStep : public ZMKRouteStep {
  ZMK_PROPERTY(std::shared_ptr<ZMKRouteNode>, entrace, Entrace, nullptr)
  ZMK_PROPERTY(std::shared_ptr<ZMKRouteNode>, exit, Exit, nullptr)
  ZMK_PROPERTY(ZMKText, instruction, Instruction, std::nullopt)
  ZMK_PROPERTY(int32_t, stepType, StepType, 0)
  ZMK_PROPERTY(std::shared_ptr<ZMKVehicleInfo>, vehicleInfo, VehicleInfo, nullptr)
};

// The six properties the walking, riding and driving steps share; the
// direction's width differs between them.
template <class D>
class ZMKDirectedStep : public ZMKRouteStep {
  ZMK_PROPERTY(D, direction, Direction, 0)
  ZMK_PROPERTY(std::shared_ptr<ZMKRouteNode>, entrace, Entrace, nullptr)
  ZMK_PROPERTY(ZMKText, entraceInstruction, EntraceInstruction, std::nullopt)
  ZMK_PROPERTY(std::shared_ptr<ZMKRouteNode>, exit, Exit, nullptr)
  ZMK_PROPERTY(ZMKText, exitInstruction, ExitInstruction, std::nullopt)
  ZMK_PROPERTY(ZMKText, instruction, Instruction, std::nullopt)
};

class ZMKDrivingStep : public ZMKDirectedStep<int32_t> {
  ZMK_PROPERTY(int32_t, numTurns, NumTurns, 0)
  ZMK_PROPERTY(bool, hasTrafficsInfo, HasTrafficsInfo, false)
  ZMK_PROPERTY(std::optional<std::vector<int32_t>>, traffics, Traffics, std::nullopt)
};

class ZMKWalkingStep : public ZMKDirectedStep<int32_t> {};

class ZMKRidingStep : public ZMKDirectedStep<int64_t> {};

class ZMKRouteLine {
  ZMK_PROPERTY(int32_t, distance, Distance, 0)
  ZMK_PROPERTY(std::shared_ptr<ZMKTime>, duration, Duration, nullptr)
  ZMK_PROPERTY(std::shared_ptr<ZMKRouteNode>, starting, Starting, nullptr)
  ZMK_PROPERTY(std::shared_ptr<ZMKRouteNode>, terminal, Terminal, nullptr)
  ZMK_PROPERTY(ZMKText, title, Title, std::nullopt)
  ZMK_PROPERTY(ZMKList<ZMKRouteStep>, steps, Steps, std::nullopt)

 public:
  virtual ~ZMKRouteLine() = default;
};

class ZMKTransitRouteLine : public ZMKRouteLine {};
class ZMKWalkingRouteLine : public ZMKRouteLine {};
class ZMKRidingRouteLine : public ZMKRouteLine {};

class ZMKDrivingRouteLine : public ZMKRouteLine {
  ZMK_PROPERTY(bool, isSupportTraffic, IsSupportTraffic, false)
  ZMK_PROPERTY(ZMKList<ZMKRouteNode>, wayPoints, WayPoints, std::nullopt)
  ZMK_PROPERTY(int64_t, lightNum, LightNum, 0)
  ZMK_PROPERTY(int64_t, congestionMetres, CongestionMetres, 0)
  ZMK_PROPERTY(int64_t, taxiFares, TaxiFares, 0)
};

class ZMKSuggestAddrInfo {
  ZMK_PROPERTY(ZMKList<ZMKPoiInfo>, startPoiList, StartPoiList, std::nullopt)
  ZMK_PROPERTY(ZMKList<ZMKCityListInfo>, startCityList, StartCityList, std::nullopt)
  ZMK_PROPERTY(ZMKList<ZMKPoiInfo>, endPoiList, EndPoiList, std::nullopt)
  ZMK_PROPERTY(ZMKList<ZMKCityListInfo>, endCityList, EndCityList, std::nullopt)
  // One inner array per way point, in way point order.
  ZMK_PROPERTY(std::optional<std::vector<std::vector<std::shared_ptr<ZMKPoiInfo>>>>, wayPointPoiList,
               WayPointPoiList, std::nullopt)
  ZMK_PROPERTY(std::optional<std::vector<std::vector<std::shared_ptr<ZMKCityListInfo>>>>, wayPointCityList,
               WayPointCityList, std::nullopt)
};

class ZMKBusLineResult {
  ZMK_PROPERTY(ZMKText, busCompany, BusCompany, std::nullopt)
  ZMK_PROPERTY(ZMKText, busLineName, BusLineName, std::nullopt)
  ZMK_PROPERTY(ZMKText, busLineDirection, BusLineDirection, std::nullopt)
  ZMK_PROPERTY(ZMKText, uid, Uid, std::nullopt)
  ZMK_PROPERTY(ZMKText, startTime, StartTime, std::nullopt)
  ZMK_PROPERTY(ZMKText, endTime, EndTime, std::nullopt)
  ZMK_PROPERTY(int32_t, isMonTicket, IsMonTicket, 0)
  ZMK_PROPERTY(double, basicPrice, BasicPrice, 0)
  ZMK_PROPERTY(double, totalPrice, TotalPrice, 0)
  ZMK_PROPERTY(ZMKList<ZMKBusStation>, busStations, BusStations, std::nullopt)
  ZMK_PROPERTY(ZMKList<ZMKBusStep>, busSteps, BusSteps, std::nullopt)
};

// The routes of a result, of the result's own line class.
template <class Line>
class ZMKRouteResultBase {
  ZMK_PROPERTY(std::shared_ptr<ZMKSuggestAddrInfo>, suggestAddrResult, SuggestAddrResult, nullptr)
  ZMK_PROPERTY(ZMKList<Line>, routes, Routes, std::nullopt)

 public:
  virtual ~ZMKRouteResultBase() = default;
};

class ZMKTransitRouteResult : public ZMKRouteResultBase<ZMKTransitRouteLine> {
  ZMK_PROPERTY(std::shared_ptr<ZMKTaxiInfo>, taxiInfo, TaxiInfo, nullptr)
};

class ZMKDrivingRouteResult : public ZMKRouteResultBase<ZMKDrivingRouteLine> {
  ZMK_PROPERTY(std::shared_ptr<ZMKTaxiInfo>, taxiInfo, TaxiInfo, nullptr)
};

class ZMKWalkingRouteResult : public ZMKRouteResultBase<ZMKWalkingRouteLine> {
  ZMK_PROPERTY(std::shared_ptr<ZMKTaxiInfo>, taxiInfo, TaxiInfo, nullptr)
};

// No taxi estimate for riding.
class ZMKRidingRouteResult : public ZMKRouteResultBase<ZMKRidingRouteLine> {};

}  // namespace _zenmo_framework
