/*
 * Each search takes the same path: refuse an unfit option, build start and end request nodes, then
 * let Request store the kind and call the Searcher at once. The stored kind is what ReportError
 * later uses to pick the delegate method, so an option refused before Request leaves the earlier
 * kind in place. Transit, driving and walking send points in the map kit's metres, riding sends
 * them in degrees.
 */
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"

#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchRequest.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {

const char kRouteStartMismatch[] = "起点不符";
// The driving message keeps its traditional second character.
const char kRouteDrivingEndMismatch[] = "終点不符";
const char kRouteEndMismatch[] = "终点不符";
const char kRouteKeywordNeedsCity[] = "起终点使用关键字时，必须设定城市";
const char kRouteWayPointNeedsCity[] = "途经点使用关键字时，必须设定城市";

// Lengths count UTF-16 units.
int RouteTextUnits(const std::string& text) { return ZMKTextUnits(text); }

// An absent name and an empty one both fail. The upper limit is 49 units, so 25 characters beyond
// the basic plane, at two units each, make 50 and are refused.
bool RouteUsableKeyword(const ZMKPlanNode& n) {
  if (!n.name()) return false;
  const int units = RouteTextUnits(*n.name());
  return units >= 1 && units <= 49;
}

// The map kit's metres of a plan node's point.
ZMPoint RouteMercator(const ZMKPlanNode& n) {
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(n.pt().longitude, n.pt().latitude);
  return ZMPoint{mc.x, mc.y};
}

// A keyword node; a point node (kind 1) when the plan node has a point.
std::shared_ptr<CRPNode> RouteRequestNode(const ZMKPlanNode& n, bool degrees) {
  auto node = std::make_shared<CRPNode>();
  // The name is copied for a point node too; only the kind tells the two apart.
  node->cNodeKind = 2;
  node->name = n.name();
  if (n.hasPoint()) {
    // x takes the longitude and y the latitude in both forms.
    node->pt = degrees ? ZMPoint{n.pt().longitude, n.pt().latitude} : RouteMercator(n);
    node->cNodeKind = 1;
  }
  return node;
}

// Step 2 of the driving and walking checks; may set the node's city name to
// the empty text.
bool RouteCheckKeywordNode(ZMKPlanNode& n, const char* mismatch) {
  if (RouteUsableKeyword(n)) {
    // The lines below dereference the city name, so an absent one must be filled in first. The
    // change stays in the caller's option.
    if (!n.cityName()) n.setCityName(std::string());
    // A keyword without a point needs a city name or an id of at least 0: an empty name with id -1
    // is refused, with id 0 it passes.
    if (n.cityName()->empty() && !n.hasPoint() && n.cityID() < 0) {
      plat::foundation::Log(kRouteKeywordNeedsCity);
      return false;
    }
    // 16 units pass and 17 are refused, but a point makes the length irrelevant.
    if (RouteTextUnits(*n.cityName()) > 16 && !n.hasPoint()) {
      plat::foundation::Log(mismatch);
      return false;
    }
    return true;
  }
  // Without a usable keyword the point alone decides, and the city is not looked at.
  if (!n.hasPoint()) {
    plat::foundation::Log(mismatch);
    return false;
  }
  return true;
}

// The riding city text of a node; false (after the console line) when the
// node is refused.
bool RouteRidingCity(const ZMKPlanNode& n, const char* mismatch, std::string& city) {
  city.clear();
  bool acceptable = n.hasPoint();
  // The id wins over the name: id 7 gives the text "7" whatever the city name says. Without a
  // usable keyword the city stays empty.
  if (RouteUsableKeyword(n)) {
    // The whole 64-bit id, not its low 32 bits.
    if (n.cityID() >= 0) {
      city = std::to_string(n.cityID());
    } else if (n.cityName()) {
      city = *n.cityName();
    }
    acceptable = acceptable || RouteTextUnits(city) <= 16;
  }
  // Tested before the general refusal, so a 60-unit name with no point logs the city message: its
  // city was never filled in.
  if (n.name() && !n.hasPoint() && city.empty()) {
    plat::foundation::Log(kRouteKeywordNeedsCity);
    return false;
  }
  // What is left to refuse has no point and either no name or a city text above 16 units.
  if (!acceptable) {
    plat::foundation::Log(mismatch);
    return false;
  }
  return true;
}

// The bound and level that the transit, driving and walking requests share; the riding call takes
// neither.
const ZMRect kRouteNoBound = ZMRectMake(0, 0, 0, 0);
constexpr int kRouteMapLevel = 12;

}  // namespace

std::shared_ptr<ZMKRouteSearch> ZMKRouteSearch::create() { return MakeChecked<ZMKRouteSearch>(); }

// A value outside the range leaves the earlier policy in place.
void ZMKRouteSearch::setTransitPolicy(int32_t policy) {
  if (policy >= 3 && policy <= 6) m_transitPolicy = policy;
}

void ZMKRouteSearch::setDrivingPolicy(int32_t policy) {
  if (policy >= 0 && policy <= 2) {
    m_drivingPolicy = policy;
  } else if (policy == 60) {
    m_drivingPolicy = -1;
  }
}

