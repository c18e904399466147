// Indoor building descriptions: records raw and zlib, the building head,
// floor names and outlines, the building message with its links and block
// units, copies, and records whose sizes or counts lie.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/tests/indoor_fixtures.h"
#include "testing/peers/mapdata/indoor_writer.h"

namespace idrdestest {

using namespace _zenmo_framework;
using idrtest::Exact;
using idrtest::Text;
using peer_mapdata::IdrDescription;
using peer_mapdata::IdrElement;
using peer_mapdata::IdrOutline;

// Checks how a building's binary description is parsed into CZVDEBaseIDRDes. Most tests take the
// sound description from Base, change one part or give it a false size, encode it with
// WriteIndoorDescription and the shared Schema, and read the bytes back through ReadInto. A read
// returns the bytes it used, or 0 when a size or count cannot be true, while a fault inside one
// outline block or in the message costs only that part. Later tests cover copies, repeated reads
// into one object, large random records, and the floor-link map against one filled pair by pair.
const peer_mapdata::RecordSchema& Schema() {
  static peer_mapdata::RecordSchema schema;
  return schema;
}

// Leaves value and data unset. The large-record test relies on that to tell elements that are kept
// from attributes and from elements with raw bytes.
IdrElement Points(int16_t type, std::vector<std::pair<int32_t, int32_t>> pts) {
  IdrElement e;
  e.type = type;
  e.points = std::move(pts);
  return e;
}
// An element of type 2 carries a number instead of points. Reading puts the number into the
// floor's m_nAttribute and does not keep the element in the list.
IdrElement Attribute(uint16_t v) {
  IdrElement e;
  e.type = 2;
  e.value = v;
  return e;
}

// A sound description with its parts filled in, so that a test can spoil one of them and know what
// caused the result. Positions are in sixteenths: x16 = 160 reads back as 10.0 and the outline
// point {48, 64} as (3.0, 4.0).
IdrDescription Base() {
  IdrDescription d;
  d.version = 3;
  d.x16 = 160;
  d.y16 = 320;
  d.outline = {{16, 32}, {48, 64}};
  d.id = "00000000000000000042";
  d.indoorType = 2;
  d.defaultFloor = "F1";
  d.floorNames = {"F1", "F2", "B1"};
  for (int i = 0; i < 3; ++i) {
    IdrOutline o;
    o.elements = {Points(0, {{1, 2}, {3, 4}}), Attribute(static_cast<uint16_t>(i + 1))};
    d.outlines.push_back(o);
  }
  d.linkIds = {"00000000000000000043"};
  peer_mapdata::IdrLinkedBuilding l;
  l.id = "00000000000000000043";
  // Each pair goes from a floor of this building to one of the linked building, and becomes one
  // entry in the floor-link map.
  l.fromTo = {{std::string("F1"), std::string("F1")}, {std::string("F2"), std::string("#")}};
  d.links = {l};
  // A value, four indexes and a bound in the order top, bottom, left, right: 100, 50, 10, 20 reads
  // back as CVRect(10, 100, 20, 50). The bound of the whole description below uses the same order.
  d.blockUnits = {{9, 1, 2, 3, 4, 100, 50, 10, 20}};
  d.pair = std::make_pair(5, 6);
  d.bound = std::array<std::optional<int32_t>, 4>{400, 300, 100, 200};
  return d;
}

// Hands on what Read returns, the number of bytes used or 0 for a refusal, so callers can compare
// it with the record's length.
int ReadInto(CZVDEBaseIDRDes& des, const std::string& record) {
  Exact e(record);
  return des.Read(e.data(), e.size());
}

// A key that is not in the map gives an empty result, the same as a key with an empty list. The
// list stays in the description and is copied out as text, so the result survives a later read.
std::vector<std::string> Links(const CZVDEBaseIDRDes& des, const char* key) {
  std::vector<std::string> out;
  if (const CVArray<CVString>* l = des.FindFloorLinks(CVString(key)))
    for (int i = 0; i < l->GetSize(); ++i) out.push_back(Text((*l)[i]));
  return out;
}

TEST(IndoorDescription, ReadsEveryPartRawAndZlib) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "zlib" : "raw");
    IdrDescription d = Base();
    d.compress = compress;
    const std::string record = peer_mapdata::WriteIndoorDescription(d, Schema());
    CZVDEBaseIDRDes des;
    ASSERT_EQ(ReadInto(des, record), static_cast<int>(record.size()));
    EXPECT_EQ(des.m_nFormat, 1000);
    EXPECT_EQ(des.m_nVersion, 3);
    EXPECT_DOUBLE_EQ(des.m_dX, 10.0);
    EXPECT_DOUBLE_EQ(des.m_dY, 20.0);
    ASSERT_EQ(des.m_arrOutline.GetSize(), 2);
    EXPECT_DOUBLE_EQ(des.m_arrOutline[1].x, 3.0);
    EXPECT_DOUBLE_EQ(des.m_arrOutline[1].y, 4.0);
    EXPECT_EQ(Text(des.m_strBuildingID), "00000000000000000042");
    EXPECT_EQ(des.m_nIndoorType, 2);
    EXPECT_EQ(Text(des.m_strDefaultFloor), "F1");
    EXPECT_EQ(Text(des.m_strCurrentFloor), "F1");
    EXPECT_EQ(des.m_nFloorCount, 3);
    ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), 3);
    const char* names[3] = {"F1", "F2", "B1"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Text(des.m_arrFloorNames[i]), names[i]);
      EXPECT_EQ(Text(des.m_arrFloorOutlines[i].m_strName), names[i]);
      EXPECT_EQ(des.m_arrFloorOutlines[i].m_nAttribute, i + 1);
      // The floor was written with two elements; the attribute is not one of those kept.
      ASSERT_EQ(des.m_arrFloorOutlines[i].m_arrElements.GetSize(), 1);
      EXPECT_EQ(des.m_arrFloorOutlines[i].m_arrElements[0].m_arrPoints.GetSize(), 2);
    }
    EXPECT_EQ(des.m_nLinkCount, 1);
    ASSERT_EQ(des.m_arrLinkIDs.GetSize(), 1);
    EXPECT_EQ(Text(des.m_arrLinkIDs[0]), "00000000000000000043");
    ASSERT_EQ(des.m_arrBlockUnits.GetSize(), 1);
    const IndoorBlockUnit& u = des.m_arrBlockUnits[0];
    EXPECT_EQ(u.nValue, 9);
    EXPECT_EQ(u.nIndex[0], 1);
    EXPECT_EQ(u.nIndex[3], 4);
    EXPECT_EQ(u.rcBound, CVRect(10, 100, 20, 50));
    EXPECT_EQ(des.m_nPair[0], 5);
    EXPECT_EQ(des.m_nPair[1], 6);
    EXPECT_EQ(des.m_rcBound, CVRect(100, 400, 200, 300));
    // FindFloorLinks returns a pointer to a list the description holds, so the lock is kept while
    // the lists are used. Declared after des, the guard unlocks before des is destroyed.
    _zenmo_vi::CVMutexGuard guard(des.GetLinkMutex());
    // Keys are this building's id and floor joined by "|", values the linked building's id and
    // floor.
    EXPECT_EQ(Links(des, "00000000000000000042|F1"), std::vector<std::string>{"00000000000000000043|F1"});
    EXPECT_EQ(Links(des, "00000000000000000042|F2"), std::vector<std::string>{"00000000000000000043|#"});
  }
}

