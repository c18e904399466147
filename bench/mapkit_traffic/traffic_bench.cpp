// Traffic tile answers, as ratios in one run: a 30-record answer of the
// traffic model fed in 1,460-byte chunks (one TCP segment) through
// CZVIDDataset::ReceiveData into the status store and the SQLite tile store,
// beside one parse of the whole body and bare Puts of the same records into
// the same kind of stores. The dataset's request is held open by the peer
// (a stall), so the chunks count as its answer.
//
// And the traffic layer's full reload of a 1242 x 2208 view at level 15 over
// stored tiles of the traffic model (ms per reload), beside bare
// ReadTileEntity and BuildLineStrips of the same tiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/traffic/ZVIDDataset.h"
#include "mapkit/engine/traffic/tests/traffic_layer_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "testing/peers/mapdata/city_styles.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/traffic_live_service.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace {

constexpr int kRecords = 30;
constexpr int kChunk = 1460;

// Lays the indices out in rows of ten, so distinct indices get distinct tiles: i = 12 gives column
// 102 and row 51. A tile is 16,384 map units on a side and the rectangle takes left, top, right,
// bottom with the top the larger y, here 1671168, 851968, 1687552, 835584.
CZVDBID TileId(int i) {
  CZVDBID id;
  id.m_cRowMinLevel = 10;
  id.m_cLevel = 10;
  id.m_cDrawLevel = 10;
  id.m_nGridX = 100 + i % 10;
  id.m_nGridY = 50 + i / 10;
  id.m_rectBound =
      CVRect(id.m_nGridX * 16384, (id.m_nGridY + 1) * 16384, (id.m_nGridX + 1) * 16384, id.m_nGridY * 16384);
  return id;
}

// A dataset whose one request stays open, and the answer to it.
struct Setup {
  // A still clock: the open request never times out.
  testsupport::VirtualTime vt;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::TrafficLiveService service;
  // The dataset gets the addresses of cfg and buffer in Init, so both are declared before it and
  // are destroyed after it.
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  std::unique_ptr<CZVIDDataset> set;
  std::vector<CZVDBID> ids;
  std::string body;
  // Set only by the constructor's last line, so an early return at any step leaves it false.
  bool ok = false;

  Setup() {
    root = (std::filesystem::temp_directory_path() / "bench_mapkit_traffic").string() + "/";
    // A run that was cut short leaves its folder behind; clearing it keeps old records out of the
    // new stores.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    peer_mapdata::TrafficTileAnswerScript stall;
    stall.stall = true;
    service.SetAnswerScript(stall);
    service.Install(peer);
    if (!peer.Start()) return;
    // The address is known once the peer has started, and it has to be in the settings before
    // RequestTiles sends the request.
    plat::settings::Set("mapkit.host.traffic", nlohmann::json(peer.Root()));
    vm::CVHttpClient::StartNetwork();
    CVComRegistry::Init();
    const CVString folder(root.c_str());
    if (cfg.Init(folder, folder, folder, folder, folder) != 1) return;
    set = std::make_unique<CZVIDDataset>();
    if (!set->Init(folder, folder, CVString((root + "tmp/").c_str()), folder, &cfg, &buffer, 0, 1, 2, 2000,
                   0x500000))
      return;
    // All ids are in place before any address is taken: a push_back may move the vector's elements
    // and would leave earlier pointers dangling.
    for (int i = 0; i < kRecords; ++i) ids.push_back(TileId(i));
    std::vector<CZVDBID*> p;
    for (auto& id : ids) p.push_back(&id);
    if (!set->RequestTiles(p.data(), kRecords)) return;
    std::vector<std::string> items;
    // The mission names the ids nearest (last) first, as the pending ids.
    for (int i = kRecords - 1; i >= 0; --i)
      items.push_back(std::to_string(ids[i].m_nGridX) + "_" + std::to_string(ids[i].m_nGridY) + "_10,0,0");
    body = service.TileAnswer(items);
    ok = set->GetPendingCount() == kRecords;
  }
  // The dataset goes first, while the peer that holds its request and the folder of its store
  // still exist; the folder is removed last.
  ~Setup() {
    set.reset();
    peer.Stop();
    std::filesystem::remove_all(root);
  }
};

// Built on the first call, ahead of the caller's timed loop, and then shared. The benchmarks
// therefore work on the same open request and have to leave it open.
Setup& World() {
  static Setup s;
  return s;
}

