// Resource packs: opening with every bound checked, reading entries,
// merging an update over the installed pack, and the engine's
// install-and-open of a merged pack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <unordered_map>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mapkit/engine/control/ResPack.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/support/test_support.h"

namespace respack_tests {

using namespace _zenmo_framework;
using peer_mapdata::PackDesc;
using peer_mapdata::PackEntry;
using peer_mapdata::WritePack;

// Truncates whatever is there, so tests also call it to swap a pack's bytes for a shorter copy or
// to plant a stale file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A path that cannot be opened reads as an empty string, so a caller that must tell an absent file
// from an empty one asks Exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Failures come back as marker strings instead of assertions, so a failed comparison shows whether
// the name was absent or the read failed. An entry of size 0 is neither: it takes the read path
// and gives an empty string.
std::string Entry(const CResPack& pack, const char* name) {
  const int64_t n = pack.EntrySize(CVString(name));
  if (n < 0) return "<absent>";
  std::string out(static_cast<size_t>(n), '\0');
  if (!pack.ReadEntry(CVString(name), out.data(), n)) return "<unreadable>";
  return out;
}

class ResPackTest : public ::testing::Test {
 protected:
  // The trailing slash lets tests form a path as dir + name. Two tests assign dir again for each
  // row, and Write follows because it reads the member at each call.
  void SetUp() override { dir = testsupport::FreshDir("respack") + "/"; }
  std::string Write(const std::string& name, const PackDesc& desc) {
    WriteFile(dir + name, WritePack(desc));
    return dir + name;
  }
  std::string dir;
};

// The table separates two outcomes. Damage to the header or to the index as a whole gives
// kNotAPack with no entries, while a bad field in one listing drops only that listing, so the pack
// still opens with the other one.
TEST_F(ResPackTest, OpenChecksTheHeaderTheIndexAndEveryBound) {
  // The sizes matter to the rows that edit "l". The two entries hold 4 + 8 = 12 bytes of data with
  // b last, so giving b a length of 9 puts its end one byte past the file.
  const PackEntry a{"a.png", "AAAA"}, b{"b.png", "BBBBBBBB"};
  struct Row {
    const char* name;
    // Edits the descriptor before it is written out. An editIndex function set here works on the
    // JSON index, which lets a row give a field a wrong type or remove it.
    std::function<void(PackDesc&)> change;
    int result;
    int entries;
  } rows[] = {
      {"a pack", [](PackDesc&) {}, CResPack::kOpened, 2},
      {"magic", [](PackDesc& d) { d.magic = "XS"; }, CResPack::kNotAPack, 0},
      {"index cut", [](PackDesc& d) { d.indexLengthDelta = -3; }, CResPack::kNotAPack, 0},
      {"L below 0", [](PackDesc& d) { d.indexLengthDelta = -100000; }, CResPack::kNotAPack, 0},
      {"L past the file", [](PackDesc& d) { d.indexLengthDelta = 100000; }, CResPack::kNotAPack, 0},
      {"no ua", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j.erase("ua"); }; }, CResPack::kNotAPack, 0},
      {"ua text", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["ua"] = "1"; }; }, CResPack::kNotAPack,
       0},
      {"no files", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j.erase("files"); }; },
       CResPack::kNotAPack, 0},
      {"files object", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["files"] = nlohmann::json::object(); }; },
       CResPack::kNotAPack, 0},
      {"empty files", [](PackDesc& d) { d.entries.clear(); }, CResPack::kOpened, 0},
      {"p negative", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["files"][0]["p"] = -1; }; },
       CResPack::kOpened, 1},
      {"l fractional", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["files"][0]["l"] = 2.5; }; },
       CResPack::kOpened, 1},
      {"end past the file", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["files"][1]["l"] = 9; }; },
       CResPack::kOpened, 1},
      {"p huge", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["files"][1]["p"] = 4294967296.0; }; },
       CResPack::kOpened, 1},
      {"n missing", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["files"][0].erase("n"); }; },
       CResPack::kOpened, 1},
      {"l text", [](PackDesc& d) { d.editIndex = [](nlohmann::json& j) { j["files"][0]["l"] = "4"; }; },
       CResPack::kOpened, 1},
  };
  for (const Row& row : rows) {
    PackDesc desc;
    desc.entries = {a, b};
    // Has to come after the entries are assigned, because the "empty files" row clears them. The
    // descriptor is new for each row, so no change carries over to the next.
    row.change(desc);
    CResPack pack;
    EXPECT_EQ(pack.Open(CVString(Write("p.rs", desc).c_str())), row.result) << row.name;
    EXPECT_EQ(pack.GetEntryCount(), row.entries) << row.name;
  }
  CResPack missing;
  EXPECT_EQ(missing.Open(CVString((dir + "none.rs").c_str())), CResPack::kCannotOpen);
  // Two bytes cannot hold the fixed part of the header, which runs to offset 46 where the index
  // starts. The file exists, so the answer is kNotAPack and not kCannotOpen.
  WriteFile(dir + "short.rs", "RS");
  EXPECT_EQ(missing.Open(CVString((dir + "short.rs").c_str())), CResPack::kNotAPack);
}

