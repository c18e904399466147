// Route address lists from any text.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  auto list = std::make_shared<ZMAddressList>();
  ZMSerail::parseRouteAddrResult(std::string(reinterpret_cast<const char*>(data), size), list);
  // One inner list per way point in both lists.
  if (list->waypointsCityList.has_value() != list->waypointsAddressList.has_value()) __builtin_trap();
  if (list->waypointsCityList && list->waypointsCityList->size() != list->waypointsAddressList->size())
    __builtin_trap();
  return 0;
}
