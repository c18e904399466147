// The bundle's JSON paths on crafted answers.
//
// Peak memory: `CVBundle::InitWithString` (cloud events, heat map, traffic,
// favourites, the radar manager) and the city answer's calls (code page
// conversion, an unpooled cJSON_Parse, InitWithJsonItem into the cleared city
// bundle, the copy GetCityInfo hands out) on their worst shapes: one-key
// objects, empty objects, a list of 0 and one object of many members, at 16
// and 64 MB and at the largest text the parser's value bound still reads.
//
// Time: a bundle of n members filled from JSON, copied, looked up key by key
// and built through its setters, with plain keys and with keys that all share
// one string hash (so one chain of the map's 17, with no hash to tell them
// apart on the walk).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_vi;

namespace {

constexpr size_t kMiB = 1024 * 1024;

enum Shape { kOneKeyObjects = 0, kEmptyObjects = 1, kZeros = 2, kManyMembers = 3 };

const char* ElementOf(int shape) {
  switch (shape) {
    case kOneKeyObjects: return "{\"k\":0}";
    case kEmptyObjects: return "{}";
    default: return "0";
  }
}

// Values one element makes in the tree (an object with one member: two).
int ValuesOf(int shape) { return shape == kOneKeyObjects ? 2 : 1; }

// {"m0":0,"m1":0,...}: one bundle of many keys.
std::string ManyMembers(int mib, int* members) {
  std::string s = "{";
  const size_t size = mib == 0 ? SIZE_MAX : static_cast<size_t>(mib) * kMiB;
  int n = 0;
  while (s.size() + 16 < size && (mib != 0 || n < cJSON_MaxValues - 1)) {
    if (n != 0) s += ',';
    s += "\"m" + std::to_string(n) + "\":0";
    ++n;
  }
  s += '}';
  *members = n;
  return s;
}

// {"list":[e,e,...]}: mib 0 gives the most elements the value bound reads
// (root, member, elements), otherwise the text grows to mib MB.
std::string Answer(int shape, int mib, int* elements) {
  if (shape == kManyMembers) return ManyMembers(mib, elements);
  const std::string e = ElementOf(shape);
  std::string s = "{\"list\":[";
  int n = 0;
  if (mib == 0) {
    n = (cJSON_MaxValues - 2) / ValuesOf(shape);
    s.reserve(s.size() + static_cast<size_t>(n) * (e.size() + 1) + 2);
    for (int i = 0; i < n; ++i) {
      if (i != 0) s += ',';
      s += e;
    }
  } else {
    const size_t size = static_cast<size_t>(mib) * kMiB;
    s.reserve(size + e.size() + 2);
    while (s.size() + e.size() + 3 <= size) {
      if (n != 0) s += ',';
      s += e;
      ++n;
    }
  }
  s += "]}";
  *elements = n;
  return s;
}

// The bundle holds the whole list (read) or is as expected of a refusal.
bool ReadWhole(const CVBundle& b, int shape, int elements) {
  if (shape == kManyMembers) {
    CVArray<CVString> keys;
    b.GetKeys(keys);
    return keys.GetSize() == elements && b.GetType(CVString("m0")) == CVBundleValue::kNumber;
  }
  const CVString list("list");
  if (shape == kZeros) {
    const CVArray<double>* a = b.GetDoubleArray(list);
    return a != nullptr && a->GetSize() == elements;
  }
  const CVArray<CVBundle>* a = b.GetBundleArray(list);
  if (a == nullptr || a->GetSize() != elements) return false;
  return shape == kEmptyObjects || (*a)[elements - 1].GetType(CVString("k")) == CVBundleValue::kNumber;
}

// What a refused parse has made before the bound stopped it: at least half
// of an item per value (an item is 72 bytes), beside the text it read.
constexpr int64_t kTreeAtBound = static_cast<int64_t>(cJSON_MaxValues) * sizeof(cJSON) / 2;

void SetCounters(benchmark::State& state, int64_t grew, size_t bytes, int elements) {
  state.counters["peak_MB"] = static_cast<double>(grew) / kMiB;
  state.counters["text_MB"] = static_cast<double>(bytes) / kMiB;
  state.counters["ratio"] = static_cast<double>(grew) / static_cast<double>(bytes);
  state.counters["elements"] = elements;
}

// range(0) shape, range(1) MB (0: at the value bound).
void BM_InitWithStringPeak(benchmark::State& state) {
  CVCMMap::InitTables();
  const int shape = static_cast<int>(state.range(0));
  const int mib = static_cast<int>(state.range(1));
  int elements = 0;
  CVString text;
  size_t bytes = 0;
  {
    const std::string s = Answer(shape, mib, &elements);
    bytes = s.size();
    text = CVString(s.c_str());
  }
  const bool within = mib == 0;
  for (auto _ : state) {
    bench_memory::PeakMemory peak;
    CVBundle b;
    b.SetInt(CVString("kept"), 7);
    if (!peak.Reset()) {
      state.SkipWithError("the peak cannot be reset");
      break;
    }
    const int result = HJ_TIMED(b.InitWithString(text));
    const int64_t grew = peak.GrowthBytes();
    // Within the bound the list reads whole; past it the answer is refused
    // as one that does not parse, the bundle as it was.
    const bool ok = within ? result == 1 && ReadWhole(b, shape, elements) && !b.ContainsKey(CVString("kept"))
                           : result == 0 && b.GetInt(CVString("kept")) == 7 && !b.ContainsKey(CVString("list")) &&
                                 !b.ContainsKey(CVString("m0")) &&
                                 grew >= static_cast<int64_t>(bytes) + kTreeAtBound;
    if (!ok) {
      state.SkipWithError("the answer did not read as expected");
      break;
    }
    SetCounters(state, grew, bytes, elements);
  }
}

// The city answer's calls: UTF-8 to the code page, an unpooled parse, the
// city bundle cleared and filled, the tree deleted, a copy handed out. The
// conversion is measured on its own, then the rest with the converted text
// in memory; the path's peak is the larger of the conversion's and the
// converted text plus the rest.
void BM_CityAnswerPeak(benchmark::State& state) {
  CVCMMap::InitTables();
  const int shape = static_cast<int>(state.range(0));
  const int mib = static_cast<int>(state.range(1));
  int elements = 0;
  const std::string data = Answer(shape, mib, &elements);
  const bool within = mib == 0;
  for (auto _ : state) {
    bench_memory::PeakMemory peak;
    CVBundle city;
    city.SetInt(CVString("kept"), 7);
    if (!peak.Reset()) {
      state.SkipWithError("the peak cannot be reset");
      break;
    }
    unsigned n = 0;
    char* text = CVCMMap::Utf8ToMultiByte(data.data(), static_cast<int>(data.size()), &n);
    const int64_t converting = peak.GrowthBytes();
    if (text == nullptr || !peak.Reset()) {
      VDelete(text);
      state.SkipWithError("the answer did not convert");
      break;
    }
    cJSON* tree = HJ_TIMED(cJSON_Parse(text, 0));
    VDelete(text);
    city.Clear();
    int result = 0;
    if (tree != nullptr) {
      result = city.InitWithJsonItem(tree);
      cJSON_Delete(tree);
    }
    const CVBundle handed(city);
    const int64_t reading = peak.GrowthBytes();
    // Past the bound the parse made its tree up to the bound before it
    // refused, and the city bundle is left empty.
    const bool ok = within ? result == 1 && ReadWhole(handed, shape, elements)
                           : tree == nullptr && reading >= kTreeAtBound && !handed.ContainsKey(CVString("kept")) &&
                                 !handed.ContainsKey(CVString("list")) && !handed.ContainsKey(CVString("m0"));
    if (!ok) {
      state.SkipWithError("the answer did not read as expected");
      break;
    }
    const int64_t path = std::max(converting, static_cast<int64_t>(n) + reading);
    SetCounters(state, path, data.size(), elements);
    state.counters["convert_MB"] = static_cast<double>(converting) / kMiB;
    state.counters["read_MB"] = static_cast<double>(reading) / kMiB;
  }
}

// ---- time ----

// n keys of 36 units: plain (distinct hashes, spread over the buckets) or
// all of one string hash ("a~" and "b]" hash alike, and so does any string
// of such pairs of one length).
std::vector<std::string> Keys(int kind, int n) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(n));
  char buf[48];
  for (int i = 0; i < n; ++i) {
    if (kind == 0) {
      std::snprintf(buf, sizeof buf, "p%035d", i);
      keys.emplace_back(buf);
    } else {
      std::string k;
      for (int bit = 17; bit >= 0; --bit) k += (i >> bit) & 1 ? "b]" : "a~";
      keys.push_back(k);
    }
  }
  return keys;
}

