// Indoor descriptions against the decode budget: each shape that builds many
// times its bytes (block units, floor pairs that copy a long building id,
// outline elements) is read at its budget and refused one byte under it;
// over the default budget it is refused before anything is built. Outlines
// and the floor list keep room only for what they keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/tests/indoor_fixtures.h"
#include "testing/peers/mapdata/indoor_writer.h"

namespace idrbudgettest {

using namespace _zenmo_framework;
using idrtest::Exact;
using peer_mapdata::IdrDescription;
using peer_mapdata::IdrElement;
using peer_mapdata::IdrOutline;

const peer_mapdata::RecordSchema& Schema() {
  static peer_mapdata::RecordSchema schema;
  return schema;
}

void Varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}
void Nested(std::string& out, int field, const std::string& body) {
  Varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  Varint(out, body.size());
  out += body;
}

IdrDescription Base() {
  IdrDescription d;
  d.id = "00000000000000000042";
  d.defaultFloor = "F1";
  d.floorNames = {"F1"};
  IdrOutline o;
  IdrElement e;
  e.points = {{1, 2}, {3, 4}};
  o.elements = {e};
  d.outlines = {o};
  d.message = false;
  return d;
}

// A building message: its id, then the given fields.
std::string Message(const std::string& fields) {
  std::string m;
  Nested(m, 1, "00000000000000000042");
  return m + fields;
}

// n block units of the smallest form: 4 bytes each.
std::string BlockUnits(int n) {
  std::string fields;
  for (int i = 0; i < n; ++i) fields += std::string("\x22\x02\x08\x01", 4);
  return fields;
}

// One linked building whose id is idBytes long, with n floor pairs.
std::string LongIdPairs(int idBytes, int n) {
  std::string building, pair;
  Nested(building, 1, std::string(static_cast<size_t>(idBytes), 'L'));
  Nested(pair, 1, "F1");
  Nested(pair, 2, "F1");
  for (int i = 0; i < n; ++i) Nested(building, 3, pair);
  std::string fields;
  Nested(fields, 2, building);
  return fields;
}

// One floor whose block holds n point elements of no points.
IdrDescription EmptyElements(int n) {
  IdrDescription d = Base();
  IdrElement e;
  d.outlines[0].elements.assign(static_cast<size_t>(n), e);
  return d;
}

std::string Record(IdrDescription d) { return peer_mapdata::WriteIndoorDescription(d, Schema()); }

int ReadWithin(const std::string& record, int64_t budget, CZVDEBaseIDRDes* des) {
  Exact e(record);
  return des->Read(e.data(), e.size(), budget);
}

// The least budget a record reads within, found by halving: 0 when it does
// not read even at the default.
int64_t LeastBudget(const std::string& record) {
  CZVDEBaseIDRDes probe;
  if (ReadWithin(record, kRecordDecodeBudget, &probe) != static_cast<int>(record.size())) return 0;
  int64_t lo = 0, hi = kRecordDecodeBudget;
  while (lo + 1 < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    CZVDEBaseIDRDes des;
    (ReadWithin(record, mid, &des) == static_cast<int>(record.size()) ? hi : lo) = mid;
  }
  return hi;
}

struct Shape {
  const char* name;
  std::string small;  // a record of the shape
  std::string large;  // the same shape with more elements
  int64_t builtLarge;  // what the large one builds at least
};

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  {
    IdrDescription a = Base(), b = Base();
    a.rawMessage = Message(BlockUnits(1000));
    b.rawMessage = Message(BlockUnits(4000));
    shapes.push_back({"block units", Record(a), Record(b),
                      4000 * static_cast<int64_t>(sizeof(BlockIndex) + sizeof(IndoorBlockUnit))});
  }
  {
    IdrDescription a = Base(), b = Base();
    a.rawMessage = Message(LongIdPairs(2000, 100));
    b.rawMessage = Message(LongIdPairs(2000, 400));
    // Each pair's value copies the 2,000-byte id as 2-byte units.
    shapes.push_back({"floor pairs", Record(a), Record(b), 400 * 4000});
  }
  shapes.push_back({"outline elements", Record(EmptyElements(1000)), Record(EmptyElements(4000)),
                    4000 * static_cast<int64_t>(sizeof(CIDRFloorOutlineElement))});
  return shapes;
}

