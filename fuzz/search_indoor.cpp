// The search answer reader ParseIndoorResult on arbitrary answers.
#include "fuzz/search_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::ParseIndoorResult, data, size);
}
