// Readers of the data configuration at 1 and 4 MB of input: the offline
// search city list answer, the operation city list and the search directory
// as downloaded, and the city id lists built from the records of a user
// data file of that size (about 520 bytes a record). Each figure is one
// reader; the time should grow about four times from 1 to 4 MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/engine/services/config/DataFileBound.h"
#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"
#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;

// The generated files' folder, in the sandbox.
const std::string& Folder() {
  // The lambda runs once, on the first call, so later callers all get the same folder. The path
  // ends in a slash because callers append names to it directly.
  static const std::string folder = [] {
    _zenmo_vi::CVCMMap::InitTables();
    return testsupport::FreshDir("cfg_cost") + "/";
  }();
  return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a reader opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Distinct ids listed until the text is about megabytes long.
template <class Item>
int ListOf(int64_t megabytes, std::string& out, Item item) {
  int n = 0;
  // The opening text already in out counts towards the size, and the last item may run past it.
  // Items are numbered from 0, so the returned count n means the last one listed is n - 1; the
  // checks below look that one up. The caller adds the closing brackets.
  while (out.size() < static_cast<size_t>(megabytes << 20)) {
    if (n > 0) out += ",";
    out += item(n++);
  }
  return n;
}

void BM_SearchListAnswer(benchmark::State& state) {
  std::string answer = "{\"result\":{\"error\":0},\"content\":{\"offsv\":3,\"citylist\":[";
  // Ids from 100000 keep six digits at both sizes. An entry is 18 characters and a comma, so 1 MB
  // holds about 55,000 cities and 4 MB about 220,000.
  const int cities =
      ListOf(state.range(0), answer, [](int i) { return "{\"i\":" + std::to_string(100000 + i) + ",\"s\":7}"; });
  answer += "]}}";
  int whole = 0;
  for (auto _ : state) {
    // Both objects are made anew in each pass, so the list is filled from empty and its size can
    // be compared with cities.
    CZVDCVersion version;
    CVArray<CZVDCUserdatElement> elements;
    const int length = static_cast<int>(answer.size());
    const int result = HJ_TIMED(version.ParseSearchListAnswer(answer.data(), length, elements));
    benchmark::DoNotOptimize(result);
    // Success is 0 here, while the file loaders below return 1. The size is tested before the last
    // element is indexed, so a short list fails the check without being read past its end.
    if (result == 0 && elements.GetSize() == cities && elements[cities - 1].m_nSearchSize == 7) ++whole;
  }
  // One incomplete pass is enough to fail the run, so a reader that stops early cannot show up as
  // a fast one.
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the answer was not read whole");
}
BENCHMARK(BM_SearchListAnswer)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_OperationLoad(benchmark::State& state) {
  // The size is part of the folder name, which keeps the 1 MB and 4 MB files apart.
  const std::string folder = Folder() + "operation" + std::to_string(state.range(0)) + "/";
  std::filesystem::create_directories(folder);
  std::string text = "{\"content\":{\"fver\":1,\"dver\":2,\"deadtime\":5,\"citys\":[";
  const int cities =
      ListOf(state.range(0), text, [](int i) { return "{\"id\":" + std::to_string(i) + ",\"open\":1}"; });
  // Load is given only the folder, so the file has to carry the name it looks for.
  WriteFile(folder + "DVOperation.cfg", text + "]}}");
  const CVString path(folder.c_str());
  int whole = 0;
  for (auto _ : state) {
    CZVDCOperation operation;
    const int loaded = HJ_TIMED(operation.Load(path));
    benchmark::DoNotOptimize(loaded);
    if (loaded == 1 && operation.IsCityOpen(cities - 1) == 1) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the list was not loaded whole");
}
BENCHMARK(BM_OperationLoad)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_SearchDirectoryLoad(benchmark::State& state) {
  const std::string folder = Folder() + "sdirectory" + std::to_string(state.range(0)) + "/";
  std::filesystem::create_directories(folder);
  std::string text = "{\"fver\":1,\"dver\":4,\"cities\":[";
  const int cities = ListOf(state.range(0), text, [](int i) { return "{\"i\":" + std::to_string(i) + ",\"s\":9}"; });
  WriteFile(folder + "DVSDirectory.cfg", text + "]}");
  int whole = 0;
  for (auto _ : state) {
    CZVDCDirectory directory;
    // LoadSDirectory takes no path, so Load must come first to hand over the folder. It stays
    // outside the timed call.
    directory.Load(CVString(folder.c_str()));
    const int loaded = HJ_TIMED(directory.LoadSDirectory());
    benchmark::DoNotOptimize(loaded);
    const CZVDCSDirectoryRecord* last = directory.FindSCity(cities - 1);
    if (loaded == 1 && last && last->m_nSearchSize == 9) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the directory was not loaded whole");
}
BENCHMARK(BM_SearchDirectoryLoad)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_CityIdLists(benchmark::State& state) {
  // Integer division gives 2,016 records for 1 MB and 8,065 for 4 MB.
  const int records = static_cast<int>((state.range(0) << 20) / 520);
  CZVDCUserdat userdat;
  size_t expected = 0;
  for (int i = 0; i < records; ++i) {
    CZVDCUserdatRecord r;
    r.m_local.m_nCityId = 100000 + i;
    // The version needs eight digits: the length check below counts nine characters a record,
    // comma included.
    r.m_local.m_nMapVersion = 20260101;
    userdat.GetRecords().Add(r);
    expected += 7;  // ",100000".."," + 6 digits
  }
  int whole = 0;
  for (auto _ : state) {
    CVString ids, versions, search, types;
    const int listed = HJ_TIMED(userdat.GetCityIdLists(ids, versions, search, types));
    benchmark::DoNotOptimize(listed);
    // The first entry has no comma before it, hence the one taken off. For 2,016 records the ids
    // come to 14,111 characters and the versions to 18,143.
    if (listed == 1 && static_cast<size_t>(ids.GetLength()) == expected - 1 && versions.GetLength() == 9 * records - 1)
      ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the lists were not built whole");
}
BENCHMARK(BM_CityIdLists)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Peak resident growth of a downloaded list read at the data files' value
// bound: the most entries of the smallest kind (three values each) that
// still parse. Arg: 0 the search list answer, 1 the operation list, 2 the
// search directory.
void BM_DataFileListPeak(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  // An entry is an object and its two numbers. The 16 values held back cover the objects, numbers
  // and list around the entries, six in the largest of these texts, and the division rounds down,
  // so the total stays within the bound.
  const int entries = (kDataFileMaxValues - 16) / 3;
  std::string text = kind == 0   ? "{\"result\":{\"error\":0},\"content\":{\"offsv\":3,\"citylist\":["
                     : kind == 1 ? "{\"content\":{\"fver\":1,\"dver\":2,\"deadtime\":5,\"citys\":["
                                 : "{\"fver\":1,\"dver\":4,\"cities\":[";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) text += ",";
    text += kind == 1 ? "{\"id\":" + std::to_string(i) + ",\"open\":1}"
                      : "{\"i\":" + std::to_string(i) + ",\"s\":7}";
  }
  // Kinds 0 and 1 hold their list inside content and need one more closing brace than kind 2.
  text += kind == 2 ? "]}" : "]}}";
  const std::string folder = Folder() + "peak" + std::to_string(kind) + "/";
  std::filesystem::create_directories(folder);
  // Kind 0 gets no file, as its reader parses the text straight from memory.
  if (kind == 1) WriteFile(folder + "DVOperation.cfg", text);
  if (kind == 2) WriteFile(folder + "DVSDirectory.cfg", text);
  int64_t peak = 0;
  int whole = 0;
  for (auto _ : state) {
    bench_memory::PeakMemory memory;
    // Reset comes after the text is built and written, so that work falls outside the measured
    // span.
    if (!memory.Reset()) {
      state.SkipWithError("the peak cannot be reset");
      return;
    }
    // The list read and checked whole, each kind through its own reader.
    const auto readList = [&]() -> bool {
      if (kind == 0) {
        CZVDCVersion version;
        CVArray<CZVDCUserdatElement> elements;
        const int r = version.ParseSearchListAnswer(text.data(), static_cast<int>(text.size()), elements);
        return r == 0 && elements.GetSize() == entries;
      }
      if (kind == 1) {
        CZVDCOperation operation;
        return operation.Load(CVString(folder.c_str())) == 1 && operation.IsCityOpen(entries - 1) == 1;
      }
      CZVDCDirectory directory;
      directory.Load(CVString(folder.c_str()));
      return directory.LoadSDirectory() == 1 && directory.FindSCity(entries - 1) != nullptr;
    };
    const bool read = HJ_TIMED(readList());
    // The reader's objects are already destroyed here, but the figure is a peak, so what they held
    // at their largest still counts.
    peak = std::max(peak, memory.GrowthBytes());
    if (read) ++whole;
  }
  state.counters["entries"] = entries;
  state.counters["input_MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the list was not read whole");
}
// One pass for each kind: memory the allocator kept from an earlier pass could be reused by the
// next and would not show as growth.
BENCHMARK(BM_DataFileListPeak)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