struct Members {
  std::vector<std::string> keys;
  std::vector<CVString> wide;
  CVString text;
};

const Members& MembersOf(int kind, int n) {
  static Members cache[2][2];
  Members& m = cache[kind][n > 100000 ? 1 : 0];
  if (m.keys.empty()) {
    CVCMMap::InitTables();
    m.keys = Keys(kind, n);
    std::string s = "{";
    for (int i = 0; i < n; ++i) {
      if (i != 0) s += ',';
      s += '"';
      s += m.keys[static_cast<size_t>(i)];
      s += "\":";
      s += std::to_string(i);
    }
    s += '}';
    m.text = CVString(s.c_str());
    for (const std::string& k : m.keys) m.wide.emplace_back(k.c_str());
  }
  return m;
}

// Every key read back with its value.
bool Whole(const CVBundle& b, const Members& m) {
  CVArray<CVString> keys;
  b.GetKeys(keys);
  if (keys.GetSize() != static_cast<int>(m.wide.size())) return false;
  const size_t last = m.wide.size() - 1;
  return b.GetInt(m.wide[last]) == static_cast<int>(last) && b.GetInt(m.wide[0]) == 0;
}

// range(0): 0 plain keys, 1 one hash; range(1): members.
void BM_BundleFill(benchmark::State& state) {
  const Members& m = MembersOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    CVBundle b;
    const int result = HJ_TIMED(b.InitWithString(m.text));
    if (result != 1 || !Whole(b, m)) {
      state.SkipWithError("the answer did not read whole");
      break;
    }
  }
  state.counters["members"] = static_cast<double>(m.keys.size());
}

