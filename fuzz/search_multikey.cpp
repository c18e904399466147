// The search answer reader ParseMultiKeyResult on arbitrary answers.
#include "fuzz/search_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(_zenmo_framework::ParseMultiKeyResult, data, size);
}
