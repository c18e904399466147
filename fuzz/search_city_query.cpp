// The search answer reader ParseCityQueryResult on arbitrary answers.
#include "fuzz/search_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::ParseCityQueryResult, data, size);
}
