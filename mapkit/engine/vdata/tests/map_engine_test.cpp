// The map data engine: the level table and its tile walk, view queries and
// their requests, substitutes, and the entity and label sets of loaded tiles.
#include <algorithm>
#include <set>

#include "mapkit/engine/vdata/ZVQSorter.h"
#include "mapkit/engine/vdata/offline/ZVMDDataVMP.h"
#include "mapkit/engine/vdata/tests/map_engine_fixtures.h"

namespace {

using namespace enginetest;
using peer_mapdata::TileDesc;
using peer_mapdata::TileLayer;
using peer_mapdata::TileObject;
using peer_mapdata::TileSet;

constexpr int32_t kWorld = 1 << 25;

std::vector<CZVDBID> Walk(int level, const CVRect& r, uint32_t expand = 0, int step = 0, int aboveMin = 0) {
  CZVDBIDArray out;
  CZVDEDataMap::QueryTiles(level, &r, step, aboveMin, expand, &out, nullptr);
  return std::vector<CZVDBID>(out.GetData(), out.GetData() + out.GetSize());
}

bool InsideWorld(const CZVDBID& id) {
  const CVRect& b = id.m_rectBound;
  return b.left >= -kWorld && b.right <= kWorld && b.bottom >= -kWorld && b.top <= kWorld;
}

TEST(MapLevelTableTest, RowsLevelsAndTheWalkOfOneTile) {
  struct Row {
    int level;
    int row;       // -1: no tiles
    int dataLevel;
    int side;
  };
  const Row rows[] = {{2, -1, 0, 0},  {23, -1, 0, 0},      {3, 7, 3, 8388608}, {10, 3, 10, 65536},
                      {16, 0, 18, 1024}, {22, 0, 18, 1024}, {14, 1, 14, 8192},  {7, 5, 7, 1048576}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    std::vector<CZVDBID> ids = Walk(r.level, CVRect(10, 20, 30, 10));
    if (r.row < 0) {
      EXPECT_TRUE(ids.empty());
      EXPECT_EQ(FindMapLevelRow(r.level), -1);
      continue;
    }
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].m_cLevelRow, r.row);
    EXPECT_EQ(ids[0].m_cDataLevel, r.dataLevel);
    EXPECT_EQ(ids[0].m_cLevel, r.level);
    EXPECT_EQ(ids[0].m_cAskedLevel, r.level);
    EXPECT_EQ(ids[0].m_nDataType, 1u);
    EXPECT_EQ(ids[0].m_rectBound.Width(), r.side);
    EXPECT_EQ(ids[0].m_rectBound.left % r.side, 0);
  }
  // Level 3's tile over the origin: a row-7 tile of 8,388,608 units.
  std::vector<CZVDBID> three = Walk(3, CVRect(10, 20, 30, 10));
  EXPECT_EQ(three[0].m_rectBound, CVRect(0, 8388608, 8388608, 0));

  std::vector<CZVDBID> t = Walk(17, CVRect(74752 + 10, 160768 + 20, 74752 + 30, 160768 + 10));
  ASSERT_EQ(static_cast<int>(t.size()), 1);
  EXPECT_EQ(t[0].m_nIndex1, 8256u);
  EXPECT_EQ(t[0].m_nIndex2, 17u);
  EXPECT_EQ(t[0].m_nIndex3, 25u);
  EXPECT_EQ(t[0].m_nIndex4, 41u);
  EXPECT_EQ(t[0].m_rectBound, CVRect(74752, 161792, 75776, 160768));
  EXPECT_EQ(Key(t[0]), "1178256172541");
  EXPECT_EQ(StoreKey(t[0]), "1008256172541");
  EXPECT_EQ(Key(Walk(22, CVRect(74752 + 10, 160768 + 20, 74752 + 30, 160768 + 10))[0]), "1208256172541");
}

