// Road label collector: linking pieces into chains and building joined
// labels, with the slot, chain and level limits.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "mapkit/engine/vdata/ZVDTLableCollector.h"
#include "mapkit/engine/vdata/tests/tile_fixtures.h"

namespace {

using namespace _zenmo_framework;
using tiletest::Bytes;

struct Pieces {
  std::deque<CZVDBGeoBArc> lines;
  std::deque<CZVDBGeoBArcLable> labels;
  std::deque<CZVDBGeoBArc3D> lines3;
  std::deque<CZVDBGeoBArc3DLable> labels3;
  CZVDBGeoLayer layer;
  Pieces() { layer.m_nType = kGeoRoadLabel; }

  CZVDBGeoBArc* Line(std::initializer_list<std::pair<int, int>> pts) {
    Bytes b;
    for (auto& p : pts) b.u16(p.first).u16(p.second);
    lines.emplace_back();
    if (b.size() >= 4) lines.back().ReadPoints(b.data(), b.size());
    return &lines.back();
  }
  CZVDBGeoBArcLable* Label(int style, const std::u16string& name, std::vector<CZVDBGeoBArc*> arcs,
                           bool positions = true) {
    labels.emplace_back();
    CZVDBGeoBArcLable& l = labels.back();
    for (size_t i = 0; i < name.size() && i < 23; ++i) l.m_szText[i] = name[i];
    for (auto* a : arcs) l.m_arrArcs.Add(a);
    l.m_bHasPositions = positions ? 1 : 0;
    if (positions) l.m_arrLabelPos.Add(RoadLabPos{0, 0, 0, 0xFF, 0});
    layer.AttachObject(kGeoRoadLabel, style, &l);
    return &l;
  }
};

CZVDBID Tile(int level = 18) {
  CZVDBID id;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 18;
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_rectBound = CVRect(1000, 3000, 2000, 2000);
  return id;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override { RoadLabelPositionsEnabled = 1; }
  void TearDown() override { RoadLabelPositionsEnabled = 1; }
  CZVDTLableCollector c;
  CZVDBID tile = Tile();
  CVBuffer scratch;
};

std::vector<CZVDBGeoMArcLable*> Joined(CZVDBEntiy& e) {
  std::vector<CZVDBGeoMArcLable*> out;
  if (e.GetLayerCount() == 0) return out;
  CZVDBGeoLayer* l = e.GetLayers()[0];
  for (int s = 0; s < l->m_arrSets.GetSize(); ++s)
    for (int o = 0; o < l->m_arrSets[s]->m_arrObjs.GetSize(); ++o)
      out.push_back(dynamic_cast<CZVDBGeoMArcLable*>(l->m_arrSets[s]->m_arrObjs[o]));
  return out;
}

TEST_F(CollectorTest, PiecesCollectedOutOfOrderJoinIntoOneLabelAlongTheRoad) {
  Pieces p;
  CZVDBGeoBArc* P = p.Line({{0, 0}, {10, 0}});
  CZVDBGeoBArc* Q = p.Line({{10, 0}, {20, 5}});
  CZVDBGeoBArc* R = p.Line({{20, 5}, {30, 9}});
  p.Label(7, u"Main", {Q});
  p.Label(7, u"Main", {R});
  p.Label(7, u"Main", {P});
  EXPECT_EQ(c.CollectRoadLabels(&tile, &p.layer), 1);
  ASSERT_EQ(c.GetUsed(), 3);
  CZVDBEntiy e;
  e.SetID(tile);
  ASSERT_EQ(c.Build(e, &scratch), 1);
  auto j = Joined(e);
  ASSERT_EQ(j.size(), 1u);
  // P, Q, R in order: the joined line runs 0-10-20-30.
  (void)P, (void)Q, (void)R;
  EXPECT_EQ(j[0]->m_nStyleKey, 7);
  ASSERT_EQ(j[0]->GetPointCount(), 4);
  EXPECT_EQ(j[0]->GetPoints()[0], 1000u);
  EXPECT_EQ(j[0]->GetPoints()[3], 1010u);
  EXPECT_EQ(j[0]->GetPoints()[6], 1020u);
  EXPECT_EQ(j[0]->GetPoints()[3 * 3], 1030u);
  EXPECT_EQ(j[0]->GetPoints()[3 * 3 + 1], 2009u);
  c.Release();
  EXPECT_EQ(c.GetUsed(), 0);
  EXPECT_EQ(c.GetTableCount(), 0);
  EXPECT_EQ(c.GetJoinedCount(), 0);
}

TEST_F(CollectorTest, RingsStyleIdsAndFirstMatchDecideTheChains) {
  {  // A ring has no head: nothing is built, only the empty layer is added.
    Pieces p;
    p.Label(1, u"Ring", {p.Line({{0, 0}, {5, 0}})});
    p.Label(1, u"Ring", {p.Line({{5, 0}, {5, 5}})});
    p.Label(1, u"Ring", {p.Line({{5, 5}, {0, 0}})});
    c.CollectRoadLabels(&tile, &p.layer);
    CZVDBEntiy e;
    e.SetID(tile);
    EXPECT_EQ(c.Build(e, &scratch), 0);
    EXPECT_EQ(e.GetLayerCount(), 1);
    EXPECT_TRUE(Joined(e).empty());
    c.Release();
  }
  {  // Two style ids never join; a different name never joins.
    Pieces p;
    p.Label(1, u"A", {p.Line({{0, 0}, {5, 0}})});
    p.Label(2, u"A", {p.Line({{5, 0}, {9, 0}})});
    p.Label(1, u"B", {p.Line({{5, 0}, {9, 0}})});
    c.CollectRoadLabels(&tile, &p.layer);
    EXPECT_EQ(c.GetTableCount(), 2);
    CZVDBEntiy e;
    e.SetID(tile);
    ASSERT_EQ(c.Build(e, &scratch), 1);
    EXPECT_EQ(Joined(e).size(), 3u);
    c.Release();
  }
  {  // Two pieces both continue the first: the first in table order wins.
    Pieces p;
    p.Label(1, u"A", {p.Line({{0, 0}, {5, 0}})});
    p.Label(1, u"A", {p.Line({{5, 0}, {9, 0}})});
    p.Label(1, u"A", {p.Line({{5, 0}, {9, 9}})});
    c.CollectRoadLabels(&tile, &p.layer);
    EXPECT_EQ(c.GetRecord(0).m_pNext, &c.GetRecord(1));
    EXPECT_EQ(c.GetRecord(2).m_pPrev, nullptr);
    c.Release();
  }
  {  // Two pieces that meet at both ends form no loop of two.
    Pieces p;
    p.Label(1, u"A", {p.Line({{0, 0}, {5, 0}})});
    p.Label(1, u"A", {p.Line({{5, 0}, {0, 0}})});
    c.CollectRoadLabels(&tile, &p.layer);
    EXPECT_EQ(c.GetRecord(1).m_pNext, &c.GetRecord(0));
    EXPECT_EQ(c.GetRecord(1).m_pPrev, nullptr);
    c.Release();
  }
}

TEST_F(CollectorTest, SlotAndChainLimits) {
  Pieces p;
  // A chain of 260 pieces: the head keeps 257 followers.
  for (int i = 0; i < 260; ++i) p.Label(3, u"Long", {p.Line({{i, 0}, {i + 1, 0}})});
  // 541 more unlinked pieces: the 801st is not collected.
  for (int i = 0; i < 541; ++i) p.Label(4, u"Dot" + std::u16string(1, char16_t(u'a' + i % 20)), {p.Line({{i, 100 + i}, {i, 101 + i}})});
  EXPECT_EQ(c.CollectRoadLabels(&tile, &p.layer), 1);
  EXPECT_EQ(c.GetUsed(), 800);
  CZVDBEntiy e;
  e.SetID(tile);
  ASSERT_EQ(c.Build(e, &scratch), 1);
  auto j = Joined(e);
  ASSERT_EQ(j.size(), 1u + 540u);
  EXPECT_EQ(j[0]->GetPointCount(), 259);  // 258 pieces of two points, joined
}

TEST_F(CollectorTest, LevelBitPositionsAndTheFlag) {
  {  // Positions are filtered by the level bit and reversed onto the line.
    Pieces p;
    CZVDBGeoBArc* a = p.Line({{0, 0}, {4, 0}, {8, 0}});
    CZVDBGeoBArcLable* l = p.Label(1, u"P", {a});
    l->m_nPriority = static_cast<int16_t>(-2);
    l->m_arrLabelPos.RemoveAll();
    l->m_arrLabelPos.Add(RoadLabPos{0, 0, 0, 16, 0});
    l->m_arrLabelPos.Add(RoadLabPos{0, 0, 1, 1, 0});
    l->m_arrLabelPos.Add(RoadLabPos{0, 0, 2, 16, 0});
    c.CollectRoadLabels(&tile, &p.layer);
    ASSERT_EQ(a->m_arrLabelPos.GetSize(), 2);
    EXPECT_EQ(a->m_arrLabelPos[0].nPointIndex, 2);
    EXPECT_EQ(a->m_arrLabelPos[1].nPointIndex, 0);
    EXPECT_EQ(a->m_nLabelValue, 0xFFFE);
    CZVDBEntiy e;
    e.SetID(tile);
    ASSERT_EQ(c.Build(e, &scratch), 1);
    auto j = Joined(e);
    ASSERT_EQ(j.size(), 1u);
    ASSERT_EQ(j[0]->m_arrLabelPos.GetSize(), 2);
    EXPECT_EQ(j[0]->m_arrLabelPos[0].x, 1000);  // point 0, kept points
    EXPECT_EQ(j[0]->m_arrLabelPos[1].x, 1008);
    EXPECT_EQ(j[0]->m_nLabelValue, 0xFFFE);
    c.Release();
  }
  {  // All positions filtered out: the joined label is skipped.
    Pieces p;
    CZVDBGeoBArcLable* l = p.Label(1, u"P", {p.Line({{0, 0}, {4, 0}})});
    l->m_arrLabelPos[0].nLevelMask = 1;
    c.CollectRoadLabels(&tile, &p.layer);
    CZVDBEntiy e;
    e.SetID(tile);
    EXPECT_EQ(c.Build(e, &scratch), 1);
    EXPECT_TRUE(Joined(e).empty());
    c.Release();
  }
  {  // A label not shown at the level is not collected; no positions clears the flag.
    Pieces p;
    CZVDBGeoBArcLable* hidden = p.Label(1, u"H", {p.Line({{0, 0}, {4, 0}})}, false);
    hidden->m_cLevelMask = 1;
    EXPECT_EQ(c.CollectRoadLabels(&tile, &p.layer), 0);
    EXPECT_EQ(RoadLabelPositionsEnabled, 1);
    p.Label(1, u"S", {p.Line({{0, 0}, {4, 0}})}, false);
    EXPECT_EQ(c.CollectRoadLabels(&tile, &p.layer), 1);
    EXPECT_EQ(RoadLabelPositionsEnabled, 0);
    c.Release();
    RoadLabelPositionsEnabled = 1;
  }
  {  // Level 20 and deeper fall back to the level-19 bit when no label has the level's bit.
    CZVDBID deep = Tile(21);
    Pieces p;
    p.Label(1, u"D", {p.Line({{0, 0}, {4, 0}})})->m_cLevelMask = 8;  // level 19 bit: 1 << (15 - 12)
    EXPECT_EQ(LableLevelBit(deep, &p.layer), 8u);
    EXPECT_EQ(c.CollectRoadLabels(&deep, &p.layer), 1);
    c.Release();
  }
  {  // A 3D road label never touches the flag.
    Pieces p;
    p.layer.m_nType = kGeoRoadLabel3D;
    Bytes b;
    b.u16(2).u16(0).u16(0).u16(0).u16(4).u16(0).u16(0);
    p.lines3.emplace_back();
    p.labels3.emplace_back();
    p.labels3.back().m_arrArcs.Add(&p.lines3.back());
    p.layer.AttachObject(kGeoRoadLabel3D, 1, &p.labels3.back());
    RoadLabelPositionsEnabled = 1;
    EXPECT_EQ(c.CollectRoadLabels3D(&tile, &p.layer), 1);
    EXPECT_EQ(RoadLabelPositionsEnabled, 1);
    c.Release();
  }
}

TEST_F(CollectorTest, NamesEndsAndShortPieces) {
  uint16_t a[24], b[24];
  for (int i = 0; i < 23; ++i) a[i] = b[i] = static_cast<uint16_t>('a' + i);
  a[23] = 1;
  b[23] = 2;  // past the 23 units a label holds
  EXPECT_TRUE(SameLableName(a, b));
  b[22] = 'z';
  EXPECT_FALSE(SameLableName(a, b));

  // Pieces under two points keep zero ends and join only zero ends.
  Pieces p;
  p.Label(1, u"Z", {p.Line({})});
  p.Label(1, u"Z", {p.Line({})});
  p.Label(1, u"Z", {p.Line({{0, 0}, {5, 0}})});
  c.CollectRoadLabels(&tile, &p.layer);
  EXPECT_EQ(c.GetRecord(1).m_pNext, &c.GetRecord(0));
  EXPECT_EQ(c.GetRecord(2).m_pPrev, nullptr);
  EXPECT_EQ(c.GetRecord(2).m_pNext, nullptr);

  // Float points far outside 32 bits keep their value in 64 bits.
  CZVDTLableRecord r;
  CZVDBGeoBArc big;
  big.m_pPoints3D = static_cast<_VPointF3*>(_zenmo_vi::CVMem::Allocate(2 * sizeof(_VPointF3), __FILE__, __LINE__));
  big.m_pPoints3D[0] = {0.f, 0.f, 0.f};
  big.m_pPoints3D[1] = {1e10f, 2.f, 0.f};
  big.m_nPointCount = 2;
  r.m_pTile = &tile;
  r.m_pPiece = &big;
  ASSERT_EQ(r.ComputeEnds(), 1);
  EXPECT_EQ(r.GetEnd().x, static_cast<int64_t>(1000.f + 1e10f));
  EXPECT_EQ(r.GetStart().x, 1000);
}

}  // namespace
