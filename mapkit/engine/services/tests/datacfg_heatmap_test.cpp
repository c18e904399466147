/*
 * Tests the heat map city list and the wifi log, both small JSON files that are loaded, changed
 * and written back. The heat map has two ways in, a file in a folder or bytes from the server, and
 * the folder remembered from an earlier file load decides where server bytes are stored. Its city
 * lookup accepts a match by id, name or rectangle, and a missing number counts as 0. The wifi log
 * keeps its file in the parent of the folder it is given and rewrites it on each change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCHEMCfg.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_framework;

namespace datacfg_heatmap {
namespace {

using _zenmo_vi::CVBundle;
using cfgfix::Exists;
using cfgfix::Read;
using cfgfix::U8;
using cfgfix::W;

// Without "bb" the city is incomplete, and the reader is expected to leave it out rather than fail
// the whole list.
std::string HotCity(int id, const std::string& name, int l, int t, int r, int b, bool withBottom = true) {
  return "{\"i\":" + std::to_string(id) + ",\"n\":\"" + name + "\",\"bl\":" + std::to_string(l) +
         ",\"bt\":" + std::to_string(t) + ",\"br\":" + std::to_string(r) +
         (withBottom ? ",\"bb\":" + std::to_string(b) : "") + "}";
}

class HeatMapCfgTest : public cfgfix::DataCfgTest {};

TEST_F(HeatMapCfgTest, LoadFromFileAndFromServerBytes) {
  CZVDCHEMCfg hm;
  EXPECT_EQ(hm.Load(folder), 1);  // no file
  // The key is spelt "citys" here, so the list is missing. The version is taken over before that
  // is noticed, hence 4 together with the result 0.
  cfgfix::Write(P("DVHotMap.cfg"), "{\"ver\":4,\"citys\":[]}");
  EXPECT_EQ(hm.Load(folder), 0);  // "cities" missing
  EXPECT_EQ(hm.GetVersion(), 4);  // the version stays

  cfgfix::Write(P("DVHotMap.cfg"), "{\"ver\":5,\"cities\":[" + HotCity(1, "北京", 0, 10, 10, 0) + "," +
                                       HotCity(2, "NoBottom", 0, 10, 10, 0, false) + "]}");
  ASSERT_EQ(hm.Load(folder), 1);
  ASSERT_EQ(hm.GetRecords().GetSize(), 1);
  EXPECT_EQ(U8(hm.GetRecords()[0].m_strName), "北京");

  // Server bytes are parsed and stored as they came (UTF-8).
  const std::string server = "{\"ver\":6,\"cities\":[" + HotCity(7, "上海", 100, 200, 200, 100) + "]}  ";
  // The folder argument has no effect when bytes are passed: the file goes to the folder of the
  // earlier load, and elsewhere/ is not used.
  ASSERT_EQ(hm.Load(W(dir + "elsewhere/"), server.data(), static_cast<int>(server.size())), 1);
  EXPECT_EQ(hm.GetVersion(), 6);
  ASSERT_EQ(hm.GetRecords().GetSize(), 1);
  EXPECT_EQ(hm.GetRecords()[0].m_nCityId, 7);
  EXPECT_EQ(U8(hm.m_strFolder), dir);  // the folder is not changed by server bytes
  EXPECT_EQ(Read(P("DVHotMap.cfg")), server);

  // Bad server bytes leave file and cities alone.
  const std::string bad = "{\"ver\":7}";
  EXPECT_EQ(hm.Load(folder, bad.data(), static_cast<int>(bad.size())), 0);
  EXPECT_EQ(Read(P("DVHotMap.cfg")), server);
  // A store that fails reports 0; the parsed cities stay loaded.
  ASSERT_EQ(std::system(("mkdir -p '" + P("DVHotMap.cfg.tmp") + "'").c_str()), 0);
  // A folder now occupies the name of the temporary file, so the new content cannot be written and
  // the installed file keeps version 6.
  const std::string next = "{\"ver\":8,\"cities\":[" + HotCity(8, "广州", 0, 1, 1, 0) + "]}";
  // Parsing comes before storing, so 0 does not mean that the old list is still active: memory
  // holds city 8 while the file still has city 7.
  EXPECT_EQ(hm.Load(folder, next.data(), static_cast<int>(next.size())), 0);
  EXPECT_EQ(hm.GetRecords()[0].m_nCityId, 8);
  EXPECT_EQ(Read(P("DVHotMap.cfg")), server);

  ::rmdir(P("DVHotMap.cfg.tmp").c_str());
  cfgfix::Write(P("DVHotMap.cfg"), "x");
  // Text that is no JSON also costs the file itself, so a later load would find nothing there and
  // start out empty.
  EXPECT_EQ(hm.Load(folder), 0);
  EXPECT_FALSE(Exists(P("DVHotMap.cfg")));
}

// Server bytes before any folder was loaded are kept in memory only, never
// written to the process's working folder.
TEST_F(HeatMapCfgTest, ServerBytesBeforeAFolderStayInMemory) {
  ::unlink("DVHotMap.cfg");  // what builds before this fix left there
  CZVDCHEMCfg hm;
  const std::string server = "{\"ver\":2,\"cities\":[" + HotCity(7, "上海", 100, 200, 200, 100) + "]}";
  // No folder has been loaded into this object, so there is nothing to store and the result is 1,
  // unlike the failed store above. Passing a folder along with the bytes does not set one.
  EXPECT_EQ(hm.Load(folder, server.data(), static_cast<int>(server.size())), 1);
  EXPECT_EQ(hm.GetVersion(), 2);
  EXPECT_EQ(hm.GetRecords().GetSize(), 1);
  // A name without a folder is looked up in the working folder of the process, the next line looks
  // in the folder that was passed in.
  EXPECT_FALSE(Exists("DVHotMap.cfg"));
  EXPECT_FALSE(Exists(P("DVHotMap.cfg")));
  ::unlink("DVHotMap.cfg");
}

TEST_F(HeatMapCfgTest, HasCity) {
  // City 0 catches bundles without a code, city 3 surrounds the origin and catches bundles without
  // a rectangle, and city 4 lies apart from both.
  const std::string text = "{\"ver\":1,\"cities\":[" + HotCity(0, "零", 5, 10, 10, 5) + "," +
                           HotCity(3, "北京", -5, 5, 5, -5) + "," + HotCity(4, "上海", 100, 200, 200, 100) + "]}";
  CZVDCHEMCfg hm;
  ASSERT_EQ(hm.Load(folder, text.data(), static_cast<int>(text.size())), 1);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> numbers;
    const char* cityName;
    int result;
  };
  // Code 99 and the rectangle around 1000 miss every city, so just the key under test can match.
  // Edges do not count as overlap: city 4 spans 100 to 200, so a rectangle from 150 to 160 hits it
  // and one that starts at 200 does not.
  const std::vector<Case> cases = {
      {"only a name: id 0 matches the absent code", {}, "nowhere", 1},
      {"code 4", {{"code", 4}}, nullptr, 1},
      {"name", {{"code", 99}, {"left", 1000}, {"right", 1001}, {"top", 1001}, {"bottom", 1000}}, "上海", 1},
      {"empty name matches nothing",
       {{"code", 99}, {"left", 1000}, {"right", 1001}, {"top", 1001}, {"bottom", 1000}},
       "",
       0},
      {"rectangle overlap", {{"code", 99}, {"left", 150}, {"right", 160}, {"top", 160}, {"bottom", 150}}, nullptr, 1},
      {"rectangle touching", {{"code", 99}, {"left", 200}, {"right", 260}, {"top", 160}, {"bottom", 150}}, nullptr, 0},
      {"nothing", {{"code", 99}, {"left", 1000}, {"right", 1001}, {"top", 1001}, {"bottom", 1000}}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVBundle b;
    for (const auto& [k, v] : c.numbers) b.SetInt(W(k), v);
    // A null pointer leaves the key out of the bundle, whereas an empty text stores it with no
    // characters. The rows need both.
    if (c.cityName != nullptr) b.SetString(W("name"), W(c.cityName));
    EXPECT_EQ(hm.HasCity(&b), c.result);
  }
  EXPECT_EQ(hm.HasCity(nullptr), 0);

  // Without id 0, a name-only bundle still matches a city around the point 0,0.
  const std::string two = "{\"ver\":1,\"cities\":[" + HotCity(3, "北京", -5, 5, 5, -5) + "]}";
  // The missing bounds read as 0, 0, 0, 0. City 3 spans -5 to 5 on both axes, so this point lies
  // strictly inside it although neither code nor name fits.
  ASSERT_EQ(hm.Load(folder, two.data(), static_cast<int>(two.size())), 1);
  CVBundle nameOnly;
  nameOnly.SetString(W("name"), W("x"));
  EXPECT_EQ(hm.HasCity(&nameOnly), 1);
}

TEST_F(HeatMapCfgTest, ServerDataBlock) {
  CZVDCHEMCfg hm;
  // Refused twice before it is accepted, which works because a refusal leaves the block with the
  // caller. After the accepted call it belongs to the heat map.
  void* first = _zenmo_vi::CVMem::Allocate(16, __FILE__, __LINE__);
  EXPECT_EQ(hm.SetServerData(first, 0), 0);
  EXPECT_EQ(hm.SetServerData(nullptr, 3), 0);
  EXPECT_EQ(hm.SetServerData(first, 16), 1);
  EXPECT_EQ(hm.m_bHasData, 1);
  // The held block is freed when another comes (LeakSanitizer checks).
  EXPECT_EQ(hm.SetServerData(_zenmo_vi::CVMem::Allocate(8, __FILE__, __LINE__), 8), 1);
  EXPECT_EQ(hm.m_nDataLen, 8);
  hm.ReleaseData();
  EXPECT_EQ(hm.m_pData, nullptr);
  EXPECT_EQ(hm.m_bHasData, 0);
  EXPECT_EQ(hm.SetServerData(_zenmo_vi::CVMem::Allocate(8, __FILE__, __LINE__), 8), 1);  // freed by the destructor
}

TEST_F(HeatMapCfgTest, WifilogMovesUpLoadsAndResets) {
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "vmp/h'").c_str()), 0);
  // Four entries, of which three survive: the text "x" is kept as id 0, and the object without "i"
  // is dropped.
  cfgfix::Write(dir + "vmp/h/DVWifilog.cfg", "[\r\n{\"i\":3},\r\n{\"i\":\"x\"},\r\n{\"j\":1},\r\n{\"i\":5}\r\n]");
  CZVDCWifilog log;
  ASSERT_EQ(log.Load(W(dir + "vmp/h/")), 1);
  EXPECT_FALSE(Exists(dir + "vmp/h/DVWifilog.cfg"));
  EXPECT_TRUE(Exists(dir + "vmp/DVWifilog.cfg"));
  ASSERT_EQ(log.GetIds().GetSize(), 3);  // "i" of any type counts
  EXPECT_EQ(log.GetIds()[0].m_nCityId, 3);
  EXPECT_EQ(log.GetIds()[2].m_nCityId, 5);

  // An id that is already listed gives 0 and is not added again. Joining existing ids gives 2,
  // while the first id after Reset gives 1.
  EXPECT_EQ(log.Add(3), 0);
  EXPECT_EQ(log.Add(9), 2);
  // The rewritten file shows the cleaned list, with 0 in place of the text id and without the
  // dropped object. One zero byte follows the closing bracket.
  EXPECT_EQ(Read(dir + "vmp/DVWifilog.cfg"),
            std::string("[\r\n{\"i\":3},\r\n{\"i\":0},\r\n{\"i\":5},\r\n{\"i\":9}\r\n]") + std::string(1, '\0'));
  EXPECT_EQ(log.Reset(), 1);
  // The length counts the bracket, CR, LF, the other bracket and the zero byte. Without it the
  // string would end before the zero.
  EXPECT_EQ(Read(dir + "vmp/DVWifilog.cfg"), std::string("[\r\n]\0", 5));
  EXPECT_EQ(log.Add(1), 1);

  // The file in the common folder wins over an older one below.
  cfgfix::Write(dir + "vmp/h/DVWifilog.cfg", "[{\"i\":42}]");
  // The upper file holds id 1 from the last Add, so finding 1 rather than 42 shows which file was
  // read.
  ASSERT_EQ(log.Load(W(dir + "vmp/h/")), 1);
  ASSERT_EQ(log.GetIds().GetSize(), 1);
  EXPECT_EQ(log.GetIds()[0].m_nCityId, 1);
  cfgfix::Write(dir + "vmp/DVWifilog.cfg", "[");
  EXPECT_EQ(log.Load(W(dir + "vmp/h/")), 0);
}

}  // namespace
}  // namespace datacfg_heatmap
