// Tile entities: both tile readers against one description, the reject
// table, the level filter, label order, layer queries, copies and entity
// sets.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/tests/tile_fixtures.h"
#include "platform/clock/clock.h"

namespace entitytest {

using namespace tiletest;
using peer_mapdata::TileDesc;
using peer_mapdata::TileLayer;
using peer_mapdata::TileObject;
using peer_mapdata::TileSet;

// The corner is nonzero and differs between x and y, so a dropped or swapped tile offset shows up
// in absolute label positions.
constexpr int32_t kLeft = 5000;
constexpr int32_t kBottom = 7000;

// The three levels steer the filter: the first sets which level uses mask bit 7, the second is the
// level the data belongs to, and the third is the level shown. The bound is given as left, top,
// right, bottom with y growing upwards, hence top = bottom + 1024.
CZVDBID TileId(int rowMin = 15, int data = 18, int level = 18) {
  CZVDBID id;
  id.m_cRowMinLevel = static_cast<int8_t>(rowMin);
  id.m_cDataLevel = static_cast<int8_t>(data);
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_rectBound = CVRect(kLeft, kBottom + 1024, kLeft + 1024, kBottom);
  return id;
}

TileObject ValidObject(int type) {
  TileObject o;
  // 0xA5 has bits 0, 2, 5 and 7 set. An uneven pattern makes a wrongly copied mask visible, and
  // bit 7 lets these objects pass the filter when the shown level equals the row minimum.
  o.level = 0xA5;
  switch (type) {
    case 3:
      o.x = kLeft + 12;
      o.y = kBottom + 34;
      // The upper and lower 32 bits differ, so exchanging the two halves of the id would be
      // noticed.
      o.poiId = 0x1122334455667788ull;
      o.priority = 300;
      o.direction = 6;
      o.text = u"\u897f\u5355 Mall";
      break;
    case 4:
    case 7:
      o.points = {{1, 2}, {30, 2}, {30, 40}, {5, 44}};
      break;
    case 8:
      o.height = 25;
      o.points = {{10, 10}, {20, 10}, {20, 30}};
      break;
    case 12:
      o.points = {{1, 2, 3}, {4, 5, 6}};
      break;
    case 5:
    case 13:
      o.priority = 12;
      o.text = u"Ring Road";
      break;
    case 9:
      o.imageWidth = 3;
      o.imageHeight = 2;
      // 3 x 2 pixels of four bytes make 24 bytes; the largest value, 23 * 10 = 230, still fits a
      // byte.
      for (int i = 0; i < 24; ++i) o.rgba.push_back(static_cast<uint8_t>(i * 10));
      break;
    default:
      // Types without a case of their own, including those the readers refuse, still get points,
      // so the writers have an object to write.
      o.points = {{1, 1}, {2, 2}};
      break;
  }
  return o;
}

TileLayer LayerOf(int type, int32_t style, std::vector<TileObject> objects) {
  TileLayer l;
  l.type = type;
  TileSet s;
  s.style = style;
  s.objects = std::move(objects);
  l.sets.push_back(s);
  return l;
}

// Every type the readers read; road labels refer to the lines of layer 1
// and 3D road labels (binary only) to the 3D lines of layer 6.
TileDesc EveryTypeTile(bool withThreeD) {
  TileDesc t;
  t.left = kLeft;
  t.bottom = kBottom;
  TileObject hidden = ValidObject(3);
  // A direction of 255 makes the reader consume the label without listing it, so this set holds
  // three written labels but yields two.
  hidden.direction = 255;
  hidden.priority = 999;
  TileObject second = ValidObject(3);
  second.priority = 5;
  second.text = u"B";
  t.layers.push_back(LayerOf(3, 31, {ValidObject(3), hidden, second}));
  TileObject road2 = ValidObject(4);
  road2.points = {{100, 100}, {200, 150}, {300, 100}};
  // The mask differs from that of the first line, so a label that picked up the wrong line also
  // fails the mask comparison.
  road2.level = 0x0F;
  t.layers.push_back(LayerOf(4, 41, {ValidObject(4), road2}));
  TileObject label = ValidObject(5);
  // Each reference is layer, set, object. The second line is named first, so that following the
  // lines in stored order instead of reference order would be detected.
  label.refs = {{1, 0, 1}, {1, 0, 0}};
  t.layers.push_back(LayerOf(5, 51, {label}));
  t.layers.push_back(LayerOf(7, 71, {ValidObject(7)}));
  t.layers.push_back(LayerOf(8, 81, {ValidObject(8)}));
  t.layers.push_back(LayerOf(9, 91, {ValidObject(9)}));
  // These layers go last so that the indexes 0 to 5 mean the same with and without them, and the
  // 3D lines land at index 6, which label3 refers to.
  if (withThreeD) {
    t.layers.push_back(LayerOf(12, 121, {ValidObject(12)}));
    TileObject label3 = ValidObject(13);
    label3.refs = {{6, 0, 0}};
    t.layers.push_back(LayerOf(13, 131, {label3}));
  }
  return t;
}

// Returns what Read returns: the full byte count for an accepted tile and 0 for a refused one.
// Callers compare it with bytes.size(), so a reader that stopped early would fail as well.
unsigned ReadBinary(CZVDBEntiy& e, const std::string& bytes, unsigned version = 1000) {
  e.SetID(TileId());
  return e.Read(U(bytes), static_cast<unsigned>(bytes.size()), version);
}

unsigned ReadProtobuf(CZVDBEntiy& e, const std::string& bytes) {
  e.SetID(TileId());
  CZVDBMessageReader reader;
  // The bound comes from the entity's id, so SetID has to run first; otherwise the reader would
  // work with the bound of an id not yet set.
  reader.SetTileBound(e.GetID().m_rectBound);
  return e.ReadMessage(reader, U(bytes), static_cast<unsigned>(bytes.size()), 1000);
}

// Short points of the binary form against float points of the protobuf form.
template <class Obj>
void ExpectSamePoints(const Obj* bin, const Obj* pb) {
  // The loop below runs over the binary count and indexes both arrays, so the counts must agree
  // first. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(bin->GetPointCount(), pb->GetPointCount());
  ASSERT_NE(bin->GetPoints(), nullptr);
  ASSERT_NE(pb->GetPoints3D(), nullptr);
  for (int i = 0; i < bin->GetPointCount(); ++i) {
    EXPECT_FLOAT_EQ(static_cast<float>(bin->GetPoints()[i].x), pb->GetPoints3D()[i].x) << i;
    EXPECT_FLOAT_EQ(static_cast<float>(bin->GetPoints()[i].y), pb->GetPoints3D()[i].y) << i;
    EXPECT_FLOAT_EQ(static_cast<float>(bin->GetPoints()[i].z), pb->GetPoints3D()[i].z) << i;
  }
}

void ExpectSameObject(const CZVDBGeoObj* b, const CZVDBGeoObj* p) {
  // The casts below apply b's type to both objects, so a mismatch has to stop here.
  ASSERT_EQ(b->m_sType, p->m_sType);
  // Road label and image messages carry no level mask: it stays 255.
  if (b->m_sType == 5 || b->m_sType == 9) {
    EXPECT_EQ(p->m_cLevelMask, 255);
  } else {
    EXPECT_EQ(b->m_cLevelMask, p->m_cLevelMask);
  }
  switch (b->m_sType) {
    case 3: {
      auto* lb = static_cast<const CZVDBGeoMPointLable*>(b);
      auto* lp = static_cast<const CZVDBGeoMPointLable*>(p);
      EXPECT_EQ(lb->m_nX, lp->m_nX);
      EXPECT_EQ(lb->m_nY, lp->m_nY);
      EXPECT_EQ(lb->m_nPoiIDHigh, lp->m_nPoiIDHigh);
      EXPECT_EQ(lb->m_nPoiIDLow, lp->m_nPoiIDLow);
      EXPECT_EQ(lb->m_nPriority, lp->m_nPriority);
      EXPECT_EQ(lb->m_cDirection, lp->m_cDirection);
      EXPECT_EQ(lb->m_nStyleID, lp->m_nStyleID);
      EXPECT_EQ(Field(lb->m_szText), Field(lp->m_szText));
      // The text source tells the forms apart.
      EXPECT_EQ(lb->m_nTextSource, 1000);
      EXPECT_EQ(lp->m_nTextSource, 2000);
      break;
    }
    case 4:
      ExpectSamePoints(static_cast<const CZVDBGeoBArc*>(b), static_cast<const CZVDBGeoBArc*>(p));
      break;
    case 7:
    case 8:
      // Types 7 and 8 share one class, so the height is compared for flat regions too.
      EXPECT_EQ(static_cast<const CZVDBGeoBRegion2D*>(b)->GetHeight(),
                static_cast<const CZVDBGeoBRegion2D*>(p)->GetHeight());
      ExpectSamePoints(static_cast<const CZVDBGeoBRegion2D*>(b), static_cast<const CZVDBGeoBRegion2D*>(p));
      break;
    case 5: {
      auto* lb = static_cast<const CZVDBGeoBArcLable*>(b);
      auto* lp = static_cast<const CZVDBGeoBArcLable*>(p);
      EXPECT_EQ(lb->m_nPriority, lp->m_nPriority);
      EXPECT_EQ(Field(lb->m_szText), Field(lp->m_szText));
      // Sizes are settled before indexing; the lines are then compared pairwise, which also fixes
      // their order in both forms.
      ASSERT_EQ(lb->m_arrArcs.GetSize(), lp->m_arrArcs.GetSize());
      for (int i = 0; i < lb->m_arrArcs.GetSize(); ++i) {
        EXPECT_EQ(lb->m_arrArcs[i]->m_cLevelMask, lp->m_arrArcs[i]->m_cLevelMask);
        ExpectSamePoints(lb->m_arrArcs[i], lp->m_arrArcs[i]);
      }
      break;
    }
    case 9: {
      auto* ib = static_cast<const CZVDBGeoImage*>(b);
      auto* ip = static_cast<const CZVDBGeoImage*>(p);
      // memcmp reads this many bytes from both buffers, so unequal lengths must end the comparison
      // before it.
      ASSERT_EQ(ib->m_nDataLength, ip->m_nDataLength);
      EXPECT_EQ(ib->m_nWidth, ip->m_nWidth);
      EXPECT_EQ(ib->m_nHeight, ip->m_nHeight);
      EXPECT_EQ(std::memcmp(ib->m_pPixels, ip->m_pPixels, ib->m_nDataLength), 0);
      break;
    }
    default:
      // Types 12 and 13 would land here: a type without a comparison fails instead of passing
      // unchecked.
      ADD_FAILURE() << "unexpected type " << b->m_sType;
  }
}

TEST(TileForms, BothFormsReadIntoEqualStructures) {
  const TileDesc t = EveryTypeTile(false);
  const std::string bin = peer_mapdata::WriteBinaryTile(t);
  const std::string pb = peer_mapdata::WriteProtobufTile(t, Schema());
  CZVDBEntiy eb, ep;
  // Both readers must consume the whole input before the structures are compared layer by layer.
  ASSERT_EQ(ReadBinary(eb, bin), bin.size());
  ASSERT_EQ(ReadProtobuf(ep, pb), pb.size());
  ASSERT_EQ(eb.GetLayerCount(), 6);
  ASSERT_EQ(ep.GetLayerCount(), 6);
  int objects = 0;
  for (int i = 0; i < 6; ++i) {
    CZVDBGeoLayer* lb = eb.GetLayers()[i];
    CZVDBGeoLayer* lp = ep.GetLayers()[i];
    ASSERT_EQ(lb->GetType(), t.layers[i].type);
    ASSERT_EQ(lp->GetType(), lb->GetType());
    ASSERT_EQ(lb->m_arrSets.GetSize(), 1);
    ASSERT_EQ(lp->m_arrSets.GetSize(), 1);
    const CZVDBGeoObjSet* sb = lb->m_arrSets[0];
    const CZVDBGeoObjSet* sp = lp->m_arrSets[0];
    EXPECT_EQ(sb->GetStyleID(), t.layers[i].sets[0].style);
    EXPECT_EQ(sp->GetStyleID(), sb->GetStyleID());
    ASSERT_EQ(sb->GetData().GetSize(), sp->GetData().GetSize());
    for (int o = 0; o < sb->GetData().GetSize(); ++o) {
      SCOPED_TRACE(testing::Message() << "layer " << i << " object " << o);
      ExpectSameObject(sb->GetData()[o], sp->GetData()[o]);
      ++objects;
    }
  }
  // The hidden point label is read but not listed.
  EXPECT_EQ(eb.GetLayers()[0]->m_arrSets[0]->GetData().GetSize(), 2);
  // Two labels, two lines and one object in each of the other four layers make 8. The sum guards
  // against loops that compared nothing.
  EXPECT_EQ(objects, 2 + 2 + 1 + 1 + 1 + 1);
  // The road label follows its two lines in the order of its references.
  auto* label = static_cast<CZVDBGeoBArcLable*>(eb.GetLayers()[2]->m_arrSets[0]->GetData()[0]);
  ASSERT_EQ(label->m_arrArcs.GetSize(), 2);
  // Three points identify the second line, which the label's first reference names; the first line
  // has four.
  EXPECT_EQ(label->m_arrArcs[0]->GetPointCount(), 3);
  // Once the lines are in m_arrArcs, no reference table is left on the label.
  EXPECT_EQ(label->m_pArcRefs, nullptr);
}

TEST(TileForms, ThreeDRoadLabelsKeepTheirLinesZ) {
  const std::string bin = peer_mapdata::WriteBinaryTile(EveryTypeTile(true));
  CZVDBEntiy e;
  ASSERT_EQ(ReadBinary(e, bin), bin.size());
  ASSERT_EQ(e.GetLayerCount(), 8);
  auto* line = static_cast<CZVDBGeoBArc3D*>(e.GetLayers()[6]->m_arrSets[0]->GetData()[0]);
  // The source point is {4, 5, 6}. The line object itself reports z as 0, while the line held by
  // the label reports 6, so the two must not be treated as interchangeable.
  EXPECT_EQ(line->GetPoints()[1].z, 0);
  auto* label = static_cast<CZVDBGeoBArc3DLable*>(e.GetLayers()[7]->m_arrSets[0]->GetData()[0]);
  ASSERT_EQ(label->m_arrArcs.GetSize(), 1);
  EXPECT_EQ(label->m_arrArcs[0]->GetPoints()[1].z, 6);
  EXPECT_EQ(Field(label->m_szText), u"Ring Road");
  // The protobuf form has no reader for these objects: the tile fails.
  CZVDBEntiy ep;
  const std::string pb = peer_mapdata::WriteProtobufTile(EveryTypeTile(true), Schema());
  EXPECT_EQ(ReadProtobuf(ep, pb), 0u);
  // A single unreadable layer discards the entity's other layers too, although the first six could
  // be read.
  EXPECT_EQ(ep.GetLayerCount(), 0);
}

TEST(TileForms, LayerTypesAcceptedAndRefused) {
  for (int type = 0; type < 16; ++type) {
    SCOPED_TRACE(type);
    // The expectation comes from the library's own predicate, so this loop checks that both
    // readers agree with it rather than fixing a list of types here.
    const bool accepted = IsTileLayerType(type);
    TileDesc t;
    t.left = kLeft;
    t.bottom = kBottom;
    t.layers.push_back(LayerOf(type, 1, {ValidObject(type)}));
    CZVDBEntiy eb, ep;
    const std::string bin = peer_mapdata::WriteBinaryTile(t);
    EXPECT_EQ(ReadBinary(eb, bin) != 0, accepted);
    const std::string pb = peer_mapdata::WriteProtobufTile(t, Schema());
    // The protobuf reader is narrower: types 12 and 13 pass the predicate but are refused in this
    // form.
    EXPECT_EQ(ReadProtobuf(ep, pb) != 0, accepted && type != 12 && type != 13);
    if (!accepted) {
      EXPECT_EQ(eb.GetLayerCount(), 0);
    }
  }
}

// The values are separate bits so that a row can name both forms with | and the loop can test each
// with &.
enum Form { kBinary = 1, kProtobuf = 2 };

// One row damages or extends a tile that starts with a single type 4 line. The edit changes the
// description before writing, so both forms derive from the same tile. Rows that give no layer
// count keep -1, which skips that check.
struct RejectRow {
  const char* name;
  int forms;
  bool accepted;
  std::function<void(TileDesc&)> edit;
  int layers = -1;  // layers of the read entity when accepted
};

TEST(TileForms, RejectTable) {
  // The last rows probe the layer limit: 255 is accepted, 256 and 257 are not. A count held in one
  // byte would turn 256 into 0 and 257 into 1, which is why both are tried.
  const RejectRow rows[] = {
      {"plain tile", kBinary | kProtobuf, true, [](TileDesc&) {}, 1},
      {"first byte 0", kBinary, false, [](TileDesc& t) { t.layerCountByte = 0; }},
      {"set count 0", kBinary | kProtobuf, true,
       [](TileDesc& t) { t.layers.push_back(LayerOf(4, 1, {})); t.layers[1].sets.clear(); t.layers[1].setCountOverride = 0; },
       2},
      {"negative set count", kBinary, true,
       [](TileDesc& t) { t.layers.push_back(LayerOf(4, 1, {})); t.layers[1].sets.clear(); t.layers[1].setCountOverride = -4; },
       2},
      {"empty region of 2 bytes", kBinary, true, [](TileDesc& t) { t.layers[0].sets.push_back(TileSet{}); }, 1},
      {"empty object-set message", kProtobuf, false, [](TileDesc& t) { t.layers[0].sets.push_back(TileSet{}); }},
      {"empty region of 3 bytes", kBinary, false,
       [](TileDesc& t) { TileSet s; s.trailing = "x"; t.layers[0].sets.push_back(s); }},
      {"bytes after the last region", kBinary, false, [](TileDesc& t) { t.trailing = "zz"; }},
      {"decreasing offsets", kBinary, false,
       [](TileDesc& t) {
         t.layers[0].sets.push_back(t.layers[0].sets[0]);
         // The sum is 19, which lies below the first set's offset, so the second region would
         // begin before the first one.
         t.layers[0].sets[1].offsetOverride = 1 + 3 + 16 - 1;
       }},
      {"offset past the end", kBinary, false, [](TileDesc& t) { t.layers[0].sets[0].offsetOverride = 0xFFFFFFF0u; }},
      {"set records past the end", kBinary, false, [](TileDesc& t) { t.layers[0].setCountOverride = 30000; }},
      {"object length past the region", kBinary, false, [](TileDesc& t) { t.layers[0].sets[0].objects[0].lengthDelta = 1; }},
      {"object length short of its record", kBinary, false,
       [](TileDesc& t) { t.layers[0].sets[0].objects[0].lengthDelta = -1; }},
      {"line record of length 10", kBinary, false,
       [](TileDesc& t) { t.layers[0].sets[0].objects[0].rawRecord = Bytes().u8(1).u32(0).u32(0).u8(0).s; }},
      {"road label reference outside the tile", kBinary, false,
       [](TileDesc& t) {
         TileObject l = ValidObject(5);
         // A raw record replaces the one the writer would build. 0xFFFFFFF0 + 9 stays below 2^32,
         // so this reference is out of range without any wraparound.
         l.rawRecord = Bytes().u8(1).u16(1).u8(1).text(u"X").u32(0xFFFFFFF0u).u16(9).s;
         t.layers.push_back(LayerOf(5, 2, {l}));
       }},
      {"road label reference with a wrapping end", kBinary, false,
       [](TileDesc& t) {
         TileObject l = ValidObject(5);
         l.rawRecord = Bytes().u8(1).u16(1).u8(1).u32(0xFFFFFFFFu).u16(0xFFFF).s;
         t.layers.push_back(LayerOf(5, 2, {l}));
       }},
      {"road label with 200 references reads no lines", kBinary, true,
       [](TileDesc& t) {
         TileObject l = ValidObject(5);
         l.refCountByte = 200;
         t.layers.push_back(LayerOf(5, 2, {l}));
       },
       2},
      {"255 layers", kBinary | kProtobuf, true,
       [](TileDesc& t) { while (t.layers.size() < 255) t.layers.push_back(t.layers[0]); }, 255},
      {"256 layer messages", kProtobuf, false,
       [](TileDesc& t) { while (t.layers.size() < 256) t.layers.push_back(t.layers[0]); }},
      {"257 layer messages", kProtobuf, false,
       [](TileDesc& t) { while (t.layers.size() < 257) t.layers.push_back(t.layers[0]); }},
  };
  for (const RejectRow& r : rows) {
    SCOPED_TRACE(r.name);
    TileDesc t;
    t.left = kLeft;
    t.bottom = kBottom;
    t.layers.push_back(LayerOf(4, 7, {ValidObject(4)}));
    // The edit must come before either writer runs, and t is rebuilt for each row so that edits do
    // not add up.
    r.edit(t);
    for (int form : {kBinary, kProtobuf}) {
      if (!(r.forms & form)) continue;
      SCOPED_TRACE(form == kBinary ? "binary" : "protobuf");
      CZVDBEntiy e;
      const std::string bytes =
          form == kBinary ? peer_mapdata::WriteBinaryTile(t) : peer_mapdata::WriteProtobufTile(t, Schema());
      const unsigned got = form == kBinary ? ReadBinary(e, bytes) : ReadProtobuf(e, bytes);
      // There is no partial success: the result is either the whole size or 0.
      EXPECT_EQ(got, r.accepted ? bytes.size() : 0u);
      if (r.accepted && r.layers >= 0) {
        EXPECT_EQ(e.GetLayerCount(), r.layers);
      }
      if (!r.accepted) {
        // A refused tile must not leave behind the layers that were read before the error.
        EXPECT_EQ(e.GetLayerCount(), 0);
      }
    }
  }
  // Null data and a zero size leave the entity as it was.
  CZVDBEntiy e;
  const std::string ok = peer_mapdata::WriteBinaryTile(EveryTypeTile(false));
  // The entity is filled first, because only then can the two calls below show that a rejected
  // argument does not clear existing layers.
  ASSERT_EQ(ReadBinary(e, ok), ok.size());
  EXPECT_EQ(e.Read(nullptr, 10, 1000), 0u);
  EXPECT_EQ(e.Read(U(ok), 0, 1000), 0u);
  EXPECT_EQ(e.GetLayerCount(), 6);
}

TEST(TileForms, ValidityWindowFollowsVirtualTime) {
  struct Row {
    int64_t nowSeconds;
    bool allThree;
    bool listed;
  };
  // The second object has the window 1000 to 2000. Both ends are inclusive: 999 and 2001 hide it,
  // 1000 and 2000 do not. Without the attribute the window has no effect, so it is listed at 10
  // and at 5000.
  const Row rows[] = {
      {10, false, true},   {999, true, false}, {1000, true, true}, {1500, true, true},
      {2000, true, true},  {2001, true, false}, {5000, false, true},
  };
  plat::Clock::UseVirtual(0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.nowSeconds);
    // Advance takes a step, so the target time is turned into a difference: from 10 s to 999 s it
    // is 999000 - 10000 = 989000 ms. Keep the rows in ascending order so that the step stays
    // positive.
    plat::Clock::Advance(r.nowSeconds * 1000 - plat::Clock::NowMs());
    TileObject o = ValidObject(4);
    o.startTime = 1000;
    o.endTime = 2000;
    if (r.allThree) o.attribute = 77;
    TileDesc t;
    // The first object has no window and is listed each time, so the count is 1 or 2 and the timed
    // object is at index 1.
    t.layers.push_back(LayerOf(4, 1, {ValidObject(4), o}));
    CZVDBEntiy e;
    const std::string pb = peer_mapdata::WriteProtobufTile(t, Schema());
    // An object outside its window is skipped, not an error: the tile still reads to its end.
    ASSERT_EQ(ReadProtobuf(e, pb), pb.size());
    const CZVDBGeoObjSet* s = e.GetLayers()[0]->m_arrSets[0];
    EXPECT_EQ(s->GetData().GetSize(), r.listed ? 2 : 1);
    if (r.allThree && r.listed) {
      EXPECT_EQ(s->GetData()[1]->m_nAttr, 77);
      EXPECT_EQ(s->GetData()[1]->m_nEndTime, 2000u);
    }
  }
  // The clock is shared by the whole process, so later tests need real time back.
  plat::Clock::UseReal();
}

