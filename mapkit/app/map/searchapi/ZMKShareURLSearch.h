// The public share URL search: a short URL for a place detail page, a point
// with a name and a description, or a route plan between two nodes.
#pragma once

#include <cstdint>
#include <memory>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"
#include "mapkit/app/map/searchapi/ZMKRoutePlanOption.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"

namespace _zenmo_framework {

class ZMKPoiDetailShareURLOption {
  ZMK_PROPERTY(ZMKText, uid, Uid, std::string())
};

class ZMKLocationShareURLOption {
  ZMK_PROPERTY(ZMKText, name, Name, std::string())
  ZMK_PROPERTY(ZMKText, snippet, Snippet, std::string())
  ZMK_PROPERTY(ZMKCoordinate, location, Location, {})
};

class ZMKRoutePlanShareURLOption {
  ZMK_PROPERTY(int32_t, routePlanType, RoutePlanType, 0)
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, from, From, nullptr)
  ZMK_PROPERTY(std::shared_ptr<ZMKPlanNode>, to, To, nullptr)
  ZMK_PROPERTY(uint64_t, cityID, CityID, 0)
  ZMK_PROPERTY(uint64_t, routeIndex, RouteIndex, 0)
};

class ZMKShareURLResult {
  ZMK_PROPERTY(ZMKText, url, Url, std::nullopt)
};

class ZMKShareURLSearch;

class ZMKShareURLSearchDelegate {
 public:
  virtual ~ZMKShareURLSearchDelegate() = default;
#define HJ_SHARE_URL_METHOD(name, Name)                                                              \
  virtual bool respondsTo##Name() const { return false; }                                           \
  virtual void name(const std::shared_ptr<ZMKShareURLSearch>& searcher,                              \
                    const std::shared_ptr<ZMKShareURLResult>& result, ZMKSearchResultCode errorCode) { \
    (void)searcher, (void)result, (void)errorCode;                                                   \
  }
  HJ_SHARE_URL_METHOD(onGetPoiDetailShareURLResult, OnGetPoiDetailShareURLResult)
  HJ_SHARE_URL_METHOD(onGetLocationShareURLResult, OnGetLocationShareURLResult)
  HJ_SHARE_URL_METHOD(onGetRoutePlanShareURLResult, OnGetRoutePlanShareURLResult)
#undef HJ_SHARE_URL_METHOD
};

class ZMKShareURLSearch : public ZMKSearchFrame<ZMKShareURLSearch, ZMKShareURLSearchDelegate> {
 public:
  static std::shared_ptr<ZMKShareURLSearch> create() { return MakeChecked<ZMKShareURLSearch>(); }
  ~ZMKShareURLSearch() override;

  // searchType 9; NO for a missing option or uid.
  bool requestPoiDetailShareURL(const std::shared_ptr<ZMKPoiDetailShareURLOption>& option);
  // searchType 10; NO for a missing option, name or snippet.
  bool requestLocationShareURL(const std::shared_ptr<ZMKLocationShareURLOption>& option);
  // searchType 12 (set before the node checks); a node without point needs a
  // name, else the console gets "起点不符" / "终点不符" and NO.
  bool requestRoutePlanShareURL(const std::shared_ptr<ZMKRoutePlanShareURLOption>& option);

  // SearcherDelegate.
  bool respondsToOnGetShortUrlResult() const override { return true; }
  void onGetShortUrlResult(const OptText& text) override;

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kGeneral; }
  void ReportError(int searchType, ZMKSearchResultCode code) override;

 private:
  friend class ZMKSearchBase;
  ZMKShareURLSearch() = default;
  void Report(int searchType, const std::shared_ptr<ZMKShareURLResult>& result, ZMKSearchResultCode code);
};

}  // namespace _zenmo_framework