TEST(MapLevelTableTest, TheWorldEdgeClipsAndWideningNamesNoTileOutside) {
  // Entirely outside: nothing.
  EXPECT_TRUE(Walk(17, CVRect(kWorld + 10, 500, kWorld + 5000, 0)).empty());
  // Across the right edge: clipped to the last two columns.
  std::vector<CZVDBID> edge = Walk(17, CVRect(kWorld - 1500, 100, kWorld + 5000, 50));
  ASSERT_EQ(static_cast<int>(edge.size()), 2);
  for (int i = 0; i < static_cast<int>(edge.size()); ++i) EXPECT_TRUE(InsideWorld(edge[i]));
  EXPECT_EQ(edge[1].m_rectBound.right, kWorld);
  // Widened by 255 on every side at the corner of the world: only tiles
  // inside it, each named once.
  std::vector<CZVDBID> wide = Walk(17, CVRect(kWorld - 1500, kWorld - 10, kWorld + 5000, kWorld - 100), 0xFFFFFFFFu);
  ASSERT_GT(static_cast<int>(wide.size()), 0);
  std::set<std::string> keys;
  for (int i = 0; i < static_cast<int>(wide.size()); ++i) {
    EXPECT_TRUE(InsideWorld(wide[i])) << i;
    keys.insert(Key(wide[i]));
  }
  EXPECT_EQ(keys.size(), static_cast<size_t>(static_cast<int>(wide.size())));
  // 255 row-7 tiles each side would pass 32 bits: the world's 8 by 8 only.
  std::vector<CZVDBID> coarse = Walk(3, CVRect(10, 20, 30, 10), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<int>(coarse.size()), 64);
  for (int i = 0; i < static_cast<int>(coarse.size()); ++i) {
    EXPECT_TRUE(InsideWorld(coarse[i]));
    EXPECT_LT(coarse[i].m_nIndex1, 4u);
    EXPECT_LT(coarse[i].m_nIndex4, 16u);
  }
  // The aligned bound of a walk and refused grids.
  CVRect aligned;
  CZVDBIDArray out;
  const CVRect view(1500, 2100, 2500, 1100);
  ASSERT_EQ(CZVDEDataMap::QueryTiles(17, &view, 0, 0, 0, &out, &aligned), 1);
  EXPECT_EQ(aligned, CVRect(1024, 3072, 3072, 1024));
  EXPECT_EQ(out.GetSize(), 4);
  EXPECT_EQ(CZVDEDataMap::EnumTiles(17, &view, 0, 16, 18, 17, CVRect(0, 4096, 4096, 0), 0, 1, 1, 1, 1, 1, 1, 1, &out,
                                    0, nullptr),
            0);
  EXPECT_EQ(CZVDEDataMap::QueryTiles(16, &view, 0, 1, 0, &out, nullptr), 0);  // the row's minimum
  EXPECT_EQ(CZVDEDataMap::QueryTiles(3, &view, 1, 0, 0, &out, nullptr), 0);   // no coarser row
}

class MapEngineTest : public MapEngineFixture {};

std::set<std::pair<int32_t, int32_t>> Corners(const CZVDBIDArray& ids) {
  std::set<std::pair<int32_t, int32_t>> s;
  for (int i = 0; i < ids.GetSize(); ++i) s.insert({ids[i].m_rectBound.left, ids[i].m_rectBound.bottom});
  return s;
}

std::set<std::pair<int32_t, int32_t>> Grid(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  std::set<std::pair<int32_t, int32_t>> s;
  for (int32_t x = x0; x <= x1; x += 1024)
    for (int32_t y = y0; y <= y1; y += 1024) s.insert({x, y});
  return s;
}

