// Peak memory of a driving answer on its whole way: through the search
// control's Update (collect, convert, parse, the reader's count and read),
// the bridge (the result handed out, written as text, its route check) and
// the public route search reading the text back. The crafted answer of 120
// steps whose one traffic run each asks for 65,536 texts (787 MB by the byte
// count alone), the largest of its shape whose result the read-back takes,
// the crafted one again with the read-back bound raised to what the byte
// count lets through (the other way to make the two agree), and a real
// answer of 200,000 points with a traffic run per point. The peak is reset
// with the answer in memory; each fails unless the delegate got the routes
// (or, refused, error 3 and no route).
#include <algorithm>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/mapkit_search/search_components.h"
#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/search/tests/driving_shapes.h"
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"

namespace {

using namespace _zenmo_framework;

// What the bridge and the public route search hand on.
class DrivingOutcome : public ZMKRouteSearchDelegate, public SearcherDelegate {
 public:
  bool respondsToOnGetDrivingRouteResult() const override { return true; }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r,
                               ZMKSearchResultCode code) override {
    ++calls;
    last = code;
    routes = r != nullptr && r->routes() ? static_cast<long long>(r->routes()->size()) : -1;
  }
  void onGetExceptionInfo(long error) override { errors.push_back(error); }
  int calls = 0;
  int last = -1;
  long long routes = -1;
  std::vector<long> errors;
};

struct DrivingPath {
  std::unique_ptr<Searcher> searcher;
  std::shared_ptr<ZMKRouteSearch> search;
  std::shared_ptr<DrivingOutcome> outcome = std::make_shared<DrivingOutcome>();
  DrivingPath() {
    searchbench::RegisterSearchComponents();
    plat::settings::Set("mapkit.host.search_api", "http://127.0.0.1:9");
    searcher = std::make_unique<Searcher>();
    searcher->init();
    searcher->addObserver(outcome);
    search = ZMKRouteSearch::create();
    if (search != nullptr) {
      search->setDelegate(outcome);
      searcher->addObserver(search);
    }
  }
  ~DrivingPath() {
    if (searcher != nullptr && searcher->search() != nullptr) searcher->search()->ClearCache();
    searcher.reset();
    search.reset();
    plat::dispatch::RunUntilIdle();
  }
  CSearchControl* Control() const { return static_cast<CSearchControl*>(searcher->search()); }
  // The network is off: the request only sets what the control expects.
  void Request() {
    auto start = std::make_shared<CRPNode>();
    start->cNodeKind = 1;
    start->pt = {12958000, 4825000};
    auto end = std::make_shared<CRPNode>();
    end->cNodeKind = 2;
    end->name = std::string("b");
    searcher->routePlanByCar(0, start, end, {}, 0, 12, ZMRect{0, 10, 10, 0}, nullptr, std::nullopt);
  }
  void Feed(const std::string& body) { searchbench::FeedMainAnswer(Control(), body); }
};

struct DrivingCase {
  const char* name;
  std::string answer;
  long long resultValues;  // the read-back bound in force; 0 the default
  long long routes;        // -1: refused
};

DrivingCase MakeDrivingCase(int which) {
  switch (which) {
    case 0:
      return {"crafted, 120 steps of 65,536 traffic texts", searchtest::TrafficRunsAnswer(120, kMaxStepTrafficTexts),
              0, -1};
    case 1: {
      // The most steps of that shape whose result's text the bound takes.
      const long long steps = (kRouteResultValues - 64) / (kMaxStepTrafficTexts + 16);
      return {"91 steps of 65,536 traffic texts (largest read)",
              searchtest::TrafficRunsAnswer(static_cast<int>(steps), kMaxStepTrafficTexts), 0, 1};
    }
    case 2:
      return {"crafted, read-back bound raised to what the byte count takes",
              searchtest::TrafficRunsAnswer(120, kMaxStepTrafficTexts), 24000000, 1};
    case 3:
      return {"real, 200,000 points with a traffic run per point",
              searchtest::ShapedDrivingAnswer({400, 500, 2, false, true, -1}), 0, 2};
    default:
      return {"600,000 points (the byte count near its cap)",
              searchtest::ShapedDrivingAnswer({1200, 500, 2, false, true, 0}), 0, 2};
  }
}

void BM_DrivingReadBackPeak(benchmark::State& state) {
  const DrivingCase c = MakeDrivingCase(static_cast<int>(state.range(0)));
  if (c.resultValues > 0) plat::settings::Set("mapkit.search.max_answer_values.route_result", c.resultValues);
  int64_t grew = -1;
  bool expected = false;
  for (auto _ : state) {
    bench_memory::PeakMemory peak;
    DrivingPath path;
    if (path.search == nullptr || path.Control() == nullptr) break;
    path.Request();
    if (!peak.Reset()) break;
    HJ_TIMED(path.Feed(c.answer));
    grew = peak.GrowthBytes();
    const DrivingOutcome& o = *path.outcome;
    expected = c.routes > 0 ? o.calls == 1 && o.last == ZMKSearchNoError && o.routes == c.routes && o.errors.empty()
                            : o.routes < 0 && o.errors == std::vector<long>{kSearchErrParse};
  }
  plat::settings::Set("mapkit.search.max_answer_values.route_result", nullptr);
  state.SetLabel(std::string(c.name) + (c.routes > 0 ? " read" : " refused"));
  if (grew < 0) {
    state.SkipWithError("the peak could not be measured");
    return;
  }
  if (!expected) {
    state.SkipWithError(c.routes > 0 ? "the routes were not read back" : "the answer was not refused");
    return;
  }
  state.counters["peak_MB"] = static_cast<double>(grew) / (1 << 20);
  state.counters["input_KB"] = static_cast<double>(c.answer.size()) / 1024;
}
BENCHMARK(BM_DrivingReadBackPeak)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
