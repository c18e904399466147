// The heat-map engine through the data query facade against the map data
// service peer on loopback: batches of 30 keys with type and uid, records
// with version and expiry, images handed out, version changes, expiry on
// virtual time, failed exchanges asked again, the actions and the cloud
// configuration download. The main queue is pumped by the waits.
#include <atomic>
#include <memory>

#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/engine/vdata/tests/heat_map_fixtures.h"
#include "platform/settings/settings.h"

namespace {

using namespace heattest;

class HeatMapE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeFolders("hem2e");
    heat.Install(peer);
    ASSERT_TRUE(peer.Start());
    for (const char* k : {"mapkit.host.open", "mapkit.client_endpoint_root"})
      plat::settings::Set(k, nlohmann::json(peer.Root()));
    for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
      plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
    ASSERT_TRUE(StartEngines(&posts));
    ASSERT_EQ(CVComRegistry::Register(kCloudControlLibName, CloudDouble::Create), VI_S_OK);
    q = NewFacade();
    ASSERT_NE(q, nullptr);
    ASSERT_NO_FATAL_FAILURE(InitFacade());
  }
  void TearDown() override {
    if (q) q->Release();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &posts);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  void InitFacade() {
    ASSERT_EQ(InitFacadeAt(q, root), 1);
    hem = dynamic_cast<CZVDEDataHEM*>(q->GetHeatMapEngine());
    ASSERT_NE(hem, nullptr);
    ASSERT_EQ(hem->IsInitialised(), 1);  // made and started by the facade's Init
    ASSERT_EQ(Select(3, "u1"), 0);
  }
  int Select(int type, const char* uid) {
    CVString u(uid);
    CVString* pu = &u;
    return q->OnCommand(803, &type, &pu);
  }
  CZVDHDataTMP& Tmp() { return hem->GetDataset().GetTMP(); }
  bool Over() {
    return testsupport::Eventually([&] { return Tmp().GetReqCount() == 0; }, 60000);
  }
  bool AllStored(const CZVDBIDArray& ids) {
    return testsupport::Eventually(
        [&] {
          for (int i = 0; i < ids.GetSize(); ++i)
            if (!Tmp().IsInStore(&ids[i])) return false;
          return true;
        },
        60000);
  }
  bool Logged(size_t n) {
    return testsupport::Eventually([&] { return heat.Log().size() >= n; }, 60000);
  }
  // A view of level-17 cells whose lower left cell is (gx, gy).
  static tagMapQuadrangle Cells(int gx, int gy, int w, int h) {
    return ViewOf(gx * 512, gy * 512 + h * 512 - 1, gx * 512 + w * 512 - 1, gy * 512);
  }
  // Queries a view and waits until its exchange is over and every cell is stored.
  std::vector<CZVDBID> Fetch(const tagMapQuadrangle& view, int level = 17) {
    CZVDBIDArray ids;
    EXPECT_EQ(q->Query(kDataEngineHeatMap, level, &view, &ids, 1, nullptr, 0), 1);
    EXPECT_TRUE(AllStored(ids));
    EXPECT_TRUE(Over());
    return std::vector<CZVDBID>(ids.GetData(), ids.GetData() + ids.GetSize());
  }
  int Ask(const tagMapQuadrangle& view, CZVDBIDArray* ids, int level = 17) {
    return q->Query(kDataEngineHeatMap, level, &view, ids, 1, nullptr, 0);
  }
  std::string StoredOf(const CZVDBID& id, int type = 3) { return Stored(Tmp().GetStore(), HeatKey(id, type)); }
  // Pumps the main queue until the stored-post of the last pass has come.
  void WaitPosts(long lParam, int n) {
    EXPECT_TRUE(testsupport::Eventually([&] { return posts.Count(lParam) >= n; }, 20000));
  }
  template <class A>
  std::vector<std::string> KeysOf(const A& ids, int from, int to) {
    std::vector<std::string> k;
    for (int i = from; i < to; ++i) k.push_back(GridKey(ids[i]));
    return k;
  }

  // The identifiers a view asks for, in the order its requests carry them,
  // without asking.
  std::vector<CZVDBID> ViewIds(const tagMapQuadrangle& view) {
    CZVDBIDArray ids;
    EXPECT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &ids, 0, nullptr, 0), 1);
    return std::vector<CZVDBID>(ids.GetData(), ids.GetData() + ids.GetSize());
  }
  // The body of the first answer to a view (its first 30 keys).
  std::string FirstAnswer(const tagMapQuadrangle& view) {
    const std::vector<CZVDBID> ids = ViewIds(view);
    return peer_mapdata::HeatMapService::Answer(17, 3, KeysOf(ids, 0, std::min<int>(30, ids.size())),
                                                heat.GetScript());
  }
  // Answers of a kind (or on a path) dropped after k body bytes: the next
  // `times` of them, or every one when times < 0; then whole.
  void DropAnswers(const std::string& qt, const std::string& path, int64_t k, int times) {
    peer_http::Answer cut;
    cut.dropAfter = k;
    auto shape = [this, qt](const peer_http::Answer& a) {
      qt.empty() ? heat.SetConfigShape(a) : heat.SetAnswerShape(a);
    };
    shape(cut);
    auto seen = std::make_shared<std::atomic<int>>(0);
    peer.OnRequest([shape, qt, path, times, seen](const peer_mapdata::ServiceRequest& r) {
      if (r.qt != qt || (!path.empty() && r.path != path)) return;
      // Runs before this answer goes out: the client's retry finds it whole.
      if (++*seen == times) shape(peer_http::Answer());
    });
  }
  // Ranges refused once: the downloader asks without them from then on.
  void GoPlain() {
    peer_http::Answer noRanges;
    noRanges.ranges = false;
    heat.SetAnswerShape(noRanges);
    Fetch(Cells(146, 360, 1, 1));
    ASSERT_EQ(Tmp().GetRangeFlag(), 0);
    heat.SetAnswerShape(peer_http::Answer());
  }
  // Every record of the ids is the served tile (or the empty record) when
  // stored; all stored unless some may be missing. Not fatal: a table's
  // later rows still run.
  void ExpectStoredAsServed(const std::vector<CZVDBID>& ids, bool allStored) {
    for (const CZVDBID& id : ids) {
      SCOPED_TRACE(GridKey(id));
      const std::string stored = StoredOf(id);
      if (stored.empty() && !allStored) continue;
      const Record r = ReadRecord(stored);
      EXPECT_TRUE(r.ok) << "not stored";
      if (!r.ok) continue;
      EXPECT_EQ(r.tag, 0x02223344u);
      EXPECT_EQ(r.version, 1u);
      const bool in = peer_mapdata::HeatMapService::InCity(17, id.m_nGridX, id.m_nGridY);
      EXPECT_EQ(r.empty, in ? 0u : 1u);
      EXPECT_TRUE(r.payload == (in ? peer_mapdata::HeatMapTilePng(17, id.m_nGridX, id.m_nGridY, 3) : "zenmo"))
          << r.payload.size() << " payload bytes";
    }
  }

  testsupport::VirtualTime vt;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::HeatMapService heat;
  HeatPosts posts;
  CZVDEQuery* q = nullptr;
  CZVDEDataHEM* hem = nullptr;
};

