// The place information reader on arbitrary answers, converted and parsed
// as the search control does, in both decode modes.
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/PlaceInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::place_info::ParsePlaceInfoResult, data, size);
}
