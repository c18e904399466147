// Driving and walking route results: parsed, written, parsed and written
// again; the two texts must be equal.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  auto first = std::make_shared<ZMCarRoute>();
  if (!ZMSerail::parseCarOrFootRouteResult(std::string(reinterpret_cast<const char*>(data), size), first)) return 0;
  const OptText t1 = ZMSerail::getCarOrFootRouteSerailResult(first);
  auto second = std::make_shared<ZMCarRoute>();
  if (!t1 || !ZMSerail::parseCarOrFootRouteResult(*t1, second)) __builtin_trap();
  if (ZMSerail::getCarOrFootRouteSerailResult(second) != t1) __builtin_trap();
  return 0;
}