TEST_F(HeatMapE2ETest, FortyFiveCellsInTwoRequestsStoredAsRecordsAndDrawnAsImages) {
  const uint32_t now = _zenmo_vi::VGetTimeSecond();
  const std::vector<CZVDBID> ids = Fetch(Cells(146, 314, 9, 5));
  ASSERT_EQ(ids.size(), 45u);
  const auto log = heat.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].keys, KeysOf(ids, 0, 30));
  EXPECT_EQ(log[1].keys, KeysOf(ids, 30, 45));
  for (const auto& e : log) {
    EXPECT_EQ(e.type, 3);
    EXPECT_EQ(e.uid, "u1");
    EXPECT_EQ(e.level, 17);
  }
  for (int i = 0; i < 45; ++i) {
    SCOPED_TRACE(i);
    const Record r = ReadRecord(StoredOf(ids[i]));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.expiry, now + 300);
    EXPECT_EQ(r.tag, 0x02223344u);
    EXPECT_EQ(r.empty, 0u);
    EXPECT_EQ(r.payload, peer_mapdata::HeatMapTilePng(17, ids[i].m_nGridX, ids[i].m_nGridY, 3));
  }
  WaitPosts(0, 1);
  EXPECT_EQ(posts.Count(1), 1);  // the first answer found no version
  for (int i : {0, 44}) {
    SCOPED_TRACE(i);
    CZVDBID id = ids[i];
    CZVDBEntiySet* set = q->GetEntities(kDataEngineHeatMap, &id, 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetData().GetSize(), 1);
    CZVDBEntiy* e = set->GetData()[0];
    ASSERT_EQ(e->GetLayerCount(), 1);
    EXPECT_EQ(e->GetLayers()[0]->GetType(), 9);
    EXPECT_EQ(PixelsOf(e), Decoded(peer_mapdata::HeatMapTilePng(17, id.m_nGridX, id.m_nGridY, 3)));
  }
  // Levels 18 to 20 ask for the level-17 keys with "l=17".
  CZVDBIDArray at19;
  ASSERT_EQ(Ask(Cells(160, 314, 1, 1), &at19, 19), 1);
  ASSERT_TRUE(Logged(3));
  EXPECT_EQ(heat.Log()[2].level, 17);
  EXPECT_EQ(heat.Log()[2].keys, (std::vector<std::string>{"160_314"}));
}