TEST_F(ResPackTest, EntriesAreReadOnDemand) {
  PackDesc desc;
  desc.version = 9;
  desc.format = 1;
  desc.entries = {{"icons/a.png", "0123456789"}, {"empty", ""}};
  const std::string path = Write("p.rs", desc);
  CResPack pack;
  ASSERT_EQ(pack.Open(CVString(path.c_str())), CResPack::kOpened);
  EXPECT_EQ(pack.GetVersion(), 9);
  EXPECT_EQ(pack.GetFormat(), 1);
  EXPECT_EQ(pack.EntrySize(CVString("icons/a.png")), 10);
  // An unknown name gives -1 and not 0, since 0 is a valid size for an entry such as "empty".
  EXPECT_EQ(pack.EntrySize(CVString("unknown")), -1);
  EXPECT_EQ(Entry(pack, "icons/a.png"), "0123456789");
  // The buffer is shorter than the 10-byte entry. ReadEntry fills the 4 bytes it is given and
  // still reports success, so a caller that needs the whole entry must size its buffer from
  // EntrySize.
  char small[4] = {};
  EXPECT_TRUE(pack.ReadEntry(CVString("icons/a.png"), small, 4)) << "as much as fits";
  EXPECT_EQ(std::string(small, 4), "0123");
  EXPECT_FALSE(pack.ReadEntry(CVString("unknown"), small, 4));
  // The file shrinks under the open pack: the read comes up short.
  WriteFile(path, ReadFile(path).substr(0, ReadFile(path).size() - 12));
  // The 12 bytes cut off are all 10 bytes of data and the last 2 of the index. The pack still
  // finds the name in the index it parsed at Open, so the failure comes from reading the file.
  EXPECT_FALSE(pack.ReadEntry(CVString("icons/a.png"), small, 4));
  std::remove(path.c_str());
  // A request for zero bytes of an empty entry still needs the file, so it does not succeed
  // trivially.
  EXPECT_FALSE(pack.ReadEntry(CVString("empty"), small, 0)) << "the file is gone";
}