// Eight lines in one set, line b having only level bit b.
CZVDBEntiy* EightBitTile(int rowMin, int data, int level, int omitBit) {
  TileDesc t;
  std::vector<TileObject> lines;
  for (int b = 0; b < 8; ++b) {
    TileObject o = ValidObject(4);
    // The index of a line equals its bit number, which lets the callers read the kept bit from the
    // position. An omitBit of -1 matches no line and leaves all eight bits in use.
    o.level = b == omitBit ? 0 : (1 << b);
    lines.push_back(o);
  }
  t.layers.push_back(LayerOf(4, 1, lines));
  const std::string bin = peer_mapdata::WriteBinaryTile(t);
  // The caller owns the returned entity; both uses put it in a unique_ptr.
  auto* e = new CZVDBEntiy;
  e->SetID(TileId(rowMin, data, level));
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a pointer.
  EXPECT_EQ(e->Read(U(bin), static_cast<unsigned>(bin.size()), 1000), bin.size());
  return e;
}

TEST(LevelFilter, MaskTable) {
  struct Row {
    int rowMin, level, omitBit, keptBit;  // keptBit -1: nothing kept
  };
  std::vector<Row> rows;
  // Bit 7 belongs to the row minimum and each further level uses the next lower bit: level 10
  // gives 7 and level 17 gives 0. From 18 on the eight bits are used up and nothing is kept.
  for (int v = 10; v <= 22; ++v) rows.push_back({10, v, -1, v <= 17 ? 7 - (v - 10) : -1});
  for (int v = 15; v <= 22; ++v) rows.push_back({15, v, -1, 7 - (v - 15)});
  const int at18[] = {7, 6, 5, 4, 3};
  for (int v = 18; v <= 22; ++v) rows.push_back({18, v, -1, at18[v - 18]});
  // From level 20 on, a tile without the level's bit shows level 19.
  rows.push_back({15, 22, 0, 3});
  // With row minimum 15, level 20 uses bit 7 - 5 = 2. No line has it, so the bit of level 19, 7 -
  // 4 = 3, is shown instead.
  rows.push_back({15, 20, 2, 3});
  rows.push_back({18, 20, 5, 6});
  rows.push_back({18, 22, 3, 6});
  rows.push_back({18, 19, 6, -1});  // below 20 there is no fallback
  CVBuffer scratch;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << r.rowMin << " level " << r.level << " omit " << r.omitBit);
    std::unique_ptr<CZVDBEntiy> e(EightBitTile(r.rowMin, 18, r.level, r.omitBit));
    ASSERT_EQ(e->FilterAndSimplify(&scratch), 1);
    const CZVDBGeoObjPtrArray& objs = e->GetLayers()[0]->m_arrSets[0]->GetData();
    // Filtering sets dropped entries to null and keeps the array length, so code that walks these
    // lists afterwards has to test each pointer.
    ASSERT_EQ(objs.GetSize(), 8);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(objs[b] != nullptr, b == r.keptBit) << "bit " << b;
  }
  std::unique_ptr<CZVDBEntiy> e(EightBitTile(15, 18, 17, -1));
  EXPECT_EQ(e->FilterAndSimplify(nullptr), 0);
  EXPECT_EQ(e->GetLayers()[0]->m_arrSets[0]->GetData()[0] != nullptr, true);
}