TEST_F(MapEngineTest, QueryMovesWidensReusesAndCaps) {
  // 5 tiles wide and high, offset by 100: columns and rows 0..5.
  tagMapQuadrangle v = View(100, 5220, 5220, 100);
  CZVDBIDArray a;
  ASSERT_EQ(engine->Query(17, &v, &a, 0, nullptr), 1);
  EXPECT_EQ(Corners(a), Grid(0, 5120, 0, 5120));
  // A fifth of the width to the right: one more column on the right.
  tagMapQuadrangle right = View(1124, 5220, 6244, 100);
  CZVDBIDArray b;
  ASSERT_EQ(engine->Query(17, &right, &b, 0, nullptr), 1);
  EXPECT_EQ(Corners(b), Grid(1024, 7168, 0, 5120));
  // A fifth down: one more row at the bottom.
  tagMapQuadrangle down = View(1124, 4196, 6244, -924);
  CZVDBIDArray c;
  ASSERT_EQ(engine->Query(17, &down, &c, 0, nullptr), 1);
  EXPECT_EQ(Corners(c), Grid(1024, 6144, -2048, 4096));
  // The same level and bound: the stored list, as it was.
  CZVDBIDArray again;
  ASSERT_EQ(engine->Query(17, &down, &again, 0, nullptr), 1);
  ASSERT_EQ(again.GetSize(), c.GetSize());
  for (int i = 0; i < c.GetSize(); ++i) EXPECT_EQ(Key(again[i]), Key(c[i]));
  // A non-empty out list is refused.
  EXPECT_EQ(engine->Query(17, &down, &again, 0, nullptr), 0);
  // "param_Expand" widens every side at a new level.
  CVBundle params;
  params.SetInt(CVString("param_Expand"), 2);
  CZVDBIDArray d;
  ASSERT_EQ(engine->Query(18, &v, &d, 0, &params), 1);
  EXPECT_EQ(Corners(d), Grid(-2048, 7168, -2048, 7168));
  // An empty stored list makes the same query fail.
  tagMapQuadrangle outside = View(kWorld + 10, 500, kWorld + 900, 10);
  CZVDBIDArray e;
  EXPECT_EQ(engine->Query(17, &outside, &e, 0, nullptr), 0);
  EXPECT_EQ(engine->Query(17, &outside, &e, 0, nullptr), 0);
  // More than 500 tiles: 500, nearest first.
  tagMapQuadrangle big = View(0, 40000, 40000, 0);
  CZVDBIDArray f;
  ASSERT_EQ(engine->Query(17, &big, &f, 0, nullptr), 1);
  EXPECT_EQ(f.GetSize(), 500);
  // Empty views and levels without a row.
  tagMapQuadrangle flat = View(0, 0, 4000, 0);
  CZVDBIDArray g;
  EXPECT_EQ(engine->Query(17, &flat, &g, 0, nullptr), 0);
  EXPECT_EQ(engine->Query(17, nullptr, &g, 0, nullptr), 0);
  EXPECT_EQ(engine->Query(23, &v, &g, 0, nullptr), 0);
}

