// Label objects: point labels, road labels, joined road labels and traffic
// event labels.
#include <gtest/gtest.h>

#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/tests/tile_fixtures.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "testing/peers/mapdata/mapdata_peer.h"

namespace labeltest {

using namespace tiletest;
using peer_mapdata::TileObject;

// Checks how label objects are filled from hand-built binary records, protobuf tiles and JSON, and
// how road arcs are joined into one line. A binary Read returns the bytes it used, so success is
// compared with the record size and 0 means failure. Protobuf labels are read through a message
// reader whose layer and object index select the object. The phone type and
// RoadLabelPositionsEnabled are shared by the whole process, so tests that change them put them
// back.
Bytes PointLabelRecord(uint8_t codes, const std::u16string& text) {
  // The fixed part is 1 + 4 * 4 + 2 + 1 = 20 bytes, with the low word of the id before the high
  // one. The text has no length field; it runs to the end of the record.
  return Bytes().u8(0xF0).u32(1000).u32(2000).u32(0x89ABCDEF).u32(0x01234567).u16(77).u8(codes).text(text);
}

// Keeps the process-wide phone type of before the test and restores it, so that later tests do not
// depend on the order of running.
class PhoneClass : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CZVDCPhone::GetPhoneType(); }
  void TearDown() override { CZVDCPhone::SetPhoneType(saved_); }
  int saved_ = 0;
};

// In each nibble, 8 is the show bit and the low three bits are the placement. 0x0B gives class 1
// the value 8 + 3, placement 3, and leaves class 2 without the show bit, hence 255. 0xD0 gives
// class 2 the value 8 + 5, placement 5.
TEST_F(PhoneClass, PointLabelRecordVersionsAndDisplayCodes) {
  // Low nibble: class 1 shows at placement 3; high nibble: others hide.
  const Bytes rec = PointLabelRecord(0x0B, u"Cafe");
  CZVDCPhone::SetPhoneType(1);
  CZVDBGeoMPointLable l;
  ASSERT_EQ(l.Read(rec.data(), rec.size(), 1000), rec.size());
  EXPECT_EQ(l.m_cDirection, 3);
  EXPECT_EQ(l.m_nX, 1000);
  EXPECT_EQ(l.m_nY, 2000);
  uint32_t hi = 0, lo = 0;
  l.GetPoiID(&hi, &lo);
  EXPECT_EQ(hi, 0x01234567u);
  EXPECT_EQ(lo, 0x89ABCDEFu);
  EXPECT_EQ(l.m_nPriority, 77);
  EXPECT_EQ(l.m_nTextSource, 1000);
  EXPECT_EQ(Field(l.m_szText), u"Cafe");

  CZVDCPhone::SetPhoneType(2);
  ASSERT_EQ(l.Read(rec.data(), rec.size(), 1000), rec.size());
  EXPECT_EQ(l.m_cDirection, 255);
  const Bytes other = PointLabelRecord(0xD0, u"x");
  ASSERT_EQ(l.Read(other.data(), other.size(), 1000), other.size());
  EXPECT_EQ(l.m_cDirection, 5);

  // Any version but 1000, or a record under 20 bytes, resets the label.
  EXPECT_EQ(l.Read(rec.data(), rec.size(), 2000), 0u);
  EXPECT_EQ(l.m_cDirection, 255);
  // The version is stored even when the read fails, while the placement and text go back to their
  // empty values.
  EXPECT_EQ(l.m_nTextSource, 2000);
  EXPECT_EQ(Field(l.m_szText), u"");
  EXPECT_EQ(l.Read(rec.data(), 19, 1000), 0u);

  // In a set, a label hidden for this phone class is read but not listed;
  // a version other than 1000 fails the set.
  CZVDCPhone::SetPhoneType(2);
  // A set starts with a count and one 16-bit size per record, then the records: 2 + 2 * 2 + 28 +
  // 22 = 56 bytes. The hidden first record still counts towards the bytes used.
  const Bytes region = Bytes().u16(2).u16(rec.size()).u16(other.size()).raw(rec.s).raw(other.s);
  CZVDBGeoObjSet set;
  set.Init(3);
  set.SetStyleID(42);
  ASSERT_EQ(set.Read(region.data(), region.size(), 1000), region.size());
  ASSERT_EQ(set.GetData().GetSize(), 1);
  // The object takes its style from the set, so SetStyleID has to come before Read.
  EXPECT_EQ(static_cast<CZVDBGeoMPointLable*>(set.GetData()[0])->m_nStyleID, 42);
  EXPECT_EQ(set.Read(region.data(), region.size(), 2000), 0u);
}

