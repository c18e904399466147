// Listing 500 favourites through ZMKFavPoiManager::getAllFavPois beside a
// bare prepared SELECT of the same rows with CVBundle::InitWithString of each
// value. The ratio of the two (counter "ratio" of the paired run) is the cost
// of the API's layers over the store.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/app/map/utils/ZMKFavPoiManager.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"

namespace {

using namespace _zenmo_framework;

struct FavSetup {
  std::shared_ptr<ZMKFavPoiManager> manager;
  std::string file;
  FavSetup() {
    _zenmo_vi::CVCMMap::InitTables();
    CVComRegistry::Init();
    plat::sandbox::MakeDirs(plat::foundation::DocumentsDir());
    file = plat::foundation::DocumentsDir() + "/fav_poi.sdb";
    std::remove(file.c_str());
    manager = ZMKFavPoiManager::init();
    for (int i = 0; i < 500 && manager; ++i) {
      auto info = std::make_shared<ZMKFavPoiInfo>();
      info->setPoiName("收藏的地点 " + std::to_string(i));
      info->setPoiUid("uid" + std::to_string(i));
      info->setPt({39.9 + i * 1e-4, 116.4});
      info->setCityName(std::string("北京"));
      info->setAddress(std::string("海淀区中关村大街 1 号"));
      manager->addFavPoi(info);
    }
  }
};

FavSetup& Fav() {
  static FavSetup s;
  return s;
}

size_t ListFavsThroughApi() { return Fav().manager->getAllFavPois().size(); }

size_t ListFavsBare(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT key, value FROM fav_poi", -1, &st, nullptr);
  size_t n = 0;
  std::vector<unsigned short> units;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = static_cast<const unsigned short*>(sqlite3_column_blob(st, 1));
    units.assign(p, p + sqlite3_column_bytes(st, 1) / 2);
    units.push_back(0);
    CVBundle b;
    n += b.InitWithString(CVString(units.data())) ? 1 : 0;
  }
  sqlite3_finalize(st);
  return n;
}

void BM_FavGetAllFavPois(benchmark::State& state) {
  if (!Fav().manager) return state.SkipWithError("no manager");
  size_t listed = 0;
  for (auto _ : state) {
    listed = HJ_TIMED(ListFavsThroughApi());
    // A const input: as an in-out operand GCC may drop the stores to a value
    // the check reads after the loop.
    benchmark::DoNotOptimize(std::as_const(listed));
  }
  if (listed != 500) state.SkipWithError("not every favourite was listed");
}
BENCHMARK(BM_FavGetAllFavPois)->Unit(benchmark::kMillisecond);

void BM_FavBareSelectAndParse(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Fav().file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  size_t listed = 0;
  for (auto _ : state) {
    listed = HJ_TIMED(ListFavsBare(db));
    benchmark::DoNotOptimize(std::as_const(listed));
  }
  sqlite3_close(db);
  if (listed != 500) state.SkipWithError("not every favourite was listed");
}
BENCHMARK(BM_FavBareSelectAndParse)->Unit(benchmark::kMillisecond);

// Both in one run, alternating, so that the ratio shares the machine's load.
void BM_FavListRatio(benchmark::State& state) {
  if (!Fav().manager) return state.SkipWithError("no manager");
  sqlite3* db = nullptr;
  sqlite3_open_v2(Fav().file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  double api = 0, bare = 0;
  size_t listed = 0, selected = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    listed = HJ_TIMED(ListFavsThroughApi());
    benchmark::DoNotOptimize(std::as_const(listed));
    auto t1 = std::chrono::steady_clock::now();
    selected = HJ_TIMED(ListFavsBare(db));
    benchmark::DoNotOptimize(std::as_const(selected));
    auto t2 = std::chrono::steady_clock::now();
    api += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  sqlite3_close(db);
  if (listed != 500 || selected != 500) state.SkipWithError("not every favourite was listed");
  state.counters["ratio"] = bare > 0 ? api / bare : 0;
}
BENCHMARK(BM_FavListRatio)->Unit(benchmark::kMillisecond);

}  // namespace
