// Long lists through the data configuration readers: seeded generated files
// and answers, each compared with what the generator put in, or with a small
// reference loop written here the simple way. A few lists pass 8,192
// elements, where a growth one Add at a time would copy the array over and
// over.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"
#include "mapkit/engine/services/datacfg/ZVDCTraffic.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"

using namespace _zenmo_framework;

namespace datacfg_long_lists {
namespace {

using cfgfix::City;
using cfgfix::W;

// A generated city and what the reader must keep of it.
struct GenCity {
  // The children are held here as well as in the JSON text, including the invalid ones, so the
  // expected tree can be worked out without parsing.
  City json;
  bool valid = true;
  std::vector<GenCity> children;
};

// Draws everything from one generator and counts ids up through nextId, so ids are unique across
// the whole tree. Several draws stand in one argument list, whose order the language leaves open;
// the values may therefore differ between compilers, but the expectation comes from the same
// object as the text.
GenCity Generate(std::mt19937& r, int& nextId, int depth) {
  GenCity g;
  g.json = cfgfix::C(nextId++, "c" + std::to_string(r() % 50), "p" + std::to_string(r() % 50), "h", r() % 3,
                     static_cast<int>(r() % 500), static_cast<int>(500 + r() % 500), static_cast<int>(500 + r() % 500),
                     static_cast<int>(r() % 500));
  if (r() % 9 == 0) {
    g.json.drop = "bb";  // a required key missing: the record is left out
    g.valid = false;
  }
  // Records at depth 0 and 1 can have children, which limits the tree to three levels.
  if (depth < 2 && r() % 3 == 0) {
    const int n = static_cast<int>(r() % 5);  // 0: an empty child list
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
      // An invalid child goes into the text like the others. Leaving it out is the reader's job.
      g.children.push_back(Generate(r, nextId, depth + 1));
      if (i > 0) text += ",";
      text += g.children.back().json.Json();
    }
    g.json.children = text + "]";
  }
  return g;
}

// Keeps the valid records of one level and does not descend, so an invalid record takes its whole
// subtree with it. The result points into list, which must not grow while it is in use.
void Flatten(const std::vector<GenCity>& list, std::vector<const GenCity*>& out) {
  for (const GenCity& g : list) {
    if (!g.valid) continue;
    out.push_back(&g);
  }
}

void ExpectTree(const std::vector<GenCity>& expected, const CVArray<CZVDCDirectoryRecord*>& got) {
  std::vector<const GenCity*> kept;
  Flatten(expected, kept);
  // The sizes have to agree before the loop indexes got by positions of kept. A failed ASSERT
  // leaves just this level of the recursion.
  ASSERT_EQ(static_cast<size_t>(got.GetSize()), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(got[static_cast<int>(i)]->m_nId, kept[i]->json.id);
    ExpectTree(kept[i]->children, got[static_cast<int>(i)]->m_arrChildren);
  }
}

// The leaves of a generated record in order (the record itself when it keeps
// no child).
void Leaves(const GenCity& g, std::vector<int>& out) {
  std::vector<const GenCity*> kept;
  Flatten(g.children, kept);
  // Also true when there were children but all of them were invalid: the record then counts as a
  // leaf itself.
  if (kept.empty()) {
    out.push_back(g.json.id);
    return;
  }
  for (const GenCity* c : kept) Leaves(*c, out);
}

class LongListTest : public cfgfix::DataCfgTest {};

TEST_F(LongListTest, CityDirectoryKeepsEveryValidCityAndChildInOrder) {
  // Covers an empty list, a single city and sizes up to 9000, which is past the 8,192 elements
  // named above.
  const struct {
    unsigned seed;
    int count;
  } rows[] = {{1, 0}, {2, 1}, {3, 40}, {4, 700}, {5, 3000}, {6, 9000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seed);
    std::mt19937 r(row.seed);
    int nextId = 1;
    std::vector<GenCity> cities;
    std::string text;
    for (int i = 0; i < row.count; ++i) {
      cities.push_back(Generate(r, nextId, 0));
      if (i > 0) text += ",";
      text += cities.back().json.Json();
    }
    // This directory file is stored in code page 0 and not in UTF-8, hence the conversion.
    cfgfix::Write(P("DVDirectory.cfg"), cfgfix::Cp0(cfgfix::CityList(1, 5, text)));
    CZVDCDirectory dir;
    ASSERT_EQ(dir.Load(folder), 1);

    // An empty search text returns every top-level city. It is a reference, and the pointers in
    // top lead to its elements, so no other search may run while they are compared.
    CVArray<CZVDCDirectoryRecord>& all = dir.SearchCities(CVString());
    CVArray<CZVDCDirectoryRecord*> top;
    for (int i = 0; i < all.GetSize(); ++i) top.Add(&all[i]);
    ExpectTree(cities, top);

    std::vector<const GenCity*> kept;
    Flatten(cities, kept);
    // Leaves are compared for the first 200 cities at most, which keeps the long rows quick.
    for (size_t i = 0; i < kept.size() && i < 200; ++i) {
      std::vector<int> want;
      Leaves(*kept[i], want);
      CVArray<CZVDCDirectoryRecord> leaves;
      ASSERT_EQ(all[static_cast<int>(i)].CollectLeaves(&leaves), 1);
      std::vector<int> got;
      for (int k = 0; k < leaves.GetSize(); ++k) got.push_back(leaves[k].m_nId);
      EXPECT_EQ(got, want);
    }

    // Map cities over a level-12 rect: class 2 records anywhere in the tree
    // whose bounds overlap, a class 2 record ending the descent.
    const CVRect q(100, 900, 700, 300);
    std::vector<int> want;
    // A std::function, because the lambda has to call itself. Records of class 0 and 1 are just
    // passed through, so one without children adds nothing, and children below a class 2 record
    // are not looked at.
    std::function<void(const GenCity&)> visit = [&](const GenCity& g) {
      if (g.json.cls == 2) {
        const bool overlaps = g.json.r > q.left && g.json.l < q.right && g.json.t > q.bottom && g.json.b < q.top;
        if (overlaps) want.push_back(g.json.id);
        return;
      }
      std::vector<const GenCity*> k;
      Flatten(g.children, k);
      for (const GenCity* c : k) visit(*c);
    };
    for (const GenCity* g : kept) visit(*g);
    CVArray<CZVDCDirectoryRecord*> found;
    // The result says whether anything was found; the order of the ids must also be that of a walk
    // from parent to children.
    EXPECT_EQ(dir.CollectMapCities(12, &q, found), want.empty() ? 0 : 1);
    std::vector<int> got;
    for (int i = 0; i < found.GetSize(); ++i) got.push_back(found[i]->m_nId);
    EXPECT_EQ(got, want);
  }
}

TEST_F(LongListTest, OfflineTrafficListsAndQueriesEveryRecord) {
  for (unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    // Seed 13 is fixed at 9000 records to get past the 8,192 mark, the others draw a length below
    // 2000.
    const int count = seed == 13 ? 9000 : static_cast<int>(r() % 2000);
    std::string text = "[";
    std::vector<int> ids, inRect;
    for (int i = 0; i < count; ++i) {
      // Ids can repeat. The expected list keeps each occurrence in file order, so the reader must
      // neither merge nor sort them.
      const int id = static_cast<int>(r() % 100000);
      const int left = static_cast<int>(r() % 200);
      // About one record in seven lacks "gv" and has to be dropped without ending the load.
      const bool valid = r() % 7 != 0;
      if (i > 0) text += ",";
      text += "{\"id\":" + std::to_string(id) + ",\"name\":\"t\",\"left\":" + std::to_string(left) +
              ",\"top\":10,\"right\":" + std::to_string(left + 5) + ",\"bottom\":0,\"flag\":1,\"fv\":1" +
              (valid ? ",\"gv\":2" : "") + ",\"md5\":\"m\"}";
      if (!valid) continue;
      ids.push_back(id);
      // Each record is 5 wide and the query spans 50 to 100 with edges excluded. Left 45 ends
      // exactly at 50 and stays out, 46 is in, 99 is in and 100 is out. The vertical range is the
      // same for all and overlaps.
      if (left + 5 > 50 && left < 100) inRect.push_back(id);
    }
    ::mkdir(P("traffic").c_str(), 0755);
    // Load gets the parent folder and looks in traffic/ below it by itself.
    cfgfix::Write(P("traffic/offlinetraffic.cfg"), text + "]");
    CZVDCTraffic traffic;
    ASSERT_EQ(traffic.Load(folder), 1);
    std::vector<int> got;
    for (int i = 0; i < traffic.GetRecords().GetSize(); ++i) got.push_back(traffic.GetRecords()[i].m_nId);
    EXPECT_EQ(got, ids);
    CVArray<CZVDCTrafficRecord*> found;
    const CVRect q(50, 10, 100, 0);
    traffic.QueryInRect(q, found);
    got.clear();
    for (int i = 0; i < found.GetSize(); ++i) got.push_back(found[i]->m_nId);
    EXPECT_EQ(got, inRect);
  }
}

TEST_F(LongListTest, SearchListAnswerUpdatesTheFirstElementOfEachCity) {
  for (unsigned seed = 21; seed <= 32; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    const int existing = static_cast<int>(r() % 300);
    // Seed 26 is fixed at 12000 entries for a long answer against a short list of existing
    // elements.
    const int listed = seed == 26 ? 12000 : static_cast<int>(r() % 3000);
    // A narrow range makes ids repeat, both among the elements and in the answer; a wide one
    // mostly brings new cities.
    const int range = 1 + static_cast<int>(r() % 5000);
    // From seed 27 on, ids that are multiples of a prime of the library's
    // hash table sizes: all of them in one bucket of such a table.
    const int step = seed >= 27 ? 85229 : 1;
    struct Ref {
      int id, size, version;
    };
    std::vector<Ref> ref;
    CVArray<CZVDCUserdatElement> elements;
    for (int i = 0; i < existing; ++i) {
      CZVDCUserdatElement e;
      // The largest id is 4999 * 85229 = 426,059,771, which still fits in an int.
      e.m_nCityId = static_cast<int>(r() % range) * step;  // repeats: only the first is updated
      // Marks the element as untouched. A city that the answer does not update must come out with
      // -1 and version 0.
      e.m_nSearchSize = -1;
      elements.Add(e);
      ref.push_back({e.m_nCityId, -1, 0});
    }
    std::string list;
    for (int i = 0; i < listed; ++i) {
      const int id = static_cast<int>(r() % range) * step;
      const int size = static_cast<int>(r() % 1000);
      // About one entry in eight has no "s". Such an entry is skipped entirely: it neither updates
      // a city nor adds one.
      const bool whole = r() % 8 != 0;
      if (i > 0) list += ",";
      list += "{\"i\":" + std::to_string(id) + (whole ? ",\"s\":" + std::to_string(size) : "") + "}";
      if (!whole) continue;
      // The reference: a pass from the start for each city.
      size_t k = 0;
      while (k < ref.size() && ref[k].id != id) ++k;
      // Unknown cities go to the end in the order of the answer. With elements 5, 5 and an answer
      // giving city 5 size 7 and then city 8 size 2, the list becomes 5 with 7, the second 5 still
      // with -1, and 8 with 2.
      if (k == ref.size()) ref.push_back({id, 0, 0});
      // Entries for the same city overwrite each other, so the last size in the answer wins. The
      // version is the 31 that the answer carries as "offsv".
      ref[k].size = size;
      ref[k].version = 31;
    }
    const std::string answer =
        "{\"result\":{\"error\":0},\"content\":{\"offsv\":31,\"citylist\":[" + list + "]}}";
    CZVDCVersion version;
    // For this call 0 is success, unlike the loaders, which return 1.
    ASSERT_EQ(version.ParseSearchListAnswer(answer.data(), static_cast<int>(answer.size()), elements), 0);
    ASSERT_EQ(static_cast<size_t>(elements.GetSize()), ref.size());
    for (size_t k = 0; k < ref.size(); ++k) {
      const CZVDCUserdatElement& e = elements[static_cast<int>(k)];
      ASSERT_EQ(e.m_nCityId, ref[k].id) << k;
      EXPECT_EQ(e.m_nSearchSize, ref[k].size) << k;
      // An update writes the size to two members. An element that was not updated keeps 0 in this
      // one, although its m_nSearchSize is the -1 from above.
      EXPECT_EQ(e.m_nSearchDownloadSize, ref[k].version ? ref[k].size : 0) << k;
      EXPECT_EQ(e.m_nSearchVersion, ref[k].version) << k;
    }
  }
}

// Seeded offline-search city lists of plain ids, ids that share one bucket
// of a table of the list's length, repeats and entries without a size: every
// city is found with the entry the table before this change kept (sized for
// the list, a lookup then a set per entry, the later of two equal ids).
TEST_F(LongListTest, SearchDirectoryFindsWhatTheOldTableFound) {
  int cases = 0, lookups = 0;
  for (unsigned seed = 1; seed <= 400; ++seed, ++cases) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    // Most lists stay below 60 entries, every eighth seed may reach 1499, and seed 200 is fixed at
    // 20000.
    const int n = seed == 200 ? 20000 : static_cast<int>(r() % (seed % 8 == 0 ? 1500 : 60));
    // Follows the size given to the reference table below, 400 or the list length if that is
    // larger, so that ids can be aimed at one bucket.
    const uint32_t width = static_cast<uint32_t>(std::max(n, 400));
    const uint32_t bucket = r() % width;
    std::string list;
    std::vector<int> probes;
    _zenmo_vi::CVMapPtrToPtr old(10);
    old.InitHashTable(400);
    if (n > 400) old.Rehash(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
      // Four in ten ids are small, four collide, one repeats an earlier id and one is any 32-bit
      // value, negative ones included. Colliding ids agree in id >> 4 modulo width: with width
      // 400, bucket 7 and a draw of 2, the upper part is 2 * 400 + 7 = 807, which gives 12912 to
      // 12927, and 807 % 400 is 7 again.
      const unsigned kind = r() % 10;
      int id = 0;
      if (kind < 4)
        id = static_cast<int>(r() % 3000);
      else if (kind < 8)
        id = static_cast<int>(static_cast<uint32_t>(((r() % 4096) * width + bucket) << 4 | (r() % 16)));
      else if (kind == 8 && !probes.empty())
        id = probes[r() % probes.size()];
      else
        id = static_cast<int>(r());
      const int size = static_cast<int>(r() % 100000);
      const bool whole = r() % 10 != 0;
      if (i > 0) list += ",";
      list += "{\"i\":" + std::to_string(id) + (whole ? ",\"s\":" + std::to_string(size) : "") + "}";
      // Entries without a size are probed too. Such an id must not be found unless a complete
      // entry has the same id.
      probes.push_back(id);
      if (!whole) continue;
      // The id itself serves as the pointer value and is not an address. Going through intptr_t
      // keeps the sign of negative ids, and the lookup below has to use the same casts.
      void* key = reinterpret_cast<void*>(static_cast<intptr_t>(id));
      void* was = nullptr;
      old.Lookup(key, was);
      old.SetAt(key, reinterpret_cast<void*>(static_cast<intptr_t>(size)));
    }
    // Ten more ids that need not be in the list, so that lookups which find nothing are covered as
    // well.
    for (int k = 0; k < 10; ++k) probes.push_back(static_cast<int>(r() % 3000));
    cfgfix::Write(P("DVSDirectory.cfg"), "{\"fver\":1,\"dver\":" + std::to_string(seed) + ",\"cities\":[" + list + "]}");
    CZVDCDirectory dir;
    // Gives the object its folder, which LoadSDirectory needs since it takes no argument. No
    // DVDirectory.cfg is there, and that is not an error.
    ASSERT_EQ(dir.Load(folder), 1);
    ASSERT_EQ(dir.LoadSDirectory(), 1);
    // Repeated ids count once on both sides.
    ASSERT_EQ(dir.GetSCityCount(), old.GetCount());
    for (int id : probes) {
      ++lookups;
      void* size = nullptr;
      const bool held = old.Lookup(reinterpret_cast<void*>(static_cast<intptr_t>(id)), size);
      const CZVDCSDirectoryRecord* e = dir.FindSCity(id);
      // Ends the test on a mismatch, so past this line a null e means that the reference has no
      // such id either.
      ASSERT_EQ(e != nullptr, held) << id;
      if (!e) continue;
      EXPECT_EQ(e->m_nId, id);
      EXPECT_EQ(e->m_nSearchSize, static_cast<int>(reinterpret_cast<intptr_t>(size))) << id;
      // Each record carries the "dver" of the file, which was set to the seed.
      EXPECT_EQ(e->m_nVersion, static_cast<int>(seed));
    }
  }
  EXPECT_EQ(cases, 400);
  // Guards against a generator that yields next to nothing. Seed 200 alone contributes 20000 + 10
  // probes.
  EXPECT_GT(lookups, 20000);
}