TEST(LevelFilter, ToleranceIsTwoToTheLevelDifference) {
  // Interior points at squared distances 1 and 4 from their chords.
  struct Row {
    int level;
    bool nearKept, farKept;
  };
  // The tolerance is 2^(18 - level) and is compared with the squared distance; a point exactly at
  // it stays. Level 18 gives 1 and keeps the near point, 17 gives 2 and drops it. The far point,
  // at 4, survives level 16 with tolerance 4 and goes at 15 with 8.
  const Row rows[] = {{19, true, true}, {18, true, true}, {17, false, true}, {16, false, true}, {15, false, false}};
  CVBuffer scratch;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    TileObject nearLine, farLine;
    nearLine.points = {{0, 0}, {5, 1}, {10, 0}};
    farLine.points = {{0, 0}, {5, 2}, {10, 0}};
    TileDesc t;
    t.layers.push_back(LayerOf(4, 1, {nearLine, farLine}));
    TileObject image = ValidObject(9);
    // With every bit set the image passes the level filter in each row, so it can be checked
    // afterwards.
    image.level = 0xFF;
    t.layers.push_back(LayerOf(9, 2, {image}));
    const std::string bin = peer_mapdata::WriteBinaryTile(t);
    CZVDBEntiy e;
    e.SetID(TileId(12, 18, r.level));
    ASSERT_EQ(e.Read(U(bin), static_cast<unsigned>(bin.size()), 1000), bin.size());
    ASSERT_EQ(e.FilterAndSimplify(&scratch), 1);
    const CZVDBGeoObjPtrArray& objs = e.GetLayers()[0]->m_arrSets[0]->GetData();
    // Simplifying removes only the interior point; the two end points remain.
    EXPECT_EQ(static_cast<CZVDBGeoBArc*>(objs[0])->GetPointCount(), r.nearKept ? 3 : 2);
    EXPECT_EQ(static_cast<CZVDBGeoBArc*>(objs[1])->GetPointCount(), r.farKept ? 3 : 2);
    auto* img = static_cast<CZVDBGeoImage*>(e.GetLayers()[1]->m_arrSets[0]->GetData()[0]);
    EXPECT_EQ(img->m_nWidth, 3u);
  }
}