bool ZMKRouteSearch::transitSearch(const std::shared_ptr<ZMKTransitRoutePlanOption>& option) {
  if (!option || !option->from() || !option->to()) return false;
  // One city serves both ends here, so it is checked once on the option instead of on each node.
  if (RouteTextUnits(option->city()) > 16) return false;
  for (const auto& n : {option->from(), option->to()}) {
    if (!RouteUsableKeyword(*n) && !n->hasPoint()) return false;
  }
  auto start = RouteRequestNode(*option->from(), false);
  auto end = RouteRequestNode(*option->to(), false);
  // The lambda may capture locals by reference because Request runs it before returning.
  return Request(kTransit, [&](Searcher& s) {
    return s.routePlanByBus(0, option->city(), start, end, option->transitPolicy(), kRouteMapLevel, kRouteNoBound,
                            std::nullopt);
  });
}

bool ZMKRouteSearch::drivingSearch(const std::shared_ptr<ZMKDrivingRoutePlanOption>& option) {
  if (!option || !option->from() || !option->to()) return false;
  // The start is checked first, so when both ends are unfit only its message is logged.
  if (!RouteCheckKeywordNode(*option->from(), kRouteStartMismatch)) return false;
  if (!RouteCheckKeywordNode(*option->to(), kRouteDrivingEndMismatch)) return false;
  const auto& ways = option->wayPointsArray();
  // Ten entries pass and eleven are refused; entries that the loop below skips count as well.
  if (ways && ways->size() > 10) return false;
  auto withCity = [](const ZMKPlanNode& n) {
    auto node = RouteRequestNode(n, false);
    node->setCityName(n.cityName());
    node->cityId = static_cast<int>(n.cityID());
    return node;
  };
  auto start = withCity(*option->from());
  auto end = withCity(*option->to());
  return Request(kDriving, [&](Searcher& s) {
    std::vector<std::shared_ptr<CRPNode>> wayNodes;
    if (ways) {
      for (const auto& w : *ways) {
        // A null entry, or one with neither point nor name, is dropped silently and the others
        // keep their order.
        if (!w || (!w->hasPoint() && !w->name())) continue;
        auto node = RouteRequestNode(*w, false);
        node->cityId = static_cast<int>(w->cityID());
        const std::string city = w->cityName().value_or(std::string());
        node->setCityName(city);
        // One way point without a city refuses the whole request. This runs inside Request, so
        // searchType() is already kDriving when false comes back.
        if (!w->hasPoint() && city.empty() && w->cityID() < 0) {
          plat::foundation::Log(kRouteWayPointNeedsCity);
          return false;
        }
        wayNodes.push_back(node);
      }
    }
    auto its = std::make_shared<ZMItsRouteInfo>();
    // Any nonzero type is sent as 1, so 2 becomes 1.
    its->trafficeType = option->drivingRequestTrafficType() != 0 ? 1 : 0;
    return s.routePlanByCar(0, start, end, wayNodes, option->drivingPolicy(), kRouteMapLevel, kRouteNoBound, its,
                            std::nullopt);
  });
}

bool ZMKRouteSearch::walkingSearch(const std::shared_ptr<ZMKWalkingRoutePlanOption>& option) {
  if (!option || !option->from() || !option->to()) return false;
  if (!RouteCheckKeywordNode(*option->from(), kRouteStartMismatch)) return false;
  if (!RouteCheckKeywordNode(*option->to(), kRouteEndMismatch)) return false;
  auto withCityName = [](const ZMKPlanNode& n) {
    auto node = RouteRequestNode(n, false);
    node->setCityName(n.cityName());
    return node;
  };
  auto start = withCityName(*option->from());
  auto end = withCityName(*option->to());
  return Request(kWalking, [&](Searcher& s) {
    return s.routePlanByFoot(0, start, end, kRouteMapLevel, kRouteNoBound, std::nullopt);
  });
}

bool ZMKRouteSearch::ridingSearch(const std::shared_ptr<ZMKRidingRoutePlanOption>& option) {
  // Unlike the other three searches, riding also logs when the option or an end is missing.
  if (!option) {
    plat::foundation::Log("ridingRoutePlanOption 不能为 nil");
    return false;
  }
  if (!option->from() || !option->to()) {
    plat::foundation::Log("起终点不能为nil");
    return false;
  }
  std::string startCity, endCity;
  if (!RouteRidingCity(*option->from(), kRouteStartMismatch, startCity)) return false;
  if (!RouteRidingCity(*option->to(), kRouteEndMismatch, endCity)) return false;
  // The true asks for degrees; the city is the text worked out above, either the id in digits or
  // the name.
  auto start = RouteRequestNode(*option->from(), true);
  start->setCityName(startCity);
  auto end = RouteRequestNode(*option->to(), true);
  end->setCityName(endCity);
  return Request(kRiding, [&](Searcher& s) { return s.routePlanByBikeStPoint(start, end); });
}

void ZMKRouteSearch::ReportError(int searchType, ZMKSearchResultCode code) {
  // The delegate is held weakly; this strong reference keeps it alive through the call, and a
  // delegate already gone ends the report.
  auto d = delegate();
  if (!d) return;
  switch (searchType) {
    case kDriving:
      if (d->respondsToOnGetDrivingRouteResult()) d->onGetDrivingRouteResult(this, nullptr, code);
      break;
    case kWalking:
      if (d->respondsToOnGetWalkingRouteResult()) d->onGetWalkingRouteResult(this, nullptr, code);
      break;
    case kTransit:
      if (d->respondsToOnGetTransitRouteResult()) d->onGetTransitRouteResult(this, nullptr, code);
      break;
    case kRiding:
      if (d->respondsToOnGetRidingRouteResult()) d->onGetRidingRouteResult(this, nullptr, code);
      break;
    // Reached with kind 0, before a first request.
    default:
      break;
  }
}

}  // namespace _zenmo_framework
