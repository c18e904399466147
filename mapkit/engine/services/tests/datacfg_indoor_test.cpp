/*
 * Tests the indoor building list, alone and inside the engine. Queries filter by map level and by
 * strict rectangle overlap, and lookups go by id or name. An install reads a downloaded list and
 * replaces the engine's whole indoor object, so pointers to the old one die with it; the engine's
 * indoor lock must be held from fetching the pointer to the last use. The last test runs a reader
 * thread against repeated installs to exercise that rule. SaveUserdat writes the offline records
 * and must leave the previous file untouched when it fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"

using namespace _zenmo_framework;

namespace datacfg_indoor {
namespace {

using cfgfix::Exists;
using cfgfix::Read;
using cfgfix::U8;
using cfgfix::W;

// Any one of the four bounds can be left out through drop; id and name are written regardless. A
// key that matches none of them changes nothing.
std::string Building(int id, const std::string& name, int l, int t, int r, int b, const std::string& drop = "") {
  std::string s = "{\"i\":" + std::to_string(id) + ",\"n\":\"" + name + "\"";
  for (const auto& [k, v] : std::vector<std::pair<std::string, int>>{{"bl", l}, {"bt", t}, {"br", r}, {"bb", b}}) {
    if (k != drop) s += ",\"" + k + "\":" + std::to_string(v);
  }
  return s + "}";
}

// The list key is "citys" in this format, although the entries are buildings.
std::string IndoorCfg(int fver, int dver, const std::string& buildings) {
  return "{\"fver\":" + std::to_string(fver) + ",\"dver\":" + std::to_string(dver) + ",\"citys\":[" + buildings + "]}";
}

class IndoorCfgTest : public cfgfix::DataCfgTest {
 protected:
  void SetUp() override {
    // Must run before the loop, since it sets dir. Tests of a lone CZVDCIDRCfg use that folder
    // directly, the engine tests use the folders below it.
    cfgfix::DataCfgTest::SetUp();
    for (const char* sub : {"cfg/", "sty/", "idr/", "vmp/h/", "tmp/"}) {
      std::string path = dir + sub;
      ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
    }
  }
  int Init(CZVDEDataCfg& e) {
    return e.Init(W(dir + "cfg/"), W(dir + "sty/"), W(dir + "idr/"), W(dir + "vmp/h/"), W(dir + "tmp/"));
  }
};

TEST_F(IndoorCfgTest, QueryInRectByLevelAndStrictOverlap) {
  cfgfix::Write(
      P("DVIndoor.cfg"),
      IndoorCfg(5, 3,
                Building(1, "大厦", 0, 100, 100, 0) + "," + Building(2, "Mall", 200, 300, 300, 200) + "," +
                    Building(3, "Edge", -50, 100, 0, 0) + "," + Building(4, "NoBottom", 0, 100, 100, 0, "bb")));
  CZVDCIDRCfg cfg;
  ASSERT_EQ(cfg.Load(folder), 1);  // "fver" 5 loads
  EXPECT_EQ(cfg.m_nFver, 5);
  EXPECT_EQ(cfg.m_nDver, 3);
  ASSERT_EQ(cfg.m_arrBuildings.GetSize(), 3);  // the building without "bb" is dropped
  EXPECT_EQ(U8(cfg.m_arrBuildings[0].m_strName), "大厦");

  // Left, top, right, bottom. Building 1 ends at 100 and building 2 starts at 200, so both reach
  // into the range 0 to 250 and 50 to 250.
  const CVRect rect(0, 250, 250, 50);  // touches building 3 at x 0 only
  struct Case {
    int level;
    std::vector<int> ids;
  };
  // Probes both ends of the accepted levels: 17 and 22 give results, 16 and 23 next to them give
  // none for the same rectangle.
  for (const Case& c : std::vector<Case>{{16, {}}, {17, {1, 2}}, {22, {1, 2}}, {23, {}}}) {
    SCOPED_TRACE(c.level);
    CVArray<CZVDCIDRCfgRecord*> out;
    EXPECT_EQ(cfg.QueryInRect(c.level, &rect, out), c.ids.empty() ? 0 : 1);
    std::vector<int> ids;
    for (int i = 0; i < out.GetSize(); ++i) ids.push_back(out[i]->m_nId);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(cfg.HasIndoor(c.level, &rect), c.ids.empty() ? 0 : 1);
  }
  CVArray<CZVDCIDRCfgRecord*> out;
  EXPECT_EQ(cfg.QueryInRect(18, nullptr, out), 0);
  const CVRect edge(0, 100, 10, 0);  // building 3 ends at x 0
  EXPECT_EQ(cfg.QueryInRect(18, &edge, out), 1);
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out[0]->m_nId, 1);

  EXPECT_EQ(cfg.SearchByName(W("MALL")).GetSize(), 0);  // lower-cased text, names as stored
  // The search matches a part of the name, so "dge" finds "Edge". "MALL" is turned into "mall",
  // which does not occur in the stored "Mall".
  EXPECT_EQ(cfg.SearchByName(W("dge")).GetSize(), 1);
  // An empty text is contained in every name and returns the whole list.
  EXPECT_EQ(cfg.SearchByName(CVString()).GetSize(), 3);
  ASSERT_NE(cfg.FindById(2), nullptr);
  EXPECT_EQ(cfg.FindByName(W("大厦")), cfg.FindById(1));
  EXPECT_EQ(cfg.FindById(9), nullptr);

  CZVDBMission m;
  ASSERT_EQ(cfg.GetMission(m), 1);
  EXPECT_EQ(m.m_nType, 37);
  EXPECT_EQ(U8(m.m_strName), "DVIndoor");
  // The v parameter repeats the loaded "dver" 3, but fv is 1000 even though the file says "fver"
  // 5.
  EXPECT_EQ(U8(m.m_strUrl), "http://i.test/indoorinside/?qt=vFile&c=idrbb&v=3&fv=1000");
}

TEST_F(IndoorCfgTest, LoadFailures) {
  CZVDCIDRCfg cfg;
  EXPECT_EQ(cfg.Load(folder), 1);  // no file: no buildings
  cfgfix::Write(P("DVIndoor.cfg"), "{");
  EXPECT_EQ(cfg.Load(folder), 0);
  cfgfix::Write(P("DVIndoor.cfg"), "[1,2]");
  EXPECT_EQ(cfg.Load(folder), 0);
  // A number given as text fails the load, so the header types are checked and not converted. The
  // file is written afresh for each case, independent of what the last load did to it.
  cfgfix::Write(P("DVIndoor.cfg"), "{\"fver\":1,\"dver\":\"2\",\"citys\":[]}");
  EXPECT_EQ(cfg.Load(folder), 0);
  cfgfix::Write(P("DVIndoor.cfg"), "x");
  EXPECT_EQ(cfg.Load(folder), 0);
  EXPECT_FALSE(Exists(P("DVIndoor.cfg")));
}

TEST_F(IndoorCfgTest, InstallSwapsTheListAndKeepsTheIndoorEngineMembers) {
  cfgfix::Write(P("idr/DVIndoor.cfg"), IndoorCfg(5, 3, Building(1, "Old", 0, 10, 10, 0)));
  CZVDEDataCfg engine;
  ASSERT_EQ(Init(engine), 1);
  // Held until the end of the test, including the Update calls. Update replaces the object that
  // the engine hands out, so no other thread may be using it meanwhile.
  engine.LockIDRCfg();
  CZVDCIDRCfg* old = engine.GetIDRCfg();
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->m_arrBuildings.GetSize(), 1);
  // These three members do not come from the JSON list. They are set by hand here to see whether
  // an install carries them over to the new object.
  old->m_strIndoorFolder = W(dir + "idr/idr/");
  old->m_strSecondFolder = W("second");
  CZVDCUserdatRecord rec;
  rec.m_local.m_nCityId = 77;
  old->m_arrOffline.Add(rec);

  // "fver" 1: the download stays, nothing changes.
  cfgfix::Write(P("idr/DVIndoor.cfg_svc"), IndoorCfg(1, 4, Building(2, "New", 0, 10, 10, 0)));
  EXPECT_EQ(old->Update(), 0);
  EXPECT_EQ(engine.GetIDRCfg(), old);
  EXPECT_TRUE(Exists(P("idr/DVIndoor.cfg_svc")));
  // A root that is no object stays as well.
  cfgfix::Write(P("idr/DVIndoor.cfg_svc"), "[1000]");
  EXPECT_EQ(old->Update(), 0);
  EXPECT_TRUE(Exists(P("idr/DVIndoor.cfg_svc")));

  // "fver" 1000 installs; the old object dies inside its own Update.
  const std::string fresh = IndoorCfg(1000, 4, Building(2, "New", 0, 10, 10, 0) + "," + Building(3, "Two", 5, 9, 9, 5));
  cfgfix::Write(P("idr/DVIndoor.cfg_svc"), fresh);
  EXPECT_EQ(old->Update(), 1);
  // From here on old points to a destroyed object. The replacement has to be fetched from the
  // engine again.
  CZVDCIDRCfg* now = engine.GetIDRCfg();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(Read(P("idr/DVIndoor.cfg")), fresh);
  EXPECT_FALSE(Exists(P("idr/DVIndoor.cfg_svc")));
  ASSERT_EQ(now->m_arrBuildings.GetSize(), 2);
  EXPECT_EQ(now->m_arrBuildings[0].m_nId, 2);
  EXPECT_EQ(now->m_nDver, 4);
  EXPECT_EQ(U8(now->m_strIndoorFolder), dir + "idr/idr/");
  EXPECT_EQ(U8(now->m_strSecondFolder), "second");
  ASSERT_EQ(now->m_arrOffline.GetSize(), 1);
  EXPECT_EQ(now->m_arrOffline[0].m_local.m_nCityId, 77);
  // The new object installs again through the same listener.
  cfgfix::Write(P("idr/DVIndoor.cfg_svc"), IndoorCfg(1000, 5, ""));
  EXPECT_EQ(now->Update(), 1);
  EXPECT_EQ(engine.GetIDRCfg()->m_nDver, 5);
  EXPECT_EQ(engine.GetIDRCfg()->m_arrOffline.GetSize(), 1);
  engine.UnlockIDRCfg();
}

TEST_F(IndoorCfgTest, SaveUserdatReplacesTheFileWhole) {
  CZVDCIDRCfg cfg;
  cfg.m_strIndoorFolder = folder;
  CZVDCUserdatRecord rec;
  rec.m_local.m_nCityId = 5;
  // The quote in the name would break the JSON if it were written without escaping.
  rec.m_local.m_strName = W("大厦\"1");
  rec.m_local.m_strPinyin = W("dasha");
  cfg.m_arrOffline.Add(rec);
  ASSERT_EQ(cfg.SaveUserdat(), 1);
  const std::string text = Read(P("DVUserdat.cfg"));
  // Stops the test on a short file, because text.size() - 4 below would otherwise wrap around.
  ASSERT_GT(text.size(), 5u);
  EXPECT_EQ(text.substr(0, 3), "[\r\n");
  EXPECT_EQ(text.substr(text.size() - 4), std::string("\r\n]\0", 4));
  // Drops the zero byte that the writer puts after the closing bracket, so that just the JSON text
  // is parsed.
  std::string doc = text.substr(0, text.size() - 1);
  CfgJson json;
  ASSERT_EQ(CfgParseBytes(doc.data(), static_cast<int>(doc.size()), false, json), kCfgParsed);
  CZVDCUserdatRecord back;
  ASSERT_EQ(back.ReadJson(json.get()->child), 1);
  EXPECT_EQ(U8(back.m_local.m_strName), "大厦\"1");
  // A folder that cannot take the file: 0 and the old file stays.
  cfg.m_strIndoorFolder = W(dir + "missing/");
  // The missing folder is not created. The file from the first save sits in the original folder
  // and must read the same as before.
  EXPECT_EQ(cfg.SaveUserdat(), 0);
  EXPECT_EQ(Read(P("DVUserdat.cfg")), text);
}

// Readers under the indoor lock race installs; ThreadSanitizer watches.
TEST_F(IndoorCfgTest, ReadersUnderTheLockRaceInstalls) {
  cfgfix::Write(P("idr/DVIndoor.cfg"), IndoorCfg(5, 1, Building(1, "A", 0, 10, 10, 0)));
  CZVDEDataCfg engine;
  ASSERT_EQ(Init(engine), 1);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    const CVRect rect(0, 10, 10, 0);
    while (!stop) {
      // The pointer is fetched anew inside each locked section. Keeping it across an unlock would
      // leave the reader with a destroyed object after the next install.
      engine.LockIDRCfg();
      EXPECT_EQ(engine.GetIDRCfg()->HasIndoor(18, &rect), 1);
      engine.UnlockIDRCfg();
    }
  });
  // Every list has one building with the same bounds, so the reader's query gives 1 whichever
  // install it meets. Only the id and "dver" change from round to round.
  for (int i = 0; i < 50; ++i) {
    cfgfix::Write(P("idr/DVIndoor.cfg_svc"), IndoorCfg(1000, i, Building(i + 1, "A", 0, 10, 10, 0)));
    engine.LockIDRCfg();
    EXPECT_EQ(engine.GetIDRCfg()->Update(), 1);
    engine.UnlockIDRCfg();
  }
  stop = true;
  // The reader uses engine and stop by reference, so it has to finish before they go out of scope.
  reader.join();
  engine.LockIDRCfg();
  // The last round has i = 49 and therefore building id 50.
  EXPECT_EQ(engine.GetIDRCfg()->m_arrBuildings[0].m_nId, 50);
  engine.UnlockIDRCfg();
}

}  // namespace
}  // namespace datacfg_indoor