TEST(Entities, LayerQueriesAndSortLabels) {
  TileDesc t;
  TileObject a = ValidObject(3), b = ValidObject(3), c = ValidObject(3);
  a.priority = 5;
  b.priority = 9;
  b.level = 0x01;  // dropped by the filter
  c.priority = 70;
  // The fourth label keeps its default priority of 300, the highest, and stands last, so sorting
  // has to move it to the front.
  t.layers.push_back(LayerOf(3, 1, {a, b, c, ValidObject(3)}));
  t.layers.push_back(LayerOf(4, 2, {ValidObject(4)}));
  t.layers.push_back(LayerOf(7, 3, {ValidObject(7)}));
  t.layers.push_back(LayerOf(13, 4, {ValidObject(13)}));
  t.layers.push_back(LayerOf(12, 5, {ValidObject(12)}));
  const std::string bin = peer_mapdata::WriteBinaryTile(t);
  CZVDBEntiy e;
  e.SetID(TileId(15, 18, 15));  // bit 7
  ASSERT_EQ(e.Read(U(bin), static_cast<unsigned>(bin.size()), 1000), bin.size());

  CZVDBGeoLayerPtrArray draw, lines, labels;
  // Layers come back in tile order, and the label layers 3 and 13 are left out. The line query
  // below narrows this further by dropping the region layer 7.
  ASSERT_EQ(e.GetDrawLayers(draw), 3);
  EXPECT_EQ(draw[0]->GetType(), 4);
  EXPECT_EQ(draw[1]->GetType(), 7);
  EXPECT_EQ(draw[2]->GetType(), 12);
  ASSERT_EQ(e.GetLineLayers(lines), 2);
  EXPECT_EQ(lines[1]->GetType(), 12);
  ASSERT_EQ(e.GetLabelLayers(labels), 2);
  EXPECT_EQ(labels[1]->GetType(), 13);
  CZVDBGeoLayer* layer = nullptr;
  // The tile does hold a type 4 layer, yet this lookup answers 0 for it, while type 3 is found and
  // returned as the entity's own layer, not a copy.
  EXPECT_EQ(e.GetLayer(4, &layer), 0);
  ASSERT_EQ(e.GetLayer(3, &layer), 1);
  EXPECT_EQ(layer, e.GetLayers()[0]);
  CZVDBGeoObjSet** sets = nullptr;
  ASSERT_EQ(e.GetLayerObjSets(3, &sets), 1);
  EXPECT_EQ(sets[0]->GetStyleID(), 1);
  EXPECT_EQ(e.GetLayerObjSets(5, &sets), 0);

  CVBuffer scratch;
  ASSERT_EQ(e.FilterAndSimplify(&scratch), 1);
  // Sorting follows filtering. Four labels were read and b was dropped, and after both calls the
  // list has three entries, without a null gap, in descending priority.
  ASSERT_EQ(e.SortLabels(), 1);
  const CZVDBGeoObjPtrArray& objs = sets[0]->GetData();
  ASSERT_EQ(objs.GetSize(), 3);
  EXPECT_EQ(static_cast<CZVDBGeoMPointLable*>(objs[0])->m_nPriority, 300);
  EXPECT_EQ(static_cast<CZVDBGeoMPointLable*>(objs[1])->m_nPriority, 70);
  EXPECT_EQ(static_cast<CZVDBGeoMPointLable*>(objs[2])->m_nPriority, 5);
}

