// The public geocoding search: an address in a city to a coordinate, and a
// coordinate to an address with its parts, business circle and the places
// around it. Answers reach the delegate on the main thread.
#pragma once

#include <memory>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"

namespace _zenmo_framework {

class ZMKGeoCodeSearchOption {
  ZMK_PROPERTY(ZMKText, address, Address, std::string())
  ZMK_PROPERTY(ZMKText, city, City, std::string())
};

class ZMKReverseGeoCodeOption {
  ZMK_PROPERTY(ZMKCoordinate, reverseGeoPoint, ReverseGeoPoint, {})
};

class ZMKGeoCodeResult {
  ZMK_PROPERTY(ZMKCoordinate, location, Location, {})
  ZMK_PROPERTY(ZMKText, address, Address, std::nullopt)
};

class ZMKAddressComponent {
  ZMK_PROPERTY(ZMKText, streetNumber, StreetNumber, std::nullopt)
  ZMK_PROPERTY(ZMKText, streetName, StreetName, std::nullopt)
  ZMK_PROPERTY(ZMKText, district, District, std::nullopt)
  ZMK_PROPERTY(ZMKText, city, City, std::nullopt)
  ZMK_PROPERTY(ZMKText, province, Province, std::nullopt)
};

class ZMKReverseGeoCodeResult {
  ZMK_PROPERTY(std::shared_ptr<ZMKAddressComponent>, addressDetail, AddressDetail, nullptr)
  ZMK_PROPERTY(ZMKText, address, Address, std::nullopt)
  ZMK_PROPERTY(ZMKText, businessCircle, BusinessCircle, std::nullopt)
  ZMK_PROPERTY(ZMKCoordinate, location, Location, {})
  ZMK_PROPERTY(ZMKList<ZMKPoiInfo>, poiList, PoiList, std::nullopt)
};

class ZMKGeoCodeSearch;

class ZMKGeoCodeSearchDelegate {
 public:
  virtual ~ZMKGeoCodeSearchDelegate() = default;
  virtual bool respondsToOnGetGeoCodeResult() const { return false; }
  virtual void onGetGeoCodeResult(const std::shared_ptr<ZMKGeoCodeSearch>& searcher,
                                  const std::shared_ptr<ZMKGeoCodeResult>& result, ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
  virtual bool respondsToOnGetReverseGeoCodeResult() const { return false; }
  virtual void onGetReverseGeoCodeResult(const std::shared_ptr<ZMKGeoCodeSearch>& searcher,
                                         const std::shared_ptr<ZMKReverseGeoCodeResult>& result,
                                         ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
};

class ZMKGeoCodeSearch : public ZMKSearchFrame<ZMKGeoCodeSearch, ZMKGeoCodeSearchDelegate> {
 public:
  // Null when the component version differs from the base's.
  static std::shared_ptr<ZMKGeoCodeSearch> create() { return MakeChecked<ZMKGeoCodeSearch>(); }
  ~ZMKGeoCodeSearch() override;

  // searchType 7; NO for a missing option, address or city, or an empty address.
  bool geoCode(const std::shared_ptr<ZMKGeoCodeSearchOption>& option);
  // searchType 8; any point goes out.
  bool reverseGeoCode(const std::shared_ptr<ZMKReverseGeoCodeOption>& option);

  // SearcherDelegate.
  bool respondsToOnGeocodeSearchResult() const override { return true; }
  void onGeocodeSearchResult(const OptText& text) override;
  bool respondsToOnReverseGEOSearchResult() const override { return true; }
  void onReverseGEOSearchResult(const OptText& text) override;

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kGeneral; }
  void ReportError(int searchType, ZMKSearchResultCode code) override;

 private:
  friend class ZMKSearchBase;
  ZMKGeoCodeSearch() = default;

  void ReportGeo(const std::shared_ptr<ZMKGeoCodeResult>& result, ZMKSearchResultCode code);
  void ReportReverse(const std::shared_ptr<ZMKReverseGeoCodeResult>& result, ZMKSearchResultCode code);
};

}  // namespace _zenmo_framework
