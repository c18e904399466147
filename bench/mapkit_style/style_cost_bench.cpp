// Readers of downloaded style data at 1 and 4 MB: a resource pack's index
// (opened, and merged with a one-entry update), the four JSON style tables
// of a pack, and a custom style index of one long id list. Each figure is
// one reader; the time should grow about four times from 1 to 4 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/support/timed.h"
#include "mapkit/engine/control/CustomStyle.h"
#include "mapkit/engine/control/ResPack.h"
#include "mapkit/engine/control/VStyle.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;

// The generated files' folder, in the sandbox.
const std::string& Folder() {
  // Made once per process, so the files of one benchmark remain while the others run. The slash is
  // added because callers append names directly.
  static const std::string folder = [] {
    return testsupport::FreshDir("style_cost") + "/";
  }();
  return folder;
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// file is complete when a reader opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A pack whose index is about megabytes long: one-byte entries.
int PackEntries(int64_t megabytes) { return static_cast<int>((megabytes << 20) / 26); }

// Names are the prefix and a counter, so entries within a pack are distinct, and packs with
// different prefixes such as "e" and "new" share no names.
std::string PackOf(int entries, int version, int ua, const char* prefix) {
  peer_mapdata::PackDesc d;
  d.version = version;
  d.format = 1;
  d.ua = ua;
  for (int i = 0; i < entries; ++i) d.entries.push_back({prefix + std::to_string(i), "x"});
  return peer_mapdata::WritePack(d);
}

// Pack files by size, written once.
const std::string& InstalledPack(int64_t megabytes) {
  static std::map<int64_t, std::string> paths;
  // operator[] inserts an empty path for a new size, and empty means not written yet. References
  // into a std::map survive later insertions, so callers may keep the one returned.
  std::string& path = paths[megabytes];
  if (path.empty()) {
    path = Folder() + "installed" + std::to_string(megabytes) + ".rs";
    WriteFile(path, PackOf(PackEntries(megabytes), 1, 1, "e"));
  }
  return path;
}

void BM_ResPackOpen(benchmark::State& state) {
  const std::string& path = InstalledPack(state.range(0));
  const CVString name(path.c_str());
  // 40329 entries for 1 MB and 161319 for 4 MB. A pack that opens with fewer does not count as a
  // success.
  const int entries = PackEntries(state.range(0));
  int opened = 0;
  for (auto _ : state) {
    // A new object each pass, so the index is read from the file again every time.
    CResPack pack;
    const int result = HJ_TIMED(pack.Open(name));
    benchmark::DoNotOptimize(result);
    if (result == CResPack::kOpened && pack.GetEntryCount() == entries) ++opened;
  }
  if (opened != static_cast<int>(state.iterations())) state.SkipWithError("the pack did not open whole");
}
BENCHMARK(BM_ResPackOpen)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ResPackMerge(benchmark::State& state) {
  // This file is written once and shared with BM_ResPackOpen, so a merge has to leave it unchanged
  // for the next pass.
  const std::string& installed = InstalledPack(state.range(0));
  const std::string update = Folder() + "update.rs", merged = Folder() + "merged.rs";
  // Version 2 against the installed pack's 1, with the same ua. Its one entry, "new0", is not
  // among "e0", "e1" and so on, so the merged pack must hold exactly one entry more.
  const std::string updateBytes = PackOf(1, 2, 1, "new");
  const int entries = PackEntries(state.range(0));
  int whole = 0;
  for (auto _ : state) {
    // Restoring the input files is kept out of the measured time.
    state.PauseTiming();
    WriteFile(update, updateBytes);  // a merge takes the update away
    // Without this, the output of an earlier pass could make a merge that wrote nothing look
    // successful. On the first pass there may be nothing to remove, and the result is ignored.
    std::remove(merged.c_str());
    state.ResumeTiming();
    const bool done = HJ_TIMED(CResPack::Merge(CVString(installed.c_str()), CVString(update.c_str()),
                                               CVString(merged.c_str())));
    benchmark::DoNotOptimize(done);
    state.PauseTiming();
    CResPack out;
    // The merged file is opened only if the merge reported success, and the check runs with the
    // timer paused.
    if (done && out.Open(CVString(merged.c_str())) == CResPack::kOpened && out.GetEntryCount() == entries + 1) ++whole;
    state.ResumeTiming();
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the merged pack lacks entries");
}
BENCHMARK(BM_ResPackMerge)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The four tables, point.sty holding about megabytes of records.
int PointRecords(int64_t megabytes) { return static_cast<int>((megabytes << 20) / 50); }

void BM_StyleTablesLoad(benchmark::State& state) {
  // 20971 records for 1 MB and 83886 for 4 MB.
  const int points = PointRecords(state.range(0));
  const std::string path = Folder() + "tables" + std::to_string(state.range(0)) + ".rs";
  {
    nlohmann::json table = nlohmann::json::array();
    // Ids run without gaps, so the last must be points - 1, which the loop checks. srcID repeats
    // from 0 to 96: record 100 gets 3.
    for (int i = 0; i < points; ++i) table.push_back({{"id", i}, {"srcID", i % 97}, {"width", 8}, {"height", 9}});
    peer_mapdata::PackDesc d;
    // The other three tables stay empty, so the load time follows the point records.
    d.entries = peer_mapdata::StyleTables(table, nlohmann::json::array(), nlohmann::json::array(),
                                          nlohmann::json::array());
    WriteFile(path, peer_mapdata::WritePack(d));
  }
  // The pack is opened once, outside the loop, so the figure covers LoadTables() and not opening
  // the file.
  StyleSet set;
  if (set.pack.Open(CVString(path.c_str())) != CResPack::kOpened) {
    state.SkipWithError("no pack");
    return;
  }
  int whole = 0;
  for (auto _ : state) {
    // Empties the table so that the size check counts only the records of this load.
    set.points.clear();
    const bool loaded = HJ_TIMED(set.LoadTables());
    benchmark::DoNotOptimize(loaded);
    // The size is compared first, so back() is reached only when the table is not empty.
    if (loaded && static_cast<int>(set.points.size()) == points && set.points.back().id == points - 1) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the tables did not load whole");
}
BENCHMARK(BM_StyleTablesLoad)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// A custom index whose land list holds about megabytes of ids, every one
// styled by a rule.
int LandIds(int64_t megabytes) { return static_cast<int>((megabytes << 20) / 8); }

void BM_CustomStyleLoad(benchmark::State& state) {
  // 131072 ids for 1 MB and 524288 for 4 MB. Ids start at 1000000, so each takes seven digits and
  // a comma, the 8 bytes that LandIds() divides by; the largest, 1524287, still has seven digits.
  const int ids = LandIds(state.range(0));
  const std::string folder = Folder() + "custom" + std::to_string(state.range(0)) + "/";
  std::filesystem::create_directories(folder);
  {
    std::string index = "{\"land\":[";
    for (int i = 0; i < ids; ++i) index += (i ? "," : "") + std::to_string(1000000 + i);
    WriteFile(folder + "CustomIndex", index + "]}");
    WriteFile(folder + "custom.json",
              R"([{"featureType":"land","elementType":"geometry.fill","stylers":{"color":"#102030"}}])");
  }
  const CVString styleFolder(folder.c_str()), rules((folder + "custom.json").c_str());
  int whole = 0;
  for (auto _ : state) {
    CustomStyle style;
    const int loaded = HJ_TIMED(style.Load(styleFolder, rules));
    benchmark::DoNotOptimize(loaded);
    int feature = -1;
    // Looking up the last id shows that the list was read to its end; the fill flag shows that the
    // rule reached that record.
    const tagCustomStyle* last = style.FindGeometry(1000000 + ids - 1, &feature, true);
    if (loaded == 1 && style.MapSize(kCustomLand) == ids && last && last->m_fillFlag == 1) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the custom style did not load whole");
}
BENCHMARK(BM_CustomStyleLoad)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Half the megabytes as land ids, half as rules on land: each rule used to
// walk every record, so the time went with ids times rules.
void BM_CustomStyleManyRules(benchmark::State& state) {
  // For 1 MB this gives 65536 ids and 6553 rules. Both grow fourfold at 4 MB, so work that went
  // with their product would grow about sixteen times instead of four.
  const int ids = LandIds(state.range(0)) / 2;
  const int rules = static_cast<int>((state.range(0) << 20) / 2 / 80);
  const std::string folder = Folder() + "rules" + std::to_string(state.range(0)) + "/";
  std::filesystem::create_directories(folder);
  // Declared outside the block so that the final rule's colour is still there afterwards. It holds
  // "#", six digits and the NUL.
  char last[8] = {};
  {
    std::string index = "{\"land\":[";
    for (int i = 0; i < ids; ++i) index += (i ? "," : "") + std::to_string(1000000 + i);
    WriteFile(folder + "CustomIndex", index + "]}");
    std::string list = "[";
    for (int k = 0; k < rules; ++k) {
      // The unsigned product wraps and the mask keeps 24 bits, so six digits always suffice: k = 0
      // gives #000000 and k = 1 gives #3779b1. The multiplier is odd, so no two rules here share a
      // colour and the last one can be told from all the others.
      std::snprintf(last, sizeof last, "#%06x", static_cast<unsigned>(k * 2654435761u) & 0xFFFFFFu);
      list += std::string(k ? "," : "") + R"({"featureType":"land","elementType":"geometry.fill","stylers":{"color":")" +
              last + "\"}}";
    }
    WriteFile(folder + "custom.json", list + "]");
  }
  // Parsed by CustomStyle itself, so that it compares directly with m_fillColor.
  const uint64_t want = CustomStyle::ParseColor(last);
  const CVString styleFolder(folder.c_str()), rulesPath((folder + "custom.json").c_str());
  int whole = 0;
  for (auto _ : state) {
    CustomStyle style;
    const int loaded = HJ_TIMED(style.Load(styleFolder, rulesPath));
    benchmark::DoNotOptimize(loaded);
    int feature = -1;
    const tagCustomStyle* first = style.FindGeometry(1000000, &feature, true);
    // All rules set the same property of the same feature, so the record must end with the colour
    // of the last one; an earlier colour means the rules were cut short or applied out of order.
    if (loaded == 1 && style.MapSize(kCustomLand) == ids && first && first->m_fillColor == want) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the rules did not reach every record");
}
BENCHMARK(BM_CustomStyleManyRules)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
