// The background data and current city readers on any answer, converted and
// parsed as the search control does, in both decode modes.
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/suggestionsearch/PoiBkgData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsearch::Run(_zenmo_framework::ParsePoiBkgDataResult, data, size);
  return fuzzsearch::Run(_zenmo_framework::ParseCurrentCityResult, data, size);
}
