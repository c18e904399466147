// The bus line detail reader on arbitrary answers, converted and parsed as
// the search control does.
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/DetailSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::ParseBusLineDetailResult, data, size);
}