TEST(Entities, AddMergeAndDeepCopies) {
  const std::string bin = peer_mapdata::WriteBinaryTile(EveryTypeTile(false));
  CZVDBEntiy source;
  ASSERT_EQ(ReadBinary(source, bin), bin.size());

  CZVDBEntiy copy(source);
  ASSERT_EQ(copy.GetLayerCount(), 6);
  auto* srcLine = static_cast<CZVDBGeoBArc*>(source.GetLayers()[1]->m_arrSets[0]->GetData()[0]);
  auto* cpyLine = static_cast<CZVDBGeoBArc*>(copy.GetLayers()[1]->m_arrSets[0]->GetData()[0]);
  ASSERT_NE(srcLine, cpyLine);
  // Writing to the copy and reading the source shows that the point arrays are separate, not just
  // the objects that hold them.
  cpyLine->m_pPoints[0].x = 999;
  EXPECT_EQ(srcLine->GetPoints()[0].x, 1);
  auto* cpyLabel = static_cast<CZVDBGeoBArcLable*>(copy.GetLayers()[2]->m_arrSets[0]->GetData()[0]);
  ASSERT_EQ(cpyLabel->m_arrArcs.GetSize(), 2);
  // Lines held by a label need a check of their own, as they are reached through the label and not
  // through the line layer.
  cpyLabel->m_arrArcs[0]->m_pPoints[0].x = 777;
  auto* srcLabel = static_cast<CZVDBGeoBArcLable*>(source.GetLayers()[2]->m_arrSets[0]->GetData()[0]);
  EXPECT_EQ(srcLabel->m_arrArcs[0]->GetPoints()[0].x, 100);

  // A filtered set copies as empty with its type and style.
  CZVDBGeoObjSet* lineSet = copy.GetLayers()[1]->m_arrSets[0];
  lineSet->GetData()[1] = nullptr;
  // One null entry is enough: object 0 is still in lineSet, but the copy gets no objects at all.
  CZVDBGeoObjSet filtered(*lineSet);
  EXPECT_EQ(filtered.GetData().GetSize(), 0);
  EXPECT_EQ(filtered.GetType(), 4);
  EXPECT_EQ(filtered.GetStyleID(), 41);

  // AddObject keeps the object's own type, even in a set of another type.
  CZVDBGeoLayer labels;
  labels = *source.GetLayers()[0];
  // The layer has no set with style 900, so a second set is created. The line is copied into it,
  // and the source keeps its own.
  ASSERT_EQ(labels.AddObject(3, 900, srcLine), 1);
  CZVDBGeoObjSet** sets = nullptr;
  ASSERT_EQ(labels.GetData(&sets), 2);
  ASSERT_EQ(sets[1]->GetData().GetSize(), 1);
  EXPECT_EQ(sets[1]->GetData()[0]->m_sType, 4);
  EXPECT_NE(sets[1]->GetData()[0], srcLine);
  EXPECT_EQ(labels.AddObject(3, 900, nullptr), 0);
  // Copying goes by the type of each object. Going by the set's type 3 would treat the line as a
  // point label.
  CZVDBGeoObjSet mixed(*sets[1]);
  ASSERT_EQ(mixed.GetData().GetSize(), 1);
  EXPECT_EQ(mixed.GetData()[0]->m_sType, 4);

  // MergeObjSet appends by pointer, for label layers of types 3 and 6 only.
  const CZVDBGeoObjSet& pois = *source.GetLayers()[0]->m_arrSets[0];
  CZVDBGeoLayer empty;
  EXPECT_EQ(empty.MergeObjSet(pois), 0);
  CZVDBGeoLayer lines;
  lines = *source.GetLayers()[1];
  EXPECT_EQ(lines.MergeObjSet(pois), 0);
  // pois lists two labels, which join the two already in the first set, so its size becomes 4 and
  // the number of sets stays 2. From here labels and source point to the same two objects.
  ASSERT_EQ(labels.MergeObjSet(pois), 1);
  ASSERT_EQ(labels.GetData(&sets), 2);
  ASSERT_EQ(sets[0]->GetData().GetSize(), 4);
  EXPECT_EQ(sets[0]->GetData()[2], pois.GetData()[0]);

  // Layers added and inserted are copies.
  CZVDBEntiy grown;
  ASSERT_EQ(grown.AddLayer(*source.GetLayers()[1]), 1);
  // AddLayer appends and InsertLayer puts its layer in front, so type 7 precedes type 4 although
  // it came second.
  ASSERT_EQ(grown.InsertLayer(*source.GetLayers()[3]), 1);
  ASSERT_EQ(grown.GetLayerCount(), 2);
  EXPECT_EQ(grown.GetLayers()[0]->GetType(), 7);
  EXPECT_EQ(grown.GetLayers()[1]->GetType(), 4);
}

