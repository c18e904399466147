// The data query facade: its two create functions, Init and the engines it
// makes, the routing of every call by data engine type and of the commands,
// temporary stores, Reset and the release of memory.
#include <set>

#include "mapkit/engine/indoor/ZVDEDataIDR.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/traffic/ZVDEDataITS.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/engine/vdata/ZVDEDataHEM.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/engine/vdata/offline/ZVMDDataVMP.h"
#include "mapkit/engine/vdata/tests/map_engine_fixtures.h"

namespace {

using namespace enginetest;

CZVDBID Walk1() {
  CZVDBIDArray out;
  const CVRect r(10, 20, 30, 10);
  CZVDEDataMap::QueryTiles(17, &r, 0, 0, 0, &out, nullptr);
  return out[0];
}

CZVDEDataITS* Traffic(IVZVDBaseInterface* e) { return dynamic_cast<CZVDEDataITS*>(e); }

class DataQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (std::filesystem::temp_directory_path() / ("dqe_" + std::to_string(::getpid()))).string() + "/";
    for (const char* d : {"cfg/", "style/", "idr/", "vmp/h/", "tmp/", "import/"})
      std::filesystem::create_directories(root + d);
    ASSERT_TRUE(StartStalledVectorHost(peer));
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance), VI_S_OK);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out), VI_S_OK);
    q = dynamic_cast<CZVDEQuery*>(out);
    ASSERT_NE(q, nullptr);
  }
  void TearDown() override {
    if (q) q->Release();
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  CVString P(const char* sub) const { return CVString((root + sub).c_str()); }
  int Init(int cx = 1242, int cy = 2208, const char* style = "style/", const char* past = "past/") {
    return q->Init(P("cfg/"), *style ? P(style) : CVString(), P("idr/"), P("vmp/h/"), P("tmp/"),
                   *past ? P(past) : CVString(), P("import/"), _zenmo_vi::CVSize(cx, cy), 2, 0, 111, 222, 333);
  }
  bool NothingLeft() {
    for (int type : {1, 16, 256, 4112, 0x1000001, 0x1000002, 0x1000003})
      if (q->GetEngine(type)) return false;
    return !q->GetDataCfg() && !q->GetWorkBuffer();
  }
  CZVDEDataMap* Map() { return dynamic_cast<CZVDEDataMap*>(q->GetMapEngine()); }

  std::string root;
  peer_http::HttpPeer peer;
  CZVDEQuery* q = nullptr;
};

TEST_F(DataQueryTest, CreateFunctionsAndTheSingletonsLife) {
  // The engine library: five names, each a new engine answering its name.
  for (const char* name : {kBVDEMapEngine, kBVDEDOMEngine, kBVDEHEMEngine, kBVDEITSEngine, kBVDEIDREngine}) {
    SCOPED_TRACE(name);
    IVInterface* a = nullptr;
    IVInterface* b = nullptr;
    ASSERT_EQ(CreateDataEngine(CVString(name), &a), VI_S_OK);
    ASSERT_EQ(CreateDataEngine(CVString(name), &b), VI_S_OK);
    EXPECT_NE(a, b);
    IVInterface* again = nullptr;
    EXPECT_EQ(a->QueryInterface(CVString(name), &again), VI_S_OK);
    EXPECT_EQ(again->Release(), 1);
    EXPECT_EQ(a->QueryInterface(CVString(kBVDEMapEngine == name ? kBVDEITSEngine : kBVDEMapEngine), &again),
              VI_E_NOTIMPL);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(b->Release(), 0);
  }
  IVInterface* out = nullptr;
  EXPECT_EQ(CreateDataEngine(CVString("zenmo_map_bvde_mist_engine"), &out), VI_E_NOTIMPL);
  EXPECT_EQ(CreateDataEngine(CVString(kBVDEMapEngine), nullptr), VI_E_NOTIMPL);
  // The facade library: one instance while referenced.
  EXPECT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataLibName, &out), VI_E_NOTIMPL);
  EXPECT_EQ(CZVDEQuery::CreateInstance(CVString(kVMapDataInterface), nullptr), VI_E_NOTIMPL);
  ASSERT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out), VI_S_OK);
  EXPECT_EQ(out, static_cast<IVInterface*>(q));
  EXPECT_EQ(q->m_ref.Get(), 2);
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(out->Release(), 1);
  EXPECT_EQ(q->Release(), 0);
  q = nullptr;
  EXPECT_EQ(CVSharedInstance<CZVDEQuery>::Current(), nullptr);
  ASSERT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out), VI_S_OK);
  q = dynamic_cast<CZVDEQuery*>(out);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->m_ref.Get(), 1);
  EXPECT_TRUE(NothingLeft());  // a new facade, not initialised
}

