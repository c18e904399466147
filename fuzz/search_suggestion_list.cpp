// The public suggestion search's reading of a suggestion bundle text.
#include <cstdlib>
#include <string>

#include "mapkit/app/map/searchapi/ZMKSuggestionSearch.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace _zenmo_framework;
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const auto r = ZMKSuggestionSearch::parseSuggestionResult(std::string(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  // The five lists are parallel.
  const size_t n = r->keyList()->size();
  if (r->cityList()->size() != n || r->districtList()->size() != n || r->poiIdList()->size() != n ||
      r->ptList()->size() != n)
    std::abort();
  return 0;
}
