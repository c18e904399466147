// The public keyword suggestion search: names that complete a keyword, with
// the city, district, uid and position of each, as five parallel lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"

namespace _zenmo_framework {

class ZMKSuggestionSearchOption {
  ZMK_PROPERTY(ZMKText, keyword, Keyword, std::string())
  ZMK_PROPERTY(ZMKText, cityname, Cityname, std::string())
};

using ZMKTextList = std::optional<std::vector<std::string>>;

// Entry i of each list describes suggestion i.
class ZMKSuggestionResult : public ZMKSearchBase {
  ZMK_PROPERTY(ZMKTextList, keyList, KeyList, std::nullopt)
  ZMK_PROPERTY(ZMKTextList, cityList, CityList, std::nullopt)
  ZMK_PROPERTY(ZMKTextList, districtList, DistrictList, std::nullopt)
  ZMK_PROPERTY(ZMKTextList, poiIdList, PoiIdList, std::nullopt)
  ZMK_PROPERTY(std::optional<std::vector<ZMKCoordinate>>, ptList, PtList, std::nullopt)

 public:
  // Runs the version check: null when it fails.
  static std::shared_ptr<ZMKSuggestionResult> Create() { return MakeChecked<ZMKSuggestionResult>(); }

 private:
  friend class ZMKSearchBase;
  ZMKSuggestionResult() = default;
};

class ZMKSuggestionSearch;

class ZMKSuggestionSearchDelegate {
 public:
  virtual ~ZMKSuggestionSearchDelegate() = default;
  virtual bool respondsToOnGetSuggestionResult() const { return false; }
  virtual void onGetSuggestionResult(const std::shared_ptr<ZMKSuggestionSearch>& searcher,
                                     const std::shared_ptr<ZMKSuggestionResult>& result,
                                     ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
};

class ZMKSuggestionSearch : public ZMKSearchFrame<ZMKSuggestionSearch, ZMKSuggestionSearchDelegate> {
 public:
  static std::shared_ptr<ZMKSuggestionSearch> create() { return MakeChecked<ZMKSuggestionSearch>(); }
  ~ZMKSuggestionSearch() override;

  // searchType 5; NO for a missing keyword or one of 0 or 100+ UTF-16 units.
  bool suggestionSearch(const std::shared_ptr<ZMKSuggestionSearchOption>& option);
  // None without text or without "poiname".
  static std::shared_ptr<ZMKSuggestionResult> parseSuggestionResult(const OptText& text);

  // SearcherDelegate.
  bool respondsToOnGetSuggestionSearchResult() const override { return true; }
  void onGetSuggestionSearchResult(const OptText& text) override;

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kSuggestion; }
  void ReportError(int searchType, ZMKSearchResultCode code) override;

 private:
  friend class ZMKSearchBase;
  ZMKSuggestionSearch() = default;
  void Report(const std::shared_ptr<ZMKSuggestionResult>& result, ZMKSearchResultCode code);
};

}  // namespace _zenmo_framework
