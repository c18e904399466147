// Peak memory of a nearby answer on its way to the radar's delegates: the
// finish event through the radar control's Update (convert, parse, store),
// then what the bridge and the manager do with it (the stored bundle fetched
// and written as JSON, read back into a bundle and into the result's info
// objects). Entries of the smallest kinds, {} and {"ctm":0}, at two sizes:
// the largest answer the radar reads (its value bound) and 16 MB (its cap).
// The peak is reset with the answer in memory; the check is the number of
// entries the delegates would get (all of them, or none when refused).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/app/map/radar/RadarControl.h"
#include "mapkit/app/map/radar/ZMKRadarManager.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;

struct Shape {
  const char* name;
  const char* item;
  int valuesPerItem;
};
const Shape kShapes[] = {{"{}", "{}", 1}, {"{\"ctm\":0}", R"({"ctm":0})", 2}};
constexpr int kValueBound = 100000;  // the radar's default

// The outcome the control posts: 0 for a stored answer, 3 for a refused one.
class Outcome : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned, int, long lParam) override {
    last = lParam;
    ++count;
    return 0;
  }
  long last = -1;
  int count = 0;
};

struct Setup {
  Outcome outcome;
  Setup() {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(CVString(kRadarControlLibName), CRadarControl::CreateInstance);
    _zenmo_vi::CVMsg::AttachMsgObserver(RadarEngineMessage, &outcome);
  }
};

// UTF-8 text of a CVString, as the bridge hands it on.
std::string Utf8(const CVString& s) {
  const int n = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  const int w = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(w > 0 ? w : 0));
  return out;
}

// Args: shape, size (0 the largest read, 1 the 16 MB cap).
void BM_RadarAnswerPeak(benchmark::State& state) {
  static Setup setup;
  const Shape& s = kShapes[state.range(0)];
  const bool cap = state.range(1) == 1;
  const std::string head = R"({"status":0,"total":1,"pois":[)", tail = "]}";
  const int n = cap ? static_cast<int>(((16ll << 20) - head.size() - tail.size()) / (std::strlen(s.item) + 1))
                    : (kValueBound - 4) / s.valuesPerItem;
  const bool expectRead = static_cast<int64_t>(n) * s.valuesPerItem + 4 <= kValueBound;
  state.SetLabel(std::string(s.name) + (cap ? " 16 MB" : " largest read"));
  std::string answer = head;
  for (int i = 0; i < n; ++i) (answer += i > 0 ? "," : "") += s.item;
  answer += tail;
  auto manager = ZMKRadarManager::getRadarManagerInstance();
  int wrong = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(CVString(kRadarControlLibName), CVString(kRadarControlInterface), &out);
    auto* control = static_cast<CRadarControl*>(static_cast<CRadarInterface*>(out));
    if (control == nullptr || manager == nullptr) {
      state.SkipWithError("no radar control or manager");
      return;
    }
    // The current kind becomes the nearby search; nothing is sent without a
    // user id.
    control->NearbySearch(CVBundle());
    _zenmo_vi::vi_map::tagHttpEventExtra extra{0, CRadarControl::kModuleId, control->CurrentRequest()};
    plat::dispatch::RunUntilIdle();
    setup.outcome.count = 0;
    setup.outcome.last = -1;
    bench_memory::PeakMemory memory;
    if (!memory.Reset()) {
      state.SkipWithError("the peak cannot be reset");
      control->Release();
      return;
    }
    HJ_TIMED(control->Update(control->SearchClient(), 1003, answer.data(), static_cast<int>(answer.size()), &extra));
    plat::dispatch::RunUntilIdle();
    // The bridge: the stored bundle as JSON; the manager: read back.
    std::optional<std::string> text;
    CVBundle result;
    if (control->GetResult(kRadarNearby, result)) {
      CVString json;
      result.SerializeToString(json);
      text = Utf8(json);
    }
    result.Clear();
    ZMKRadarNearbyResult r;
    manager->parseRadarNearbySearchResult(text, &r);
    peak = std::max<int64_t>(peak, memory.GrowthBytes());
    if (setup.outcome.count != 1 || setup.outcome.last != (expectRead ? 0 : 3) ||
        static_cast<int>(r.infoList.size()) != (expectRead ? n : 0))
      ++wrong;
    control->Release();
    plat::dispatch::RunUntilIdle();
  }
  manager.reset();
  ZMKRadarManager::releaseRadarManagerInstance();
  state.counters["entries"] = n;
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["answer_MB"] = static_cast<double>(answer.size()) / (1 << 20);
  state.counters["read"] = expectRead ? 1 : 0;
  if (wrong > 0) state.SkipWithError(expectRead ? "the answer was not read whole" : "the answer was not refused");
}
BENCHMARK(BM_RadarAnswerPeak)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int64_t>(std::size(kShapes)) - 1, 1), {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
