// A driving result bundle of 3 routes x 200 steps x 500 path points through
// the route search's parseCarsRouteResult, beside a bare InitWithString of
// the same text plus the bare CoordMCToLL and ZMKMapPointFromCoordinate of
// its points. One run each: the text is large.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;
using nlohmann::json;

// Multiplied out, 600 steps and 300,000 path points.
constexpr int kResultRoutes = 3, kResultSteps = 200, kResultPoints = 500;

// Both benchmarks take their points from this pair of functions, so they convert the same
// coordinates. The route number plays no part: the three routes have identical paths. Steps
// overlap as well, since step 1 point 0 and step 0 point 10 are both at x 12958010. The largest x,
// at step 199 point 499, is 12960489.
int ResultPointX(int s, int k) { return 12958000 + s * 10 + k; }
int ResultPointY(int s, int k) { return 4825000 - s * 10 - k; }

// Built on the first call and kept for the life of the process, so both benchmarks read one and
// the same text. Neither of them calls InitTables itself; they get it through this function, which
// they call before their loops.
const std::string& ResultBundle() {
  static const std::string* text = [] {
    _zenmo_vi::CVCMMap::InitTables();
    json routes = json::array();
    for (int r = 0; r < kResultRoutes; ++r) {
      json steps = json::array();
      for (int s = 0; s < kResultSteps; ++s) {
        json paths = json::array();
        for (int k = 0; k < kResultPoints; ++k) paths.push_back({{"loc_x", ResultPointX(s, k)}, {"loc_y", ResultPointY(s, k)}});
        // In nlohmann's brace syntax a list made up only of pairs that start with a string becomes
        // an object, and other lists become arrays. So the step is an object, while "traffics",
        // with three plain strings, is an array.
        steps.push_back({{"distance", 100 + s}, {"direction", s % 12}, {"turn", s % 8},
                         {"description", "沿长安街行驶" + std::to_string(s) + "米"},
                         {"end_desc", "到达路口" + std::to_string(s)}, {"paths", paths},
                         {"isSupportTraffics", true}, {"traffics", {"1", "2", "3"}}});
      }
      routes.push_back({{"legs", {{"distance", 22000}, {"duration", 1900}, {"light_num", 12}, {"steps", steps}}}});
    }
    const json bundle = {{"result_type", 801},
                         {"start_point", {{"uid", "s0"}, {"name", "西单"}, {"loc_x", 12958000}, {"loc_y", 4825000}}},
                         {"end_point", {{"uid", "e0"}, {"name", "国贸"}, {"loc_x", 12960000}, {"loc_y", 4827000}}},
                         {"routes", routes},
                         {"taxis", {{{"total_price", "58"}}, {{"total_price", "60"}}, {{"total_price", "61"}}}}};
    return new std::string(bundle.dump());
  }();
  return *text;
}

void BM_DrivingResultParse(benchmark::State& state) {
  const std::string& text = ResultBundle();
  int64_t done = 0;
  for (auto _ : state) {
    // A new result for each pass, created outside the measured call.
    auto result = std::make_shared<ZMKDrivingRouteResult>();
    if (!HJ_TIMED(ZMKRouteSearch::parseCarsRouteResult(text, result))) {
      state.SkipWithError("the driving result was not read");
      break;
    }
    ++done;
    benchmark::DoNotOptimize(result);
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the driving result was not read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DrivingResultParse)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DrivingResultBare(benchmark::State& state) {
  const std::string& text = ResultBundle();
  int64_t done = 0;
  for (auto _ : state) {
    _zenmo_vi::CVBundle b;
    // ToBundleText runs inside the measured expression, so its cost counts with that of
    // InitWithString.
    if (!HJ_TIMED(b.InitWithString(ZMSerail::ToBundleText(text), CSearchControl::kRouteResultTextValues))) {
      state.SkipWithError("the bundle did not parse");
      break;
    }
    double sum = 0;
    for (int r = 0; r < kResultRoutes; ++r) {
      for (int s = 0; s < kResultSteps; ++s) {
        for (int k = 0; k < kResultPoints; ++k) {
          const auto ll = _zenmo_vi::CoordMCToLL(ResultPointX(s, k), ResultPointY(s, k));
          // The y of the converted pair is passed first and the x second; swapping them would
          // convert a different place.
          const ZMKMapPoint p = HJ_TIMED(ZMKMapPointFromCoordinate(ZMKCoordinate{ll.y, ll.x}));
          sum += p.x;
        }
      }
    }
    // Adding up the results and handing over the sum keeps the compiler from dropping the
    // conversions as unused.
    benchmark::DoNotOptimize(sum);
    // Map points of the kit's world lie far from 0.
    if (sum > 0) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the bundle was not read and converted");
  // Uses the size of the same text as BM_DrivingResultParse, so the two byte rates can be set side
  // by side.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DrivingResultBare)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