// Name "b" is in both packs with different lengths, 20 bytes installed and 15 in the update, so a
// merge that took the wrong copy would show in the data and in the offsets after it.
TEST_F(ResPackTest, MergeAppendsTheInstalledEntriesTheUpdateLacks) {
  PackDesc installed, update;
  installed.version = 6;
  installed.format = 1;
  installed.entries = {{"a", std::string(10, 'a')}, {"b", std::string(20, 'b')}};
  update.version = 7;
  update.format = 1;
  update.ua = 1;
  update.entries = {{"b", std::string(15, 'B')}, {"c", "ccc"}};
  const std::string n = Write("ResPack.rs", installed), svc = Write("ResPack.rs_svc", update);
  const std::string merged = dir + "ResPack.rs_new";
  ASSERT_TRUE(CResPack::Merge(CVString(n.c_str()), CVString(svc.c_str()), CVString(merged.c_str())));
  // A successful merge uses up the update file, and nothing may stay behind under the temporary
  // name either.
  EXPECT_FALSE(Exists(svc));
  EXPECT_FALSE(Exists(merged + ".tmp"));

  const std::string bytes = ReadFile(merged);
  // The digest fills the 32 bytes from offset 14, which end at 46, exactly where the index begins.
  EXPECT_EQ(bytes.substr(14, 32), peer_mapdata::PackBodyDigest(bytes)) << "the merged pack carries its digest";
  int32_t indexLength = 0;
  // The index length is a 4-byte integer at offset 10. It is copied out because that offset is not
  // aligned for an int32_t.
  std::memcpy(&indexLength, bytes.data() + 10, 4);
  const nlohmann::json index = nlohmann::json::parse(bytes.substr(46, static_cast<size_t>(indexLength)));
  ASSERT_EQ(index["files"].size(), 3u);
  // The update's own entries b and c keep places 0 and 1, so the one installed entry that is
  // carried over comes third. Its "p" counts from the start of the data: 15 bytes of b plus 3 of c
  // make 18.
  EXPECT_EQ(index["files"][2]["n"], "a");
  EXPECT_EQ(index["files"][2]["p"], 18) << "after the update's data";
  // Compares everything after the index, so leftover bytes, such as the installed pack's 20 for
  // "b", would fail here even if no listing pointed at them.
  EXPECT_EQ(bytes.substr(46 + static_cast<size_t>(indexLength)),
            std::string(15, 'B') + "ccc" + std::string(10, 'a'));
  CResPack pack;
  ASSERT_EQ(pack.Open(CVString(merged.c_str())), CResPack::kOpened);
  // The merged pack takes the update's version, 7, not the installed pack's 6.
  EXPECT_EQ(pack.GetVersion(), 7);
  EXPECT_EQ(Entry(pack, "b"), std::string(15, 'B'));
  EXPECT_EQ(Entry(pack, "a"), std::string(10, 'a'));
  EXPECT_EQ(Entry(pack, "c"), "ccc");
}

TEST_F(ResPackTest, LongIndexesOpenAndMergeEveryEntryInOrder) {
  // Seeded packs of up to 20,000 entries: the installed pack's names, the
  // update's, and a merge that appends the installed entries the update
  // lacks, each compared with the generated lists.
  const struct {
    unsigned seed;
    int installed, update;
  } rows[] = {{1, 0, 1}, {2, 1, 0}, {3, 300, 200}, {4, 20000, 9000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seed);
    unsigned state = row.seed;
    // A small linear congruential generator. The unsigned arithmetic wraps by definition, and only
    // the upper bits are returned because the low bits of such a generator repeat after short
    // cycles. The seed alone fixes the sequence.
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 16;
    };
    PackDesc installed, update;
    installed.version = 3;
    installed.format = 1;
    update.version = 4;
    update.format = 1;
    update.ua = 1;
    for (int i = 0; i < row.installed; ++i)
      installed.entries.push_back({"i" + std::to_string(i), std::string(next() % 6, static_cast<char>('a' + i % 26))});
    // The row.installed > 0 test guards the modulo in the first row, where the installed pack is
    // empty. Shared names are drawn at random, so one may also occur twice within the update.
    for (int i = 0; i < row.update; ++i) {
      // Some names shared with the installed pack, which the update replaces.
      const std::string name = next() % 3 == 0 && row.installed > 0 ? "i" + std::to_string(next() % row.installed)
                                                                     : "u" + std::to_string(i);
      // Update data is in capitals and installed data in small letters, so non-empty bytes tell
      // which pack they came from.
      update.entries.push_back({name, std::string(next() % 6, static_cast<char>('A' + i % 26))});
    }
    const std::string n = Write("ResPack.rs", installed), svc = Write("ResPack.rs_svc", update);

    CResPack pack;
    ASSERT_EQ(pack.Open(CVString(n.c_str())), CResPack::kOpened);
    ASSERT_EQ(pack.GetEntryCount(), row.installed);
    for (size_t i = 0; i < installed.entries.size(); ++i) ASSERT_EQ(pack.GetNames()[i], installed.entries[i].name);

    // The expectation: the update's entries (a repeated name once, at its
    // first place, with its last data), then the installed ones it lacks.
    std::vector<std::string> names;
    std::map<std::string, std::string> data;
    for (const PackEntry& e : update.entries) {
      // The name is looked up before its bytes are stored. With x = "A", y, then x = "B", the
      // order is x, y and x ends up with "B".
      if (!data.count(e.name)) names.push_back(e.name);
      data[e.name] = e.bytes;
    }
    // Taken before the installed names are added. It is 0 only for the row with an empty update,
    // where Merge succeeds without writing a pack.
    const size_t fromUpdate = names.size();
    for (const PackEntry& e : installed.entries) {
      if (data.count(e.name)) continue;
      names.push_back(e.name);
      data[e.name] = e.bytes;
    }
    const std::string merged = dir + "ResPack.rs_new";
    const bool done = CResPack::Merge(CVString(n.c_str()), CVString(svc.c_str()), CVString(merged.c_str()));
    if (fromUpdate == 0) {
      EXPECT_TRUE(done) << "an empty update is superseded";
      EXPECT_FALSE(Exists(merged));
      continue;
    }
    ASSERT_TRUE(done);
    CResPack out;
    ASSERT_EQ(out.Open(CVString(merged.c_str())), CResPack::kOpened);
    ASSERT_EQ(out.GetNames(), names);
    // The order of all names was compared just above, and this reads a sample of the contents. The
    // step keeps it to at most 300 reads: 300 to 599 names give a step of 2.
    for (size_t i = 0; i < names.size(); i += 1 + names.size() / 300)
      EXPECT_EQ(Entry(out, names[i].c_str()), data[names[i]]) << names[i];
    // The next row may expect that no merged pack exists. The first row makes one and the second,
    // with its empty update, checks for its absence, so a leftover would fail that check.
    std::remove(merged.c_str());
  }
}

