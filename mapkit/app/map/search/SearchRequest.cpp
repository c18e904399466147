/*
 * Turns typed search and route arguments into the key/value bundles that describe one query, with
 * one builder per kind of query. The builders keep no shared state: each fills a local bundle and
 * returns it by value. Texts pass through SearchText, rectangles through SetCorners, and the ends
 * of planned routes through NodeBundle. The car route builder goes a step further and writes its
 * way points as JSON text inside a bundle string, which is why it alone can fail here.
 */
#include "mapkit/app/map/search/SearchRequest.h"

#include <cstdio>

#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;

CVString SearchText(const std::string& utf8) {
  return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
}

void AppendJsonString(CVString& out, const CVString& text) {
  out += "\"";
  for (int i = 0; i < text.GetLength(); ++i) {
    const unsigned short u = text.GetAt(i);
    if (u == '"') {
      out += "\\\"";
    } else if (u == '\\') {
      out += "\\\\";
    } else if (u < 0x20) {
      // Backslash, u, four digits and the terminator take 7 bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += u;
    }
  }
  out += "\"";
}

// Returns 1 with a complete object in out, or 0 when the type is outside 0 to 2. On 0, out holds
// just the opening fragment, so the result must be checked before the text is used. Type 1 with
// keyword A at x 12, y 5 gives {"type":1,"keyword":"A","xy":"12,5"}.
int RouteNodeToJson(const CVBundle& node, CVString& out) {
  const int kind = node.GetInt("type");
  out = "{\"type\"";
  if (kind < 0 || kind > 2) return 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, ":%d", kind);
  out += buf;
  const CVString* uid = node.GetString("uid");
  if (uid != nullptr && !uid->IsEmpty()) {
    out += ",\"uid\":";
    AppendJsonString(out, *uid);
  }
  const CVString* keyword = node.GetString("keyword");
  if (keyword != nullptr && !keyword->IsEmpty()) {
    out += ",\"keyword\":";
    AppendJsonString(out, *keyword);
  }
  // Coordinates are written for type 1 alone. NodeBundle stores x and y for every node, so for
  // types 0 and 2 they are dropped here.
  if (kind == 1) {
    std::snprintf(buf, sizeof buf, ",\"xy\":\"%d,%d\"", CoordTruncInt32(node.GetDouble("x")),
                  CoordTruncInt32(node.GetDouble("y")));
    out += buf;
  }
  out += "}";
  return 1;
}

namespace {

CVString Decimal(int64_t v) { return CVString(std::to_string(v).c_str()); }

// An absent ext leaves the key out, while a present but empty one still stores an empty bundle.
void SetExt(CVBundle& b, const std::optional<SearchParams>& ext) {
  if (!ext) return;
  CVBundle e;
  for (const auto& [k, v] : *ext) e.SetString(SearchText(k), SearchText(v));
  b.SetBundle("extparams", e);
}

// "extparams" with "center_rank" = "2" unless the caller gave one.
void SetExtCenterRank(CVBundle& b, const std::optional<SearchParams>& ext) {
  CVBundle e;
  if (ext) {
    for (const auto& [k, v] : *ext) e.SetString(SearchText(k), SearchText(v));
  }
  // The test is for presence, so a caller's own entry stays even when its value is empty. Unlike
  // SetExt, "extparams" is stored even without ext.
  if (!ext || ext->find("center_rank") == ext->end()) e.SetString("center_rank", "2");
  b.SetBundle("extparams", e);
}

// The corners are taken as they stand, with no reordering of left and right or top and bottom.
// Conversion to double comes before the scaling, so the product cannot overflow an integer: a left
// of 1234 at scale 100 gives 123400.
void SetCorners(CVBundle& b, const ZMRect& r, double scale) {
  b.SetDouble("ll_x", static_cast<double>(r.left) * scale);
  b.SetDouble("ll_y", static_cast<double>(r.bottom) * scale);
  b.SetDouble("ru_x", static_cast<double>(r.right) * scale);
  b.SetDouble("ru_y", static_cast<double>(r.top) * scale);
}

CVBundle MapBound(double level, const ZMRect& r, double scale) {
  CVBundle m;
  m.SetInt("level", CoordTruncInt32(level));
  SetCorners(m, r, scale);
  return m;
}

// A route node with "type", "keyword", "x", "y" and, when asked, "uid".
CVBundle NodeBundle(const CRPNode& n, bool withUid) {
  CVBundle b;
  b.SetInt("type", n.cNodeKind);
  // A missing name or uid becomes an empty text, which RouteNodeToJson then leaves out.
  b.SetString("keyword", SearchText(n.name.value_or("")));
  if (withUid) b.SetString("uid", SearchText(n.uid.value_or("")));
  b.SetDouble("x", n.pt.x);
  b.SetDouble("y", n.pt.y);
  return b;
}

// The node's city text, or its decimal city id when it has none.
CVString NodeCity(const CRPNode& n) {
  const std::string c = n.cityName();
  return c.empty() ? Decimal(n.cityId) : SearchText(c);
}

}  // namespace

