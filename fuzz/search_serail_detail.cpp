// Place detail answers from any text.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

// Any bytes, embedded zeros included, go in as one text. Nothing the parser leaves behind is
// checked, so only a crash inside it fails the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  ZMSerail::parsePOIDetailSearchResult(std::string(reinterpret_cast<const char*>(data), size),
                                       std::make_shared<ZMPOIDetail>());
  return 0;
}
