// A 1242 by 2208 view (2 map units a pixel at level 17) panning one tile a
// step over 400 cached tiles: the map engine's Query, IsDataReady and
// GetBackupIDs, beside a bare walk of the same bounds and the walk sorted by
// distance with std::sort. Rates in tiles/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDEDataMap.h"

using namespace _zenmo_framework;

namespace {

constexpr int32_t kViewW = 1242 * 2;
constexpr int32_t kViewH = 2208 * 2;
constexpr int kSteps = 12;

CVRect ViewAt(int step) {
  const int32_t left = 100 + 1024 * (step % kSteps);
  return CVRect(left, 100 + kViewH, left + kViewW, 100);
}

struct Engine {
  Engine() {
    root = (std::filesystem::temp_directory_path() / ("bvq_" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(root + "pack/h/");
    CVComRegistry::Init();
    map = new CZVDEDataMap();
    map->AddRef();
    const CVString r(root.c_str());
    map->Init(r, CVString((root + "pack/h/").c_str()), CVString((root + "tmp/").c_str()),
              CVString((root + "past/").c_str()), &cfg, &work, 400, 400, 2, 2000, 0);
    // 380 tiles of the pan's rows and 20 coarser ones; the rest is missing.
    CZVDBIDArray ids;
    const CVRect area(0, 20 * 1024, 19 * 1024, 0);
    CZVDEDataMap::QueryTiles(17, &area, 0, 0, 0, &ids, nullptr);
    for (int i = 0; i < ids.GetSize(); ++i) Put(ids[i]);
    const CVRect coarse(0, 4 * 8192, 5 * 8192, 0);
    CZVDBIDArray up;
    CZVDEDataMap::QueryTiles(17, &coarse, 1, 1, 0, &up, nullptr);
    for (int i = 0; i < up.GetSize(); ++i) Put(up[i]);
  }
  ~Engine() {
    map->Release();
    std::filesystem::remove_all(root);
  }
  void Put(const CZVDBID& id) {
    auto e = std::make_shared<CZVDBEntiy>();
    e->m_nStatus = 1;
    map->GetDataset().GetCache().Add(CZVMDCache::LookupKey(id), e);
  }

  std::string root;
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEDataMap* map = nullptr;
};

Engine& TheEngine() {
  static Engine e;
  return e;
}

void BM_QueryReadyAndBackups(benchmark::State& state) {
  Engine& e = TheEngine();
  int step = 0;
  int64_t tiles = 0, readyViews = 0, readyAgrees = 0, backupAgrees = 0, backupTiles = 0;
  for (auto _ : state) {
    const tagMapQuadrangle v = tagMapQuadrangle::FromRect(ViewAt(step++));
    CZVDBIDArray ids;
    HJ_TIMED(e.map->Query(17, &v, &ids, 0, nullptr));
    const int ready = HJ_TIMED(e.map->IsDataReady(&ids));
    benchmark::DoNotOptimize(ready);
    CZVDBIDArray missing, backups;
    for (int i = 0; i < ids.GetSize(); ++i)
      if (!e.map->GetDataset().IsReady(&ids[i], 0, 1)) missing.Add(ids[i]);
    const int backedUp = HJ_TIMED(e.map->GetBackupIDs(17, &v, &missing, &backups));
    benchmark::DoNotOptimize(backups.GetSize());
    tiles += ids.GetSize();
    readyViews += ready ? 1 : 0;
    // The view is ready exactly when none of its tiles is missing.
    readyAgrees += (ready != 0) == (missing.GetSize() == 0) ? 1 : 0;
    // Backups are looked for only for missing tiles, and found only where a
    // coarser tile is cached.
    backupAgrees += (backedUp != 0) == (missing.GetSize() == 0 || backups.GetSize() > 0) ? 1 : 0;
    backupTiles += backups.GetSize();
  }
  const auto views = static_cast<int64_t>(state.iterations());
  if (tiles == 0) state.SkipWithError("the views gave no tiles");
  if (readyAgrees != views) state.SkipWithError("a view's readiness disagrees with its tiles");
  if (backupAgrees != views) state.SkipWithError("a backup query disagrees with its result");
  state.counters["ready_views"] = static_cast<double>(readyViews);
  state.counters["backups"] = static_cast<double>(backupTiles);
  state.SetItemsProcessed(tiles);
}
BENCHMARK(BM_QueryReadyAndBackups);

// The tiles of one bound, unsorted: what every variant starts from.
void WalkInto(const CVRect& r, CZVDBIDArray& ids) { CZVDEDataMap::QueryTiles(17, &r, 0, 0, 0, &ids, nullptr); }

void BM_BareWalk(benchmark::State& state) {
  int step = 0;
  int64_t tiles = 0;
  for (auto _ : state) {
    CZVDBIDArray ids;
    HJ_TIMED(WalkInto(ViewAt(step++), ids));
    benchmark::DoNotOptimize(ids.GetData());
    tiles += ids.GetSize();
  }
  if (tiles == 0) state.SkipWithError("the views gave no tiles");
  state.SetItemsProcessed(tiles);
}
BENCHMARK(BM_BareWalk);

void BM_WalkAndStdSortByDistance(benchmark::State& state) {
  int step = 0;
  int64_t tiles = 0, sorted = 0;
  for (auto _ : state) {
    const CVRect r = ViewAt(step++);
    CZVDBIDArray ids;
    HJ_TIMED(WalkInto(r, ids));
    const int64_t cx = (static_cast<int64_t>(r.left) + r.right) / 2, cy = (static_cast<int64_t>(r.top) + r.bottom) / 2;
    auto dist = [&](const CZVDBID& id) {
      const CVRect& b = id.m_rectBound;
      const int64_t x = b.left + ((b.right - b.left) >> 1), y = b.bottom + ((b.top - b.bottom) >> 1);
      return std::llabs(x - cx) + std::llabs(y - cy);
    };
    HJ_TIMED(std::sort(ids.GetData(), ids.GetData() + ids.GetSize(),
                       [&](const CZVDBID& a, const CZVDBID& b) { return dist(a) < dist(b); }));
    benchmark::DoNotOptimize(ids.GetData());
    tiles += ids.GetSize();
    // The walk starts at a corner: only the sort puts the nearest first.
    const int n = ids.GetSize();
    sorted += n > 0 && dist(ids[0]) <= dist(ids[n / 2]) && dist(ids[n / 2]) <= dist(ids[n - 1]) ? 1 : 0;
  }
  if (tiles == 0) state.SkipWithError("the views gave no tiles");
  if (sorted != static_cast<int64_t>(state.iterations())) state.SkipWithError("a view's tiles were not sorted");
  state.SetItemsProcessed(tiles);
}
BENCHMARK(BM_WalkAndStdSortByDistance);

}  // namespace

BENCHMARK_MAIN();