// The update file is gone after every row, so the return value tells the cases apart. It is true
// when the update was superseded or merged, and false when its format, its ua or its digest ruled
// it out.
TEST_F(ResPackTest, MergeRejectsOrSkipsUpdatesByTheirHeader) {
  struct Row {
    const char* name;
    int32_t version, format;
    int ua;
    bool entries, digest, installed;
    bool result, updateKept, mergedMade;
  } rows[] = {
      {"equal versions", 6, 1, 1, true, true, true, true, false, false},
      {"older", 5, 1, 1, true, true, true, true, false, false},
      {"other format", 7, 0, 1, true, true, true, false, false, false},
      {"ua 0", 7, 1, 0, true, true, true, false, false, false},
      {"empty update index", 7, 1, 1, false, true, true, true, false, false},
      {"bad digest", 7, 1, 1, true, false, true, false, false, false},
      {"no installed pack", 7, 1, 1, true, true, false, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so that the "no installed pack" row does not find the ResPack.rs
    // written by an earlier one.
    dir = testsupport::FreshDir("merge") + "/";
    PackDesc installed, update;
    installed.version = 6;
    installed.format = 1;
    installed.entries = {{"a", "aaa"}};
    update.version = row.version;
    update.format = row.format;
    update.ua = row.ua;
    update.writeDigest = row.digest;
    if (row.entries) update.entries = {{"b", "bbb"}};
    const std::string n = dir + "ResPack.rs";
    if (row.installed) Write("ResPack.rs", installed);
    const std::string svc = Write("ResPack.rs_svc", update);
    // A stale merged pack never stops the merge from replacing it.
    WriteFile(dir + "ResPack.rs_new", "stale");
    EXPECT_EQ(CResPack::Merge(CVString(n.c_str()), CVString(svc.c_str()), CVString((dir + "ResPack.rs_new").c_str())),
              row.result);
    EXPECT_EQ(Exists(svc), row.updateKept);
    // The planted text serves as the marker. Where no merge took place the old file must still
    // read "stale", so a rejected update does not touch the merged path either.
    EXPECT_EQ(ReadFile(dir + "ResPack.rs_new") != "stale", row.mergedMade);
  }
}

TEST_F(ResPackTest, MergeCopiesEntriesAroundTheBufferAndFailsWhole) {
  PackDesc installed, update;
  installed.version = 1;
  update.version = 2;
  update.ua = 1;
  update.entries = {{"new", std::string(102399, 'n')}};
  // The sizes lie one below, at and one above 102400, and 250000 is more than twice that. Small
  // entries stand between the large ones, so a wrong count in one copy would shift the data of the
  // next.
  const size_t sizes[] = {5, 102399, 102400, 102401, 7, 250000, 1};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string bytes(sizes[i], '\0');
    // The starting letter moves by 7 for each entry: 'a', 'h', 'o' and so on. Since 102400 leaves
    // 12 when divided by 26, the pattern is also at another letter after each 102400 bytes, so a
    // block copied twice or skipped does not compare equal.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('a' + (i * 7 + k) % 26);
    installed.entries.push_back({"e" + std::to_string(i), bytes});
  }
  const std::string n = Write("ResPack.rs", installed), svc = Write("ResPack.rs_svc", update);

  // A merged file that cannot be written: false, the update stays, no pack.
  const std::string blocked = dir + "missing-folder/ResPack.rs_new";
  EXPECT_FALSE(CResPack::Merge(CVString(n.c_str()), CVString(svc.c_str()), CVString(blocked.c_str())));
  EXPECT_TRUE(Exists(svc));
  EXPECT_FALSE(Exists(blocked));

  const std::string merged = dir + "ResPack.rs_new";
  ASSERT_TRUE(CResPack::Merge(CVString(n.c_str()), CVString(svc.c_str()), CVString(merged.c_str())));
  CResPack pack;
  ASSERT_EQ(pack.Open(CVString(merged.c_str())), CResPack::kOpened);
  EXPECT_EQ(Entry(pack, "new"), update.entries[0].bytes);
  for (size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_EQ(Entry(pack, ("e" + std::to_string(i)).c_str()), installed.entries[i].bytes) << sizes[i];
}

// The installed pack is version 5 in each row. It is replaced only by a merged pack that is newer,
// has a good digest and has no update file waiting beside it. In every row the merged file is gone
// afterwards.
TEST_F(ResPackTest, TheEngineInstallsAMergedPackAtFirstUse) {
  struct Row {
    const char* name;
    bool svc;
    int32_t mergedVersion;
    bool mergedDigest;
    int32_t openedVersion;
    bool mergedLeft;
  } rows[] = {
      {"svc with new", true, 9, true, 5, false},
      {"newer new", false, 9, true, 9, false},
      {"older new", false, 4, true, 5, false},
      {"bad digest", false, 9, false, 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir = testsupport::FreshDir("install") + "/";
    PackDesc installed, merged, update;
    installed.version = 5;
    installed.format = 1;
    installed.entries = peer_mapdata::StyleTables(nlohmann::json::array(), nlohmann::json::array(),
                                                  nlohmann::json::array(), nlohmann::json::array());
    // Starts as a copy of the installed pack, so only the version and the digest can decide
    // whether it is installed.
    merged = installed;
    merged.version = row.mergedVersion;
    merged.writeDigest = row.mergedDigest;
    Write("ResPack.rs", installed);
    Write("ResPack.rs_new", merged);
    update = installed;
    // Version 10 is the highest in the folder, yet the "svc with new" row expects 5 to be opened:
    // an update that has not been merged is not installed by this call.
    update.version = 10;
    update.ua = 1;
    if (row.svc) Write("ResPack.rs_svc", update);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
    auto* style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
    style->SetInstanceType(kStyleInstanceBase);
    EXPECT_EQ(style->LoadResPack(CVString(dir.c_str())), 1);
    EXPECT_EQ(Exists(dir + "ResPack.rs_new"), row.mergedLeft);
    // Opens ResPack.rs again from disk, so the version shows which file now has the installed name
    // and not just what the style object has in memory.
    CResPack pack;
    ASSERT_EQ(pack.Open(CVString((dir + "ResPack.rs").c_str())), CResPack::kOpened);
    EXPECT_EQ(pack.GetVersion(), row.openedVersion);
    style->Release();
  }
}


// Seeded packs whose names repeat, and partly share one bucket of the
// library's own string table as sized for their count: every name reads the
// entry its last listing gives, the names keep the order of their first
// listing, and a merge appends the installed names the update lacks in the
// installed pack's order. The merged packs' bytes are folded into one value
// printed at the end, to compare runs of different builds.
TEST_F(ResPackTest, SeededPacksReadAndMergeAsListed) {
  // The generator's raw output is used with a modulo throughout. The standard fixes that output
  // for a given seed, whereas the results of its distributions may differ between libraries.
  std::mt19937 rng(146);
  // Names of one bucket for a std::unordered_map<std::string, ...> of 300.
  std::vector<std::string> crowded;
  {
    std::unordered_map<std::string, int> sized;
    // The map stays empty. It is only asked how many buckets it has when sized for 300 entries,
    // and the loop keeps names whose hash falls in bucket 0 of that many.
    sized.reserve(300);
    std::hash<std::string> hash;
    for (int i = 0; crowded.size() < 200; ++i) {
      const std::string name = "c" + std::to_string(i);
      if (hash(name) % sized.bucket_count() == 0) crowded.push_back(name);
    }
  }
  // Draws from 200 crowded names or 400 plain ones. With up to 300 entries in a pack, repeated
  // names are to be expected.
  auto pickName = [&](bool useCrowded) {
    if (useCrowded) return crowded[rng() % crowded.size()];
    return "n" + std::to_string(rng() % 400);
  };
  auto makeEntries = [&](int count, bool useCrowded) {
    std::vector<PackEntry> entries;
    for (int i = 0; i < count; ++i)
      entries.push_back({pickName(useCrowded && rng() % 2 == 0), std::string(rng() % 5, static_cast<char>('a' + rng() % 26))});
    return entries;
  };
  // name -> bytes of its last listing; names in first-listing order.
  auto model = [](const std::vector<PackEntry>& entries, std::vector<std::string>& order) {
    std::map<std::string, std::string> last;
    for (const PackEntry& e : entries) {
      if (!last.count(e.name)) order.push_back(e.name);
      last[e.name] = e.bytes;
    }
    return last;
  };
  uint64_t fold = 1469598103934665603ull;
  int cases = 0;
  for (int c = 0; c < 300; ++c) {
    PackDesc installed, update;
    installed.version = 3;
    update.version = 4;
    update.ua = 1;
    // The two conditions go through every combination as c runs: 0 crowds only the update, 1 only
    // the installed pack, 2 both and 3 neither. Both packs get at least one entry, so a merged
    // pack is expected each time.
    installed.entries = makeEntries(1 + static_cast<int>(rng() % 300), c % 3 != 0);
    update.entries = makeEntries(1 + static_cast<int>(rng() % 60), c % 2 == 0);
    const std::string n = Write("ResPack.rs", installed), svc = Write("ResPack.rs_svc", update);

    std::vector<std::string> order;
    const std::map<std::string, std::string> want = model(installed.entries, order);
    CResPack pack;
    ASSERT_EQ(pack.Open(CVString(n.c_str())), CResPack::kOpened) << c;
    ASSERT_EQ(pack.GetNames(), order) << c;
    for (const auto& [name, bytes] : want) ASSERT_EQ(Entry(pack, name.c_str()), bytes) << c << " " << name;
    // Generated names are "c" or "n" followed by digits, so this one can never be in a pack.
    ASSERT_EQ(Entry(pack, "absent"), "<absent>");

    // Unlike the test of long indexes, this one leaves the merged file in place, so from the
    // second round on Merge has to replace an existing pack.
    const std::string merged = dir + "ResPack.rs_new";
    ASSERT_TRUE(CResPack::Merge(CVString(n.c_str()), CVString(svc.c_str()), CVString(merged.c_str()))) << c;
    std::vector<std::string> updateOrder;
    std::map<std::string, std::string> mergedWant = model(update.entries, updateOrder);
    std::vector<std::string> mergedOrder = updateOrder;
    for (const std::string& name : order) {
      if (mergedWant.count(name)) continue;
      mergedWant[name] = want.at(name);
      mergedOrder.push_back(name);
    }
    CResPack out;
    ASSERT_EQ(out.Open(CVString(merged.c_str())), CResPack::kOpened) << c;
    ASSERT_EQ(out.GetNames(), mergedOrder) << c;
    for (const auto& [name, bytes] : mergedWant) ASSERT_EQ(Entry(out, name.c_str()), bytes) << c << " " << name;
    // The loop variable is unsigned because a plain char may be negative and would then widen with
    // its upper bits set. The fold is never reset, so it depends on the bytes of all the merged
    // packs and on their order.
    for (unsigned char ch : ReadFile(merged)) fold = (fold ^ ch) * 1099511628211ull;
    ++cases;
  }
  EXPECT_EQ(cases, 300);
  std::printf("seeded merges: %d, bytes fold %016llx\n", cases, static_cast<unsigned long long>(fold));
}

}  // namespace respack_tests