TEST_F(DataQueryTest, InitChecksFoldersAndViewAndMakesTheFirstEngines) {
  struct Row {
    const char* what;
    int cx, cy;
    const char* style;
    int result;
  };
  const Row rows[] = {{"empty style resource path", 1242, 2208, "", 0},
                      {"zero-wide view", 0, 2208, "style/", 0},
                      {"zero-high view", 300, 0, "style/", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Init(r.cx, r.cy, r.style), r.result);
    EXPECT_TRUE(NothingLeft());
  }
  EXPECT_EQ(q->Init(P("cfg/"), P("style/"), CVString(), P("vmp/h/"), P("tmp/"), CVString(), P("import/"),
                    _zenmo_vi::CVSize(10, 10), 2, 0, 0, 0, 0),
            0);
  // A view of 300 by 500: a cache of (2 x 1 + 4) squared tiles.
  ASSERT_EQ(Init(300, 500), 1);
  ASSERT_NE(Map(), nullptr);
  EXPECT_EQ(Map()->GetCacheCount(), 36);
  EXPECT_EQ(CZVDCPhone::GetPhoneType(), 2);
  EXPECT_EQ(q->GetWorkBuffer()->GetCapacity(), 0x40000u);
  ASSERT_EQ(Init(1242, 2208, "style/", "tmp/"), 1);
  EXPECT_EQ(Map()->GetCacheCount(), 400);
  // The map engine's offline part installs placed packages from the import
  // root, so it starts without a previous temporary root.
  ASSERT_EQ(Init(1242, 2208, "style/", ""), 1);
  EXPECT_EQ(Map()->IsInitialised(), 1);
  EXPECT_EQ(Map()->GetDataset().GetVMP().GetManager().GetImport().GetImportFolder().Compare(P("import/")), 0);
  ASSERT_EQ(Init(1242, 2208, "style/", "tmp/"), 1);
  EXPECT_EQ(Map()->IsInitialised(), 1);
  EXPECT_EQ(Map()->GetDataset().GetVMP().GetManager().GetImport().GetImportFolder().Compare(P("import/")), 0);
  // Traffic and heat map start with Init; satellite and indoor on first use.
  // The traffic engine: no label cache, a tile cache of one.
  CZVDEDataITS* its = Traffic(q->GetTrafficEngine());
  ASSERT_NE(its, nullptr);
  EXPECT_EQ(its->IsInitialised(), 1);
  EXPECT_EQ(its->GetDataset().GetLabelCache().GetCapacity(), 0);
  EXPECT_EQ(its->GetDataset().GetTileCache().GetCapacity(), 1);
  ASSERT_NE(dynamic_cast<CZVDEDataHEM*>(q->GetHeatMapEngine()), nullptr);
  EXPECT_EQ(q->GetHeatMapEngine()->IsInitialised(), 1);
  EXPECT_EQ(q->GetSatelliteEngine()->IsInitialised(), 0);
  EXPECT_EQ(q->GetEngine(4112)->IsInitialised(), 0);
  EXPECT_EQ(q->EnsureEngine(4112), 1);
  // The indoor engine: caches of n x n, n = max(2 x 1242/256 + 4, 2 x 2208/256 + 4) = 20.
  auto* idr = dynamic_cast<CZVDEDataIDR*>(q->GetEngine(4112));
  ASSERT_NE(idr, nullptr);
  EXPECT_EQ(idr->GetDataset().GetUnitCache().GetCapacity(), 400);
  EXPECT_EQ(q->EnsureEngine(257), 1);
  ASSERT_NE(dynamic_cast<CZVDEDataDOM*>(q->GetSatelliteEngine()), nullptr);
  EXPECT_EQ(q->GetSatelliteEngine()->IsInitialised(), 1);
  EXPECT_EQ(q->InitEngine(0x1000002), 0);
  EXPECT_EQ(q->EnsureEngine(0x1000003), 0);
  EXPECT_EQ(q->GetEngine(257), nullptr);
  EXPECT_EQ(q->GetEngine(16), q->GetTrafficEngine());
}

