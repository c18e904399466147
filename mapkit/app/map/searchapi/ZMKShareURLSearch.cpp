/*
 * Sends three kinds of short URL request and passes each outcome to the delegate. All three
 * answers arrive through one callback that carries only a text, so the kind stored by Request (9,
 * 10 or 12) is what tells Report which method to call. Engine errors take the same way through
 * ReportError, with a null result.
 */
#include "mapkit/app/map/searchapi/ZMKShareURLSearch.h"

#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {

ZMPoint ShareMercator(const ZMKCoordinate& c) {
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(c.longitude, c.latitude);
  return ZMPointMake(mc.x, mc.y);
}

// The request node of a plan node; null (and the console line) when it has
// neither point nor name.
std::shared_ptr<CRPNode> ShareNode(const ZMKPlanNode& node, const char* complaint) {
  auto n = std::make_shared<CRPNode>();
  n->name = node.name();
  n->cityId = static_cast<int>(node.cityID());
  // Only 0,0 counts as having no point; latitude 0 with longitude 5 is a point. A node without one
  // keeps the default pt and relies on its name.
  if (node.pt().latitude == 0 && node.pt().longitude == 0) {
    if (!node.name() || node.name()->empty()) {
      plat::foundation::Log(complaint);
      return nullptr;
    }
  } else {
    n->pt = ShareMercator(node.pt());
  }
  return n;
}

}  // namespace

ZMKShareURLSearch::~ZMKShareURLSearch() = default;

bool ZMKShareURLSearch::requestPoiDetailShareURL(const std::shared_ptr<ZMKPoiDetailShareURLOption>& o) {
  if (!o || !o->uid()) return false;
  return Request(9, [&](Searcher& s) { return s.poiDetailShareUrlSearch(o->uid()); });
}

bool ZMKShareURLSearch::requestLocationShareURL(const std::shared_ptr<ZMKLocationShareURLOption>& o) {
  if (!o || !o->name() || !o->snippet()) return false;
  // Converted before Request, as the Searcher takes the point in metres.
  const ZMPoint point = ShareMercator(o->location());
  return Request(10, [&](Searcher& s) { return s.poiRGCShareUrlSearch(point, o->name(), o->snippet()); });
}

bool ZMKShareURLSearch::requestRoutePlanShareURL(const std::shared_ptr<ZMKRoutePlanShareURLOption>& o) {
  if (!o || !o->from() || !o->to()) return false;
  return Request(12, [&](Searcher& s) {
    const auto start = ShareNode(*o->from(), "起点不符");
    if (!start) return false;
    // The end is looked at only once the start has passed, so at most one message is logged.
    const auto end = ShareNode(*o->to(), "终点不符");
    if (!end) return false;
    return s.routePlanShareUrlSearch(static_cast<int>(o->cityID()), start, end, o->routePlanType(),
                                     static_cast<int>(o->routeIndex()));
  });
}

void ZMKShareURLSearch::onGetShortUrlResult(const OptText& text) {
  // An absent and an empty text both count as not found.
  if (text && !text->empty()) {
    auto result = std::make_shared<ZMKShareURLResult>();
    result->setUrl(text);
    Report(searchType(), result, ZMKSearchNoError);
  } else {
    Report(searchType(), nullptr, ZMKSearchNotFound);
  }
}

void ZMKShareURLSearch::Report(int kind, const std::shared_ptr<ZMKShareURLResult>& result,
                               ZMKSearchResultCode code) {
  const auto d = delegate();
  if (!d) return;
  using D = ZMKShareURLSearchDelegate;
  // Both pointers are set together from the kind; calls through them are still virtual, so the
  // delegate's overrides run.
  bool (D::*responds)() const = nullptr;
  void (D::*method)(const std::shared_ptr<ZMKShareURLSearch>&, const std::shared_ptr<ZMKShareURLResult>&,
                    ZMKSearchResultCode) = nullptr;
  switch (kind) {
    case 12: responds = &D::respondsToOnGetRoutePlanShareURLResult, method = &D::onGetRoutePlanShareURLResult; break;
    case 10: responds = &D::respondsToOnGetLocationShareURLResult, method = &D::onGetLocationShareURLResult; break;
    case 9: responds = &D::respondsToOnGetPoiDetailShareURLResult, method = &D::onGetPoiDetailShareURLResult; break;
    // Covers kind 0, before a first request, and leaves with both pointers null.
    default: return;
  }
  // shared_from_this needs an object owned by a shared_ptr, which create() provides.
  if (((*d).*responds)()) ((*d).*method)(shared_from_this(), result, code);
}

void ZMKShareURLSearch::ReportError(int kind, ZMKSearchResultCode code) { Report(kind, nullptr, code); }

}  // namespace _zenmo_framework