TEST(IndoorDescription, PartCases) {
  // change edits the description before it is written; bytes edits the finished record, for faults
  // made by cutting or patching it. check runs only for rows that are not refused.
  struct Row {
    const char* name;
    std::function<void(IdrDescription&)> change;
    std::function<void(std::string&)> bytes;
    int delta;  // expected result minus the record's length; 1 = refused
    std::function<void(const CZVDEBaseIDRDes&)> check;
  };
  auto keep = [](std::string&) {};
  auto nothing = [](const CZVDEBaseIDRDes&) {};
  // A delta of -1 is a read that worked but left one byte over. Read does not refuse that byte;
  // only the caller's comparison with the record's length can show it.
  const Row rows[] = {
      {"15 bytes", [](IdrDescription&) {}, [](std::string& b) { b.resize(15); }, 1, nothing},
      {"format 999", [](IdrDescription& d) { d.format = 999; }, keep, 1, nothing},
      {"c = n",
       [](IdrDescription& d) {
         d.compress = true;
         d.storedSize = 0;
       },
       [](std::string& b) {
         // Byte 8 starts the stored size and byte 12 the unpacked size. The low two bytes of the
         // second are copied over the first, so both claim the same size although the body is
         // packed. Two bytes are enough while the body is under 65,536 bytes.
         peer_mapdata::PatchI32(b, 8,
                                static_cast<int32_t>(static_cast<uint8_t>(b[12]) | static_cast<uint8_t>(b[13]) << 8));
       },
       1, nothing},
      {"one byte after the message", [](IdrDescription& d) { d.bodyTrailing = "x"; }, keep, -1, nothing},
      {"zlib, n past the cap",
       [](IdrDescription& d) {
         d.compress = true;
         d.rawSize = (16u << 20) + 1;
       },
       keep, 1, nothing},
      {"zlib, n + 1",
       [](IdrDescription& d) {
         d.compress = true;
         d.bodyTrailing = "ab";
       },
       [](std::string& b) {
         // Raises the claimed unpacked size by one, for instance 0x0123 to 0x0124, so the body
         // unpacks to fewer bytes than promised.
         peer_mapdata::PatchI32(
             b, 12, static_cast<int32_t>(static_cast<uint8_t>(b[12]) | static_cast<uint8_t>(b[13]) << 8) + 1);
       },
       1, nothing},
      {"zlib, stored bytes past the record", [](IdrDescription& d) { d.compress = true; },
       [](std::string& b) { b.pop_back(); }, 1, nothing},
      {"type-2 element of 4 bytes",
       [](IdrDescription& d) {
         IdrElement e;
         e.type = 2;
         e.data = std::string("\x05\0\0\0", 4);
         d.outlines[0].elements = {e};
       },
       keep, 0,
       [](const CZVDEBaseIDRDes& des) {
         ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), 3);
         // A value takes two bytes, so four are not read as one: the attribute stays 0 instead of
         // becoming 5, and the floor is kept.
         EXPECT_EQ(des.m_arrFloorOutlines[0].m_nAttribute, 0);
       }},
      {"12-byte point element dropped",
       [](IdrDescription& d) {
         IdrElement bad = Points(1, {{1, 2}});
         // A point takes 8 bytes and 12 is no multiple of that, so the whole element goes, its one
         // complete point included. The elements after it are still read.
         bad.data = std::string(12, '\x07');
         d.outlines[0].elements = {bad, Points(0, {{7, 8}}), Attribute(3)};
       },
       keep, 0,
       [](const CZVDEBaseIDRDes& des) {
         const CIDRFloorOutline& o = des.m_arrFloorOutlines[0];
         ASSERT_EQ(o.m_arrElements.GetSize(), 1);
         EXPECT_EQ(o.m_arrElements[0].m_nType, 0);
         // Floor points stay as written, unlike the building outline, whose numbers are divided by
         // 16.
         EXPECT_EQ(o.m_arrElements[0].m_arrPoints[0].x, 7);
         EXPECT_EQ(o.m_arrElements[0].m_arrPoints[0].y, 8);
         EXPECT_EQ(o.m_nAttribute, 3);
       }},
      {"element of length 0", [](IdrDescription& d) { d.outlines[1].elements = {Points(1, {})}; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) {
         // 0 is a multiple of 8, so the element is kept with no points.
         ASSERT_EQ(des.m_arrFloorOutlines[1].m_arrElements.GetSize(), 1);
         EXPECT_EQ(des.m_arrFloorOutlines[1].m_arrElements[0].m_arrPoints.GetSize(), 0);
       }},
      {"message without field 1", [](IdrDescription& d) { d.messageHasId = false; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) {
         // Without the id in field 1 nothing of the message is used, although its units, links,
         // pair and bound were all written.
         EXPECT_EQ(des.m_arrBlockUnits.GetSize(), 0);
         EXPECT_EQ(des.m_mapFloorLinks.GetCount(), 0);
         EXPECT_EQ(des.m_nPair[0], 0);
         EXPECT_TRUE(des.m_rcBound.IsRectNull());
         EXPECT_EQ(des.m_arrLinkIDs.GetSize(), 1);  // the binary list stays
       }},
      {"undecodable message",
       [](IdrDescription& d) {
         d.message = false;
         d.rawMessage = "\xff\xff\xff";
       },
       keep, 0,
       [](const CZVDEBaseIDRDes& des) {
         // Only the message is lost. The floors come from the binary part, and the result is still
         // the full length.
         EXPECT_EQ(des.m_arrFloorOutlines.GetSize(), 3);
         EXPECT_EQ(des.m_mapFloorLinks.GetCount(), 0);
       }},
      {"one from under two buildings",
       [](IdrDescription& d) {
         peer_mapdata::IdrLinkedBuilding a, b, anonymous;
         a.id = "A";
         a.fromTo = {{std::string("F1"), std::string("F3")}};
         anonymous.fromTo = {{std::string("F1"), std::string("F9")}};
         b.id = "B";
         b.fromTo = {{std::string("F1"), std::string("B2")},
                     {std::string("F2"), std::nullopt},
                     {std::nullopt, std::string("X")}};
         // The building without an id stands in the middle, to show that its pair F1 to F9 is
         // skipped and the building after it is still read.
         d.links = {a, anonymous, b};
       },
       keep, 0,
       [](const CZVDEBaseIDRDes& des) {
         EXPECT_EQ(Links(des, "00000000000000000042|F1"), (std::vector<std::string>{"A|F3", "B|B2"}));
         // Absent strings read as empty.
         EXPECT_EQ(Links(des, "00000000000000000042|F2"), (std::vector<std::string>{"B|"}));
         EXPECT_EQ(Links(des, "00000000000000000042|"), (std::vector<std::string>{"B|X"}));
         EXPECT_EQ(des.m_mapFloorLinks.GetCount(), 3);
       }},
      {"fewer names than outlines", [](IdrDescription& d) { d.floorNames = {"F1"}; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) {
         ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), 3);
         // Names go to outlines by position, and outlines beyond the last name get an empty one.
         EXPECT_EQ(Text(des.m_arrFloorOutlines[0].m_strName), "F1");
         EXPECT_EQ(Text(des.m_arrFloorOutlines[2].m_strName), "");
       }},
      {"names with an empty last", [](IdrDescription& d) { d.nameText = "F1||"; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) { EXPECT_EQ(des.m_arrFloorNames.GetSize(), 3); }},
      {"empty name text", [](IdrDescription& d) { d.nameText = ""; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) { EXPECT_EQ(des.m_arrFloorNames.GetSize(), 1); }},
      {"outline block that does not parse is skipped", [](IdrDescription& d) { d.outlines[1].trailing = "zz"; }, keep,
       0,
       [](const CZVDEBaseIDRDes& des) {
         ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), 2);
         // The third outline keeps the third name: a skipped block uses up its name, so F2 does
         // not slide down to it.
         EXPECT_EQ(Text(des.m_arrFloorOutlines[1].m_strName), "B1");
       }},
      // Lying sizes and counts.
      {"L negative", [](IdrDescription& d) { d.outlineBytes = -8; }, keep, 1, nothing},
      {"L past the body", [](IdrDescription& d) { d.outlineBytes = 1 << 20; }, keep, 1, nothing},
      {"T negative", [](IdrDescription& d) { d.messageBytes = -1; }, keep, 1, nothing},
      {"T past the body", [](IdrDescription& d) { d.messageBytes = INT32_MAX; }, keep, 1, nothing},
      {"K negative", [](IdrDescription& d) { d.linkCount = -1; }, keep, 1, nothing},
      {"K past the body", [](IdrDescription& d) { d.linkCount = 100; }, keep, 1, nothing},
      {"F negative", [](IdrDescription& d) { d.floorCount = -3; }, keep, 1, nothing},
      {"F past the body", [](IdrDescription& d) { d.floorCount = 30000; }, keep, 1, nothing},
      {"N past the body", [](IdrDescription& d) { d.nameBytes = 60000; }, keep, 1, nothing},
      {"block size negative", [](IdrDescription& d) { d.outlines[0].size = -4; }, keep, 1, nothing},
      {"block sizes summing past the body", [](IdrDescription& d) { d.outlines[2].size = INT32_MAX; }, keep, 1,
       nothing},
      {"element length negative", [](IdrDescription& d) { d.outlines[0].elements[0].length = -16; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) { EXPECT_EQ(des.m_arrFloorOutlines.GetSize(), 2); }},
      {"element count past its block", [](IdrDescription& d) { d.outlines[0].count = 40; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) { EXPECT_EQ(des.m_arrFloorOutlines.GetSize(), 2); }},
      {"element count 0", [](IdrDescription& d) { d.outlines[0].count = 0; }, keep, 0,
       [](const CZVDEBaseIDRDes& des) { EXPECT_EQ(des.m_arrFloorOutlines.GetSize(), 2); }},
      {"head past the body",
       [](IdrDescription& d) {
         d.message = false;
         d.floorNames.clear();
         d.outlines.clear();
         d.linkIds.clear();
       },
       [](std::string& b) { b.resize(16 + 12 + 16 + 73); }, 1, nothing},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    IdrDescription d = Base();
    r.change(d);
    std::string record = peer_mapdata::WriteIndoorDescription(d, Schema());
    r.bytes(record);
    CZVDEBaseIDRDes des;
    const int got = ReadInto(des, record);
    // A refusal returns 0 and leaves no building, floor or link behind, even when the false size
    // comes after parts that had read well.
    if (r.delta == 1) {
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(des.m_strBuildingID.IsEmpty());
      EXPECT_EQ(des.m_arrFloorOutlines.GetSize(), 0);
      EXPECT_EQ(des.m_mapFloorLinks.GetCount(), 0);
      continue;
    }
    EXPECT_EQ(got, static_cast<int>(record.size()) + r.delta);
    r.check(des);
  }
  CZVDEBaseIDRDes des;
  EXPECT_EQ(des.Read(nullptr, 20), 0);
  EXPECT_EQ(des.Read(reinterpret_cast<const unsigned char*>("x"), 0), 0);
}

