// Indoor maps, as ratios in one run: CalcIndoorTileIDs of a 1242 x 2208
// view at level 19 beside a bare double loop over the same cells; a
// description Read beside a bare inflate and DecodeIndoorBuildingMessage of
// the same record; cache hits at capacity 400 beside a bare operator== scan;
// 30-item unit answers fed in 4 KB chunks through the unit store's observer
// into SQLite beside bare Puts of the same records; GetUnitEntity from a
// local set with the index cache cold and warm beside bare pread, inflate
// and CZVDBEntiy::Read of the same blocks; a level-19 Query of the engine
// over a local set beside bare CalcIndoorTileIDs and a sort of its ids.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include "bench/support/timed.h"
#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/ZVDEDataIDR.h"
#include "mapkit/engine/indoor/ZVDEIDRFileStore.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/indoor_set_writer.h"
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
  // Integer division makes the view 620 by 1104 map units: 1242 / 4 is 310 on either side of cx
  // and 2208 / 4 is 552 above and below cy. The top is the larger y, and shift moves the view
  // along x only.
  const int32_t cx = 12958000 + shift, cy = 4825000;
  return CVRect(cx - 1242 / 4, cy + 2208 / 4, cx + 1242 / 4, cy - 2208 / 4);
}

void BM_CalcIndoorTileIDs(benchmark::State& state) {
  CZVDBIDArray out;
  int shift = 0;
  for (auto _ : state) {
    // The step of 97 shares no factor with 4096, so the view passes through 4096 different shifts
    // before one repeats. BM_BareCellLoop steps in the same way, which gives both loops the same
    // series of views.
    const CVRect view = PhoneView(shift = (shift + 97) % 4096);
    HJ_TIMED(CalcIndoorTileIDs(19, &view, &out, 0, 0));
    benchmark::DoNotOptimize(out.GetSize());
  }
  if (out.GetSize() == 0) state.SkipWithError("the view gave no tiles");
}
BENCHMARK(BM_CalcIndoorTileIDs);

