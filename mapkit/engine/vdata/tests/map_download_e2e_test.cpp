// The downloader against the map data service peer on loopback: batches,
// stored records, renewal by version, failures and the range fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVMDCache.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/tile_writer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

CZVDBID CityTile(int i, uint32_t version = 0) {
  CZVDBID id;
  id.m_nVersion = version;
  id.m_cIndexDepth = 4;
  id.m_cLevelRow = 2;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 17;
  id.m_cLevel = 17;
  id.m_nIndex1 = 12;
  id.m_nIndex2 = 34;
  id.m_nIndex3 = i / 10;
  id.m_nIndex4 = i % 10;
  id.m_rectBound = CVRect(1024 * i, 2048, 1024 * i + 1024, 1024);
  return id;
}

struct ChangeObserver : vm::CVMsgObserver {
  std::atomic<int> changed{0};
  int Update(void*, unsigned msgId, int wParam, long) override {
    if (msgId == 65289 && wParam == 11) ++changed;
    return 0;
  }
};

class DownloadE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (std::filesystem::temp_directory_path() / ("dte_" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(root + "pack/h/");
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(peer.Root()));
    // Version requests to the other hosts stay on loopback and are refused.
    for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
      plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    testsupport::RunLeftoverMainTasks();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &observer);
    cfg.m_version.m_local.d = 1;
    ds = std::make_unique<CZVMDDataset>();
    const CVString r(root.c_str()), t((root + "tmp/").c_str());
    ASSERT_EQ(ds->Init(r, CVString((root + "pack/h/").c_str()), t, t, r, &cfg, &work, 16, 64, 500, 2000, 2000), 1);
  }
  void TearDown() override {
    ds.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &observer);
    peer.Stop();
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // Waits for work on other threads, never for a time-out of the code.
  bool Quiet() {
    return testsupport::Eventually([&] { return ds->GetTMP().GetPendingCount() == 0; }, 60000);
  }

  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService service;
  ChangeObserver observer;
  CZVDEDataCfg cfg;
  CVBuffer work;
  std::unique_ptr<CZVMDDataset> ds;
};

TEST_F(DownloadE2ETest, FortyFiveMissingTilesComeInTwoBatchesAndReadBack) {
  std::vector<CZVDBID> ids;
  for (int i = 0; i < 45; ++i) ids.push_back(CityTile(i));
  std::vector<CZVDBID*> ptrs;
  for (auto& id : ids) ptrs.push_back(&id);
  ASSERT_EQ(ds->RequestMissing(ptrs.data(), 45, 1), 1);
  ASSERT_TRUE(Quiet());
  ASSERT_TRUE(testsupport::Eventually([&] { return observer.changed > 0; }, 20000));
  std::vector<peer_mapdata::VUnitLogEntry> log = service.Log();
  // Range blocks may split one answer into several GETs of the same URL.
  std::vector<std::vector<std::string>> batches;
  for (auto& e : log)
    if (batches.empty() || batches.back() != e.keys) batches.push_back(e.keys);
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[0].size(), 30u);
  ASSERT_EQ(batches[1].size(), 15u);
  CVString lastKey;
  ids[44].GetMapKey(lastKey);
  EXPECT_EQ(CVString(batches[0][0].c_str()).Compare(lastKey), 0);  // last id first
  EXPECT_EQ(log[0].versions.size(), 30u);
  EXPECT_EQ(log[0].versions[0], "0");

  _zenmo_framework::CZVMDCounters::TakeStoreLoads();
  CZVDBMessageReader reader;
  for (int i = 0; i < 45; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ds->IsReady(&ids[i], 0, 0), 1);
    auto e = ds->GetEntity(&ids[i], 0, 0);
    ASSERT_NE(e, nullptr);
    CVString key;
    ids[i].GetMapKey(key);
    std::string k;
    for (int u = 0; u < key.GetLength(); ++u) k.push_back(static_cast<char>(key.GetBuffer()[u]));
    const std::string bytes = peer_mapdata::WriteProtobufTile(
        peer_mapdata::SyntheticCityTile(peer_mapdata::VUnitService::TilePath(k), 1), peer.Schema());
    CZVDBEntiy direct;
    reader.SetTileBound(ids[i].m_rectBound);
    ASSERT_EQ(direct.ReadMessage(reader, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()), 2000),
              bytes.size());
    EXPECT_EQ(e->GetLayerCount(), direct.GetLayerCount());
    EXPECT_EQ(ds->GetEntity(&ids[i], 0, 0), e);  // the cache's copy
  }
  EXPECT_EQ(_zenmo_framework::CZVMDCounters::TakeStoreLoads(), 45);
}