TEST(LabelTexts, TwentyThreeAndThirtyUnitsInEachForm) {
  struct Row {
    const char* name;
    bool protobuf;
    int type;
    int units;
    int kept;
  };
  // A road label's text field holds 23 units, so a name of 23 fills it and leaves no terminating
  // zero. Point labels stop at 22 in both forms. For 30 units the two road label forms differ:
  // binary keeps 23, protobuf 22.
  const Row rows[] = {
      {"binary point label, 23", false, 3, 23, 22}, {"binary point label, 22", false, 3, 22, 22},
      {"binary road label, 23", false, 5, 23, 23},  {"binary road label, 30", false, 5, 30, 23},
      {"protobuf point label, 23", true, 3, 23, 22}, {"protobuf point label, 22", true, 3, 22, 22},
      {"protobuf road label, 23", true, 5, 23, 23},  {"protobuf road label, 30", true, 5, 30, 22},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::u16string text = Units(r.units);
    std::u16string got;
    if (!r.protobuf) {
      if (r.type == 3) {
        // 0x88 has the show bit in both nibbles, so the label is shown whatever phone class is
        // set; this test does not set one.
        const Bytes rec = PointLabelRecord(0x88, text);
        CZVDBGeoMPointLable l;
        ASSERT_EQ(l.Read(rec.data(), rec.size(), 1000), rec.size());
        got = Field(l.m_szText);
      } else {
        // The fourth byte is the reference count. With 0 references everything after the 4-byte
        // head is text.
        const Bytes rec = Bytes().u8(1).u16(5).u8(0).text(text);
        CZVDBGeoBArcLable l;
        ASSERT_EQ(l.Read(rec.data(), rec.size(), 1000), rec.size());
        got = Field(l.m_szText);
      }
    } else {
      TileObject o;
      o.text = text;
      CZVDBMessageReader reader;
      ASSERT_TRUE(DecodeAt(reader, OneObjectTile(r.type, o)));
      if (r.type == 3) {
        CZVDBGeoMPointLable l;
        ASSERT_EQ(l.ReadMessage(reader), 1);
        EXPECT_EQ(l.m_nTextSource, 2000);
        got = Field(l.m_szText);
      } else {
        CZVDBGeoBArcLable l;
        ASSERT_EQ(l.ReadMessage(reader), 1);
        got = Field(l.m_szText);
      }
    }
    EXPECT_EQ(got, text.substr(0, r.kept));
  }
}

TEST(RoadLabels, ReferenceCountsAndSpans) {
  // Two references that end inside the record.
  const Bytes two = Bytes().u8(1).u16(9).u8(2).text(u"Main").u32(100).u16(9).u32(200).u16(13);
  CZVDBGeoBArcLable l;
  ASSERT_EQ(l.Read(two.data(), two.size(), 1000), two.size());
  // A reference takes 4 + 2 = 6 bytes and the references close the record, so the text is what
  // lies between: 24 - 4 - 12 = 8 bytes, four units.
  EXPECT_EQ(l.m_nArcRefBytes, 12);
  // The pointer goes into the caller's buffer, not into a copy, so the record must stay alive
  // while the references are used.
  EXPECT_EQ(l.m_pArcRefs, two.data() + 4 + 8);
  EXPECT_EQ(Field(l.m_szText), u"Main");
  // References that would run past the record fail.
  const Bytes shortRefs = Bytes().u8(1).u16(9).u8(3).u32(100).u16(9);
  // Three references need 18 bytes, but only 6 follow the head.
  EXPECT_EQ(l.Read(shortRefs.data(), shortRefs.size(), 1000), 0u);
  // A count past 127 is negative: no lines, text bounded to the record.
  const Bytes negative = Bytes().u8(1).u16(9).u8(200).text(u"Side");
  // As a signed byte 200 is -56; taken as a count it would move the end of the text outside the
  // record.
  ASSERT_EQ(l.Read(negative.data(), negative.size(), 1000), negative.size());
  EXPECT_EQ(Field(l.m_szText), u"Side");
  EXPECT_EQ(l.m_nArcRefBytes, 0);
  EXPECT_EQ(l.ResolveArcs(negative.data(), negative.size()), 0u);
  EXPECT_EQ(l.m_arrArcs.GetSize(), 0);
  EXPECT_EQ(l.Read(negative.data(), 3, 1000), 0u);
}

