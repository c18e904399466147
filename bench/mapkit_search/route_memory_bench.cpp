// Peak memory of the route answer readers on their worst shape (one long
// list of the smallest entries each reads into a bundle of its own), through
// the path the control takes: the body received in 1 MB data events, the
// conversion, the parse, the reader, the cache, then the result handed out
// (GetResult's copy) and written as JSON text as the Searcher does. The
// route traffic reader has no control in front of it: conversion, parse,
// reader and text. Each kind at three sizes: as many values as its bound
// takes (the largest answer of that shape that is read), 500,000 values (the
// parser's default bound) and the 16 MB answer cap. The peak is reset with
// the answer in memory; the growth is the counter peak_MB, over the input
// bytes the counter ratio.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/mapkit_search/search_components.h"
#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/app/map/search/RouteReaders.h"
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

constexpr size_t kAnswerCap = 16u << 20;

// An answer around one list: before, `n` entries joined by commas, after;
// `per` values an entry.
struct Shape {
  const char* name;
  int type;     // the result type; 0: the route traffic reader, no control
  int request;  // 14 transit, 20 driving, 31 walking, 34 riding
  const char* before;
  const char* entry;
  const char* after;
  long long per;
};

// Route address: a way point list of zeros, each with a zero candidate node
// (the traffic layout a route request reads): two values a way point.
const Shape kShapes[] = {
    {"transit_rides", 14, 14, R"({"result":{"type":14},"bus":{"option":{},"routes":[{"legs":[{"steps":[{"step":[)", "{}",
     "]}]}]}]}}", 1},
    {"route_address_waypoints", 23, 20,
     R"({"result":{"type":23,"error":0},"traffic_pois":{"option":{"city_list":[0,0,LIST]},"content":{"multi_waypoints":[LIST]}}})",
     "0", "", 2},
    {"walking_steps", 31, 31, R"({"result":{"type":31},"walk":{"option":{},"routes":[{"legs":[{"steps":[)", "{}", "]}]}]}}", 1},
    {"riding_steps", 34, 34, R"({"status_sdk":0,"type":2,"result":{"routes":[{"steps":[)", "{}", "]}]}}", 1},
    {"route_traffic_steps", 0, 0, R"({"traffic":{"routes":[{"digest":"d","legs":[{"steps":[)", R"({"end":1,"status":1})",
     "]}]}]}}", 3},
    {"driving_steps", 801, 20,
     R"({"result":{"type":801},"cars":{"option":{},"content":{"routes":[{"legs":[{"stepis":[{"s":0,"n":2000000000}]}]}],"steps":[)",
     R"({"spath":[0,0,0,0,0,0,0]})", "]}}}", 9},
};
constexpr int kShapeCount = static_cast<int>(sizeof(kShapes) / sizeof(kShapes[0]));

// The answer of n entries. The route address shape lists its zeros twice
// (LIST), the others once after `before`.
std::string Answer(const Shape& s, long long n) {
  std::string list;
  const std::string entry = s.entry;
  list.reserve(static_cast<size_t>(n) * (entry.size() + 1));
  for (long long i = 0; i < n; ++i) {
    if (i > 0) list += ',';
    list += entry;
  }
  std::string text = s.before;
  const size_t at = text.find("LIST");
  if (at == std::string::npos) return text + list + s.after;
  text.replace(at, 4, list);
  const size_t again = text.find("LIST");
  text.replace(again, 4, list);
  return text;
}

long long CountValues(const cJSON* item) {
  long long n = 0;
  for (; item != nullptr; item = item->next) n += 1 + CountValues(item->child);
  return n;
}

// The values of the answer outside its list.
long long BaseValues(const Shape& s) {
  const std::string one = Answer(s, 1);
  cJSON* tree = _zenmo_vi::cJSON_Parse(one.c_str(), 0);
  const long long n = CountValues(tree);
  _zenmo_vi::cJSON_Delete(tree);
  return n - s.per;
}

// The bound the answer of a shape is held to.
long long Bound(const Shape& s) {
  if (s.type == 0) return _zenmo_vi::cJSON_MaxValues;
  return std::min(CSearchControl::AnswerValueBound(s.type), CSearchControl::AnswerParseBound(s.request));
}

struct Control {
  CSearchControl* control = nullptr;
  Control() {
    searchbench::RegisterSearchComponents();
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kSearchControlLibName, kSearchControlInterface, &out);
    control = static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));
  }
  ~Control() {
    if (control == nullptr) return;
    control->ClearCache();
    control->Release();
    plat::dispatch::RunUntilIdle();
  }
  // The network is off: nothing is sent, the expected type is set.
  void Request(int request) {
    CRPNode a, b;
    a.cNodeKind = 1;
    b.cNodeKind = 2;
    b.name = std::string("b");
    const ZMRect bounds{0, 10, 10, 0};
    switch (request) {
      case 14: control->BusRoutePlan(BusRoutePlanRequest(131, std::nullopt, a, b, 0, 12, bounds, std::nullopt)); break;
      case 20: control->CarRoutePlan(*CarRoutePlanRequest(a, b, {}, 0, 12, bounds, nullptr, std::nullopt)); break;
      case 31: control->FootRoutePlan(FootRoutePlanRequest(131, a, b, 12, bounds, std::nullopt)); break;
      default: {
        CRPNode p, q;
        p.cNodeKind = q.cNodeKind = 1;
        p.pt = {116.3, 39.9};
        q.pt = {116.4, 39.8};
        control->BikeRoutePlan(BikeRoutePlanRequest(p, q));
      }
    }
  }
  // The body fed as the main client's answer; the bytes handed over.
  int64_t Feed(const std::string& body) {
    searchbench::FeedMainAnswer(control, body);
    return static_cast<int64_t>(body.size());
  }
};

