// The public district search: code, name, centre and outlines of a city or
// of a district within it. Outlines are texts of map points
// ("x,y;x,y;...", whole numbers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"

namespace _zenmo_framework {

class ZMKDistrictSearchOption {
  ZMK_PROPERTY(ZMKText, city, City, std::nullopt)
  ZMK_PROPERTY(ZMKText, district, District, std::nullopt)
};

class ZMKDistrictResult {
  ZMK_PROPERTY(int64_t, code, Code, 0)
  ZMK_PROPERTY(ZMKText, name, Name, std::nullopt)
  ZMK_PROPERTY(ZMKCoordinate, center, Center, {})
  ZMK_PROPERTY(std::vector<std::string>, paths, Paths, {})
};

class ZMKDistrictSearch;

class ZMKDistrictSearchDelegate {
 public:
  virtual ~ZMKDistrictSearchDelegate() = default;
  virtual bool respondsToOnGetDistrictResult() const { return false; }
  virtual void onGetDistrictResult(const std::shared_ptr<ZMKDistrictSearch>& searcher,
                                   const std::shared_ptr<ZMKDistrictResult>& result, ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
};

class ZMKDistrictSearch : public ZMKSearchFrame<ZMKDistrictSearch, ZMKDistrictSearchDelegate> {
 public:
  static std::shared_ptr<ZMKDistrictSearch> create() { return MakeChecked<ZMKDistrictSearch>(); }
  ~ZMKDistrictSearch() override;

  // NO for a missing option; the Searcher checks the rest.
  bool districtSearch(const std::shared_ptr<ZMKDistrictSearchOption>& option);

  // The JSON text of the engine's district bundle into result.
  static bool parseDistrictResult(const OptText& text, const std::shared_ptr<ZMKDistrictResult>& result);
  // "x,y,x,y" in Mercator metres to an outline text; none when nothing usable.
  static OptText transMCPointsStringToPath(const OptText& text);
  // "%.0f,%.0f" joined by ";"; none without points.
  static OptText transMapPointsToString(const ZMKMapPoint* points, int64_t count);

  // SearcherDelegate.
  bool respondsToOnDistrictSearchResult() const override { return true; }
  void onDistrictSearchResult(const OptText& text) override;

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kGeneral; }
  void ReportError(int searchType, ZMKSearchResultCode code) override;

 private:
  friend class ZMKSearchBase;
  ZMKDistrictSearch() = default;
  void Report(const std::shared_ptr<ZMKDistrictResult>& result, ZMKSearchResultCode code);
};

}  // namespace _zenmo_framework