CVBundle PoiSearchInCityRequest(const std::string& keyword, int64_t cityId, const OptText& cityName, int pageNum,
                                int count, double level, const std::optional<ZMRect>& bound,
                                const std::optional<SearchParams>& ext) {
  CVBundle b;
  b.SetString("keyword", SearchText(keyword));
  // Zero counts as an id here and is sent as "0"; a negative id selects the name, which goes under
  // the same key. With neither, the key is absent.
  if (cityId >= 0) {
    b.SetString("cityid", Decimal(cityId));
  } else if (cityName) {
    b.SetString("cityid", SearchText(*cityName));
  }
  b.SetInt("count", count);
  b.SetInt("pagenum", pageNum);
  CVBundle m;
  m.SetInt("level", CoordTruncInt32(level));
  // The level is sent in any case, the corners just when a rectangle was given.
  if (bound) SetCorners(m, *bound, 1);
  b.SetBundle("mapbound", m);
  SetExt(b, ext);
  return b;
}

// The rectangle is sent twice, as doubles in "mbr" and as 32-bit integers in "mapbound", and its
// centre goes into "location".
CVBundle PoiSearchNearbyRequest(const std::string& keyword, int cityId, int pageNum, int count, const ZMRect& bound,
                                int sortType, const std::optional<SearchParams>& ext) {
  CVBundle b;
  b.SetString("keyword", SearchText(keyword));
  b.SetInt("cityid", cityId);
  b.SetInt("pagenum", pageNum);
  b.SetInt("count", count);
  CVBundle mbr;
  SetCorners(mbr, bound, 1);
  b.SetBundle("mbr", mbr);
  CVBundle m;
  m.SetInt("level", 12);
  // Each corner's low 32 bits.
  m.SetInt("ll_x", static_cast<int32_t>(static_cast<uint32_t>(bound.left)));
  m.SetInt("ll_y", static_cast<int32_t>(static_cast<uint32_t>(bound.bottom)));
  m.SetInt("ru_x", static_cast<int32_t>(static_cast<uint32_t>(bound.right)));
  m.SetInt("ru_y", static_cast<int32_t>(static_cast<uint32_t>(bound.top)));
  b.SetBundle("mapbound", m);
  b.SetInt("sortType", sortType);
  SetExtCenterRank(b, ext);
  // The sums in 128 bits so that far corners cannot overflow; C++ division
  // truncates toward zero.
  CVBundle loc;
  // For example, -5 and 2 add up to -3, and the centre is -1 rather than -2.
  loc.SetInt("loc_x", static_cast<int>((static_cast<__int128>(bound.left) + bound.right) / 2));
  loc.SetInt("loc_y", static_cast<int>((static_cast<__int128>(bound.top) + bound.bottom) / 2));
  b.SetBundle("location", loc);
  return b;
}

