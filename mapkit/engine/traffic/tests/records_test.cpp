/*
 * Checks how CZVIDDataTMPEntity decodes a traffic record in two steps: ReadGeometry builds
 * elements, arcs, versions and bounds, then ReadStatus adds each arc's status to its style number.
 * The two blocks may come from one record or from two, but geometry has to be read first and the
 * bounds have to agree. Records are described with TrafficRecordDesc, written by
 * WriteTrafficRecord and, for the failure rules, damaged one field at a time. A failed read of
 * either kind is expected to leave the entity cleared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mapkit/engine/traffic/ZVIDDataTMP.h"
#include "testing/peers/mapdata/traffic_writer.h"

using namespace _zenmo_framework;
using peer_mapdata::TrafficArc;
using peer_mapdata::TrafficElement;
using peer_mapdata::TrafficGroup;
using peer_mapdata::TrafficRecordDesc;
using peer_mapdata::WriteTrafficRecord;

namespace traffic_records {
namespace {

// Points run from (base, 2 * base), both coordinates rising by 1: Arc(3, 4, 80) ends at (83, 163).
// Different bases let a test tell which arc it got.
TrafficArc Arc(int status, int points = 3, int16_t base = 10) {
  TrafficArc a;
  for (int i = 0; i < points; ++i) a.points.emplace_back(static_cast<int16_t>(base + i), static_cast<int16_t>(base * 2 + i));
  a.status = status;
  return a;
}

TrafficGroup G(int32_t style, std::vector<TrafficArc> arcs) {
  TrafficGroup g;
  g.styleId = style;
  g.arcs = std::move(arcs);
  return g;
}

// Element 0: style 100 with arcs of status 1, 2, 3 and style 200 with one of
// status 0; element 1: style 300 with one arc of status 2.
TrafficRecordDesc Base(int bits = 2) {
  // The header takes 48 bytes and each city 14, so with these two cities the blocks begin at byte
  // 76. The city id -2 is there to check that negative ids survive the unsigned lookup.
  TrafficRecordDesc d;
  d.bits = static_cast<uint16_t>(bits);
  d.geometryVersion = 7;
  d.statusVersion = 9;
  d.storeTime = 1234;
  d.left = 10;
  d.bottom = 20;
  d.right = 30;
  d.top = 40;
  d.interval = 90;
  d.cities = {{131, 500, 4}, {-2, 600, 5}};
  TrafficElement e0;
  e0.groups = {G(100, {Arc(1), Arc(2, 2, 40), Arc(3, 4, 80)}), G(200, {Arc(0)})};
  TrafficElement e1;
  e1.groups = {G(300, {Arc(2, 5, 7)})};
  d.elements = {e0, e1};
  return d;
}

// Flattens the arcs in element order, then arc order. Groups are no longer visible here; their
// arcs simply follow each other, which is why Base gives 100, 100, 100, 200, 300 after geometry
// alone.
std::vector<int> Styles(const CZVIDDataTMPEntity& e) {
  std::vector<int> out;
  for (int k = 0; k < e.GetElementCount(); ++k)
    for (int a = 0; a < e.GetElement(k).GetArcCount(); ++a) out.push_back(e.GetElement(k).GetArc(a).m_nAttr);
  return out;
}

// Tells a cleared entity from one left half filled by a failed read. It covers the counts,
// versions and cities, but only left and top of the bounds.
bool Cleared(const CZVIDDataTMPEntity& e) {
  return e.GetElementCount() == 0 && e.m_nGeometryVersion == 0 && e.m_nStatusVersion == 0 && e.m_nBits == 0 &&
         e.m_nStoreTime == 0 && e.m_nInterval == 0 && e.GetCityVersions().GetCount() == 0 && e.m_rect.left == 0 &&
         e.m_rect.top == 0;
}

class TrafficRecordTest : public ::testing::Test {
 protected:
  // As a fixture member it is built before the entities in a test body and destroyed after them.
  CZVIDVersionTable::Handle handle;
};

TEST_F(TrafficRecordTest, GeometryAndStatusOfAWholeRecord) {
  const std::string bytes = WriteTrafficRecord(Base());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  CZVIDDataTMPEntity e;
  ASSERT_EQ(e.ReadGeometry(p, static_cast<int64_t>(bytes.size())), 0);
  EXPECT_EQ(e.m_nGeometryVersion, 7);
  // The status version already comes with ReadGeometry, before any status value is applied.
  EXPECT_EQ(e.m_nStatusVersion, 9);
  EXPECT_EQ(e.m_nStoreTime, 1234);
  EXPECT_EQ(e.m_nInterval, 90);
  EXPECT_EQ(e.m_rect.left, 10);
  EXPECT_EQ(e.m_rect.bottom, 20);
  EXPECT_EQ(e.m_rect.right, 30);
  EXPECT_EQ(e.m_rect.top, 40);
  uint32_t t = 0;
  EXPECT_TRUE(e.GetCityVersions().Lookup(131, t));
  EXPECT_EQ(t, 500u);
  // Ids are looked up unsigned, so -2 is found as 4,294,967,294.
  EXPECT_TRUE(e.GetCityVersions().Lookup(static_cast<uint32_t>(-2), t));
  ASSERT_EQ(e.GetElementCount(), 2);
  // An element counts arcs over all its groups: 3 of style 100 and 1 of style 200.
  EXPECT_EQ(e.GetElement(0).m_nArcCount, 4);
  EXPECT_EQ(e.GetElement(1).m_nArcCount, 1);
  EXPECT_EQ(Styles(e), (std::vector<int>{100, 100, 100, 200, 300}));
  // The third arc of the first group, built by Arc(3, 4, 80).
  const CZVDBGeoBArc& arc = e.GetElement(0).GetArc(2);
  ASSERT_EQ(arc.GetPointCount(), 4);
  EXPECT_EQ(arc.GetPoints()[3].x, 83);
  EXPECT_EQ(arc.GetPoints()[3].y, 163);

  ASSERT_EQ(e.ReadStatus(p, static_cast<int64_t>(bytes.size())), 0);
  // Status is added to the style number: 100 + 1, 100 + 2, 100 + 3, 200 + 0, 300 + 2.
  EXPECT_EQ(Styles(e), (std::vector<int>{101, 102, 103, 200, 302}));
  EXPECT_EQ(e.m_nBits, 2);

  // Taken before Clear, to show that clearing the source leaves the copy's arcs intact.
  CZVIDDataTMPEntity copy(e);
  e.Clear();
  EXPECT_TRUE(Cleared(e));
  EXPECT_EQ(Styles(copy), (std::vector<int>{101, 102, 103, 200, 302}));
}

// Geometry and status come from separate records here, so the status bytes can be set by hand
// without disturbing the geometry.
TEST_F(TrafficRecordTest, FourBitStatusTakesTheHighNibbleFirst) {
  TrafficRecordDesc d = Base(4);
  d.elements.resize(1);
  d.elements[0].groups = {G(100, {Arc(0), Arc(0), Arc(0)})};
  TrafficRecordDesc geometry = d;
  geometry.withStatus = false;
  const std::string g = WriteTrafficRecord(geometry);
  // A status record by hand: one element of 3 arcs in 2 bytes, 0x53 0x90.
  TrafficRecordDesc status = d;
  status.withGeometry = false;
  std::string s = WriteTrafficRecord(status);
  const size_t block = 48 + 14 * d.cities.size();
  // Three arcs at 4 bits are 12 bits, rounded up to 2 bytes. With 76 bytes before the block the
  // record is 86 bytes long; the check also keeps the two writes below inside the string.
  ASSERT_EQ(s.size(), block + 2 + 4 + 2 + 2);
  // The values follow the first 8 bytes of the block. 0x53 holds 5 and 3, and 0x90 holds 9 with
  // its low half unused, so style 100 becomes 105, 103, 109.
  s[block + 8] = '\x53';
  s[block + 9] = '\x90';
  CZVIDDataTMPEntity e;
  ASSERT_EQ(e.ReadGeometry(reinterpret_cast<const unsigned char*>(g.data()), static_cast<int64_t>(g.size())), 0);
  ASSERT_EQ(e.ReadStatus(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int64_t>(s.size())), 0);
  EXPECT_EQ(Styles(e), (std::vector<int>{105, 103, 109}));
}

// One row per rule: the record as written, what ReadGeometry answers and,
// when it read, what ReadStatus of the same bytes answers.
struct Case {
  const char* name;
  // Damages a fresh copy of Base, so changes don't add up from row to row.
  std::function<void(TrafficRecordDesc&)> change;
  int geometry;
  // Looked at only when geometry is 0; the 0 in rows where geometry fails is never compared.
  int status;
};

TEST_F(TrafficRecordTest, RecordRules) {
  // Where each fault is caught matters: an unsupported bit width or a bad status block still lets
  // the geometry through and fails in ReadStatus, while a status length of -100 already stops
  // ReadGeometry. Status counts have to equal those of the geometry, so element 0 needs 4, not 3.
  // Among the widths tried, only 2 and 4 are accepted.
  const std::vector<Case> cases = {
      {"whole at 2 bits", [](TrafficRecordDesc&) {}, 0, 0},
      {"whole at 4 bits", [](TrafficRecordDesc& d) { d.bits = 4; }, 0, 0},
      {"bits 0", [](TrafficRecordDesc& d) { d.bits = 0; }, 0, -1},
      {"bits 6", [](TrafficRecordDesc& d) { d.bits = 6; }, 0, -1},
      {"bits 8", [](TrafficRecordDesc& d) { d.bits = 8; }, 0, -1},
      {"bits 3", [](TrafficRecordDesc& d) { d.bits = 3; }, 0, -1},
      {"bits 10", [](TrafficRecordDesc& d) { d.bits = 10; }, 0, -1},
      {"status element count unlike", [](TrafficRecordDesc& d) { d.statusElementCount = 1; }, 0, -1},
      {"status element count 0", [](TrafficRecordDesc& d) { d.statusElementCount = 0; }, 0, -1},
      {"status arc count unlike", [](TrafficRecordDesc& d) { d.elements[0].statusArcCount = 3; }, 0, -1},
      // The last element's values would run past the block.
      {"status values a byte short", [](TrafficRecordDesc& d) { d.elements[1].statusCut = 1; }, 0, -1},
      {"status offset negative", [](TrafficRecordDesc& d) { d.elements[0].statusOffset = -4; }, 0, -1},
      {"status offset past the block", [](TrafficRecordDesc& d) { d.elements[1].statusOffset = 4000; }, 0, -1},
      {"no status block", [](TrafficRecordDesc& d) { d.withStatus = false; }, 0, -1},
      {"status unchanged", [](TrafficRecordDesc& d) { d.withStatus = false; d.statusLength = 0; }, 0, -1},
      {"status length -100", [](TrafficRecordDesc& d) { d.statusLength = -100; }, -1, 0},
      {"geometry length 0", [](TrafficRecordDesc& d) { d.withGeometry = false; d.geometryLength = 0; }, -1, 0},
      {"geometry length -1", [](TrafficRecordDesc& d) { d.withGeometry = false; }, -1, 0},
      {"geometry length -100", [](TrafficRecordDesc& d) { d.geometryLength = -100; }, -1, 0},
      {"kind 3", [](TrafficRecordDesc& d) { d.kind = 3; }, -1, 0},
      {"format 12", [](TrafficRecordDesc& d) { d.format = 12; }, -1, 0},
      {"short record", [](TrafficRecordDesc& d) { d.cut = 1; }, -1, 0},
      {"header only", [](TrafficRecordDesc& d) { d.cut = 100000; }, -1, 0},
      {"city count past the end", [](TrafficRecordDesc& d) { d.cityCount = 60000; }, -1, 0},
      {"no elements", [](TrafficRecordDesc& d) { d.elements.clear(); }, -1, 0},
      {"element offset negative", [](TrafficRecordDesc& d) { d.elements[0].geometryOffset = -1; }, -1, 0},
      {"element offset past the block", [](TrafficRecordDesc& d) { d.elements[1].geometryOffset = 100000; }, -1, 0},
      {"elements out of order", [](TrafficRecordDesc& d) { d.elements[1].geometryOffset = 4; }, -1, 0},
      {"group count 0", [](TrafficRecordDesc& d) { d.elements[0].groupCount = 0; }, -1, 0},
      {"group count past the element", [](TrafficRecordDesc& d) { d.elements[1].groupCount = 1000; }, -1, 0},
      {"group offset past the element", [](TrafficRecordDesc& d) { d.elements[0].groups[1].offset = 5000; }, -1, 0},
      {"group offset negative", [](TrafficRecordDesc& d) { d.elements[0].groups[0].offset = -2; }, -1, 0},
      {"arc count negative", [](TrafficRecordDesc& d) { d.elements[0].groups[1].count = -1; }, -1, 0},
      {"no arcs", [](TrafficRecordDesc& d) { d.elements[1].groups[0].arcs.clear(); }, -1, 0},
      {"arc size negative", [](TrafficRecordDesc& d) { d.elements[1].groups[0].arcs[0].size = -4; }, -1, 0},
      {"arc size past the element", [](TrafficRecordDesc& d) { d.elements[1].groups[0].arcs[0].size = 400; }, -1, 0},
      {"points a byte short",
       [](TrafficRecordDesc& d) {
         TrafficArc& a = d.elements[0].groups[0].arcs[0];
         // Three points take 12 bytes; 11 cuts the last one.
         a.size = static_cast<int16_t>(4 * a.points.size() - 1);
       },
       -1, 0},
      {"arc size not whole points",
       [](TrafficRecordDesc& d) {
         TrafficArc& a = d.elements[0].groups[0].arcs[0];
         // 14 bytes for three points of 4 bytes each. The two extra bytes are really written, so
         // the row tests the leftover itself and not a size that runs too far.
         a.size = static_cast<int16_t>(4 * a.points.size() + 2);
         a.extra = "xy";
       },
       -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficRecordDesc d = Base();
    c.change(d);
    const std::string bytes = WriteTrafficRecord(d);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    CZVIDDataTMPEntity e;
    const int g = e.ReadGeometry(p, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(g, c.geometry);
    if (g != 0) {
      // Nothing decoded before the fault may remain, and there is no geometry for ReadStatus to
      // work on, so the row ends here.
      EXPECT_TRUE(Cleared(e));
      continue;
    }
    const int s = e.ReadStatus(p, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(s, c.status);
    if (s != 0) {
      // A bad status block also discards the geometry read just before, so a caller has to read
      // the geometry again before trying another status.
      EXPECT_TRUE(Cleared(e));
    }
  }
}

TEST_F(TrafficRecordTest, StatusMustMatchTheGeometrysTile) {
  const std::string g = WriteTrafficRecord(Base());
  TrafficRecordDesc other = Base();
  // One unit off the 30 in Base. Element and arc counts still match, so the bounds alone must
  // cause the refusal.
  other.right = 31;
  other.withGeometry = false;
  const std::string s = WriteTrafficRecord(other);
  CZVIDDataTMPEntity e;
  ASSERT_EQ(e.ReadGeometry(reinterpret_cast<const unsigned char*>(g.data()), static_cast<int64_t>(g.size())), 0);
  EXPECT_EQ(e.ReadStatus(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int64_t>(s.size())), -1);
  EXPECT_TRUE(Cleared(e));
  // Status without geometry read first has nothing to apply to.
  CZVIDDataTMPEntity empty;
  // These bytes hold a good status block of their own, and the same record passes once its
  // geometry has been read. ReadStatus doesn't fetch the missing geometry from it.
  EXPECT_EQ(empty.ReadStatus(reinterpret_cast<const unsigned char*>(g.data()), static_cast<int64_t>(g.size())), -1);
}

TEST_F(TrafficRecordTest, ElementArcTotalAbove16BitsIsRefused) {
  // 32,767 + 32,767 + 3 arcs of no points: 65,537 would wrap to 1.
  for (const int last : {1, 3}) {
    SCOPED_TRACE(last);
    TrafficRecordDesc d = Base();
    d.withStatus = false;
    TrafficElement big;
    // Spread over three groups because 32,767 is the most a signed 16-bit group count can hold;
    // only the element's total goes beyond that.
    for (const int count : {32767, 32767, last}) {
      TrafficGroup g = G(500, {});
      // Arcs without points are accepted, unlike a group without arcs, and they keep this large
      // record small.
      g.arcs.assign(static_cast<size_t>(count), TrafficArc{});
      big.groups.push_back(g);
    }
    d.elements = {big};
    const std::string bytes = WriteTrafficRecord(d);
    CZVIDDataTMPEntity e;
    const int r = e.ReadGeometry(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int64_t>(bytes.size()));
    // 65,535 is the most an element holds.
    EXPECT_EQ(r, last == 1 ? 0 : -1);
    if (r == 0) {
      EXPECT_EQ(e.GetElement(0).GetArcCount(), 65535);
    }
  }
}

TEST_F(TrafficRecordTest, ModelTilesReadWithStatusRecordsAtTwoAndFourBits) {
  peer_mapdata::TrafficModel model;
  for (const int bits : {2, 4}) {
    SCOPED_TRACE(bits);
    // The geometry record is made at 2 bits in both rounds, so the second round pairs it with a
    // 4-bit status record: the width has to come from the record that ReadStatus is given.
    const TrafficRecordDesc whole = model.Tile(12, 100, 51, 2);
    const std::string g = WriteTrafficRecord(whole);
    // Asks the model for the same tile again; the bounds and arc counts must repeat exactly, or
    // ReadStatus refuses the pair.
    TrafficRecordDesc status = model.Tile(12, 100, 51, bits);
    status.withGeometry = false;
    const std::string s = WriteTrafficRecord(status);
    CZVIDDataTMPEntity e;
    ASSERT_EQ(e.ReadGeometry(reinterpret_cast<const unsigned char*>(g.data()), static_cast<int64_t>(g.size())), 0);
    ASSERT_EQ(e.ReadStatus(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int64_t>(s.size())), 0);
    // Walks elements, groups and arcs in the order Styles reports them, taking the statuses from
    // the status record's description.
    std::vector<int> expected;
    for (const auto& el : status.elements)
      for (const auto& gr : el.groups)
        for (const auto& a : gr.arcs) expected.push_back(gr.styleId + a.status);
    EXPECT_EQ(Styles(e), expected);
  }
}

}  // namespace
}  // namespace traffic_records