TEST(IndoorDescription, OutlineBlockChecksItsHeadsFirst) {
  // E = 3 needs 2 + 18 bytes of heads; 18 bytes pass a check of 6E alone.
  std::string block("\x03\x00", 2);
  block.append(16, '\0');
  Exact e(block);
  CIDRFloorOutline o;
  EXPECT_EQ(o.Read(e.data(), e.size()), 0);
  // One byte is too short for the two-byte element count.
  Exact one(std::string("\x01", 1));
  EXPECT_EQ(o.Read(one.data(), one.size()), 0);
  CIDRFloorOutlineElement el;
  EXPECT_EQ(el.ReadValue(reinterpret_cast<const unsigned char*>("\x01"), 1), 0);
  // Twelve bytes hold one whole point, so 8 is returned and the last four are left. A result short
  // of the length marks an element whose size is no multiple of 8.
  EXPECT_EQ(el.ReadPoints(reinterpret_cast<const unsigned char*>("0123456789ab"), 12), 8);
  EXPECT_EQ(el.m_arrPoints.GetSize(), 1);
  el.Clear();
  EXPECT_EQ(el.m_nType, -1);
  EXPECT_EQ(el.m_arrPoints.GetSize(), 0);
}

TEST(IndoorDescription, CopyAssignClearAndAppend) {
  const std::string record = peer_mapdata::WriteIndoorDescription(Base(), Schema());
  // On the heap so that it can be deleted before the copies are checked; a copy that shared its
  // arrays with the original would then read freed memory.
  auto* des = new CZVDEBaseIDRDes();
  ASSERT_GT(ReadInto(*des, record), 0);
  // Differs from the default F1, so a copy that reset the current floor would be noticed.
  des->m_strCurrentFloor = "F2";
  CZVDEBaseIDRDes copy(*des);
  CZVDEBaseIDRDes assigned;
  assigned = *des;
  delete des;
  for (const CZVDEBaseIDRDes* c : {&copy, &assigned}) {
    EXPECT_EQ(Text(c->m_strBuildingID), "00000000000000000042");
    EXPECT_EQ(Text(c->m_strCurrentFloor), "F2");
    ASSERT_EQ(c->m_arrFloorOutlines.GetSize(), 3);
    EXPECT_EQ(c->m_arrFloorOutlines[2].m_arrElements[0].m_arrPoints.GetSize(), 2);
    EXPECT_EQ(c->m_arrOutline.GetSize(), 2);
    EXPECT_EQ(c->m_mapFloorLinks.GetCount(), 0);  // never copied
  }
  // The copy constructor leaves out block units, link ids and the pair, while assignment takes
  // them over. The two are not interchangeable.
  EXPECT_EQ(copy.m_arrBlockUnits.GetSize(), 0);
  EXPECT_EQ(copy.m_arrLinkIDs.GetSize(), 0);
  EXPECT_EQ(copy.m_nPair[0], 0);
  EXPECT_EQ(assigned.m_arrBlockUnits.GetSize(), 1);
  EXPECT_EQ(assigned.m_arrLinkIDs.GetSize(), 1);
  EXPECT_EQ(assigned.m_nPair[1], 6);
  EXPECT_EQ(assigned.m_rcBound, CVRect(100, 400, 200, 300));

  // Clear keeps links and block units; a second read appends to them.
  CZVDEBaseIDRDes twice;
  ASSERT_GT(ReadInto(twice, record), 0);
  twice.Clear();
  EXPECT_TRUE(twice.m_strBuildingID.IsEmpty());
  // The floor-link map is emptied, unlike the link ids. To read a record without old entries, use
  // a new object.
  EXPECT_EQ(twice.m_mapFloorLinks.GetCount(), 0);
  EXPECT_EQ(twice.m_arrBlockUnits.GetSize(), 1);
  ASSERT_GT(ReadInto(twice, record), 0);
  EXPECT_EQ(twice.m_arrBlockUnits.GetSize(), 2);
  EXPECT_EQ(twice.m_arrLinkIDs.GetSize(), 2);
}

