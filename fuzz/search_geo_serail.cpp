// The answer parser's geocoding, reverse geocoding, especial query and
// current city parsers on any text.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZMSerail::parseGeoCodeResult(text, std::make_shared<ZMGEOResult>());
  ZMSerail::parseReverseGEOSearchResult(text, std::make_shared<ZMReverseGEOResult>());
  ZMSerail::parseEspecialQuerySearchResult(text, std::make_shared<ZMEspecialQuery>());
  ZMSerail::parseUpdateCurrentCityResult(text, std::make_shared<ZMCityInfo>());
  return 0;
}