TEST_F(MapEngineTest, ListsAreNearestFirstAndRequestsLeaveNearestFirst) {
  // The reference point is the last view's centre: the middle of tile (3, 3).
  tagMapQuadrangle first = View(3072 + 500, 3072 + 524, 3072 + 524, 3072 + 500);
  CZVDBIDArray a;
  ASSERT_EQ(engine->Query(17, &first, &a, 0, nullptr), 1);
  tagMapQuadrangle v = View(3072 + 512 - 3000, 3072 + 512 + 3000, 3072 + 512 + 3000, 3072 + 512 - 3000);
  CZVDBIDArray ids;
  ASSERT_EQ(engine->Query(17, &v, &ids, 1, nullptr), 1);
  ASSERT_GT(ids.GetSize(), 30);
  _zenmo_vi::_VPoint ref{3072 + 512, 3072 + 512};
  for (int i = 1; i < ids.GetSize(); ++i) EXPECT_LE(CompareTileDistance(&ids[i - 1], &ids[i], &ref), 0) << i;
  EXPECT_EQ(ids[0].m_rectBound.left, 3072);
  EXPECT_EQ(ids[0].m_rectBound.bottom, 3072);
  ASSERT_TRUE(testsupport::Eventually([&] { return !Queries().empty(); }, 20000));
  std::vector<std::string> keys = KeysOf(Queries()[0]);
  ASSERT_EQ(keys.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(keys[static_cast<size_t>(i)], Key(ids[i])) << i;
  // Tiles at hand are not asked for again.
  EXPECT_EQ(engine->GetDataset().GetTMP().GetPendingCount(), ids.GetSize());
}

TEST_F(MapEngineTest, SubstitutesCoarserFirstAtMostTwentyMemoryThenFullSearch) {
  tagMapQuadrangle v = View(0, 30 * 1024, 30 * 1024, 0);
  CZVDBIDArray missing;
  ASSERT_EQ(engine->Query(17, &v, &missing, 0, nullptr), 1);
  ASSERT_EQ(missing.GetSize(), 500);
  CZVDBIDArray out;
  // Nothing loaded: nothing found.
  EXPECT_EQ(engine->GetBackupIDs(17, &v, &missing, &out), 0);
  EXPECT_EQ(out.GetSize(), 0);
  // An empty missing list succeeds with nothing.
  CZVDBIDArray none;
  EXPECT_EQ(engine->GetBackupIDs(17, &v, &none, &out), 1);
  EXPECT_EQ(out.GetSize(), 0);

  // 25 same-row tiles in memory: the same-row pass alone reaches 20.
  for (int i = 0; i < 25; ++i) Cache(missing[i * 7], std::make_shared<CZVDBEntiy>());
  ASSERT_EQ(engine->GetBackupIDs(17, &v, &missing, &out), 1);
  EXPECT_EQ(out.GetSize(), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i].m_cLevelRow, 0) << i;
  // 15 same-row tiles and one coarser tile: the coarser one first.
  engine->ClearCache();
  for (int i = 0; i < 15; ++i) Cache(missing[i * 7], std::make_shared<CZVDBEntiy>());
  std::vector<CZVDBID> coarse = Walk(17, missing[499].m_rectBound, 0, 1, 1);
  ASSERT_EQ(static_cast<int>(coarse.size()), 1);
  EXPECT_EQ(coarse[0].m_cLevelRow, 1);
  EXPECT_EQ(coarse[0].m_cLevel, 15);
  Cache(coarse[0], std::make_shared<CZVDBEntiy>());
  ASSERT_EQ(engine->GetBackupIDs(17, &v, &missing, &out), 1);
  ASSERT_EQ(out.GetSize(), 16);
  EXPECT_EQ(Key(out[0]), Key(coarse[0]));
  for (int i = 1; i < 16; ++i) EXPECT_EQ(out[i].m_cLevelRow, 0) << i;

  // The full search finds a coarser tile in the temporary store only when
  // the memory pass left room.
  engine->ClearCache();
  std::vector<CZVDBID> far = Walk(17, missing[0].m_rectBound, 0, 1, 1);
  ASSERT_EQ(static_cast<int>(far.size()), 1);
  ASSERT_NE(Key(far[0]), Key(coarse[0]));
  Store({{far[0], peer_mapdata::WriteProtobufTile(peer_mapdata::SyntheticCityTile("15/0/0"), tiletest::Schema())}});
  ASSERT_EQ(engine->GetDataset().IsReady(&far[0], 0, 0), 1);
  Cache(coarse[0], std::make_shared<CZVDBEntiy>());
  ASSERT_EQ(engine->GetBackupIDs(17, &v, &missing, &out), 1);
  ASSERT_EQ(out.GetSize(), 2);
  std::set<std::string> got{Key(out[0]), Key(out[1])};
  EXPECT_EQ(got, (std::set<std::string>{Key(far[0]), Key(coarse[0])}));

  // At a row's minimum there is no same-row substitute.
  engine->ClearCache();
  ASSERT_EQ(engine->OnCommand(302, nullptr, nullptr), 1);
  CZVDBIDArray at16;
  tagMapQuadrangle small = View(0, 2048, 2048, 0);
  ASSERT_EQ(engine->Query(16, &small, &at16, 0, nullptr), 1);
  Cache(at16[0], std::make_shared<CZVDBEntiy>());
  EXPECT_EQ(engine->GetBackupIDs(16, &small, &at16, &out), 0);
  CZVDBIDArray at17;
  ASSERT_EQ(engine->Query(17, &small, &at17, 0, nullptr), 1);
  ASSERT_EQ(engine->GetBackupIDs(17, &small, &at17, &out), 1);
  EXPECT_EQ(out.GetSize(), 1);

  // QueryBackup lists the view itself; a non-empty out list fails.
  CZVDBIDArray backup;
  ASSERT_EQ(engine->QueryBackup(17, &small, &backup), 1);
  EXPECT_EQ(backup.GetSize(), 1);
  EXPECT_EQ(engine->QueryBackup(17, &small, &backup), 0);
}