TEST_F(HeatMapE2ETest, CellsOutsideTheCityAreStoredEmpty) {
  // Cell 100_314 lies west of the city.
  const tagMapQuadrangle view = Cells(100, 314, 1, 1);
  std::vector<CZVDBID> ids = Fetch(view);
  ASSERT_EQ(ids.size(), 1u);
  Record r = ReadRecord(StoredOf(ids[0]));
  EXPECT_EQ(r.empty, 1u);
  EXPECT_EQ(r.payload, "zenmo");
  // The repeated Query reads the record into the identifier.
  CZVDBIDArray again;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &again, 1, nullptr, 0), 1);
  ASSERT_EQ(again.GetSize(), 1);
  EXPECT_EQ(again[0].m_nDataType, 0xFFFFFFFFu);
  EXPECT_EQ(again[0].m_nVersion, 1u);
  CZVDBEntiySet* set = q->GetEntities(kDataEngineHeatMap, &again[0], 1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  EXPECT_EQ(set->GetData()[0]->GetLayerCount(), 0);
  EXPECT_EQ(set->GetData()[0]->GetID().m_nDataType, 0xFFFFFFFFu);
  // After 115 the configuration's image stands for empty cells.
  const std::string image = peer_mapdata::HeatMapTilePng(9, 1, 1, 1);
  tagZVDEDataBlock block = Block(image);
  ASSERT_EQ(q->OnCommand(115, &block, nullptr), 1);
  ids = Fetch(Cells(101, 314, 1, 1));
  r = ReadRecord(StoredOf(ids[0]));
  EXPECT_EQ(r.empty, 1u);
  EXPECT_EQ(r.payload, image);
}