CVBundle PoiSearchInBoundsRequest(const std::string& keyword, int cityId, int pageNum, int count, double level,
                                  const ZMRect& bound, const std::optional<SearchParams>& ext) {
  CVBundle b;
  b.SetString("keyword", SearchText(keyword));
  b.SetInt("cityid", cityId);
  b.SetInt("pagenum", pageNum);
  b.SetInt("count", count);
  CVBundle mbr;
  SetCorners(mbr, bound, 1);
  b.SetBundle("mbr", mbr);
  b.SetBundle("mapbound", MapBound(level, bound, 1));
  SetExtCenterRank(b, ext);
  return b;
}

// Absent texts are sent as empty strings, so all five keys are present.
CVBundle PoiIndoorSearchRequest(const OptText& keyword, int currentPage, int pageSize, const OptText& bid,
                                const OptText& floor) {
  CVBundle b;
  b.SetString("wd", SearchText(keyword.value_or("")));
  b.SetInt("currentPage", currentPage);
  b.SetInt("pageSize", pageSize);
  b.SetString("bid", SearchText(bid.value_or("")));
  b.SetString("floor", SearchText(floor.value_or("")));
  return b;
}

CVBundle BusRoutePlanRequest(int cityId, const OptText& cityName, const CRPNode& start, const CRPNode& end,
                             int strategy, double level, const ZMRect& bound, const std::optional<SearchParams>& ext) {
  CVBundle b;
  // Here zero means no id, unlike in PoiSearchInCityRequest, and a negative id is sent as it is.
  // An empty name leaves the key out.
  if (cityId != 0) {
    b.SetString("cityid", Decimal(cityId));
  } else if (cityName && !cityName->empty()) {
    b.SetString("cityid", SearchText(*cityName));
  }
  b.SetInt("strategy", strategy);
  b.SetBundle("start", NodeBundle(start, true));
  b.SetBundle("end", NodeBundle(end, true));
  b.SetBundle("mapbound", MapBound(level, bound, 1));
  SetExt(b, ext);
  return b;
}

// Gives no request at all when a way point cannot be written as JSON. The start's city goes under
// both "st_cityid" and "cityid", and the map corners are multiplied by 100.
std::optional<CVBundle> CarRoutePlanRequest(const CRPNode& start, const CRPNode& end,
                                            const std::vector<std::shared_ptr<CRPNode>>& wayPoints, int strategy,
                                            double level, const ZMRect& bound,
                                            const std::shared_ptr<ZMItsRouteInfo>& its,
                                            const std::optional<SearchParams>& ext) {
  CVBundle b;
  b.SetInt("strategy", strategy);
  b.SetBundle("start", NodeBundle(start, true));
  b.SetBundle("end", NodeBundle(end, true));
  b.SetBundle("mapbound", MapBound(level, bound, 100));
  const CVString st = NodeCity(start);
  b.SetString("st_cityid", st);
  b.SetString("cityid", st);
  b.SetString("en_cityid", NodeCity(end));
  if (its) {
    CVBundle r;
    r.SetInt("traffic", its->trafficeType);
    // The time in milliseconds, its low 32 bits.
    r.SetInt("tick", static_cast<int32_t>(static_cast<uint64_t>(plat::Clock::NowMs())));
    b.SetBundle("itsroute", r);
  }
  CVBundle e;
  if (ext) {
    for (const auto& [k, v] : *ext) e.SetString(SearchText(k), SearchText(v));
  }
  if (!wayPoints.empty()) {
    // Two lists joined by "|" whose positions must match: entry i of wpc is the city of entry i of
    // wp. A way point without a city name still takes its place, so cities A and none give "A|".
    CVString wp, wpc;
    for (size_t i = 0; i < wayPoints.size(); ++i) {
      const CRPNode empty;
      // A null pointer is read as a default node instead of being skipped, which keeps the
      // positions.
      const CRPNode& n = wayPoints[i] ? *wayPoints[i] : empty;
      CVString text;
      // A way point without its node text would put "wp" and "wpc" out of step.
      if (!RouteNodeToJson(NodeBundle(n, false), text)) return std::nullopt;
      if (i > 0) {
        wp += "|";
        wpc += "|";
      }
      wp += text;
      wpc += SearchText(n.cityName());
    }
    e.SetString("wp", wp);
    e.SetString("wpc", wpc);
  }
  // Stored once, after the caller's entries and the way points are both in e.
  if (ext || !wayPoints.empty()) b.SetBundle("extparams", e);
  return b;
}