// Comparing raw with zlib alone would pass if both were wrong in the same way, so id, x and floor
// names are also checked against the generator.
TEST(IndoorDescription, GeneratedRecordsReadEqualRawAndZlib) {
  const peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(9, 4);
  for (const auto& b : city.buildings) {
    SCOPED_TRACE(b.id);
    IdrDescription d = b.description;
    d.compress = false;
    const std::string raw = peer_mapdata::WriteIndoorDescription(d, Schema());
    d.compress = true;
    const std::string packed = peer_mapdata::WriteIndoorDescription(d, Schema());
    CZVDEBaseIDRDes a, z;
    ASSERT_EQ(ReadInto(a, raw), static_cast<int>(raw.size()));
    ASSERT_EQ(ReadInto(z, packed), static_cast<int>(packed.size()));
    EXPECT_EQ(Text(a.m_strBuildingID), b.id);
    EXPECT_EQ(Text(z.m_strBuildingID), b.id);
    EXPECT_EQ(a.m_dX, z.m_dX);
    EXPECT_EQ(a.m_dX, b.x);
    EXPECT_EQ(a.m_nIndoorType, z.m_nIndoorType);
    ASSERT_EQ(a.m_arrFloorOutlines.GetSize(), static_cast<int>(b.floors.size()));
    ASSERT_EQ(z.m_arrFloorOutlines.GetSize(), a.m_arrFloorOutlines.GetSize());
    for (int i = 0; i < a.m_arrFloorOutlines.GetSize(); ++i) {
      EXPECT_EQ(Text(a.m_arrFloorOutlines[i].m_strName), b.floors[i]);
      EXPECT_EQ(a.m_arrFloorOutlines[i].m_nAttribute, z.m_arrFloorOutlines[i].m_nAttribute);
      EXPECT_EQ(a.m_arrFloorOutlines[i].m_arrElements.GetSize(), 2);
    }
    ASSERT_EQ(a.m_arrBlockUnits.GetSize(), z.m_arrBlockUnits.GetSize());
    // At least one unit, so the comparison above is not between two empty arrays.
    EXPECT_GE(a.m_arrBlockUnits.GetSize(), 1);
    EXPECT_EQ(a.m_mapFloorLinks.GetCount(), static_cast<int>(b.floors.size()));
    EXPECT_EQ(z.m_mapFloorLinks.GetCount(), a.m_mapFloorLinks.GetCount());
    const std::string key = b.id + "|F1";
    EXPECT_EQ(Links(a, key.c_str()), Links(z, key.c_str()));
    EXPECT_EQ(Links(a, key.c_str()).size(), 1u);
  }
}