TEST_F(HeatMapE2ETest, AVersionChangeEmptiesTheStoreBeforeItsFirstTile) {
  const std::vector<CZVDBID> a = Fetch(Cells(146, 314, 3, 1));
  WaitPosts(0, 1);
  const std::vector<CZVDBID> b = Fetch(Cells(146, 316, 3, 1));
  WaitPosts(0, 2);
  EXPECT_EQ(posts.Count(1), 1);  // only the fresh store's first answer
  peer_mapdata::HeatMapScript v2;
  v2.version = 2;
  heat.SetScript(v2);
  const std::vector<CZVDBID> c = Fetch(Cells(146, 318, 3, 1));
  WaitPosts(0, 3);
  EXPECT_EQ(posts.Count(1), 2);
  EXPECT_EQ(Tmp().GetDataVersion(), 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Tmp().IsInStore(&a[i])) << i;
    EXPECT_FALSE(Tmp().IsInStore(&b[i])) << i;
    EXPECT_EQ(ReadRecord(StoredOf(c[i])).version, 2u) << i;
  }
  // A new engine that reads a stored record first knows the version: no 32/1.
  ASSERT_EQ(q->OnCommand(802, nullptr, nullptr), 1);
  ASSERT_EQ(q->Reset(), 1);
  posts.Take();
  ASSERT_NO_FATAL_FAILURE(InitFacade());
  CZVDBIDArray known;
  ASSERT_EQ(Ask(Cells(146, 318, 3, 1), &known, 17), 1);
  EXPECT_EQ(Tmp().GetDataVersion(), 2);
  EXPECT_EQ(known[0].m_nVersion, 2u);
  Fetch(Cells(146, 320, 3, 1));
  WaitPosts(0, 1);
  EXPECT_EQ(posts.Count(1), 0);
}

TEST_F(HeatMapE2ETest, ExpiredTilesAreAskedAgainWhileTheyAreStillDrawn) {
  const tagMapQuadrangle view = Cells(146, 314, 2, 1);
  std::vector<CZVDBID> ids = Fetch(view);
  ASSERT_EQ(heat.Log().size(), 1u);
  CZVDBIDArray same;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &same, 1, nullptr, 0), 1);
  EXPECT_EQ(Tmp().GetReqCount(), 0);  // fresh: nothing asked
  // 301 s later the tiles are asked again; the answer waits 5 s of clock.
  peer_http::Answer slow;
  slow.delayMs = 5000;
  heat.SetAnswerShape(slow);
  vt.Advance(301000);
  CZVDBIDArray later;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &later, 1, nullptr, 0), 1);
  ASSERT_TRUE(Logged(2));
  EXPECT_EQ(heat.Log()[1].keys, KeysOf(ids, 0, 2));
  CZVDBEntiySet* set = q->GetEntities(kDataEngineHeatMap, &later[0], 1);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetData()[0]->GetLayerCount(), 1);
  const uint32_t old = ReadRecord(StoredOf(ids[0])).expiry;
  heat.SetAnswerShape(peer_http::Answer());
  vt.Advance(5000);
  ASSERT_TRUE(testsupport::Eventually([&] { return ReadRecord(StoredOf(ids[1])).expiry > old; }, 60000));
  ASSERT_TRUE(Over());
  // A time to live of 0 expires a second later.
  peer_mapdata::HeatMapScript zero;
  zero.timeToLive = 0;
  heat.SetScript(zero);
  const tagMapQuadrangle other = Cells(150, 314, 1, 1);
  Fetch(other);
  const size_t before = heat.Log().size();
  CZVDBIDArray now;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &other, &now, 1, nullptr, 0), 1);
  EXPECT_EQ(Tmp().GetReqCount(), 0);
  vt.Advance(1000);
  CZVDBIDArray second;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &other, &second, 1, nullptr, 0), 1);
  ASSERT_TRUE(Logged(before + 1));
  ASSERT_TRUE(Over());
  // A fresh identifier never matches a cached tile: a removed record is
  // asked again although its decoded tile is in the memory cache.
  CZVDBEntiySet* drawn = q->GetEntities(kDataEngineHeatMap, &ids[0], 1);
  ASSERT_NE(drawn, nullptr);
  {
    _zenmo_vi::CVMutexGuard g(Tmp().GetStoreLock());
    Tmp().GetStore()->Remove(CVString(HeatKey(ids[0], 3).c_str()));
  }
  const size_t logged = heat.Log().size();
  CZVDBIDArray fresh;
  ASSERT_EQ(Ask(Cells(146, 314, 1, 1), &fresh, 17), 1);
  ASSERT_TRUE(Logged(logged + 1));
  EXPECT_EQ(heat.Log().back().keys, (std::vector<std::string>{GridKey(ids[0])}));
}