TEST(EntitySets, BoundsOwnershipAndCopies) {
  CZVDBEntiySet set;
  EXPECT_FALSE(set.HasBound());
  CZVDBEntiy noBound;
  EXPECT_EQ(set.AddEntity(&noBound), 0);
  EXPECT_FALSE(set.HasBound());
  // Left equals right, so the rectangle has no width and the union is refused.
  EXPECT_EQ(set.UnionBound(CVRect(0, 5, 0, 0)), 0);

  CZVDBEntiy a;
  a.SetID(TileId());
  ASSERT_EQ(set.AddEntity(&a), 1);
  EXPECT_EQ(set.GetBound(), a.GetID().m_rectBound);
  auto* owned = new CZVDBEntiy;
  CZVDBID far = TileId();
  far.m_rectBound = CVRect(100, 20000, 200, 10000);
  owned->SetID(far);
  // With one entity in the set, positions 5 and -1 are out of range. A refused insert leaves the
  // bound alone and does not take ownership, so the same pointer can be used again below.
  EXPECT_EQ(set.InsertOwnedEntity(5, owned), 0);
  EXPECT_EQ(set.InsertOwnedEntity(-1, owned), 0);
  EXPECT_EQ(set.GetBound(), a.GetID().m_rectBound);
  ASSERT_EQ(set.InsertOwnedEntity(0, owned), 1);
  EXPECT_EQ(set.GetData()[0], owned);
  // The union takes the outermost edges: left 100 and top 20000 from the new entity, right 6024
  // and bottom 7000 from a.
  EXPECT_EQ(set.GetBound(), CVRect(100, 20000, kLeft + 1024, kBottom));
  EXPECT_EQ(set.AddOwnedEntity(nullptr), 0);
  CZVDBEntiy* refused = new CZVDBEntiy;
  EXPECT_EQ(set.AddOwnedEntity(refused), 0);
  // An entity without a bound is refused and stays with the caller, who has to delete it.
  delete refused;
  ASSERT_EQ(set.AddEntityCopy(a), 1);
  EXPECT_EQ(set.AddEntityCopy(noBound), 0);
  set.SetLevel(17);

  // The set now holds owned, a and a copy of a. Copying it duplicates the entities, including a,
  // which was added by pointer.
  CZVDBEntiySet copy(set);
  ASSERT_EQ(copy.GetData().GetSize(), 3);
  EXPECT_EQ(copy.GetLevel(), 17);
  EXPECT_NE(copy.GetData()[1], &a);
  EXPECT_EQ(copy.GetData()[1]->GetID().m_rectBound, a.GetID().m_rectBound);
  // Release must not delete a, which lives on the stack and was added without handing over
  // ownership. The bound is cleared with the entities, and the copied set is unaffected.
  set.Release();
  EXPECT_EQ(set.GetData().GetSize(), 0);
  EXPECT_FALSE(set.HasBound());
  EXPECT_EQ(copy.GetData().GetSize(), 3);
}

