// A suggestion keystroke answered from the answer cache through a Searcher
// (request, key, lookup, parse, reader, message, pump, callback), beside a
// bare SQLite select and cJSON_Parse of the same text; and the answer
// parser on a 50-POI nearby answer (every POI written and read again) beside
// one InitWithString of the same text. Ratios from one run.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/peers/mapdata/search_answers.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;

// Counts what the Searcher delivers, so that a benchmark can prove each keystroke was answered
// rather than dropped or failed.
class SuggestionCounter : public SearcherDelegate {
 public:
  void onGetExceptionInfo(long) override { ++errors; }
  bool respondsToOnGetSuggestionSearchResult() const override { return true; }
  void onGetSuggestionSearchResult(const OptText& text) override {
    // An empty optional is not counted, so a callback without a result leaves the total short and
    // fails the benchmark.
    if (text) ++answers;
  }
  long answers = 0;
  long errors = 0;
};

// The code page form of UTF-8 text, as the control stores answers.
std::string SuggestionCodePage(const std::string& utf8) {
  unsigned n = 0;
  char* mb = CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &n);
  // The count n includes the terminating NUL, so the text is n - 1 bytes long. The n > 0 test
  // matters because n is unsigned: 0 - 1 would wrap to a huge length. A null result gives an empty
  // string.
  std::string out(mb != nullptr ? mb : "", mb != nullptr && n > 0 ? n - 1 : 0);
  _zenmo_vi::VDelete(mb);
  return out;
}

// Shared by the keystroke benchmark and the bare select: the same answer text, under the same key,
// is placed both in the control's cache and in a SQLite table.
struct SuggestionSetup {
  std::unique_ptr<Searcher> searcher;
  std::shared_ptr<SuggestionCounter> counter = std::make_shared<SuggestionCounter>();
  std::string text;  // the stored answer (code page)
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  std::string key;

  // The order matters: the components are registered before the Searcher is initialised, and one
  // request is made before the cache is filled, because the cache key comes from that request's
  // URL.
  SuggestionSetup() {
    CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
    CVComRegistry::Register(kSearchControlLibName, CSearchControl::CreateInstance);
    searcher = std::make_unique<Searcher>();
    searcher->init();
    searcher->addObserver(counter);
    // The client is not started: the first request only leaves its URL.
    searcher->suggestionSearch(std::string("ka"), 0, std::string("131"), nullptr, 12, nullptr);
    CVString url;
    // The cast is unchecked; it relies on the control being the CSearchControl registered above.
    static_cast<CSearchControl*>(searcher->search())->SuggestionComponent()->GetRequestUrl(kSearchSuggestion, url);
    // Deriving the key from the control's own URL makes the later lookup hit. The timed call must
    // therefore repeat the arguments of the request above; another query or city would ask for a
    // different URL.
    const CVString cacheKey = CSearchControl::AnswerCacheKey(url);
    nlohmann::json s = nlohmann::json::array();
    for (int i = 0; i < 10; ++i)
      s.push_back("北京市$海淀区$中关村大街$ka咖啡" + std::to_string(i) + "$131$uid" + std::to_string(i) +
                  "#12958000.5,4825000.25");
    text = SuggestionCodePage(nlohmann::json({{"q", "ka"}, {"p", 0}, {"t", 0}, {"s", s}}).dump());
    // The + 1 stores the terminating NUL along with the text.
    CSearchControl::SuggestionAnswerCache()->Put(cacheKey, text.c_str(), static_cast<int>(text.size() + 1));
    key = ZMSerail::FromBundleText(cacheKey);
    // An in-memory database keeps disk access out of the bare figure. The key column has no index,
    // but with a single row the scan costs little.
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, key varchar(64), value blob)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (key, value) VALUES (?, ?)", -1, &insert, nullptr);
    // SQLITE_STATIC makes SQLite use the bytes in place without a copy. That holds because key and
    // text are members and the statement is finalized before the constructor ends.
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_STATIC);
    // The blob also carries the NUL; BM_BareSelectAndParse builds a string from the bare pointer
    // and depends on it.
    sqlite3_bind_blob(insert, 2, text.c_str(), static_cast<int>(text.size() + 1), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    // Prepared once and kept, so the loop measures stepping the statement and not compiling the
    // SQL.
    sqlite3_prepare_v2(db, "SELECT value FROM t WHERE key = ?", -1, &select, nullptr);
  }
};

// Built by whichever benchmark runs first, so either can be run alone. It is not destroyed, which
// keeps the searcher, the database and the prepared statement usable until the process ends.
SuggestionSetup& Sug() {
  static SuggestionSetup* s = new SuggestionSetup;
  return *s;
}