TEST_F(DataQueryTest, FailedInitAndResetLeaveNothing) {
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(q->Reset(), 1);
  EXPECT_TRUE(NothingLeft());
  EXPECT_EQ(q->ReleaseMemory(), 0);  // no map engine
  // An engine library that cannot make an engine fails Init after Reset.
  ASSERT_EQ(Init(), 1);
  CVComRegistry::UnInit();
  CVComRegistry::Init();
  ASSERT_EQ(CVComRegistry::Register(kBVDEBaseLibName,
                                    [](const CVString&, IVInterface** out) -> VRESULT {
                                      if (out) *out = nullptr;
                                      return VI_E_NOTIMPL;
                                    }),
            VI_S_OK);
  EXPECT_EQ(Init(), 0);
  EXPECT_TRUE(NothingLeft());
}

TEST_F(DataQueryTest, CallsGoByType) {
  ASSERT_EQ(Init(), 1);
  tagMapQuadrangle v = View(0, 3000, 3000, 0);
  tagMapQuadrangle flat = View(0, 0, 3000, 0);
  CZVDBIDArray ids;
  // Refused before any engine is asked.
  EXPECT_EQ(q->Query(-1, 17, &v, &ids, 0, nullptr, 0), 0);
  EXPECT_EQ(q->Query(1, 17, nullptr, &ids, 0, nullptr, 0), 0);
  EXPECT_EQ(q->Query(1, 17, &flat, &ids, 0, nullptr, 0), 0);
  // Map tiles, with the expand handed on as "param_Expand".
  ASSERT_EQ(q->Query(1, 17, &v, &ids, 0, nullptr, 0), 1);
  EXPECT_EQ(ids.GetSize(), 9);
  CZVDBIDArray wide;
  ASSERT_EQ(q->Query(1, 18, &v, &wide, 0, nullptr, 1), 1);
  EXPECT_EQ(wide.GetSize(), 25);
  // 257: the satellite part finds nothing, the map part its tiles: 1.
  CZVDBIDArray both;
  ASSERT_EQ(q->Query(257, 19, &v, &both, 0, nullptr, 0), 1);
  EXPECT_EQ(both.GetSize(), 9);
  // (no city has satellite coverage here)
  for (int i = 0; i < both.GetSize(); ++i) EXPECT_EQ(both[i].m_nDataType, 1u);
  EXPECT_EQ(q->GetSatelliteEngine()->IsInitialised(), 1);
  // Traffic, indoor and heat map reach their engines.
  CZVDBIDArray other;
  ASSERT_EQ(q->Query(16, 17, &v, &other, 0, nullptr, 0), 1);
  EXPECT_EQ(other.GetSize(), 1);  // one 8192-unit traffic tile
  EXPECT_EQ(other[0].m_nDataType, 16u);
  other.RemoveAll();
  CZVDBIDArray heat;
  EXPECT_EQ(q->Query(0x1000001, 17, &v, &heat, 0, nullptr, 0), 1);
  EXPECT_EQ(heat.GetSize(), 36);
  // No description yet: one request goes out. (The indoor host refuses on
  // loopback, so the request may already have ended: count the sends.)
  auto& descriptions = dynamic_cast<CZVDEDataIDR*>(q->GetEngine(4112))->GetDataset().GetDescriptionStore();
  const unsigned sentBefore = descriptions.GetRequestId();
  EXPECT_EQ(q->QueryIndoorUnit(4112, 17, &v, CVString("u1"), &other, 0), 0);
  EXPECT_EQ(descriptions.GetRequestId(), sentBefore + 1);
  EXPECT_EQ(q->QueryIndoorUnit(1, 17, &v, CVString("u1"), &other, 0), 0);
  // IsDataReady: map, indoor and the further slot only.
  CZVDBIDArray empty;
  EXPECT_EQ(q->IsDataReady(1, &empty), 1);
  EXPECT_EQ(q->IsDataReady(1, &ids), 0);
  EXPECT_EQ(q->IsDataReady(16, &empty), 0);
  EXPECT_EQ(q->IsDataReady(4112, &empty), 1);
  // Backups: map only for QueryBackup; 257 sends the satellite part.
  CZVDBIDArray backup;
  EXPECT_EQ(q->QueryBackup(16, 17, &v, &backup), 0);
  EXPECT_EQ(q->QueryBackup(1, 17, &v, &backup), 0);  // nothing loaded
  backup.Add(ids[0]);
  // No missing satellite tile among them: the satellite engine answers 1.
  EXPECT_EQ(q->GetBackupIDs(257, 17, &v, &ids, &backup), 1);
  EXPECT_EQ(backup.GetSize(), 0);
  EXPECT_EQ(q->GetBackupIDs(4112, 17, &v, &ids, &backup), 0);
  // Entities: 257 by the first identifier's data type.
  auto tile = std::make_shared<CZVDBEntiy>();
  CZVDBGeoLayer line;
  line.m_nType = kGeoLine;
  tile->AddLayer(line);
  Map()->GetDataset().GetCache().Add(CZVMDCache::LookupKey(ids[0]), tile);
  CZVDBEntiySet* set = q->GetEntities(257, &ids[0], 1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetData()[0]->GetLayerCount(), 2);
  EXPECT_EQ(set->GetData()[0]->GetLayers()[0]->GetType(), kGeoImage);
  ASSERT_NE(q->GetEntities(1, &ids[0], 1), nullptr);
  EXPECT_EQ(q->GetEntities(1, &ids[0], 0), nullptr);
  CZVDBID sat = ids[0];
  sat.m_nDataType = 256;
  EXPECT_EQ(q->GetEntities(257, &sat, 1), nullptr);  // not stored, no style image
  sat.m_nDataType = 16;
  EXPECT_EQ(q->GetEntities(257, &sat, 1), nullptr);
  // GetData: kinds by type.
  EXPECT_EQ(q->GetData(1, 17, &v, 5, nullptr), nullptr);
  EXPECT_EQ(q->GetData(257, 17, &v, 0, nullptr), nullptr);
  EXPECT_EQ(q->GetData(1, 17, &v, -1, nullptr), nullptr);
  EXPECT_NE(q->GetData(1, 17, &v, 1, nullptr), nullptr);  // the halves succeed
  EXPECT_EQ(q->GetData(16, 17, &v, 256, nullptr), nullptr);  // no traffic city here
  EXPECT_EQ(q->GetData(16, 17, &v, 255, nullptr), nullptr);
  EXPECT_EQ(q->GetData(4112, 17, &v, 0, nullptr), nullptr);
  // The two slots nothing fills fail everywhere.
  for (int type : {0x1000002, 0x1000003}) {
    SCOPED_TRACE(type);
    CZVDBIDArray none;
    EXPECT_EQ(q->Query(type, 17, &v, &none, 0, nullptr, 0), 0);
    EXPECT_EQ(q->IsDataReady(type, &empty), 0);
    EXPECT_EQ(q->GetBackupIDs(type, 17, &v, &ids, &none), 0);
    EXPECT_EQ(q->GetEntities(type, &ids[0], 1), nullptr);
    EXPECT_EQ(q->GetData(type, 17, &v, 0, nullptr), nullptr);
  }
  EXPECT_EQ(q->Query(99, 17, &v, &other, 0, nullptr, 0), 0);
}

