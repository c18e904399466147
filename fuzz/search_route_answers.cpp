// The route search's answer parsers on any text, and on the bundle texts the
// engine's route readers make of any answer.
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/search_answer_chain.h"
#include "mapkit/app/map/search/RouteAddress.h"
#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"

namespace {

using namespace _zenmo_framework;

// Each parser fills its own new result object, so nothing one parser writes reaches the next; the
// results are dropped unread.
void AllParsers(const OptText& text) {
  ZMKRouteSearch::parseCarsRouteResult(text, std::make_shared<ZMKDrivingRouteResult>());
  ZMKRouteSearch::parseFootRouteResult(text, std::make_shared<ZMKWalkingRouteResult>());
  ZMKRouteSearch::parseCarRouteResult(text, std::make_shared<ZMKDrivingRouteResult>());
  ZMKRouteSearch::parseBusRouteResult(text, std::make_shared<ZMKTransitRouteResult>());
  ZMKRouteSearch::parseRidingRouteResult(text, std::make_shared<ZMKRidingRouteResult>());
  ZMKRouteSearch::parseAddrListResult(text, std::make_shared<ZMKSuggestAddrInfo>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static, so the tables are set up once, on the first input, ahead of the
  // conversions in BundleTextOf.
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const std::string text(reinterpret_cast<const char*>(data), size);
  AllParsers(text);
  const std::string input = fuzzin::AsCString(data, size);
  // The braced list compiles only while all five readers share one signature, the one EngineReader
  // names.
  for (auto reader : {ParseCarRoutePlanResult, ParseFootRoutePlanResult, ParseBusRoutePlanResult,
                      ParseBikeRoutePlanResult, ParseRouteAddrListResult}) {
    // Input that fails conversion or JSON parsing gives no text and is skipped. Otherwise each
    // bundle goes to all six parsers, not just its matching one: with the raw pass, up to 6 + 5 *
    // 6 = 36 parser calls per input.
    if (const auto bundle = fuzzsearch::BundleTextOf(reader, input, SearchTextDecode::kUtf8)) AllParsers(*bundle);
  }
  return 0;
}