void BM_BundleCopy(benchmark::State& state) {
  const Members& m = MembersOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CVBundle source;
  if (source.InitWithString(m.text) != 1) {
    state.SkipWithError("the answer did not read");
    return;
  }
  for (auto _ : state) {
    const CVBundle copy = HJ_TIMED(CVBundle(source));
    if (!Whole(copy, m)) {
      state.SkipWithError("the copy is not whole");
      break;
    }
  }
  state.counters["members"] = static_cast<double>(m.keys.size());
}

// Every key of the filled bundle read once, as a reader walking its keys does.
void BM_BundleLookupEach(benchmark::State& state) {
  const Members& m = MembersOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CVBundle b;
  if (b.InitWithString(m.text) != 1) {
    state.SkipWithError("the answer did not read");
    return;
  }
  for (auto _ : state) {
    long long sum = 0;
    for (const CVString& k : m.wide) sum += HJ_TIMED(b.GetInt(k));
    const long long n = static_cast<long long>(m.wide.size());
    if (sum != n * (n - 1) / 2) {
      state.SkipWithError("a key was not found");
      break;
    }
  }
  state.counters["members"] = static_cast<double>(m.keys.size());
}

// A bundle built key by key through its setters.
void BM_BundleSetEach(benchmark::State& state) {
  const Members& m = MembersOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    CVBundle b;
    for (size_t i = 0; i < m.wide.size(); ++i) HJ_TIMED(b.SetInt(m.wide[i], static_cast<int>(i)));
    if (!Whole(b, m)) {
      state.SkipWithError("the bundle is not whole");
      break;
    }
  }
  state.counters["members"] = static_cast<double>(m.keys.size());
}

void BM_BundleSerialize(benchmark::State& state) {
  const Members& m = MembersOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CVBundle b;
  if (b.InitWithString(m.text) != 1) {
    state.SkipWithError("the answer did not read");
    return;
  }
  for (auto _ : state) {
    CVString out;
    HJ_TIMED(b.SerializeToString(out));
    if (out.GetLength() != m.text.GetLength()) {
      state.SkipWithError("the text is not whole");
      break;
    }
  }
  state.counters["members"] = static_cast<double>(m.keys.size());
}

void PeakArgs(benchmark::internal::Benchmark* b) {
  for (int shape = 0; shape < 4; ++shape) {
    for (int mib : {0, 16, 64}) b->Args({shape, mib});
  }
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}

void TimeArgs(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 2; ++kind) {
    for (int n : {50000, 200000}) b->Args({kind, n});
  }
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_InitWithStringPeak)->Apply(PeakArgs);
BENCHMARK(BM_CityAnswerPeak)->Apply(PeakArgs);
BENCHMARK(BM_BundleFill)->Apply(TimeArgs);
BENCHMARK(BM_BundleCopy)->Apply(TimeArgs);
BENCHMARK(BM_BundleLookupEach)->Apply(TimeArgs);
BENCHMARK(BM_BundleSetEach)->Apply(TimeArgs)->Iterations(1);
BENCHMARK(BM_BundleSerialize)->Apply(TimeArgs);
