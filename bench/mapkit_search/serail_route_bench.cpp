// A transit result of 10 routes x 10 steps through the answer parser (parse,
// then write), beside one bare InitWithString and SerializeToString of the
// same text. The ratio of the two times is the parser's cost over the
// bundle's own reading and writing.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_answers.h"

namespace {

using namespace _zenmo_framework;
using nlohmann::json;

// Both benchmarks take their input from here, so they work on identical bytes. The string is built
// on the first call and held through a pointer that is not deleted, so no destructor runs for it
// at exit.
const std::string& TransitText() {
  static const std::string* text = [] {
    // Done here because each benchmark calls TransitText() before it converts or parses anything.
    _zenmo_vi::CVCMMap::InitTables();
    const std::string geo = peer_mapdata::GeoPointText(1295800000, 482500000);
    json routes = json::array();
    for (int r = 0; r < 10; ++r) {
      json steps = json::array();
      for (int s = 0; s < 10; ++s) {
        // Even steps walk and odd ones ride: s = 0, 2, 4, 6, 8 get type 5, and s = 1, 3, 5, 7, 9
        // get type 3 and the vehicle block below.
        const bool walk = s % 2 == 0;
        json step = {{"type", walk ? 5 : 3}, {"distance", 300 + s}, {"duration", 240},
                     {"instructions", walk ? "步行<font color=\"#313233\">300</font>米" : "乘坐1路"},
                     {"path_geo", geo}, {"start_location", geo}, {"end_location", geo}};
        if (!walk)
          step["vehicle"] = {{"name", "1路"}, {"uid", "l1"}, {"start_name", "西单"}, {"end_name", "东单"},
                             {"stop_num", 4}, {"total_price", 2}, {"remain_time", 60}};
        steps.push_back({{"busline", {step}}});
      }
      // nlohmann turns a brace list of string-first pairs into an object, so "legs" is one object
      // here, while "steps" stays an array.
      routes.push_back({{"legs", {{"distance", 14300}, {"time", 2340}, {"steps", steps}}}});
    }
    const json bundle = {{"result_type", 14}, {"total", 10},
                         {"taxi", {{"total_price", "45"}, {"detail", {{{"km_price", "2.3"}}}}}},
                         {"start_point", {{"name", "西单"}, {"geo", geo}}},
                         {"end_point", {{"name", "国贸"}, {"geo", geo}}},
                         {"routes", routes}};
    return new std::string(bundle.dump());
  }();
  return *text;
}

void BM_TransitSerailParseAndWrite(benchmark::State& state) {
  const std::string& text = TransitText();
  int64_t done = 0;
  for (auto _ : state) {
    // A new route each pass, so the parse fills an empty object and the writer sees only what this
    // pass read.
    auto route = std::make_shared<ZMBusRoute>();
    const bool read = HJ_TIMED(ZMSerail::parseBusRouteResult(text, route));
    const auto written = HJ_TIMED(ZMSerail::getBusRouteSerailResult(route));
    benchmark::DoNotOptimize(written);
    if (!read || !written) {
      // SkipWithError() does not leave a range-for loop by itself, hence the break.
      state.SkipWithError("the transit result was not read and written");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the transit result was not read and written");
  // The text is counted once per pass although it is both read and written, as in
  // BM_TransitBundleBare, so the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TransitSerailParseAndWrite)->Unit(benchmark::kMicrosecond);

void BM_TransitBundleBare(benchmark::State& state) {
  const std::string& text = TransitText();
  int64_t done = 0;
  for (auto _ : state) {
    _zenmo_vi::CVBundle b;
    // ToBundleText() sits inside the timed expression, so the bare figure includes converting the
    // text as well as parsing it.
    const int parsed = HJ_TIMED(b.InitWithString(ZMSerail::ToBundleText(text)));
    _zenmo_vi::CVString out;
    HJ_TIMED(b.SerializeToString(out));
    benchmark::DoNotOptimize(out.GetLength());
    // Only a return of exactly 1 counts as read, and an empty output counts as not written.
    if (parsed != 1 || out.GetLength() == 0) {
      state.SkipWithError("the bundle was not read and written");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the bundle was not read and written");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TransitBundleBare)->Unit(benchmark::kMicrosecond);

}  // namespace