// Records larger than the array's automatic growth step covers (8,192
// elements): each part read back as the description that wrote it, raw and
// zlib, and a second read into the same description appends its links and
// block units after the first's.
TEST(IndoorDescription, SeededLargeRecordsReadAsWritten) {
  // points is the size of one extra element on the first floor, and elements counts the random
  // elements of that floor. The others are list lengths, except that pairs is used twice, once for
  // each shape of link.
  struct Row {
    uint32_t seed;
    int outline, points, elements, names, floors, units, pairs;
  };
  // The first row takes each varied list but the floors past 8,192 entries; the second does it
  // with the floors, nearly all of them without a name.
  const Row rows[] = {
      {1, 9000, 9000, 9000, 9000, 3, 9000, 9000},
      {2, 20000, 3, 4, 1, 9000, 2, 3},  // many floors, each one small block
      {3, 0, 0, 0, 0, 0, 0, 0},         // every list empty
  };
  for (const Row& row : rows) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << row.seed << (compress ? " zlib" : " raw"));
      // Seeded anew for raw and for zlib, so both write the same description.
      std::mt19937 rnd(row.seed);
      auto any = [&rnd] { return static_cast<int32_t>(rnd()); };
      IdrDescription d = Base();
      d.compress = compress;
      d.outline.clear();
      for (int i = 0; i < row.outline; ++i) d.outline.push_back({any(), any()});
      // Names: the text holds row.names pieces, some of them empty.
      d.floorNames.clear();
      for (int i = 0; i < row.names; ++i) d.floorNames.push_back(rnd() % 4 ? "N" + std::to_string(i % 100) : "");
      d.outlines.clear();
      std::vector<int> keptPerFloor;
      for (int f = 0; f < row.floors; ++f) {
        IdrOutline o;
        int kept = 0;
        // Later floors get 1 to 3 elements and never 0, since a block with a count of 0 is skipped
        // and the floors after it would be checked against the wrong ones.
        const int elements = f == 0 ? row.elements : 1 + static_cast<int>(rnd() % 3);
        for (int e = 0; e < elements; ++e) {
          // 0 is an attribute, 1 an element to be dropped, 2 and 3 are kept with types 0 and 1.
          // Only the last two are counted in kept.
          const int kind = static_cast<int>(rnd() % 4);
          if (kind == 0) {
            o.elements.push_back(Attribute(static_cast<uint16_t>(rnd())));
          } else if (kind == 1) {
            IdrElement off;  // not a multiple of 8: dropped
            off.type = 1;
            off.data = std::string(1 + rnd() % 7, 'x');
            o.elements.push_back(off);
          } else {
            std::vector<std::pair<int32_t, int32_t>> pts(rnd() % 3);
            for (auto& p : pts) p = {any(), any()};
            o.elements.push_back(Points(static_cast<int16_t>(kind - 2), pts));
            ++kept;
          }
        }
        if (f == 0 && row.points > 0) {
          // 9000 points make an element of 72,000 bytes, too long for a sixteen-bit length.
          std::vector<std::pair<int32_t, int32_t>> pts(static_cast<size_t>(row.points));
          for (auto& p : pts) p = {any(), any()};
          o.elements.push_back(Points(0, pts));
          ++kept;
        }
        d.outlines.push_back(o);
        keptPerFloor.push_back(kept);
      }
      d.blockUnits.clear();
      for (int i = 0; i < row.units; ++i) {
        std::array<int32_t, 9> u;
        for (int32_t& v : u) v = any();
        d.blockUnits.push_back(u);
      }
      // One floor with many linked floors, and as many floors with one each.
      peer_mapdata::IdrLinkedBuilding l;
      l.id = "00000000000000000043";
      // For 9000 pairs F1 collects 9000 linked floors in one list and K0 to K8999 get one each:
      // 18,000 entries under 9001 keys.
      for (int i = 0; i < row.pairs; ++i) {
        l.fromTo.push_back({std::string("F1"), "T" + std::to_string(i)});
        l.fromTo.push_back({"K" + std::to_string(i), std::string("#")});
      }
      d.links = {l};
      const std::string record = peer_mapdata::WriteIndoorDescription(d, Schema());
      CZVDEBaseIDRDes des;
      ASSERT_EQ(ReadInto(des, record), static_cast<int>(record.size()));

      ASSERT_EQ(des.m_arrOutline.GetSize(), row.outline);
      for (int i = 0; i < row.outline; ++i) {
        // Exact comparison works here: 0.0625 is a power of two, and a 32-bit number times it fits
        // a double without rounding.
        ASSERT_EQ(des.m_arrOutline[i].x, d.outline[i].first * 0.0625) << i;
        ASSERT_EQ(des.m_arrOutline[i].y, d.outline[i].second * 0.0625) << i;
      }
      // The writer joins the names with "|": an empty list is one empty name.
      const size_t names = d.floorNames.empty() ? 1 : d.floorNames.size();
      ASSERT_EQ(des.m_arrFloorNames.GetSize(), static_cast<int>(names));
      for (size_t i = 0; i < d.floorNames.size(); ++i) ASSERT_EQ(Text(des.m_arrFloorNames[i]), d.floorNames[i]) << i;
      ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), row.floors);
      for (int f = 0; f < row.floors; ++f) {
        const CIDRFloorOutline& o = des.m_arrFloorOutlines[f];
        EXPECT_EQ(Text(o.m_strName), f < static_cast<int>(d.floorNames.size()) ? d.floorNames[f] : "");
        ASSERT_EQ(o.m_arrElements.GetSize(), keptPerFloor[f]) << f;
        // The kept elements in order, each with its points.
        int k = 0;
        uint16_t attribute = 0;
        for (const IdrElement& e : d.outlines[f].elements) {
          // The last attribute on a floor wins, as each one overwrites the value before it.
          if (e.value) attribute = *e.value;
          if (e.data || e.value) continue;
          const CIDRFloorOutlineElement& got = o.m_arrElements[k++];
          ASSERT_EQ(got.m_nType, e.type);
          ASSERT_EQ(got.m_nLength, static_cast<int>(8 * e.points.size()));
          ASSERT_EQ(got.m_arrPoints.GetSize(), static_cast<int>(e.points.size()));
          for (size_t p = 0; p < e.points.size(); ++p) {
            ASSERT_EQ(got.m_arrPoints[p].x, e.points[p].first);
            ASSERT_EQ(got.m_arrPoints[p].y, e.points[p].second);
          }
        }
        // Read back as signed: 40000 written becomes 40000 - 65536 = -25536.
        EXPECT_EQ(o.m_nAttribute, static_cast<int16_t>(attribute));
      }
      for (int read = 1; read <= 2; ++read) {
        ASSERT_EQ(des.m_arrBlockUnits.GetSize(), read * row.units);
        for (int i = 0; i < row.units; ++i) {
          // After the second read the units of the first are still in front, so the new ones start
          // at index row.units, which is 9000 in the first row.
          const IndoorBlockUnit& u = des.m_arrBlockUnits[(read - 1) * row.units + i];
          const auto& w = d.blockUnits[static_cast<size_t>(i)];
          ASSERT_EQ(u.nValue, w[0]);
          ASSERT_EQ(u.nIndex[3], w[4]);
          ASSERT_EQ(u.rcBound.right, w[8]);
        }
        // One key for F1 and one for each K name. The number is the same after both reads because
        // the map is rebuilt.
        ASSERT_EQ(des.m_mapFloorLinks.GetCount(), row.pairs == 0 ? 0 : row.pairs + 1);
        const std::vector<std::string> many = Links(des, "00000000000000000042|F1");
        ASSERT_EQ(many.size(), static_cast<size_t>(row.pairs));
        for (int i = 0; i < row.pairs; ++i) ASSERT_EQ(many[i], "00000000000000000043|T" + std::to_string(i));
        for (int i = 0; i < row.pairs; i += 997) {
          const std::string key = "00000000000000000042|K" + std::to_string(i);
          EXPECT_EQ(Links(des, key.c_str()), std::vector<std::string>{"00000000000000000043|#"});
        }
        if (read == 1) {
          // The second read clears the floor links and appends the units.
          ASSERT_EQ(ReadInto(des, record), static_cast<int>(record.size()));
        }
      }
      ASSERT_EQ(des.m_arrOutline.GetSize(), row.outline);
    }
  }
}