TEST(RoadLabels, ProtobufPositionsFlagFollowsTheLastLabel) {
  peer_mapdata::TileDesc t;
  peer_mapdata::TileLayer roads;
  roads.type = 4;
  roads.sets.resize(1);
  TileObject road;
  road.level = 3;
  road.points = {{1, 1}, {4, 5}, {9, 9}};
  roads.sets[0].objects = {road};
  peer_mapdata::TileLayer labels;
  labels.type = 5;
  labels.sets.resize(1);
  TileObject withPos;
  withPos.text = u"A";
  // A reference names layer, set and object by index: this one is the only road of layer 0.
  withPos.refs = {{0, 0, 0}};
  withPos.positions = {{1, 0x80}, {2, 0x40}};
  withPos.positionMode = 2;
  TileObject without;
  without.text = u"B";
  without.refs = {{0, 0, 0}, {0, 0, 5}};  // the second names no object
  labels.sets[0].objects = {withPos, without};
  t.layers = {roads, labels};
  const std::string bytes = peer_mapdata::WriteProtobufTile(t, Schema());

  CZVDBMessageReader reader;
  ASSERT_TRUE(DecodeAt(reader, bytes));
  // Layer 1 holds the labels; their references lead back to the roads in layer 0.
  reader.SetLayerIndex(1);
  CZVDBGeoBArcLable a, b;
  ASSERT_EQ(a.ReadMessage(reader), 1);
  EXPECT_EQ(RoadLabelPositionsEnabled, 1);
  ASSERT_EQ(a.m_arrArcs.GetSize(), 1);
  EXPECT_EQ(a.m_arrArcs[0]->GetPointCount(), 3);
  EXPECT_FLOAT_EQ(a.m_arrArcs[0]->GetPoints3D()[1].y, 5.0f);
  ASSERT_EQ(a.m_arrLabelPos.GetSize(), 2);
  EXPECT_EQ(a.m_arrLabelPos[1].nPointIndex, 2);
  EXPECT_EQ(a.m_arrLabelPos[1].nLevelMask, 0x40);
  EXPECT_EQ(a.m_arrLabelPos[1].nJoinIndex, 2);
  reader.SetObjectIndex(1);
  // A line that cannot be read leaves the label empty but counted as read.
  EXPECT_EQ(b.ReadMessage(reader), 1);
  // Each label read sets the flag anew, so the second one, without positions, turns off what the
  // first turned on.
  EXPECT_EQ(RoadLabelPositionsEnabled, 0);
  // One bad reference discards the whole label: the valid first line and the text "B" are gone
  // too.
  EXPECT_EQ(b.m_arrArcs.GetSize(), 0);
  EXPECT_EQ(Field(b.m_szText), u"");
  // Restores the shared flag for the tests that follow.
  RoadLabelPositionsEnabled = 1;
}

TEST(JoinedLabels, ArcsOfThreeAndFourPointsJoinToSix) {
  CZVDBGeoBArc first, second;
  const Bytes r1 = Bytes().u8(1).u16(0).u16(0).u16(4).u16(0).u16(8).u16(0);
  const Bytes r2 = Bytes().u8(1).u16(8).u16(0).u16(8).u16(4).u16(8).u16(8).u16(12).u16(8);
  ASSERT_EQ(first.Read(r1.data(), r1.size(), 1000), r1.size());
  ASSERT_EQ(second.Read(r2.data(), r2.size(), 1000), r2.size());
  second.m_arrLabelPos.Add(RoadLabPos{0, 0, 1, 0x80, 0});
  CZVDBID tile1, tile2;
  tile1.m_cDataLevel = 18;
  tile1.m_rectBound = CVRect(1000, 3000, 2000, 2000);
  tile2.m_cDataLevel = 17;  // one unit is two map units
  tile2.m_rectBound = CVRect(1000, 3000, 2000, 2000);

  CZVDBGeoMArcLable joined;
  EXPECT_EQ(joined.AddArc(nullptr, &first), 0);
  ASSERT_EQ(joined.AddArc(&tile1, &first), 1);
  EXPECT_EQ(joined.CountJoinedSegments(), 2);
  ASSERT_EQ(joined.AddArc(&tile2, &second), 1);
  // Segments are counted, not points: 3 points give 2 and 4 points give 3.
  EXPECT_EQ(joined.CountJoinedSegments(), 5);
  ASSERT_EQ(joined.m_arrLabelPos.GetSize(), 1);
  // A position moves on by the segments already joined: point 1 of the second arc becomes point 3
  // of the whole line.
  EXPECT_EQ(joined.m_arrLabelPos[0].nJoinIndex, 1 + 2);
  ASSERT_EQ(joined.Build(), 1);
  // The arcs share one point where they meet, so 3 + 4 - 1 = 6 points, each of three 32-bit
  // values: 6 * 12 = 72 bytes.
  ASSERT_EQ(joined.GetPointCount(), 6);
  EXPECT_EQ(joined.m_nPointBytes, 72);
  const uint32_t* p = joined.GetPoints();
  EXPECT_EQ(p[0], 1000u);
  // The shared point comes from the second arc: 1000 + 8 * 2 = 1016, not the 1008 where the first
  // one ends.
  EXPECT_EQ(p[3 * 2], 1016u);  // the second arc's first point, scaled
  EXPECT_EQ(p[3 * 5], 1024u);
  EXPECT_EQ(p[3 * 5 + 1], 2016u);
  EXPECT_EQ(joined.m_arrJoinArcs.GetSize(), 0);
  // Build uses up the collected arcs, so a second call has nothing to join and returns 0; the
  // points of the first stay.
  EXPECT_EQ(joined.Build(), 0);

  CVBuffer scratch;
  const int keep[] = {1};
  CZVDBGeoMArcLable copy;
  copy = joined;
  // A tolerance of 100 exceeds the whole line, 24 by 16 units, so only the two ends and the kept
  // index remain.
  EXPECT_EQ(copy.SimplifyKeeping(100, &scratch, keep, 1), 1);
  EXPECT_EQ(copy.GetPointCount(), 3);
  EXPECT_EQ(copy.GetPoints()[3], 1004u);  // the kept index 1
  // The copy has its own points; simplifying it leaves the source at six.
  EXPECT_EQ(joined.GetPointCount(), 6);

  const unsigned short text[23] = {'R', 'i', 'n', 'g'};
  // The size is in bytes and must cover the full field: 23 units are 46 bytes, so 45 is refused.
  EXPECT_EQ(joined.SetText(text, 45), 0);
  EXPECT_EQ(joined.SetText(text, 46), 1);
  EXPECT_EQ(Field(joined.m_szText), u"Ring");
}

