// Indoor maps, as ratios in one run: CalcIndoorTileIDs of a 1242 x 2208
// view at level 19 beside a bare double loop over the same cells; a
// description Read beside a bare inflate and DecodeIndoorBuildingMessage of
// the same record; cache hits at capacity 400 beside a bare operator== scan;
// 30-item unit answers fed in 4 KB chunks through the unit store's observer
// into SQLite beside bare Puts of the same records.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/ZVDEDataIDRTMP.h"
#include "mapkit/engine/indoor/ZVDEIDRCache.h"
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/util/gzip/GZipHelper.h"
#include "testing/peers/mapdata/indoor_service.h"
#include "testing/peers/mapdata/indoor_writer.h"
#include "mapkit/engine/services/com/VComRegistry.h"

#include <filesystem>

using namespace _zenmo_framework;

namespace {

// 1242 x 2208 pixels at level 19: half a map unit per pixel.
CVRect PhoneView(int shift) {
  const int32_t cx = 12958000 + shift, cy = 4825000;
  return CVRect(cx - 1242 / 4, cy + 2208 / 4, cx + 1242 / 4, cy - 2208 / 4);
}

void BM_CalcIndoorTileIDs(benchmark::State& state) {
  CZVDBIDArray out;
  int shift = 0;
  for (auto _ : state) {
    const CVRect view = PhoneView(shift = (shift + 97) % 4096);
    CalcIndoorTileIDs(19, &view, &out, 0, 0);
    benchmark::DoNotOptimize(out.GetSize());
  }
}
BENCHMARK(BM_CalcIndoorTileIDs);

// The same cells and index paths with plain integers into a plain vector.
void BM_BareCellLoop(benchmark::State& state) {
  struct Cell {
    int64_t x, y;
    uint32_t p[4];
  };
  std::vector<Cell> out;
  out.reserve(500);
  int shift = 0;
  for (auto _ : state) {
    const CVRect v = PhoneView(shift = (shift + 97) % 4096);
    out.clear();
    const int64_t g = -33554432, w4 = 1024;
    const int64_t x0 = v.left - (v.left - g) % w4, y0 = v.bottom - (v.bottom - g) % w4;
    for (int64_t y = y0; y < v.top; y += w4) {
      const int64_t dy = y - g;
      for (int64_t x = x0; x < v.right; x += w4) {
        const int64_t dx = x - g;
        out.push_back({x,
                       y,
                       {static_cast<uint32_t>(dy / 524288 * 128 + dx / 524288),
                        static_cast<uint32_t>(dy % 524288 / 65536 * 8 + dx % 524288 / 65536),
                        static_cast<uint32_t>(dy % 65536 / 8192 * 8 + dx % 65536 / 8192),
                        static_cast<uint32_t>(dy % 8192 / 1024 * 8 + dx % 8192 / 1024)}});
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareCellLoop);

const std::string& DescriptionRecord() {
  static const std::string record = [] {
    peer_mapdata::RecordSchema schema;
    peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(3, 3);
    peer_mapdata::IdrDescription d = city.buildings[0].description;
    d.compress = true;
    return peer_mapdata::WriteIndoorDescription(d, schema);
  }();
  return record;
}

void BM_DescriptionRead(benchmark::State& state) {
  const std::string& r = DescriptionRecord();
  for (auto _ : state) {
    CZVDEBaseIDRDes des;
    if (des.Read(reinterpret_cast<const unsigned char*>(r.data()), static_cast<int>(r.size())) !=
        static_cast<int>(r.size()))
      state.SkipWithError("read");
    benchmark::DoNotOptimize(des.m_arrFloorOutlines.GetSize());
  }
}
BENCHMARK(BM_DescriptionRead);

// The record's body inflated and its message decoded, nothing else.
void BM_BareInflateAndDecode(benchmark::State& state) {
  const std::string& r = DescriptionRecord();
  const auto* bytes = reinterpret_cast<const unsigned char*>(r.data());
  uint32_t stored = 0, raw = 0;
  std::memcpy(&stored, bytes + 8, 4);
  std::memcpy(&raw, bytes + 12, 4);
  std::vector<unsigned char> body(raw);
  for (auto _ : state) {
    unsigned long got = raw;
    _zenmo_vi::GZipHelper::ZUncompress(body.data(), &got, bytes + 16, stored);
    int32_t outline = 0, message = 0;
    std::memcpy(&outline, body.data() + 8, 4);
    std::memcpy(&message, body.data() + 12 + outline + 20, 4);
    IndoorBuildingMessage m;
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    if (!DecodeIndoorBuildingMessage(body.data() + raw - message, message, &m)) state.SkipWithError("decode");
    ReleaseIndoorBuildingMessage(&m);
  }
}
BENCHMARK(BM_BareInflateAndDecode);

std::vector<CZVDBID> Keys() {
  std::vector<CZVDBID> keys;
  CZVDBIDArray ids;
  const CVRect area(12900000, 4830000, 12900000 + 20 * 1024, 4830000 - 20 * 1024);
  CalcIndoorTileIDs(19, &area, &ids, 0, 0);
  for (int i = 0; i < 400 && i < ids.GetSize(); ++i) keys.push_back(ids[i]);
  return keys;
}

void BM_CacheHits(benchmark::State& state) {
  const std::vector<CZVDBID> keys = Keys();
  CZVDEIDRCache cache;
  cache.Init(400);
  for (const CZVDBID& k : keys) cache.Put(&k, std::make_shared<CZVDBBase>());
  size_t i = 0;
  for (auto _ : state) {
    i = (i + 131) % keys.size();
    benchmark::DoNotOptimize(cache.Get(&keys[i]).get());
  }
}
BENCHMARK(BM_CacheHits);

void BM_BareEqualityScan(benchmark::State& state) {
  const std::vector<CZVDBID> keys = Keys();
  std::vector<CZVDBID> stored(keys);
  size_t i = 0;
  for (auto _ : state) {
    i = (i + 131) % keys.size();
    const CZVDBID* hit = nullptr;
    for (size_t k = stored.size(); k-- > 0;)
      if (stored[k] == keys[i]) {
        hit = &stored[k];
        break;
      }
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_BareEqualityScan);

}  // namespace

// ---- unit answers into the store ----

// The store with its client given back: requests leave nowhere.
struct BenchUnits : CZVDEDataIDRTMP {
  BenchUnits() {
    if (m_pClient && m_pPool) m_pPool->ReleaseClient(m_pClient);
    m_pClient = nullptr;
  }
};

std::string KeyText(const CZVDBID& id) {
  CVString k;
  id.GetIDRKey(k);
  std::string s;
  for (int i = 0; i < k.GetLength(); ++i) s.push_back(static_cast<char>(k[i]));
  return s;
}

// 30 unit ids of the city's buildings (level 19 cells, every floor), the
// answer to them as the request sends them (last first), and the records.
struct UnitAnswer {
  std::vector<CZVDBID> ids;
  std::string answer;
  std::vector<std::pair<CVString, std::string>> records;  // file key, record
  UnitAnswer() {
    peer_mapdata::IndoorService service;
    const peer_mapdata::IndoorCity city = service.City();
    for (int round = 0; ids.size() < 30; ++round)
      for (const auto& b : city.buildings)
        for (const std::string& f : b.floors) {
          const CVRect box(b.x - b.halfWidth, b.y + b.halfHeight, b.x + b.halfWidth, b.y - b.halfHeight);
          CZVDBIDArray cells;
          CalcIndoorTileIDs(19, &box, &cells, 0, 0);
          if (round >= cells.GetSize() || ids.size() >= 30) continue;
          CZVDBID id = cells[round];
          id.m_strUnitID = b.id.c_str();
          id.m_strFloor = f.c_str();
          ids.push_back(id);
          CVString key;
          id.GetIDRFileKey(key);
          records.push_back({key, peer_mapdata::IndoorService::UnitRecord(b, f, 7)});
        }
    std::vector<std::string> keys;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) keys.push_back(KeyText(*it));
    answer = service.Answer("vUnit", keys, std::vector<std::string>(keys.size(), "0"));
  }
};

std::string BenchFolder(const char* name) {
  const std::string root = (std::filesystem::temp_directory_path() / name).string() + "/";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

void BM_UnitAnswerThroughObserver(benchmark::State& state) {
  CVComRegistry::Init();
  static UnitAnswer a;
  const std::string root = BenchFolder("bench_indoor_units");
  CZVDEDataCfg cfg;
  cfg.m_version.m_local.didr = 7;
  CVBuffer work;
  CZVDEIDRCache cache;
  cache.Init(8);
  {
    BenchUnits units;
    units.Init(CVString(root.c_str()), CVString(root.c_str()), &cfg, &work, &cache, 2, 2000, 2000);
    std::vector<CZVDBID*> ptrs;
    for (auto& id : a.ids) ptrs.push_back(&id);
    for (auto _ : state) {
      units.Request(ptrs.data(), static_cast<int>(ptrs.size()));
      _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 25, units.GetRequestId()};
      for (size_t at = 0; at < a.answer.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, a.answer.size() - at);
        units.Update(nullptr, _zenmo_vi::vi_map::kHttpData, const_cast<char*>(a.answer.data() + at),
                     static_cast<int>(n), &extra);
      }
    }
    state.counters["records"] = static_cast<double>(a.records.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.answer.size()));
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_UnitAnswerThroughObserver)->Unit(benchmark::kMicrosecond);

// The same records with Remove and Put into a store opened the same way.
void BM_BareUnitPuts(benchmark::State& state) {
  CVComRegistry::Init();
  static UnitAnswer a;
  const std::string root = BenchFolder("bench_indoor_puts");
  {
    CVDataStorage store;
    store.SetEngine(CVString("sqlite"));
    store.Open(CVString(root.c_str()), CVString("IDRTempdat"), CVString("fifo"), 2, 2000, 2000);
    for (auto _ : state) {
      for (const auto& r : a.records) {
        store.Remove(r.first);
        store.Put(r.first, r.second.data(), static_cast<int>(r.second.size()));
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.answer.size()));
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_BareUnitPuts)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
