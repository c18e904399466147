// Peak memory of the search answers on their way through the search control:
// the answer's finish event through the control's Update (collect, convert,
// parse, the component's reader), then GetResult and the bundle written as
// the search bridge writes it. Each reader gets its worst shape (the smallest
// items of its longest list) at three sizes: the largest answer it reads, the
// answer of half a million values (the parser's bound), and 16 MB (the
// control's cap). The peak is reset with the answer in memory; the check is
// the number of records the result holds (all of them, or none when the
// answer is refused).
#include <algorithm>
#include <cstdint>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/search/SearchTypes.h"
#include "mapkit/app/map/search/ZMSearchEngine.h"
#include "mapkit/engine/services/com/VEngineMessages.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVArray;

struct Shape {
  const char* name;
  int type;
  int client;  // CSearchControl's client index
  const char* head;
  const char* item;
  const char* tail;
  int valuesPerItem;  // parse values each item adds
  const char* list;   // the result's list key; a nested list is named "outer/inner"
};

// A place whose name is 1,000 bytes, and a suggestion whose city, district
// and road are 300 bytes each (its address joins the three).
const std::string kLongNameText = R"({"name":")" + std::string(1000, 'n') + R"("})";
const char* const kLongName = kLongNameText.c_str();
const std::string kLongSuggestionText =
    "\"" + std::string(300, 'c') + "$" + std::string(300, 'd') + "$" + std::string(300, 'r') + "$a$$\"";
const char* const kLongSuggestion = kLongSuggestionText.c_str();

const Shape kShapes[] = {
    {"places {}", 11, CSearchControl::kMain,
     R"({"result":{"error":0,"type":11},"poi_result":{"option":{"total":1},"contents":[)", "{}", "]}}", 1, "pois"},
    {"places with details", 11, CSearchControl::kMain,
     R"({"result":{"error":0,"type":11},"poi_result":{"option":{"total":1},"contents":[)",
     R"({"ext":{"src_name":"a","detail_info":{"book_info":0}}})", "]}}", 5, "pois"},
    {"places of long names", 11, CSearchControl::kMain,
     R"({"result":{"error":0,"type":11},"poi_result":{"option":{"total":1},"contents":[)", kLongName, "]}}", 2,
     "pois"},
    {"cities", 7, CSearchControl::kMain, R"({"result":{"error":0,"type":7},"traffic_citys":{"contents":[)",
     R"({"code":0})", "]}}", 2, "citys"},
    {"indoor places", 30, CSearchControl::kMain, R"({"result":{"type":30},"errNo":0,"data":{"poi_list":[)", "{}",
     "]}}", 1, "poi_list"},
    {"bus line stations", 18, CSearchControl::kMain, R"({"result":{"type":18},"content":[{"stations":[)", "{}",
     "]}]}", 1, "details/stations"},
    {"suggestions", 506, CSearchControl::kSuggestion, R"({"result":{"type":506},"q":"a","s":[)", R"("$$$a$$")",
     "]}", 1, "poiname"},
    {"suggestions of long fields", 506, CSearchControl::kSuggestion, R"({"result":{"type":506},"q":"a","s":[)",
     kLongSuggestion, "]}", 1, "poiname"},
};

// The outcome the control posts: 0 for a read answer, 3 for a refused one.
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

// Attached before any benchmark of the binary runs: the search engine a
// Searcher of another benchmark leaves behind takes the control's messages
// and ends their delivery, so an observer attached after it hears nothing.
Outcome& TheOutcome() {
  static Outcome* outcome = new Outcome;
  return *outcome;
}
const bool kOutcomeAttached = [] {
  _zenmo_vi::CVMsg::GlobalInit();
  return _zenmo_vi::CVMsg::AttachMsgObserver(SearchEngineMessage, &TheOutcome()) == 1;
}();

struct Setup {
  Outcome& outcome = TheOutcome();
  Setup() {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
    CVComRegistry::Register(kSearchControlLibName, CSearchControl::CreateInstance);
    if (!kOutcomeAttached) _zenmo_vi::CVMsg::AttachMsgObserver(SearchEngineMessage, &outcome);
  }
};

// Items of the list for each size: 0 the largest answer read, 1 half a
// million values (or as many as the cap holds), 2 the 16 MB cap.
int Items(const Shape& s, int size) {
  const std::string head = s.head, item = s.item, tail = s.tail;
  const int64_t fixedValues = 8;  // the head's values, about
  const int atCap = static_cast<int>(((16ll << 20) - head.size() - tail.size()) / (item.size() + 1));
  if (size == 1) return std::min(atCap, static_cast<int>((_zenmo_vi::cJSON_MaxValues - fixedValues) / s.valuesPerItem));
  if (size == 2) return atCap;
  // The largest n whose answer the budget takes, by bisection on the charge.
  auto charge = [&](int n) {
    SearchAnswerTally t;
    t.values = fixedValues + static_cast<int64_t>(n) * s.valuesPerItem;
    t.bytes = static_cast<int64_t>(n) * static_cast<int64_t>(item.size());
    return SearchAnswerCharge(s.type, t);
  };
  int lo = 1, hi = _zenmo_vi::cJSON_MaxValues;
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (charge(mid) <= SearchAnswerBudgetBytes()) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

std::string Answer(const Shape& s, int n) {
  std::string text = s.head;
  text.reserve(text.size() + static_cast<size_t>(n) * (std::strlen(s.item) + 1) + 16);
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += s.item;
  }
  return text + s.tail;
}

int Records(const CVBundle* b, const char* list) {
  const std::string path = list;
  const size_t slash = path.find('/');
  if (slash != std::string::npos) {
    const CVArray<CVBundle>* outer = b != nullptr ? b->GetBundleArray(CVString(path.substr(0, slash).c_str())) : nullptr;
    if (outer == nullptr || outer->GetSize() == 0) return 0;
    b = &(*outer)[0];
    list = path.c_str() + slash + 1;
    const CVArray<CVBundle>* inner = b->GetBundleArray(CVString(list));
    return inner != nullptr ? inner->GetSize() : 0;
  }
  if (b == nullptr) return 0;
  if (const CVArray<CVBundle>* a = b->GetBundleArray(CVString(list))) return a->GetSize();
  if (const CVArray<CVString>* a = b->GetStringArray(CVString(list))) return a->GetSize();
  return 0;
}

// Args: shape, size (0 largest read, 1 half a million values, 2 the cap).
void BM_SearchAnswerPeak(benchmark::State& state) {
  static Setup setup;
  const Shape& s = kShapes[state.range(0)];
  const int size = static_cast<int>(state.range(1));
  const int n = Items(s, size);
  state.SetLabel(std::string(s.name) + (size == 0 ? " largest read" : size == 1 ? " 500k values" : " 16 MB"));
  const std::string answer = Answer(s, n);
  // Read when it parses and its charge fits the budget (counted before the
  // peak is reset).
  bool expectRead = false;
  {
    unsigned len = 0;
    char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(answer.data(), static_cast<int>(answer.size()), &len);
    _zenmo_vi::cJSON* tree = mb != nullptr ? _zenmo_vi::cJSON_Parse(mb, 0) : nullptr;
    expectRead = tree != nullptr && SearchAnswerWithinBudget(s.type, tree);
    _zenmo_vi::cJSON_Delete(tree);
    _zenmo_vi::VDelete(mb);
  }
  int wrong = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kSearchControlLibName, kSearchControlInterface, &out);
    auto* control = static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));
    if (control == nullptr) {
      state.SkipWithError("no search control");
      return;
    }
    CVHttpClient* client = control->GetClient(s.client);
    _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, control->CurrentRequestId(s.client)};
    plat::dispatch::RunUntilIdle();
    setup.outcome.count = 0;
    setup.outcome.last = -1;
    bench_memory::PeakMemory memory;
    if (!memory.Reset()) {
      state.SkipWithError("the peak cannot be reset");
      control->Release();
      return;
    }
    // The whole body with the finish event, as a gzip answer comes.
    HJ_TIMED(control->Update(client, 1003, const_cast<char*>(answer.data()), static_cast<int>(answer.size()), &extra));
    plat::dispatch::RunUntilIdle();
    const CVBundle* result = control->GetResult(s.type);
    CVString text;
    if (result != nullptr) result->SerializeToString(text);
    benchmark::DoNotOptimize(text.GetLength());
    peak = std::max<int64_t>(peak, memory.GrowthBytes());
    const int records = Records(result, s.list);
    // One outcome a read: every record, or the message of an answer that
    // cannot be read.
    if (setup.outcome.count != 1 || records != (expectRead ? n : 0) ||
        setup.outcome.last != (expectRead ? kSearchOk : kSearchErrParse))
      ++wrong;
    control->Release();
    plat::dispatch::RunUntilIdle();
  }
  state.counters["items"] = n;
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["answer_MB"] = static_cast<double>(answer.size()) / (1 << 20);
  state.counters["read"] = expectRead ? 1 : 0;
  if (wrong > 0) state.SkipWithError(expectRead ? "the answer was not read whole" : "the answer was not refused");
}
BENCHMARK(BM_SearchAnswerPeak)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int64_t>(std::size(kShapes)) - 1, 1), {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);


