/*
 * Sends a bus line request by city and line uid, and turns the text answer into a ZMKBusLineResult
 * for the delegate. The answer is parsed into a ZMBusLine model first, then its first line is
 * copied over, with Mercator points converted to coordinates and prices to units. Found, not found
 * and failed requests all end in Report.
 */
#include "mapkit/app/map/searchapi/ZMKBusLineSearch.h"

#include <utility>
#include <vector>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace _zenmo_framework {

namespace {

// The conversion yields x as longitude and y as latitude, while ZMKCoordinate takes latitude
// first, hence the swap.
ZMKCoordinate BusLineCoordinate(const ZMPoint& mc) {
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(mc.x, mc.y);
  return ZMKCoordinate{ll.y, ll.x};
}

// Hundredths to units, the quotient in single precision.
double BusLinePrice(int hundredths) { return static_cast<float>(hundredths) / 100.0f; }

}  // namespace

bool ZMKBusLineSearch::busLineSearch(const std::shared_ptr<ZMKBusLineSearchOption>& option) {
  if (!option || option->city().empty() || option->busLineUid().empty()) return false;
  // The two limits differ in kind: a city of exactly 16 units passes, a uid of exactly 100 does
  // not.
  if (ZMKTextUnits(option->city()) > 16 || ZMKTextUnits(option->busLineUid()) >= 100) return false;
  return Request(kBusLine, [&](Searcher& s) { return s.busLineDetailSearch(option->city(), option->busLineUid()); });
}

void ZMKBusLineSearch::onGetBusLineDetail(const OptText& text) {
  auto line = std::make_shared<ZMBusLine>();
  // The check for empty content also protects front() below, which is undefined on an empty
  // vector.
  if (!ZMSerail::parseBusLineDetailResult(text, line) || line->total <= 0 || line->content.empty()) {
    Report(nullptr, ZMKSearchNotFound);
    return;
  }
  const ZMBusLineDetail& d = *line->content.front();
  auto result = std::make_shared<ZMKBusLineResult>();
  result->setBusCompany(d.company);
  result->setBusLineName(d.busLineName);
  result->setIsMonTicket(d.isMonTicket ? 1 : 0);
  result->setStartTime(d.startTime);
  result->setEndTime(d.endTime);
  result->setUid(d.busLineUid);
  result->setBusLineDirection(d.busLineDirection);
  // Prices arrive in hundredths: 250 becomes 2.5.
  result->setTotalPrice(BusLinePrice(d.maxPrice));
  result->setBasicPrice(BusLinePrice(d.basicPrice));
  std::vector<std::shared_ptr<ZMKBusStation>> stations;
  for (const auto& s : d.busStations) {
    auto station = std::make_shared<ZMKBusStation>();
    station->setTitle(s->name);
    station->setUid(s->uid);
    station->setLocation(BusLineCoordinate(s->point));
    stations.push_back(std::move(station));
  }
  result->setBusStations(std::move(stations));
  // One step carrying the whole path.
  std::vector<ZMPoint> decoded;
  const CVString path = ZMSerail::ToBundleText(d.linePath);
  ZMAppTools::TransGeoToPoints(&path, &decoded);
  // An empty path gives a zero-length array, so the result still holds one step, with no points.
  std::unique_ptr<ZMKMapPoint[]> points(new ZMKMapPoint[decoded.size()]);
  for (size_t i = 0; i < decoded.size(); ++i) points[i] = ZMKMapPointFromCoordinate(BusLineCoordinate(decoded[i]));
  auto step = std::make_shared<ZMKBusStep>();
  step->setPoints(std::move(points), decoded.size());
  result->setBusSteps(std::vector<std::shared_ptr<ZMKBusStep>>{step});
  Report(result, ZMKSearchNoError);
}

// Holds the delegate in a local for both the question and the call. A null result goes with an
// error code.
void ZMKBusLineSearch::Report(const std::shared_ptr<ZMKBusLineResult>& result, ZMKSearchResultCode code) {
  auto d = delegate();
  if (d && d->respondsToOnGetBusDetailResult()) d->onGetBusDetailResult(this, result, code);
}

void ZMKBusLineSearch::ReportError(int searchType, ZMKSearchResultCode code) {
  // Matches the kind that busLineSearch passes to Request; other types are ignored.
  if (searchType == kBusLine) Report(nullptr, code);
}

}  // namespace _zenmo_framework
