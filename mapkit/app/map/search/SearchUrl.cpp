/*
 * Turns search and route plan inputs into request URLs: a root made of host and path, then "?" and
 * the query. A builder first refuses unusable input, then collects its parameters in a local
 * string, with caller text URL-encoded, and ends in Signed or Unsigned. Those two add the common
 * parameters from the shared cache component and write the caller's output only when nothing can
 * fail any more. Host, main root and cache pointer are set up once in the constructor and only
 * read by the builders. The free functions format map bounds and locations and map answer codes
 * back to request strategies.
 */
#include "mapkit/app/map/search/SearchUrl.h"

#include <cstdio>
#include <string>

#include "mapkit/app/map/search/SearchRequest.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVUrlUtility;

namespace {

// Each path starts with "/", which is why the constructor strips trailing slashes from the host.
// The main path is joined once into m_strRoot, the other two on each call.
constexpr char kMainPath[] = "/sdkproxy/lbs_iossdk/phpui2/v1/";
constexpr char kRidingPath[] = "/sdkproxy/lbs_iossdk/direction/v1";
constexpr char kIndoorPath[] = "/sdkproxy/lbs_iossdk/indoor/v1/";

CVString Enc(const CVString& s) { return CVCMMap::UrlEncode(s); }

// The format must hold exactly one %d. snprintf cuts longer text silently, so keep literals short:
// the longest one here, in the nearby search, has 51 characters, and a page number of up to 10
// digits brings it to 61 of the 63 that fit.
void AddFormat(CVString& q, const char* format, int a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a);
  q += buf;
}

// "(%d,%d;%d,%d)" of two points truncated (saturating) to integers.
CVString RectText(const ZMPoint& ll, const ZMPoint& ru) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%d,%d;%d,%d)", CoordTruncInt32(ll.x), CoordTruncInt32(ll.y), CoordTruncInt32(ru.x),
                CoordTruncInt32(ru.y));
  return CVString(buf);
}

// Null and empty count alike as "not given", so optional parameters vanish from the query instead
// of being sent empty.
bool Given(const CVString* s) { return s != nullptr && !s->IsEmpty(); }

// key + the encoded value when one is given.
void AppendOpt(CVString& q, const char* key, const CVString* value) {
  if (!Given(value)) return;
  q += key;
  q += Enc(*value);
}

// "&sn=" and "&en=" with the encoded node texts.
void AppendNodes(CVString& q, const CVString& sn, const CVString& en) {
  q += "&sn=";
  q += Enc(sn);
  q += "&en=";
  q += Enc(en);
}

// Every pair with both parts encoded, so that "&" or "=" in a key or value
// cannot add parameters to a signed query. Route builders skip empty values.
void AppendExtra(CVString& q, const CVBundle* ext, bool skipEmpty) {
  if (ext == nullptr) return;
  CVArray<CVString> keys;
  ext->GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString* v = ext->GetString(keys[i]);
    // Without skipEmpty a key that has no string value is still sent, as "key=".
    if (skipEmpty && (v == nullptr || v->IsEmpty())) continue;
    q += "&";
    q += Enc(keys[i]);
    q += "=";
    if (v != nullptr) q += Enc(*v);
  }
}

// "&c=" city, else the map bound part, else nothing.
void AppendCityPart(CVString& q, const CVString* cityId, const CVBundle* mapBound) {
  // The city wins: when one is given, the map bound is not sent at all.
  if (Given(cityId)) {
    q += "&c=";
    q += Enc(*cityId);
  } else if (mapBound != nullptr) {
    q += MapBoundParam(*mapBound);
  }
}

// The detour limits the range: 123.456 becomes 12345 and then 123, but 30000000 saturates at
// 2147483647 and comes out as 21474836. RectText has no such scaling and would keep 30000000.
int ScaledCoord(double v) {
  // x100 saturated to 32 bits, then back with integer division.
  return CoordTruncInt32(v * 100) / 100;
}

}  // namespace

CVString MapBoundParam(const CVBundle& mapBound) {
  CVString out;
  AddFormat(out, "&l=%d&b=", mapBound.GetInt("level"));
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%d,%d;%d,%d)", ScaledCoord(mapBound.GetDouble("ll_x")),
                ScaledCoord(mapBound.GetDouble("ll_y")), ScaledCoord(mapBound.GetDouble("ru_x")),
                ScaledCoord(mapBound.GetDouble("ru_y")));
  // Only the value is encoded; "&l=" and "&b=" must stay raw to act as parameter names.
  out += Enc(CVString(buf));
  return out;
}

CVString LocationParam(const CVBundle& location) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d,%d)", CoordTruncInt32(location.GetDouble("loc_x")),
                CoordTruncInt32(location.GetDouble("loc_y")));
  CVString out("&loc=");
  out += Enc(CVString(buf));
  return out;
}

