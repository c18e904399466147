/*
 * Builds links that open the map app for places, routes and navigation, and falls back to a web
 * page where the option allows it. Each public opener checks its input, assembles an already
 * escaped link and hands it to ZMKOpenInternal, which asks the platform whether it can be opened.
 * ZMK_OPEN_NO_ERROR means the app link was opened, ZMK_OPEN_WEB_MAP that the web page was. Walking
 * and riding navigation have no web fallback. Values are escaped one by one before joining, so
 * finished links must go to the openEscaped calls, not to the ones that escape again.
 */
#include "mapkit/app/map/utils/ZMKOpenLaunchers.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "mapkit/app/map/utils/ZMKUtilsVersion.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/app/app.h"
#include "platform/device/device.h"
#include "platform/foundation/codec.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

namespace {

const char kScheme[] = "zenmomap://map/";

// The formats used here print six decimals, so 39.915 and 116.404 become "39.915000,116.404000".
// Text beyond 127 characters would be cut by snprintf.
std::string Fmt(const char* format, double a, double b) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

bool NonEmpty(const ZMKText& t) { return t && !t->empty(); }

// A position counts when both coordinates are non-zero.
bool HasPosition(const ZMKPlanNode& node) { return node.pt().latitude != 0 && node.pt().longitude != 0; }

// Trailing slashes are removed because the callers append their own: a setting ending in "//"
// still yields a single "/" before the path.
std::string Root(const char* setting, const char* fallback) {
  std::string host = plat::settings::GetString(setting, fallback);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace

// The encoder works on wide strings, so the UTF-8 text is widened first and each unit of the
// encoded result is narrowed back to one char.
std::string ZMKOpenInternal::UrlEncode(const std::string& utf8) {
  const _zenmo_vi::CVString wide = _zenmo_vi::CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
  const _zenmo_vi::CVString enc = _zenmo_vi::CVCMMap::UrlEncode(wide);
  std::string out(static_cast<size_t>(enc.GetLength()), '\0');
  for (int i = 0; i < enc.GetLength(); ++i) out[static_cast<size_t>(i)] = static_cast<char>(enc[i]);
  return out;
}

// ---- ZMKOpenInternal ----

std::string ZMKOpenInternal::EscapeUrl(const std::string& text) { return plat::foundation::PercentEscape(text, "%"); }

std::string ZMKOpenInternal::EscapeValue(const std::string& text) {
  return plat::foundation::PercentEscape(text, "%&=#+?");
}

std::string ZMKOpenInternal::WebMapRoot() { return Root("mapkit.host.launcher_web", "http://api.map.zenmo.com") + "/"; }

std::string ZMKOpenInternal::WebNaviPage() {
  return Root("mapkit.host.launcher_navi", "http://map.zenmo.com") + "/mobile/#navi/naving/";
}

// Expects a link whose parts are already escaped. Nothing is opened unless the platform reports
// that it can handle the link, and callers use that refusal to decide on the web fallback.
ZMKOpenStatus ZMKOpenInternal::openEscapedSchemeURL(const std::string& url) {
  if (url.empty()) return ZMK_OPEN_OPTION_NULL;
  if (!plat::app::CanOpenUrl(url)) return ZMK_OPEN_NOT_SUPPORT;
  plat::app::OpenUrl(url);
  return ZMK_OPEN_NO_ERROR;
}

ZMKOpenStatus ZMKOpenInternal::openEscapedWebURL(const std::string& url) {
  if (url.empty()) return ZMK_OPEN_OPTION_NULL;
  if (!plat::app::CanOpenUrl(url)) return ZMK_OPEN_NOT_SUPPORT;
  plat::app::OpenUrl(url);
  // This success code is the only difference from openEscapedSchemeURL; it tells the caller that
  // the browser page was used instead of the app.
  return ZMK_OPEN_WEB_MAP;
}

// For a raw link: the whole text is escaped here, so one built from EscapeValue pieces should go
// to openEscapedSchemeURL instead.
ZMKOpenStatus ZMKOpenInternal::openZenmoMapWithSchemeURL(const ZMKText& url) {
  if (!NonEmpty(url)) return ZMK_OPEN_OPTION_NULL;
  return openEscapedSchemeURL(EscapeUrl(*url));
}

ZMKOpenStatus ZMKOpenInternal::openWebMapWithURLString(const ZMKText& url) {
  if (!NonEmpty(url)) return ZMK_OPEN_OPTION_NULL;
  return openEscapedWebURL(EscapeUrl(*url));
}

// The result begins with "&", so it has to follow a link that already has a "?" and a parameter.
// The return link is added only when the option names a non-empty app scheme.
std::string ZMKOpenInternal::getCommonInfoURL(const ZMKOpenOption* option) {
  std::string out = "&src_showalert=1&src=iosmapsdk." + EscapeValue(plat::device::BundleId());
  if (option != nullptr && NonEmpty(option->appScheme())) out += "&src_backurl=" + EscapeValue(*option->appScheme());
  return out;
}

std::string ZMKOpenInternal::getWebCommonInfoURL(const ZMKOpenOption*) {
  return "&output=html&src=iosmapsdk." + EscapeValue(plat::device::BundleId());
}

// ---- ZMKOpenPoi ----

ZMKOpenStatus ZMKOpenPoi::openZenmoMapPoiDetailPage(const ZMKOpenPoiDetailOption* option) {
  ZMKUtilsInitializeClass<ZMKOpenPoi>();
  if (option == nullptr) return ZMK_OPEN_OPTION_NULL;
  if (!NonEmpty(option->poiUid())) return ZMK_OPEN_POI_DETAIL_UID_NULL;
  const std::string uid = ZMKOpenInternal::EscapeValue(*option->poiUid());
  const std::string url = std::string(kScheme) + "place/detail?show_type=detail_page" + "&uid=" + uid +
                          ZMKOpenInternal::getCommonInfoURL(option);
  // Any result other than success leads on to the web version, but only if the option permits it;
  // otherwise the caller gets ZMK_OPEN_NOT_SUPPORT.
  if (ZMKOpenInternal::openEscapedSchemeURL(url) == ZMK_OPEN_NO_ERROR) return ZMK_OPEN_NO_ERROR;
  if (!option->isSupportWeb()) return ZMK_OPEN_NOT_SUPPORT;
  // The uid was escaped above and is reused as it is. Only the root goes through EscapeUrl,
  // because escaping the joined link would escape the uid a second time.
  const std::string web = ZMKOpenInternal::EscapeUrl(ZMKOpenInternal::WebMapRoot()) + "place/detail?uid=" + uid +
                          ZMKOpenInternal::getWebCommonInfoURL(option);
  return ZMKOpenInternal::openEscapedWebURL(web);
}

ZMKOpenStatus ZMKOpenPoi::openZenmoMapPoiNearbySearch(const ZMKOpenPoiNearbyOption* option) {
  ZMKUtilsInitializeClass<ZMKOpenPoi>();
  if (option == nullptr) return ZMK_OPEN_OPTION_NULL;
  if (!NonEmpty(option->keyword())) return ZMK_OPEN_POI_NEARBY_KEYWORD_NULL;
  const std::string keyword = ZMKOpenInternal::EscapeValue(*option->keyword());
  // Latitude comes first, and the same text serves as "center" in the app link and "location" in
  // the web link.
  const std::string place = Fmt("%lf,%lf", option->location().latitude, option->location().longitude);
  const std::string radius = std::to_string(option->radius());
  const std::string url = std::string(kScheme) + "nearbysearch?center=" + place + "&radius=" + radius +
                          "&query=" + keyword + ZMKOpenInternal::getCommonInfoURL(option);
  if (ZMKOpenInternal::openEscapedSchemeURL(url) == ZMK_OPEN_NO_ERROR) return ZMK_OPEN_NO_ERROR;
  if (!option->isSupportWeb()) return ZMK_OPEN_NOT_SUPPORT;
  const std::string web = ZMKOpenInternal::EscapeUrl(ZMKOpenInternal::WebMapRoot()) + "place/search?query=" +
                          keyword + "&location=" + place + "&radius=" + radius +
                          ZMKOpenInternal::getWebCommonInfoURL(option);
  return ZMKOpenInternal::openEscapedWebURL(web);
}

// ---- ZMKOpenRoute ----

std::optional<std::string> ZMKOpenRoute::getStringFromPlanNode(const std::shared_ptr<ZMKPlanNode>& node,
                                                              bool isStartNode) {
  if (!node) return std::nullopt;
  std::optional<std::string> position;
  if (HasPosition(*node)) position = Fmt("%lf,%lf", node->pt().latitude, node->pt().longitude);
  // A node needs a name or a position; with neither there is nothing to route to and the caller
  // reports a start or end error.
  if (!NonEmpty(node->name()) && !position) return std::nullopt;
  const std::string name = NonEmpty(node->name()) ? *node->name() : "地图上的点";
  // The default city is written into the caller's node, not into a copy, so it remains there after
  // the call.
  if (!NonEmpty(node->cityName())) node->setCityName(std::string("全国"));
  const char* region = isStartNode ? "origin_region" : "destination_region";
  const char* key = isStartNode ? "origin" : "destination";
  std::string out = std::string("&") + region + "=" + ZMKOpenInternal::EscapeValue(*node->cityName()) + "&" + key + "=";
  // For a start named "A" at 39.9,116.4 the value is "name:A", the escaped "|" and
  // "latlng:39.900000,116.400000". Without a position the name stands alone.
  if (position) {
    out += "name:" + ZMKOpenInternal::EscapeValue(name) + ZMKOpenInternal::EscapeUrl("|") + "latlng:" + *position;
  } else {
    out += ZMKOpenInternal::EscapeValue(name);
  }
  return out;
}

namespace {
// Appends to out only after both ends are valid; on an error out stays as it was. The start is
// checked first, so its error wins when both ends are unusable.
ZMKOpenStatus RouteString(std::string& out, const ZMKOpenRouteOption* option, int routeType, bool web) {
  if (option == nullptr) return ZMK_OPEN_OPTION_NULL;
  const auto start = ZMKOpenRoute::getStringFromPlanNode(option->startPoint(), true);
  if (!start) return ZMK_OPEN_ROUTE_START_ERROR;
  const auto end = ZMKOpenRoute::getStringFromPlanNode(option->endPoint(), false);
  if (!end) return ZMK_OPEN_ROUTE_END_ERROR;
  // 0 is walking, 1 transit and 2 driving; another number leaves the mode empty without an error.
  const char* mode = routeType == 0 ? "walking" : routeType == 1 ? "transit" : routeType == 2 ? "driving" : "";
  const std::string root = web ? ZMKOpenInternal::EscapeUrl(ZMKOpenInternal::WebMapRoot()) : kScheme;
  // No separators are needed here, since the start, end and common parts each bring their leading
  // "&".
  out += root + "direction?mode=" + mode + *start + *end +
         (web ? ZMKOpenInternal::getWebCommonInfoURL(option) : ZMKOpenInternal::getCommonInfoURL(option));
  return ZMK_OPEN_NO_ERROR;
}
}  // namespace

ZMKOpenStatus ZMKOpenRoute::setRouteSchemeString(std::string& out, const ZMKOpenRouteOption* option, int routeType) {
  return RouteString(out, option, routeType, false);
}

ZMKOpenStatus ZMKOpenRoute::setRouteWebURLString(std::string& out, const ZMKOpenRouteOption* option, int routeType) {
  return RouteString(out, option, routeType, true);
}

ZMKOpenStatus ZMKOpenRoute::OpenRoute(const ZMKOpenRouteOption* option, int routeType, int transitPolicy) {
  ZMKUtilsInitializeClass<ZMKOpenRoute>();
  std::string url;
  const ZMKOpenStatus s = setRouteSchemeString(url, option, routeType);
  // This also catches a null option, which is why option can be dereferenced below.
  if (s != ZMK_OPEN_NO_ERROR) return s;
  // Only transit carries a policy: type 1 with policy 3 gives "&sy=3", and the other types give an
  // empty text. It is appended to both the app and the web link.
  const std::string policy = routeType == 1 ? "&sy=" + std::to_string(transitPolicy) : "";
  const ZMKOpenStatus opened = ZMKOpenInternal::openEscapedSchemeURL(url + policy);
  if (opened == ZMK_OPEN_NO_ERROR) return opened;
  if (!option->isSupportWeb()) return opened;
  std::string web;
  // The status is not examined because the same option has just passed the same checks for the app
  // link.
  setRouteWebURLString(web, option, routeType);
  return ZMKOpenInternal::openEscapedWebURL(web + policy);
}

ZMKOpenStatus ZMKOpenRoute::openZenmoMapWalkingRoute(const ZMKOpenWalkingRouteOption* option) {
  return OpenRoute(option, 0, 0);
}

ZMKOpenStatus ZMKOpenRoute::openZenmoMapTransitRoute(const ZMKOpenTransitRouteOption* option) {
  // The 3 merely fills the argument for a null option; OpenRoute returns ZMK_OPEN_OPTION_NULL
  // before using it.
  return OpenRoute(option, 1, option != nullptr ? option->openTransitPolicy() : 3);
}

ZMKOpenStatus ZMKOpenRoute::openZenmoMapDrivingRoute(const ZMKOpenDrivingRouteOption* option) {
  return OpenRoute(option, 2, 0);
}

// ---- ZMKNavigation ----

std::optional<std::string> ZMKNavigation::getNativeNavigationRequestString(const ZMKNaviPara* para) {
  if (para == nullptr || !para->endPoint()) return std::nullopt;
  const ZMKPlanNode& end = *para->endPoint();
  std::string out = std::string(kScheme) + "navi?";
  // A position takes precedence over a name. If the end has neither, no request is built and the
  // caller reports an end error.
  if (HasPosition(end)) {
    out += Fmt("location=%f,%f", end.pt().latitude, end.pt().longitude);
  } else if (NonEmpty(end.name())) {
    out += "query=" + ZMKOpenInternal::EscapeValue(ZMKOpenInternal::UrlEncode(*end.name()));
  } else {
    return std::nullopt;
  }
  out += "&type=TIME&src_showalert=1&src=iosmapsdk." + ZMKOpenInternal::EscapeValue(plat::device::BundleId());
  if (para->appScheme()) {
    const std::string scheme = ZMKOpenInternal::EscapeValue(*para->appScheme());
    // One escaped scheme feeds both parameters, so they cannot differ.
    out += "&rsp=" + scheme + "&src_backurl=" + scheme;
  }
  return out;
}

std::optional<std::string> ZMKNavigation::getNodeString(const std::shared_ptr<ZMKPlanNode>& node) {
  if (!node) return std::nullopt;
  std::optional<std::string> xy;
  if (HasPosition(*node)) {
    // The conversion takes longitude first, unlike the latitude-first texts in the app links, and
    // "xy" holds the converted x and y.
    const auto mc = _zenmo_vi::CoordLLToMC(node->pt().longitude, node->pt().latitude);
    xy = Fmt("%lf,%lf", mc.x, mc.y);
  }
  std::string keyword;
  if (NonEmpty(node->name())) {
    keyword = *node->name();
  } else if (!xy) {
    return std::nullopt;
  }
  // Written by a JSON writer, in the members' fixed order.
  nlohmann::ordered_json j;
  // A node with only a name still gets an "xy" member, holding the literal text "(null)".
  // ordered_json keeps the members in the order they are assigned.
  j["xy"] = xy ? *xy : std::string("(null)");
  j["keyword"] = keyword;
  j["type"] = "1";
  // The replace handler substitutes invalid UTF-8 in the name; the default handler would throw
  // from dump.
  std::string text = ZMKOpenInternal::EscapeValue(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string out;
  // Commas inside a node become "%2c", because a plain comma separates the two nodes in the page's
  // positions list. This runs after EscapeValue so that the new "%" is not escaped again.
  for (char c : text) out += c == ',' ? std::string("%2c") : std::string(1, c);
  return out;
}

ZMKOpenStatus ZMKNavigation::openZenmoMapNavigation(const ZMKNaviPara* para) {
  ZMKUtilsInitializeClass<ZMKNavigation>();
  if (para == nullptr) return ZMK_OPEN_OPTION_NULL;
  const auto request = getNativeNavigationRequestString(para);
  if (!request) return ZMK_OPEN_ROUTE_END_ERROR;
  if (ZMKOpenInternal::openEscapedSchemeURL(*request) == ZMK_OPEN_NO_ERROR) return ZMK_OPEN_NO_ERROR;
  if (!para->isSupportWeb()) return ZMK_OPEN_NOT_SUPPORT;
  // The start matters only for the web page, so a missing start goes unreported when the app
  // opens.
  const auto start = getNodeString(para->startPoint());
  if (!start || start->empty()) return ZMK_OPEN_ROUTE_START_ERROR;
  const auto end = getNodeString(para->endPoint());
  if (!end || end->empty()) return ZMK_OPEN_ROUTE_END_ERROR;
  const std::string page = ZMKOpenInternal::WebNaviPage() + "positions=[" + *start + "," + *end + "]" +
                           "&app_version=mapiossdk_3.0.0" + "&fromprod=map_sdk" +
                           "&sy=&endp=&start=&startwd=&endwd=&ctrl_type=&mrsl=" + "/vt=map&state=entry";
  // The page link is finished at this point, so it is checked and opened directly, with the same
  // outcomes as openEscapedWebURL.
  if (!plat::app::CanOpenUrl(page)) return ZMK_OPEN_NOT_SUPPORT;
  plat::app::OpenUrl(page);
  return ZMK_OPEN_WEB_MAP;
}

ZMKOpenStatus ZMKNavigation::OpenFootNavigation(const ZMKNaviPara* para, const char* path) {
  ZMKUtilsInitializeClass<ZMKNavigation>();
  if (para == nullptr) return ZMK_OPEN_OPTION_NULL;
  if (!para->endPoint()) return ZMK_OPEN_ROUTE_END_ERROR;
  const ZMKPlanNode& end = *para->endPoint();
  // A name is no substitute here: these links carry only a destination position. The pair 0,0
  // counts as unset, while a single zero coordinate is accepted.
  if (end.pt().latitude == 0 && end.pt().longitude == 0) return ZMK_OPEN_ROUTE_END_ERROR;
  // path must end with "?", because the destination is appended straight after it: "walknavi?"
  // gives "walknavi?destination=39.900000,116.400000".
  std::string url = std::string(kScheme) + path + Fmt("destination=%lf,%lf", end.pt().latitude, end.pt().longitude);
  if (NonEmpty(para->appScheme())) url += "&src_backurl=" + ZMKOpenInternal::EscapeValue(*para->appScheme());
  url += "&src_showalert=1&src=iosmapsdk." + ZMKOpenInternal::EscapeValue(plat::device::BundleId());
  return ZMKOpenInternal::openEscapedSchemeURL(url);
}

ZMKOpenStatus ZMKNavigation::openZenmoMapWalkNavigation(const ZMKNaviPara* para) {
  return OpenFootNavigation(para, "walknavi?");
}

ZMKOpenStatus ZMKNavigation::openZenmoMapRideNavigation(const ZMKNaviPara* para) {
  return OpenFootNavigation(para, "ridenavi?");
}

}  // namespace _zenmo_framework
