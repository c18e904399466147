// Traffic readers on large crafted input, 1 and 4 MB each: a one-record
// tile answer fed in 512-byte chunks through CZVIDDataset::ReceiveData
// (every chunk parses the whole body so far), its bulk (0) geometry or
// (1) 65,535 city entries and then geometry, its last byte held back so
// that the record is parsed but never stored (the store's SQLite write of a
// 4 MB record would hide the receive). A dataset keeps its receive
// buffer's room from one answer to the next, so each answer goes to a new
// dataset with a new open request (made outside the timing). And an event
// answer of that size
// through CZVIDDataEVTElement::Parse. Each should cost in proportion to its
// input (about 4x from 1 to 4 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/traffic/ZVIDDataset.h"
#include "mapkit/engine/traffic/tests/traffic_test_util.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/traffic_answer.h"
#include "testing/peers/mapdata/traffic_live_service.h"
#include "testing/peers/mapdata/traffic_writer.h"

using namespace _zenmo_framework;

namespace {

constexpr int kMB = 1 << 20;
constexpr size_t kChunk = 512;

// The peer that holds every tile request open (a stall), so that the chunks
// fed to a dataset count as the answer to its request.
struct OpenRequest {
  testsupport::VirtualTime vt;  // a still clock: the request never times out
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::TrafficLiveService service;
  traffic_test::DataMessages messages;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  CZVDBID tile;
  bool ok = false;

