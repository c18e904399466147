// A 50-POI list answer through parse, ParsePoiListResult and
// SerializeToString, beside a bare parse, InitWithJsonItem and
// SerializeToString; BuildCarUrl with ten way points, signed, beside a bare
// MD5 of the same query text.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/search/SearchUrl.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_answers.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;

// The order matters: the registry is initialised and the cache's factory registered before
// CreateInstance asks for it by name, and the cache gets its device values last. The cache pointer
// is not released, as the single Setup lives until the process ends.
struct Setup {
  IVCommonMemCacheInterface* cache = nullptr;
  std::string answer;
  Setup() {
    CVCMMap::InitTables();
    CVComRegistry::Init();
    CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out);
    cache = static_cast<IVCommonMemCacheInterface*>(out);
    CVBundle b;
    b.SetString("sv", "3.0.0");
    b.SetString("mb", "iPhone7,2");
    b.SetString("os", "iphone9.3");
    b.SetString("cuid", "0123456789abcdef0123456789abcdef");
    b.SetString("pcn", "com.example.host");
    cache->Init(b);
    // The 11 is the result type, the same number BM_PoiListRead puts into its bundle as
    // "result_type"; 50 is the number of POIs.
    answer = peer_mapdata::SearchAnswerText(11, peer_mapdata::SearchAnswerJson(11, 50));
  }
};

// Built on first use. The URL benchmarks call it only for its side effects, the registered and
// initialised cache, and ignore what it returns.
Setup& S() {
  static Setup* s = new Setup;
  return *s;
}

// The converted text is freed as soon as the parse is over, while the tree goes to the caller, who
// must pass it to cJSON_Delete.
_zenmo_vi::cJSON* ParseAsControl(const std::string& text) {
  unsigned n = 0;
  char* mb = CVCMMap::Utf8ToMultiByte(text.data(), static_cast<int>(text.size()), &n);
  _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb, 0);
  _zenmo_vi::VDelete(mb);
  return root;
}

void BM_PoiListRead(benchmark::State& state) {
  const std::string& answer = S().answer;
  CVString out;
  int64_t done = 0;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = ParseAsControl(answer);
    CVBundle b;
    // Set before the reader runs, on a bundle that is new for each pass.
    b.SetInt("result_type", 11);
    const int read = HJ_TIMED(ParsePoiListResult(root, b, SearchTextDecode::kUtf8));
    benchmark::DoNotOptimize(read);
    b.SerializeToString(out);
    // Freed before the outcome is tested, so leaving the loop on a failure does not leak the tree.
    _zenmo_vi::cJSON_Delete(root);
    if (read != 1) {
      state.SkipWithError("the POI list was not read");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the POI list was not read");
}
BENCHMARK(BM_PoiListRead);

void BM_PoiListBareCopy(benchmark::State& state) {
  const std::string& answer = S().answer;
  CVString out;
  int64_t done = 0;
  for (auto _ : state) {
    _zenmo_vi::cJSON* root = ParseAsControl(answer);
    CVBundle b;
    // Copies the whole tree key by key without picking fields, which gives the baseline for
    // BM_PoiListRead. The parse and the serialising around it are the same in both.
    const int copied = HJ_TIMED(b.InitWithJsonItem(root));
    benchmark::DoNotOptimize(copied);
    b.SerializeToString(out);
    _zenmo_vi::cJSON_Delete(root);
    if (copied != 1) {
      state.SkipWithError("the answer was not copied");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the answer was not copied");
}
BENCHMARK(BM_PoiListBareCopy);

// All four keys are set for either kind of node: the way points pass an empty keyword, and the two
// ends, named by keyword, pass 0 for both coordinates.
CVBundle Node(int type, double x, double y, const char* keyword) {
  CVBundle b;
  b.SetInt("type", type);
  b.SetString("keyword", keyword);
  b.SetDouble("x", x);
  b.SetDouble("y", y);
  return b;
}

void BM_CarUrlTenWayPoints(benchmark::State& state) {
  S();
  CSearchUrl url;
  CVArray<CVBundle> ways;
  for (int i = 0; i < 10; ++i) ways.Add(Node(1, 12958000 + i * 100, 4825000 + i * 50, ""));
  const CVBundle a = Node(2, 0, 0, "start"), b = Node(2, 0, 0, "end");
  const CVString city("131");
  CVString out;
  int64_t made = 0;
  for (auto _ : state) {
    // The string is reused between passes. Without the reset, a URL left from the pass before
    // could satisfy the search for "&sign=" below.
    out.Empty();
    const int built = HJ_TIMED(url.BuildCarUrl(out, 0, a, b, &city, nullptr, nullptr, nullptr, &ways, nullptr, nullptr));
    if (built == 1 && out.Find("&sign=") >= 0) ++made;
  }
  if (made != static_cast<int64_t>(state.iterations())) state.SkipWithError("no signed URL was made");
}
BENCHMARK(BM_CarUrlTenWayPoints);

void BM_BareMd5OfTheQuery(benchmark::State& state) {
  S();
  CSearchUrl url;
  CVArray<CVBundle> ways;
  for (int i = 0; i < 10; ++i) ways.Add(Node(1, 12958000 + i * 100, 4825000 + i * 50, ""));
  const CVString city("131");
  CVString full;
  // Takes the same arguments as BM_CarUrlTenWayPoints, so the digest is measured over the query
  // that benchmark signs.
  url.BuildCarUrl(full, 0, Node(2, 0, 0, "start"), Node(2, 0, 0, "end"), &city, nullptr, nullptr, nullptr, &ways,
                  nullptr, nullptr);
  char buf[8192] = {0};
  // One byte of the buffer is held back for a terminator. A result of 0 or less gives an empty
  // query, which the check at the end reports.
  const int n = CVCMMap::UnicodeToUtf8(full, buf, sizeof buf - 1);
  std::string query(buf, n > 0 ? static_cast<size_t>(n) : 0);
  // Keeps what lies between the question mark and the signature: "p?a=1&b=2&sign=ff" becomes
  // "a=1&b=2". With no question mark, find returns npos, and adding 1 wraps to 0, so the text
  // stays whole.
  query = query.substr(query.find('?') + 1);
  query = query.substr(0, query.rfind("&sign="));
  _zenmo_vi::MD5 md5;
  char hex[33];
  int64_t made = 0;
  for (auto _ : state) {
    // Clears the digest of the pass before, so the length test below counts only a digest written
    // in this pass: 32 hex digits, with the 33rd byte for the terminator.
    hex[0] = 0;
    HJ_TIMED(md5.GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(query.data()), static_cast<unsigned>(query.size())));
    benchmark::DoNotOptimize(hex);
    if (std::strlen(hex) == 32) ++made;
  }
  // The empty query needs its own test, because MD5 of no bytes still yields 32 digits.
  if (query.empty() || made != static_cast<int64_t>(state.iterations())) state.SkipWithError("no digest was made");
}
BENCHMARK(BM_BareMd5OfTheQuery);

}  // namespace

// Defines main for the whole program and runs the benchmarks registered in every source linked
// with it. A second BENCHMARK_MAIN in another source would be a duplicate definition at link time.
BENCHMARK_MAIN();
