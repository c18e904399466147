// Peak memory of the temporary tile downloader's answer path for a full
// batch of 30 keys, from the request to the last record stored (the SQLite
// store opened as the map engine opens it). The argument picks the answer
// and how it comes:
//   0 30 city tiles with a megabyte of bulk each (1 MB records: noise
//     images, plain, and long roads, packed), through the downloader's HTTP
//     client (range blocks of 20 KB) from a loopback peer in a process of
//     its own (its thread per connection stays out of the peak)
//   1 the same answer handed to the downloader's event slot in the pieces
//     the client hands out (100 KB)
//   2 30 records at the tile cap (16 MiB bodies: the largest batch the
//     answer's bound takes), in the same pieces
//   3 the records of 2 through the client, as 0
// Counters: growth (peak resident growth, bytes), answer (bytes), stored
// (tiles ready in the store afterwards; the check wants all 30).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVMDCache.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/mapdata/vunit_service.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace {

constexpr int kBatch = 30;
constexpr int64_t kPiece = 102400;

CZVDBID BatchId(int i) {
  CZVDBID id;
  id.m_cIndexDepth = 4;
  id.m_cLevelRow = 2;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 17;
  id.m_cLevel = 17;
  id.m_nIndex1 = 12;
  id.m_nIndex2 = 34;
  id.m_nIndex3 = static_cast<uint32_t>(i / 10);
  id.m_nIndex4 = static_cast<uint32_t>(i % 10);
  id.m_rectBound = CVRect(1024 * i, 2048, 1024 * i + 1024, 1024);
  return id;
}

std::string KeyOf(const CZVDBID& id) {
  CVString key;
  id.GetMapKey(key);
  std::string k;
  for (int u = 0; u < key.GetLength(); ++u) k.push_back(static_cast<char>(key.GetBuffer()[u]));
  return k;
}

void PutLE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The answer to the batch, entries in the order the request asks (the
// last tile first).
std::string BatchAnswer(bool atCap) {
  if (!atCap) {
    std::vector<std::string> keys, versions;
    for (int i = kBatch - 1; i >= 0; --i) {
      keys.push_back(KeyOf(BatchId(i)));
      versions.push_back("0");
    }
    peer_mapdata::VUnitScript script;
    script.bulkBytes = 1 << 20;
    return peer_mapdata::VUnitService::Answer(keys, versions, script);
  }
  std::string rec;
  PutLE(rec, 1);
  PutLE(rec, static_cast<uint32_t>(kTileRecordFormat));
  PutLE(rec, kTileInflateCap);
  PutLE(rec, 0);
  rec += peer_http::HttpPeer::Pattern(kTileInflateCap, 7);
  std::string out;
  PutLE(out, kBatch);
  for (int i = 0; i < kBatch; ++i) {
    PutLE(out, static_cast<uint32_t>(rec.size()));
    PutLE(out, 0);
  }
  out.reserve(out.size() + rec.size() * kBatch);
  for (int i = 0; i < kBatch; ++i) out += rec;
  return out;
}

// A peer giving one answer to every request of the tile path, in a child
// process until the object goes.
class PeerProcess {
 public:
  explicit PeerProcess(const std::string& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int port = -1;
      {
        peer_http::HttpPeer peer;
        if (peer.Start()) {
          peer_http::Answer a;
          a.body = body;
          peer.Set("/grid_vc/", a);
          port = peer.Port();
        }
        if (write(fds[1], &port, sizeof port) == sizeof port && port > 0) {
          for (;;) pause();
        }
      }
      _exit(0);
    }
    close(fds[1]);
    if (pid_ > 0 && read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
    close(fds[0]);
  }
  ~PeerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

void UseHost(const std::string& url) {
  std::string host = url;
  if (!host.empty() && host.back() == '/') host.pop_back();
  plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(host));
}

struct World {
  // Never answers: the event slot takes the answer instead.
  peer_http::HttpPeer stalled;
  CZVDEDataCfg cfg;
  CVBuffer work;
  std::unique_ptr<CZVMDDataset> ds;
  std::string root;
  World() {
    peer_http::Answer stall;
    stall.stallHead = true;
    stalled.Set("/grid_vc/", stall);
    stalled.Start();
    vm::CVHttpClient::StartNetwork();
    CVComRegistry::Init();
    cfg.m_version.m_local.d = 1;
    root = (std::filesystem::temp_directory_path() / "bench_tile_answer").string() + "/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "pack/h/");
    ds = std::make_unique<CZVMDDataset>();
    const CVString r(root.c_str()), t((root + "tmp/").c_str());
    // The store as the map engine opens it: 2, 2000 and its limit.
    ds->Init(r, CVString((root + "pack/h/").c_str()), t, t, r, &cfg, &work, 16, 64, 2, 2000, 2000);
  }
  ~World() {
    ds.reset();
    stalled.Stop();
    std::filesystem::remove_all(root);
  }
};

bool WaitQuiet(CZVMDDataTMP& tmp) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (tmp.GetPendingCount() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void BM_TileAnswerPeak(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool viaClient = kind == 0 || kind == 3;
  std::string answer = BatchAnswer(kind >= 2);
  const int64_t answerBytes = static_cast<int64_t>(answer.size());
  std::unique_ptr<PeerProcess> server;
  if (viaClient) {
    // The child runs the peer alone; it touches nothing of the world's.
    server = std::make_unique<PeerProcess>(answer);
    std::string().swap(answer);
    if (server->Port() <= 0) {
      state.SkipWithError("no peer");
      return;
    }
  }
  static World w;
  UseHost(viaClient ? "http://127.0.0.1:" + std::to_string(server->Port()) : w.stalled.Url(""));
  std::vector<CZVDBID> ids;
  for (int i = 0; i < kBatch; ++i) ids.push_back(BatchId(i));
  std::vector<CZVDBID*> ptrs;
  for (auto& id : ids) ptrs.push_back(&id);
  CZVMDDataTMP& tmp = w.ds->GetTMP();
  int64_t growth = 0, stored = 0, good = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tmp.OnCommand(302, nullptr);
    w.ds->GetCache().RemoveAll();
    bench_memory::PeakMemory peak;
    const bool reset = peak.Reset();
    state.ResumeTiming();
    const int sent = HJ_TIMED(w.ds->RequestMissing(ptrs.data(), kBatch, 1));
    if (!viaClient && sent == 1) {
      vm::tagHttpEventExtra extra{0, 14, tmp.GetSerial()};
      for (int64_t at = 0; at < answerBytes; at += kPiece) {
        const int n = static_cast<int>(answerBytes - at < kPiece ? answerBytes - at : kPiece);
        tmp.Update(tmp.GetClient(), vm::kHttpData, answer.data() + at, n, &extra);
      }
      tmp.Update(tmp.GetClient(), vm::kHttpFinished, nullptr, 0, &extra);
    }
    const bool quiet = sent == 1 && WaitQuiet(tmp);
    state.PauseTiming();
    growth = reset ? peak.GrowthBytes() : -1;
    stored = 0;
    for (auto& id : ids) stored += w.ds->IsReady(&id, 0, 0) == 1;
    if (quiet && stored == kBatch && growth >= 0) ++good;
    state.ResumeTiming();
  }
  state.counters["growth"] = static_cast<double>(growth);
  state.counters["answer"] = static_cast<double>(answerBytes);
  state.counters["stored"] = static_cast<double>(stored);
  if (good != static_cast<int64_t>(state.iterations())) state.SkipWithError("batch not stored");
}
BENCHMARK(BM_TileAnswerPeak)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
