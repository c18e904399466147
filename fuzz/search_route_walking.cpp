// The walking route answer reader ParseFootRoutePlanResult on arbitrary answers.
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/RouteReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::ParseFootRoutePlanResult, data, size);
}
