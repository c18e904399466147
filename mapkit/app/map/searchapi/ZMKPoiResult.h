// The result objects of the public POI searches: plain data, texts and
// arrays optional (none until set) unless a class says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/coordinate.h"

namespace _zenmo_framework {

using ZMKCoordinate = plat::location::CLLocationCoordinate2D;
using ZMKText = std::optional<std::string>;
// Two levels of absence: none means no list was set, an empty vector means a list without entries.
// Copying a list copies the pointers, so the copies share their entries.
template <class T>
using ZMKList = std::optional<std::vector<std::shared_ptr<T>>>;

// A getter of the property's name and a setter set<Name>.
#define ZMK_PROPERTY(Type, name, Name, init)          \
 public:                                             \
  const Type& name() const { return m_##name; }      \
  void set##Name(const Type& value) { m_##name = value; } \
                                                     \
 private:                                            \
  Type m_##name = init;

// One city with a count. The POI search fills it for its city list answer, and the route search
// fills it for ambiguous start, end and way point names.
class ZMKCityListInfo {
  ZMK_PROPERTY(ZMKText, city, City, std::nullopt)
  ZMK_PROPERTY(int32_t, num, Num, 0)
};

// Several answers fill this class, and not all set the same fields. The area answer sets the
// postcode and leaves panoFlag false, while the POI list answer sets panoFlag and leaves the
// postcode none. A place without a location keeps the default pt, so pt alone cannot show that it
// was missing.
class ZMKPoiInfo {
  ZMK_PROPERTY(ZMKText, name, Name, std::nullopt)
  ZMK_PROPERTY(ZMKText, uid, Uid, std::nullopt)
  ZMK_PROPERTY(ZMKText, address, Address, std::nullopt)
  ZMK_PROPERTY(ZMKText, city, City, std::nullopt)
  ZMK_PROPERTY(ZMKText, phone, Phone, std::nullopt)
  ZMK_PROPERTY(ZMKText, postcode, Postcode, std::nullopt)
  ZMK_PROPERTY(int32_t, epoitype, Epoitype, 0)
  ZMK_PROPERTY(ZMKCoordinate, pt, Pt, {})
  ZMK_PROPERTY(bool, panoFlag, PanoFlag, false)
};

// An entry of the "addrs" block of a POI list answer, kept apart from the POIs because it has no
// uid, phone or type.
class ZMKPoiAddressInfo {
  ZMK_PROPERTY(ZMKText, name, Name, std::nullopt)
  ZMK_PROPERTY(ZMKText, address, Address, std::nullopt)
  ZMK_PROPERTY(ZMKCoordinate, pt, Pt, {})
};

// Carries either places or cities. A city list answer sets cityList alone, so its counts and page
// fields stay 0 and poiInfoList stays none. Test the list you need before reading it.
class ZMKPoiResult {
  ZMK_PROPERTY(int32_t, totalPoiNum, TotalPoiNum, 0)
  ZMK_PROPERTY(int32_t, currPoiNum, CurrPoiNum, 0)
  ZMK_PROPERTY(int32_t, pageNum, PageNum, 0)
  ZMK_PROPERTY(int32_t, pageIndex, PageIndex, 0)
  ZMK_PROPERTY(ZMKList<ZMKPoiInfo>, poiInfoList, PoiInfoList, std::nullopt)
  ZMK_PROPERTY(ZMKList<ZMKCityListInfo>, cityList, CityList, std::nullopt)
  ZMK_PROPERTY(bool, isHavePoiAddressInfoList, IsHavePoiAddressInfoList, false)
  ZMK_PROPERTY(ZMKList<ZMKPoiAddressInfo>, poiAddressInfoList, PoiAddressInfoList, std::nullopt)
};

// Its eight texts start empty, so a delegate can read them unchecked.
class ZMKPoiDetailResult {
  // The numbers below start at 0, so a missing price or rating reads the same as a real 0.
  ZMK_PROPERTY(std::string, name, Name, "")
  ZMK_PROPERTY(std::string, address, Address, "")
  ZMK_PROPERTY(std::string, phone, Phone, "")
  ZMK_PROPERTY(std::string, uid, Uid, "")
  ZMK_PROPERTY(std::string, tag, Tag, "")
  ZMK_PROPERTY(std::string, detailUrl, DetailUrl, "")
  ZMK_PROPERTY(std::string, type, Type, "")
  ZMK_PROPERTY(std::string, shopHours, ShopHours, "")
  ZMK_PROPERTY(ZMKCoordinate, pt, Pt, {})
  ZMK_PROPERTY(double, price, Price, 0)
  ZMK_PROPERTY(double, overallRating, OverallRating, 0)
  ZMK_PROPERTY(double, tasteRating, TasteRating, 0)
  ZMK_PROPERTY(double, serviceRating, ServiceRating, 0)
  ZMK_PROPERTY(double, environmentRating, EnvironmentRating, 0)
  ZMK_PROPERTY(double, facilityRating, FacilityRating, 0)
  ZMK_PROPERTY(double, hygieneRating, HygieneRating, 0)
  ZMK_PROPERTY(double, technologyRating, TechnologyRating, 0)
  ZMK_PROPERTY(int32_t, imageNum, ImageNum, 0)
  ZMK_PROPERTY(int32_t, grouponNum, GrouponNum, 0)
  ZMK_PROPERTY(int32_t, commentNum, CommentNum, 0)
  ZMK_PROPERTY(int32_t, favoriteNum, FavoriteNum, 0)
  ZMK_PROPERTY(int32_t, checkInNum, CheckInNum, 0)
};

// The texts are none when the answer lacks them, the flags false and the numbers 0. The star level
// and groupon count are 64 bits wide to match the integer converter that reads them.
class ZMKPoiIndoorInfo {
  ZMK_PROPERTY(ZMKText, name, Name, std::nullopt)
  ZMK_PROPERTY(ZMKText, uid, Uid, std::nullopt)
  ZMK_PROPERTY(ZMKText, indoorId, IndoorId, std::nullopt)
  ZMK_PROPERTY(ZMKText, floor, Floor, std::nullopt)
  ZMK_PROPERTY(ZMKText, address, Address, std::nullopt)
  ZMK_PROPERTY(ZMKText, city, City, std::nullopt)
  ZMK_PROPERTY(ZMKText, phone, Phone, std::nullopt)
  ZMK_PROPERTY(ZMKCoordinate, pt, Pt, {})
  ZMK_PROPERTY(ZMKText, tag, Tag, std::nullopt)
  ZMK_PROPERTY(double, price, Price, 0)
  ZMK_PROPERTY(int64_t, starLevel, StarLevel, 0)
  ZMK_PROPERTY(bool, grouponFlag, GrouponFlag, false)
  ZMK_PROPERTY(bool, takeoutFlag, TakeoutFlag, false)
  ZMK_PROPERTY(bool, waitedFlag, WaitedFlag, false)
  ZMK_PROPERTY(int64_t, grouponNum, GrouponNum, 0)
};

// The fields have three sources: total and page count come from the answer, currPoiNum is the
// number of entries built, and pageIndex is the page asked for.
class ZMKPoiIndoorResult {
  ZMK_PROPERTY(int64_t, totalPoiNum, TotalPoiNum, 0)
  ZMK_PROPERTY(int64_t, currPoiNum, CurrPoiNum, 0)
  ZMK_PROPERTY(int64_t, pageNum, PageNum, 0)
  ZMK_PROPERTY(int32_t, pageIndex, PageIndex, 0)
  ZMK_PROPERTY(ZMKList<ZMKPoiIndoorInfo>, poiIndoorInfoList, PoiIndoorInfoList, std::nullopt)
};

}  // namespace _zenmo_framework