TEST_F(HeatMapE2ETest, PackagesFailuresRangesAndTheUid) {
  // A whole package received is cleared: the next Query asks only the rest.
  const std::vector<CZVDBID> first = Fetch(Cells(146, 314, 2, 1));
  const std::vector<CZVDBID> wider = Fetch(Cells(146, 314, 3, 1));
  ASSERT_EQ(heat.Log().size(), 2u);
  EXPECT_EQ(heat.Log()[1].keys, (std::vector<std::string>{"148_314"}));
  // Failure events of any request id end the exchange: asked again.
  peer_http::Answer stall;
  stall.stall = true;
  heat.SetAnswerShape(stall);
  const tagMapQuadrangle view = Cells(146, 320, 1, 1);
  size_t n = heat.Log().size();
  for (int event : {1004, 1005, 1006, 1011}) {
    SCOPED_TRACE(event);
    CZVDBIDArray ids;
    ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &ids, 1, nullptr, 0), 1);
    ASSERT_TRUE(Logged(++n));
    EXPECT_EQ(Tmp().GetReqCount(), 1);
    vm::tagHttpEventExtra extra{0, 16, 9999};
    EXPECT_EQ(Tmp().Update(Tmp().GetHttpClient(), event, nullptr, 0, &extra), 1);
    EXPECT_EQ(Tmp().GetReqCount(), 0);
  }
  vm::tagHttpEventExtra foreign{0, 15, 1};
  EXPECT_EQ(Tmp().Update(Tmp().GetHttpClient(), 1004, nullptr, 0, &foreign), 0);
  // Ranges refused (1008): ranges off and the rest asked again.
  peer_http::Answer noRanges;
  noRanges.ranges = false;
  heat.SetAnswerShape(noRanges);
  n = heat.Log().size();
  const std::vector<CZVDBID> ranged = Fetch(Cells(146, 322, 2, 1));
  EXPECT_EQ(Tmp().GetRangeFlag(), 0);
  ASSERT_EQ(heat.Log().size(), n + 2);
  EXPECT_EQ(heat.Log()[n].keys, heat.Log()[n + 1].keys);
  // The uid goes out as one value; an empty one still ends the keys.
  heat.SetAnswerShape(peer_http::Answer());
  ASSERT_EQ(Select(3, "u 1&x=2"), 0);
  Fetch(Cells(146, 324, 1, 1));
  EXPECT_EQ(heat.Log().back().uid, "u 1&x=2");
  EXPECT_EQ(heat.Log().back().keys, (std::vector<std::string>{"146_324"}));
  ASSERT_EQ(Select(3, ""), 0);
  Fetch(Cells(146, 325, 1, 1));
  EXPECT_TRUE(heat.Log().back().hasUid);
  EXPECT_EQ(heat.Log().back().uid, "");
  const auto requests = peer.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().url.find("&uid=&"), std::string::npos) << requests.back().url;
}

// An answer past the client's cap ends with a data error: the exchange
// ends, nothing is stored, and the next Query asks for the same tiles, which
// arrive once the answer fits.
TEST_F(HeatMapE2ETest, AnAnswerPastTheCapEndsTheExchangeAndTheTilesAreAskedAgain) {
  vm::CVHttpClient* client = Tmp().GetHttpClient();
  client->SetMaxBodySize(16);
  const tagMapQuadrangle view = Cells(146, 330, 2, 1);
  CZVDBIDArray ids;
  ASSERT_EQ(Ask(view, &ids), 1);
  ASSERT_TRUE(Logged(1));
  ASSERT_TRUE(Over());
  EXPECT_TRUE(client->EndedPastCap());
  ASSERT_EQ(ids.GetSize(), 2);
  for (int i = 0; i < ids.GetSize(); ++i) EXPECT_EQ(Tmp().IsInStore(&ids[i]), 0);
  client->SetMaxBodySize(vm::CVHttpClient::DefaultMaxBodySize());
  Fetch(view);
  ASSERT_EQ(heat.Log().size(), 2u);
  EXPECT_EQ(heat.Log()[1].keys, heat.Log()[0].keys);
}