// Widens each ASCII character to two bytes, low byte first, since the expected digest is taken
// over 16-bit text.
std::string Md5Utf16(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return peer_mapdata::Md5Hex(bytes);
}

TEST(EventLabels, ReadJsonTable) {
  struct Row {
    const char* json;
    int result;
    int error;
    std::string digestText;  // empty: no id
    int x;
  };
  // Halves round away from zero: 12.5 becomes 13 and -3.5 becomes -4. A geo kind other than 1 and
  // a type that is no number read as 0 without failing. The x column shows how far a failed read
  // got: it stays 0 without "des", but is already 1 when type, style or end time is wrong, so
  // callers must go by the result, not the fields.
  const Row rows[] = {
      {R"({"title":"Jam","des":"Slow","geo":"1|12.5,-3.5","type":"7","style":2,"starttime":10,"endtime":20})", 0, 0,
       "13,-4,0,7,2,10,20JamSlow", 13},
      {R"({"title":"Jam","des":"Slow","geo":"2|12.5,3.5","type":"x","style":2,"starttime":10,"endtime":20})", 0, 0,
       "0,0,0,0,2,10,20JamSlow", 0},
      {R"({"title":"Jam","des":"Slow","geo":"1-12.5,3.5","type":"7","style":2,"starttime":10,"endtime":20})", -1, 3,
       "", 0},
      {R"({"title":"Jam","des":"Slow","geo":"1|12.5;3.5","type":"7","style":2,"starttime":10,"endtime":20})", -1, 3,
       "", 0},
      {R"({"title":"Jam","des":"Slow","geo":"1|1234567890123456789012345678901234,3","type":"7","style":2,)"
       R"("starttime":10,"endtime":20})",
       -1, 3, "", 0},
      {R"({"title":"Jam","des":"Slow","geo":"1|1,1","type":7,"style":2,"starttime":10,"endtime":20})", -1, 3, "", 1},
      {R"({"title":"Jam","geo":"1|1,1","type":"7","style":2,"starttime":10,"endtime":20})", -1, 3, "", 0},
      {R"({"title":"Jam","des":"Slow","geo":"1|1,1","type":"7","style":"2","starttime":10,"endtime":20})", -1, 3, "",
       1},
      {R"({"title":"Jam","des":"Slow","geo":"1|1,1","type":"7","style":2,"starttime":10})", -1, 3, "", 1},
      {R"([1,2])", -1, 3, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    _zenmo_vi::cJSON* item = _zenmo_vi::cJSON_Parse(r.json, 0);
    ASSERT_NE(item, nullptr);
    CZVDBGeoMEventLable e;
    // The city code is the prefix of the id, so it is set before ReadJson builds the id.
    e.m_nCityCode = 131;
    int error = 0;
    EXPECT_EQ(e.ReadJson(item, &error), r.result);
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(e.m_nX, r.x);
    if (!r.digestText.empty()) {
      // "131_" and 32 hex digits make 36 characters; the id keeps 31 of them, so 27 digits of the
      // digest remain.
      EXPECT_EQ(std::string(e.m_szID), ("131_" + Md5Utf16(r.digestText)).substr(0, 31));
    } else {
      EXPECT_EQ(e.m_szID[0], '\0');
    }
    _zenmo_vi::cJSON_Delete(item);
  }
}

}  // namespace labeltest