TEST_F(LongListTest, CityIdListsMatchTheirPiecewiseText) {
  const struct {
    unsigned seed;
    int count;
    // The lists are appended to and not replaced: with "1,2" on entry, the first new value has to
    // follow after a comma.
    const char* before;  // what the lists hold on entry
  } rows[] = {{31, 0, ""}, {32, 0, "5"}, {33, 1, ""}, {34, 3, "1,2"}, {35, 2500, ""}, {36, 9000, "9"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seed);
    std::mt19937 r(row.seed);
    CZVDCUserdat userdat;
    std::string want[4] = {row.before, row.before, row.before, row.before};
    auto add = [](std::string& list, int v) {
      if (!list.empty()) list += ",";
      list += std::to_string(v);
    };
    for (int i = 0; i < row.count; ++i) {
      CZVDCUserdatRecord rec;
      CZVDCUserdatElement& e = rec.m_local;
      // Runs from -1000000000 to 999999999, so the text of an id takes up to 11 characters with
      // its sign.
      e.m_nCityId = static_cast<int>(r() % 2000000000u) - 1000000000;
      e.m_nDataType = static_cast<int>(r() % 3);
      e.m_nCombinedVersion = static_cast<int>(r() % 100);
      e.m_nMapVersion = static_cast<int>(r() % 100);
      e.m_nSearchVersion = -static_cast<int>(r() % 10);
      userdat.GetRecords().Add(rec);
      add(want[0], e.m_nCityId);
      // Type 1 reports the combined version, types 0 and 2 the map version. Both members get their
      // own random value, so a mix-up would show.
      add(want[1], e.m_nDataType == 1 ? e.m_nCombinedVersion : e.m_nMapVersion);
      add(want[2], e.m_nSearchVersion);
      add(want[3], e.m_nDataType);
    }
    CVString lists[4] = {W(row.before), W(row.before), W(row.before), W(row.before)};
    // Without records the result is 0 and the lists keep their text, so seed 32 must still have
    // "5" in all four.
    EXPECT_EQ(userdat.GetCityIdLists(lists[0], lists[1], lists[2], lists[3]), row.count > 0 ? 1 : 0);
    for (int k = 0; k < 4; ++k) {
      // The text is plain ASCII, so the number of characters equals the number of bytes in want.
      // Comparing the length separately catches extra characters at the end.
      EXPECT_EQ(lists[k].GetLength(), static_cast<int>(want[k].size()));
      EXPECT_EQ(cfgfix::U8(lists[k]), want[k]);
    }
  }
}

}  // namespace
}  // namespace datacfg_long_lists
