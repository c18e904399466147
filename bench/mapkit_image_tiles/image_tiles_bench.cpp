// Image tiles from the map data service peer on loopback. 2,000 satellite
// tiles asked in batches of 500 (30 keys a request), stored while they
// arrive and read back as entities, beside DecodeJpegImage of the same
// bytes; 2,000 URL tiles through the four clients of the URL downloader
// (the queue fed as it empties, as a layer does frame by frame), beside one
// CVHttpClient fetching the same tiles in turn; a heat-map Query over a view
// of 500 stored tiles (a store read per tile, as every fresh list makes)
// beside bare store Gets of the same keys. Rates in tiles/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/engine/vdata/ZVDEDataHEM.h"
#include "mapkit/engine/vdata/ZVDSTDataSet.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/heat_map.h"
#include "testing/peers/mapdata/image_tiles.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace {

// kBatch must divide kTiles: the satellite benchmark asks for kTiles / kBatch = 4 whole batches,
// and a remainder would never be requested, leaving its final count short.
constexpr int kTiles = 2000;
constexpr int kBatch = 500;
// Tied to the 25 by 20 grid that HeatCell lays out and the query's view spans; a change here needs
// both changed too.
constexpr int kHeatTiles = 500;
constexpr int kHeatQueries = 4;
// A fetch that makes no progress for this long has stalled.
constexpr auto kStall = std::chrono::seconds(60);