// The same cells and index paths with plain integers into a plain vector.
void BM_BareCellLoop(benchmark::State& state) {
  struct Cell {
    int64_t x, y;
    uint32_t p[4];
  };
  std::vector<Cell> out;
  // Far more room than a view needs (it touches two or four cells), so push_back does not
  // reallocate inside the loop; clear() keeps the capacity between iterations.
  out.reserve(500);
  int shift = 0;
  for (auto _ : state) {
    const CVRect v = PhoneView(shift = (shift + 97) % 4096);
    out.clear();
    const int64_t g = -33554432, w4 = 1024;
    // Rounds the left and bottom edges down to a cell border counted from the grid origin g. With
    // shift 97 the left edge is 12957787, which lies 91 past a border, so x0 is 12957696; the
    // bottom edge 4824448 lies 384 past one, so y0 is 4824064.
    const int64_t x0 = v.left - (v.left - g) % w4, y0 = v.bottom - (v.bottom - g) % w4;
    for (int64_t y = y0; y < v.top; y += w4) {
      const int64_t dy = y - g;
      for (int64_t x = x0; x < v.right; x += w4) {
        const int64_t dx = x - g;
        // The path goes from coarse to fine: a square of 524288 units in a grid 128 wide, then
        // three splits into 8 by 8, down to 1024 units. Each part is row times width plus column.
        // For x 12957696 and y 4824064, dx is 46512128 and dy is 38378496, which gives 9432, 13,
        // 37 and 62.
        HJ_TIMED(out.push_back({x,
                       y,
                       {static_cast<uint32_t>(dy / 524288 * 128 + dx / 524288),
                        static_cast<uint32_t>(dy % 524288 / 65536 * 8 + dx % 524288 / 65536),
                        static_cast<uint32_t>(dy % 65536 / 8192 * 8 + dx % 65536 / 8192),
                        static_cast<uint32_t>(dy % 8192 / 1024 * 8 + dx % 8192 / 1024)}}));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out.empty()) state.SkipWithError("the view gave no cells");
}
BENCHMARK(BM_BareCellLoop);

const std::string& DescriptionRecord() {
  // Built on the first call and then kept, so BM_DescriptionRead and BM_BareInflateAndDecode work
  // on the same bytes and neither pays for writing them in its loop.
  static const std::string record = [] {
    peer_mapdata::RecordSchema schema;
    peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(3, 3);
    peer_mapdata::IdrDescription d = city.buildings[0].description;
    // Has to be set, because BM_BareInflateAndDecode inflates whatever follows the 16-byte head of
    // this record.
    d.compress = true;
    return peer_mapdata::WriteIndoorDescription(d, schema);
  }();
  return record;
}

void BM_DescriptionRead(benchmark::State& state) {
  const std::string& r = DescriptionRecord();
  int64_t done = 0;
  for (auto _ : state) {
    CZVDEBaseIDRDes des;
    // A read counts only when it returns the full record length; one shorter or failed read leaves
    // done below the iteration count and marks the run as an error.
    if (HJ_TIMED(des.Read(reinterpret_cast<const unsigned char*>(r.data()), static_cast<int>(r.size()))) ==
        static_cast<int>(r.size()))
      ++done;
    benchmark::DoNotOptimize(des.m_arrFloorOutlines.GetSize());
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("read");
}
BENCHMARK(BM_DescriptionRead);

// The record's body inflated and its message decoded, nothing else.
void BM_BareInflateAndDecode(benchmark::State& state) {
  const std::string& r = DescriptionRecord();
  const auto* bytes = reinterpret_cast<const unsigned char*>(r.data());
  uint32_t stored = 0, raw = 0;
  // The head holds the deflated length at byte 8 and the inflated length at byte 12, and the
  // deflated body starts at byte 16. memcpy reads the lengths without asking for aligned
  // addresses.
  std::memcpy(&stored, bytes + 8, 4);
  std::memcpy(&raw, bytes + 12, 4);
  std::vector<unsigned char> body(raw);
  int64_t inflated = 0, decoded = 0;
  for (auto _ : state) {
    // ZUncompress takes the room in got and leaves the length there, so it is set again for every
    // iteration.
    unsigned long got = raw;
    if (HJ_TIMED(_zenmo_vi::GZipHelper::ZUncompress(body.data(), &got, bytes + 16, stored)) && got == raw) ++inflated;
    int32_t outline = 0, message = 0;
    // Walks the inflated body: the outline's byte length is at 8 and its bytes start at 12; the
    // message length lies 20 bytes after the outline ends. An outline of 80 bytes puts that length
    // at byte 112. The message itself is the tail of the body, hence raw - message below.
    std::memcpy(&outline, body.data() + 8, 4);
    std::memcpy(&message, body.data() + 12 + outline + 20, 4);
    IndoorBuildingMessage m;
    // Cleared before the decode because the release below runs whether or not the decode
    // succeeded, and would otherwise be handed indeterminate bytes. The cast to void* tells the
    // compiler that overwriting a class object bytewise is intended.
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    if (HJ_TIMED(DecodeIndoorBuildingMessage(body.data() + raw - message, message, &m))) ++decoded;
    ReleaseIndoorBuildingMessage(&m);
  }
  if (inflated != static_cast<int64_t>(state.iterations())) state.SkipWithError("inflate");
  if (decoded != static_cast<int64_t>(state.iterations())) state.SkipWithError("decode");
}
BENCHMARK(BM_BareInflateAndDecode);

std::vector<CZVDBID> Keys() {
  std::vector<CZVDBID> keys;
  CZVDBIDArray ids;
  // The area is 20 cells wide and high but does not start on a cell border, so by the arithmetic
  // of BM_BareCellLoop it touches 21 by 21, or 441 cells. That is enough for the 400 keys taken
  // below.
  const CVRect area(12900000, 4830000, 12900000 + 20 * 1024, 4830000 - 20 * 1024);
  CalcIndoorTileIDs(19, &area, &ids, 0, 0);
  for (int i = 0; i < 400 && i < ids.GetSize(); ++i) keys.push_back(ids[i]);
  return keys;
}

void BM_CacheHits(benchmark::State& state) {
  const std::vector<CZVDBID> keys = Keys();
  CZVDEIDRCache cache;
  // The capacity equals the largest number of keys that Keys() returns, so the cache has room for
  // the whole list and every lookup in the loop is expected to hit.
  cache.Init(400);
  for (const CZVDBID& k : keys) cache.Put(&k, std::make_shared<CZVDBBase>());
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    // 131 has no factor in common with 400, so the index visits all 400 keys before it comes back
    // to one, in an order that is neither the order of storing nor its reverse.
    i = (i + 131) % keys.size();
    const auto hit = HJ_TIMED(cache.Get(&keys[i]));
    if (hit) ++hits;
    benchmark::DoNotOptimize(hit.get());
  }
  if (hits != static_cast<int64_t>(state.iterations())) state.SkipWithError("a cached key was missed");
}
BENCHMARK(BM_CacheHits);

void BM_BareEqualityScan(benchmark::State& state) {
  const std::vector<CZVDBID> keys = Keys();
  // A separate copy, so that the scan compares distinct objects and not a key with itself.
  std::vector<CZVDBID> stored(keys);
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    i = (i + 131) % keys.size();
    const CZVDBID* hit = nullptr;
    // Scans from the newest entry back, and k-- > 0 lets an unsigned index stop after 0. With 400
    // distinct keys, a match at index 131 costs 269 comparisons; over a full round the mean is
    // about 200.
    for (size_t k = stored.size(); k-- > 0;)
      if (HJ_TIMED(stored[k] == keys[i])) {
        hit = &stored[k];
        break;
      }
    if (hit != nullptr) ++hits;
    benchmark::DoNotOptimize(hit);
  }
  if (hits != static_cast<int64_t>(state.iterations())) state.SkipWithError("a stored key was missed");
}
BENCHMARK(BM_BareEqualityScan);

}  // namespace

