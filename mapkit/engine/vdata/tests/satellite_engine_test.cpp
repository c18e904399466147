// The satellite engine without the network: identifiers of the level table,
// Query with coverage, filter, order and reuse, stand-ins for missing tiles,
// the first-in-first-out cache and the entities of stored tiles.
#include <cstdlib>
#include <cstring>
#include <set>

#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/tests/image_tile_fixtures.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "platform/settings/settings.h"

namespace {

using namespace imagetest;

// Each row asks CalcDomTileIDs for the tiles under one rectangle and checks how many come back and
// every field of the first. The later calls try its last argument, which steps to coarser rows,
// and the cap on the list.
TEST(SatelliteIds, LevelTableRows) {
  struct Row {
    int level;
    CVRect rect;
    int count;  // identifiers made; 0: the call fails
    std::string firstKey;
    // cell is the edge of a tile in map units. It doubles with each row, from 128 at row 0 to
    // 8388608 at row 16. dataLevel and display differ only for 20, where the data is that of 19.
    int cell, row, dataLevel, display;
  };
  // Rectangles are given as left, top, right, bottom. The grid index is the coordinate divided by
  // the cell, rounded down: at 17, 74752 / 512 = 146 and 160768 / 512 = 314. Rounding down also
  // holds below zero, so -512 to -511 stays in cell -1 and gives one tile, not two.
  const Row rows[] = {
      {21, CVRect(74752, 160769, 74753, 160768), 0, "", 0, 0, 0, 0},
      {2, CVRect(74752, 160769, 74753, 160768), 0, "", 0, 0, 0, 0},
      {17, CVRect(74752, 160769, 74753, 160768), 1, "17_146_314", 512, 2, 17, 17},
      {20, CVRect(74752, 160769, 74753, 160768), 1, "20_584_1256", 128, 0, 19, 20},
      {19, CVRect(74752, 160769, 74753, 160768), 1, "19_584_1256", 128, 0, 19, 19},
      {18, CVRect(74752, 160769, 74753, 160768), 1, "18_292_628", 256, 1, 18, 18},
      {3, CVRect(1, 2, 2, 1), 1, "3_0_0", 8388608, 16, 3, 3},
      {17, CVRect(-512, -511, -511, -512), 1, "17_-1_-1", 512, 2, 17, 17},
      // Across the world's right edge: clipped to its last two columns.
      {17, CVRect(33554432 - 600, 1000, 33554432 + 5000, 0), 4, "17_65534_0", 512, 2, 17, 17},
      // Empty rectangles and ones wholly outside the world.
      {17, CVRect(10, 10, 10, 0), 0, "", 0, 0, 0, 0},
      {17, CVRect(40000000, 10, 40000100, 0), 0, "", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    SCOPED_TRACE(r.firstKey);
    CZVDBIDArray ids;
    const int ok = CalcDomTileIDs(r.level, &r.rect, &ids, 0);
    ASSERT_EQ(ok, r.count > 0 ? 1 : 0);
    // A row expected to fail ends here, since there is no first identifier to look at.
    if (!ok) continue;
    ASSERT_EQ(ids.GetSize(), r.count);
    const CZVDBID& id = ids[0];
    EXPECT_EQ(LevelGridKey(id), r.firstKey);
    EXPECT_EQ(id.m_nDataType, 256u);
    EXPECT_EQ(id.m_cLevelRow, r.row);
    EXPECT_EQ(id.m_cDataLevel, r.dataLevel);
    EXPECT_EQ(id.m_cLevel, r.display);
    EXPECT_EQ(id.m_cAskedLevel, r.level);
    EXPECT_EQ(id.m_rectBound.right - id.m_rectBound.left, r.cell);
    EXPECT_EQ(id.m_rectBound.top - id.m_rectBound.bottom, r.cell);
    // A bound is anchored to the grid, not to the rectangle asked for, so index times cell must
    // give back its lower left corner exactly. The product is taken in 64 bits.
    EXPECT_EQ(id.m_rectBound.left, static_cast<int64_t>(id.m_nGridX) * r.cell);
    EXPECT_EQ(id.m_rectBound.bottom, static_cast<int64_t>(id.m_nGridY) * r.cell);
  }
  // The cell at lower left (74752, 160768) at 17, whole.
  const CZVDBID id = SatId(17, 74752, 160768);
  EXPECT_EQ(id.m_nGridX, 146);
  EXPECT_EQ(id.m_nGridY, 314);
  EXPECT_EQ(id.m_rectBound, CVRect(74752, 161280, 75264, 160768));
  EXPECT_EQ(GridKey(id), "146_314");
  // Coarser rows take that row's max level as display level.
  CZVDBIDArray coarse;
  const CVRect cell = id.m_rectBound;
  // Two rows up from row 0 is row 2, so a cell of 20 becomes the 512-unit tile of 17, while the
  // asked level stays 20.
  ASSERT_EQ(CalcDomTileIDs(20, &cell, &coarse, 2), 1);
  ASSERT_EQ(coarse.GetSize(), 1);
  EXPECT_EQ(LevelGridKey(coarse[0]), "17_146_314");
  EXPECT_EQ(coarse[0].m_cAskedLevel, 20);
  // Level 4 is row 15: one step up reaches the last row, 16, and two steps leave the table.
  EXPECT_EQ(CalcDomTileIDs(4, &cell, &coarse, 1), 1);
  EXPECT_EQ(CalcDomTileIDs(4, &cell, &coarse, 2), 0);  // beyond row 16
  // Never more than 500.
  const CVRect wide(0, 100000, 100000, 0);
  // The square spans 782 columns and as many rows of 128 units, far more than 500. The call still
  // succeeds and cuts the list instead of failing.
  ASSERT_EQ(CalcDomTileIDs(20, &wide, &coarse, 0), 1);
  EXPECT_EQ(coarse.GetSize(), 500);
}

// Levels 19 and 20 share their data, so a request for 20 must ask for l=19.
TEST(SatelliteIds, RequestCarriesTheLevelCappedAt19) {
  plat::settings::Set("mapkit.host.satellite", "http://sat.test");
  plat::settings::Set("mapkit.client_endpoint_root", "http://c.test");
  CZVDBUrl url;
  CVString out;
  ASSERT_EQ(url.GetSatelliteUrl(out, 20, CVString("584_1256,585_1256")), 1);
  const std::string inner = peer_mapdata::PercentDecode(KeyText(out));
  EXPECT_NE(inner.find("type=rawsate"), std::string::npos) << inner;
  // The separators on both sides keep a longer number that starts with 19 from matching.
  EXPECT_NE(inner.find("&l=19&"), std::string::npos) << inner;
  EXPECT_NE(inner.find("c=584_1256,585_1256"), std::string::npos) << inner;
}

// The limit is checked before an insertion, so a cache with limit 1 comes to hold two elements.
// With a and b inside, adding c drops a, the oldest, and leaves b and c.
TEST(SatelliteCache, FirstInFirstOutAtLimitOne) {
  CZVDDCache cache;
  cache.SetMaxCount(1);
  const CZVDBID a = SatId(17, 0, 0), b = SatId(17, 512, 0), c = SatId(17, 1024, 0);
  EXPECT_EQ(cache.Add(a, nullptr), 0);
  ASSERT_EQ(cache.Add(a, new CZVDBEntiy()), 1);
  ASSERT_EQ(cache.Add(b, new CZVDBEntiy()), 1);
  EXPECT_EQ(cache.GetCount(), 2);
  {  // Find does not move an element.
    _zenmo_vi::CVMutexGuard g(cache.GetMutex());
    // Find runs under the cache's mutex, taken by the caller. This lookup of a must not save it:
    // under a least-recently-used rule the next Add would drop b instead.
    EXPECT_NE(cache.Find(a), nullptr);
  }
  ASSERT_EQ(cache.Add(c, new CZVDBEntiy()), 1);
  EXPECT_EQ(cache.Contains(a), 0);
  EXPECT_EQ(cache.Contains(b), 1);
  EXPECT_EQ(cache.Contains(c), 1);
  // A limit of 0 turns insertion off, but Clear still succeeds and empties what was there.
  cache.SetMaxCount(0);
  EXPECT_EQ(cache.Add(a, new CZVDBEntiy()), 0);
  EXPECT_EQ(cache.Clear(), 1);
  EXPECT_EQ(cache.GetCount(), 0);
}

class SatelliteEngineTest : public ::testing::Test {
 protected:
  // Builds an engine on a fresh folder, with both hosts set to a loopback port. The configuration
  // must be initialised first, because the engine's Init is given a pointer to it.
  void SetUp() override {
    root = MakeFolders("sate");
    plat::settings::Set("mapkit.host.satellite", "http://127.0.0.1:9");
    plat::settings::Set("mapkit.client_endpoint_root", "http://127.0.0.1:9");
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(cfg.Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/")), 1);
    engine = new CZVDEDataDOM();
    // This reference belongs to the fixture and is given back in TearDown.
    engine->AddRef();
    ASSERT_EQ(engine->Init(P("cfg/"), P("vmp/h/"), P("tmp/"), P("past/"), &cfg, &work, 0, 1, 2, 2000, 2000), 1);
  }
  void TearDown() override {
    // The engine goes before its folders, and before cfg and work, which are destroyed with the
    // fixture. The null check covers a SetUp that stopped before the engine was made.
    if (engine) engine->Release();
    std::filesystem::remove_all(root);
  }
  CVString P(const char* sub) const { return CVString((root + sub).c_str()); }
  // Marks a tile as stored (with any bytes).
  void Store(const CZVDBID& id, const std::string& bytes = "x") {
    CZVDDDataTMP& tmp = engine->GetDataset().GetTMP();
    // The store is reached directly, so its lock must be held across the Put.
    _zenmo_vi::CVMutexGuard g(tmp.GetStoreLock());
    CVString key;
    id.GetLevelGridKey(key);
    // A failed assertion here only leaves Store. The calling test is marked as failed but runs on.
    ASSERT_EQ(tmp.GetStore()->Put(key, bytes.data(), static_cast<int>(bytes.size())), 1);
  }

  std::string root;
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEDataDOM* engine = nullptr;
};

TEST_F(SatelliteEngineTest, InterfaceAndInit) {
  IVInterface* out = nullptr;
  EXPECT_EQ(engine->QueryInterface(CVString(kBVDEDOMEngine), &out), VI_S_OK);
  EXPECT_EQ(out, engine);
  // QueryInterface added a reference for the caller. Without this Release the engine would outlive
  // TearDown.
  engine->Release();
  EXPECT_EQ(engine->QueryInterface(CVString(kBVDEMapEngine), &out), static_cast<VRESULT>(VI_E_NOTIMPL));
  EXPECT_EQ(engine->QueryInterface(CVString(kBVDEDOMEngine), nullptr), static_cast<VRESULT>(VI_E_NOTIMPL));
  EXPECT_EQ(engine->IsInitialised(), 1);
  // Init checks: empty roots, negative counts, missing buffer or configuration.
  CZVDEDataDOM other;
  // Each call spoils one argument, and after all five refusals the engine must still count as not
  // initialised.
  EXPECT_EQ(other.Init(CVString(), P("vmp/h/"), P("tmp/"), P("past/"), &cfg, &work, 0, 1, 2, 2000, 0), 0);
  EXPECT_EQ(other.Init(P("cfg/"), P("vmp/h/"), CVString(), P("past/"), &cfg, &work, 0, 1, 2, 2000, 0), 0);
  EXPECT_EQ(other.Init(P("cfg/"), P("vmp/h/"), P("tmp/"), P("past/"), &cfg, &work, -1, 1, 2, 2000, 0), 0);
  EXPECT_EQ(other.Init(P("cfg/"), P("vmp/h/"), P("tmp/"), P("past/"), &cfg, nullptr, 0, 1, 2, 2000, 0), 0);
  EXPECT_EQ(other.Init(P("cfg/"), P("vmp/h/"), P("tmp/"), P("past/"), nullptr, &work, 0, 1, 2, 2000, 0), 0);
  EXPECT_EQ(other.IsInitialised(), 0);
  EXPECT_EQ(engine->OnCommand(499, nullptr, nullptr), 0);
  EXPECT_EQ(engine->Reset(), 1);
  EXPECT_EQ(engine->IsInitialised(), 0);
}

TEST_F(SatelliteEngineTest, QueryCoverageFilterOrderAndReuse) {
  // 9 by 5 cells of level 17 in the city.
  const int32_t l = 74752, b = 160768;
  // The top and right edges stop one unit short of the next cell, so the view covers exactly 9 by
  // 5 cells.
  tagMapQuadrangle view = ViewOf(l, b + 5 * 512 - 1, l + 9 * 512 - 1, b);
  CZVDBIDArray ids;
  ASSERT_EQ(engine->Query(17, &view, &ids, 0, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 45);
  // Nearest the bound's centre first, by the sum of the distances.
  const CVRect bound = view.GetBound();
  // The halves are rounded down: the width 4607 gives 2303, so cx is 77055, and cy is 162047 in
  // the same way. Cell 150_316 has its centre at (77056, 162048), a distance of 2, which puts it
  // first.
  const int64_t cx = bound.left + ((int64_t{bound.right} - bound.left) >> 1);
  const int64_t cy = bound.bottom + ((int64_t{bound.top} - bound.bottom) >> 1);
  auto dist = [&](const CZVDBID& id) {
    const CVRect& r = id.m_rectBound;
    return std::llabs(cx - (r.left + ((r.right - r.left) >> 1))) + std::llabs(cy - (r.bottom + ((r.top - r.bottom) >> 1)));
  };
  // Equal distances are allowed, so the order among ties is left open.
  for (int i = 1; i < ids.GetSize(); ++i) EXPECT_LE(dist(ids[i - 1]), dist(ids[i])) << i;
  EXPECT_EQ(LevelGridKey(ids[0]), "17_150_316");
  // The same view: the same list; a non-empty list is refused untouched.
  CZVDBIDArray again;
  ASSERT_EQ(engine->Query(17, &view, &again, 0, nullptr), 1);
  ASSERT_EQ(again.GetSize(), 45);
  for (int i = 0; i < 45; ++i) EXPECT_TRUE(again[i] == ids[i]);
  EXPECT_EQ(engine->Query(17, &view, &again, 0, nullptr), 0);
  EXPECT_EQ(again.GetSize(), 45);
  EXPECT_EQ(engine->Query(17, nullptr, &ids, 0, nullptr), 0);
  // A rotated view (a diamond) drops the cells outside it.
  tagMapQuadrangle diamond;
  // The corners are the midpoints of the sides of a square of 8 by 8 cells. Without the filter all
  // 64 cells would be listed; the corner cell 146_314 lies wholly outside the diamond.
  diamond.lt = _zenmo_vi::CVPoint(l + 2048, b + 4096);
  diamond.rt = _zenmo_vi::CVPoint(l + 4096, b + 2048);
  diamond.rb = _zenmo_vi::CVPoint(l + 2048, b);
  diamond.lb = _zenmo_vi::CVPoint(l, b + 2048);
  CZVDBIDArray cut;
  ASSERT_EQ(engine->Query(17, &diamond, &cut, 0, nullptr), 1);
  EXPECT_LT(cut.GetSize(), 64);
  EXPECT_GT(cut.GetSize(), 16);
  for (int i = 0; i < cut.GetSize(); ++i) EXPECT_NE(LevelGridKey(cut[i]), "17_146_314");  // a corner
  // Outside coverage: 0, also when repeated; at 21 nothing.
  tagMapQuadrangle far = ViewOf(0, 2048, 2048, 0);
  CZVDBIDArray none;
  EXPECT_EQ(engine->Query(17, &far, &none, 1, nullptr), 0);
  // The repeat matters because an unchanged view may reuse the last result, and that must not turn
  // a refusal into success.
  EXPECT_EQ(engine->Query(17, &far, &none, 1, nullptr), 0);
  EXPECT_EQ(none.GetSize(), 0);
  EXPECT_EQ(engine->Query(21, &view, &none, 0, nullptr), 0);
  EXPECT_EQ(engine->GetDataset().GetTMP().GetRequestId(), 0u);  // nothing asked
}

TEST_F(SatelliteEngineTest, BackupIdsCoarsestFirstAtMost20) {
  const int32_t l = 74752, b = 160768;
  tagMapQuadrangle view = ViewOf(l, b + 4096, l + 4096, b);
  CZVDBIDArray out;
  // None missing: 1 and an empty list.
  CZVDBIDArray missing;
  EXPECT_EQ(engine->GetBackupIDs(18, &view, &missing, &out), 1);
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_EQ(engine->GetBackupIDs(18, nullptr, &missing, &out), 0);
  // Four missing tiles of 18 under one stored tile of 17: listed once.
  for (int dx : {0, 256})
    for (int dy : {0, 256}) missing.Add(SatId(18, l + dx, b + dy));
  Store(SatId(17, l, b));
  ASSERT_EQ(engine->GetBackupIDs(18, &view, &missing, &out), 1);
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(LevelGridKey(out[0]), "17_146_314");
  EXPECT_EQ(out[0].m_cAskedLevel, 18);
  // A further missing tile whose stand-in is two rows up comes first.
  missing.Add(SatId(18, l + 2048, b));
  Store(SatId(16, l + 2048, b));
  // out still holds the earlier result. GetBackupIDs starts the list afresh on each call, unlike
  // Query, which refuses a list that is not empty.
  ASSERT_EQ(engine->GetBackupIDs(18, &view, &missing, &out), 1);
  ASSERT_EQ(out.GetSize(), 2);
  EXPECT_EQ(out[0].m_cLevel, 16);
  EXPECT_EQ(out[1].m_cLevel, 17);
  // 30 missing tiles of 20, each under its own stored tile one row up (18):
  // 20 listed.
  CZVDBIDArray many;
  for (int i = 0; i < 30; ++i) {
    many.Add(SatId(20, l + i * 512, b + 3000));
    Store(SatId(18, l + i * 512, b + 3000));
  }
  ASSERT_EQ(engine->GetBackupIDs(20, &view, &many, &out), 1);
  EXPECT_EQ(out.GetSize(), 20);
  // Only the first 500 missing tiles are looked at.
  CZVDBIDArray tooMany;
  // These 500 have no stored tile above them. The one added after them does, the first tile of 18
  // stored in the loop above, so looking past 500 would list it.
  for (int i = 0; i < 500; ++i) tooMany.Add(SatId(20, -1000000 - 128 * i, -1000000));
  tooMany.Add(SatId(20, l + 100, b + 3000));
  EXPECT_EQ(engine->GetBackupIDs(20, &view, &tooMany, &out), 1);
  EXPECT_EQ(out.GetSize(), 0);
}

// Both tiles are stored as JPEG and asked for in one call. Each entity must carry its own
// identifier, in the order asked, and its own picture, which is compared with a separate decoding
// of the same bytes.
TEST_F(SatelliteEngineTest, EntitiesOfSeveralTilesAreCopies) {
  const CZVDBID a = SatId(17, 74752, 160768), b = SatId(17, 75264, 160768);
  const std::string ja = peer_mapdata::SatelliteTileJpeg(17, 146, 314);
  const std::string jb = peer_mapdata::SatelliteTileJpeg(17, 147, 314);
  Store(a, ja);
  Store(b, jb);
  CZVDBID ids[2] = {a, b};
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(engine->GetEntities(ids, 2, &set), 1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetData().GetSize(), 2);
  const std::string* jpegs[2] = {&ja, &jb};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    CZVDBEntiy* e = set->GetData()[i];
    EXPECT_TRUE(e->GetID() == ids[i]);
    ASSERT_EQ(e->GetLayerCount(), 3);
    EXPECT_EQ(e->GetLayers()[0]->GetType(), 9);
    EXPECT_EQ(e->GetLayers()[1]->GetType(), 4);
    EXPECT_EQ(e->GetLayers()[2]->GetType(), 4);
    CZVDBGeoImage* image = ImageOf(e);
    ASSERT_NE(image, nullptr);
    // len goes in as the size of the JPEG and comes back as the size of the decoded pixels.
    int len = static_cast<int>(jpegs[i]->size()), w = 0, h = 0, bpp = 0;
    unsigned char* px = _zenmo_vi::DecodeJpegImage(reinterpret_cast<const unsigned char*>(jpegs[i]->data()), &len,
                                                   &w, &h, &bpp);
    ASSERT_NE(px, nullptr);
    uint32_t iw = 0, ih = 0, ibpp = 0;
    const unsigned char* got = image->GetImageData(&iw, &ih, &ibpp);
    EXPECT_EQ(iw, 256u);
    EXPECT_EQ(ih, 256u);
    EXPECT_EQ(ibpp, 32u);
    // This must stop the test on a mismatch, or the comparison below could read past the image.
    ASSERT_EQ(image->GetImageLength(), static_cast<uint32_t>(len));
    EXPECT_EQ(std::memcmp(got, px, static_cast<size_t>(len)), 0);
    // The decoded pixels belong to the caller and are freed on each pass.
    _zenmo_vi::CVMem::Deallocate(px);
  }
  EXPECT_EQ(set->GetLevel(), 17);
  // A tile whose stored bytes do not decode is removed and gives nothing.
  const CZVDBID bad = SatId(17, 75776, 160768);
  Store(bad, "not a jpeg");
  CZVDBID one[1] = {bad};
  EXPECT_EQ(engine->GetEntities(one, 1, &set), 0);
  // The tile was in the store until GetEntities failed to decode it; from then on it counts as
  // missing.
  EXPECT_EQ(engine->GetDataset().GetTMP().IsInStore(&bad), 0);
  EXPECT_EQ(engine->GetEntities(nullptr, 1, &set), 0);
}

}  // namespace
