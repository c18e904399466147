// The public district search's reading of a district bundle text and its
// two outline conversions.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMKDistrictSearch.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZMKDistrictSearch::parseDistrictResult(text, std::make_shared<ZMKDistrictResult>());
  ZMKDistrictSearch::transMCPointsStringToPath(text);
  return 0;
}