// ---- unit answers into the store ----

// The store with its client given back: requests leave nowhere.
struct BenchUnits : CZVDEDataIDRTMP {
  BenchUnits() {
    // Runs after the base constructor, which may have taken a client from the pool. The pointer is
    // cleared after the release so that this object no longer holds a client the pool can hand to
    // somebody else.
    if (m_pClient && m_pPool) m_pPool->ReleaseClient(m_pClient);
    m_pClient = nullptr;
  }
};

std::string KeyText(const CZVDBID& id) {
  CVString k;
  id.GetIDRKey(k);
  std::string s;
  // Narrows each 16-bit unit to one char, which keeps the key intact only as long as its
  // characters are plain ASCII.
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
    // Round n takes cell n of every building and pairs it with each of the building's floors, so
    // ids spread over the buildings before a second cell of one is used. Buildings with too few
    // cells are passed over, and the inner test stops the list at exactly 30.
    for (int round = 0; ids.size() < 30; ++round)
      for (const auto& b : city.buildings)
        for (const std::string& f : b.floors) {
          const CVRect box(b.x - b.halfWidth, b.y + b.halfHeight, b.x + b.halfWidth, b.y - b.halfHeight);
          CZVDBIDArray cells;
          CalcIndoorTileIDs(19, &box, &cells, 0, 0);
          if (round >= cells.GetSize() || ids.size() >= 30) continue;
          CZVDBID id = cells[round];
          // Unit and floor must be set before the file key is asked for: the cell alone is the
          // same for every floor of a building.
          id.m_strUnitID = b.id.c_str();
          id.m_strFloor = f.c_str();
          ids.push_back(id);
          CVString key;
          id.GetIDRFileKey(key);
          // The 7 is the same number that BM_UnitAnswerThroughObserver puts into
          // cfg.m_version.m_local.didr; change both together.
          records.push_back({key, peer_mapdata::IndoorService::UnitRecord(b, f, 7)});
        }
    std::vector<std::string> keys;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) keys.push_back(KeyText(*it));
    answer = service.Answer("vUnit", keys, std::vector<std::string>(keys.size(), "0"));
  }
};

