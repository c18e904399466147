/*
 * Checks how the config holders read their ".cfg" files from a folder and how they swap in a
 * downloaded "_svc" file lying beside one. A table test first puts four kinds of file through the
 * same cases; the later tests go through lookups, level and rectangle queries, and updates on
 * trees built from JSON text. The usual path is to write bytes into the fixture's folder, load,
 * then compare the return value, the loaded records and what is left on disk. Load comes before
 * the update calls, since those take no folder of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

using namespace _zenmo_framework;

namespace datacfg_directory {
namespace {

using cfgfix::City;
using cfgfix::CityList;
using cfgfix::Cp0;
using cfgfix::U8;
using cfgfix::W;

class CfgRuleTest : public cfgfix::DataCfgTest {};

// One ".cfg" holder as the rule table sees it.
struct HolderKind {
  const char* file;
  bool utf8;  // stored as UTF-8 (else code page 0)
  // Wraps the given records, already joined by commas, in a whole document. The caller picks fver;
  // dver is fixed at 3.
  std::function<std::string(int fver, const std::string& records)> doc;
  std::string good;  // a record that loads
  std::string bad;   // a record lacking a required key
  // Loads the folder; returns the result and the record count.
  std::function<std::pair<int, int>(const CVString&)> load;
};

// Each load function makes its own holder, so no state passes from one case to the next and the
// count is what that single load produced. The damaged city record lacks "its"; the other bad
// records lack "s" and "open".
std::vector<HolderKind> Kinds() {
  City bad;
  bad.id = 2;
  bad.drop = "its";
  return {
      {"DVDirectory.cfg", false, [](int fver, const std::string& r) { return CityList(fver, 3, r); },
       City().Json(), bad.Json(),
       [](const CVString& f) {
         CZVDCDirectory d;
         const int r = d.Load(f);
         return std::make_pair(r, d.GetCities().GetSize());
       }},
      {"DVSDirectory.cfg", true,
       [](int fver, const std::string& r) {
         return "{\"fver\":" + std::to_string(fver) + ",\"dver\":3,\"cities\":[" + r + "]}";
       },
       "{\"i\":5,\"n\":\"上海\",\"s\":100}", "{\"i\":6,\"n\":\"天津\"}",
       [](const CVString& f) {
         // The result is ignored: this call is here to give the holder its folder, because
         // LoadSDirectory takes no argument.
         CZVDCDirectory d;
         d.Load(f);
         const int r = d.LoadSDirectory();
         return std::make_pair(r, d.GetSCityCount());
       }},
      {"DVHotcity.cfg", false, [](int fver, const std::string& r) { return CityList(fver, 3, r); }, City().Json(),
       bad.Json(),
       [](const CVString& f) {
         CZVDCHotcity h;
         const int r = h.Load(f);
         return std::make_pair(r, h.GetCities().GetSize());
       }},
      {"DVOperation.cfg", false,
       [](int fver, const std::string& r) {
         // The list sits one level deeper than in the other files, under "content" and next to a
         // "result". The deadtime must be present, because a document without it does not load, as
         // the operations test below shows.
         return "{\"result\":{\"error\":0},\"content\":{\"fver\":" + std::to_string(fver) +
                ",\"dver\":3,\"deadtime\":10,\"citys\":[" + r + "]}}";
       },
       "{\"id\":1,\"open\":1}", "{\"id\":2}",
       [](const CVString& f) {
         CZVDCOperation o;
         const int r = o.Load(f);
         return std::make_pair(r, o.GetRecordCount());
       }},
  };
}

TEST_F(CfgRuleTest, FourFilesFollowOneRule) {
  // Pins the fixture's converter, on which the three files not stored as UTF-8 depend: each
  // character becomes two bytes, four in total, where UTF-8 would take six.
  EXPECT_EQ(Cp0("北京"), "\xB1\xB1\xBE\xA9");
  struct Case {
    const char* what;
    std::function<std::string(const HolderKind&)> bytes;  // nullptr-like: empty function = no file
    // A missing file counts as success with nothing loaded, so it gives 1. A file that exists but
    // is empty, one byte long or of fver 2 gives 0.
    int result;
    int count;
    // True when the file must still be there after the load. A file of zero or one byte is
    // deleted, one with a wrong fver is not. In the "missing" row false only means that none was
    // written.
    bool kept;
  };
  const Case cases[] = {
      {"missing", {}, 1, 0, false},
      {"zero bytes", [](const HolderKind&) { return std::string(); }, 0, 0, false},
      {"one byte", [](const HolderKind&) { return std::string("{"); }, 0, 0, false},
      {"fver 2", [](const HolderKind& k) { return k.doc(2, k.good); }, 0, 0, true},
      {"a record lacking a key", [](const HolderKind& k) { return k.doc(1, k.good + "," + k.bad); }, 1, 1, true},
      {"a zero byte behind", [](const HolderKind& k) { return k.doc(1, k.good) + std::string(1, '\0'); }, 1, 1, true},
      {"keys in another case",
       [](const HolderKind& k) {
         // The upper-case key is as long as the key it replaces, so positions stay right, and the
         // case-sensitive find does not meet it again. The quotes are part of the search text, so
         // only whole keys change. A key this document lacks is passed over.
         std::string s = k.doc(1, k.good);
         for (const char* key : {"\"fver\"", "\"cities\"", "\"content\"", "\"citys\"", "\"dver\""}) {
           std::string upper = key;
           for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           for (size_t p = s.find(key); p != std::string::npos; p = s.find(key, p + 1)) s.replace(p, upper.size(), upper);
         }
         return s;
       },
       1, 1, true},
  };
  for (const HolderKind& kind : Kinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.file) + ": " + c.what);
      const std::string path = P(kind.file);
      // Several cases leave their file in place, and the "missing" case must start without one.
      std::remove(path.c_str());
      // An empty function writes nothing, while a function returning an empty string still creates
      // a file; that separates "missing" from "zero bytes".
      if (c.bytes) cfgfix::Write(path, kind.utf8 ? c.bytes(kind) : Cp0(c.bytes(kind)));
      const auto [result, count] = kind.load(folder);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(cfgfix::Exists(path), c.kept);
    }
  }
}

class DirectoryTest : public cfgfix::DataCfgTest {
 protected:
  // Two provinces with cities and a country-wide record of class 0.
  void WriteTree() {
    // The numbers after the class are left, top, right and bottom, with top the larger one, so y
    // grows upwards. The country's box, 0 to 1000 both ways, encloses all the others.
    City country = cfgfix::C(0, "全国", "quanguo", "qg", 0, 0, 1000, 1000, 0);
    City hebei = cfgfix::C(10, "河北", "hebei", "hb", 1, 0, 1000, 500, 0);
    City shijiazhuang = cfgfix::C(11, "石家庄", "shijiazhuang", "sjz", 2, 0, 500, 200, 300);
    City baoding = cfgfix::C(12, "保定", "baoding", "bd", 2, 200, 500, 400, 300);
    // Of the records here only Baoding is changed this way, which lets the satellite check tell it
    // from Beijing.
    baoding.its = 0;
    baoding.dom = 1;
    // The two cities hang under Hebei while Beijing and Shanghai stand at the top level, so the
    // loaded list has four entries although the tree holds six records.
    hebei.children = "[" + shijiazhuang.Json() + "," + baoding.Json() + "]";
    City beijing = cfgfix::C(1, "北京", "beijing", "bj", 2, 500, 800, 700, 600);
    City shanghai = cfgfix::C(2, "上海", "shanghai", "sh", 2, 700, 300, 900, 100);
    shanghai.its = 2;  // bit 0 clear: no live traffic
    cfgfix::Write(P("DVDirectory.cfg"),
                  Cp0(CityList(1, 5, country.Json() + "," + hebei.Json() + "," + beijing.Json() + "," + shanghai.Json())));
  }

  // Keeps the array's order, so comparing with the expected ids checks the order as well as the
  // membership. The other overload serves the queries that fill an array of pointers.
  static std::vector<int> Ids(const CVArray<CZVDCDirectoryRecord>& a) {
    std::vector<int> ids;
    for (int i = 0; i < a.GetSize(); ++i) ids.push_back(a[i].m_nId);
    return ids;
  }
  static std::vector<int> Ids(const CVArray<CZVDCDirectoryRecord*>& a) {
    std::vector<int> ids;
    for (int i = 0; i < a.GetSize(); ++i) ids.push_back(a[i]->m_nId);
    return ids;
  }

  CZVDCDirectory dir_;
};

TEST_F(DirectoryTest, LoadsTheTreeWithNamesAndOptionalKeys) {
  City c;
  // The text starts with a comma because it follows the record's own keys. These keys are
  // optional: the parent below loads without them and then reports backup version 0 and data type
  // 0, against 4 and 1 here.
  c.extra = ",\"vbak\":4,\"vlab\":6,\"gs\":77,\"gv\":8";
  City bad;
  bad.id = 3;
  bad.drop = "cl";
  City parent = cfgfix::C(20, "江苏", "jiangsu", "js", 1);
  parent.children = "[" + cfgfix::C(21, "南京", "nanjing", "nj").Json() + "," + bad.Json() + "]";
  cfgfix::Write(P("DVDirectory.cfg"), Cp0(CityList(1, 5, c.Json() + "," + parent.Json())));
  ASSERT_EQ(dir_.Load(folder), 1);
  EXPECT_EQ(dir_.GetFormatVersion(), 1);
  EXPECT_EQ(dir_.GetDataVersion(), 5);
  ASSERT_EQ(dir_.GetCities().GetSize(), 2);
  const CZVDCDirectoryRecord& bj = dir_.GetCities()[0];
  EXPECT_EQ(U8(bj.m_strName), "北京");
  EXPECT_EQ(bj.m_nBackupVersion, 4);
  EXPECT_EQ(bj.m_nLabelVersion, 6);
  EXPECT_EQ(bj.m_nDataType, 1);
  EXPECT_EQ(bj.m_nSecondSize, 77);
  EXPECT_EQ(bj.m_nSecondVersion, 8);
  const CZVDCDirectoryRecord& js = dir_.GetCities()[1];
  ASSERT_EQ(js.m_arrChildren.GetSize(), 1);  // the child lacking "cl" is dropped
  EXPECT_EQ(U8(js.m_arrChildren[0]->m_strName), "南京");
  EXPECT_EQ(js.m_nBackupVersion, 0);
  EXPECT_EQ(js.m_nDataType, 0);

  // The lookups hand out pointers, so the directory's mutex is held while they are read.
  CZVDBMutexGuard guard(dir_.GetMutex());
  ASSERT_NE(dir_.FindCity(21), nullptr);
  EXPECT_EQ(U8(dir_.FindCity(21)->m_strPinyin), "nanjing");
  // Id 3 stood only in the child without "cl", so a dropped record cannot be found by id either.
  EXPECT_EQ(dir_.FindCity(3), nullptr);
  ASSERT_NE(dir_.FindCityByName(W("南京")), nullptr);
  CVArray<CZVDCDirectoryRecord> leaves;
  // Collects the ends of the branch, not the record it starts from: Jiangsu has a child, so the
  // result is 21 without 20. A null output array is answered with 0.
  EXPECT_EQ(js.CollectLeaves(&leaves), 1);
  EXPECT_EQ(Ids(leaves), std::vector<int>{21});
  EXPECT_EQ(js.CollectLeaves(nullptr), 0);
  // Copies are deep.
  CZVDCDirectoryRecord copy = js;
  ASSERT_EQ(copy.m_arrChildren.GetSize(), 1);
  // Children are held by pointer, so a plain member-by-member copy would leave both records
  // sharing one child object.
  EXPECT_NE(copy.m_arrChildren[0], js.m_arrChildren[0]);
}

TEST_F(DirectoryTest, FverTwoIsKeptUntilCleared) {
  cfgfix::Write(P("DVDirectory.cfg"), Cp0(CityList(2, 5, City().Json())));
  EXPECT_EQ(dir_.Load(folder), 0);
  // The fver is remembered even though the load fails and no city is taken over.
  EXPECT_EQ(dir_.GetFormatVersion(), 2);
  EXPECT_EQ(dir_.GetCities().GetSize(), 0);
  dir_.Clear();
  EXPECT_EQ(dir_.GetFormatVersion(), 0);
}

TEST_F(DirectoryTest, SearchByNameHeadAndPinyinPrefixWithACache) {
  WriteTree();
  ASSERT_EQ(dir_.Load(folder), 1);
  CZVDBMutexGuard guard(dir_.GetMutex());
  struct Row {
    std::string text;
    std::vector<int> ids;
  } rows[] = {
      {"bei", {1}},        // pinyin prefix
      {"ei", {}},          // not a prefix of any pinyin, no head or name holds it
      {"sj", {11}},        // head characters contain it
      {"京", {1}},         // name
      {"河北", {10}},      // a province once, with its cities
      {"bao", {12}},       // a city under a province
      {"h", {10, 2}},      // hebei by pinyin and head, shanghai by head
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Matches come in tree order, which is why "h" gives 10 before 2: Hebei stands ahead of
    // Shanghai in the file.
    EXPECT_EQ(Ids(dir_.SearchCities(W(row.text))), row.ids);
  }
  // The call returns a reference to an array the directory keeps. The province arrives as one
  // record with both cities inside it, although neither city matches "hebei" itself.
  CVArray<CZVDCDirectoryRecord>& province = dir_.SearchCities(W("hebei"));
  ASSERT_EQ(province.GetSize(), 1);
  EXPECT_EQ(province[0].m_arrChildren.GetSize(), 2);

  // A repeat and a repeat in another ASCII case come from the cache: the
  // same array, not walked again (a tree change would show otherwise).
  CVArray<CZVDCDirectoryRecord>& first = dir_.SearchCities(W("BeiJ"));
  ASSERT_EQ(Ids(first), std::vector<int>{1});
  // Writing 999 into the returned array marks the cached result. "beij" and "BEIJ" show the mark,
  // so they were served from the cache; "beiji" is a new text, walks the tree and finds id 1, so
  // the tree's own record was not touched.
  first[0].m_nId = 999;
  EXPECT_EQ(Ids(dir_.SearchCities(W("beij"))), std::vector<int>{999});
  EXPECT_EQ(Ids(dir_.SearchCities(W("BEIJ"))), std::vector<int>{999});
  EXPECT_EQ(Ids(dir_.SearchCities(W("beiji"))), std::vector<int>{1});

  CVArray<CZVDCDirectoryRecord>& all = dir_.SearchCities(W(""));
  // These are the top-level records in file order; 11 and 12 are reached only as children of
  // record 10.
  EXPECT_EQ(Ids(all), (std::vector<int>{0, 10, 1, 2}));
  EXPECT_EQ(all[1].m_arrChildren.GetSize(), 2);
}

TEST_F(DirectoryTest, QueryCitiesByKindAndLevel) {
  WriteTree();
  ASSERT_EQ(dir_.Load(folder), 1);
  CZVDBMutexGuard guard(dir_.GetMutex());
  // Covers every box in the tree, so only kind and level decide what the rows find.
  const CVRect whole(0, 1000, 1000, 0);
  const std::vector<int> cities = {11, 12, 1, 2};
  const std::vector<int> country = {0};
  const std::vector<int> none;
  // The rows probe the levels where the answer switches. Kind 1 finds nothing at 2, the country
  // from 3 to 10, the cities from 11 to 20 and nothing again at 21; kind 16 switches at 6 and 10,
  // kind 256 between 13 and 14. Kinds 2 and -1 find nothing at level 11. Hebei itself is in no
  // result: its cities stand in its place, hence 11, 12, 1, 2.
  struct Row {
    int kind;
    int level;
    std::vector<int> ids;
  } rows[] = {
      {1, 2, none},      {1, 3, country},   {1, 10, country},   {1, 11, cities},    {1, 20, cities},
      {1, 21, none},     {16, 5, none},     {16, 6, country},   {16, 9, country},   {16, 10, cities},
      {256, 13, country}, {256, 14, cities}, {256, 21, none},    {0x100000, 10, country},
      {0x100000, 11, cities}, {2, 11, none}, {-1, 11, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + " at " + std::to_string(row.level));
    CVArray<CZVDCDirectoryRecord*> out;
    // The return value only says whether something was found: four cities also give 1.
    EXPECT_EQ(dir_.QueryCities(row.kind, row.level, &whole, out), row.ids.empty() ? 0 : 1);
    EXPECT_EQ(Ids(out), row.ids);
  }
  CVArray<CZVDCDirectoryRecord*> out;
  // The same kind and level found four cities above, so the 0 comes from the null rectangle alone.
  EXPECT_EQ(dir_.QueryCities(1, 11, nullptr, out), 0);

  // Beijing spans 500..700 x 600..800: touching its border is no overlap.
  struct Touch {
    // Overlap is strict. The first four rectangles each share just one edge with Beijing while the
    // other axis does overlap; for example the first starts at x = 700, where Beijing ends, with y
    // 700..900. The last covers x 699..800 and y 799..801, so it shares a square of one unit,
    // 699..700 by 799..800, and hits.
    CVRect rect;
    bool hit;
  } touches[] = {
      {CVRect(700, 900, 800, 700), false},  // left edge on its right
      {CVRect(400, 700, 500, 650), false},  // right edge on its left
      {CVRect(550, 600, 650, 550), false},  // top on its bottom
      {CVRect(550, 850, 650, 800), false},  // bottom on its top
      {CVRect(699, 801, 800, 799), true},   // one unit inside
  };
  for (const Touch& t : touches) {
    CVArray<CZVDCDirectoryRecord*> found;
    dir_.QueryCities(1, 12, &t.rect, found);
    bool hasBeijing = false;
    // Looks for Beijing only; other cities the rectangle may meet do not count.
    for (int i = 0; i < found.GetSize(); ++i) hasBeijing = hasBeijing || found[i]->m_nId == 1;
    EXPECT_EQ(hasBeijing, t.hit) << t.rect.left << "," << t.rect.top;
  }
}

TEST_F(DirectoryTest, TrafficSatelliteAndMapDataAnswers) {
  WriteTree();
  ASSERT_EQ(dir_.Load(folder), 1);
  // Each rectangle lies wholly inside its city's box, for example 550..650 by 650..750 within
  // Beijing's 500..700 by 600..800. The answers therefore depend on the level and on the record's
  // values, not on edges.
  const CVRect beijing(550, 750, 650, 650);
  const CVRect shanghai(750, 250, 850, 150);
  const CVRect baoding(250, 450, 350, 350);
  EXPECT_EQ(dir_.HasTraffic(12, &beijing), 1);
  EXPECT_EQ(dir_.HasTraffic(12, &shanghai), 0);  // its 2: bit 0 clear
  EXPECT_EQ(dir_.HasTraffic(5, &beijing), 0);
  EXPECT_EQ(dir_.HasSatellite(14, &baoding), 1);
  EXPECT_EQ(dir_.HasSatellite(14, &beijing), 0);
  EXPECT_EQ(dir_.HasMapData(11, &beijing), 1);
  EXPECT_EQ(dir_.HasMapData(2, &beijing), 0);
  CVArray<CZVDCDirectoryRecord*> out;
  // The rectangle that has no traffic still finds Shanghai here, so the value of "its" shuts a
  // city out of the traffic answer but not out of the map list.
  EXPECT_EQ(dir_.CollectMapCities(11, &shanghai, out), 1);
  EXPECT_EQ(Ids(out), std::vector<int>{2});
}

TEST_F(DirectoryTest, UpdatesInstallOnlyGoodDownloads) {
  WriteTree();
  ASSERT_EQ(dir_.Load(folder), 1);
  const std::string old = cfgfix::Read(P("DVDirectory.cfg"));
  // A missing download is no error: the call gives 1 and leaves both file and list alone.
  EXPECT_EQ(dir_.UpdateDirectory(), 1);  // no download
  EXPECT_EQ(cfgfix::Read(P("DVDirectory.cfg")), old);
  EXPECT_EQ(dir_.GetCities().GetSize(), 4);

  cfgfix::Write(P("DVDirectory.cfg_svc"), Cp0(CityList(2, 6, cfgfix::C(7, "广州", "guangzhou", "gz").Json())));
  // The document is well formed and fails by its fver alone, so neither the file on disk nor the
  // four loaded entries change.
  EXPECT_EQ(dir_.UpdateDirectory(), 0);
  EXPECT_TRUE(cfgfix::Exists(P("DVDirectory.cfg_svc")));  // rejected, kept
  EXPECT_EQ(cfgfix::Read(P("DVDirectory.cfg")), old);
  EXPECT_EQ(dir_.GetCities().GetSize(), 4);

  cfgfix::Write(P("DVDirectory.cfg_svc"), "x");
  EXPECT_EQ(dir_.UpdateDirectory(), 0);
  EXPECT_FALSE(cfgfix::Exists(P("DVDirectory.cfg_svc")));  // one byte: deleted

  const std::string fresh = Cp0(CityList(1, 6, cfgfix::C(7, "广州", "guangzhou", "gz").Json()));
  cfgfix::Write(P("DVDirectory.cfg_svc"), fresh);
  // A good download is used up: its bytes become the config file unchanged, the "_svc" file is
  // gone, and the list in memory is replaced, four entries giving way to one.
  EXPECT_EQ(dir_.UpdateDirectory(), 1);
  EXPECT_FALSE(cfgfix::Exists(P("DVDirectory.cfg_svc")));
  EXPECT_EQ(cfgfix::Read(P("DVDirectory.cfg")), fresh);
  EXPECT_EQ(dir_.GetDataVersion(), 6);
  ASSERT_EQ(dir_.GetCities().GetSize(), 1);
  EXPECT_EQ(U8(dir_.GetCities()[0].m_strName), "广州");
}

TEST_F(DirectoryTest, SearchDirectoryUpdateNeedsANumericDverAndARepeatedIdReplaces) {
  // No DVDirectory.cfg is written in this test; a missing one still loads as 1, and the call sets
  // the folder for the search list.
  ASSERT_EQ(dir_.Load(folder), 1);
  cfgfix::Write(P("DVSDirectory.cfg"), "{\"fver\":1,\"dver\":3,\"cities\":[{\"i\":5,\"s\":10},{\"i\":5,\"s\":20}]}");
  ASSERT_EQ(dir_.LoadSDirectory(), 1);
  // Both records carry id 5, so the count is 1 and not 2. Neither has an "n", which a record may
  // leave out.
  EXPECT_EQ(dir_.GetSCityCount(), 1);
  ASSERT_NE(dir_.FindSCity(5), nullptr);
  EXPECT_EQ(dir_.FindSCity(5)->m_nSearchSize, 20);  // the later one (the earlier is freed: ASan checks)
  // A record's version is the dver of the document it came from: 3 here, 4 after the update below.
  EXPECT_EQ(dir_.FindSCity(5)->m_nVersion, 3);
  EXPECT_EQ(dir_.FindSCity(6), nullptr);

  cfgfix::Write(P("DVSDirectory.cfg_svc"), "{\"fver\":1,\"dver\":\"4\",\"cities\":[{\"i\":8,\"s\":1}]}");
  // The string "4" is refused although fver is 1. The download stays on disk and city 5 can still
  // be found.
  EXPECT_EQ(dir_.UpdateSDirectory(), 0);
  EXPECT_TRUE(cfgfix::Exists(P("DVSDirectory.cfg_svc")));
  EXPECT_NE(dir_.FindSCity(5), nullptr);

  cfgfix::Write(P("DVSDirectory.cfg_svc"), "{\"fver\":1,\"dver\":4,\"cities\":[{\"i\":8,\"s\":1,\"n\":\"重庆\"}]}");
  EXPECT_EQ(dir_.UpdateSDirectory(), 1);
  EXPECT_EQ(dir_.GetSDataVersion(), 4);
  // An update replaces the whole list instead of merging into it, so an id the new file lacks
  // disappears.
  EXPECT_EQ(dir_.FindSCity(5), nullptr);
  ASSERT_NE(dir_.FindSCity(8), nullptr);
  EXPECT_EQ(dir_.FindSCity(8)->m_nVersion, 4);
}

TEST_F(DirectoryTest, AFailedInstallKeepsTheOldFileAndTheLoadedList) {
  WriteTree();
  ASSERT_EQ(dir_.Load(folder), 1);
  const std::string old = cfgfix::Read(P("DVDirectory.cfg"));
  // The target is a folder the download cannot replace.
  std::remove(P("DVDirectory.cfg").c_str());
  ASSERT_TRUE(_zenmo_vi::CVFile::CreateDirectory(W(P("DVDirectory.cfg/")).GetString()));
  cfgfix::Write(P("DVDirectory.cfg_svc"), Cp0(CityList(1, 6, cfgfix::C(7, "广州", "guangzhou", "gz").Json())));
  EXPECT_EQ(dir_.UpdateDirectory(), 0);
  // The list in memory changes only once the file is in place: when that step fails, the four old
  // entries remain although the download itself was good.
  EXPECT_EQ(dir_.GetCities().GetSize(), 4);
  EXPECT_TRUE(cfgfix::Exists(P("DVDirectory.cfg_svc")));
}

class HotOperationTest : public cfgfix::DataCfgTest {};

TEST_F(HotOperationTest, HotCitiesLoadAndInstall) {
  City hot = cfgfix::C(3, "广州", "guangzhou", "gz");
  hot.children = "[" + cfgfix::C(4, "番禺", "panyu", "py").Json() + "]";
  cfgfix::Write(P("DVHotcity.cfg"), Cp0(CityList(1, 2, hot.Json())));
  CZVDCHotcity h;
  ASSERT_EQ(h.Load(folder), 1);
  EXPECT_EQ(h.GetDataVersion(), 2);
  {
    CZVDBMutexGuard guard(h.GetMutex());
    ASSERT_EQ(h.GetCities().GetSize(), 1);
    EXPECT_EQ(U8(h.GetCities()[0].m_strName), "广州");
    EXPECT_EQ(h.GetCities()[0].m_arrChildren.GetSize(), 1);
  }
  cfgfix::Write(P("DVHotcity.cfg_svc"), Cp0(CityList(3, 3, "")));
  // An fver of 3 is turned down just as 2 is for the directory: the download stays and the loaded
  // list is kept.
  EXPECT_EQ(h.Update(), 0);
  EXPECT_TRUE(cfgfix::Exists(P("DVHotcity.cfg_svc")));
  EXPECT_EQ(h.GetCities().GetSize(), 1);
  cfgfix::Write(P("DVHotcity.cfg_svc"), Cp0(CityList(1, 3, cfgfix::C(5, "深圳", "shenzhen", "sz").Json())));
  EXPECT_EQ(h.Update(), 1);
  EXPECT_EQ(h.GetDataVersion(), 3);
  ASSERT_EQ(h.GetCities().GetSize(), 1);
  EXPECT_EQ(U8(h.GetCities()[0].m_strName), "深圳");
}

// Both arguments are pasted in as raw JSON: error without added quotes, content as members without
// the outer braces.
std::string OperationDoc(const std::string& error, const std::string& content) {
  return "{\"result\":{\"error\":" + error + "},\"content\":{" + content + "}}";
}

TEST_F(HotOperationTest, OperationsDeadTimeOpenCitiesAndInstalls) {
  CZVDCOperation o;
  // Loading without a folder path fails, unlike a folder that merely lacks the file, which gives
  // 1.
  EXPECT_EQ(o.Load(CVString()), 0);
  // Without "deadtime": nothing loads; the engine then clears the holder.
  cfgfix::Write(P("DVOperation.cfg"), OperationDoc("0", "\"fver\":1,\"dver\":2,\"citys\":[{\"id\":1,\"open\":1}]"));
  EXPECT_EQ(o.Load(folder), 0);
  EXPECT_EQ(o.GetRecordCount(), 0);
  o.Clear();
  // The dead time is the file's number times 60, so the 7 below reads back as 420. A cleared
  // holder answers 36000.
  EXPECT_EQ(o.GetDeadTime(), 600 * 60);

  const std::string installed = OperationDoc(
      "0", "\"fver\":1,\"dver\":2,\"deadtime\":7,\"citys\":[{\"id\":1,\"open\":0},{\"id\":1,\"open\":1},{\"id\":2,"
           "\"open\":0},{\"id\":3}]");
  cfgfix::Write(P("DVOperation.cfg"), installed);
  ASSERT_EQ(o.Load(folder), 1);
  // Unlike in the search list, a repeated id does not replace the earlier record: both entries for
  // city 1 stay, and city 2 makes three. The entry without "open" is dropped.
  EXPECT_EQ(o.GetRecordCount(), 3);
  EXPECT_EQ(o.GetDeadTime(), 7 * 60);
  // One open record is enough, even when a closed one for the same id comes before it.
  EXPECT_EQ(o.IsCityOpen(1), 1);  // listed with open 0 and with open 1
  EXPECT_EQ(o.IsCityOpen(2), 0);
  EXPECT_EQ(o.IsCityOpen(3), 0);

  // "error" -1: the download is deleted and the old file stays.
  cfgfix::Write(P("DVOperation.cfg_svc"), OperationDoc("-1", "\"fver\":1,\"dver\":3,\"deadtime\":1,\"citys\":[]"));
  // The fver, dver and deadtime of this download are all acceptable, so the error code alone
  // decides.
  EXPECT_EQ(o.Update(), 0);
  EXPECT_FALSE(cfgfix::Exists(P("DVOperation.cfg_svc")));
  EXPECT_EQ(cfgfix::Read(P("DVOperation.cfg")), installed);
  // No "result": rejected and kept.
  cfgfix::Write(P("DVOperation.cfg_svc"), "{\"content\":{\"fver\":1}}");
  EXPECT_EQ(o.Update(), 0);
  EXPECT_TRUE(cfgfix::Exists(P("DVOperation.cfg_svc")));
  // "error" 0 and "fver" 1 replaces the file with the bytes as they came.
  const std::string download =
      OperationDoc("0", "\"fver\":1,\"dver\":3,\"deadtime\":2,\"citys\":[{\"id\":9,\"open\":1}],\"msg\":\"开通\"");
  cfgfix::Write(P("DVOperation.cfg_svc"), download);
  EXPECT_EQ(o.Update(), 1);
  EXPECT_EQ(cfgfix::Read(P("DVOperation.cfg")), download);
  EXPECT_EQ(o.GetDataVersion(), 3);
  EXPECT_EQ(o.IsCityOpen(9), 1);
  // City 1 was open in the old file; the new list replaces the old one, so it no longer counts as
  // open.
  EXPECT_EQ(o.IsCityOpen(1), 0);
}

}  // namespace
}  // namespace datacfg_directory
