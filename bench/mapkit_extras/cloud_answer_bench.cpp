// A 600 KiB \u-escaped cloud list answer through the cloud control's finished
// event (conversion, status check, store), the bridge's decoding and the list
// reader, beside a bare UTF-8 conversion and parse of the same text. The
// ratio of the two is the overhead of the cloud path.
#include <optional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "mapkit/app/map/cloud/ZMKCloudSearch.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;

struct Setup {
  CCloudControl* control = nullptr;
  std::string answer;
  Setup() {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kCloudControlLibName, CCloudControl::CreateInstance);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kCloudControlLibName, kCloudControlInterface, &out);
    control = static_cast<CCloudControl*>(static_cast<CCloudInterface*>(out));
    CVBundle b;
    b.SetString(CVString("url"), CVString("http://127.0.0.1:1/geosearch/v2/local?ak=a"));
    control->Search(b);
    nlohmann::json contents = nlohmann::json::array();
    std::string text;
    for (int i = 0;; ++i) {
      contents.push_back({{"uid", i}, {"geotable_id", 1001}, {"title", "咖啡店 " + std::to_string(i)},
                          {"address", "北京市海淀区"}, {"location", {39.9, 116.4}}, {"distance", 12.7},
                          {"price", 12}, {"note", "备注"}});
      text = nlohmann::json({{"status", 0}, {"total", i + 1}, {"size", i + 1}, {"contents", contents}})
                 .dump(-1, ' ', true);
      if (text.size() > 600 * 1024 - 400) break;
    }
    answer = text;
  }
};

Setup& S() {
  static Setup s;
  return s;
}

void BM_CloudAnswerPath(benchmark::State& state) {
  Setup& s = S();
  size_t entries = 0;
  int64_t read = 0;
  for (auto _ : state) {
    _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, s.control->RequestNumber()};
    HJ_TIMED(s.control->Update(s.control->Client(), 1003, s.answer.data(), static_cast<int>(s.answer.size()), &extra));
    plat::dispatch::RunUntilIdle();
    // Only the finished event stores an answer: none before the first.
    const std::optional<std::string> stored = s.control->GetResult(kCloudListResult);
    if (!stored) {
      state.SkipWithError("the cloud control stored no answer");
      break;
    }
    auto decoded = HJ_TIMED(CloudSearcher::replaceUnicode(HJ_TIMED(CodePageToUtf8(*stored))));
    ZMKCloudPOIList list;
    HJ_TIMED(ZMCloudSerail::parseCloudPOIListSearchResult(decoded, &list));
    entries = list.POIs.size();
    read += entries > 0 ? 1 : 0;
  }
  if (entries == 0 || read != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("the cloud answer gave no entries");
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["bytes"] = static_cast<double>(s.answer.size());
}
BENCHMARK(BM_CloudAnswerPath)->Unit(benchmark::kMillisecond);

void BM_BareConvertAndParse(benchmark::State& state) {
  Setup& s = S();
  int64_t parsed = 0;
  for (auto _ : state) {
    unsigned n = 0;
    char* mb = HJ_TIMED(_zenmo_vi::CVCMMap::Utf8ToMultiByte(s.answer.data(), static_cast<int>(s.answer.size()), &n));
    _zenmo_vi::cJSON* tree = mb != nullptr ? HJ_TIMED(_zenmo_vi::cJSON_Parse(mb, 0)) : nullptr;
    parsed += tree != nullptr ? 1 : 0;
    // A const input: as an in-out operand GCC may drop the stores to a value
    // the check reads after the loop.
    benchmark::DoNotOptimize(std::as_const(parsed));
    _zenmo_vi::cJSON_Delete(tree);
    _zenmo_vi::VDelete(mb);
  }
  if (parsed != static_cast<int64_t>(state.iterations())) state.SkipWithError("the cloud answer did not parse");
}
BENCHMARK(BM_BareConvertAndParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