TEST(TileForms, SyntheticCityReadsInBothForms) {
  for (const char* path : {"17/1234/567", "15/88/9", "18/4/4"}) {
    SCOPED_TRACE(path);
    const TileDesc t = peer_mapdata::SyntheticCityTile(path, 3);
    const std::string bin = peer_mapdata::WriteBinaryTile(t);
    // Building the tile twice from the same arguments must give identical bytes, so other tests
    // can rely on the generator repeating itself.
    EXPECT_EQ(bin, peer_mapdata::WriteBinaryTile(peer_mapdata::SyntheticCityTile(path, 3)));
    const std::string pb = peer_mapdata::WriteProtobufTile(t, Schema());
    CZVDBEntiy eb, ep;
    ASSERT_EQ(ReadBinary(eb, bin), bin.size());
    ASSERT_EQ(ReadProtobuf(ep, pb), pb.size());
    ASSERT_EQ(eb.GetLayerCount(), 6);
    auto* label = static_cast<CZVDBGeoBArcLable*>(eb.GetLayers()[2]->m_arrSets[0]->GetData()[0]);
    // Here each label refers to one line; both forms must resolve that reference.
    EXPECT_EQ(label->m_arrArcs.GetSize(), 1);
    auto* labelPb = static_cast<CZVDBGeoBArcLable*>(ep.GetLayers()[2]->m_arrSets[0]->GetData()[0]);
    EXPECT_EQ(labelPb->m_arrArcs.GetSize(), 1);
  }
}

}  // namespace entitytest
