// Launchers of the companion map application ("zenmomap://map/"), with the
// web map page in its place when the caller allows it. Opening goes through
// the platform's application object (can-open, then open). Values inside the
// URLs are escaped with "&=#+?" besides what the URL escaping takes, so a
// value cannot split into parameters; the URL builders below give the URL
// text as it is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mapkit/app/map/searchapi/ZMKRoutePlanOption.h"

namespace _zenmo_framework {

enum ZMKOpenStatus : int32_t {
  ZMK_OPEN_NO_ERROR = 0,
  ZMK_OPEN_WEB_MAP = 1,
  ZMK_OPEN_OPTION_NULL = 2,
  ZMK_OPEN_NOT_SUPPORT = 3,
  ZMK_OPEN_POI_DETAIL_UID_NULL = 4,
  ZMK_OPEN_POI_NEARBY_KEYWORD_NULL = 5,
  ZMK_OPEN_ROUTE_START_ERROR = 6,
  ZMK_OPEN_ROUTE_END_ERROR = 7,
  ZMK_OPEN_PANORAMA_UID_ERROR = 8,
  ZMK_OPEN_PANORAMA_ABSENT = 9,
  ZMK_OPEN_NETWOKR_ERROR = 12,
};

class ZMKOpenOption {
  ZMK_PROPERTY(ZMKText, appScheme, AppScheme, std::nullopt)
  ZMK_PROPERTY(bool, isSupportWeb, IsSupportWeb, true)

 public:
  virtual ~ZMKOpenOption() = default;
};

class ZMKOpenPoiDetailOption : public ZMKOpenOption {
  ZMK_PROPERTY(ZMKText, poiUid, PoiUid, std::nullopt)
};

class ZMKOpenPoiNearbyOption : public ZMKOpenOption {
  ZMK_PROPERTY(ZMKCoordinate, location, Location, {})
  ZMK_PROPERTY(uint64_t, radius, Radius, 0)
  ZMK_PROPERTY(ZMKText, keyword, Keyword, std::nullopt)
};

class ZMKOpenRouteOption : public ZMKOpenOption {
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, startPoint, StartPoint, nullptr)
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, endPoint, EndPoint, nullptr)
};

class ZMKOpenWalkingRouteOption : public ZMKOpenRouteOption {};
class ZMKOpenDrivingRouteOption : public ZMKOpenRouteOption {};

class ZMKOpenTransitRouteOption : public ZMKOpenRouteOption {
 public:
  int32_t openTransitPolicy() const { return m_policy; }
  // Values outside 3 to 7 store 3.
  void setOpenTransitPolicy(int32_t policy) { m_policy = (policy >= 3 && policy <= 7) ? policy : 3; }

 private:
  int32_t m_policy = 3;
};

class ZMKOpenPanoramaOption : public ZMKOpenOption {
  ZMK_PROPERTY(ZMKText, poiUid, PoiUid, std::nullopt)
};

// Navigation parameters; naviType and appName are held for the caller.
class ZMKNaviPara {
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, startPoint, StartPoint, nullptr)
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, endPoint, EndPoint, nullptr)
  ZMK_PROPERTY(int32_t, naviType, NaviType, 0)
  ZMK_PROPERTY(ZMKText, appScheme, AppScheme, std::nullopt)
  ZMK_PROPERTY(ZMKText, appName, AppName, std::nullopt)
  ZMK_PROPERTY(bool, isSupportWeb, IsSupportWeb, true)
};

class ZMKOpenInternal {
 public:
  // A URL as the caller wrote it, escaped here; 0 opened, 3 cannot, 2 empty.
  static ZMKOpenStatus openZenmoMapWithSchemeURL(const ZMKText& url);
  // 1 opened, 3 cannot, 2 empty.
  static ZMKOpenStatus openWebMapWithURLString(const ZMKText& url);
  // The same for a URL already escaped (what the builders give).
  static ZMKOpenStatus openEscapedSchemeURL(const std::string& url);
  static ZMKOpenStatus openEscapedWebURL(const std::string& url);
  static std::string getCommonInfoURL(const ZMKOpenOption* option);
  static std::string getWebCommonInfoURL(const ZMKOpenOption* option);

  // The legacy URL escaping ("%" included) and the same for a value.
  static std::string EscapeUrl(const std::string& text);
  static std::string EscapeValue(const std::string& text);
  // The base library's URL encoding (CVCMMap::UrlEncode) of UTF-8 text.
  static std::string UrlEncode(const std::string& text);
  // Roots: the web map ("mapkit.host.launcher_web" + "/"), the web
  // navigation page ("mapkit.host.launcher_navi" + "/mobile/#navi/naving/").
  static std::string WebMapRoot();
  static std::string WebNaviPage();
};

class ZMKOpenPoi {
 public:
  static ZMKOpenStatus openZenmoMapPoiDetailPage(const ZMKOpenPoiDetailOption* option);
  static ZMKOpenStatus openZenmoMapPoiNearbySearch(const ZMKOpenPoiNearbyOption* option);
};

class ZMKOpenRoute {
 public:
  static ZMKOpenStatus openZenmoMapWalkingRoute(const ZMKOpenWalkingRouteOption* option);
  static ZMKOpenStatus openZenmoMapTransitRoute(const ZMKOpenTransitRouteOption* option);
  static ZMKOpenStatus openZenmoMapDrivingRoute(const ZMKOpenDrivingRouteOption* option);
  // Route type 0 walking, 1 transit, 2 driving (anything else: no mode).
  static ZMKOpenStatus setRouteSchemeString(std::string& out, const ZMKOpenRouteOption* option, int routeType);
  static ZMKOpenStatus setRouteWebURLString(std::string& out, const ZMKOpenRouteOption* option, int routeType);
  // The node's region and name parameters; a node without city is given
  // "全国" (the caller's node changes).
  static std::optional<std::string> getStringFromPlanNode(const std::shared_ptr<ZMKPlanNode>& node,
                                                          bool isStartNode);

 private:
  static ZMKOpenStatus OpenRoute(const ZMKOpenRouteOption* option, int routeType, int transitPolicy);
};

class ZMKNavigation {
 public:
  static ZMKOpenStatus openZenmoMapNavigation(const ZMKNaviPara* para);
  static ZMKOpenStatus openZenmoMapWalkNavigation(const ZMKNaviPara* para);
  static ZMKOpenStatus openZenmoMapRideNavigation(const ZMKNaviPara* para);
  static std::optional<std::string> getNativeNavigationRequestString(const ZMKNaviPara* para);
  // The web navigation page's node text (JSON, escaped, "," as "%2c").
  static std::optional<std::string> getNodeString(const std::shared_ptr<ZMKPlanNode>& node);

 private:
  static ZMKOpenStatus OpenFootNavigation(const ZMKNaviPara* para, const char* path);
};

}  // namespace _zenmo_framework
