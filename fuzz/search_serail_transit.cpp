// Transit route results: any text parsed, written and parsed again.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  auto first = std::make_shared<ZMBusRoute>();
  if (!ZMSerail::parseBusRouteResult(std::string(reinterpret_cast<const char*>(data), size), first)) return 0;
  const OptText text = ZMSerail::getBusRouteSerailResult(first);
  // Whatever parsed must also be writable, so a missing text is a failure.
  if (!text) __builtin_trap();
  // The second result is neither kept nor compared with the first; this parse only has to get
  // through the written text without a crash.
  ZMSerail::parseBusRouteResult(*text, std::make_shared<ZMBusRoute>());
  return 0;
}