TEST_F(HeatMapE2ETest, ActionsThroughTheFacade) {
  const std::vector<CZVDBID> ids = Fetch(Cells(146, 314, 2, 1));
  EXPECT_GT(q->OnCommand(800, nullptr, nullptr), 0);
  EXPECT_EQ(q->OnCommand(802, nullptr, nullptr), 1);
  // 803 with a new type: other keys, asked again for that type.
  ASSERT_EQ(Select(5, "u1"), 0);
  EXPECT_FALSE(Tmp().IsInStore(&ids[0]));
  const size_t n = heat.Log().size();
  Fetch(Cells(146, 314, 2, 1));
  ASSERT_EQ(heat.Log().size(), n + 1);
  EXPECT_EQ(heat.Log().back().type, 5);
  EXPECT_EQ(ReadRecord(StoredOf(ids[0], 5)).payload, peer_mapdata::HeatMapTilePng(17, 146, 314, 5));
  EXPECT_EQ(q->OnCommand(801, nullptr, nullptr), 1);
  EXPECT_FALSE(Tmp().IsInStore(&ids[0]));
}

TEST_F(HeatMapE2ETest, TilesWaitForTheCloudConfigurationThatArrives) {
  CloudDouble* cloud = CloudDouble::Last();
  ASSERT_NE(cloud, nullptr);
  heat.SetConfig("{\"ver\":7,\"cities\":[{\"i\":131,\"n\":\"c\",\"bl\":1,\"bt\":9,\"br\":9,\"bb\":1}]}");
  peer_http::Answer slow;
  slow.delayMs = 5000;
  heat.SetConfigShape(slow);
  const std::string event =
      "{\"type\":\"heatmap\",\"content\":{\"ver\":7,\"url\":\"" + peer.Root() + "/heatmap/DVHotMap.cfg\"}}";
  ASSERT_EQ(cloud->Deliver("heatmap", event), (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_EQ(Tmp().GetState(), 27);
  ASSERT_TRUE(testsupport::Eventually([&] { return heat.ConfigRequests() == 1; }, 20000));
  CZVDBIDArray ids;
  ASSERT_EQ(Ask(Cells(146, 314, 2, 1), &ids, 17), 1);
  EXPECT_EQ(Tmp().GetReqCount(), 2);  // the package waits
  EXPECT_EQ(heat.Log().size(), 0u);
  vt.Advance(5000);
  ASSERT_TRUE(AllStored(ids));
  EXPECT_EQ(q->GetDataCfg()->m_heatMap.GetVersion(), 7);
  ASSERT_EQ(heat.Log().size(), 1u);
  EXPECT_EQ(heat.Log()[0].keys, KeysOf(ids, 0, 2));
  EXPECT_EQ(Tmp().GetState(), 26);
  // Only one configuration download per downloader.
  ASSERT_EQ(cloud->Deliver("heatmap", event), (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(HeatMapE2ETest, TilesGoOutAfterTenSecondsWithoutTheConfiguration) {
  CloudDouble* cloud = CloudDouble::Last();
  ASSERT_NE(cloud, nullptr);
  peer_http::Answer stall;
  stall.stallHead = true;
  heat.SetConfigShape(stall);
  const std::string event =
      "{\"type\":\"heatmap\",\"content\":{\"ver\":7,\"url\":\"" + peer.Root() + "/heatmap/DVHotMap.cfg\"}}";
  ASSERT_EQ(cloud->Deliver("heatmap", event), (std::vector<std::pair<int, int>>{{1, 1}}));
  const tagMapQuadrangle view = Cells(146, 314, 2, 1);
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &ids, 1, nullptr, 0), 1);
  vt.Advance(9000);
  CZVDBIDArray still;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &still, 1, nullptr, 0), 1);
  EXPECT_EQ(heat.Log().size(), 0u);
  vt.Advance(1000);
  CZVDBIDArray now;
  ASSERT_EQ(q->Query(kDataEngineHeatMap, 17, &view, &now, 1, nullptr, 0), 1);
  ASSERT_TRUE(AllStored(now));
  ASSERT_EQ(heat.Log().size(), 1u);
  EXPECT_EQ(heat.Log()[0].keys, KeysOf(ids, 0, 2));
  EXPECT_EQ(q->GetDataCfg()->m_heatMap.GetVersion(), 0);
}

// Without ranges an answer cut after K bytes is asked again by the client
// itself and handed on again from its first byte: the package is read from
// the retry's answer alone, every tile stored as served, and the rest of a
// package larger than one request is still asked for once.
TEST_F(HeatMapE2ETest, APlainAnswerCutOnceIsReadFromTheRetryAlone) {
  ASSERT_NO_FATAL_FAILURE(GoPlain());
  struct Row {
    int gx, gy, w, h;  // cells of the view, in the city
    int cut;           // 0: after one byte, 1: half, 2: all but one
    size_t requests;
  };
  const Row rows[] = {{128, 304, 3, 2, 0, 2},  {128, 306, 3, 2, 1, 2},  {128, 308, 3, 2, 2, 2},
                      {132, 304, 9, 5, 0, 3},  {132, 309, 9, 5, 1, 3},  {132, 314, 9, 5, 2, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w * row.h) + " cells, cut " + std::to_string(row.cut));
    const tagMapQuadrangle view = Cells(row.gx, row.gy, row.w, row.h);
    const int64_t size = static_cast<int64_t>(FirstAnswer(view).size());
    const int64_t k = row.cut == 0 ? 1 : row.cut == 1 ? size / 2 : size - 1;
    DropAnswers("heatmap", "", k, 1);
    const size_t before = heat.Log().size();
    CZVDBIDArray asked;
    ASSERT_EQ(Ask(view, &asked), 1);
    ASSERT_TRUE(Over());
    // The client done too, so that nothing of this row reaches the next.
    ASSERT_TRUE(testsupport::Eventually([&] { return !Tmp().GetHttpClient()->IsBusy(); }, 60000));
    const std::vector<CZVDBID> ids(asked.GetData(), asked.GetData() + asked.GetSize());
    ExpectStoredAsServed(ids, true);
    const auto log = heat.Log();
    EXPECT_EQ(log.size() - before, row.requests);
    // The same request again, then the rest of a large package.
    if (log.size() >= before + 2) { EXPECT_EQ(log[before + 1].keys, log[before].keys); }
    if (row.requests == 3 && log.size() >= before + 3) { EXPECT_EQ(log[before + 2].keys, KeysOf(ids, 30, 45)); }
    EXPECT_EQ(Tmp().GetReqCount(), 0);
  }
}

