// Tables filled from downloaded city lists, with plain ids and with ids
// picked to share one bucket of the table as its list's length would size it
// (one chain), each at two sizes: the search directory (32,768 and 65,536
// ids; a table of as many buckets as entries, (id >> 4) mod size) and the
// search list answer (31,000 and 62,000 ids; a std::unordered_map<int, int>,
// id mod a prime of the library's fixed sequence). Plain and one chain should
// cost about the same and grow about as the list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;

const std::string& Folder() {
  static const std::string folder = [] {
    _zenmo_vi::CVCMMap::InitTables();
    return testsupport::FreshDir("cfg_keys") + "/";
  }();
  return folder;
}

// Directory ids: (id >> 4) a multiple of n over the 32-bit range (negative
// ids too), sixteen ids per multiple; plain ones spaced 17 apart from
// 1,000,000,000 (about as many digits).
std::vector<int> DirectoryIds(bool oneChain, int n) {
  std::vector<int> ids;
  for (int i = 0; i < n; ++i)
    ids.push_back(oneChain ? static_cast<int>((static_cast<uint32_t>(i / 16) * static_cast<uint32_t>(n)) << 4 |
                                              static_cast<uint32_t>(i % 16))
                           : 1000000000 + i * 17);
  return ids;
}

void BM_SearchDirectoryKeys(benchmark::State& state) {
  const bool oneChain = state.range(0) != 0;
  const int n = static_cast<int>(state.range(1));
  const std::vector<int> ids = DirectoryIds(oneChain, n);
  const std::string folder = Folder() + "dir" + std::to_string(state.range(0)) + "_" + std::to_string(n) + "/";
  std::filesystem::create_directories(folder);
  {
    std::string text = "{\"fver\":1,\"dver\":2,\"cities\":[";
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::string("{\"i\":") + std::to_string(ids[i]) + ",\"s\":9}";
    std::ofstream(folder + "DVSDirectory.cfg", std::ios::binary | std::ios::trunc) << text + "]}";
  }
  int whole = 0;
  for (auto _ : state) {
    CZVDCDirectory directory;
    directory.Load(CVString(folder.c_str()));
    const int loaded = HJ_TIMED(directory.LoadSDirectory());
    int found = 0;
    for (int id : ids) {
      const CZVDCSDirectoryRecord* e = directory.FindSCity(id);
      if (e && e->m_nId == id && e->m_nSearchSize == 9) ++found;
    }
    benchmark::DoNotOptimize(found);
    if (loaded == 1 && directory.GetSCityCount() == n && found == n) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the directory was not loaded whole");
  state.counters["ids"] = n;
}
BENCHMARK(BM_SearchDirectoryKeys)
    ->ArgNames({"one_chain", "ids"})
    ->Args({0, 32768})
    ->Args({1, 32768})
    ->Args({0, 65536})
    ->Args({1, 65536})
    ->Unit(benchmark::kMillisecond);

// Search list ids: multiples of the bucket count the library's table reaches
// holding n ids, over the whole int range, repeated from the first when they
// run out (a repeat updates its city, and is found through the same chain).
std::vector<int> SearchListIds(bool oneChain, int n, int* distinct) {
  std::vector<int> ids;
  if (!oneChain) {
    for (int i = 0; i < n; ++i) ids.push_back(100000 + i);
    *distinct = n;
    return ids;
  }
  std::unordered_map<int, int> sized;
  for (int i = 0; i < n; ++i) sized.emplace(i, i);
  const int64_t p = static_cast<int64_t>(sized.bucket_count());
  std::vector<int> multiples;
  for (int64_t k = -(int64_t{1} << 31) / p; k <= ((int64_t{1} << 31) - 1) / p; ++k) multiples.push_back(static_cast<int>(k * p));
  *distinct = std::min<int>(n, static_cast<int>(multiples.size()));
  for (int i = 0; i < n; ++i) ids.push_back(multiples[static_cast<size_t>(i) % multiples.size()]);
  return ids;
}

void BM_SearchListKeys(benchmark::State& state) {
  const bool oneChain = state.range(0) != 0;
  const int n = static_cast<int>(state.range(1));
  int distinct = 0;
  const std::vector<int> ids = SearchListIds(oneChain, n, &distinct);
  std::string answer = "{\"result\":{\"error\":0},\"content\":{\"offsv\":3,\"citylist\":[";
  for (int i = 0; i < n; ++i)
    answer += (i ? "," : "") + std::string("{\"i\":") + std::to_string(ids[i]) + ",\"s\":" + std::to_string(i) + "}";
  answer += "]}}";
  int whole = 0;
  for (auto _ : state) {
    CZVDCVersion version;
    CVArray<CZVDCUserdatElement> elements;
    const int length = static_cast<int>(answer.size());
    const int result = HJ_TIMED(version.ParseSearchListAnswer(answer.data(), length, elements));
    benchmark::DoNotOptimize(result);
    // Each city once, holding the size of its last listing.
    bool sizes = elements.GetSize() == distinct;
    for (int k = 0; sizes && k < distinct; ++k) {
      const int last = k + (n - 1 - k) / distinct * distinct;
      sizes = elements[k].m_nSearchSize == last && elements[k].m_nCityId == ids[k];
    }
    if (result == 0 && sizes && elements[distinct - 1].m_nSearchVersion == 3) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the answer was not read whole");
  state.counters["ids"] = n;
  state.counters["cities"] = distinct;
}
BENCHMARK(BM_SearchListKeys)
    ->ArgNames({"one_chain", "ids"})
    ->Args({0, 31000})
    ->Args({1, 31000})
    ->Args({0, 62000})
    ->Args({1, 62000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