// The current-city answer (no control in front of it; up to the 64 MB of a
// gzip answer) through the search engine observer's Update: members that are
// one-key objects, each a bundle. Sizes: the largest answer read (100,000
// values, its bound) and 64 MB. The check is the number of members the city
// bundle holds (all, or none when the answer reads as not JSON).
void BM_CityAnswerPeak(benchmark::State& state) {
  static Setup setup;
  const bool cap = state.range(0) == 1;
  const std::string member = R"({"a":0})";
  // Each member: its object and its one key.
  const int64_t most = cap ? (64ll << 20) - 1 : INT64_MAX;
  const int values = 100000;  // the current-city answer's bound
  int n = 0;
  std::string answer = "{";
  answer.reserve(cap ? static_cast<size_t>(most) + 1 : 1 << 20);
  while (cap || n < (values - 1) / 2) {
    const std::string next = (n > 0 ? ",\"k" : "\"k") + std::to_string(n) + "\":" + member;
    if (static_cast<int64_t>(answer.size() + next.size()) >= most) break;
    answer += next;
    ++n;
  }
  answer += "}";
  state.SetLabel(cap ? "64 MB" : "largest read");
  ZMSearchEngine* engine = ZMSearchEngine::GetInstance();
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, 0};
  int wrong = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    bench_memory::PeakMemory memory;
    if (!memory.Reset()) {
      state.SkipWithError("the peak cannot be reset");
      break;
    }
    const int handled = HJ_TIMED(engine->Update(nullptr, 1003, answer.data(), static_cast<int>(answer.size()), &extra));
    const CVBundle city = engine->GetCityInfo();
    CVArray<CVString> keys;
    city.GetKeys(keys);
    peak = std::max<int64_t>(peak, memory.GrowthBytes());
    if (handled != 1 || keys.GetSize() != (cap ? 0 : n)) ++wrong;
  }
  ZMSearchEngine::ReleaseInstance();
  plat::dispatch::RunUntilIdle();
  state.counters["members"] = n;
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["answer_MB"] = static_cast<double>(answer.size()) / (1 << 20);
  if (wrong > 0) state.SkipWithError(cap ? "the answer was not refused" : "the answer was not read whole");
}
BENCHMARK(BM_CityAnswerPeak)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