// Fixture shared by the benchmarks. The engines get pointers to cfg and work at Init, so the
// destructor body releases them while those members still exist.
struct World {
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::SatelliteService satellite;
  peer_mapdata::UrlTileService urls;
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEDataDOM* engine = nullptr;
  CZVDEDataHEM* heat = nullptr;
  std::unique_ptr<CZVDSTDataSet> tiles;
  std::string root;
  std::vector<CZVDBID> satIds, urlIds;
  std::vector<CVString> heatKeys;
  // Maps an index to one cell of a grid 25 wide, row by row, cells being 512 units apart. The
  // rectangle is one unit on a side so that it falls in a single cell: i = 26 gives column 1, row
  // 1, so x = 75264 and y = 161280.
  static CZVDBID HeatCell(int i) {
    CZVDBIDArray one;
    const int32_t x = 74752 + 512 * (i % 25), y = 160768 + 512 * (i / 25);
    const CVRect r(x, y + 1, x + 1, y);
    CalcHeatMapTileIDs(17, &r, &one, 0);
    return one[0];
  }
  World() {
    satellite.Install(peer);
    urls.Install(peer);
    peer.Start();
    // Needs the started peer's root, and comes before the engines exist so that their requests go
    // to loopback.
    for (const char* k : {"mapkit.host.satellite", "mapkit.client_endpoint_root"})
      plat::settings::Set(k, nlohmann::json(peer.Root()));
    vm::CVHttpClient::StartNetwork();
    CVComRegistry::Init();
    root = (std::filesystem::temp_directory_path() / "bench_image_tiles").string() + "/";
    // Tiles left on disk by an earlier run would otherwise be found in the stores and spare the
    // fetches being measured.
    std::filesystem::remove_all(root);
    for (const char* d : {"cfg/", "style/", "idr/", "vmp/", "tmp/", "url/", "heat/"})
      std::filesystem::create_directories(root + d);
    const peer_mapdata::MapBox box = peer_mapdata::SatelliteCityBox();
    // The one city takes its bounds from the satellite box, so the cells picked below lie inside
    // it. The stream is a temporary, closed at the end of this statement, so the file is whole
    // before cfg.Init gets its directory.
    std::ofstream(root + "cfg/DVDirectory.cfg")
        << "{\"fver\":1,\"dver\":1,\"cities\":[{\"i\":1,\"n\":\"c\",\"p\":\"c\",\"h\":\"c\",\"l\":12,\"x\":0,\"y\":0,"
           "\"v\":1,\"s\":1,\"bl\":"
        << box.left << ",\"bt\":" << box.top << ",\"br\":" << box.right << ",\"bb\":" << box.bottom
        << ",\"its\":0,\"dom\":1,\"cl\":2}]}";
    auto P = [&](const char* s) { return CVString((root + s).c_str()); };
    cfg.Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/"), P("tmp/"));
    engine = new CZVDEDataDOM();
    // The fixture holds this one reference and gives it back with Release in the destructor.
    engine->AddRef();
    engine->Init(P("cfg/"), P("vmp/"), P("tmp/"), CVString(), &cfg, &work, 0, 1, 2, 2000, 2000);
    // 2,000 cells of level 18 inside the city.
    for (int i = 0; i < kTiles; ++i) {
      CZVDBIDArray one;
      // 80 columns by 25 rows, 256 units apart: i = 1999 is column 79, row 24. As in HeatCell, a
      // one-unit rectangle picks a single tile.
      const int32_t x = static_cast<int32_t>(box.left) + 256 * (i % 80), y = static_cast<int32_t>(box.bottom) + 256 * (i / 80);
      const CVRect r(x, y + 1, x + 1, y);
      CalcDomTileIDs(18, &r, &one, 0);
      satIds.push_back(one[0]);
      CZVDBID u;
      u.Init();
      u.m_cLevel = 12;
      // 50 columns by 40 rows, so the 2,000 ids are distinct: i = 1999 gives x = 49, y = 39.
      u.m_nGridX = i % 50;
      u.m_nGridY = i / 50;
      urlIds.push_back(u);
    }
    // 500 stored heat-map tiles of type 3: a 25 by 20 view at level 17.
    heat = new CZVDEDataHEM();
    heat->AddRef();
    heat->Init(P("cfg/"), P("vmp/"), P("heat/"), CVString(), &cfg, &work, 0, 1, 2, 2000, 2000);
    // The same type 3 goes into the PNG and the key of each tile below; the three have to agree.
    int type = 3;
    heat->OnCommand(803, &type, nullptr);
    CZVDHDataTMP& ht = heat->GetDataset().GetTMP();
    for (int i = 0; i < kHeatTiles; ++i) {
      const CZVDBID id = HeatCell(i);
      const std::string png = peer_mapdata::HeatMapTilePng(17, id.m_nGridX, id.m_nGridY, 3);
      const std::vector<unsigned char> rec = HeatMapRecord(1, 4000000000u, 0, reinterpret_cast<const unsigned char*>(png.data()),
                                                           static_cast<int>(png.size()));
      CVString key;
      id.GetHeatMapKey(key, 3);
      // Written straight into the store, without a request to the peer, and the key is kept so
      // that the bare Gets read exactly these records.
      ht.GetStore()->Put(key, rec.data(), static_cast<int>(rec.size()));
      heatKeys.push_back(key);
    }
    ht.OnCommand(802, nullptr, nullptr);
    tiles = std::make_unique<CZVDSTDataSet>();
    const std::string tpl = peer.Root() + "/tile/{z}/{x}/{y}.png";
    tiles->Init(P("url/"), 1, CVString(tpl.c_str()), 0, 1, 2, 4000, 4000);
  }
  // Tile sets and engines go first, while the peer still answers and their directories still
  // exist; only then is the peer stopped and the tree deleted.
  ~World() {
    tiles.reset();
    heat->Release();
    engine->Release();
    peer.Stop();
    std::filesystem::remove_all(root);
  }
};

// Built on first use, so any benchmark can run alone. Each one calls this before its timed loop,
// which keeps the set-up out of the measurement.
World& TheWorld() {
  static World w;
  return w;
}