std::string KeyOf(const CZVDBID& id) {
  CVString key;
  id.GetMapKey(key);
  std::string k;
  for (int u = 0; u < key.GetLength(); ++u) k.push_back(static_cast<char>(key.GetBuffer()[u]));
  return k;
}

// Layer types with their sets' object counts: what a read tile holds.
std::vector<int> Shape(CZVDBEntiy& e) {
  std::vector<int> out;
  for (int l = 0; l < e.GetLayerCount(); ++l) {
    CZVDBGeoLayer* layer = e.GetLayers()[l];
    out.push_back(layer->GetType());
    for (int k = 0; k < layer->m_arrSets.GetSize(); ++k) out.push_back(layer->m_arrSets[k]->m_arrObjs.GetSize());
  }
  return out;
}

// A full batch of 30 records of a megabyte each (three of long roads,
// packed; the others of noise images, plain): a 30 MB answer in 20 KB range
// blocks, held a record at a time, every tile stored and read back as the
// service wrote it.
TEST_F(DownloadE2ETest, FullBatchOfMegabyteTilesReadsThroughTheClient) {
  constexpr int64_t kBulk = 1 << 20;
  peer_mapdata::VUnitScript s;
  s.bulkBytes = kBulk;
  service.SetScript(s);
  std::vector<CZVDBID> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(CityTile(i));
  std::vector<CZVDBID*> ptrs;
  for (auto& id : ids) ptrs.push_back(&id);
  ASSERT_EQ(ds->RequestMissing(ptrs.data(), 30, 1), 1);
  ASSERT_TRUE(Quiet());
  const std::vector<peer_mapdata::VUnitLogEntry> log = service.Log();
  ASSERT_FALSE(log.empty());
  int64_t answerEnd = 0;
  for (const auto& e : log) {
    EXPECT_EQ(e.keys.size(), 30u);
    answerEnd = std::max(answerEnd, e.rangeLast + 1);
  }
  EXPECT_GE(answerEnd, 30 * 1000000);
  EXPECT_GT(service.Log().size(), 1000u);  // the blocks of one answer

  // A record of each kind: a megabyte, packed or plain.
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    const std::string rec =
        peer_mapdata::VUnitService::Record(KeyOf(ids[i]), 1, 1, peer_mapdata::VUnitBreak::kNone, kBulk);
    EXPECT_GE(rec.size(), 1000000u);
    EXPECT_EQ(rec.substr(12, 4) == std::string(4, '\0'), i == 0);
  }
  // Each tile read back is its city followed by the bulk of its kind.
  CZVDBMessageReader reader;
  auto shapeOf = [&](const std::string& bytes, const CVRect& bound) {
    CZVDBEntiy direct;
    reader.SetTileBound(bound);
    EXPECT_EQ(direct.ReadMessage(reader, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()), 2000),
              bytes.size());
    return Shape(direct);
  };
  std::vector<int> bulkShape[2];
  for (int i : {0, 1}) {
    const std::string city = peer_mapdata::VUnitService::TileBytes(KeyOf(ids[i]), 1);
    const std::vector<int> whole =
        shapeOf(peer_mapdata::VUnitService::TileBytes(KeyOf(ids[i]), 1, kBulk), ids[i].m_rectBound);
    const std::vector<int> front = shapeOf(city, ids[i].m_rectBound);
    ASSERT_GT(whole.size(), front.size());
    bulkShape[i].assign(whole.begin() + static_cast<std::ptrdiff_t>(front.size()), whole.end());
  }
  EXPECT_NE(bulkShape[0], bulkShape[1]);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ds->IsReady(&ids[i], 0, 0), 1);
    auto e = ds->GetEntity(&ids[i], 0, 0);
    ASSERT_NE(e, nullptr);
    std::vector<int> expected = shapeOf(peer_mapdata::VUnitService::TileBytes(KeyOf(ids[i]), 1), ids[i].m_rectBound);
    expected.insert(expected.end(), bulkShape[i % 10 == 1].begin(), bulkShape[i % 10 == 1].end());
    EXPECT_EQ(Shape(*e), expected);
  }
}

