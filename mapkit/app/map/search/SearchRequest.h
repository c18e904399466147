// The request bundles that the search bridge hands to the search control,
// one builder per request operation, and the route node text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchModels.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

// The caller's extra parameters: keys and values are strings.
using SearchParams = std::map<std::string, std::string>;

// Appends text as a JSON string: quotes, '"', '\' and control characters
// escaped, every other unit unchanged.
void AppendJsonString(CVString& out, const CVString& text);

// The JSON object of one route node bundle ("type", "uid", "keyword", "xy").
// 1 on success; a kind outside 0..2 gives 0 with only `{"type"` in out.
int RouteNodeToJson(const CVBundle& node, CVString& out);

// UTF-8 to the kit's text.
CVString SearchText(const std::string& utf8);

CVBundle PoiSearchInCityRequest(const std::string& keyword, int64_t cityId, const OptText& cityName,
                                int pageNum, int count, double level, const std::optional<ZMRect>& bound,
                                const std::optional<SearchParams>& ext);
CVBundle PoiSearchNearbyRequest(const std::string& keyword, int cityId, int pageNum, int count, const ZMRect& bound,
                                int sortType, const std::optional<SearchParams>& ext);
CVBundle PoiSearchInBoundsRequest(const std::string& keyword, int cityId, int pageNum, int count, double level,
                                  const ZMRect& bound, const std::optional<SearchParams>& ext);
CVBundle PoiIndoorSearchRequest(const OptText& keyword, int currentPage, int pageSize, const OptText& bid,
                                const OptText& floor);
CVBundle BusRoutePlanRequest(int cityId, const OptText& cityName, const CRPNode& start, const CRPNode& end,
                             int strategy, double level, const ZMRect& bound, const std::optional<SearchParams>& ext);
// Empty when a way point's node text cannot be built (the request is refused).
std::optional<CVBundle> CarRoutePlanRequest(const CRPNode& start, const CRPNode& end,
                                            const std::vector<std::shared_ptr<CRPNode>>& wayPoints, int strategy,
                                            double level, const ZMRect& bound,
                                            const std::shared_ptr<ZMItsRouteInfo>& its,
                                            const std::optional<SearchParams>& ext);
CVBundle FootRoutePlanRequest(int cityId, const CRPNode& start, const CRPNode& end, double level,
                              const ZMRect& bound, const std::optional<SearchParams>& ext);
CVBundle BikeRoutePlanRequest(const CRPNode& start, const CRPNode& end);
CVBundle SuggestionSearchRequest(const std::string& keyword, int type, const OptText& city, double level,
                                 const std::optional<ZMRect>& bound, const std::optional<ZMPoint>& location);
struct ReverseGeocodeRequest {
  int x = 0;
  int y = 0;
  CVBundle bundle;
};
ReverseGeocodeRequest ReverseGeocodeRequestFor(const ZMPoint& point);
CVBundle DistrictSearchRequest(const std::string& city, const OptText& district);
CVBundle RoutePlanShareUrlRequest(int routeType, int cityCode, int routeIndex, const CRPNode& start,
                                  const CRPNode& end);

}  // namespace _zenmo_framework