// Every attempt cut: the exchange fails as it does today, and what was
// stored of the cut attempts is only whole tiles; a range download with a
// cut part still reads right.
TEST_F(HeatMapE2ETest, EveryAttemptCutFailsAndACutRangePartStillReads) {
  // Ranges on: the part is asked again from where it stopped.
  const tagMapQuadrangle ranged = Cells(146, 332, 3, 2);
  const int64_t size = static_cast<int64_t>(FirstAnswer(ranged).size());
  DropAnswers("heatmap", "", size / 2, 1);
  ASSERT_EQ(Tmp().GetRangeFlag(), 1);
  const size_t requests = peer.Requests().size();
  const std::vector<CZVDBID> got = Fetch(ranged);
  ExpectStoredAsServed(got, true);
  EXPECT_EQ(peer.Requests().size() - requests, 2u);
  EXPECT_EQ(heat.Log().size(), 1u);  // the part asked again is no new request
  EXPECT_EQ(Tmp().GetRangeFlag(), 1);

  ASSERT_NO_FATAL_FAILURE(GoPlain());
  const tagMapQuadrangle view = Cells(146, 334, 3, 2);
  const std::string answer = FirstAnswer(view);
  DropAnswers("heatmap", "", static_cast<int64_t>(answer.size()) / 2, -1);
  const size_t before = heat.Log().size();
  CZVDBIDArray asked;
  ASSERT_EQ(Ask(view, &asked), 1);
  ASSERT_TRUE(Over());
  ASSERT_TRUE(testsupport::Eventually([&] { return !Tmp().GetHttpClient()->IsBusy(); }, 60000));
  EXPECT_EQ(heat.Log().size() - before, 11u);  // the first and the client's ten retries
  const std::vector<CZVDBID> ids(asked.GetData(), asked.GetData() + asked.GetSize());
  ExpectStoredAsServed(ids, false);
  int stored = 0;
  for (const CZVDBID& id : ids) stored += Tmp().IsInStore(&id);
  EXPECT_LT(stored, static_cast<int>(ids.size()));
  // The next Query asks for them again and, answered whole, stores them.
  heat.SetAnswerShape(peer_http::Answer());
  Fetch(view);
  ExpectStoredAsServed(ids, true);
}

