// The answer parser's POI list, area and city list parsers on any text.
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZMSerail::parsePOIListSearchResult(text, std::make_shared<ZMPOIList>());
  ZMSerail::parseAreaSearchResult(text, std::make_shared<ZMAreaSearchResult>());
  ZMSerail::parseCityListSearchResult(text, std::make_shared<ZMCityList>());
  return 0;
}