TEST_F(MapEngineTest, OverFiveHundredMissingLooksAtTheFirstFiveHundred) {
  tagMapQuadrangle v = View(0, 40 * 1024, 40 * 1024, 0);
  std::vector<CZVDBID> all = Walk(17, CVRect(0, 40 * 1024, 40 * 1024, 0));
  ASSERT_EQ(static_cast<int>(all.size()), 500);
  CZVDBIDArray missing;
  // 1,000 identifiers: the ones past 500 repeat and are not looked at.
  for (int k = 0; k < 2; ++k)
    for (const CZVDBID& id : all) missing.Add(id);
  Cache(all[499], std::make_shared<CZVDBEntiy>());
  CZVDBIDArray out;
  ASSERT_EQ(engine->GetBackupIDs(17, &v, &missing, &out), 1);
  EXPECT_EQ(out.GetSize(), 1);
}

// A tile with areas, one road with its label, two point labels and an
// image, in tile units of a level-18 tile.
TileDesc CityTile(const std::u16string& road, int style, std::pair<int, int> from, std::pair<int, int> to,
                  int32_t left, int32_t bottom, bool positions) {
  TileDesc t;
  t.left = left;
  t.bottom = bottom;
  TileLayer area;
  area.type = 7;
  TileSet as;
  TileObject poly;
  poly.points = {{0, 0}, {500, 0}, {500, 500}, {0, 500}};
  as.objects.push_back(poly);
  area.sets.push_back(as);
  TileLayer line;
  line.type = 4;
  TileSet ls;
  ls.style = style;
  TileObject l;
  l.points = {{from.first, from.second}, {to.first, to.second}};
  ls.objects.push_back(l);
  line.sets.push_back(ls);
  TileLayer points;
  points.type = 3;
  TileSet ps;
  for (int i = 0; i < 2; ++i) {
    TileObject p;
    p.x = left + 100 + 200 * i;
    p.y = bottom + 300;
    p.text = i ? u"Park" : u"School";
    p.priority = 10 + i;
    ps.objects.push_back(p);
  }
  points.sets.push_back(ps);
  TileLayer labels;
  labels.type = 5;
  TileSet rs;
  rs.style = style;
  TileObject rl;
  rl.text = road;
  rl.refs = {{1, 0, 0}};
  if (positions) {
    rl.positions = {{0, 0xFF}};
    rl.positionMode = 2;
  }
  rs.objects.push_back(rl);
  labels.sets.push_back(rs);
  t.layers = {area, line, points, labels};
  return t;
}