void BM_ReceiveDataChunks(benchmark::State& state) {
  Setup& w = World();
  if (!w.ok) {
    state.SkipWithError("no open request");
    return;
  }
  // Chunks bearing this number are taken as the answer to the open request. The loop reuses it in
  // every pass, since no new request is made.
  const unsigned request = w.set->GetRequestCounter();
  CZVIDAnswerParser& parser = w.set->GetTempStore().GetParser();
  int64_t done = 0;
  for (auto _ : state) {
    // A stale chunk empties the receive buffer; the parser starts over.
    w.set->ReceiveData(nullptr, 0, request - 1, 0);
    // These counts outlive a pass. Left alone, m_nComplete would still read 30 from the pass
    // before, and the check after the chunks would prove nothing.
    parser.m_nComplete = 0;
    parser.m_nNext = 0;
    for (size_t at = 0; at < w.body.size(); at += kChunk) {
      // The last chunk carries just the remainder: a body of 3,000 bytes would go in as 1,460,
      // 1,460 and 80.
      const size_t n = std::min<size_t>(kChunk, w.body.size() - at);
      HJ_TIMED(w.set->ReceiveData(w.body.data() + at, static_cast<int>(n), request, 0));
    }
    if (parser.m_nComplete != kRecords) {
      state.SkipWithError("records not stored");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("records not stored");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Uses a parser of its own, with the ids added by hand, so neither the dataset's parser nor its
// stores take part. Items are records, as in the chunked run, which makes the two rates
// comparable.
void BM_ParseWholeBody(benchmark::State& state) {
  Setup& w = World();
  CZVIDAnswerParser parser;
  for (const CZVDBID& id : w.ids) parser.m_ids.Add(id);
  int64_t done = 0;
  for (auto _ : state) {
    parser.m_nRequested = kRecords;
    parser.m_nComplete = 0;
    parser.m_nNext = 0;
    HJ_TIMED(parser.Parse(reinterpret_cast<const unsigned char*>(w.body.data()), static_cast<int64_t>(w.body.size())));
    benchmark::DoNotOptimize(parser.m_nComplete);
    if (parser.m_nComplete != kRecords) {
      state.SkipWithError("records not parsed");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("records not parsed");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_BarePuts(benchmark::State& state) {
  Setup& w = World();
  const std::string folder = w.root + "bare/";
  std::filesystem::create_directories(folder);
  IVDataStorageInterface* status = CreateSqliteStorage();
  IVDataStorageInterface* tiles = CreateSqliteStorage();
  status->Open(CVString(), CVString(), CVString("fifo"), 500, 0, 0);
  // The last three values are the ones Setup passes to the dataset's Init, so that both tile
  // stores work under the same settings.
  tiles->Open(CVString(folder.c_str()), CVString("ITTempdat"), CVString("fifo"), 2, 2000, 0x500000);
  // The records as the answer holds them.
  std::vector<std::string> records;
  std::vector<CVString> keys;
  for (int i = 0; i < kRecords; ++i) {
    // The body holds a table of 4-byte record starts from byte 38, counted from the body's
    // beginning. A record ends where the next one starts, and the last ends with the body: record
    // 0 reads bytes 38 and 42, record 29 reads byte 154 and keeps body.size(). This needs the
    // records to lie in table order. The starts are copied out with memcpy because byte 38 is not
    // aligned for an int32_t.
    int32_t start = 0, next = static_cast<int32_t>(w.body.size());
    std::memcpy(&start, w.body.data() + 38 + 4 * i, 4);
    if (i + 1 < kRecords) std::memcpy(&next, w.body.data() + 38 + 4 * (i + 1), 4);
    records.push_back(w.body.substr(static_cast<size_t>(start), static_cast<size_t>(next - start)));
    CVString key;
    w.ids[static_cast<size_t>(i)].GetITSTileKey(key);
    keys.push_back(key);
  }
  // Stored once before, so that every Remove of the loop finds its record.
  for (int i = 0; i < kRecords; ++i)
    for (IVDataStorageInterface* s : {status, tiles})
      s->Put(keys[i], records[i].data(), static_cast<int>(records[i].size()));
  // Each pass should add 60 to both counts, 30 records in two stores, so 100 iterations must end
  // at 6,000 each.
  int64_t put = 0, removed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      for (IVDataStorageInterface* s : {status, tiles}) {
        if (s->Exists(keys[i])) removed += HJ_TIMED(s->Remove(keys[i])) ? 1 : 0;
        if (HJ_TIMED(s->Put(keys[i], records[i].data(), static_cast<int>(records[i].size())))) ++put;
      }
    }
  }
  if (put != 2 * kRecords * static_cast<int64_t>(state.iterations())) state.SkipWithError("a record was not stored");
  if (removed != 2 * kRecords * static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a stored record was not removed");
  // A record counts once although it goes into two stores, which keeps the rate in records like
  // that of the runs above.
  state.SetItemsProcessed(state.iterations() * kRecords);
  status->Release();
  tiles->Release();
}

// The traffic engine behind the layer, as the facade routes it.
class EngineFacade : public traffic_layer_support::ScriptedFacade {
 public:
  // Borrowed: LayerWorld holds the reference and must set this before a query of type 16 arrives,
  // as it is used without a null check.
  CZVDEDataITS* engine = nullptr;
  int Query(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* out, int flag, CVBundle* extra,
            int) override {
    return type == 16 ? engine->Query(level, view, out, flag, extra) : 0;
  }
  // The result is null for another type and also when the engine reports failure, whatever it may
  // have written to set by then.
  CZVDBEntiySet* GetEntities(int type, CZVDBID* ids, int count) override {
    CZVDBEntiySet* set = nullptr;
    return type == 16 && engine->GetEntities(ids, count, &set) ? set : nullptr;
  }
};

// The view's tiles stored through the engine from the peer, the traffic
// layer on the city's traffic styles with a GL ES 1.1 context flag (strips).
struct LayerWorld {
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::TrafficLiveService service;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  // The raw pointers start as null so that the destructor can tell what an early return left
  // unmade.
  CZVDEDataITS* engine = nullptr;
  EngineFacade facade;
  CVStyle* style = nullptr;
  _zenmo_vi::CBGLContext gl;
  CTrafficLayer* layer = nullptr;
  CMapStatus status;
  CZVDBIDArray ids;
  bool ok = false;

  LayerWorld() {
    // This must stay first. World() starts the network and the registry, which this constructor
    // does not do itself, and it writes the same host setting as below, so a later first call
    // would point the engine at the stalled peer. Being finished earlier, World() is also
    // destroyed after this object.
    World();  // its still clock
    root = (std::filesystem::temp_directory_path() / "bench_mapkit_traffic_layer").string() + "/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "styles");
    peer_mapdata::TrafficTileAnswerScript answers;
    answers.cities = {{131, 1700000000, 2}};
    service.SetAnswerScript(answers);
    service.Install(peer);
    if (!peer.Start() || !peer_mapdata::WriteTrafficCityStyles(root + "styles/")) return;
    // Replaces the host that World() set; its request has already been sent to its own peer.
    plat::settings::Set("mapkit.host.traffic", nlohmann::json(peer.Root()));
    const CVString folder(root.c_str());
    if (cfg.Init(folder, folder, folder, folder, folder) != 1) return;
    engine = new CZVDEDataITS();
    engine->AddRef();
    if (!engine->Init(folder, folder, CVString((root + "tmp/").c_str()), folder, &cfg, &buffer, 0, 1, 2, 2000,
                      0x500000))
      return;
    facade.engine = engine;
    IVInterface* out = nullptr;
    if (CVStyle::CreateInstance(CVString(kStyleInterface), &out) != VI_S_OK) return;
    style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
    style->SetInstanceType(kStyleInstanceBase);
    style->SetStylePath(CVString((root + "styles/").c_str()), 160, 0, 1.0f);
    gl.bGL11 = 1;
    if (CTrafficLayer::CreateInstance(CVString(kTrafficLayerInterface), &out) != VI_S_OK) return;
    layer = static_cast<CTrafficLayer*>(static_cast<CBaseLayer*>(out));
    layer->SetUpdateFlags(10, 180000);
    // The layer is handed pointers to members of this object, so it has to be released before they
    // go.
    layer->SetDataEngine(&facade);
    layer->SetStyleEngine(style);
    layer->SetGLContext(&gl);
    // 1242 x 2208 pixels at level 15: 8 map units a pixel, in city 131.
    status.fLevel = 15;
    status.ptCenter.x = 101 * 16384;
    status.ptCenter.y = 52 * 16384;
    // Half the view is 1242 * 8 / 2 = 4968 units across and 2208 * 8 / 2 = 8832 up and down. The
    // rectangle comes to 1649816, 860800, 1659752, 843136, again with the larger y as top.
    status.mapRound = tagMapQuadrangle::FromRect(CVRect(101 * 16384 - 4968, 52 * 16384 + 8832, 101 * 16384 + 4968,
                                                        52 * 16384 - 8832));
    // Asked until every tile of the view is stored.
    CZVDBIDArray all;
    if (!engine->Query(15, &status.mapRound, &all, 0, nullptr)) return;
    // The query with flag 0 gave the full list to compare with; the list is emptied each round so
    // that its size counts that round's answer alone. The rounds are bounded, so a tile that never
    // arrives ends in ok being false and not in an endless loop.
    for (int round = 0; round < 100 && ids.GetSize() < all.GetSize(); ++round) {
      ids.RemoveAll();
      engine->Query(15, &status.mapRound, &ids, 1, nullptr);
      if (ids.GetSize() < all.GetSize())
        testsupport::Eventually([&] { return engine->GetDataset().IsChanged() != 0; }, 20000);
    }
    // The second condition rejects an empty view, for which the two sizes would agree at zero.
    ok = ids.GetSize() == all.GetSize() && ids.GetSize() > 0;
  }
  // Released in the order of use: the layer first, since it was given the facade, the style and
  // the context, then the engine behind the facade, then the style. The folder goes once the
  // engine has been released.
  ~LayerWorld() {
    if (layer) layer->Release();
    if (engine) engine->Release();
    if (style) style->Release();
    peer.Stop();
    std::filesystem::remove_all(root);
  }
};

// The first caller pays for fetching and storing the tiles, before its timed loop begins.
LayerWorld& Layers() {
  static LayerWorld w;
  return w;
}

void BM_LayerFullReload(benchmark::State& state) {
  LayerWorld& w = Layers();
  if (!w.ok) {
    state.SkipWithError("traffic tiles not stored");
    return;
  }
  int tiles = 0;
  int64_t reloads = 0;
  for (auto _ : state) {
    // Clears the new-data flag: only the reload's commit sets it again.
    w.layer->MarkForReload();
    HJ_TIMED(w.layer->Update(w.status));
    reloads += w.layer->m_dataControl.HasNewData() ? 1 : 0;
    int wait = 0;
    auto* front = static_cast<CTrafficData*>(w.layer->m_dataControl.GetFrontData(&w.status, &wait));
    // Overwritten in each pass, so the check below sees the last one. A missing front buffer gives
    // 0, which cannot pass, because ok requires at least one tile.
    tiles = front ? front->m_arrTiles.GetSize() : 0;
  }
  if (reloads != static_cast<int64_t>(state.iterations())) state.SkipWithError("a reload committed nothing");
  if (tiles != w.ids.GetSize()) state.SkipWithError("not every tile built");
  state.counters["tiles"] = tiles;
  state.SetItemsProcessed(state.iterations() * tiles);
}

void BM_BareReadTileEntity(benchmark::State& state) {
  LayerWorld& w = Layers();
  if (!w.ok) {
    state.SkipWithError("traffic tiles not stored");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    for (int i = 0; i < w.ids.GetSize(); ++i) {
      // The entity is owned here and freed at the end of each step, so freeing it is part of the
      // iteration.
      auto entity = HJ_TIMED(w.engine->GetDataset().GetTempStore().ReadTileEntity(w.ids[i]));
      if (entity) ++read;
      benchmark::DoNotOptimize(entity);
    }
  }
  if (read != static_cast<int64_t>(state.iterations()) * w.ids.GetSize()) state.SkipWithError("a tile was not read");
  state.SetItemsProcessed(state.iterations() * w.ids.GetSize());
}

void BM_BareBuildLineStrips(benchmark::State& state) {
  LayerWorld& w = Layers();
  if (!w.ok) {
    state.SkipWithError("traffic tiles not stored");
    return;
  }
  // Read once ahead of the loop, so that the store's reads stay out of the iterations. A tile that
  // failed to read stays in the list as null and is skipped below.
  std::vector<std::unique_ptr<CZVDBEntiy>> entities;
  for (int i = 0; i < w.ids.GetSize(); ++i) entities.push_back(w.engine->GetDataset().GetTempStore().ReadTileEntity(w.ids[i]));
  int64_t vertices = 0;
  for (auto _ : state) {
    for (auto& e : entities) {
      if (!e) continue;
      CZVDBGeoLayerPtrArray layers;
      HJ_TIMED(e->GetDrawLayers(layers));
      for (int j = 0; j < layers.GetSize(); ++j) {
        // A new object for each layer: the size added below is then the vertex count of this layer
        // alone.
        GridDrawObj obj;
        obj.m_pLayer = w.layer;
        HJ_TIMED(obj.BuildLineStrips(e->GetID(), layers[j], e->GetID().m_cLevel, j, 3));
        benchmark::DoNotOptimize(obj.m_arrLineVertices.GetSize());
        vertices += obj.m_arrLineVertices.GetSize();
      }
    }
  }
  if (vertices == 0) state.SkipWithError("no line was built");
  // Items are tiles, not layers or strips, to match the reload and the bare read.
  state.SetItemsProcessed(state.iterations() * w.ids.GetSize());
}

// Benchmarks run in this order, but none depends on an earlier one: each fetches its world through
// World() or Layers(), so a filter may pick any of them.
BENCHMARK(BM_ReceiveDataChunks);
BENCHMARK(BM_ParseWholeBody);
BENCHMARK(BM_BarePuts);
BENCHMARK(BM_LayerFullReload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadTileEntity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBuildLineStrips)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), so it stands outside the unnamed namespace, and the program can link no other
// main.
BENCHMARK_MAIN();
