// Offline city packages on loopback, one run each. A 32 MB package through
// the offline commands and the package download loop (add, range requests
// into the segment file, record saves, progress) beside one bare
// CVHttpClient range download of the same bytes into one open file; rates
// in MB/s. The tiles of a level-17 view read from an installed package
// through the offline part (locks, package choice) beside CZVMDFrame's
// GetEntity of the same tiles; rates in tiles/s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench/support/timed.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDEDataMap.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/engine/vdata/offline/ZVMDDataVMP.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/city_writer.h"
#include "testing/peers/mapdata/offline_service.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace {

constexpr size_t kPackageBytes = 32u * 1024u * 1024u;
// A loaded machine takes minutes for a package, so a download fails when it
// stops moving for 30 s (as one never started does), or after 10 minutes.
constexpr int64_t kStallMs = 30000;
constexpr int64_t kDownloadCapMs = 600000;

// Pumps the main queue until done() holds (true); false once progress()
// stood still for kStallMs or kDownloadCapMs passed.
bool RunWhileMoving(const std::function<bool()>& done, const std::function<int64_t()>& progress) {
  const auto start = std::chrono::steady_clock::now();
  auto moved = start;
  int64_t last = progress();
  while (!plat::dispatch::RunUntil(done, 1000)) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t p = progress();
    if (p != last) {
      last = p;
      moved = now;
    }
    if (now - moved > std::chrono::milliseconds(kStallMs) || now - start > std::chrono::milliseconds(kDownloadCapMs))
      return false;
  }
  return true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct World {
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::OfflineService service;
  peer_mapdata::RecordSchema schema;
  std::string root;
  std::string package;
  peer_mapdata::CityFile city;
  CZVDEQuery* q = nullptr;

  World() {
    package = peer_http::HttpPeer::Pattern(kPackageBytes, 5);
    peer_mapdata::CityDesc d = peer_mapdata::SmallCity(3);
    d.cityId = 31;
    city = peer_mapdata::WriteCityFile(d, schema);
    service.SetPackage(32, package);
    service.Install(peer);
    peer.Start();
    plat::settings::Set("mapkit.host.vector_cdn", nlohmann::json(peer.Root()));
    vm::CVHttpClient::StartNetwork();
    CVComRegistry::Init();
    _zenmo_vi::CVMsg::GlobalInit();
    root = (std::filesystem::temp_directory_path() / "bench_offline").string() + "/";
    std::filesystem::remove_all(root);
    for (const char* dir : {"cfg/", "style/", "idr/", "vmp/h/", "tmp/", "past/", "import/"})
      std::filesystem::create_directories(root + dir);
    auto cityJson = [&](int id, const char* pinyin, size_t size) {
      std::ostringstream s;
      s << "{\"i\":" << id << ",\"n\":\"" << pinyin << "\",\"p\":\"" << pinyin << "\",\"h\":\"x\",\"l\":12,\"x\":0,"
        << "\"y\":0,\"v\":3,\"s\":" << size << ",\"bl\":" << d.left << ",\"bt\":" << d.top << ",\"br\":" << d.right
        << ",\"bb\":" << d.bottom << ",\"its\":0,\"dom\":0,\"cl\":2}";
      return s.str();
    };
    WriteFile(root + "cfg/DVDirectory.cfg", "{\"fver\":1,\"dver\":1,\"cities\":[" + cityJson(31, "alpha", city.bytes.size()) +
                                                "," + cityJson(32, "beta", package.size()) + "]}");
    // A city installed, for the tile reads.
    WriteFile(root + "vmp/alpha.dat", city.bytes);
    CZVDCUserdat ud;
    ud.Load(CVString((root + "vmp/h/").c_str()), CVString((root + "cfg/").c_str()));
    CZVDCUserdatRecord r;
    r.m_local.m_nCityId = 31;
    r.m_local.m_strName = CVString("alpha");
    r.m_local.m_strPinyin = CVString("alpha");
    r.m_local.m_strHead = CVString("q");
    r.m_local.m_nStatus = 4;
    r.m_local.m_nMapSize = static_cast<int>(city.bytes.size());
    r.m_server = r.m_local;
    r.m_rcBound = CVRect(d.left, d.top, d.right, d.bottom);
    ud.GetRecords().Add(r);
    ud.Save();
    CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out);
    q = dynamic_cast<CZVDEQuery*>(out);
    auto P = [&](const char* s) { return CVString((root + s).c_str()); };
    q->Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/"), P("past/"), P("import/"),
            _zenmo_vi::CVSize(1242, 2208), 2, 0, 100, 100, 100);
  }
  CZVMDDataVMP& Vmp() { return dynamic_cast<CZVDEDataMap*>(q->GetMapEngine())->GetDataset().GetVMP(); }
  int Status(int id) {
    CZVDCUserdatRecord r;
    CZVDCUserdatRecord* p = &r;
    return q->OnCommand(201, &id, &p) == 1 ? r.m_local.m_nStatus : -1;
  }
  // Changes whenever the record's status or downloaded bytes do.
  int64_t Progress(int id) {
    CZVDCUserdatRecord r;
    CZVDCUserdatRecord* p = &r;
    if (q->OnCommand(201, &id, &p) != 1) return -1;
    return static_cast<int64_t>(r.m_local.m_nMapDownloaded) * 64 + r.m_local.m_nStatus;
  }
};

