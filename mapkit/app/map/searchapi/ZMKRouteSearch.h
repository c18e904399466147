// The public route planner: checks a route plan option, turns its plan nodes
// into request nodes and sends the transit, driving, walking or riding
// request through its own Searcher; failed requests reach the delegate
// method of the last kind sent.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "mapkit/app/map/searchapi/ZMKRoutePlanOption.h"
#include "mapkit/app/map/searchapi/ZMKRouteResult.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"

namespace _zenmo_framework {

class ZMKRouteSearch;

// Four optional methods: each is called only when its respondsTo... query
// answers true.
class ZMKRouteSearchDelegate {
 public:
  virtual ~ZMKRouteSearchDelegate() = default;
  virtual bool respondsToOnGetTransitRouteResult() const { return false; }
  virtual void onGetTransitRouteResult(ZMKRouteSearch* searcher, const std::shared_ptr<ZMKTransitRouteResult>& result,
                                       ZMKSearchResultCode error) {
    (void)searcher, (void)result, (void)error;
  }
  virtual bool respondsToOnGetDrivingRouteResult() const { return false; }
  virtual void onGetDrivingRouteResult(ZMKRouteSearch* searcher, const std::shared_ptr<ZMKDrivingRouteResult>& result,
                                       ZMKSearchResultCode error) {
    (void)searcher, (void)result, (void)error;
  }
  virtual bool respondsToOnGetWalkingRouteResult() const { return false; }
  virtual void onGetWalkingRouteResult(ZMKRouteSearch* searcher, const std::shared_ptr<ZMKWalkingRouteResult>& result,
                                       ZMKSearchResultCode error) {
    (void)searcher, (void)result, (void)error;
  }
  virtual bool respondsToOnGetRidingRouteResult() const { return false; }
  virtual void onGetRidingRouteResult(ZMKRouteSearch* searcher, const std::shared_ptr<ZMKRidingRouteResult>& result,
                                      ZMKSearchResultCode error) {
    (void)searcher, (void)result, (void)error;
  }
};

class ZMKRouteSearch : public ZMKSearchFrame<ZMKRouteSearch, ZMKRouteSearchDelegate> {
 public:
  // The kinds of request, as searchType() reports them.
  enum Kind : int { kDriving = 2, kWalking = 3, kTransit = 4, kRiding = 13 };

  // Null when the search component's version differs from the base one.
  static std::shared_ptr<ZMKRouteSearch> create();

  int32_t transitPolicy() const { return m_transitPolicy; }
  // Keeps only 3, 4, 5 and 6.
  void setTransitPolicy(int32_t policy);
  int32_t drivingPolicy() const { return m_drivingPolicy; }
  // Keeps 0, 1 and 2, stores -1 for 60, ignores the rest.
  void setDrivingPolicy(int32_t policy);

  // true when the request went out; false, without a delegate call, when
  // the option is refused or the bridge refuses the request.
  bool transitSearch(const std::shared_ptr<ZMKTransitRoutePlanOption>& option);
  bool drivingSearch(const std::shared_ptr<ZMKDrivingRoutePlanOption>& option);
  bool walkingSearch(const std::shared_ptr<ZMKWalkingRoutePlanOption>& option);
  bool ridingSearch(const std::shared_ptr<ZMKRidingRoutePlanOption>& option);

  // Answer parsers: the answer text (a result bundle as JSON) into a result
  // object. false (0) for a missing or empty text, a missing result or a
  // text that is not UTF-8; what they already set stays.
  static bool parseCarsRouteResult(const OptText& text, const std::shared_ptr<ZMKDrivingRouteResult>& result);
  static bool parseFootRouteResult(const OptText& text, const std::shared_ptr<ZMKWalkingRouteResult>& result);
  // A single-route driving answer in the walking layout; nothing calls it.
  static bool parseCarRouteResult(const OptText& text, const std::shared_ptr<ZMKDrivingRouteResult>& result);
  static bool parseBusRouteResult(const OptText& text, const std::shared_ptr<ZMKTransitRouteResult>& result);
  // Answer step type 1 -> 1, 5 -> 2, anything else 0.
  static int32_t getStepType(int32_t type);
  // 0 failure, 1 suggestions read, 2 route read.
  static int parseRidingRouteResult(const OptText& text, const std::shared_ptr<ZMKRidingRouteResult>& result);
  static bool parseRidingRoutes(const nlohmann::json* answer, const std::shared_ptr<ZMKRidingRouteResult>& result);
  static bool parseRidingSug(const nlohmann::json* answer, const std::shared_ptr<ZMKRidingRouteResult>& result);
  // (latitude, longitude) of "lat" and "lng", no conversion; 0 for what is
  // missing or not a number.
  static ZMKCoordinate getCoordinateWithLatLngDic(const nlohmann::json* dict);
  static bool parseAddrListResult(const OptText& text, const std::shared_ptr<ZMKSuggestAddrInfo>& result);

  // SearcherDelegate: the five route answers.
  bool respondsToOnGetBusRouteResult() const override { return true; }
  void onGetBusRouteResult(const OptText& text) override;
  bool respondsToOnGetCarRouteResult() const override { return true; }
  void onGetCarRouteResult(const OptText& text) override;
  bool respondsToOnGetFootRouteResult() const override { return true; }
  void onGetFootRouteResult(const OptText& text) override;
  bool respondsToOnGetAddrList() const override { return true; }
  void onGetAddrList(const OptText& text) override;
  bool respondsToOnGetBikeRouteResult() const override { return true; }
  void onGetBikeRouteResult(const OptText& text) override;

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kRoute; }
  void ReportError(int searchType, ZMKSearchResultCode code) override;

 private:
  friend class ZMKSearchBase;
  ZMKRouteSearch() = default;

  int32_t m_transitPolicy = 3;
  int32_t m_drivingPolicy = 0;
};

}  // namespace _zenmo_framework