// Times both halves: fetching the tiles batch by batch until no request is left, then turning
// every stored tile into an entity.
void BM_SatelliteTilesToEntities(benchmark::State& state) {
  World& w = TheWorld();
  CZVDDDataTMP& tmp = w.engine->GetDataset().GetTMP();
  int64_t done = 0;
  bool stalled = false;
  for (auto _ : state) {
    state.PauseTiming();
    w.engine->OnCommand(501, nullptr, nullptr);
    state.ResumeTiming();
    for (int b = 0; b < kTiles / kBatch && !stalled; ++b) {
      std::vector<CZVDBID*> ptrs;
      // Batch b covers ids b * 500 to b * 500 + 499, passed last first. The pointers lead into
      // satIds, which does not change after construction.
      for (int k = kBatch - 1; k >= 0; --k) ptrs.push_back(&w.satIds[b * kBatch + k]);
      HJ_TIMED(tmp.RequestTiles(ptrs.data(), kBatch));
      auto last = std::chrono::steady_clock::now();
      // Polls the count of open requests. Any change restarts the stall clock, so a slow batch may
      // take longer than 60 s in total as long as it keeps moving.
      for (int left = tmp.GetReqCount(); left != 0 && !stalled; left = tmp.GetReqCount()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (tmp.GetReqCount() != left) last = std::chrono::steady_clock::now();
        stalled = std::chrono::steady_clock::now() - last > kStall;
      }
    }
    if (stalled) {
      state.SkipWithError("a batch of tiles made no progress within 60 s");
      break;
    }
    int made = 0;
    for (CZVDBID& id : w.satIds) {
      CZVDBEntiySet* set = nullptr;
      // A request can end without a stored tile, so the sum of the results, one per tile, is what
      // proves that all 2,000 arrived.
      made += HJ_TIMED(w.engine->GetEntities(&id, 1, &set));
    }
    if (made == kTiles) ++done;
  }
  // A stall has already set its own error, which this must not replace.
  if (!stalled && done != static_cast<int64_t>(state.iterations())) state.SkipWithError("tiles missing");
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_SatelliteTilesToEntities)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DecodeJpegOfTheSameBytes(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<std::string> jpegs;
  // Made before the loop, so that generating the images is not timed.
  for (const CZVDBID& id : w.satIds) jpegs.push_back(peer_mapdata::SatelliteTileJpeg(18, id.m_nGridX, id.m_nGridY));
  int64_t done = 0;
  for (auto _ : state) {
    int made = 0;
    for (const std::string& j : jpegs) {
      // Declared per image because the decoder takes the length and sizes by pointer; the pixels
      // it returns are the caller's to free.
      int len = static_cast<int>(j.size()), wd = 0, h = 0, bpp = 0;
      unsigned char* px = HJ_TIMED(_zenmo_vi::DecodeJpegImage(reinterpret_cast<const unsigned char*>(j.data()), &len, &wd, &h, &bpp));
      made += px != nullptr;
      _zenmo_vi::CVMem::Deallocate(px);
    }
    if (made == kTiles) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("undecoded");
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_DecodeJpegOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_UrlTilesFourClients(benchmark::State& state) {
  World& w = TheWorld();
  CZVDSTDataTMP& tmp = w.tiles->GetTMP();
  int64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.tiles->CacheControl(1);
    state.ResumeTiming();
    // Index of the first tile not yet asked for; stored never passes it.
    size_t next = 0;
    int stored = 0;  // every tile below this index is stored
    auto last = std::chrono::steady_clock::now();
    while (stored < kTiles) {
      // Keep the queue fed as a layer's updates do.
      if (tmp.QueueSnapshot().size() < 8 && next < w.urlIds.size()) {
        std::vector<CZVDBID*> ptrs;
        for (int k = 0; k < 16 && next < w.urlIds.size(); ++k) ptrs.push_back(&w.urlIds[next++]);
        HJ_TIMED(tmp.RequestTiles(ptrs.data(), static_cast<int>(ptrs.size())));
      } else {
        HJ_TIMED(tmp.Dispatch());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const int before = stored;
      while (stored < static_cast<int>(next) && tmp.IsInStore(&w.urlIds[stored])) ++stored;
      if (stored != before) last = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - last > kStall) break;
    }
    if (stored == kTiles) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("tiles missing");
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_UrlTilesFourClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Counts ended requests, and separately those that succeeded, so a failed fetch still wakes the
// waiting loop but shows up in the final check.
struct Waiter : vm::CVHttpEventObserver {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  int finished = 0;
  int Update(vm::CVHttpClient*, int eventId, void*, int, void*) override {
    // The range test relies on the failure events being numbered without gaps from kHttpFailed to
    // kHttpTimedOut.
    if (eventId == vm::kHttpFinished || (eventId >= vm::kHttpFailed && eventId <= vm::kHttpTimedOut)) {
      std::lock_guard<std::mutex> g(mu);
      ++done;
      if (eventId == vm::kHttpFinished) ++finished;
      cv.notify_all();
    }
    return 0;
  }
};

void BM_OneClientInTurn(benchmark::State& state) {
  World& w = TheWorld();
  IVInterface* out = nullptr;
  // Needs the registry and the network, both started by the fixture, so TheWorld has to be called
  // first.
  CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &out);
  auto* pool = static_cast<IVHttpClientPoolInterface*>(out);
  vm::CVHttpClient* client = pool->GetClient();
  Waiter waiter;
  client->SetKeepAlive(true);
  client->SetUseGzip(false);
  client->AttachHttpEventObserver(&waiter);
  bool stalled = false;
  for (auto _ : state) {
    for (int i = 0; i < kTiles && !stalled; ++i) {
      CVString url;
      BuildUrlTileUrl(CVString((w.peer.Root() + "/tile/{z}/{x}/{y}.png").c_str()), w.urlIds[i], url);
      std::unique_lock<std::mutex> lk(waiter.mu);
      // The count is read before the request and the lock dropped while it is sent, since Update
      // takes the same mutex. An end that arrives before the wait begins is not lost: the
      // predicate compares counts and is already true.
      const int before = waiter.done;
      lk.unlock();
      HJ_TIMED(client->RequestGet(url, static_cast<unsigned>(i + 1), 1, true));
      lk.lock();
      stalled = !waiter.cv.wait_for(lk, std::chrono::seconds(60), [&] { return waiter.done > before; });
    }
    if (stalled) {
      state.SkipWithError("a tile fetch did not end within 60 s");
      break;
    }
  }
  // The waiter lives on this stack frame, so it is detached before the client goes back to the
  // pool, and the pool is released last.
  client->DetachHttpEventObserver(&waiter);
  pool->ReleaseClient(client);
  pool->Release();
  if (waiter.finished != waiter.done || waiter.done != static_cast<int>(state.iterations()) * kTiles) {
    state.SkipWithError("a tile fetch did not finish");
  }
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_OneClientInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_HeatMapQueryOverStoredTiles(benchmark::State& state) {
  World& w = TheWorld();
  int64_t done = 0;
  for (auto _ : state) {
    int listed = 0;
    for (int k = 0; k < kHeatQueries; ++k) {
      // A bound moved by one unit: a fresh list, so each tile is read from the store.
      const tagMapQuadrangle view =
          tagMapQuadrangle::FromRect(CVRect(74752, 160768 + 512 * 20 - 1 - (k % 2), 74752 + 512 * 25 - 1, 160768));
      CZVDBIDArray ids;
      HJ_TIMED(w.heat->Query(17, &view, &ids, 1, nullptr));
      listed += ids.GetSize();
    }
    // 4 queries of 500 tiles must list 2,000, and no open request may remain: that shows the tiles
    // came from the store and not from the peer.
    if (listed == kHeatTiles * kHeatQueries && w.heat->GetDataset().GetTMP().GetReqCount() == 0) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("tiles missing");
  state.SetItemsProcessed(state.iterations() * kHeatTiles * kHeatQueries);
}
BENCHMARK(BM_HeatMapQueryOverStoredTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Baseline for the query benchmark: the same 500 keys read 4 times, so both report rates over
// 2,000 tiles.
void BM_HeatMapBareStoreGets(benchmark::State& state) {
  World& w = TheWorld();
  IVDataStorageInterface* store = w.heat->GetDataset().GetTMP().GetStore();
  int64_t done = 0;
  for (auto _ : state) {
    int got = 0;
    for (int k = 0; k < kHeatQueries; ++k) {
      for (const CVString& key : w.heatKeys) {
        void* v = nullptr;
        int n = 0;
        if (HJ_TIMED(store->Get(key, &v, &n)) && v) ++got;
        // Get hands over a buffer that the caller frees, here once per key.
        _zenmo_vi::CVMem::Deallocate(v);
      }
    }
    if (got == kHeatTiles * kHeatQueries) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("tiles missing");
  state.SetItemsProcessed(state.iterations() * kHeatTiles * kHeatQueries);
}
BENCHMARK(BM_HeatMapBareStoreGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