  OpenRequest() {
    root = (std::filesystem::temp_directory_path() / "bench_mapkit_traffic_cost").string() + "/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    peer_mapdata::TrafficTileAnswerScript stall;
    stall.stall = true;
    service.SetAnswerScript(stall);
    service.Install(peer);
    if (!traffic_test::StartOnPeer(peer, messages)) return;
    const CVString folder(root.c_str());
    if (cfg.Init(folder, folder, folder, folder, folder) != 1) return;
    tile.m_cRowMinLevel = tile.m_cLevel = tile.m_cDrawLevel = 10;
    tile.m_nGridX = 100;
    tile.m_nGridY = 50;
    tile.m_rectBound = CVRect(100 * 16384, 51 * 16384, 101 * 16384, 50 * 16384);
    ok = true;
  }
  ~OpenRequest() {
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  // A new dataset whose request for the tile is open; null on a failure.
  std::unique_ptr<CZVIDDataset> NewRequest() {
    auto set = std::make_unique<CZVIDDataset>();
    const CVString folder(root.c_str());
    if (!set->Init(folder, folder, CVString((root + "tmp/").c_str()), folder, &cfg, &buffer, 0, 1, 2, 2000, 0x500000))
      return nullptr;
    CZVDBID id = tile;
    CZVDBID* ids[] = {&id};
    if (!set->RequestTiles(ids, 1) || set->GetPendingCount() != 1) return nullptr;
    return set;
  }
};

OpenRequest& World() {
  static OpenRequest w;
  return w;
}

struct Answer {
  std::string body;    // without its last byte
  int64_t record = 0;  // the whole record's length
};

// shape 0: geometry only; 1: 65,535 cities, then geometry.
const Answer& TileAnswer(int shape, int mb) {
  static std::map<std::pair<int, int>, Answer> made;
  Answer& answer = made[{shape, mb}];
  if (!answer.body.empty()) return answer;
  peer_mapdata::TrafficRecordDesc d;
  d.left = 100 * 16384;
  d.bottom = 50 * 16384;
  d.right = 101 * 16384;
  d.top = 51 * 16384;
  if (shape == 1)
    for (int c = 0; c < 65535; ++c) d.cities.push_back({static_cast<int16_t>(c - 32768), 7, 3});
  const int64_t want = static_cast<int64_t>(mb) * kMB - 48 - 14 * static_cast<int64_t>(d.cities.size());
  // Arcs of 1,000 points (4,000 bytes) in groups of up to 1,000 arcs.
  peer_mapdata::TrafficElement e;
  for (int64_t left = want; left > 0;) {
    peer_mapdata::TrafficGroup g;
    g.styleId = 3;
    for (int a = 0; a < 1000 && left > 0; ++a, left -= 4002) {
      peer_mapdata::TrafficArc arc;
      for (int p = 0; p < 1000; ++p) arc.points.push_back({static_cast<int16_t>(p), static_cast<int16_t>(a)});
      g.arcs.push_back(std::move(arc));
    }
    e.groups.push_back(std::move(g));
  }
  d.elements.push_back(std::move(e));
  peer_mapdata::TrafficAnswerDesc a;
  a.records.push_back(peer_mapdata::WriteTrafficRecord(d));
  a.cut = 1;
  answer.record = static_cast<int64_t>(a.records[0].size());
  answer.body = peer_mapdata::WriteTrafficAnswer(a);
  return answer;
}

void BM_TileAnswerSmallChunks(benchmark::State& state) {
  OpenRequest& w = World();
  if (!w.ok) {
    state.SkipWithError("no open request");
    return;
  }
  const Answer& answer = TileAnswer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string& body = answer.body;
  int64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<CZVIDDataset> set = w.NewRequest();
    state.ResumeTiming();
    if (!set) {
      state.SkipWithError("no open request");
      break;
    }
    const unsigned request = set->GetRequestCounter();
    CZVIDAnswerParser& parser = set->GetTempStore().GetParser();
    for (size_t at = 0; at < body.size(); at += kChunk) {
      const size_t n = std::min(kChunk, body.size() - at);
      HJ_TIMED(set->ReceiveData(body.data() + at, static_cast<int>(n), request, 0));
    }
    // Parsed to its last byte but one: counted, measured, not complete.
    const int64_t total = parser.m_nCount == 1 ? parser.m_records[0].total : -1;
    benchmark::DoNotOptimize(total);
    const bool parsed = total == answer.record && parser.m_nComplete == 0;
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
    if (!parsed) {
      state.SkipWithError("the record was not parsed");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("answers not stored");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_TileAnswerSmallChunks)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"shape", "MB"})
    ->Unit(benchmark::kMillisecond);

// An event answer of about mb MB: events of about 120 bytes each.
struct EventAnswer {
  std::string text;
  int events = 0;
};
const EventAnswer& Events(int mb) {
  static std::map<int, EventAnswer> made;
  EventAnswer& a = made[mb];
  if (!a.text.empty()) return a;
  peer_mapdata::TrafficEventScript s;
  s.events.clear();
  const std::string one = peer_mapdata::TrafficLiveService::EventAnswer(s, 131, std::nullopt);
  for (int i = 0; static_cast<int64_t>(a.text.size()) < static_cast<int64_t>(mb) * kMB; ++i) {
    peer_mapdata::TrafficEvent e;
    e.x = 12958000 + i;
    e.y = 4825000 + i;
    e.title = "works " + std::to_string(i);
    e.start = 10;
    e.end = 20;
    s.events.push_back(e);
    if (i % 1000 == 999 || i == 0) a.text = peer_mapdata::TrafficLiveService::EventAnswer(s, 131, std::nullopt);
  }
  a.text = peer_mapdata::TrafficLiveService::EventAnswer(s, 131, std::nullopt);
  a.events = static_cast<int>(s.events.size());
  return a;
}

void BM_EventAnswerParse(benchmark::State& state) {
  _zenmo_vi::CVCMMap::InitTables();
  const EventAnswer& a = Events(static_cast<int>(state.range(0)));
  int64_t done = 0;
  for (auto _ : state) {
    CZVIDDataEVTElement e;
    int error = 0;
    const int r = HJ_TIMED(e.Parse(a.text.c_str(), static_cast<int>(a.text.size()), &error));
    const int labels = e.GetLabelCount();
    benchmark::DoNotOptimize(labels);
    if (r != 0 || labels != a.events) {
      state.SkipWithError("the events did not read");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("answers not read");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.text.size()));
}
BENCHMARK(BM_EventAnswerParse)->Arg(1)->Arg(4)->ArgName("MB")->Unit(benchmark::kMillisecond);

}  // namespace
