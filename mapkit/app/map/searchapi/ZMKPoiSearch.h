// The public POI search: keyword in a city, in a rectangle, around a point,
// the detail of one place and the places of one indoor floor. Answers reach
// the delegate on the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"
#include "mapkit/app/map/searchapi/ZMKPoiSearchOption.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"

namespace _zenmo_framework {

class ZMKPoiSearch;

// Three optional methods, each asked for first (respondsTo...).
class ZMKPoiSearchDelegate {
 public:
  virtual ~ZMKPoiSearchDelegate() = default;
  virtual bool respondsToOnGetPoiResult() const { return false; }
  virtual void onGetPoiResult(const std::shared_ptr<ZMKPoiSearch>& searcher,
                              const std::shared_ptr<ZMKPoiResult>& result, ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
  virtual bool respondsToOnGetPoiDetailResult() const { return false; }
  virtual void onGetPoiDetailResult(const std::shared_ptr<ZMKPoiSearch>& searcher,
                                    const std::shared_ptr<ZMKPoiDetailResult>& result,
                                    ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
  virtual bool respondsToOnGetPoiIndoorResult() const { return false; }
  virtual void onGetPoiIndoorResult(const std::shared_ptr<ZMKPoiSearch>& searcher,
                                    const std::shared_ptr<ZMKPoiIndoorResult>& result,
                                    ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
};

class ZMKPoiSearch : public ZMKSearchFrame<ZMKPoiSearch, ZMKPoiSearchDelegate> {
 public:
  // Null when the component version differs from the base's.
  static std::shared_ptr<ZMKPoiSearch> create() { return MakeChecked<ZMKPoiSearch>(); }
  ~ZMKPoiSearch() override;

  // YES when the request went to the engine; NO, with no delegate call, when
  // a check fails.
  bool poiSearchInCity(const std::shared_ptr<ZMKCitySearchOption>& option);
  bool poiSearchInbounds(const std::shared_ptr<ZMKBoundSearchOption>& option);
  bool poiSearchNearBy(const std::shared_ptr<ZMKNearbySearchOption>& option);
  bool poiDetailSearch(const std::shared_ptr<ZMKPoiDetailSearchOption>& option);
  bool poiIndoorSearch(const std::shared_ptr<ZMKPoiIndoorSearchOption>& option);

  // Pages of count entries at capacity per page (0 for a capacity below 1).
  static int32_t getPageNum(int32_t count, int32_t capacity);

  int32_t curPageIndex() const { return m_curPageIndex; }
  int32_t pageCapacity() const { return m_pageCapacity; }

  // Answer readers (they use the page fields of the latest request).
  bool parsePoilistSearchResult(const OptText& text, const std::shared_ptr<ZMKPoiResult>& result) const;
  bool parsePoiIndoorSearchResult(const OptText& text, const std::shared_ptr<ZMKPoiIndoorResult>& result) const;

  // SearcherDelegate.
  bool respondsToOnPOIListSearchResult() const override { return true; }
  void onPOIListSearchResult(const OptText& text) override;
  bool respondsToOnAreaSearchResult() const override { return true; }
  void onAreaSearchResult(const OptText& text) override;
  bool respondsToOnCityListSearchResult() const override { return true; }
  void onCityListSearchResult(const OptText& text) override;
  bool respondsToOnPoiIndoorSearchResult() const override { return true; }
  void onPoiIndoorSearchResult(const OptText& text) override;
  bool respondsToOnPoiDetailPlaceSearchResult() const override { return true; }
  void onPoiDetailPlaceSearchResult(const OptText& text) override;
  // Answered, doing nothing.
  bool respondsToOnCityQuerySearchResult() const override { return true; }
  bool respondsToOnGetUpdateCurrentCityResult() const override { return true; }
  bool respondsToOnEspecialQuerySearchResult() const override { return true; }
  bool respondsToOnPOIDetailSearchResult() const override { return true; }
  bool respondsToOnGetPoiBkgDataSearchResult() const override { return true; }

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kPoi; }
  void ReportError(int searchType, ZMKSearchResultCode code) override;

 private:
  friend class ZMKSearchBase;
  ZMKPoiSearch() = default;

  void ReportList(const std::shared_ptr<ZMKPoiResult>& result, ZMKSearchResultCode code);
  void ReportIndoor(const std::shared_ptr<ZMKPoiIndoorResult>& result, ZMKSearchResultCode code);
  void ReportDetail(const std::shared_ptr<ZMKPoiDetailResult>& result, ZMKSearchResultCode code);
  void TakePages(const ZMKBasePoiSearchOption& option);

  int32_t m_curPageIndex = 0;
  int32_t m_pageCapacity = 10;
};

}  // namespace _zenmo_framework
