// The options of the public POI searches. Setters keep the rules of each
// field; texts are optional (a missing text fails the checks that need it).
#pragma once

#include <cstdint>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"

namespace _zenmo_framework {

class ZMKBasePoiSearchOption {
 public:
  virtual ~ZMKBasePoiSearchOption() = default;
  const ZMKText& keyword() const { return m_keyword; }
  void setKeyword(const ZMKText& v) { m_keyword = v; }
  int32_t pageIndex() const { return m_pageIndex; }
  // A negative index is stored as 0.
  void setPageIndex(int32_t v) { m_pageIndex = v < 0 ? 0 : v; }
  int32_t pageCapacity() const { return m_pageCapacity; }
  // Below 1 ignored; above 50 stored as 50.
  void setPageCapacity(int32_t v) {
    if (v >= 1) m_pageCapacity = v > 50 ? 50 : v;
  }

 private:
  ZMKText m_keyword = std::string();
  int32_t m_pageIndex = 0;
  int32_t m_pageCapacity = 10;
};

class ZMKCitySearchOption : public ZMKBasePoiSearchOption {
  ZMK_PROPERTY(ZMKText, city, City, std::string())
};

class ZMKNearbySearchOption : public ZMKBasePoiSearchOption {
 public:
  const ZMKCoordinate& location() const { return m_location; }
  void setLocation(const ZMKCoordinate& v) { m_location = v; }
  int32_t radius() const { return m_radius; }
  // Metres; a negative value is ignored.
  void setRadius(int32_t v) {
    if (v >= 0) m_radius = v;
  }
  int32_t sortType() const { return m_sortType; }
  void setSortType(int32_t v) { m_sortType = v; }

 private:
  ZMKCoordinate m_location{};
  int32_t m_radius = 1000;
  int32_t m_sortType = 0;
};

class ZMKBoundSearchOption : public ZMKBasePoiSearchOption {
  ZMK_PROPERTY(ZMKCoordinate, leftBottom, LeftBottom, {})
  ZMK_PROPERTY(ZMKCoordinate, rightTop, RightTop, {})
};

class ZMKPoiIndoorSearchOption : public ZMKBasePoiSearchOption {
  ZMK_PROPERTY(ZMKText, indoorId, IndoorId, std::nullopt)
  ZMK_PROPERTY(ZMKText, floor, Floor, std::nullopt)
};

class ZMKPoiDetailSearchOption {
  ZMK_PROPERTY(ZMKText, poiUid, PoiUid, std::string())
};

}  // namespace _zenmo_framework
