// The satellite engine through the data query facade against the map data
// service peer on loopback: batches of 30 keys nearest first, tiles stored
// and drawn as images, map tiles beside them for 257, and failed answers
// asked again. Virtual time; the main queue is pumped by the waits.
#include <cstdlib>

#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/engine/vdata/tests/image_tile_fixtures.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace {

using namespace imagetest;

class SatelliteE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeFolders("sat2e");
    satellite.Install(peer);
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    for (const char* k : {"mapkit.host.satellite", "mapkit.client_endpoint_root", "mapkit.host.grid_vector"})
      plat::settings::Set(k, nlohmann::json(peer.Root()));
    // The offline part's version requests stay on loopback and are refused.
    for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
      plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
    ASSERT_TRUE(StartEngines(&stored));
    q = NewFacade();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(InitFacadeAt(q, root), 1);
    ASSERT_EQ(q->EnsureEngine(256), 1);
    dom = dynamic_cast<CZVDEDataDOM*>(q->GetSatelliteEngine());
    ASSERT_NE(dom, nullptr);
  }
  void TearDown() override {
    if (q) q->Release();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &stored);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  CZVDDDataTMP& Tmp() { return dom->GetDataset().GetTMP(); }
  // Waits for the socket thread's work, never for a time-out of the code.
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
  // A 9 by 5 view of level-17 cells whose lower left cell is (gx, gy).
  static tagMapQuadrangle Cells(int gx, int gy, int w = 9, int h = 5) {
    return ViewOf(gx * 512, gy * 512 + h * 512 - 1, gx * 512 + w * 512 - 1, gy * 512);
  }

  testsupport::VirtualTime vt;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::SatelliteService satellite;
  peer_mapdata::VUnitService vunit;
  DataMessages stored{31};
  CZVDEQuery* q = nullptr;
  CZVDEDataDOM* dom = nullptr;
};

TEST_F(SatelliteE2ETest, FortyFiveCellsInTwoRequestsNearestFirstAndDrawnAsImages) {
  tagMapQuadrangle view = Cells(146, 314);
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(256, 17, &view, &ids, 1, nullptr, 0), 1);
  ASSERT_EQ(ids.GetSize(), 45);
  ASSERT_TRUE(AllStored(ids));
  ASSERT_TRUE(Over());
  const auto log = satellite.Log();
  ASSERT_EQ(log.size(), 2u);
  ASSERT_EQ(log[0].keys.size(), 30u);
  ASSERT_EQ(log[1].keys.size(), 15u);
  EXPECT_EQ(log[0].type, "rawsate");
  EXPECT_EQ(log[0].level, 17);
  for (int i = 0; i < 45; ++i) EXPECT_EQ((i < 30 ? log[0].keys[i] : log[1].keys[i - 30]), GridKey(ids[i])) << i;
  ASSERT_TRUE(testsupport::Eventually([&] { return stored.count > 0; }, 20000));

  for (int i : {0, 44}) {
    SCOPED_TRACE(i);
    CZVDBEntiySet* set = q->GetEntities(256, &ids[i], 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetData().GetSize(), 1);
    CZVDBEntiy* e = set->GetData()[0];
    ASSERT_EQ(e->GetLayerCount(), 3);
    EXPECT_EQ(e->GetLayers()[0]->GetType(), 9);
    EXPECT_EQ(e->GetLayers()[1]->GetType(), 4);
    EXPECT_EQ(e->GetLayers()[2]->GetType(), 4);
    CZVDBGeoImage* image = ImageOf(e);
    ASSERT_NE(image, nullptr);
    const std::string jpeg = peer_mapdata::SatelliteTileJpeg(17, ids[i].m_nGridX, ids[i].m_nGridY);
    int len = static_cast<int>(jpeg.size()), w = 0, h = 0, bpp = 0;
    unsigned char* px =
        _zenmo_vi::DecodeJpegImage(reinterpret_cast<const unsigned char*>(jpeg.data()), &len, &w, &h, &bpp);
    ASSERT_NE(px, nullptr);
    uint32_t iw = 0, ih = 0, ib = 0;
    const unsigned char* got = image->GetImageData(&iw, &ih, &ib);
    ASSERT_EQ(image->GetImageLength(), static_cast<uint32_t>(len));
    EXPECT_EQ(std::memcmp(got, px, static_cast<size_t>(len)), 0);
    _zenmo_vi::CVMem::Deallocate(px);
    // The pixels are the peer's picture within JPEG's tolerance.
    const std::vector<uint8_t> truth = peer_mapdata::TilePixels(17, ids[i].m_nGridX, ids[i].m_nGridY);
    for (int p : {0, 100 * 256 + 7, 200 * 256 + 200, 255 * 256 + 255}) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[p * 4 + k], truth[p * 4 + k], 16) << p << " " << k;
      EXPECT_EQ(got[p * 4 + 3], 255);
    }
  }

  // 257: the satellite tiles and, behind them, the map tiles of the view.
  CZVDBIDArray both;
  ASSERT_EQ(q->Query(257, 17, &view, &both, 1, nullptr, 0), 1);
  int sat = 0, map = 0;
  for (int i = 0; i < both.GetSize(); ++i) {
    if (both[i].m_nDataType == 256) ++sat;
    if (both[i].m_nDataType == 1) ++map;
  }
  EXPECT_EQ(sat, 45);
  EXPECT_GT(map, 0);
  EXPECT_TRUE(testsupport::Eventually([&] { return !vunit.Log().empty(); }, 60000));
  EXPECT_EQ(satellite.Log().size(), 2u);  // every satellite tile is stored
}