// Floors named so that their keys share one text hash ("a~" and "b]" hash
// alike), plain floors, repeats, and entries without a linked id or a floor:
// the floor-link map holds the same keys in the same walk order with the
// same lists as the map filled the way it was before (a lookup in the map
// for every pair, then a set and a growth for a new key).
TEST(IndoorDescription, FloorLinksOfOneHashKeepEveryResult) {
  int cases = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed, ++cases) {
    SCOPED_TRACE(seed);
    std::mt19937 rnd(seed);
    IdrDescription d = Base();
    d.compress = seed % 3 == 0;
    d.links.clear();
    const int buildings = 1 + static_cast<int>(rnd() % 4);
    // Eight of the 400 seeds allow up to 3000 pairs a building, which makes the map grow much
    // further.
    const int most = seed % 50 == 0 ? 3000 : 60;
    std::vector<std::string> floors;
    for (int b = 0; b < buildings; ++b) {
      peer_mapdata::IdrLinkedBuilding l;
      // About one building in eight has no id; its pairs must not reach the map.
      if (rnd() % 8 != 0) l.id = "000000000000000000" + std::to_string(50 + b);
      const int pairs = static_cast<int>(rnd() % (most + 1));
      for (int k = 0; k < pairs; ++k) {
        std::optional<std::string> from;
        const unsigned kind = rnd() % 10;
        if (kind < 5) {
          std::string f;
          // In a hash that multiplies by 33 and adds, "a~" gives 97 * 33 + 126 = 3327 and "b]"
          // gives 98 * 33 + 93 = 3327. Twelve such pieces make 4096 different names with one hash.
          for (int bit = 0; bit < 12; ++bit) f += rnd() % 2 ? "a~" : "b]";
          from = f;
        } else if (kind < 7) {
          from = "F" + std::to_string(rnd() % 40);
        } else if (kind < 9 && !floors.empty()) {
          from = floors[rnd() % floors.size()];
        }  // else absent: reads as empty
        if (from) floors.push_back(*from);
        std::optional<std::string> to;
        // An empty entry (no floor, or no id and no floors) leaves the whole
        // message unread: not what this test is about.
        if (rnd() % 6 != 0 || !from) to = rnd() % 4 ? "T" + std::to_string(rnd() % 9) : "#";
        l.fromTo.push_back({from, to});
      }
      if (!l.id && l.fromTo.empty()) l.id = "00000000000000000049";  // an empty entry, as above
      d.links.push_back(l);
    }
    const std::string record = peer_mapdata::WriteIndoorDescription(d, Schema());
    CZVDEBaseIDRDes des;
    ASSERT_EQ(ReadInto(des, record), static_cast<int>(record.size()));

    CVMapStringToPtr old(10);
    // The map holds bare pointers, so the lists need an owner that keeps them until the comparison
    // is over.
    std::vector<std::unique_ptr<CVArray<CVString>>> owned;
    const CVString self("00000000000000000042");
    for (const auto& l : d.links) {
      if (!l.id) continue;
      for (const auto& [from, to] : l.fromTo) {
        const CVString key = self + "|" + CVString(from.value_or("").c_str());
        const CVString value = CVString(l.id->c_str()) + "|" + CVString(to.value_or("").c_str());
        void* list = nullptr;
        if (!old.Lookup(key.GetString(), list)) {
          owned.push_back(std::make_unique<CVArray<CVString>>());
          list = owned.back().get();
          old.SetAt(key.GetString(), list);
          // Walk order depends on the table size and on how it grew, so this map grows after each
          // new key to give the order the read one must match.
          old.GrowToFit();
        }
        static_cast<CVArray<CVString>*>(list)->Add(value);
      }
    }
    ASSERT_EQ(des.m_arrBlockUnits.GetSize(), 1);  // the message was read
    ASSERT_EQ(des.m_mapFloorLinks.GetCount(), old.GetCount());
    ASSERT_EQ(des.m_mapFloorLinks.GetHashTableSize(), old.GetHashTableSize());
    _zenmo_vi::POSITION a = des.m_mapFloorLinks.GetStartPosition();
    _zenmo_vi::POSITION b = old.GetStartPosition();
    while (a != nullptr && b != nullptr) {
      const unsigned short* ka = nullptr;
      const unsigned short* kb = nullptr;
      void* va = nullptr;
      void* vb = nullptr;
      des.m_mapFloorLinks.GetNextAssoc(a, ka, va);
      old.GetNextAssoc(b, kb, vb);
      ASSERT_EQ(Text(CVString(ka)), Text(CVString(kb)));
      const auto* la = static_cast<CVArray<CVString>*>(va);
      const auto* lb = static_cast<CVArray<CVString>*>(vb);
      ASSERT_EQ(la->GetSize(), lb->GetSize());
      for (int i = 0; i < la->GetSize(); ++i) ASSERT_EQ(Text((*la)[i]), Text((*lb)[i]));
      // Looking the key up must lead to the very list met in the walk, also among keys with one
      // hash.
      EXPECT_EQ(des.FindFloorLinks(CVString(ka)), la);
    }
    EXPECT_TRUE(a == nullptr && b == nullptr);
  }
  EXPECT_EQ(cases, 400);
}

