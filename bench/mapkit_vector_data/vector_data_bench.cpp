// 2,000 city tiles through the temporary downloader's answer handling, its
// SQLite store, Load and the block cache, beside inflating and reading the
// same records from memory. Rates in tiles/s.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVMDCache.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/mapdata/vunit_service.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace {

constexpr int kTiles = 2000;
// kTiles has to stay a multiple of kBatch: the loops run kTiles / kBatch batches, here 4, so the
// tiles of a remainder would never be requested and the run would end with an error.
constexpr int kBatch = 500;

// The 13 digits and the closing null fit the 16 bytes. With i = 1234 the fields are 0001, 34, 23
// and 04, giving 1170001342304.
std::string Key(int i) {
  char buf[16];
  snprintf(buf, sizeof buf, "117%04d%02d%02d%02d", i / 1000, 34, (i / 10) % 100, i % 10);
  return buf;
}

// Splits i into the same numbers as Key, so 1234 gives the indexes 1, 34, 23 and 4, and no two
// tiles of the run share an id.
CZVDBID Id(int i) {
  CZVDBID id;
  id.m_cIndexDepth = 4;
  id.m_cLevelRow = 2;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 17;
  id.m_cLevel = 17;
  id.m_nIndex1 = static_cast<uint32_t>(i / 1000);
  id.m_nIndex2 = 34;
  id.m_nIndex3 = static_cast<uint32_t>((i / 10) % 100);
  id.m_nIndex4 = static_cast<uint32_t>(i % 10);
  // Bounds repeat every 64 tiles, in step with the reuse of Records: tile 65 gets record 1 and,
  // like tile 1, spans 1024 to 2048 across. The top is the larger y.
  id.m_rectBound = CVRect(1024 * (i % 64), 2048, 1024 * (i % 64) + 1024, 1024);
  return id;
}

// 64 distinct city tiles, as service records, reused under 2,000 keys.
const std::vector<std::string>& Records() {
  static const std::vector<std::string> r = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 64; ++i) out.push_back(peer_mapdata::VUnitService::Record(Key(i), 1, 1));
    return out;
  }();
  return r;
}

// Builds one batch answer: the count, then a pair of numbers for each tile, then the bodies. With
// 500 tiles the first body starts at byte 4 + 500 * 8 = 4004. Bodies are gathered apart because
// all the sizes come before them.
std::string Frame(int first) {
  std::string f;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(kBatch);
  std::string bodies;
  // The request asks the last tile first.
  for (int k = kBatch - 1; k >= 0; --k) {
    const std::string& rec = Records()[(first + k) % 64];
    put(static_cast<uint32_t>(rec.size()));
    put(0);
    bodies += rec;
  }
  return f + bodies;
}

struct World {
  peer_http::HttpPeer peer;
  CZVDEDataCfg cfg;
  CVBuffer work;
  std::unique_ptr<CZVMDDataset> ds;
  std::string root;
  World() {
    // The hook is set before the peer starts, so it covers the first request too. The tile bytes
    // do not come from this peer: the benchmark passes its frames to Update itself.
    peer.SetHook([](const peer_http::Request&, peer_http::Answer& a) { a.stallHead = true; });
    peer.Start();
    std::string host = peer.Url("");
    if (!host.empty() && host.back() == '/') host.pop_back();
    plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(host));
    vm::CVHttpClient::StartNetwork();
    CVComRegistry::Init();
    cfg.m_version.m_local.d = 1;
    root = (std::filesystem::temp_directory_path() / "bench_vector_data").string() + "/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "pack/h/");
    ds = std::make_unique<CZVMDDataset>();
    const CVString r(root.c_str()), t((root + "tmp/").c_str());
    ds->Init(r, CVString((root + "pack/h/").c_str()), t, t, r, &cfg, &work, 16, kTiles + 16, 2, 4000, 4000);
  }
  ~World() {
    // The dataset must go before its directory is removed, and while cfg and work, whose addresses
    // it was given, still exist.
    ds.reset();
    std::filesystem::remove_all(root);
  }
};

void BM_DownloadStoreLoadCache(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the setup then runs once.
  static World w;
  std::vector<CZVDBID> ids;
  for (int i = 0; i < kTiles; ++i) ids.push_back(Id(i));
  std::vector<std::string> frames;
  for (int b = 0; b < kTiles / kBatch; ++b) frames.push_back(Frame(b * kBatch));
  CZVMDDataTMP& tmp = w.ds->GetTMP();
  int64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tmp.OnCommand(302, nullptr);
    // Without this the first pass of a later iteration could find the blocks of the one before and
    // skip the store.
    w.ds->GetCache().RemoveAll();
    state.ResumeTiming();
    for (int b = 0; b < kTiles / kBatch; ++b) {
      std::vector<CZVDBID*> ptrs;
      for (int k = 0; k < kBatch; ++k) ptrs.push_back(&ids[b * kBatch + k]);
      HJ_TIMED(w.ds->RequestMissing(ptrs.data(), kBatch, 1));
      // The serial is read after RequestMissing, so that the event carries the value current once
      // this batch has been requested.
      vm::tagHttpEventExtra extra{0, 14, tmp.GetSerial()};
      HJ_TIMED(tmp.Update(tmp.GetClient(), vm::kHttpData, frames[b].data(), static_cast<int>(frames[b].size()), &extra));
    }
    int loaded = 0;
    // The first pass loads from the store, the second finds the block cache.
    for (auto& id : ids) loaded += HJ_TIMED(w.ds->GetEntity(&id, 0, 0)) != nullptr;
    for (auto& id : ids) loaded += HJ_TIMED(w.ds->GetEntity(&id, 0, 0)) != nullptr;
    // Both passes must find every tile, 4,000 hits in all; one miss leaves done behind the
    // iteration count and fails the run.
    if (loaded == 2 * kTiles) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("tiles missing");
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_DownloadStoreLoadCache)->Unit(benchmark::kMillisecond);

void BM_InflateAndReadFromMemory(benchmark::State& state) {
  const auto& recs = Records();
  std::vector<unsigned char> out;
  CZVDBMessageReader reader;
  int64_t done = 0, inflated = 0;
  for (auto _ : state) {
    int read = 0;
    for (int i = 0; i < kTiles; ++i) {
      const std::string& rec = recs[i % 64];
      const auto* p = reinterpret_cast<const unsigned char*>(rec.data());
      // Sizes are stored low byte first. The top byte is widened to unsigned before the shift,
      // since a value of 128 or more would not fit a signed int.
      const uint32_t size = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
      const uint32_t packed = p[12] | p[13] << 8 | p[14] << 16 | static_cast<uint32_t>(p[15]) << 24;
      // A byte to spare, so that the inflated length (n) is the call's own.
      out.resize(size + 1);
      // Room on the way in, inflated length on the way out, so it is set again for each record.
      uLongf n = size + 1;
      inflated += HJ_TIMED(uncompress(out.data(), &n, p + 16, packed)) == Z_OK && n == size ? 1 : 0;
      CZVDBEntiy e;
      // The reader is shared by all tiles, so the bounds are set before each read.
      reader.SetTileBound(Id(i).m_rectBound);
      read += HJ_TIMED(e.ReadMessage(reader, out.data(), size, 2000)) == size;
    }
    if (read == kTiles) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("tiles unread");
  if (inflated != static_cast<int64_t>(state.iterations()) * kTiles) state.SkipWithError("a record did not inflate");
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_InflateAndReadFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
