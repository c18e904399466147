// Tiles whose lists run past the array's 8,192-element growth change:
// seeded objects, sets, label positions and road references read whole and
// in order in both forms, copies, merges and the collector's positions, with
// the counts the readers refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "mapkit/engine/vdata/ZVDTLableCollector.h"
#include "mapkit/engine/vdata/tests/tile_fixtures.h"

namespace longlists {
namespace {

using namespace tiletest;
using peer_mapdata::TileDesc;
using peer_mapdata::TileLayer;
using peer_mapdata::TileObject;
using peer_mapdata::TileSet;

CZVDBID Id() {
  CZVDBID id;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 18;
  id.m_cLevel = 18;
  id.m_rectBound = CVRect(0, 1024, 1024, 0);
  return id;
}

// Point labels at seeded places; about one in five is not shown.
TileSet PointSet(std::mt19937& rng, int count, int32_t style) {
  TileSet s;
  s.style = style;
  for (int i = 0; i < count; ++i) {
    TileObject o;
    o.x = static_cast<int32_t>(rng() % 100000);
    o.y = static_cast<int32_t>(rng() % 100000);
    o.priority = static_cast<int>(rng() % 1000);
    o.direction = rng() % 5 == 0 ? 255 : static_cast<int>(rng() % 8);
    s.objects.push_back(o);
  }
  return s;
}

// A line of two seeded points.
TileObject Line(std::mt19937& rng) {
  TileObject o;
  o.points = {{static_cast<int>(rng() % 1000), static_cast<int>(rng() % 1000)},
              {static_cast<int>(rng() % 1000), static_cast<int>(rng() % 1000)}};
  return o;
}

struct Expected {
  std::vector<std::pair<int32_t, int32_t>> shown;  // x, y of the listed labels, in order
};

Expected ShownLabels(const TileSet& s) {
  Expected e;
  for (const TileObject& o : s.objects)
    if (o.direction != 255) e.shown.emplace_back(o.x, o.y);
  return e;
}

void ExpectListed(const CZVDBGeoObjSet& set, const Expected& e) {
  ASSERT_EQ(set.m_arrObjs.GetSize(), static_cast<int>(e.shown.size()));
  int wrong = 0;
  for (int i = 0; i < set.m_arrObjs.GetSize(); ++i) {
    auto* l = dynamic_cast<const CZVDBGeoMPointLable*>(set.m_arrObjs[i]);
    if (!l || l->m_nX != e.shown[static_cast<size_t>(i)].first || l->m_nY != e.shown[static_cast<size_t>(i)].second)
      ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(set.m_arrObjs.m_iGrowBy, 16);
}

// Both forms, seeded: long label sets (the last of 65,535 labels, the most a
// set holds), a layer of thousands of line sets; every listed object in
// order, and again in a deep copy.
TEST(LongLists, LabelsAndSetsReadWholeInBothForms) {
  struct Row {
    bool binary;
    unsigned seed;
    int labels;
    int lineSets;
  };
  const Row rows[] = {{false, 1, 9000, 9000}, {true, 2, 9000, 9000}, {false, 3, 20000, 12000},
                      {true, 4, 0xFFFF, 10}, {false, 5, 0xFFFF, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "seed " << row.seed);
    std::mt19937 rng(row.seed);
    TileDesc t;
    TileLayer labels;
    labels.type = kGeoPointLabel;
    labels.sets.push_back(PointSet(rng, 50, 11));
    labels.sets.push_back(PointSet(rng, row.labels, 12));
    TileLayer lines;
    lines.type = kGeoLine;
    for (int s = 0; s < row.lineSets; ++s) {
      TileSet set;
      set.style = s;
      set.objects.push_back(Line(rng));
      lines.sets.push_back(set);
    }
    t.layers = {labels, lines};
    const std::string bytes = row.binary ? peer_mapdata::WriteBinaryTile(t) : peer_mapdata::WriteProtobufTile(t, Schema());
    CZVDBEntiy e;
    e.SetID(Id());
    CZVDBMessageReader reader;
    reader.SetTileBound(Id().m_rectBound);
    const unsigned read = row.binary ? e.Read(U(bytes), static_cast<unsigned>(bytes.size()), 1000)
                                     : e.ReadMessage(reader, U(bytes), static_cast<unsigned>(bytes.size()), 1000);
    ASSERT_EQ(read, bytes.size());
    ASSERT_EQ(e.GetLayerCount(), 2);
    CZVDBEntiy copy(e);
    for (CZVDBEntiy* got : {&e, &copy}) {
      const CZVDBGeoLayer& l0 = *got->GetLayers()[0];
      ASSERT_EQ(l0.m_arrSets.GetSize(), 2);
      ExpectListed(*l0.m_arrSets[0], ShownLabels(labels.sets[0]));
      ExpectListed(*l0.m_arrSets[1], ShownLabels(labels.sets[1]));
      const CZVDBGeoLayer& l1 = *got->GetLayers()[1];
      ASSERT_EQ(l1.m_arrSets.GetSize(), row.lineSets);
      EXPECT_EQ(l1.m_arrSets.m_iGrowBy, 16);
      int wrong = 0;
      for (int s = 0; s < row.lineSets; ++s) {
        const CZVDBGeoObjSet* set = l1.m_arrSets[s];
        const auto* line = set && set->m_arrObjs.GetSize() == 1 ? dynamic_cast<const CZVDBGeoBArc*>(set->m_arrObjs[0])
                                                                 : nullptr;
        const auto& p = lines.sets[static_cast<size_t>(s)].objects[0].points;
        const bool same = line && set->m_nStyleID == s && line->m_nPointCount == 2 &&
                          (row.binary ? line->m_pPoints && line->m_pPoints[1].x == p[1].x
                                      : line->m_pPoints3D && std::fabs(line->m_pPoints3D[1].x - p[1].x) < 1e-3f);
        if (!same) ++wrong;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The counts the readers refuse stay refused, however long the lists.
TEST(LongLists, CountsPastWhatIsThereAreRefused) {
  std::mt19937 rng(7);
  // A protobuf set of 65,536 objects: past the 16-bit count.
  TileDesc big;
  TileLayer l;
  l.type = kGeoPointLabel;
  l.sets.push_back(PointSet(rng, 0x10000, 1));
  big.layers.push_back(l);
  const std::string pb = peer_mapdata::WriteProtobufTile(big, Schema());
  CZVDBEntiy e;
  e.SetID(Id());
  CZVDBMessageReader reader;
  EXPECT_EQ(e.ReadMessage(reader, U(pb), static_cast<unsigned>(pb.size()), 1000), 0u);
  EXPECT_EQ(e.GetLayerCount(), 0);

  // A binary region whose count asks for more lengths than the region holds,
  // and a head whose set count asks for more records than the tile holds.
  Bytes region;
  region.u16(20000);
  for (int i = 0; i < 9000; ++i) region.u16(1);
  CZVDBGeoObjSet set;
  set.Init(kGeoLine);
  EXPECT_EQ(set.Read(region.data(), region.size(), 1000), 0u);
  EXPECT_EQ(set.m_arrObjs.GetSize(), 0);
  Bytes tile;
  tile.u8(1).u16(30000).u8(kGeoLine);
  for (int i = 0; i < 9000; ++i) tile.u32(0).u32(0);
  EXPECT_EQ(e.Read(tile.data(), tile.size(), 1000), 0u);
  EXPECT_EQ(e.GetLayerCount(), 0);
}

// A protobuf road label with thousands of references and positions: every
// line and position in order; the collector hands each line the positions
// of its level, last first; a joined label gathers them over its arcs.
TEST(LongLists, RoadLabelPositionsThroughCollectorAndJoin) {
  for (unsigned seed : {11u, 12u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    TileDesc t;
    TileLayer lines;
    lines.type = kGeoLine;
    TileSet ls;
    for (int i = 0; i < 40; ++i) ls.objects.push_back(Line(rng));
    lines.sets.push_back(ls);
    TileObject label;
    label.text = u"Long Road";
    label.positionMode = 2;
    const int refs = 9000 + static_cast<int>(rng() % 100), positions = 10000 + static_cast<int>(rng() % 100);
    for (int i = 0; i < refs; ++i) label.refs.push_back({0, 0, static_cast<int>(rng() % 40)});
    for (int i = 0; i < positions; ++i)
      label.positions.emplace_back(static_cast<int>(rng() % 2), static_cast<int>(rng() % 256));
    TileLayer labels;
    labels.type = kGeoRoadLabel;
    TileSet s;
    s.objects.push_back(label);
    labels.sets.push_back(s);
    t.layers = {lines, labels};
    const std::string bytes = peer_mapdata::WriteProtobufTile(t, Schema());
    CZVDBEntiy e;
    const CZVDBID id = Id();
    e.SetID(id);
    CZVDBMessageReader reader;
    reader.SetTileBound(id.m_rectBound);
    ASSERT_EQ(e.ReadMessage(reader, U(bytes), static_cast<unsigned>(bytes.size()), 1000), bytes.size());
    CZVDBGeoLayer* layer = nullptr;
    ASSERT_EQ(e.GetLayer(kGeoRoadLabel, &layer), 1);
    auto* got = dynamic_cast<CZVDBGeoBArcLable*>(layer->m_arrSets[0]->m_arrObjs[0]);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->m_arrArcs.GetSize(), refs);
    ASSERT_EQ(got->m_arrLabelPos.GetSize(), positions);
    int wrong = 0;
    for (int i = 0; i < refs; ++i) {
      const auto& p = ls.objects[static_cast<size_t>(label.refs[static_cast<size_t>(i)].object)].points;
      const CZVDBGeoBArc* a = got->m_arrArcs[i];
      if (!a || a->m_nPointCount != 2 || std::fabs(a->m_pPoints3D[1].y - p[1].y) >= 1e-3f) ++wrong;
    }
    for (int i = 0; i < positions; ++i) {
      const RoadLabPos& p = got->m_arrLabelPos[i];
      const auto& want = label.positions[static_cast<size_t>(i)];
      if (p.nPointIndex != want.first || p.nLevelMask != want.second || p.nJoinIndex != want.first) ++wrong;
    }
    EXPECT_EQ(wrong, 0);

    // The level bit of row minimum 15 at level 18 is 0x10.
    std::vector<RoadLabPos> kept;
    for (int i = positions - 1; i >= 0; --i)
      if (got->m_arrLabelPos[i].nLevelMask & 0x10) kept.push_back(got->m_arrLabelPos[i]);
    CZVDBGeoLayer only;
    only.m_nType = kGeoRoadLabel;
    only.AttachObject(kGeoRoadLabel, 1, got);
    // Ten arcs are enough to check; the collector takes at most 800 pieces.
    got->m_arrArcs.SetSize(10);
    got->m_cLevelMask = 0xFF;
    RoadLabelPositionsEnabled = 1;
    CZVDTLableCollector c;
    ASSERT_EQ(c.CollectRoadLabels(&id, &only), 1);
    for (int a = 0; a < 10; ++a) {
      const RoadLabPosArray& lp = got->m_arrArcs[a]->m_arrLabelPos;
      ASSERT_EQ(lp.GetSize(), static_cast<int>(kept.size()));
      int off = 0;
      for (int i = 0; i < lp.GetSize(); ++i)
        if (lp[i].nPointIndex != kept[static_cast<size_t>(i)].nPointIndex ||
            lp[i].nLevelMask != kept[static_cast<size_t>(i)].nLevelMask)
          ++off;
      EXPECT_EQ(off, 0);
    }

    // Joining three of the lines: each arc's positions, last first, indexed
    // past the points joined before it (two-point arcs: 1 point each after
    // the first arc's 2).
    CZVDBGeoMArcLable joined;
    for (int a = 0; a < 3; ++a) ASSERT_EQ(joined.AddArc(&id, got->m_arrArcs[a]), 1);
    ASSERT_EQ(joined.m_arrLabelPos.GetSize(), 3 * static_cast<int>(kept.size()));
    int off = 0;
    for (int a = 0; a < 3; ++a) {
      const int base = a;  // the last joined index before arc a
      for (size_t i = 0; i < kept.size(); ++i) {
        const RoadLabPos& p = joined.m_arrLabelPos[a * static_cast<int>(kept.size()) + static_cast<int>(i)];
        const RoadLabPos& src = kept[kept.size() - 1 - i];
        if (p.nPointIndex != src.nPointIndex || p.nJoinIndex != src.nPointIndex + base) ++off;
      }
    }
    EXPECT_EQ(off, 0);
    RoadLabelPositionsEnabled = 1;
  }
}

// Label sets of many tiles merged into one layer: every shown label of every
// set, in the order merged; dropped (null) entries left out.
TEST(LongLists, MergedLabelSetsKeepOrder) {
  std::mt19937 rng(21);
  CZVDBGeoLayer target;
  target.m_nType = kGeoPointLabel;
  std::vector<std::pair<int32_t, int32_t>> want;
  std::vector<std::unique_ptr<CZVDBGeoObjSet>> sets;
  for (int s = 0; s < 30; ++s) {
    TileDesc t;
    TileLayer l;
    l.type = kGeoPointLabel;
    l.sets.push_back(PointSet(rng, 500 + static_cast<int>(rng() % 500), s));
    t.layers.push_back(l);
    const std::string bytes = peer_mapdata::WriteProtobufTile(t, Schema());
    CZVDBEntiy e;
    e.SetID(Id());
    CZVDBMessageReader reader;
    reader.SetTileBound(Id().m_rectBound);
    ASSERT_EQ(e.ReadMessage(reader, U(bytes), static_cast<unsigned>(bytes.size()), 1000), bytes.size());
    sets.push_back(std::make_unique<CZVDBGeoObjSet>(*e.GetLayers()[0]->m_arrSets[0]));
    CZVDBGeoObjSet& set = *sets.back();
    // Some entries dropped, as the level filter does.
    for (int i = 0; i < set.m_arrObjs.GetSize(); ++i) {
      if (rng() % 7 == 0) {
        set.m_arrObjs[i] = nullptr;
        continue;
      }
      auto* p = static_cast<CZVDBGeoMPointLable*>(set.m_arrObjs[i]);
      want.emplace_back(p->m_nX, p->m_nY);
    }
    ASSERT_EQ(target.MergeObjSet(set), 1);
  }
  ASSERT_GT(want.size(), 8192u);
  ASSERT_EQ(target.m_arrSets.GetSize(), 1);
  Expected e;
  e.shown = want;
  ExpectListed(*target.m_arrSets[0], e);
}

}  // namespace
}  // namespace longlists
