// The public favourite record.
#pragma once

#include <cstdint>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"

namespace _zenmo_framework {

// Carries one favourite between the caller and the manager; text fields start as none, the time as
// 0, and a successful add fills in favId and timeStamp.
class ZMKFavPoiInfo {
  ZMK_PROPERTY(ZMKText, favId, FavId, std::nullopt)
  ZMK_PROPERTY(ZMKText, poiName, PoiName, std::nullopt)
  ZMK_PROPERTY(ZMKText, poiUid, PoiUid, std::nullopt)
  ZMK_PROPERTY(ZMKCoordinate, pt, Pt, {})
  ZMK_PROPERTY(ZMKText, cityName, CityName, std::nullopt)
  ZMK_PROPERTY(ZMKText, address, Address, std::nullopt)
  ZMK_PROPERTY(uint64_t, timeStamp, TimeStamp, 0)
};

}  // namespace _zenmo_framework