TEST_F(SatelliteE2ETest, EmptyCellsOutsideTheCityAndFailedAnswersAreAskedAgain) {
  // Cells on the city's edge: those outside answer length 0 and store the
  // style image when one is loaded.
  const std::string style = peer_mapdata::SatelliteTileJpeg(3, 0, 0);
  void* block = _zenmo_vi::CVMem::Allocate(static_cast<int>(style.size()), __FILE__, __LINE__);
  std::memcpy(block, style.data(), style.size());
  tagZVDEDataBlock b{block, static_cast<int32_t>(style.size())};
  ASSERT_EQ(q->OnCommand(111, &b, nullptr), 1);

  tagMapQuadrangle edge = Cells(174, 330, 4, 1);
  CZVDBIDArray edgeIds;
  ASSERT_EQ(q->Query(256, 17, &edge, &edgeIds, 1, nullptr, 0), 1);
  ASSERT_EQ(edgeIds.GetSize(), 4);
  ASSERT_TRUE(AllStored(edgeIds));
  ASSERT_TRUE(Over());
  {
    _zenmo_vi::CVMutexGuard g(Tmp().GetStoreLock());
    for (int i = 0; i < 4; ++i) {
      const CZVDBID& id = edgeIds[i];
      const bool inside = id.m_nGridX < 176;
      const std::string v = Stored(Tmp().GetStore(), LevelGridKey(id));
      EXPECT_EQ(v, inside ? peer_mapdata::SatelliteTileJpeg(17, id.m_nGridX, id.m_nGridY) : style) << i;
    }
  }

  struct Row {
    const char* name;
    peer_http::Answer shape;
  };
  std::vector<Row> rows(3);
  rows[0].name = "404";
  rows[0].shape.status = 404;
  rows[1].name = "500";
  rows[1].shape.status = 500;
  rows[2].name = "dropped";
  rows[2].shape.dropAfter = 10;
  rows[2].shape.dropTimes = 1000;
  int gy = 320;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    satellite.SetAnswerShape(r.shape);
    tagMapQuadrangle view = Cells(150, gy, 3, 1);
    gy += 1;
    CZVDBIDArray ids;
    const size_t before = satellite.Log().size();
    ASSERT_EQ(q->Query(256, 17, &view, &ids, 1, nullptr, 0), 1);
    ASSERT_TRUE(testsupport::Eventually([&] { return satellite.Log().size() > before; }, 60000));
    ASSERT_TRUE(Over());
    // A dropped connection may resume by ranges; an error status never stores.
    if (r.shape.status != 200) {
      for (int i = 0; i < ids.GetSize(); ++i) EXPECT_EQ(Tmp().IsInStore(&ids[i]), 0);
    }
    satellite.SetAnswerShape(peer_http::Answer());
    CZVDBIDArray again;
    ASSERT_EQ(q->Query(256, 17, &view, &again, 1, nullptr, 0), 1);
    EXPECT_TRUE(AllStored(again));
  }
}

TEST_F(SatelliteE2ETest, AStalledAnswerEndsAfterTenSecondsOfClockTime) {
  peer_http::Answer stall;
  stall.stall = true;
  satellite.SetAnswerShape(stall);
  tagMapQuadrangle view = Cells(150, 316, 2, 1);
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(256, 17, &view, &ids, 1, nullptr, 0), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return !satellite.Log().empty(); }, 60000));
  EXPECT_EQ(Tmp().GetReqCount(), 2);
  int64_t advanced = 0;
  while (Tmp().GetReqCount() != 0 && advanced < 120000) {
    if (testsupport::Eventually([&] { return Tmp().GetReqCount() == 0; }, 20)) break;
    vt.Advance(200);
    advanced += 200;
  }
  ASSERT_EQ(Tmp().GetReqCount(), 0) << advanced;
  EXPECT_GE(advanced, 10000);
  satellite.SetAnswerShape(peer_http::Answer());
  CZVDBIDArray again;
  ASSERT_EQ(q->Query(256, 17, &view, &again, 1, nullptr, 0), 1);
  EXPECT_TRUE(AllStored(again));
  // The client repeats a timed-out request itself before it gives up.
  EXPECT_GE(satellite.Log().size(), 2u);
}

}  // namespace