void BM_SuggestionKeystrokeFromCache(benchmark::State& state) {
  SuggestionSetup& s = Sug();
  // The library may call this function several times with growing iteration counts while the
  // counter keeps its total, so only the difference belongs to this run.
  const long before = s.counter->answers;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HJ_TIMED(s.searcher->suggestionSearch(std::string("ka"), 0, std::string("131"),
                                                                   nullptr, 12, nullptr)));
    // Drains the queue in every pass, so that delivery to the counter is part of the keystroke and
    // answers do not pile up.
    plat::dispatch::RunUntilIdle();
  }
  // Exactly one answer per pass is required. Errors are compared with zero and not with a starting
  // value, so a single error, even one from the set-up, fails the run.
  if (s.counter->answers - before != static_cast<long>(state.iterations()) || s.counter->errors != 0)
    state.SkipWithError("not answered from the cache");
}
BENCHMARK(BM_SuggestionKeystrokeFromCache);

void BM_BareSelectAndParse(benchmark::State& state) {
  SuggestionSetup& s = Sug();
  int64_t done = 0;
  for (auto _ : state) {
    // A stepped statement must be reset before it can be bound again. Doing it at the top also
    // covers the row left current by the previous pass or run.
    sqlite3_reset(s.select);
    sqlite3_bind_text(s.select, 1, s.key.c_str(), -1, SQLITE_STATIC);
    if (HJ_TIMED(sqlite3_step(s.select)) != SQLITE_ROW) {
      state.SkipWithError("no stored answer");
      break;
    }
    // Copies up to the stored NUL. The column's memory belongs to the statement and lasts only
    // until its next step or reset.
    const std::string text(static_cast<const char*>(sqlite3_column_blob(s.select, 0)));
    _zenmo_vi::cJSON* root = HJ_TIMED(_zenmo_vi::cJSON_Parse(text.c_str(), 0));
    benchmark::DoNotOptimize(static_cast<const _zenmo_vi::cJSON*>(root));
    // Noted before the tree is freed, since root must not be used afterwards.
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
BENCHMARK(BM_BareSelectAndParse);

// The nearby answer as the Searcher hands it over: the engine's bundle text.
const std::string& NearbyBundleText() {
  static const std::string text = [] {
    CVCMMap::InitTables();
    nlohmann::json answer = peer_mapdata::SearchAnswerJson(11, 50);
    // The same 21 goes into the answer, the text built from it and the bundle's result_type;
    // change them together.
    answer["result"]["type"] = 21;
    // Converted first because the parser below is told that its strings are in the code page
    // (kCodePage).
    const std::string mb = SuggestionCodePage(peer_mapdata::SearchAnswerText(21, answer));
    _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb.c_str(), 0);
    CVBundle b;
    b.SetInt("result_type", 21);
    ParsePoiListResult(root, b, SearchTextDecode::kCodePage);
    _zenmo_vi::cJSON_Delete(root);
    CVString out;
    b.SerializeToString(out);
    return ZMSerail::FromBundleText(out);
  }();
  return text;
}

void BM_SerailNearby50(benchmark::State& state) {
  const std::string& text = NearbyBundleText();
  int64_t done = 0;
  for (auto _ : state) {
    auto list = std::make_shared<ZMPOIList>();
    // Success is judged by the list and not by a return value: all 50 POIs asked of
    // SearchAnswerJson() must arrive.
    HJ_TIMED(ZMSerail::parsePOIListSearchResult(text, list));
    if (list->POIs.size() != 50) {
      state.SkipWithError("not 50 POIs");
      break;
    }
    ++done;
    benchmark::DoNotOptimize(list.get());
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("not 50 POIs");
}
BENCHMARK(BM_SerailNearby50)->Unit(benchmark::kMicrosecond);

void BM_BareInitWithString(benchmark::State& state) {
  // Converted once outside the loop, so this figure is InitWithString() alone, unlike
  // BM_TransitBundleBare, which converts in every pass.
  const CVString text = ZMSerail::ToBundleText(NearbyBundleText());
  int64_t done = 0;
  for (auto _ : state) {
    CVBundle b;
    const int parsed = HJ_TIMED(b.InitWithString(text));
    benchmark::DoNotOptimize(parsed);
    if (parsed != 1) {
      state.SkipWithError("the bundle did not parse");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the bundle did not parse");
}
BENCHMARK(BM_BareInitWithString)->Unit(benchmark::kMicrosecond);

}  // namespace
