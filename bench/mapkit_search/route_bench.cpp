// A driving answer of 3 routes x 200 steps x 500-entry "spath" through the
// control's conversion and parse, ParseCarRoutePlanResult and
// SerializeToString, beside the bare conversion and parse of it; and two
// crafted answers of the same size that the reader refuses (a step of a long
// description selected by many ranges, one step each), timed the same way.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/route_answers.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;
using nlohmann::json;

std::string BigDrivingAnswer() {
  constexpr int kRoutes = 3, kSteps = 200, kSpath = 500;
  json steps = json::array();
  json routes = json::array();
  for (int r = 0; r < kRoutes; ++r) {
    for (int i = 0; i < kSteps; ++i) {
      json spath = json::array();
      for (int k = 0; k < kSpath; ++k) spath.push_back(k < 5 ? 0 : (k % 2 ? 12958000 + k : 4825000 - k));
      steps.push_back({{"distance", 100 + i},
                       {"direction", i % 12},
                       {"turn", i % 8},
                       {"instructions", "沿<b>长安街</b>行驶" + std::to_string(i) + "米"},
                       {"end_instructions", "到达路口" + std::to_string(i)},
                       {"spath", spath}});
    }
    // Two legs of half the route's steps each.
    const int first = r * kSteps;
    routes.push_back({{"legs",
                       {{{"distance", 10000}, {"duration", 900}, {"stepis", {{{"s", first}, {"n", kSteps / 2}}}}},
                        {{"distance", 12000},
                         {"duration", 1000},
                         {"stepis", {{{"s", first + kSteps / 2}, {"n", kSteps / 2}}}}}}},
                      {"main_roads", "长安街"},
                      {"light_num", 12}});
  }
  json answer = peer_mapdata::DrivingRouteAnswerJson();
  answer["cars"]["content"]["steps"] = steps;
  answer["cars"]["content"]["routes"] = routes;
  answer["cars"]["content"].erase("stepts");
  return peer_mapdata::RouteAnswerText(answer);
}

const std::string& Answer() {
  static const std::string* text = [] {
    CVCMMap::InitTables();
    return new std::string(BigDrivingAnswer());
  }();
  return *text;
}

// About `size` bytes: one step of a `chars`-character description and
// `small` one-point steps, and one route whose ranges each select `n` steps
// from the first.
std::string OversizedDrivingAnswer(size_t size, int chars, int small, int n) {
  json steps = {{{"distance", 10}, {"instructions", std::string(static_cast<size_t>(chars), 'a')},
                 {"spath", {0, 0, 0, 0, 0, 1, 1}}}};
  for (int i = 0; i < small; ++i) steps.push_back({{"spath", {0, 0, 0, 0, 0, 1, 1}}});
  json answer = peer_mapdata::DrivingRouteAnswerJson();
  answer["cars"]["content"]["steps"] = steps;
  answer["cars"]["content"].erase("stepts");
  const std::string bare = peer_mapdata::RouteAnswerText(answer);
  const json range = {{"s", 0}, {"n", n}};
  const size_t each = range.dump().size() + 1;
  json ranges = json::array();
  for (size_t used = bare.size(); used + each <= size; used += each) ranges.push_back(range);
  answer["cars"]["content"]["routes"] = {{{"legs", {{{"distance", 1}, {"stepis", ranges}}}}}};
  return peer_mapdata::RouteAnswerText(answer);
}

const std::string& Oversized(int shape) {
  static const std::string* texts[2] = {
      new std::string(OversizedDrivingAnswer(Answer().size(), 8000, 0, 1)),
      new std::string(OversizedDrivingAnswer(Answer().size(), 230000, 100, 1000000)),
  };
  return *texts[shape];
}

_zenmo_vi::cJSON* ConvertAndParse(const std::string& text) {
  unsigned n = 0;
  char* mb = CVCMMap::Utf8ToMultiByte(text.data(), static_cast<int>(text.size()), &n);
  _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb, 0);
  _zenmo_vi::VDelete(mb);
  return root;
}

void BM_DrivingRouteRead(benchmark::State& state) {
  const std::string& answer = Answer();
  CVString out;
  int read = -1;
  int routes = 0;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = ConvertAndParse(answer);
    CVBundle b;
    b.SetInt("result_type", 801);
    read = ParseCarRoutePlanResult(root, b, SearchTextDecode::kUtf8);
    const CVArray<CVBundle>* list = b.GetBundleArray("routes");
    routes = list != nullptr ? list->GetSize() : 0;
    b.SerializeToString(out);
    benchmark::DoNotOptimize(out.GetLength());
    _zenmo_vi::cJSON_Delete(root);
  }
  if (read != 1 || routes != 3) state.SkipWithError("the driving answer was not read whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_DrivingRouteRead)->Unit(benchmark::kMillisecond);

// Arg 0: one step of 8,000 characters, each range selecting it once; arg 1:
// a step of 230,000 characters and 100 small ones, each range selecting all.
void BM_DrivingRouteRefused(benchmark::State& state) {
  const std::string& answer = Oversized(static_cast<int>(state.range(0)));
  CVString out;
  int read = -1;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = ConvertAndParse(answer);
    CVBundle b;
    b.SetInt("result_type", 801);
    read = ParseCarRoutePlanResult(root, b, SearchTextDecode::kUtf8);
    b.SerializeToString(out);
    benchmark::DoNotOptimize(out.GetLength());
    _zenmo_vi::cJSON_Delete(root);
  }
  if (read != 0) state.SkipWithError("the crafted answer was not refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_DrivingRouteRefused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DrivingRouteBareParse(benchmark::State& state) {
  const std::string& answer = Answer();
  int64_t parsed = 0;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = ConvertAndParse(answer);
    parsed += root != nullptr ? 1 : 0;
    _zenmo_vi::cJSON* copy = root;
    benchmark::DoNotOptimize(copy);
    _zenmo_vi::cJSON_Delete(root);
  }
  if (parsed != static_cast<int64_t>(state.iterations())) state.SkipWithError("the driving answer did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_DrivingRouteBareParse)->Unit(benchmark::kMillisecond);

}  // namespace