TEST(IndoorDescriptionBudget, EachShapeReadsAtItsBudgetAndIsRefusedUnder) {
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(s.name);
    CZVDEBaseIDRDes whole;
    ASSERT_EQ(ReadWithin(s.small, kRecordDecodeBudget, &whole), static_cast<int>(s.small.size()));
    const int64_t least = LeastBudget(s.small);
    ASSERT_GT(least, 0);

    CZVDEBaseIDRDes at;
    EXPECT_EQ(ReadWithin(s.small, least, &at), static_cast<int>(s.small.size()));
    EXPECT_EQ(at.m_arrBlockUnits.GetSize(), whole.m_arrBlockUnits.GetSize());
    EXPECT_EQ(at.m_arrFloorOutlines.GetSize(), whole.m_arrFloorOutlines.GetSize());

    // One byte under: refused and cleared, as a record that does not parse.
    CZVDEBaseIDRDes under;
    EXPECT_EQ(ReadWithin(s.small, least - 1, &under), 0);
    EXPECT_TRUE(under.m_strBuildingID.IsEmpty());
    EXPECT_EQ(under.m_arrFloorOutlines.GetSize(), 0);
    EXPECT_EQ(under.m_nFormat, 0);
    EXPECT_EQ(under.FindFloorLinks(CVString("00000000000000000042|F1")), nullptr);

    // The count follows the elements, and covers what they build.
    const int64_t large = LeastBudget(s.large);
    EXPECT_GT(large - least, 2 * (least - LeastBudget(Record(Base()))));
    EXPECT_GE(large, s.builtLarge);
  }
}

TEST(IndoorDescriptionBudget, ZlibBodiesCountWhatTheyInflateTo) {
  IdrDescription d = Base();
  d.rawMessage = Message(BlockUnits(2000));
  const std::string raw = Record(d);
  d.compress = true;
  const std::string packed = Record(d);
  ASSERT_LT(packed.size(), raw.size() / 4);
  const int64_t least = LeastBudget(raw);
  CZVDEBaseIDRDes at, under;
  EXPECT_EQ(ReadWithin(packed, least, &at), static_cast<int>(packed.size()));
  EXPECT_EQ(at.m_arrBlockUnits.GetSize(), 2000);
  EXPECT_EQ(ReadWithin(packed, least - 1, &under), 0);
}

// Floor pairs whose values copy a 64 KB building id: a record of under 1 MB
// would build gigabytes; it is refused at the default budget before any pair
// is made.
TEST(IndoorDescriptionBudget, PairsCopyingALongIdPastTheDefaultAreRefused) {
  IdrDescription d = Base();
  d.rawMessage = Message(LongIdPairs(65536, 60000));
  const std::string record = Record(d);
  ASSERT_LT(record.size(), 1u << 20);
  CZVDEBaseIDRDes des;
  EXPECT_EQ(ReadWithin(record, kRecordDecodeBudget, &des), 0);
  EXPECT_TRUE(des.m_strBuildingID.IsEmpty());
}

// Only kept elements and kept floors take room: an outline of dropped
// elements holds none, and a mix holds exactly its point lists.
TEST(IndoorDescriptionBudget, OutlinesAndFloorsKeepRoomOnlyForWhatTheyKeep) {
  IdrDescription d = Base();
  IdrElement attribute, other, odd, pts;
  attribute.type = 2;
  attribute.value = 5;
  other.type = 3;
  other.data = std::string(16, 'x');
  odd.points = {{1, 1}};
  odd.data = std::string(12, 'y');  // not a multiple of 8: dropped
  pts.points = {{7, 8}};
  IdrOutline dropped, mixed, broken;
  dropped.elements.assign(5000, other);
  dropped.elements.push_back(attribute);
  mixed.elements = {other, pts, odd, attribute, pts, other};
  broken.elements = {pts};
  broken.trailing = "zz";  // does not parse exactly: the floor is skipped
  d.floorNames = {"F1", "F2", "F3", "F4"};
  d.outlines = {dropped, broken, mixed, broken};
  const std::string record = Record(d);

  CZVDEBaseIDRDes des;
  ASSERT_EQ(ReadWithin(record, kRecordDecodeBudget, &des), static_cast<int>(record.size()));
  ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), 2);
  EXPECT_EQ(des.m_arrFloorOutlines.m_iMaxSize, 2);
  const CIDRFloorOutline& first = des.m_arrFloorOutlines[0];
  EXPECT_EQ(first.m_nAttribute, 5);
  EXPECT_EQ(first.m_arrElements.GetSize(), 0);
  EXPECT_EQ(first.m_arrElements.m_iMaxSize, 0);
  const CIDRFloorOutline& second = des.m_arrFloorOutlines[1];
  EXPECT_EQ(idrtest::Text(second.m_strName), "F3");
  ASSERT_EQ(second.m_arrElements.GetSize(), 2);
  EXPECT_EQ(second.m_arrElements.m_iMaxSize, 2);
  EXPECT_EQ(second.m_arrElements[1].m_arrPoints[0].x, 7);
}

}  // namespace idrbudgettest