World& TheWorld() {
  static World* w = new World();
  return *w;
}

void BM_PackageThroughTheDownloadLoop(benchmark::State& state) {
  World& w = TheWorld();
  int finished = 0;
  for (auto _ : state) {
    int id = 32;
    w.q->OnCommand(207, &id, nullptr);
    HJ_TIMED(w.q->OnCommand(202, &id, nullptr));
    // On a time-out the download goes on in the world, which is never
    // destroyed: nothing of it points at this frame.
    if (!RunWhileMoving([&] { return w.Status(32) == 10; }, [&] { return w.Progress(32); })) {
      state.SkipWithError("the package download stalled for 30 s or took 10 minutes");
      break;
    }
    ++finished;
  }
  if (finished != static_cast<int>(state.iterations()) || w.Status(32) != 10)
    state.SkipWithError("the package did not finish");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackageBytes));
}
BENCHMARK(BM_PackageThroughTheDownloadLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct FileSink : vm::CVHttpEventObserver {
  FILE* file = nullptr;
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::atomic<int64_t> received{0};
  int Update(vm::CVHttpClient*, int event, void* data, int len, void*) override {
    if (event == vm::kHttpData && data && len > 0) {
      std::fwrite(data, 1, static_cast<size_t>(len), file);
      received += len;
    }
    if (event == vm::kHttpFinished) done = true;
    if (event == vm::kHttpFailed || event == vm::kHttpDataError || event == vm::kHttpTimedOut) failed = true;
    return 1;
  }
};

void BM_BareClientRangeDownload(benchmark::State& state) {
  World& w = TheWorld();
  // On the heap: a download that times out is cancelled and left with its
  // client and file, so that a late event finds them alive.
  auto* client = new vm::CVHttpClient;
  client->CreateSockets(3, 204800);
  client->SetRangeDownload(true, 204800);
  auto* sink = new FileSink;
  client->AttachHttpEventObserver(sink);
  const std::string url = w.peer.Root() + "/vecdata/?qt=vCity&c=32&v=0&serv=3&fv=2000&dt=0";
  const std::string path = w.root + "bare.bin";
  unsigned id = 0;
  int finished = 0;
  for (auto _ : state) {
    sink->file = std::fopen(path.c_str(), "wb");
    sink->done = false;
    client->ClearHeaders();
    client->AddHeader(CVString("Range"), CVString("bytes=0-"));
    HJ_TIMED(client->RequestGet(CVString(url.c_str()), ++id, 1, true));
    if (!RunWhileMoving([&] { return sink->done.load() || sink->failed.load(); },
                        [&] { return sink->received.load(); })) {
      client->CancelRequest();
      state.SkipWithError("the download stalled for 30 s or took 10 minutes");
      return;
    }
    std::fclose(sink->file);
    finished += sink->done ? 1 : 0;
  }
  if (finished != static_cast<int>(state.iterations()) || std::filesystem::file_size(path) != kPackageBytes)
    state.SkipWithError("incomplete download");
  client->DetachHttpEventObserver(sink);
  delete client;
  delete sink;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackageBytes));
}
BENCHMARK(BM_BareClientRangeDownload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tiles of a level-17 view over the installed city: every cell of its
// finest layer.
std::vector<CVRect> ViewCells(const World& w) {
  std::vector<CVRect> cells;
  for (const auto& c : w.city.cells)
    if (c.path.layer == 0 && c.kind != peer_mapdata::CellKind::kAbsent)
      cells.push_back(CVRect(c.x, c.y + c.h, c.x + c.w, c.y));
  return cells;
}

void BM_OfflineTilesThroughTheOfflinePart(benchmark::State& state) {
  World& w = TheWorld();
  const std::vector<CVRect> cells = ViewCells(w);
  int64_t tiles = 0;
  for (auto _ : state) {
    for (const CVRect& r : cells) {
      std::unique_ptr<CZVDBEntiy> e(HJ_TIMED(w.Vmp().GetOfflineEntity(17, r, 0)));
      tiles += e != nullptr;
    }
  }
  if (tiles == 0) state.SkipWithError("no offline tile");
  state.SetItemsProcessed(tiles);
}
BENCHMARK(BM_OfflineTilesThroughTheOfflinePart)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FrameGetEntityOfTheSameTiles(benchmark::State& state) {
  World& w = TheWorld();
  const std::vector<CVRect> cells = ViewCells(w);
  CVBuffer work;
  CZVMDFrame frame;
  frame.m_nFormat = 1;
  frame.Init(CVString((w.root + "vmp/").c_str()), 50, &work, nullptr);
  int64_t tiles = 0;
  for (auto _ : state) {
    for (const CVRect& r : cells) {
      std::unique_ptr<CZVDBEntiy> e(HJ_TIMED(frame.GetEntity(CVString("alpha"), 0, 17, r)));
      tiles += e != nullptr;
    }
  }
  if (tiles == 0) state.SkipWithError("no tile");
  state.SetItemsProcessed(tiles);
}
BENCHMARK(BM_FrameGetEntityOfTheSameTiles)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
