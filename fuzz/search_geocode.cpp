// The geocoding answer reader ParseGeocodeResult on arbitrary answers.
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/suggestionsearch/GeocodeJsonParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::ParseGeocodeResult, data, size);
}