// Inverse of the strategy tables in BuildCarUrl and BuildBusUrl, so the three must change
// together. Driving strategy -1 is sent as 3 and 3 comes back as -1; transit strategy 5 is also
// sent as 3 but comes back as 5, which is why the kind is needed. An unknown kind or code gives 3.
int StrategyFromServer(int kind, int code) {
  if (kind == 0) {
    static const int kDriving[] = {0, 1, 2, -1};
    if (code >= 0 && code <= 3) return kDriving[code];
  } else if (kind == 1) {
    static const int kTransit[] = {3, 3, 4, 5, 6};
    if (code >= 0 && code <= 4) return kTransit[code];
  }
  return 3;
}

// A host setting of nothing but slashes ends up empty; Root then gives an empty string and every
// builder answers 0. If the cache component cannot be created, m_pCache stays null and URLs are
// still built, just without the common parameters.
CSearchUrl::CSearchUrl() {
  std::string host = plat::settings::GetString("mapkit.host.search_api", "http://api.map.zenmo.com");
  while (!host.empty() && host.back() == '/') host.pop_back();
  m_strHost = CVString(host.c_str());
  m_strRoot = Root(kMainPath);
  // A second registration is refused and does no harm.
  CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out) == VI_S_OK)
    m_pCache = static_cast<IVCommonMemCacheInterface*>(out);
}

// Gives back the reference obtained in the constructor. Copying is deleted, so two objects cannot
// release the same one.
CSearchUrl::~CSearchUrl() {
  if (m_pCache != nullptr) m_pCache->Release();
}

CVString CSearchUrl::Root(const char* path) const {
  if (m_strHost.IsEmpty()) return CVString();
  CVString r = m_strHost;
  r += path;
  return r;
}

// The parameters are gathered in a separate string, so a failed call leaves the query as it was.
// No separator is added between the two.
void CSearchUrl::AppendCommon(CVString& query, bool withToken) const {
  if (m_pCache == nullptr) return;
  CVString params;
  if (m_pCache->BuildUrlParams(params, true, false, withToken)) query += params;
}

// The query is taken by value, so it can grow here without touching the builder's copy. The common
// parameters must go in before GetSign, because the signature covers the whole query; "&sign="
// comes last since it cannot be part of its own input. A parameter added after GetSign would not
// be covered.
int CSearchUrl::Signed(CVString& out, const CVString& root, CVString query) const {
  if (root.IsEmpty()) return 0;
  AppendCommon(query, true);
  CVString sign;
  if (!CVUrlUtility::GetSign(query, sign, CVString()) || sign.IsEmpty()) return 0;
  out = root;
  out += "?";
  out += query;
  out += "&sign=";
  out += sign;
  return 1;
}

// Same assembly without a signature, and the common parameters are asked for without the token.
int CSearchUrl::Unsigned(CVString& out, const CVString& root, CVString query) const {
  if (root.IsEmpty()) return 0;
  AppendCommon(query, false);
  out = root;
  out += "?";
  out += query;
  return 1;
}

int CSearchUrl::BuildRouteNode(const CVBundle& node, CVString& out) { return RouteNodeToJson(node, out); }

// Plain text rather than the JSON of BuildRouteNode. Type 1 writes y before x with six decimals: x
// 116.404, y 39.915 gives "39.915000,116.404000". Type 2 copies the keyword, even an empty one. A
// missing or different type, or a missing keyword, gives 0.
int CSearchUrl::BuildRidingNode(const CVBundle& node, CVString& out) {
  if (!node.ContainsKey("type")) return 0;
  const int type = node.GetInt("type");
  if (type == 1) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.6lf,%.6lf", node.GetDouble("y"), node.GetDouble("x"));
    out = buf;
    return 1;
  }
  if (type == 2) {
    const CVString* keyword = node.GetString("keyword");
    if (keyword == nullptr) return 0;
    out = *keyword;
    return 1;
  }
  return 0;
}

int CSearchUrl::BuildBusUrl(CVString& out, int strategy, const CVBundle& start, const CVBundle& end,
                            const CVString* cityId, const CVBundle* mapBound, const CVBundle* ext) const {
  CVString sn, en;
  if (!BuildRouteNode(start, sn) || !BuildRouteNode(end, en)) return 0;
  // Strategies 3 to 6 index this table from 0, so 5 is sent as sy 3; anything outside that range
  // is sent as 0.
  static const int kSy[] = {0, 2, 3, 4};
  const int sy = strategy >= 3 && strategy <= 6 ? kSy[strategy - 3] : 0;
  CVString q;
  AddFormat(q, "qt=bus&sy=%d", sy);
  q += "&ie=utf-8&lrn=20&version=3&rp_format=json&rp_filter=mobile&ic_info=2";
  AppendNodes(q, sn, en);
  AppendCityPart(q, cityId, mapBound);
  // Reached only with strategy 6, the one that maps to sy 4.
  if (sy == 4) {
    q += "&f=";
    q += Enc("[0,2,4,7,5,8,9,10,11]");
  }
  AppendExtra(q, ext, true);
  return Signed(out, m_strRoot, q);
}

