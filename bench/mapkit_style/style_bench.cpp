// The style engine's per-frame costs: GetStyle of a city's style ids at
// levels 11 to 19 in style mode 3 (each with the overlay row), per call and
// inside a hold, beside a bare hash lookup of (level, id, kind); and reading
// every entry of a 2 MB resource pack beside pread of the same ranges of one
// open file; GetStyle of the same ids with a custom style beside without
// one. The pairs alternate in one run; "ratio" compares them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/control/VStyle.h"
#include "testing/peers/mapdata/style_writer.h"

namespace {

using namespace _zenmo_framework;
using Clock = std::chrono::steady_clock;

// Sets both the ids written to the generated files and the ids looked up, 0 to 399, so the two
// stay in step.
constexpr int kIds = 400;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The generated folder, removed when the run ends.
struct TempFolder {
  std::string path;
  ~TempFolder() {
    // The guard keeps remove_all() away from an empty path. The one instance is a function-local
    // static, so this runs at normal exit, after the benchmarks.
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// Writes every input file on the first call and returns the same path afterwards, so all engines
// and the pack benchmark read one set of files.
std::string Folder() {
  static TempFolder folder{[] {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char tmpl[] = "/tmp/hj_style_bench_XXXXXX";
    std::string f = mkdtemp(tmpl);
    // File names are appended directly to the path, so it must end in a slash.
    f += "/";
    peer_mapdata::RecordSchema schema;
    // Row 0 has a cell for every id; row 17 has one for every fifth id from 1 (1, 6, ... 396),
    // which is 80 ids at each level.
    for (int row : {0, 17}) {
      peer_mapdata::StyleRowDesc desc;
      for (int level = 0; level < 20; ++level) {
        std::vector<peer_mapdata::StyleCellDesc> cells;
        // A cell names three records. Id 7 gives 22, 23 and 21, which by the remainder of 3 below
        // are a PolygonStyle, a PointTextStyle and a LineStyle. The last id, 399, reaches record
        // 1199, the last one written, so no cell points at a missing record.
        for (uint32_t id = (row == 17 ? 1 : 0); id < kIds; id += (row == 17 ? 5 : 1))
          cells.push_back({id, {id * 3 + 1, id * 3 + 2, id * 3}});
        desc.levels.push_back(cells);
      }
      for (int32_t id = 0; id < kIds * 3; ++id)
        desc.records.push_back({id % 3 == 0 ? "LineStyle" : id % 3 == 1 ? "PolygonStyle" : "PointTextStyle", id,
                                {{2, id}}, {}, {}});
      // The engine's own function names the file, so writer and reader agree. The temporary stream
      // closes at the end of the statement, which leaves the file complete before anything opens
      // it.
      std::ofstream(f + StyleRowFileName(row), std::ios::binary)
          << peer_mapdata::WriteStyleRow(desc, schema);
    }
    peer_mapdata::PackDesc pack;
    // The four tables are present but empty. This assignment replaces the whole entry list, so the
    // icons must be added after it.
    pack.entries = peer_mapdata::StyleTables(nlohmann::json::array(), nlohmann::json::array(),
                                             nlohmann::json::array(), nlohmann::json::array());
    // 512 entries of 4096 bytes make the 2 MB of the pack.
    for (int i = 0; i < 512; ++i) pack.entries.push_back({"icon" + std::to_string(i), std::string(4096, 'x')});
    std::ofstream(f + "ResPack.rs", std::ios::binary) << peer_mapdata::WritePack(pack);
    // A custom style over a third of the ids: water fills, highway lines
    // and their labels.
    nlohmann::json index = nlohmann::json::object();
    // Each feature starts with an empty list, so features that get no ids below are still present
    // in the index.
    for (const char* name : {"land", "green", "water", "building", "manmade", "boundary", "highway", "arterial",
                             "local", "railway", "subway", "roadlabel", "districtlabel", "highwaylabel",
                             "arteriallabel", "locallabel", "poilabel"})
      index[name] = nlohmann::json::array();
    // Every third id is split by parity: 3 goes to water, 6 to highway.
    for (int id = 0; id < kIds; id += 3) index[id % 2 ? "water" : "highway"].push_back(id);
    // These ids (1, 7, 13, ...) leave remainder 1 when divided by 3, so none is also in the water
    // or highway lists.
    for (int id = 1; id < kIds; id += 6) index["highwaylabel"].push_back(id);
    std::ofstream(f + "CustomIndex") << index.dump();
    std::ofstream(f + "custom.json")
        << R"([{"featureType":"water","elementType":"geometry.fill","stylers":{"color":"#0a141e"}},
               {"featureType":"highway","elementType":"all","stylers":{"color":"#ff0000"}},
               {"featureType":"poilabel","elementType":"labels.text.stroke","stylers":{"visibility":"off"}}])";
    return f;
  }()};
  return folder.path;
}

// Gives the caller an engine of its own, which the caller must Release(). The paths are set before
// EnsureLoaded(), and that call comes before the return so that its loading stays out of the timed
// loops.
CVStyle* Engine(bool custom = false) {
  IVInterface* out = nullptr;
  CVStyle::CreateInstance(CVString(kStyleInterface), &out);
  // Casts down one interface at a time. Neither step is checked; both rely on CreateInstance()
  // having been asked for kStyleInterface.
  auto* style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  style->SetInstanceType(kStyleInstanceBase);
  style->SetStylePath(CVString(Folder().c_str()), 160, 0, 1.0f);
  if (custom) style->SetCustomStylePath(CVString((Folder() + "custom.json").c_str()));
  style->EnsureLoaded();
  return style;
}

void BM_GetStyleRatio(benchmark::State& state) {
  const bool held = state.range(0) != 0;
  CVStyle* style = Engine();
  // The key packs level from bit 40, id from bit 8 and kind in the low bits; with ids below 400
  // and kinds 1 and 2 the fields cannot overlap. The map holds 9 x 400 x 2 = 7200 entries, of
  // which a pass looks up 3600.
  std::unordered_map<uint64_t, int> bare;
  for (uint64_t level = 11; level <= 19; ++level)
    for (uint64_t id = 0; id < kIds; ++id)
      for (uint64_t kind = 1; kind <= 2; ++kind) bare[(level << 40) | (id << 8) | kind] = 1;
  double engineTime = 0, bareTime = 0;
  int64_t found = 0, bareFound = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      // With held = 0 the pointer is empty and no hold is taken. The enclosing block ends before
      // t1 is read, so taking and dropping the hold both count as engine time.
      std::unique_ptr<CStyleHold> hold(held ? new CStyleHold(style) : nullptr);
      for (int level = 11; level <= 19; ++level) {
        for (uint32_t id = 0; id < kIds; ++id) {
          // The kind follows the id's parity: id 6 asks for kind 1, id 7 for kind 2. The bare
          // lookup uses the same rule. A null result is tolerated here; only a run that finds
          // nothing at all fails.
          tagStyleBase* s = HJ_TIMED(style->GetStyle(id, level, 1 + static_cast<int>(id % 2), 0, 3));
          if (s != nullptr) ++found;
          benchmark::DoNotOptimize(s);
        }
      }
    }
    // One reading ends the engine's share and starts the bare one. Alternating them in each pass
    // exposes both to the same changes in machine load.
    const auto t1 = Clock::now();
    for (uint64_t level = 11; level <= 19; ++level) {
      for (uint64_t id = 0; id < kIds; ++id) {
        // One hash lookup, as find is; its count is what the check reads.
        const size_t hits = HJ_TIMED(bare.count((level << 40) | (id << 8) | (1 + id % 2)));
        benchmark::DoNotOptimize(hits);
        bareFound += static_cast<int64_t>(hits);
      }
    }
    const auto t2 = Clock::now();
    engineTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
  }
  style->Release();
  if (found == 0) state.SkipWithError("no style was found");
  if (bareFound != static_cast<int64_t>(state.iterations()) * 9 * kIds) state.SkipWithError("a bare lookup missed");
  // kAvgIterations divides the total by the iterations, so this is microseconds per pass of 3600
  // lookups, not per lookup.
  state.counters["engine_us"] = benchmark::Counter(engineTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(bareTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareTime > 0 ? engineTime / bareTime : 0;
}
BENCHMARK(BM_GetStyleRatio)->Arg(0)->Arg(1)->ArgName("held");

// The custom style is written into the records as their rows load: lookups
// of a customised set cost what plain ones do.
void BM_GetStyleCustomRatio(benchmark::State& state) {
  CVStyle* custom = Engine(true);
  CVStyle* plain = Engine(false);
  int64_t customFound = 0, plainFound = 0;
  // One routine serves both engines, so they are asked for the same ids, levels and kinds in the
  // same order.
  auto lookups = [&](CVStyle* style, int64_t& found) {
    for (int level = 11; level <= 19; ++level) {
      for (uint32_t id = 0; id < kIds; ++id) {
        tagStyleBase* s = style->GetStyle(id, level, 1 + static_cast<int>(id % 2), 0, 3);
        if (s != nullptr) ++found;
        benchmark::DoNotOptimize(s);
      }
    }
  };
  double customTime = 0, plainTime = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HJ_TIMED(lookups(custom, customFound));
    const auto t1 = Clock::now();
    HJ_TIMED(lookups(plain, plainFound));
    const auto t2 = Clock::now();
    customTime += Seconds(t0, t1);
    plainTime += Seconds(t1, t2);
  }
  // The custom set recolours records; it finds what the plain one does.
  if (customFound == 0 || plainFound != customFound) state.SkipWithError("no style was found");
  // Read while the engine is still held; custom must not be used after its Release().
  state.counters["custom_writes"] = custom->CustomWriteCount();
  custom->Release();
  plain->Release();
  state.counters["custom_us"] = benchmark::Counter(customTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["plain_us"] = benchmark::Counter(plainTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = plainTime > 0 ? customTime / plainTime : 0;
}
BENCHMARK(BM_GetStyleCustomRatio);

void BM_ReadEntryRatio(benchmark::State& state) {
  CResPack pack;
  const std::string path = Folder() + "ResPack.rs";
  if (pack.Open(CVString(path.c_str())) != CResPack::kOpened) return state.SkipWithError("no pack");
  // Names and lengths are prepared before timing, in the same order, so the loops below measure
  // only the reads.
  std::vector<CVString> names;
  for (const std::string& n : pack.GetNames()) names.emplace_back(n.c_str());
  std::vector<int64_t> lengths;
  for (const CVString& n : names) lengths.push_back(pack.EntrySize(n));
  // Must hold the longest entry, because the bare read is given each entry's own length. An icon
  // needs 4096 bytes.
  std::vector<char> buffer(8192);
  const int fd = open(path.c_str(), O_RDONLY);
  double packTime = 0, bareTime = 0;
  int64_t entriesRead = 0, bareBytes = 0, packBytes = 0;
  for (int64_t length : lengths) packBytes += length;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const CVString& n : names) {
      const bool read = HJ_TIMED(pack.ReadEntry(n, buffer.data(), 8192));
      entriesRead += read ? 1 : 0;
      benchmark::DoNotOptimize(read);
    }
    const auto t1 = Clock::now();
    // The bare walk takes the data to start at 46 plus the index length and to lie in GetNames()
    // order without gaps, so each offset is the previous one plus that entry's length.
    int64_t offset = 46 + pack.GetIndexLength();
    for (int64_t length : lengths) {
      const ssize_t got = HJ_TIMED(pread(fd, buffer.data(), static_cast<size_t>(length), offset));
      benchmark::DoNotOptimize(got);
      // A short read adds too little and a failed one adds -1, so either makes the total miss
      // passes x packBytes below.
      bareBytes += got;
      offset += length;
    }
    const auto t2 = Clock::now();
    packTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
  }
  close(fd);
  const int64_t passes = static_cast<int64_t>(state.iterations());
  if (names.empty() || entriesRead != passes * static_cast<int64_t>(names.size()))
    state.SkipWithError("an entry was not read");
  if (bareBytes != passes * packBytes) state.SkipWithError("a bare read was short");
  state.counters["pack_us"] = benchmark::Counter(packTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(bareTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareTime > 0 ? packTime / bareTime : 0;
}
BENCHMARK(BM_ReadEntryRatio);

}  // namespace

// Supplies main(), so another file linked into the same program must not use it too.
BENCHMARK_MAIN();
