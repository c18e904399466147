// The POI search's own readers (POI list, indoor list, place detail) on any
// text, on one search object without a delegate.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMKPoiSearch.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const std::shared_ptr<ZMKPoiSearch> search = [] {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    return ZMKPoiSearch::create();
  }();
  if (!search) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  search->parsePoilistSearchResult(text, std::make_shared<ZMKPoiResult>());
  search->parsePoiIndoorSearchResult(text, std::make_shared<ZMKPoiIndoorResult>());
  search->onPoiDetailPlaceSearchResult(text);
  return 0;
}
