// The answer parser's list parsers (bus line, suggestion, background data,
// module update) on any text, and on the bundle texts the engine's bus line,
// suggestion and background data readers make of any answer.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/search_answer_chain.h"
#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/suggestionsearch/PoiBkgData.h"
#include "mapkit/app/map/search/suggestionsearch/SugSearchJsonObjParser.h"

namespace {

using namespace _zenmo_framework;

void AllParsers(const OptText& text) {
  ZMSerail::parseBusLineDetailResult(text, std::make_shared<ZMBusLine>());
  ZMSerail::parseSuggestionResult(text, std::make_shared<SuggestionResult>());
  ZMSerail::parsePoiBkgDataResult(text, std::make_shared<ZMPoiBkgData>());
  std::vector<std::shared_ptr<ZMOnlineUpData>> updates;
  ZMSerail::parseOnlineResult(text, &updates);
}

int Suggestion(const cJSON* root, CVBundle& out, SearchTextDecode) { return ParseSuggestionResult(root, out); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  AllParsers(std::string(reinterpret_cast<const char*>(data), size));
  const std::string input = fuzzin::AsCString(data, size);
  for (fuzzsearch::EngineReader reader : {static_cast<fuzzsearch::EngineReader>(ParseBusLineDetailResult),
                                          static_cast<fuzzsearch::EngineReader>(Suggestion),
                                          static_cast<fuzzsearch::EngineReader>(ParsePoiBkgDataResult)}) {
    if (const auto bundle = fuzzsearch::BundleTextOf(reader, input, SearchTextDecode::kCodePage)) AllParsers(*bundle);
  }
  return 0;
}