TEST_F(DataQueryTest, CommandsAreRoutedByTheActionTable) {
  EXPECT_EQ(q->OnCommand(109, nullptr, nullptr), -1);  // no configuration yet
  ASSERT_EQ(Init(), 1);
  struct Row {
    int action;
    int result;
  };
  const Row rows[] = {
      {112, -1}, {113, -1}, {114, -1}, {213, 0}, {214, 0}, {102, 0}, {501, 1},  {802, 1},  {200, 0},
      {1000, 0}, {302, 1},  {900, -1}, {903, -1}, {1100, -1}, {403, -1}, {99, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    EXPECT_EQ(q->OnCommand(r.action, nullptr, nullptr), r.result);
  }
  // 400 to 405 but 403 reach the traffic engine: its interval, its store
  // size, its clear (which marks its data changed).
  CZVDEDataITS* its = Traffic(q->GetTrafficEngine());
  ASSERT_NE(its, nullptr);
  EXPECT_EQ(q->OnCommand(404, nullptr, nullptr), its->GetDataset().GetEventStore().OnCommand(404, 0, 0));
  EXPECT_GT(q->OnCommand(404, nullptr, nullptr), 0);
  EXPECT_GE(q->OnCommand(400, nullptr, nullptr), 0);
  its->GetDataset().TakeChanged();
  EXPECT_EQ(q->OnCommand(401, nullptr, nullptr), 1);
  EXPECT_EQ(its->GetDataset().TakeChanged(), 1);
  EXPECT_EQ(q->OnCommand(403, nullptr, nullptr), -1);
  EXPECT_EQ(its->GetDataset().TakeChanged(), 0);
  EXPECT_EQ(q->OnCommand(663, nullptr, nullptr), 0);
  EXPECT_EQ(dynamic_cast<CZVDEDataIDR*>(q->GetEngine(4112))->GetDataset().IsChanged(), 1);
  // Configuration commands reach the configuration engine.
  CZVDCDirectory* dir = nullptr;
  EXPECT_EQ(q->OnCommand(109, nullptr, &dir), 1);
  EXPECT_EQ(dir, &q->GetDataCfg()->m_directory);
  // The temporary store commands reach the map engine's downloader.
  int check = 0;
  EXPECT_EQ(q->OnCommand(300, &check, nullptr), 1);
}

TEST_F(DataQueryTest, TempStoresAndReleaseMemory) {
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(q->CloseTempStores(), 1);  // the map engine's store closed
  EXPECT_EQ(q->GetSatelliteEngine()->IsInitialised(), 0);  // so its store is left alone
  EXPECT_EQ(q->ReopenTempStores(), 1);
  // ReleaseMemory gives the buffer back and empties the map cache.
  Map()->GetDataset().GetCache().Add(CZVMDCache::LookupKey(Walk1()), std::make_shared<CZVDBEntiy>());
  ASSERT_EQ(Map()->GetDataset().GetCache().GetCount(), 1);
  EXPECT_EQ(q->ReleaseMemory(), 1);
  EXPECT_EQ(q->GetWorkBuffer()->GetCapacity(), 0u);
  EXPECT_EQ(Map()->GetDataset().GetCache().GetCount(), 0);
  // The engines use the buffer again afterwards.
  tagMapQuadrangle v = View(0, 3000, 3000, 0);
  CZVDBIDArray ids;
  EXPECT_EQ(q->Query(1, 17, &v, &ids, 0, nullptr, 0), 1);
}

}  // namespace
