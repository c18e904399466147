// A 2 MB walking answer in 4 KB data events through the search control's
// Update to the route component, beside a bare UTF-8 conversion and parse of
// the same text.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchRequest.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;

struct AnswerSetup {
  CSearchControl* control = nullptr;
  std::string answer;
  int steps = 0;
  AnswerSetup() {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
    CVComRegistry::Register(kSearchControlLibName, CSearchControl::CreateInstance);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kSearchControlLibName, kSearchControlInterface, &out);
    control = static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));
    CRPNode a, b;
    a.cNodeKind = 1;
    b.cNodeKind = 2;
    b.name = std::string("b");
    // The network is off: nothing is sent, the expected type is walking.
    control->FootRoutePlan(FootRoutePlanRequest(131, a, b, 12, ZMRect{0, 10, 10, 0}, std::nullopt));
    nlohmann::json j = {{"result", {{"type", 31}, {"error", 0}}}};
    nlohmann::json steps = nlohmann::json::array();
    const nlohmann::json step = {{"instruction", "沿街道向东步行100米"}, {"path", "12958000,4825000;12958100,4825050"}};
    const size_t count = 2 * 1024 * 1024 / (step.dump().size() + 1);
    for (size_t i = 0; i < count; ++i) steps.push_back(step);
    this->steps = static_cast<int>(count);
    // A walking answer the walking reader takes whole: one route, one leg.
    j["walk"] = {{"option", nlohmann::json::object()}, {"routes", {{{"legs", {{{"steps", steps}}}}}}}};
    answer = j.dump();
  }
};

AnswerSetup& S() {
  static AnswerSetup s;
  return s;
}

// The answer's data events in 4 KB pieces and its finish event, as the
// control's client sends them.
void FeedAnswer(AnswerSetup& s) {
  CVHttpClient* main = s.control->GetClient(CSearchControl::kMain);
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, s.control->CurrentRequestId(CSearchControl::kMain)};
  for (size_t at = 0; at < s.answer.size(); at += 4096) {
    const size_t n = std::min<size_t>(4096, s.answer.size() - at);
    s.control->Update(main, 1002, const_cast<char*>(s.answer.data() + at), static_cast<int>(n), &extra);
  }
  s.control->Update(main, 1003, nullptr, 0, &extra);
}

void BM_WalkingAnswerThroughUpdate(benchmark::State& state) {
  AnswerSetup& s = S();
  for (auto _ : state) {
    HJ_TIMED(FeedAnswer(s));
    plat::dispatch::RunUntilIdle();
  }
  // The walking result holds its one route's steps, every step of the answer.
  const CVBundle* result = s.control->GetResult(31);
  const CVBundle* route = result != nullptr ? result->GetBundle("routes") : nullptr;
  const CVBundle* legs = route != nullptr ? route->GetBundle("legs") : nullptr;
  const CVArray<CVBundle>* steps = legs != nullptr ? legs->GetBundleArray("steps") : nullptr;
  if (steps == nullptr || steps->GetSize() != s.steps) state.SkipWithError("the walking answer was not read whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.answer.size()));
}
BENCHMARK(BM_WalkingAnswerThroughUpdate)->Unit(benchmark::kMillisecond);

void BM_BareConvertAndParse(benchmark::State& state) {
  AnswerSetup& s = S();
  int64_t done = 0;
  for (auto _ : state) {
    unsigned n = 0;
    char* mb = HJ_TIMED(_zenmo_vi::CVCMMap::Utf8ToMultiByte(s.answer.data(), static_cast<int>(s.answer.size()), &n));
    _zenmo_vi::cJSON* tree = mb != nullptr ? HJ_TIMED(_zenmo_vi::cJSON_Parse(mb, 0)) : nullptr;
    // Read-only barrier: GCC's read-write form on a pointer variable can keep
    // the result in a copy under the address sanitizer, leaving the variable
    // unset for the Delete below.
    benchmark::DoNotOptimize(static_cast<const _zenmo_vi::cJSON*>(tree));
    const bool parsed = tree != nullptr;
    _zenmo_vi::cJSON_Delete(tree);
    _zenmo_vi::VDelete(mb);
    if (!parsed) {
      state.SkipWithError("the answer did not parse");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the answer did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.answer.size()));
}
BENCHMARK(BM_BareConvertAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