class MapEntitiesTest : public MapEngineFixture {
 protected:
  void SetUp() override {
    MapEngineFixture::SetUp();
    saved = RoadLabelPositionsEnabled;
    tagMapQuadrangle v = View(10240 + 1, 5120 + 1000, 10240 + 3 * 1024 - 1, 5120 + 1);
    ASSERT_EQ(engine->Query(17, &v, &row, 0, nullptr), 1);
    ASSERT_EQ(row.GetSize(), 3);
    std::sort(row.GetData(), row.GetData() + 3,
              [](const CZVDBID& a, const CZVDBID& b) { return a.m_rectBound.left < b.m_rectBound.left; });
  }
  void TearDown() override {
    RoadLabelPositionsEnabled = saved;
    MapEngineFixture::TearDown();
  }
  // "Main" runs from tile 0 through tile 1 into tile 2; "Side" lies in
  // tile 0 only.
  void CacheRoad(bool positions) {
    const std::pair<int, int> a{100, 500}, edge{1024, 500}, start{0, 500}, end{300, 500};
    for (int i = 0; i < 3; ++i) {
      const auto from = i == 0 ? a : start;
      const auto to = i == 2 ? end : edge;
      TileDesc d = CityTile(u"Main", 7, from, to, row[i].m_rectBound.left, row[i].m_rectBound.bottom, positions);
      if (i == 0) {
        TileObject side;
        side.points = {{10, 900}, {400, 900}};
        TileSet ss;
        ss.style = 9;
        ss.objects.push_back(side);
        d.layers[1].sets.push_back(ss);
        TileObject sl;
        sl.text = u"Side";
        sl.refs = {{1, 1, 0}};
        if (positions) {
          sl.positions = {{0, 0xFF}};
          sl.positionMode = 2;
        }
        TileSet sls;
        sls.style = 9;
        sls.objects.push_back(sl);
        d.layers[3].sets.push_back(sls);
      }
      Cache(row[i], EntityOf(d, row[i]));
    }
  }
  std::vector<CZVDBGeoMArcLable*> Joined(CZVDBEntiySet* set) {
    std::vector<CZVDBGeoMArcLable*> out;
    for (int e = 0; set && e < set->GetData().GetSize(); ++e) {
      CZVDBGeoLayer* l = nullptr;
      if (!set->GetData()[e]->GetLayer(kGeoJoinedLabel, &l) || !l) continue;
      for (int s = 0; s < l->m_arrSets.GetSize(); ++s)
        for (int o = 0; o < l->m_arrSets[s]->m_arrObjs.GetSize(); ++o)
          out.push_back(dynamic_cast<CZVDBGeoMArcLable*>(l->m_arrSets[s]->m_arrObjs[o]));
    }
    return out;
  }
  int PointLabels(CZVDBEntiySet* set) {
    int n = 0;
    for (int e = 0; set && e < set->GetData().GetSize(); ++e) {
      CZVDBGeoLayer* l = nullptr;
      if (!set->GetData()[e]->GetLayer(kGeoPointLabel, &l) || !l) continue;
      for (int s = 0; s < l->m_arrSets.GetSize(); ++s) n += l->m_arrSets[s]->m_arrObjs.GetSize();
    }
    return n;
  }

  int saved = 1;
  CZVDBIDArray row;
};

