// Driving answers through the control's conversion and parse,
// ParseCarRoutePlanResult and SerializeToString: one of 3 routes x 200 steps
// x 500-entry "spath" beside the bare conversion and parse of it, and two
// more of the service's shapes; and four crafted answers of the same size
// that the reader refuses, timed the same way.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/tests/driving_shapes.h"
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

// About `size` bytes: the given steps and traffic entries, and one route
// whose ranges each select `n` steps from the first.
std::string OversizedDrivingAnswer(size_t size, const json& steps, const json& traffic, int n) {
  json answer = peer_mapdata::DrivingRouteAnswerJson();
  answer["cars"]["content"]["steps"] = steps;
  answer["cars"]["content"]["stepts"] = traffic;
  const std::string bare = peer_mapdata::RouteAnswerText(answer);
  const json range = {{"s", 0}, {"n", n}};
  const size_t each = range.dump().size() + 1;
  json ranges = json::array();
  for (size_t used = bare.size(); used + each <= size; used += each) ranges.push_back(range);
  answer["cars"]["content"]["routes"] = {{{"legs", {{{"distance", 1}, {"stepis", ranges}}}}}};
  return peer_mapdata::RouteAnswerText(answer);
}

// One step of a `chars`-character description and `small` one-point steps.
json LongStepList(int chars, int small) {
  json steps = {{{"distance", 10}, {"instructions", std::string(static_cast<size_t>(chars), 'a')},
                 {"spath", {0, 0, 0, 0, 0, 1, 1}}}};
  for (int i = 0; i < small; ++i) steps.push_back({{"spath", {0, 0, 0, 0, 0, 1, 1}}});
  return steps;
}

const std::string& Oversized(int shape) {
  static const std::string* texts[4] = {
      new std::string(OversizedDrivingAnswer(Answer().size(), LongStepList(8000, 0), json::array(), 1)),
      new std::string(OversizedDrivingAnswer(Answer().size(), LongStepList(230000, 100), json::array(), 1000000)),
      new std::string(OversizedDrivingAnswer(Answer().size(), {{{"spath", {0, 0, 0, 0, 0, 1, 1}}}},
                                             {{{"end", {kMaxStepTrafficTexts}}, {"status", {1}}}}, 1)),
      new std::string(OversizedDrivingAnswer(
          Answer().size(), json(std::vector<json>(20000, {{"distance", 10}, {"spath", {0, 0, 0, 0, 0, 1}}})),
          json::array(), 20000)),
  };
  return *texts[shape];
}

// As the control parses the answer to a driving request (20).
_zenmo_vi::cJSON* ConvertAndParse(const std::string& text) {
  unsigned n = 0;
  char* mb = CVCMMap::Utf8ToMultiByte(text.data(), static_cast<int>(text.size()), &n);
  _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb, 0, CSearchControl::AnswerParseBound(20));
  _zenmo_vi::VDelete(mb);
  return root;
}

// Arg 0: 3 routes of their own 200 steps of 247 full coordinates; arg 1:
// 200,000 coordinates as the service writes them (116.xxxxxx), 2 routes of
// their own 100 steps; arg 2: 3 routes over the same 300 steps of 400 moves
// of 0..9 m, the densest the service sends.
const std::string& Readable(int shape) {
  static const std::string* texts[3] = {
      &Answer(),
      new std::string(searchtest::ShapedDrivingAnswer({200, 500, 2, false, false, 0, 0, 0, true})),
      new std::string(searchtest::ShapedDrivingAnswer({300, 400, 3, true, true, 0, 0, 9})),
  };
  return *texts[shape];
}

void BM_DrivingRouteRead(benchmark::State& state) {
  const std::string& answer = Readable(static_cast<int>(state.range(0)));
  const int expectedRoutes = state.range(0) == 1 ? 2 : 3;
  CVString out;
  int64_t whole = 0;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = HJ_TIMED(ConvertAndParse(answer));
    CVBundle b;
    b.SetInt("result_type", 801);
    const int read = HJ_TIMED(ParseCarRoutePlanResult(root, b, SearchTextDecode::kUtf8));
    const CVArray<CVBundle>* list = b.GetBundleArray("routes");
    out.Empty();
    HJ_TIMED(b.SerializeToString(out));
    // Counted from what this reading made: its result, its routes, its text.
    if (read == 1 && list != nullptr && list->GetSize() == expectedRoutes && out.GetLength() > 0) ++whole;
    _zenmo_vi::cJSON_Delete(root);
  }
  if (whole != static_cast<int64_t>(state.iterations())) state.SkipWithError("the driving answer was not read whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_DrivingRouteRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Crafted answers of the real answer's size, refused: arg 0, one step of
// 8,000 characters, each range selecting it once; arg 1, a step of 230,000
// characters and 100 small ones, each range selecting all; arg 2, one step
// of 65,536 one-digit traffic texts, each range selecting it once; arg 3,
// 20,000 steps without points, each range selecting all of them.
void BM_DrivingRouteRefused(benchmark::State& state) {
  const std::string& answer = Oversized(static_cast<int>(state.range(0)));
  CVString out;
  int64_t refused = 0;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = HJ_TIMED(ConvertAndParse(answer));
    CVBundle b;
    b.SetInt("result_type", 801);
    // The reader's own count marks a refusal: result 0 and nothing written
    // are also what a reader never called leaves.
    DrivingAnswerCount count;
    count.bytes = -1;
    const int read = HJ_TIMED(ParseCarRoutePlanResultCounted(root, b, SearchTextDecode::kUtf8, count));
    CVArray<CVString> keys;
    b.GetKeys(keys);
    out.Empty();
    HJ_TIMED(b.SerializeToString(out));
    // A refusal of a parsed answer by the reader's count, with nothing written.
    if (root != nullptr && read == 0 && count.refused && count.bytes > kRouteBytesFloor && keys.GetSize() == 1 &&
        out.GetLength() > 0)
      ++refused;
    _zenmo_vi::cJSON_Delete(root);
  }
  if (refused != static_cast<int64_t>(state.iterations())) state.SkipWithError("the crafted answer was not refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_DrivingRouteRefused)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_DrivingRouteBareParse(benchmark::State& state) {
  const std::string& answer = Readable(static_cast<int>(state.range(0)));
  int64_t parsed = 0;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = HJ_TIMED(ConvertAndParse(answer));
    parsed += root != nullptr ? 1 : 0;
    _zenmo_vi::cJSON* copy = root;
    benchmark::DoNotOptimize(copy);
    _zenmo_vi::cJSON_Delete(root);
  }
  if (parsed != static_cast<int64_t>(state.iterations())) state.SkipWithError("the driving answer did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_DrivingRouteBareParse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