int CSearchUrl::BuildCarUrl(CVString& out, int strategy, const CVBundle& start, const CVBundle& end,
                            const CVString* cityId, const CVString* startCityId, const CVString* endCityId,
                            const CVBundle* mapBound, const CVArray<CVBundle>* wayPoints, const CVBundle* traffic,
                            const CVBundle* ext) const {
  CVString sn, en;
  if (!BuildRouteNode(start, sn) || !BuildRouteNode(end, en)) return 0;
  // -1 is sent as 3, 0 to 2 go unchanged and any other strategy falls back to 0.
  const int sy = strategy == -1 ? 3 : (strategy >= 0 && strategy <= 2 ? strategy : 0);
  CVString q;
  AddFormat(q, "qt=cars&sy=%d", sy);
  AppendNodes(q, sn, en);
  AppendCityPart(q, cityId, mapBound);
  AppendOpt(q, "&sc=", startCityId);
  AppendOpt(q, "&ec=", endCityId);
  if (wayPoints != nullptr) {
    CVString nodes, cities;
    const int n = wayPoints->GetSize();
    for (int i = 0; i < n; ++i) {
      const CVBundle& wp = (*wayPoints)[i];
      const CVString* city = wp.GetString("wp_cityid");
      if (city != nullptr) cities += *city;
      CVString text;
      // Dropping one would put the node and city lists out of step.
      if (!BuildRouteNode(wp, text)) return 0;
      // Each node is encoded before the join and the whole list once more at "&wp=", so a node's
      // own text stays distinct from the "|" separators after the first decoding. City ids are
      // encoded only once, as a list.
      nodes += Enc(text);
      if (i + 1 < n) {
        nodes += "|";
        if (!cities.IsEmpty()) cities += "|";
      }
    }
    if (!nodes.IsEmpty()) {
      q += "&wp=";
      q += Enc(nodes);
    }
    if (!cities.IsEmpty()) {
      q += "&wpc=";
      q += Enc(cities);
    }
  }
  AppendExtra(q, ext, true);
  q += "&ie=utf-8&lrn=20&version=6&extinfo=32&mrs=1&rp_format=json&rp_filter=mobile";
  // A missing bundle or a zero "traffic" leaves out both parameters; "tick" is not sent alone.
  if (traffic != nullptr && traffic->GetInt("traffic") != 0) {
    AddFormat(q, "&route_traffic=%d", traffic->GetInt("traffic"));
    AddFormat(q, "&tick=%d", traffic->GetInt("tick"));
  }
  return Signed(out, m_strRoot, q);
}

// Like the car route, but with no strategy, way points or traffic. Start and end city are sent
// independently of the "&c=" or map bound choice.
int CSearchUrl::BuildFootUrl(CVString& out, const CVBundle& start, const CVBundle& end, const CVString* cityId,
                             const CVString* startCityId, const CVString* endCityId, const CVBundle* mapBound,
                             const CVBundle* ext) const {
  CVString sn, en;
  if (!BuildRouteNode(start, sn) || !BuildRouteNode(end, en)) return 0;
  CVString q("qt=walk2");
  AppendNodes(q, sn, en);
  AppendCityPart(q, cityId, mapBound);
  AppendOpt(q, "&sc=", startCityId);
  AppendOpt(q, "&ec=", endCityId);
  AppendExtra(q, ext, true);
  q += "&ie=utf-8&lrn=20&version=3&rp_format=json&rp_filter=mobile";
  return Signed(out, m_strRoot, q);
}

// Uses the riding node texts and its own path, so the root is built from the host here instead of
// taking m_strRoot.
int CSearchUrl::BuildBikeUrl(CVString& out, const CVBundle& start, const CVBundle& end, const CVString* startCity,
                             const CVString* endCity) const {
  CVString o, d;
  if (!BuildRidingNode(start, o) || !BuildRidingNode(end, d)) return 0;
  CVString q("mode=riding&origin=");
  q += Enc(o);
  q += "&destination=";
  q += Enc(d);
  AppendOpt(q, "&origin_region=", startCity);
  AppendOpt(q, "&destination_region=", endCity);
  q += "&from=ios_map_sdk&output=json";
  return Signed(out, Root(kRidingPath), q);
}