TEST_F(MapEntitiesTest, EntitiesAreTheDrawLayersFilteredForTheLevel) {
  CacheRoad(false);
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(engine->GetEntities(&row[1], 1, &set), 1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  // What the tile reading gives for the same level.
  CZVDBEntiyRef tile = engine->GetDataset().GetEntity(&row[1], 0, 1);
  CZVDBEntiy expect;
  expect.SetID(row[1]);
  CZVDBGeoLayerPtrArray draw;
  tile->GetDrawLayers(draw);
  for (int i = 0; i < draw.GetSize(); ++i) expect.AddLayer(*draw[i]);
  CVBuffer scratch;
  expect.FilterAndSimplify(&scratch);
  CZVDBEntiy* got = set->GetData()[0];
  ASSERT_EQ(got->GetLayerCount(), expect.GetLayerCount());
  ASSERT_EQ(got->GetLayerCount(), 2);  // the area and the line, no labels
  for (int i = 0; i < got->GetLayerCount(); ++i) {
    EXPECT_EQ(got->GetLayers()[i]->GetType(), expect.GetLayers()[i]->GetType());
    EXPECT_EQ(got->GetLayers()[i]->m_arrSets.GetSize(), expect.GetLayers()[i]->m_arrSets.GetSize());
  }
  EXPECT_EQ(got->GetID().m_rectBound, row[1].m_rectBound);
  EXPECT_EQ(set->GetLevel(), 17);

  // A tile stored empty comes back with its status word.
  CZVDBID stored = Walk(17, CVRect(30000, 30100, 30100, 30000))[0];
  StoreEmpty(stored);
  ASSERT_EQ(engine->GetEntities(&stored, 1, &set), 1);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  EXPECT_EQ(set->GetData()[0]->m_nStatus, 1);
  EXPECT_EQ(set->GetData()[0]->GetLayerCount(), 0);
  // A missing tile or none asked: failure.
  CZVDBID nowhere = Walk(17, CVRect(900000, 900100, 900100, 900000))[0];
  EXPECT_EQ(engine->GetEntities(&nowhere, 1, &set), 0);
  EXPECT_EQ(engine->GetEntities(&row[0], 0, &set), 0);
  // Two tiles: one entity each.
  ASSERT_EQ(engine->GetEntities(row.GetData(), 2, &set), 1);
  EXPECT_EQ(set->GetData().GetSize(), 2);

  // The road network: an empty image layer, then the line layers only.
  ASSERT_EQ(engine->GetRoadNetwork(&row[0], 1, &set), 1);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  CZVDBEntiy* net = set->GetData()[0];
  ASSERT_EQ(net->GetLayerCount(), 2);
  EXPECT_EQ(net->GetLayers()[0]->GetType(), kGeoImage);
  EXPECT_EQ(net->GetLayers()[0]->m_arrSets.GetSize(), 0);
  EXPECT_EQ(net->GetLayers()[1]->GetType(), kGeoLine);
}

TEST_F(MapEntitiesTest, LabelsJoinTheRoadAcrossThreeTilesWithAndWithoutPositions) {
  for (int positions = 0; positions < 2; ++positions) {
    SCOPED_TRACE(positions);
    engine->ClearCache();
    RoadLabelPositionsEnabled = positions;
    CacheRoad(positions != 0);
    CZVDBEntiySet* set = nullptr;
    ASSERT_EQ(engine->GetLabels(row.GetData(), 3, &set), 1);
    ASSERT_EQ(set->GetData().GetSize(), 2);  // joined road labels, then point labels
    std::vector<CZVDBGeoMArcLable*> joined = Joined(set);
    ASSERT_EQ(joined.size(), 2u);
    CZVDBGeoMArcLable* main = nullptr;
    for (auto* j : joined)
      if (tiletest::Field(j->m_szText) == u"Main") main = j;
    ASSERT_NE(main, nullptr);
    ASSERT_GE(main->GetPointCount(), 2);
    EXPECT_EQ(main->GetPoints()[0], static_cast<uint32_t>(row[0].m_rectBound.left + 100));
    EXPECT_EQ(main->GetPoints()[3 * (main->GetPointCount() - 1)], static_cast<uint32_t>(row[2].m_rectBound.left + 300));
    CZVDBGeoLayer* layer = nullptr;
    ASSERT_TRUE(set->GetData()[0]->GetLayer(kGeoJoinedLabel, &layer));
    // With positions the two styles' sets are merged into the first.
    EXPECT_EQ(layer->m_arrSets.GetSize(), positions ? 1 : 2);
    EXPECT_EQ(PointLabels(set), 6);
    CZVDBGeoLayer* pl = nullptr;
    ASSERT_TRUE(set->GetData()[1]->GetLayer(kGeoPointLabel, &pl));
    EXPECT_EQ(pl->m_arrSets.GetSize(), 1);
  }
}

TEST_F(MapEntitiesTest, LabelsComeFromMemoryOnlyAndTheHalvesSplitThem) {
  CZVDBEntiySet* set = nullptr;
  // Stored but not in memory: failure.
  Store({{row[0], peer_mapdata::WriteProtobufTile(CityTile(u"Main", 7, {100, 500}, {1024, 500},
                                                           row[0].m_rectBound.left, row[0].m_rectBound.bottom, false),
                                                  tiletest::Schema())}});
  ASSERT_EQ(engine->GetDataset().IsReady(&row[0], 0, 0), 1);
  EXPECT_EQ(engine->GetLabels(&row[0], 1, &set), 0);
  EXPECT_EQ(engine->GetLabels(&row[0], 0, &set), 0);

  RoadLabelPositionsEnabled = 0;
  CacheRoad(false);
  ASSERT_EQ(engine->GetPointLabels(row.GetData(), 3, &set), 1);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  EXPECT_EQ(PointLabels(set), 6);
  EXPECT_TRUE(Joined(set).empty());
  ASSERT_EQ(engine->GetRoadLabels(row.GetData(), 3, &set), 1);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  EXPECT_EQ(PointLabels(set), 0);
  EXPECT_EQ(Joined(set).size(), 2u);
  // The halves succeed with an empty set when nothing is loaded.
  CZVDBID nowhere = Walk(17, CVRect(900000, 900100, 900100, 900000))[0];
  ASSERT_EQ(engine->GetPointLabels(&nowhere, 1, &set), 1);
  EXPECT_EQ(set->GetData().GetSize(), 0);
  EXPECT_EQ(engine->GetLabels(&nowhere, 1, &set), 0);
}

TEST_F(MapEntitiesTest, HandedOutSetsOutliveAClearedCache) {
  CacheRoad(false);
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(engine->GetLabels(row.GetData(), 3, &set), 1);
  engine->ClearCache();
  // The labels still point into tiles the engine holds until its next call.
  EXPECT_EQ(PointLabels(set), 6);
  for (auto* j : Joined(set)) EXPECT_FALSE(tiletest::Field(j->m_szText).empty());
}

TEST_F(MapEntitiesTest, DataIsReadyWhenEveryTileIsAtHand) {
  CZVDBIDArray ids;
  ids.Copy(row);
  CZVDBIDArray empty;
  EXPECT_EQ(engine->IsDataReady(&empty), 1);
  EXPECT_EQ(engine->IsDataReady(&ids), 0);
  CacheRoad(false);
  EXPECT_EQ(engine->IsDataReady(&ids), 1);
  engine->ClearCache();
  Cache(row[0], std::make_shared<CZVDBEntiy>());
  Cache(row[1], std::make_shared<CZVDBEntiy>());
  EXPECT_EQ(engine->IsDataReady(&ids), 0);
}

TEST_F(MapEngineTest, CommandsResetAndInitChecks) {
  int flag = 0;
  EXPECT_EQ(engine->OnCommand(300, &flag, nullptr), 1);
  EXPECT_EQ(engine->OnCommand(302, nullptr, nullptr), 1);
  EXPECT_EQ(engine->OnCommand(200, nullptr, nullptr), 0);  // no offline part yet
  EXPECT_EQ(engine->OnCommand(999, nullptr, nullptr), 0);
  EXPECT_EQ(engine->IsInitialised(), 1);
  EXPECT_EQ(engine->GetCacheCount(), 400);
  engine->Reset();
  EXPECT_EQ(engine->IsInitialised(), 0);
  const CVString r(root.c_str());
  EXPECT_EQ(engine->Init(CVString(), r, r, r, &cfg, &work, 4, 4, 2, 2000, 0), 0);
  EXPECT_EQ(engine->Init(r, r, r, r, nullptr, &work, 4, 4, 2, 2000, 0), 0);
  EXPECT_EQ(engine->Init(r, r, r, r, &cfg, nullptr, 4, 4, 2, 2000, 0), 0);
  EXPECT_EQ(engine->Init(r, r, r, r, &cfg, &work, -1, 4, 2, 2000, 0), 0);
  IVInterface* out = nullptr;
  EXPECT_EQ(engine->QueryInterface(CVString(kBVDEMapEngine), &out), VI_S_OK);
  EXPECT_EQ(out->Release(), 1);
  EXPECT_EQ(engine->QueryInterface(CVString(kVMapDataInterface), &out), VI_E_NOTIMPL);
}

// The offline part installs placed packages from the import root; only a
// map engine given none falls back to the previous temporary root.
TEST_F(MapEngineTest, TheOfflineImportFolderIsTheImportRootElseThePreviousRoot) {
  struct Case {
    const char* importRoot;
    const char* past;
    int init;
    const char* folder;
  };
  const Case cases[] = {
      {"", "past/", 1, "past/"},
      {"import/", "past/", 1, "import/"},
      {"import/", "", 1, "import/"},
      {"", "", 0, ""},
  };
  auto at = [this](const char* sub) { return *sub ? CVString((root + sub).c_str()) : CVString(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.importRoot) + " | " + c.past);
    engine->Reset();
    engine->SetImportRoot(at(c.importRoot));
    ASSERT_EQ(engine->Init(CVString(root.c_str()), at("pack/h/"), at("tmp/"), at(c.past), &cfg, &work, 4, 4, 2, 2000,
                           0),
              c.init);
    if (c.init) {
      EXPECT_EQ(engine->GetDataset().GetVMP().GetManager().GetImport().GetImportFolder().Compare(at(c.folder)), 0);
    }
  }
}

}  // namespace