TEST_F(DownloadE2ETest, RenewalByVersionAndFailures) {
  peer_mapdata::VUnitScript s;
  s.version = 5;
  service.SetScript(s);
  cfg.m_version.m_local.d = 5;
  CZVDBID id = CityTile(3);
  CZVDBID* p = &id;
  ASSERT_EQ(ds->RequestMissing(&p, 1, 1), 1);
  ASSERT_TRUE(Quiet());
  EXPECT_EQ(ds->IsReady(&id, 0, 0), 1);
  // Current version 6: the stored copy at 5 is stale; the id takes 5.
  cfg.m_version.m_local.d = 6;
  CZVDBID again = CityTile(3);
  CZVDBID* q = &again;
  EXPECT_EQ(ds->IsReady(&again, 0, 0), 0);
  EXPECT_EQ(again.m_nVersion, 5u);
  ASSERT_EQ(ds->RequestMissing(&q, 1, 1), 1);
  ASSERT_TRUE(Quiet());
  EXPECT_EQ(service.Log().back().versions.at(0), "5");
  EXPECT_EQ(ds->IsReady(&again, 0, 0), 1);

  // 404 and 500: the exchange ends and the tile is asked again.
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    peer_http::Answer shape;
    shape.status = status;
    service.SetAnswerShape(shape);
    CZVDBID t = CityTile(10 + status % 7);
    CZVDBID* tp = &t;
    const size_t before = service.Log().size();
    ASSERT_EQ(ds->RequestMissing(&tp, 1, 1), 1);
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(ds->IsReady(&t, 0, 0), 0);
    service.SetAnswerShape(peer_http::Answer());
    ASSERT_EQ(ds->RequestMissing(&tp, 1, 1), 1);
    ASSERT_TRUE(Quiet());
    EXPECT_GT(service.Log().size(), before + 1);
    EXPECT_EQ(ds->IsReady(&t, 0, 0), 1);
  }
}

TEST_F(DownloadE2ETest, DropAndRangeRefusals) {
  {  // Dropped connections: the client resumes by ranges and the tile arrives.
    peer_http::Answer shape;
    shape.dropAfter = 20;
    shape.dropTimes = 1000;
    service.SetAnswerShape(shape);
    CZVDBID t = CityTile(20);
    CZVDBID* tp = &t;
    ASSERT_EQ(ds->RequestMissing(&tp, 1, 1), 1);
    ASSERT_TRUE(Quiet());
    EXPECT_GT(service.Log().size(), 2u);
    EXPECT_EQ(ds->IsReady(&t, 0, 0), 1);
    service.SetAnswerShape(peer_http::Answer());
  }
  {  // One refusal: the request is repeated with the range in the URL.
    peer_mapdata::VUnitScript s;
    s.rangeRefusals = 1;
    service.SetScript(s);
    CZVDBID t = CityTile(21);
    CZVDBID* tp = &t;
    ASSERT_EQ(ds->RequestMissing(&tp, 1, 1), 1);
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(ds->IsReady(&t, 0, 0), 1);
    EXPECT_TRUE(service.Log().back().rangeInUrl);
  }
}

TEST_F(DownloadE2ETest, StalledAnswerTimesOutOnTheClock) {
  testsupport::VirtualTime vt;
  peer_http::Answer shape;
  shape.stall = true;
  service.SetAnswerShape(shape);
  CZVDBID t = CityTile(30);
  CZVDBID* tp = &t;
  ASSERT_EQ(ds->RequestMissing(&tp, 1, 1), 1);
  // The request reaches the service with the clock standing still.
  ASSERT_TRUE(testsupport::Eventually([&] { return !service.Log().empty(); }, 60000));
  EXPECT_EQ(ds->GetTMP().GetPendingCount(), 1);
  // The clock moves only while the socket thread (the one sleeper) sleeps on
  // it with nothing due, so the time-out is counted on virtual time alone.
  auto ended = [&] { return ds->GetTMP().GetPendingCount() == 0; };
  int64_t advanced = 0;
  while (!ended() && advanced < 120000) {
    ASSERT_TRUE(testsupport::ClockSettled(1, ended, 60000));
    if (ended()) break;
    vt.Advance(200);
    advanced += 200;
  }
  ASSERT_TRUE(ended()) << advanced;
  EXPECT_GE(advanced, 10000);
  EXPECT_EQ(ds->GetTMP().GetClient()->GetStatistics().GetInt("neterrorcode"),
            _zenmo_vi::vi_map::CVHttpSocket::kRecvTimeout);
  EXPECT_EQ(ds->IsReady(&t, 0, 0), 0);
  peer.Stop();
}

}  // namespace
