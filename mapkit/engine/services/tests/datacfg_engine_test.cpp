/*
 * Runs the whole configuration engine against a fresh folder tree on disk. A test puts files in
 * place, calls Init with the five folders, and then compares the holders inside the engine and the
 * files left behind with what is expected. Commands go through OnCommand with a code and two
 * pointer-sized arguments, so objects are handed over as casted addresses. Data blocks change
 * owner when they are accepted, which is why the tests free the refused ones and leave the
 * accepted ones to the engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_framework;

namespace datacfg_engine {
namespace {

using _zenmo_vi::CVBundle;
using cfgfix::Exists;
using cfgfix::Read;
using cfgfix::U8;
using cfgfix::W;

class DataCfgEngineTest : public cfgfix::DataCfgTest {
 protected:
  void SetUp() override {
    cfgfix::DataCfgTest::SetUp();
    for (const char* sub : {"cfg/", "sty/", "idr/", "vmp/h/", "tmp/"}) {
      ASSERT_EQ(std::system(("mkdir -p '" + dir + sub + "'").c_str()), 0);
    }
  }
  std::vector<CVString> Folders() const {
    return {W(dir + "cfg/"), W(dir + "sty/"), W(dir + "idr/"), W(dir + "vmp/h/"), W(dir + "tmp/")};
  }
  // The vector holds the folders in the order Init takes them: configuration, styles, indoor, the
  // vmp/h/ data folder, temporary. The index loop in the empty-folder test relies on this order.
  int Init(CZVDEDataCfg& e, const std::vector<CVString>& f) { return e.Init(f[0], f[1], f[2], f[3], f[4]); }
};

TEST_F(DataCfgEngineTest, InitWithAnEmptyFolderLoadsNothing) {
  cfgfix::Write(P("cfg/DVHotMap.cfg"), "{\"ver\":3,\"cities\":[]}");
  // Each pass blanks one folder and leaves the other four valid, with a new engine each time so
  // that nothing loaded in one pass can show up in the next.
  for (int empty = 0; empty < 5; ++empty) {
    SCOPED_TRACE(empty);
    std::vector<CVString> f = Folders();
    f[empty] = CVString();
    CZVDEDataCfg e;
    EXPECT_EQ(Init(e, f), 0);
    EXPECT_EQ(e.GetIDRCfg(), nullptr);
    // The file on disk has version 3, so 0 shows that Init gave up before reading it, even in the
    // passes where the cfg folder itself is valid.
    EXPECT_EQ(e.m_heatMap.GetVersion(), 0);
    EXPECT_TRUE(e.m_mapStyle.m_strFolder.IsEmpty());
  }
  // Checked once after all five passes: a refused Init must not write a version file either.
  EXPECT_FALSE(Exists(P("cfg/DVVersion.cfg")));
}

TEST_F(DataCfgEngineTest, InitOnEmptyFoldersLeavesEveryHolderEmpty) {
  CZVDEDataCfg e;
  // Missing files are not a failure. Init returns 1 and the holders stay empty; 0 is for an empty
  // folder name, as in the test above.
  ASSERT_EQ(Init(e, Folders()), 1);
  EXPECT_EQ(e.m_version.m_local, CZVDCVersionRecord());
  EXPECT_EQ(e.m_version.m_server, CZVDCVersionRecord());
  EXPECT_EQ(e.m_directory.GetCities().GetSize(), 0);
  EXPECT_EQ(e.m_hotcity.GetCities().GetSize(), 0);
  EXPECT_EQ(e.m_heatMap.GetRecords().GetSize(), 0);
  EXPECT_EQ(e.m_traffic.GetRecords().GetSize(), 0);
  EXPECT_EQ(e.m_wifilog.GetIds().GetSize(), 0);
  EXPECT_EQ(e.m_userdat.GetRecords().GetSize(), 0);
  EXPECT_EQ(e.m_operation.GetRecordCount(), 0);
  ASSERT_NE(e.GetIDRCfg(), nullptr);
  EXPECT_EQ(e.GetIDRCfg()->m_arrBuildings.GetSize(), 0);
  // The entries carry their folders and types.
  struct Entry {
    const CZVDCStyle* style;
    int type;
    const char* name;
    const char* folder;
  };
  for (const Entry& x : std::vector<Entry>{{&e.m_mapStyle, 4, "mapstyle", "sty/"},
                                           {&e.m_trafficStyle, 5, "trafficstyle", "sty/"},
                                           {&e.m_indoorStyle, 33, "baseindoormap", "idr/"},
                                           {&e.m_busMapStyle, 49, "busmapstyle", "sty/"},
                                           {&e.m_walkDaySatelliteStyle, 31, "walkdaysatellitestyle", "sty/"}}) {
    EXPECT_EQ(x.style->m_nType, x.type);
    EXPECT_EQ(U8(x.style->m_strName), x.name);
    EXPECT_EQ(U8(x.style->m_strFolder), dir + x.folder);
  }
  EXPECT_EQ(U8(e.m_indoorResPack.m_strFolder), dir + "idr/");
  EXPECT_EQ(e.m_interSpecialMapRes.m_nType, 45);
  EXPECT_EQ(U8(e.m_satelliteStyle.m_strFolder), dir + "sty/");
  // Two folders are derived from the same argument vmp/h/: the traffic data goes one level down
  // into traffic/, while the wifi log goes one level up to vmp/.
  EXPECT_EQ(U8(e.m_traffic.GetFolder()), dir + "vmp/h/traffic/");
  EXPECT_EQ(U8(e.m_wifilog.GetFolder()), dir + "vmp/");
}

TEST_F(DataCfgEngineTest, InitDiscardsPendingPacksAndSurvivesDamagedFiles) {
  cfgfix::Write(P("cfg/DVVersion.cfg"), "{\"v_rsc\":5,\"idrresver\":6,\"maps\":7}");
  cfgfix::Write(P("sty/ResPack.rs_svc"), "download");
  cfgfix::Write(P("idr/ResPackIndoorMap.rs_svc"), "download");
  // The explicit length 6 keeps the zero bytes, which a plain literal would cut off. The version
  // sits at offset 2 in little-endian order, so 0b 00 00 00 reads as 11.
  cfgfix::Write(P("idr/ResPackIndoorMap.rs"), std::string("RR\x0b\0\0\0", 6) + std::string(10, '\0'));
  cfgfix::Write(P("cfg/DVHotMap.cfg"), "{");
  cfgfix::Write(P("vmp/h/traffic/offlinetraffic.cfg"), "nonsense");
  // Parses as JSON but lacks "dver" and "citys". The failed load must not leave the 1 behind, so
  // m_nFver is expected to be 0 on an indoor object that still exists.
  cfgfix::Write(P("idr/DVIndoor.cfg"), "{\"fver\":1}");
  CZVDEDataCfg e;
  ASSERT_EQ(Init(e, Folders()), 1);
  EXPECT_FALSE(Exists(P("sty/ResPack.rs_svc")));
  EXPECT_FALSE(Exists(P("idr/ResPackIndoorMap.rs_svc")));
  EXPECT_EQ(e.m_version.m_local.v_rsc, 0);
  EXPECT_EQ(e.m_version.m_local.idrresver, 11);
  EXPECT_EQ(e.m_version.m_local.maps, 7);
  // A second reader loads the file back, which shows that the corrected number was saved and not
  // just changed in memory.
  CZVDCVersion saved;
  ASSERT_EQ(saved.Load(W(dir + "cfg/")), 1);
  EXPECT_EQ(saved.m_local.idrresver, 11);
  EXPECT_EQ(e.m_heatMap.GetRecords().GetSize(), 0);
  EXPECT_EQ(e.m_traffic.GetRecords().GetSize(), 0);
  ASSERT_NE(e.GetIDRCfg(), nullptr);
  EXPECT_EQ(e.GetIDRCfg()->m_nFver, 0);
}

TEST_F(DataCfgEngineTest, CommandTable) {
  CZVDEDataCfg e;
  ASSERT_EQ(Init(e, Folders()), 1);
  // Each download has a different one-letter content, so the reads after the loop also prove that
  // no style landed under another style's name.
  cfgfix::Write(P("sty/mapstyle.sty_svc"), "m");
  cfgfix::Write(P("sty/trafficstyle.sty_svc"), "t");
  cfgfix::Write(P("sty/satellitestyle.sty_svc"), "s");
  cfgfix::Write(P("cfg/DVHotcity.cfg_svc"), "x");  // damaged: deleted, 0
  // Command 109 takes the address of this pointer as its second argument and stores the engine's
  // directory in it. With 0 there it has nowhere to write and returns 0.
  CZVDCDirectory* dirOut = nullptr;
  CVBundle shanghai;
  shanghai.SetInt(W("code"), 289);
  // City 289 is the only record, so command 116 finds it through the bundle's "code". The same
  // command without a bundle returns 0.
  const std::string hot = "{\"ver\":1,\"cities\":[{\"i\":289,\"n\":\"s\",\"bl\":1,\"bt\":2,\"br\":2,\"bb\":1}]}";
  ASSERT_EQ(e.m_heatMap.Load(W(dir + "cfg/"), hot.data(), static_cast<int>(hot.size())), 1);
  struct Case {
    int code;
    intptr_t first;
    intptr_t second;
    long result;
  };
  // The rows share one engine and run from top to bottom, so a row sees the files that earlier
  // rows have consumed. Codes 102 and 200 stand for unhandled values and give 0.
  const std::vector<Case> cases = {
      {103, 0, 0, 1},  // no download: nothing to install
      {104, 0, 0, 0},
      {105, 0, 0, 1},
      {106, 0, 0, 1},
      {107, 0, 0, 1},
      {108, 0, 0, 0},
      {109, 0, 0, 0},
      {109, 0, reinterpret_cast<intptr_t>(&dirOut), 1},
      {110, 0, 0, 1},
      {112, 0, 0, 0},
      {113, 0, 0, 0},
      {114, 0, 0, 0},
      {116, reinterpret_cast<intptr_t>(&shanghai), 0, 1},
      {116, 0, 0, 0},
      {117, 0, 0, 0},
      {118, 0, 0, 0},
      {200, 0, 0, 0},
      {102, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(e.OnCommand(c.code, c.first, c.second), c.result);
  }
  EXPECT_EQ(dirOut, &e.m_directory);
  EXPECT_EQ(Read(P("sty/mapstyle.sty")), "m");
  EXPECT_EQ(Read(P("sty/trafficstyle.sty")), "t");
  EXPECT_EQ(Read(P("sty/satellitestyle.sty")), "s");
  EXPECT_FALSE(Exists(P("cfg/DVHotcity.cfg_svc")));
  // 105 again without a download: the installed style stays.
  EXPECT_EQ(e.OnCommand(105, 0, 0), 0);
  EXPECT_EQ(Read(P("sty/mapstyle.sty")), "m");
  // 110 checks the downloaded pack.
  cfgfix::Write(P("sty/ResPack.rs_svc"), std::string(40, 'x'));
  EXPECT_EQ(e.OnCommand(110, 0, 0), 0);
}

TEST_F(DataCfgEngineTest, DataBlocksHandedOver) {
  CZVDEDataCfg e;
  ASSERT_EQ(Init(e, Folders()), 1);
  // Both codes take the same kind of block but store it in different holders, the satellite style
  // for 111 and the heat map for 115.
  for (const int code : {111, 115}) {
    SCOPED_TRACE(code);
    // Reads the members anew on each call, so the same lambda serves for the checks before and
    // after a block is taken.
    auto held = [&] {
      return code == 111 ? std::make_pair(e.m_satelliteStyle.m_pData, e.m_satelliteStyle.m_nDataLen)
                         : std::make_pair(e.m_heatMap.m_pData, e.m_heatMap.m_nDataLen);
    };
    EXPECT_EQ(e.OnCommand(code, 0, 0), 0);  // no block
    // A block needs both a pointer and a positive length. This one has a length without a pointer,
    // the next one a pointer with length 0.
    tagZVDEDataBlock none{nullptr, 5};
    EXPECT_EQ(e.OnCommand(code, reinterpret_cast<intptr_t>(&none), 0), 0);
    // Blocks must come from CVMem, because whoever ends up owning one releases it through
    // CVMem::Deallocate.
    void* kept = _zenmo_vi::CVMem::Allocate(4, __FILE__, __LINE__);
    tagZVDEDataBlock empty{kept, 0};
    EXPECT_EQ(e.OnCommand(code, reinterpret_cast<intptr_t>(&empty), 0), 0);
    EXPECT_EQ(held().first, nullptr);
    _zenmo_vi::CVMem::Deallocate(kept);  // refused: still the caller's
    // Twice in a row: the first block is freed (LeakSanitizer checks).
    tagZVDEDataBlock a{_zenmo_vi::CVMem::Allocate(16, __FILE__, __LINE__), 16};
    EXPECT_EQ(e.OnCommand(code, reinterpret_cast<intptr_t>(&a), 0), 1);
    tagZVDEDataBlock b{_zenmo_vi::CVMem::Allocate(32, __FILE__, __LINE__), 32};
    EXPECT_EQ(e.OnCommand(code, reinterpret_cast<intptr_t>(&b), 0), 1);
    EXPECT_EQ(held(), std::make_pair(b.pData, 32));
  }
  // Reset frees both blocks and the indoor list.
  e.Reset();
  EXPECT_EQ(e.m_satelliteStyle.m_pData, nullptr);
  EXPECT_EQ(e.m_heatMap.m_pData, nullptr);
  EXPECT_EQ(e.GetIDRCfg(), nullptr);
  // The engine can hold blocks again; the destructor frees them.
  tagZVDEDataBlock c{_zenmo_vi::CVMem::Allocate(8, __FILE__, __LINE__), 8};
  EXPECT_EQ(e.SetSatelliteStyleData(c.pData, c.nLength), 1);
}

TEST_F(DataCfgEngineTest, ResetEmptiesTheHolders) {
  cfgfix::Write(P("cfg/DVVersion.cfg"), "{\"maps\":7}");
  cfgfix::Write(P("vmp/DVWifilog.cfg"), "[{\"i\":3}]");
  CZVDEDataCfg e;
  ASSERT_EQ(Init(e, Folders()), 1);
  // Confirms that there is something to lose, since the zeros after Reset would otherwise prove
  // nothing.
  EXPECT_EQ(e.m_version.m_local.maps, 7);
  EXPECT_EQ(e.m_wifilog.GetIds().GetSize(), 1);
  e.Reset();
  EXPECT_EQ(e.m_version.m_local.maps, 0);
  EXPECT_TRUE(e.m_version.m_strFolder.IsEmpty());
  EXPECT_EQ(e.m_wifilog.GetIds().GetSize(), 0);
  EXPECT_EQ(Read(P("vmp/DVWifilog.cfg")), "[{\"i\":3}]");  // released, not saved
}

}  // namespace
}  // namespace datacfg_engine