int CSearchUrl::BuildCitySearchUrl(CVString& out, const CVString& keyword, const CVString* cityId,
                                   const CVBundle* mapBound, int pageNum, int count, const CVBundle* ext) const {
  if (count < 0 || pageNum < 0) return 0;
  CVString q("qt=con&rp_format=json&rp_filter=mobile&addr_identify=1&c=");
  // "&c=" is already in the literal, so it is sent empty when no city is given. Unlike in
  // AppendCityPart, a city and a map bound can both be sent.
  if (Given(cityId)) q += Enc(*cityId);
  if (mapBound != nullptr) q += MapBoundParam(*mapBound);
  AddFormat(q, "&ie=utf-8&pn=%d", pageNum);
  AddFormat(q, "&rn=%d&wd=", count);
  q += Enc(keyword);
  AppendExtra(q, ext, false);
  return Signed(out, m_strRoot, q);
}

int CSearchUrl::BuildNearbySearchUrl(CVString& out, const CVString& keyword, const ZMPoint& ll, const ZMPoint& ru,
                                     const CVBundle* mapBound, const CVBundle* location, int pageNum, int count,
                                     int sortType, const CVBundle* ext) const {
  if (count < 0 || pageNum < 0) return 0;
  CVString q;
  AddFormat(q, "qt=bd2&rp_format=json&rp_filter=mobile&ie=utf-8&pn=%d", pageNum);
  AddFormat(q, "&rn=%d&wd=", count);
  q += Enc(keyword);
  if (sortType == 1) q += "&pl_sort_type=distance";
  // Encoded once and used twice: as the search area "&ar=" and, when no map bound is given, as
  // "&b=" with the fixed level 12.
  const CVString rect = Enc(RectText(ll, ru));
  q += "&ar=";
  q += rect;
  if (mapBound != nullptr) {
    q += MapBoundParam(*mapBound);
  } else {
    q += "&l=12&b=";
    q += rect;
  }
  AppendExtra(q, ext, false);
  if (location != nullptr) q += LocationParam(*location);
  return Signed(out, m_strRoot, q);
}

// The rectangle goes in unencoded; it holds only digits, signs, brackets, commas and a semicolon,
// so it cannot split the query. keyCount is passed on as given, and the URL is not signed.
int CSearchUrl::BuildMultiKeySearchUrl(CVString& out, const CVString& keyword, int keyCount, const ZMPoint& ll,
                                       const ZMPoint& ru, int pageNum, int count) const {
  if (count < 0 || pageNum < 0) return 0;
  const CVString rect = RectText(ll, ru);
  CVString q;
  AddFormat(q, "qt=bda&ie=utf-8&pn=%d", pageNum);
  AddFormat(q, "&rn=%d&oue=0&ar=", count);
  q += rect;
  q += "&b=";
  q += rect;
  AddFormat(q, "&l=12&wdn=%d&wd=", keyCount);
  q += Enc(keyword);
  return Unsigned(out, m_strRoot, q);
}

int CSearchUrl::BuildBoundsSearchUrl(CVString& out, const CVString& keyword, const ZMPoint& ll, const ZMPoint& ru,
                                     const CVBundle* mapBound, const CVBundle* location, int pageNum, int count,
                                     const CVBundle* ext) const {
  if (count < 0 || pageNum < 0) return 0;
  const CVString rect = RectText(ll, ru);
  CVString q;
  AddFormat(q, "qt=bd&ie=utf-8&pn=%d", pageNum);
  AddFormat(q, "&rn=%d&oue=0&ar=", count);
  q += rect;
  q += "&wd=";
  q += Enc(keyword);
  // With a map bound, "&b=" may differ from the search area in "&ar="; without one, both carry the
  // same rectangle.
  if (mapBound != nullptr) {
    q += MapBoundParam(*mapBound);
  } else {
    q += "&b=";
    q += rect;
    q += "&l=12";
  }
  AppendExtra(q, ext, false);
  if (location != nullptr) q += LocationParam(*location);
  return Unsigned(out, m_strRoot, q);
}

// Page and page size are not range-checked here, unlike in the other searches.
int CSearchUrl::BuildIndoorSearchUrl(CVString& out, const CVString* bid, const CVString* wd, int page, int pageSize,
                                     const CVString* floor) const {
  // An empty keyword is a keyword: the public indoor search may leave it out.
  if (!Given(bid) || wd == nullptr) return 0;
  CVString q;
  AddFormat(q, "qt=indoor_s&x=0&y=0&current=%d", page);
  AddFormat(q, "&pageSize=%d", pageSize);
  q += "&bid=";
  q += Enc(*bid);
  q += "&wd=";
  q += Enc(*wd);
  AppendOpt(q, "&floor=", floor);
  q += "&from=ios_map_sdk";
  return Signed(out, Root(kIndoorPath), q);
}

}  // namespace _zenmo_framework