// "cityid" comes from the argument, while the start and end cities come from the nodes. The
// corners are scaled by 100 as for the car route.
CVBundle FootRoutePlanRequest(int cityId, const CRPNode& start, const CRPNode& end, double level, const ZMRect& bound,
                              const std::optional<SearchParams>& ext) {
  CVBundle b;
  b.SetBundle("start", NodeBundle(start, true));
  b.SetBundle("end", NodeBundle(end, true));
  b.SetBundle("mapbound", MapBound(level, bound, 100));
  b.SetString("cityid", Decimal(cityId));
  b.SetString("st_cityid", NodeCity(start));
  b.SetString("en_cityid", NodeCity(end));
  SetExt(b, ext);
  return b;
}

// Cities are sent as names with no fall back to the id, so a node without a name gives an empty
// text. The nodes carry no uid.
CVBundle BikeRoutePlanRequest(const CRPNode& start, const CRPNode& end) {
  CVBundle b;
  b.SetBundle("start", NodeBundle(start, false));
  b.SetBundle("end", NodeBundle(end, false));
  b.SetString("startCity", SearchText(start.cityName()));
  b.SetString("endCity", SearchText(end.cityName()));
  return b;
}

CVBundle SuggestionSearchRequest(const std::string& keyword, int type, const OptText& city, double level,
                                 const std::optional<ZMRect>& bound, const std::optional<ZMPoint>& location) {
  CVBundle b;
  b.SetString("keyword", SearchText(keyword));
  b.SetInt("type", type);
  b.SetString("cityid", SearchText(city.value_or("")));
  if (bound) b.SetBundle("mapbound", MapBound(level, *bound, 1));
  if (location) {
    // Two 64-bit numbers of at most 20 characters, the punctuation and the terminator need 44
    // bytes.
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%lld,%lld)", static_cast<long long>(CoordTruncInt64(location->x)),
                  static_cast<long long>(CoordTruncInt64(location->y)));
    CVBundle e;
    e.SetString("loc", buf);
    b.SetBundle("extparams", e);
  }
  return b;
}

// The truncated coordinates are kept both as plain fields and in the bundle, and the two must
// agree.
ReverseGeocodeRequest ReverseGeocodeRequestFor(const ZMPoint& point) {
  ReverseGeocodeRequest r;
  r.x = CoordTruncInt32(point.x);
  r.y = CoordTruncInt32(point.y);
  r.bundle.SetInt("x", r.x);
  r.bundle.SetInt("y", r.y);
  return r;
}

CVBundle DistrictSearchRequest(const std::string& city, const OptText& district) {
  CVBundle b;
  b.SetString("city", SearchText(city));
  // An absent or empty district repeats the city, so the key never goes missing.
  b.SetString("district", SearchText(district && !district->empty() ? *district : city));
  return b;
}

CVBundle RoutePlanShareUrlRequest(int routeType, int cityCode, int routeIndex, const CRPNode& start,
                                  const CRPNode& end) {
  CVBundle b;
  b.SetInt("tn", routeType);
  // The city code and route index are sent for type 3 alone and ignored otherwise.
  if (routeType == 3) {
    b.SetInt("cityCode", cityCode);
    b.SetInt("pn", routeIndex);
  }
  b.SetInt("startX", CoordTruncInt32(start.pt.x));
  b.SetInt("startY", CoordTruncInt32(start.pt.y));
  b.SetInt("startCode", start.cityId);
  // An absent name leaves its key out, but a present empty one is sent.
  if (start.name) b.SetString("startName", SearchText(*start.name));
  b.SetInt("endX", CoordTruncInt32(end.pt.x));
  b.SetInt("endY", CoordTruncInt32(end.pt.y));
  b.SetInt("endCode", end.cityId);
  if (end.name) b.SetString("endName", SearchText(*end.name));
  return b;
}

}  // namespace _zenmo_framework