// A count that the body cannot hold is refused before anything is sized.
TEST(IndoorDescription, BulkCountsBeyondTheBodyRefused) {
  struct Row {
    const char* name;
    std::function<void(IdrDescription&)> change;
  };
  // 0x7ffffff8 is a multiple of 8, so it could be a list of whole points and only the length of
  // the body speaks against it.
  const Row rows[] = {
      {"outline bytes past the body", [](IdrDescription& d) { d.outlineBytes = 0x7ffffff8; }},
      {"floor count past the size list", [](IdrDescription& d) { d.floorCount = 32767; }},
      {"name bytes past the body", [](IdrDescription& d) { d.nameBytes = 65535; }},
      {"message bytes past the body", [](IdrDescription& d) { d.messageBytes = 0x7fffffff; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    IdrDescription d = Base();
    r.change(d);
    const std::string record = peer_mapdata::WriteIndoorDescription(d, Schema());
    CZVDEBaseIDRDes des;
    EXPECT_EQ(ReadInto(des, record), 0);
    EXPECT_EQ(des.m_arrOutline.GetSize(), 0);
    EXPECT_EQ(des.m_arrFloorNames.GetSize(), 0);
    EXPECT_EQ(des.m_arrFloorOutlines.GetSize(), 0);
    EXPECT_TRUE(des.m_strBuildingID.IsEmpty());
  }
  // An outline block whose element heads do not fit is skipped; its floor
  // name goes to no outline.
  IdrDescription d = Base();
  // 65,535 heads of 6 bytes and the 2-byte count need 393,212 bytes, far more than the block
  // holds.
  d.outlines[1].count = 65535;
  const std::string record = peer_mapdata::WriteIndoorDescription(d, Schema());
  CZVDEBaseIDRDes des;
  ASSERT_EQ(ReadInto(des, record), static_cast<int>(record.size()));
  ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), 2);
  EXPECT_EQ(Text(des.m_arrFloorOutlines[1].m_strName), "B1");
}

}  // namespace idrdestest
