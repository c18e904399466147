// The suggestion answer reader ParseSuggestionResult on arbitrary answers
// (it always reads from the code page; the mode is not its to choose).
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/suggestionsearch/SugSearchJsonObjParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsearch::Run(
      [](const _zenmo_vi::cJSON* root, _zenmo_vi::CVBundle& out, _zenmo_framework::SearchTextDecode) {
        return _zenmo_framework::ParseSuggestionResult(root, out);
      },
      data, size);
}