// The configuration download never asks for ranges: cut once, it is loaded
// from the retry's answer alone; cut every time, nothing is loaded.
TEST_F(HeatMapE2ETest, AConfigurationCutOnceIsLoadedFromTheRetryAlone) {
  const std::string path = "/heatmap/DVHotMap.cfg";
  struct Row {
    int cut;  // 0: after one byte, 1: half, 2: all but one
    int times;
  };
  const Row rows[] = {{0, 1}, {1, 1}, {2, 1}, {1, -1}};
  int ver = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE("cut " + std::to_string(row.cut) + " times " + std::to_string(row.times));
    const std::string text = "{\"ver\":" + std::to_string(ver) +
                             ",\"cities\":[{\"i\":131,\"n\":\"c\",\"bl\":1,\"bt\":9,\"br\":9,\"bb\":1}]}";
    heat.SetConfig(text);
    const int64_t size = static_cast<int64_t>(text.size());
    DropAnswers("", path, row.cut == 0 ? 1 : row.cut == 1 ? size / 2 : size - 1, row.times);
    CloudDouble* cloud = CloudDouble::Last();
    ASSERT_NE(cloud, nullptr);
    const int asked = heat.ConfigRequests();
    const int loadedBefore = q->GetDataCfg()->m_heatMap.GetVersion();
    const std::string event = "{\"type\":\"heatmap\",\"content\":{\"ver\":" + std::to_string(ver) +
                              ",\"url\":\"" + peer.Root() + path + "\"}}";
    ASSERT_EQ(cloud->Deliver("heatmap", event), (std::vector<std::pair<int, int>>{{1, 1}}));
    const int requests = row.times < 0 ? 11 : 2;
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return heat.ConfigRequests() - asked == requests && !Tmp().GetHttpClient()->IsBusy(); }, 60000));
    if (row.times < 0) {
      EXPECT_EQ(q->GetDataCfg()->m_heatMap.GetVersion(), loadedBefore);
      EXPECT_EQ(Tmp().GetState(), 27);  // no finished event: still waiting, as ever
    } else {
      ASSERT_TRUE(testsupport::Eventually([&] { return Tmp().GetState() == 26; }, 60000));
      EXPECT_EQ(q->GetDataCfg()->m_heatMap.GetVersion(), ver);
      CZVDCHEMCfg& cfg = q->GetDataCfg()->m_heatMap;
      _zenmo_vi::CVMutexGuard g(cfg.GetMutex());
      EXPECT_EQ(cfg.GetRecords().GetSize(), 1);
      if (cfg.GetRecords().GetSize() == 1) { EXPECT_EQ(cfg.GetRecords()[0].m_nCityId, 131); }
    }
    EXPECT_EQ(heat.ConfigRequests() - asked, requests);
    // One download per downloader: a fresh one for the next row.
    ++ver;
    ASSERT_EQ(q->Reset(), 1);
    ASSERT_NO_FATAL_FAILURE(InitFacade());
  }
}

}  // namespace
