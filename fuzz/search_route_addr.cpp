// The route address list reader on arbitrary answers: both decode modes, so
// both answer layouts.
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/RouteAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::ParseRouteAddressResult, data, size);
}
