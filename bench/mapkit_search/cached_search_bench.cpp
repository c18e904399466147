// A city search answered from the answer cache (request, key, lookup, parse,
// reader, message, pump), beside a bare lookup of the same key and a
// cJSON_Parse of the same text: the ratio of the two from one run.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/PoiSearch.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchRequest.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/peers/mapdata/search_answers.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;

// Counts the posted messages that report a read answer of type 11 (wParam) with error 0 (lParam).
// Answers of other types and failed reads leave the count alone, so it can prove that a search was
// really answered.
class Counter : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned, int wParam, long lParam) override {
    if (wParam == 11 && lParam == 0) ++answers;
    return 0;
  }
  long answers = 0;
};

// Holds what both benchmarks share. The search component and the bare lookup use the same store
// and key, so their times compare work on one stored answer.
struct Setup {
  IVDataStorageInterface* store = nullptr;
  CPoISearch* poi = nullptr;
  _zenmo_vi::vi_map::CVHttpClient client;
  CVBundle request;
  CVString key;
  Counter counter;
  Setup() {
    CVCMMap::InitTables();
    CVComRegistry::Init();
    _zenmo_vi::CVMsg::GlobalInit();
    _zenmo_vi::CVMsg::AttachMsgObserver(SearchEngineMessage, &counter);
    CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kDataStorageSqliteLibName, kDataStorageSqliteInterface, &out);
    store = static_cast<IVDataStorageInterface*>(out);
    store->Open(CVString(""), CVString(""), CVString("fifo"), 20, 0, 0);
    out = nullptr;
    CPoISearch::CreateInstance(CVString(kPoiSearchInterface), &out);
    poi = static_cast<CPoISearch*>(out);
    poi->Init(&client, nullptr);
    poi->SetAnswerCache(store);
    // Kept as a member because the timed loop must send this same request: the cache key comes
    // from its URL, and a different URL would miss the stored answer.
    request = PoiSearchInCityRequest("咖啡", 131, std::nullopt, 0, 10, 12, std::nullopt, std::nullopt);
    SearchRequestId id{0};
    poi->SearchInCity(&id, request);  // learns the URL; the client is not started
    CVString url;
    poi->GetRequestUrl(url);
    key = CSearchControl::AnswerCacheKey(url);
    const std::string utf8 = peer_mapdata::SearchAnswerText(11, peer_mapdata::SearchAnswerJson(11, 10));
    unsigned n = 0;
    char* mb = CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &n);
    // The answer is stored already converted from UTF-8, as the bare benchmark hands the fetched
    // text straight to cJSON_Parse.
    store->Put(key, mb, static_cast<int>(n));
    _zenmo_vi::VDelete(mb);
  }
};

// Built on the first call and never deleted, so the counter attached as an observer keeps a valid
// address until the process ends.
Setup& S() {
  static Setup* s = new Setup;
  return *s;
}

void BM_CachedCitySearch(benchmark::State& state) {
  Setup& s = S();
  SearchRequestId id{0};
  // The benchmark library may run this function several times while the counter keeps adding up,
  // so only the growth since here is compared.
  const long before = s.counter.answers;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HJ_TIMED(s.poi->SearchInCity(&id, s.request)));
    // Delivers the queued messages, so each round's answer is counted before the check below.
    plat::dispatch::RunUntilIdle();
  }
  // One answer is due for each iteration; with the client not started, a cache miss leaves the
  // count short.
  if (s.counter.answers - before != static_cast<long>(state.iterations())) state.SkipWithError("not from the cache");
}
BENCHMARK(BM_CachedCitySearch);

void BM_BareLookupAndParse(benchmark::State& state) {
  Setup& s = S();
  int64_t done = 0;
  for (auto _ : state) {
    // A new string each round, so no capacity carries over from the previous fetch.
    std::string text;
    if (!HJ_TIMED(FetchCachedAnswer(s.store, s.key, text))) {
      state.SkipWithError("no stored answer");
      break;
    }
    _zenmo_vi::cJSON* root = HJ_TIMED(_zenmo_vi::cJSON_Parse(text.c_str(), 0));
    benchmark::DoNotOptimize(static_cast<const _zenmo_vi::cJSON*>(root));
    // Noted before the tree is deleted, as the pointer is not to be used afterwards.
    const bool parsed = root != nullptr;
    _zenmo_vi::cJSON_Delete(root);
    if (!parsed) {
      state.SkipWithError("the stored answer did not parse");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the stored answer did not parse");
}
BENCHMARK(BM_BareLookupAndParse);

}  // namespace