std::string BenchFolder(const char* name) {
  const std::string root = (std::filesystem::temp_directory_path() / name).string() + "/";
  // Leftovers of an earlier run are deleted first, so a store starts empty. Callers append
  // relative paths, hence the trailing slash, and each benchmark passes a name of its own so that
  // none deletes the folder of another.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

void BM_UnitAnswerThroughObserver(benchmark::State& state) {
  CVComRegistry::Init();
  // Static, because the library may call this function several times while it looks for a suitable
  // iteration count, and the answer need be built just once.
  static UnitAnswer a;
  const std::string root = BenchFolder("bench_indoor_units");
  CZVDEDataCfg cfg;
  cfg.m_version.m_local.didr = 7;
  CVBuffer work;
  CZVDEIDRCache cache;
  cache.Init(8);
  {
    // The inner scope ends the life of units before the folder is removed, and before cfg, work
    // and cache, whose addresses it was given, go away.
    BenchUnits units;
    units.Init(CVString(root.c_str()), CVString(root.c_str()), &cfg, &work, &cache, 2, 2000, 2000);
    std::vector<CZVDBID*> ptrs;
    for (auto& id : a.ids) ptrs.push_back(&id);
    for (auto _ : state) {
      HJ_TIMED(units.Request(ptrs.data(), static_cast<int>(ptrs.size())));
      // The id is read after Request, so that the chunks below carry the number of the request
      // just made.
      _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 25, units.GetRequestId()};
      // Chunks are cut without regard to records, so a record can begin in one and end in a later
      // one. The last chunk is shorter: 10000 bytes arrive as 4096, 4096 and 1808.
      for (size_t at = 0; at < a.answer.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, a.answer.size() - at);
        HJ_TIMED(units.Update(nullptr, _zenmo_vi::vi_map::kHttpData, const_cast<char*>(a.answer.data() + at),
                              static_cast<int>(n), &extra));
      }
    }
    IVDataStorageInterface* stored = units.GetStorage();
    // Looks at the store once, after the loop; the empty test matters because zero records would
    // otherwise satisfy the count.
    if (a.records.empty() || stored == nullptr || stored->GetCount() < static_cast<int>(a.records.size())) {
      state.SkipWithError("the answer's records were not stored");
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
    // The last three arguments repeat those passed to units.Init in BM_UnitAnswerThroughObserver,
    // to keep the two stores comparable.
    store.Open(CVString(root.c_str()), CVString("IDRTempdat"), CVString("fifo"), 2, 2000, 2000);
    // Stored once before, so that every Remove of the loop finds its record.
    for (const auto& r : a.records) store.Put(r.first, r.second.data(), static_cast<int>(r.second.size()));
    size_t put = 0;
    int64_t removed = 0;
    for (auto _ : state) {
      // put starts again in each pass, so its check speaks for the last pass only, while removed
      // adds up over the whole run: ten passes over 30 records must give 300.
      put = 0;
      for (const auto& r : a.records) {
        removed += HJ_TIMED(store.Remove(r.first)) ? 1 : 0;
        if (HJ_TIMED(store.Put(r.first, r.second.data(), static_cast<int>(r.second.size())))) ++put;
      }
    }
    if (put != a.records.size()) state.SkipWithError("a record was not stored");
    if (removed != static_cast<int64_t>(state.iterations() * a.records.size()))
      state.SkipWithError("a stored record was not removed");
    // Counts the bytes of the service's answer and not those of the records, so the rate can be
    // set directly against that of BM_UnitAnswerThroughObserver.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.answer.size()));
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_BareUnitPuts)->Unit(benchmark::kMicrosecond);

// ---- local sets ----

// The city's set as "42" in a data root, the level-19 unit of every
// building's floors, and where each unit's block lies in ".dat".
struct LocalSet {
  std::string root;
  peer_mapdata::IndoorCity city;
  // units and blocks run in parallel: blocks[i] is the offset in the ".dat" file of the block for
  // units[i]. The store benchmarks use the first, the pread benchmark the second.
  std::vector<CZVDBID> units;
  std::vector<size_t> blocks;
  CZVDEDataCfg cfg;
  explicit LocalSet(const char* name) : root(BenchFolder(name)) {
    _zenmo_vi::CVCMMap::InitTables();
    CVComRegistry::Init();
    city = peer_mapdata::SyntheticIndoorCity(1, 6);
    for (const char* d : {"cfg/", "style/", "indoor/", "vmp/idr/", "tmp/", "old/"})
      std::filesystem::create_directories(root + d);
    peer_mapdata::IdrDat dat = peer_mapdata::IndoorCityDat(city, true);
    // The package number matches the "42" under which the set is written below.
    dat.packageId = 42;
    peer_mapdata::IdrDatLayout layout;
    std::vector<std::pair<std::string, std::string>> records;
    for (const auto& b : city.buildings) records.emplace_back(b.id, peer_mapdata::IndoorService::DescriptionRecord(b, 7));
    // WriteIndoorDat also fills layout with the offset of each block, so this call has to come
    // before the lookups with layout.at.
    peer_mapdata::WriteIndoorSet(root + "vmp/idr/", "42",
                                 peer_mapdata::IndoorSet(peer_mapdata::WriteIndoorDat(dat, &layout), records));
    int div[8];
    for (int i = 0; i < 8; ++i) div[i] = dat.layers[1].divisions[i];
    for (const auto& b : city.buildings) {
      const CVRect box(b.x - b.halfWidth, b.y + b.halfHeight, b.x + b.halfWidth, b.y - b.halfHeight);
      CZVDBIDArray cells;
      CalcIndoorTileIDs(19, &box, &cells, 0, 0);
      for (const std::string& f : b.floors) {
        // One cell per building is enough: the first cell is paired with each floor, so the number
        // of units is the sum of the buildings' floors.
        CZVDBID id = cells[0];
        id.m_strUnitID = b.id.c_str();
        id.m_strFloor = f.c_str();
        units.push_back(id);
        const CVRect& r = id.m_rectBound;
        // The path is counted within the city's bounds and the divisions of layer 1, from the
        // cell's left bottom corner; it is not the world-wide path of BM_BareCellLoop. The layout
        // key reads "data1/", four path numbers, the building id and the floor.
        const auto p = peer_mapdata::IndoorGridPath(city.bounds, div, r.left, r.bottom);
        const std::string key = "data1/" + std::to_string(p[0]) + "/" + std::to_string(p[1]) + "/" +
                                std::to_string(p[2]) + "/" + std::to_string(p[3]) + "/" + b.id + "/" + f;
        blocks.push_back(layout.at(key));
      }
    }
    cfg.Init(CVString((root + "cfg/").c_str()), CVString((root + "style/").c_str()),
             CVString((root + "indoor/").c_str()), CVString((root + "vmp/").c_str()), CVString((root + "tmp/").c_str()));
  }
  // Objects that use the folder or cfg must be declared after the LocalSet, so that they are
  // destroyed before this runs.
  ~LocalSet() { std::filesystem::remove_all(root); }
};

void UnitsFromSet(benchmark::State& state, bool cold) {
  LocalSet set(cold ? "bench_indoor_set_cold" : "bench_indoor_set_warm");
  CVBuffer buffer;
  CZVDEIDRFileStore store;
  if (!store.Init(CVString((set.root + "vmp/").c_str()), CVString((set.root + "old/").c_str()), &set.cfg, &buffer,
                  400)) {
    state.SkipWithError("file store");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    if (cold) {
      // The frame is reset once per pass, not per unit, and under its lock. The guard's scope
      // closes before the reads, so the lock is free again when GetUnitEntity is called.
      _zenmo_vi::CVMutexGuard g(store.GetFrameLock());
      store.GetFrame().Reset();
    }
    for (const CZVDBID& id : set.units) {
      auto unit = HJ_TIMED(store.GetUnitEntity(&id));
      if (unit) ++read;
      benchmark::DoNotOptimize(unit);
    }
  }
  // The empty test is needed because zero reads of zero units would pass the comparison.
  if (set.units.empty() || read != static_cast<int64_t>(state.iterations() * set.units.size()))
    state.SkipWithError("a unit was not read");
  state.counters["units"] = static_cast<double>(set.units.size());
}
void BM_SetUnitEntityCold(benchmark::State& state) { UnitsFromSet(state, true); }
void BM_SetUnitEntityWarm(benchmark::State& state) { UnitsFromSet(state, false); }
BENCHMARK(BM_SetUnitEntityCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetUnitEntityWarm)->Unit(benchmark::kMicrosecond);

// The same blocks: pread of head and data, inflate, the entity read.
void BM_BarePreadInflateRead(benchmark::State& state) {
  LocalSet set("bench_indoor_set_bare");
  const int fd = ::open((set.root + "vmp/idr/42.dat").c_str(), O_RDONLY);
  std::vector<unsigned char> block(1 << 20), raw(1 << 20);
  size_t read = 0;
  for (auto _ : state) {
    read = 0;
    for (size_t at : set.blocks) {
      // Asks for a full megabyte, since the block's length is not known yet; near the end of the
      // file less comes back. The head needs 40 bytes, and a failed open or read gives -1, which
      // also ends the pass and leaves read too low.
      if (HJ_TIMED(::pread(fd, block.data(), block.size(), static_cast<off_t>(at))) < 40) break;
      // n is the length of the entity's data, c its deflated length; c equal to 0 means the data
      // is stored as it is and is read straight from byte 40.
      const uint32_t n = ZVDBReadU32(block.data() + 32), c = ZVDBReadU32(block.data() + 36);
      // Set for each block, because uncompress takes the buffer's room from got and writes the
      // inflated length back into it.
      uLongf got = raw.size();
      // Inflated to the length the head gives, or the block was not read.
      const bool whole = !c || (HJ_TIMED(::uncompress(raw.data(), &got, block.data() + 40, c)) == Z_OK && got == n);
      CZVDBEntiy e;
      const unsigned used = HJ_TIMED(e.Read(c ? raw.data() : block.data() + 40, n, 1000));
      if (whole && used != 0) ++read;
      benchmark::DoNotOptimize(used);
    }
  }
  if (read == 0 || read != set.blocks.size()) state.SkipWithError("a unit was not read");
  ::close(fd);
  state.counters["units"] = static_cast<double>(set.blocks.size());
}
BENCHMARK(BM_BarePreadInflateRead)->Unit(benchmark::kMicrosecond);

// A phone view over the set's buildings at level 19, a new bound each time.
tagMapQuadrangle SetView(const peer_mapdata::IndoorCity& city, int shift) {
  // The view is centred on the second building and moved right by shift alone. At shift 97 it
  // spans from 213 units left of the centre to 407 right of it; at large shifts it can leave the
  // building behind.
  const auto& b = city.buildings[1];
  return tagMapQuadrangle::FromRect(
      CVRect(b.x - 1242 / 4 + shift, b.y + 2208 / 4, b.x + 1242 / 4 + shift, b.y - 2208 / 4));
}

void BM_EngineQuery19(benchmark::State& state) {
  LocalSet set("bench_indoor_query");
  CVBuffer buffer;
  buffer.AllocBuffer(0x40000);
  auto* engine = new CZVDEDataIDR();
  // This reference is given back on both ways out, after a failed Init and after the loop, while
  // buffer and set, which the engine was given, still exist.
  engine->AddRef();
  const CVString r((set.root).c_str());
  if (!engine->Init(r + "cfg/", r + "vmp/", r + "tmp/", r + "old/", &set.cfg, &buffer, 400, 400, 2, 2000, 0)) {
    state.SkipWithError("engine");
    engine->Release();
    return;
  }
  int shift = 0;
  int64_t listed = 0;  // some views fall beside the building
  for (auto _ : state) {
    const tagMapQuadrangle v = SetView(set.city, shift = (shift + 97) % 4096);
    CZVDBIDArray out;
    benchmark::DoNotOptimize(HJ_TIMED(engine->Query(19, &v, &out, 0, nullptr)));
    listed += out.GetSize();
  }
  engine->Release();
  if (listed == 0) state.SkipWithError("the query listed no tiles");
}
BENCHMARK(BM_EngineQuery19)->Unit(benchmark::kMicrosecond);

void BM_BareCalcAndSort(benchmark::State& state) {
  // The same arguments as in LocalSet, so SetView yields the views that BM_EngineQuery19 queries,
  // without writing a set to disk.
  const peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(1, 6);
  int shift = 0;
  size_t sorted = 0;
  int64_t ordered = 0;
  for (auto _ : state) {
    const tagMapQuadrangle v = SetView(city, shift = (shift + 97) % 4096);
    const CVRect bound = v.GetBound();
    CZVDBIDArray out;
    HJ_TIMED(CalcIndoorTileIDs(19, &bound, &out, 0, 0));
    const int64_t cx = bound.left + (bound.right - bound.left) / 2, cy = bound.bottom + (bound.top - bound.bottom) / 2;
    std::vector<std::pair<int64_t, int>> order;
    for (int i = 0; i < out.GetSize(); ++i) {
      const CVRect& c = out[i].m_rectBound;
      // Orders by the sum of the x and y distances between centres. For a view centred on (1000,
      // 1000), a cell from 0 to 1024 has its centre at 512 and a distance of 488 + 488 = 976. The
      // index in second place breaks ties, so equal distances keep a fixed order.
      order.push_back({std::llabs(cx - (c.left + c.right) / 2) + std::llabs(cy - (c.bottom + c.top) / 2), i});
    }
    HJ_TIMED(std::sort(order.begin(), order.end()));
    benchmark::DoNotOptimize(order.data());
    sorted = order.size();
    ordered += std::is_sorted(order.begin(), order.end()) ? 1 : 0;
  }
  if (sorted == 0) state.SkipWithError("the view gave no tiles");
  if (ordered != static_cast<int64_t>(state.iterations())) state.SkipWithError("the ids were not sorted");
}
BENCHMARK(BM_BareCalcAndSort)->Unit(benchmark::kMicrosecond);

// Supplies main for the program; the other benchmark files here only register themselves and
// define none.
BENCHMARK_MAIN();