// Entries of the list the reader wrote; -1 when none.
int ListRead(const Shape& s, const CVBundle& b) {
  const auto array = [](const CVBundle* from, const char* key) { return from ? from->GetBundleArray(key) : nullptr; };
  const auto first = [](const CVArray<CVBundle>* a) { return a != nullptr && a->GetSize() > 0 ? &(*a)[0] : nullptr; };
  const CVArray<CVBundle>* list = nullptr;
  switch (s.type) {
    case 14: {
      const CVBundle* route = first(array(&b, "routes"));
      list = array(first(array(route != nullptr ? route->GetBundle("legs") : nullptr, "steps")), "busline");
      break;
    }
    case 23: list = array(&b, "waypoints_result"); break;
    case 31: list = array(b.GetBundle("routes") ? b.GetBundle("routes")->GetBundle("legs") : nullptr, "steps"); break;
    case 34: list = array(first(array(&b, "routes")), "steps"); break;
    case 801: {
      const CVBundle* route = first(array(&b, "routes"));
      list = array(route != nullptr ? route->GetBundle("legs") : nullptr, "steps");
      break;
    }
    default: list = array(b.GetBundle("legs"), "steps"); break;
  }
  return list != nullptr ? list->GetSize() : -1;
}

void BM_RouteReaderPeakMemory(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const int size = static_cast<int>(state.range(1));
  // Entries: at the bound, 500,000 values, or as many as fit in the cap.
  _zenmo_vi::CVCMMap::InitTables();
  const long long base = BaseValues(s);
  long long n = 0;
  if (size == 0) n = (Bound(s) - base) / s.per;
  if (size == 1) n = (500000 - base) / s.per;
  if (size == 2) n = static_cast<long long>(kAnswerCap - 256) / ((std::strlen(s.entry) + 1) * (s.type == 23 ? 2 : 1));
  const std::string text = Answer(s, n);
  const bool within = base + s.per * n <= Bound(s);
  int64_t grew = -1;
  bool expected = false;
  bool read = false;
  for (auto _ : state) {
    bench_memory::PeakMemory peak;
    // The route traffic reader, which no control calls: conversion, parse
    // and reader; 1 read, 2 refused by the reader, 3 refused by the parse.
    const auto readAlone = [&](CVBundle& b) -> int {
      unsigned len = 0;
      char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(text.data(), static_cast<int>(text.size()), &len);
      cJSON* tree = mb != nullptr ? _zenmo_vi::cJSON_Parse(mb, 0) : nullptr;
      _zenmo_vi::VDelete(mb);
      const int ok = tree != nullptr ? ParseRouteTrafficResult(tree, b, SearchTextDecode::kUtf8) : 0;
      _zenmo_vi::cJSON_Delete(tree);
      return tree == nullptr ? 3 : ok == 1 ? 1 : 2;
    };
    std::unique_ptr<Control> c;
    CVBundle alone;
    if (s.type != 0) {
      c = std::make_unique<Control>();
      if (c->control == nullptr) break;
      c->Request(s.request);
    }
    if (!peak.Reset()) break;
    // What only the timed work leaves: the reader's outcome, or the bytes fed.
    const int64_t ran = HJ_TIMED(s.type == 0 ? static_cast<int64_t>(readAlone(alone)) : c->Feed(text));
    if (s.type == 0) {
      CVString out;
      alone.SerializeToString(out);
      grew = peak.GrowthBytes();
      read = ran == 1 && ListRead(s, alone) == n;
      expected = within ? read : ran == 2 || ran == 3;
      continue;
    }
    const CVBundle* result = c->control->GetResult(s.type);
    CVString out;
    if (result != nullptr) result->SerializeToString(out);
    grew = peak.GrowthBytes();
    const int listed = result != nullptr ? ListRead(s, *result) : -1;
    read = listed == n;
    // Nothing of the list: refused by the control, or by the driving count.
    const bool refused = ran == static_cast<int64_t>(text.size()) && result != nullptr && listed < 0;
    // A driving answer within the parse bound is read or refused by the
    // reader's own count.
    expected = within ? read || (s.type == 801 && refused) : refused;
  }
  state.SetLabel(std::string(s.name) + (read ? " read" : " refused"));
  if (grew < 0) {
    state.SkipWithError("the peak could not be measured");
    return;
  }
  if (!expected) {
    state.SkipWithError(within ? "the answer was not read whole" : "the answer was not refused");
    return;
  }
  state.counters["peak_MB"] = static_cast<double>(grew) / (1 << 20);
  state.counters["input_MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["ratio"] = static_cast<double>(grew) / static_cast<double>(text.size());
}
BENCHMARK(BM_RouteReaderPeakMemory)
    ->ArgNames({"shape", "size"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int shape = 0; shape < kShapeCount; ++shape)
        for (int size = 0; size < 3; ++size) b->Args({shape, size});
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
