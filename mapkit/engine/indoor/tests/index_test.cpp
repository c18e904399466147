// Indoor data file readers: the header and its layer records, the layer
// header, tables, indoor and floors units, data blocks, and copies.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "mapkit/engine/indoor/tests/indoor_fixtures.h"
#include "testing/peers/mapdata/indoor_writer.h"

namespace idrindextest {

using namespace _zenmo_framework;
using idrtest::Exact;
using idrtest::Text;
using peer_mapdata::IdrDat;
using peer_mapdata::IdrLayer;

// Builds indoor data files in memory, has the readers parse them, and checks return values, fields
// and lookups. A reader here returns the number of bytes it took and 0 when it refuses. The layer
// and unit readers go in two steps, head first and then a table whose size the head fixes; the
// plain index tables get their size from Allocate instead. Rows in the table-driven tests mostly
// change one thing in a good input, so a failing row points at one rule. The copy checks alter,
// clear or delete one object and then read the other.
IdrDat TwoLayers() {
  IdrDat d;
  // Order is left, bottom, right, top. The rows below break left < right through entries 0 and 2,
  // and bottom < top through 1 and 3.
  d.index = {1000, 2000, 9000, 8000};
  d.lowLevel = 17;
  d.highLevel = 21;
  IdrLayer a, b;
  // The two records hold 2 + 3 levels, which is exactly the span 17 to 21, so every level in the
  // range has one record.
  a.levelCount = 2;
  a.precision = 20;
  b.levelCount = 3;
  b.precision = 18;
  d.layers = {a, b};
  return d;
}

// Covers the rules a header must meet to be taken: magic, layer count, level counts, index
// rectangle and level order. A good header always takes 256 bytes, even with no layers.
TEST(IndoorHeader, ReadTable) {
  struct Row {
    const char* name;
    // Applied to a fresh TwoLayers() for each row, so changes never add up between rows.
    std::function<void(IdrDat&)> change;
    int result;
  };
  const Row rows[] = {
      {"two layers", [](IdrDat&) {}, 256},
      {"magic with zeros", [](IdrDat& d) { d.magic = std::string("ZENMO\0\0\0", 8); }, 256},
      {"magic ends at its first zero", [](IdrDat& d) { d.magic = std::string("ZENMO\0XY", 8); }, 256},
      {"magic with more letters", [](IdrDat& d) { d.magic = "ZENMOX"; }, 0},
      {"magic filling the field", [](IdrDat& d) { d.magic = "ZENMOZENMOZENMOZ"; }, 0},
      {"other magic", [](IdrDat& d) { d.magic = "ZENMA"; }, 0},
      {"count 0", [](IdrDat& d) { d.layers.clear(); }, 256},
      {"level count 0", [](IdrDat& d) { d.layers[0].levelCount = 0; }, 0},
      {"left = right", [](IdrDat& d) { d.index[2] = d.index[0]; }, 0},
      {"bottom > top", [](IdrDat& d) { std::swap(d.index[1], d.index[3]); }, 0},
      {"levels inverted", [](IdrDat& d) { d.lowLevel = 22; }, 0},
      {"count above the highest level", [](IdrDat& d) { d.highLevel = 1, d.lowLevel = 1; }, 0},
      {"count 16",
       [](IdrDat& d) {
         // Sets only the written count; the layer list still has two records. 16 is refused where
         // 15 below is taken.
         d.layerCount = 16;
         // Keeps the count under the highest level, so that rule is not the one that refuses this
         // row.
         d.highLevel = 40;
       },
       0},
      {"count 15",
       [](IdrDat& d) {
         d.layers.resize(15);
         d.highLevel = 40;
       },
       256},
      {"count -1", [](IdrDat& d) { d.layerCount = -1; }, 0},
      {"count 65535",
       [](IdrDat& d) {
         d.layerCount = 65535;
         // Equal to the count, so the count is not above the highest level and has to be refused
         // for its size.
         d.highLevel = 65535;
       },
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    IdrDat d = TwoLayers();
    r.change(d);
    const std::string bytes = peer_mapdata::WriteIndoorDat(d).substr(0, 256);
    Exact e(bytes);
    CZVDEIDRInfo info;
    EXPECT_EQ(info.Read(e.data(), e.size()), r.result);
    if (r.result == 0) {
      // A refused header must not leave half-read values behind: the count and the highest level
      // both read as zero.
      EXPECT_EQ(info.GetLayerCount(), 0);
      EXPECT_EQ(info.m_nHighLevel, 0);
    }
  }
  const std::string bytes = peer_mapdata::WriteIndoorDat(TwoLayers());
  // One byte short of the 256-byte header. The null read after it claims 300 bytes, so the size
  // alone would pass and the pointer decides.
  Exact shortHead(bytes.substr(0, 255));
  CZVDEIDRInfo info;
  EXPECT_EQ(info.Read(shortHead.data(), shortHead.size()), 0);
  EXPECT_EQ(info.Read(nullptr, 300), 0);
}

// Levels are handed out from the last record upwards. With low level 17, record 1 (3 levels)
// starts at 17 and serves 17 to 19; record 0 (2 levels) starts at 17 + 3 = 20 and serves 20 and
// 21.
TEST(IndoorHeader, LayersServeLevelsFromTheLastRecord) {
  IdrDat one = TwoLayers();
  one.layers.resize(1);
  one.layers[0].levelCount = 5;
  one.packageId = 42;
  one.dataVersion = 9;
  Exact e1(peer_mapdata::WriteIndoorDat(one).substr(0, 256));
  CZVDEIDRInfo info;
  ASSERT_EQ(info.Read(e1.data(), e1.size()), 256);
  EXPECT_EQ(info.m_nPackageID, 42);
  EXPECT_EQ(info.m_nDataVersion, 9);
  EXPECT_EQ(info.m_nIndexLeft, 1000);
  EXPECT_EQ(info.m_nIndexTop, 8000);
  int index = -1, start = 0, precision = 0;
  for (int level = 17; level <= 21; ++level) {
    ASSERT_EQ(info.FindLayer(level, &index, &start, &precision), 1) << level;
    EXPECT_EQ(index, 0);
    EXPECT_EQ(start, 17);
  }
  ASSERT_EQ(info.FindLayer(25, &index, &start, &precision), 1);  // clamped to 21
  EXPECT_EQ(index, 0);

  Exact e2(peer_mapdata::WriteIndoorDat(TwoLayers()).substr(0, 256));
  // Reads into the object that already holds the one-layer header; the lookups below must see only
  // the new records.
  ASSERT_EQ(info.Read(e2.data(), e2.size()), 256);
  struct Want {
    int level, index, start, precision;
  };
  // 16 and 30 lie outside 17 to 21 and are clamped to the nearest end, so they give record 1 and
  // record 0 instead of failing.
  for (const Want& w : {Want{16, 1, 17, 18}, Want{17, 1, 17, 18}, Want{19, 1, 17, 18}, Want{20, 0, 20, 20},
                        Want{21, 0, 20, 20}, Want{30, 0, 20, 20}}) {
    ASSERT_EQ(info.FindLayer(w.level, &index, &start, &precision), 1) << w.level;
    EXPECT_EQ(index, w.index) << w.level;
    EXPECT_EQ(start, w.start) << w.level;
    EXPECT_EQ(precision, w.precision) << w.level;
  }
  EXPECT_EQ(info.GetLayer(0)->m_nStartLevel, 20);
  EXPECT_EQ(info.GetLayer(1)->m_nStartLevel, 17);

  IdrDat none = TwoLayers();
  none.layers.clear();
  Exact e3(peer_mapdata::WriteIndoorDat(none).substr(0, 256));
  ASSERT_EQ(info.Read(e3.data(), e3.size()), 256);
  // A header without layers is read successfully, so callers must still check the result of
  // FindLayer, which has no record to offer.
  EXPECT_EQ(info.FindLayer(19, &index, &start, &precision), 0);
}

TEST(IndoorHeader, CopiesOwnTheirRecords) {
  Exact e(peer_mapdata::WriteIndoorDat(TwoLayers()).substr(0, 256));
  auto* info = new CZVDEIDRInfo();
  ASSERT_EQ(info->Read(e.data(), e.size()), 256);
  CZVDEIDRInfo copy(*info);
  CZVDEIDRInfo assigned;
  assigned = *info;
  delete info;  // the copies' records are their own
  for (CZVDEIDRInfo* c : {&copy, &assigned}) {
    ASSERT_EQ(c->GetLayerCount(), 2);
    EXPECT_EQ(c->GetLayer(0)->m_nLevelCount, 2);
    EXPECT_EQ(c->GetLayer(1)->m_nStartLevel, 17);
    // Six bytes, so the zero after the five letters is compared too.
    EXPECT_EQ(std::memcmp(c->m_szMagic, "ZENMO", 6), 0);
    int index = -1;
    // The start and precision outputs may be null when the caller wants only the index.
    EXPECT_EQ(c->FindLayer(20, &index, nullptr, nullptr), 1);
    EXPECT_EQ(index, 0);
  }
  // Self-assignment must keep the records; releasing the old ones before copying would lose them.
  assigned = assigned;
  EXPECT_EQ(assigned.GetLayerCount(), 2);
}

// Builds a 64-byte layer head: eight one-byte divisions, then 32-bit values at 8, 12 (entry count)
// and 16 (table offset), the rest zero. Divisions above 127 are stored as their low byte, so 255
// becomes 0xFF.
std::string LayerHead(std::initializer_list<int> divisions, int32_t entries, int32_t table, int32_t word8 = 0) {
  std::string s;
  for (int d : divisions) s.push_back(static_cast<char>(d));
  s.resize(8, '\0');
  s.append(56, '\0');
  peer_mapdata::PatchI32(s, 8, word8);
  peer_mapdata::PatchI32(s, 12, entries);
  peer_mapdata::PatchI32(s, 16, table);
  return s;
}

TEST(IndoorLayerHead, ReadTable) {
  struct Row {
    const char* name;
    std::string head;
    int result;
  };
  // Divisions must be 1 to 127 and the entry count 1 to 16383. At 4 bytes an entry, 16383 gives a
  // table of 65532 bytes, while 16384 would give 65536, one more than 16 bits hold. The head does
  // not require the count to equal the product of the first two divisions: 1 x 1 with 16383
  // entries is taken.
  const Row rows[] = {
      {"valid", LayerHead({4, 4, 8, 8, 8, 8, 1, 1}, 16, 400), 64},
      {"division 0", LayerHead({4, 4, 8, 0, 8, 8, 1, 1}, 16, 400), 0},
      {"division 128", LayerHead({4, 4, 8, 8, 128, 8, 1, 1}, 16, 400), 0},
      {"division 255", LayerHead({4, 4, 8, 8, 8, 8, 1, 255}, 16, 400), 0},
      {"division 127", LayerHead({127, 127, 8, 8, 8, 8, 1, 1}, 16129, 400), 64},
      {"entries 16383", LayerHead({1, 1, 1, 1, 1, 1, 1, 1}, 16383, 400), 64},
      {"entries 16384", LayerHead({1, 1, 1, 1, 1, 1, 1, 1}, 16384, 400), 0},
      {"entries -1", LayerHead({1, 1, 1, 1, 1, 1, 1, 1}, -1, 400), 0},
      {"entries 0", LayerHead({1, 1, 1, 1, 1, 1, 1, 1}, 0, 400), 0},
      {"63 bytes", LayerHead({1, 1, 1, 1, 1, 1, 1, 1}, 1, 400).substr(0, 63), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Exact e(r.head);
    CZVDEIDRLayer layer;
    EXPECT_EQ(layer.ReadHead(e.data(), e.size()), r.result);
    if (r.result) {
      EXPECT_EQ(layer.GetTableSize(), layer.m_nEntryCount * 4);
      EXPECT_EQ(layer.m_nTableOffset, 400);
      EXPECT_EQ(layer.m_nWord8, -1);  // a stored 0
    } else {
      EXPECT_EQ(layer.GetTableSize(), 0);
      EXPECT_EQ(layer.GetItem(0), nullptr);
    }
  }
  // A nonzero word at 8 is kept as stored, unlike the 0 that reads back as -1 in the rows above.
  Exact e(LayerHead({2, 2, 1, 1, 1, 1, 1, 1}, 4, 64, 7));
  CZVDEIDRLayer layer;
  ASSERT_EQ(layer.ReadHead(e.data(), e.size()), 64);
  EXPECT_EQ(layer.m_nWord8, 7);
  std::string table;
  for (int32_t v : {300, -1, 400, 500}) {
    table.append(4, '\0');
    peer_mapdata::PatchI32(table, table.size() - 4, v);
  }
  Exact t(table);
  // Four entries need 16 bytes, so 15 are refused. The failed call does not spoil the layer, and
  // the full table is read next.
  EXPECT_EQ(layer.ReadTable(t.data(), 15), 0);
  ASSERT_EQ(layer.ReadTable(t.data(), t.size()), 16);
  ASSERT_NE(layer.GetItem(3), nullptr);
  EXPECT_EQ(*layer.GetItem(1), -1);
  EXPECT_EQ(layer.GetItem(4), nullptr);  // index = entry count
  EXPECT_EQ(layer.GetItem(-1), nullptr);
  CZVDEIDRLayer copy(layer);
  // Writes through the source's table; the copy must still show 300. Clearing the copy afterwards
  // must likewise leave the assigned layer alone.
  layer.m_pTable[0] = 1;
  EXPECT_EQ(*copy.GetItem(0), 300);
  CZVDEIDRLayer assigned;
  assigned = copy;
  copy.Clear();
  EXPECT_EQ(*assigned.GetItem(3), 500);
  EXPECT_EQ(assigned.m_cDivisions[0], 2);
}

TEST(IndoorTables, AllocateReadGetItemAndCopy) {
  struct Row {
    int columns, rows, width, result;
  };
  // The limit is on the product, not on each side: 127 x 129 = 16383 is taken, 128 x 128 = 16384
  // is not. A width of 8 is refused even for a small table.
  for (const Row& r : {Row{8, 8, 4, 1}, Row{127, 129, 4, 1}, Row{128, 128, 4, 0}, Row{0, 5, 4, 0}, Row{5, -1, 4, 0},
                       Row{2, 2, 8, 0}, Row{127, 127, 4, 1}}) {
    CZVDEIDRIdxParcel p;
    EXPECT_EQ(p.Allocate(r.columns, r.rows, r.width), r.result) << r.columns << "x" << r.rows;
    EXPECT_EQ(p.GetDataSize(), r.result ? r.columns * r.rows * 4 : 0);
  }
  CZVDEIDRIdxBlockSet set;
  EXPECT_EQ(set.GetType(), kIDRIdxBlockSet);
  EXPECT_EQ(CZVDEIDRIdxBlock().GetType(), kIDRIdxBlock);
  EXPECT_EQ(CZVDEIDRIdxParcel().GetType(), kIDRIdxParcel);
  EXPECT_EQ(set.ReadData(reinterpret_cast<const unsigned char*>("abcd"), 4), 0);  // no table
  ASSERT_EQ(set.Allocate(2, 1, 4), 1);
  // Two little-endian entries: 10 01 00 00 is 0x110 = 272, and four FF bytes are -1. Both come
  // back as stored, with no base added.
  Exact e(std::string("\x10\x01\0\0\xff\xff\xff\xff", 8));
  EXPECT_EQ(set.ReadData(e.data(), 7), 0);
  EXPECT_EQ(set.ReadData(nullptr, 8), 0);
  ASSERT_EQ(set.ReadData(e.data(), e.size()), 8);
  EXPECT_EQ(*set.GetItem(0), 272);
  EXPECT_EQ(*set.GetItem(1), -1);
  EXPECT_EQ(set.GetItem(2), nullptr);
  CZVDEIDRIdxBlockSet copy(set);
  set.m_pItems[0] = 5;
  EXPECT_EQ(*copy.GetItem(0), 272);
  EXPECT_EQ(copy.GetType(), kIDRIdxBlockSet);
  CZVDEIDRIdxBlockSet assigned;
  assigned = copy;
  copy.Clear();
  EXPECT_EQ(*assigned.GetItem(1), -1);
}

// Builds a unit: 16 filler bytes for the indoor kind only, a 16-bit count with its low byte first,
// then entries of a fixed-width name and a 32-bit offset. The count is written apart from the
// entries, so a test can claim more than it supplies. A name that fills its field gets no closing
// zero.
std::string UnitBytes(uint16_t count, const std::vector<std::pair<std::string, int32_t>>& entries, int nameSize,
                      bool indoor) {
  std::string s;
  if (indoor) s.append(16, '\x01');
  s.push_back(static_cast<char>(count & 0xFF));
  s.push_back(static_cast<char>(count >> 8));
  for (const auto& e : entries) {
    std::string n = e.first.substr(0, nameSize);
    n.resize(nameSize, '\0');
    s += n;
    s.append(4, '\0');
    peer_mapdata::PatchI32(s, s.size() - 4, e.second);
  }
  return s;
}

// Stored offsets become absolute. Floors add the Reset base, so 500 + 40 = 540. Indoor units add
// the base and the 16 bytes before the count, so 1000 + 16 + 100 = 1116. A sum of 0 stays 0, and a
// sum below zero reads as -1, which is why -1016 and -1017 give different results.
TEST(IndoorUnits, OffsetsNamesAndMarkers) {
  const std::string full20 = "12345678901234567890";
  Exact u(UnitBytes(3, {{"00000000000000000042", 100}, {full20, -1016}, {"7", -1017}}, 20, true));
  CZVDEIDRIdxIndoorUnit unit;
  unit.Reset(1000);
  EXPECT_EQ(unit.GetHeadSize(), 18);
  ASSERT_EQ(unit.ReadHead(u.data(), u.size()), 18);
  EXPECT_EQ(unit.GetDataSize(), 72);
  EXPECT_EQ(unit.m_nHeadWords[0], 0x01010101);
  // Three entries of 20 + 4 bytes make 72; one byte fewer is refused, and the unit can still be
  // read afterwards.
  EXPECT_EQ(unit.ReadData(u.data() + 18, 71), 0);
  ASSERT_EQ(unit.ReadData(u.data() + 18, u.size() - 18), 72);
  ASSERT_NE(unit.Find("00000000000000000042"), nullptr);
  EXPECT_EQ(*unit.Find("00000000000000000042"), 1116);
  ASSERT_NE(unit.Find(CVString(full20.c_str())), nullptr);  // 20 bytes without a zero
  EXPECT_EQ(*unit.Find(CVString(full20.c_str())), 0);
  EXPECT_EQ(*unit.Find("7"), -1);
  EXPECT_EQ(unit.Find("8"), nullptr);
  // An empty name finds nothing, so callers need not filter it out first.
  EXPECT_EQ(unit.Find(""), nullptr);

  Exact f(UnitBytes(3, {{"F1", 40}, {"F2", -500}, {"B1", -501}}, 4, false));
  CZVDEIDRIdxFloorsUnit floors;
  floors.Reset(500);
  ASSERT_EQ(floors.ReadHead(f.data(), f.size()), 2);
  ASSERT_EQ(floors.ReadData(f.data() + 2, f.size() - 2), 24);
  EXPECT_EQ(*floors.Find("F1"), 540);
  EXPECT_EQ(*floors.Find("F2"), 0);   // an empty floor
  EXPECT_EQ(*floors.Find("B1"), -1);  // no data
  EXPECT_EQ(floors.Find(""), nullptr);
  EXPECT_EQ(floors.GetType(), kIDRIdxFloorsUnit);
}

TEST(IndoorUnits, CountsWhoseSizeLeaves16BitsAreRefused) {
  struct Row {
    bool indoor;
    uint16_t count;
    int result;
  };
  // An indoor entry takes 24 bytes and a floor entry 8. 2730 x 24 = 65520 fits in 16 bits and 2731
  // x 24 = 65544 does not; 8191 x 8 = 65528 fits and 8192 x 8 = 65536 does not. A count of 0 is a
  // valid empty unit.
  for (const Row& r : {Row{true, 2730, 18}, Row{true, 2731, 0}, Row{true, 65535, 0}, Row{false, 8191, 2},
                       Row{false, 8192, 0}, Row{true, 0, 18}}) {
    // Only the head is supplied, so ReadHead has to decide from the count alone, before any entry
    // is there.
    Exact e(UnitBytes(r.count, {}, r.indoor ? 20 : 4, r.indoor));
    CZVDEIDRIdxIndoorUnit unit;
    CZVDEIDRIdxFloorsUnit floors;
    CZVDEIDRIdxNamedUnit& u = r.indoor ? static_cast<CZVDEIDRIdxNamedUnit&>(unit) : floors;
    u.Reset(300);
    EXPECT_EQ(u.ReadHead(e.data(), e.size()), r.result) << r.count;
    if (r.result) {
      EXPECT_EQ(u.GetDataSize(), r.count * (r.indoor ? 24 : 8));
    } else {
      EXPECT_EQ(u.GetDataSize(), 0);
    }
  }
  // Offsets summed in 64 bits: one past the int32 range is no data.
  Exact e(UnitBytes(1, {{"F1", INT32_MAX}}, 4, false));
  CZVDEIDRIdxFloorsUnit floors;
  // The sum is 2147483637 + 2147483647 = 4294967284, far above what the 32-bit result can hold.
  floors.Reset(INT32_MAX - 10);
  ASSERT_EQ(floors.ReadHead(e.data(), e.size()), 2);
  ASSERT_EQ(floors.ReadData(e.data() + 2, e.size() - 2), 8);
  EXPECT_EQ(*floors.Find("F1"), -1);
}

TEST(IndoorUnits, CopiesOwnTheirEntriesAndDisagreeingUnitsCopyEmpty) {
  Exact e(UnitBytes(2, {{"A", 10}, {"B", 20}}, 20, true));
  auto* unit = new CZVDEIDRIdxIndoorUnit();
  unit->Reset(400);
  ASSERT_EQ(unit->ReadHead(e.data(), e.size()), 18);
  ASSERT_EQ(unit->ReadData(e.data() + 18, e.size() - 18), 48);
  CZVDEIDRIdxIndoorUnit copy(*unit);
  CZVDEIDRIdxIndoorUnit assigned;
  assigned = *unit;
  // Both copies are read after the source is gone, so they need offsets and names of their own. B
  // then gives 400 + 16 + 20 = 436.
  delete unit;
  for (const CZVDEIDRIdxIndoorUnit* c : {&copy, &assigned}) {
    EXPECT_EQ(c->GetCount(), 2);
    ASSERT_NE(c->Find("B"), nullptr);
    EXPECT_EQ(*c->Find("B"), 436);
    EXPECT_EQ(c->GetType(), kIDRIdxIndoorUnit);
  }
  // A head read without its data: the count says 2, no names.
  CZVDEIDRIdxIndoorUnit half;
  half.Reset(400);
  ASSERT_EQ(half.ReadHead(e.data(), e.size()), 18);
  CZVDEIDRIdxIndoorUnit emptyCopy(half);
  EXPECT_EQ(emptyCopy.GetCount(), 0);
  EXPECT_EQ(emptyCopy.m_pOffsets, nullptr);
  EXPECT_EQ(emptyCopy.m_arrNames.GetSize(), 0);
  // The target held two entries until now; assigning a unit with a count but no names must drop
  // them, not keep stale ones.
  assigned = half;
  EXPECT_EQ(assigned.GetCount(), 0);
  EXPECT_EQ(assigned.Find("A"), nullptr);
}

TEST(IndoorBlocks, DataBlockTable) {
  // 65 bytes. The repeats let the compressed form be shorter than the text, which the reader
  // insists on: the c = n and c > n rows are refused.
  const std::string payload = "payload bytes of some length, repeated repeated repeated repeated";
  struct Row {
    const char* name;
    std::function<void(peer_mapdata::IdrFloor&)> change;
    // A negative value keeps just the first 40 bytes instead.
    int cut;  // bytes cut from the end
    bool ok;
  };
  const Row rows[] = {
      {"raw", [](peer_mapdata::IdrFloor& f) { f.compress = false; }, 0, true},
      {"zlib", [](peer_mapdata::IdrFloor&) {}, 0, true},
      {"raw with bytes after",
       [](peer_mapdata::IdrFloor& f) {
         f.compress = false;
         // Three bytes after the raw payload; they must not be counted as part of the block.
         f.extra = "xyz";
       },
       0, true},
      {"c = n", [&](peer_mapdata::IdrFloor& f) { f.storedSize = static_cast<uint32_t>(payload.size()); }, 0, false},
      {"c > n", [&](peer_mapdata::IdrFloor& f) { f.storedSize = static_cast<uint32_t>(payload.size() + 9); }, 0, false},
      {"n 0",
       [&](peer_mapdata::IdrFloor& f) {
         f.compress = false;
         // Brings the written raw size to 65 - 65 = 0. In the rows below, a delta of -1 makes the
         // stream inflate to one byte more than declared, and +1 to one byte fewer; both are
         // refused.
         f.rawSizeDelta = -static_cast<int64_t>(payload.size());
       },
       0, false},
      {"n past the cap", [](peer_mapdata::IdrFloor& f) { f.rawSizeDelta = (16 << 20); }, 0, false},
      {"n + 1 inflated", [](peer_mapdata::IdrFloor& f) { f.rawSizeDelta = -1; }, 0, false},
      {"n - 1 inflated", [](peer_mapdata::IdrFloor& f) { f.rawSizeDelta = 1; }, 0, false},
      {"raw past the file", [](peer_mapdata::IdrFloor& f) { f.compress = false; }, 1, false},
      {"zlib past the file", [](peer_mapdata::IdrFloor&) {}, 1, false},
      {"head only", [](peer_mapdata::IdrFloor&) {}, -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    peer_mapdata::IdrFloor f;
    f.payload = payload;
    r.change(f);
    peer_mapdata::IdrDat d = TwoLayers();
    // Only the block is read here, not the header, so the level counts no longer have to fill 17
    // to 21.
    d.layers.resize(1);
    peer_mapdata::IdrCell c;
    c.path = {0, 0, 0, 0};
    peer_mapdata::IdrBuilding b;
    b.id = "1";
    b.floors = {f};
    f.name = "F1";
    b.floors[0].name = "F1";
    c.buildings = {b};
    d.layers[0].cells = {c};
    peer_mapdata::IdrDatLayout layout;
    std::string file = peer_mapdata::WriteIndoorDat(d, &layout);
    // The key names layer 0, the four path steps, building 1 and floor F1. The block runs to the
    // end of the file, so cutting bytes from the end cuts the block itself.
    const size_t at = layout.at("data0/0/0/0/0/1/F1");
    std::string block = file.substr(at);
    if (r.cut > 0) block.resize(block.size() - r.cut);
    if (r.cut < 0) block.resize(40);
    Exact e(block);
    tagIDRBlockHead head;
    CVBuffer scratch;
    const unsigned char* out = nullptr;
    const uint64_t used = IDRReadDataBlock(e.data(), static_cast<uint64_t>(e.size()), &head, &scratch, &out);
    if (!r.ok) {
      EXPECT_EQ(used, 0u);
      continue;
    }
    ASSERT_GT(used, 0u);
    EXPECT_EQ(head.format, 1000);
    // Stops the test on a wrong size, because the next line reads that many bytes through the
    // returned pointer.
    ASSERT_EQ(head.rawSize, payload.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), head.rawSize), payload);
    // The return value is the distance to whatever follows the block: everything, less the three
    // extra bytes in the one row that adds them.
    EXPECT_EQ(used + (r.name == std::string("raw with bytes after") ? 3 : 0), block.size());
  }
}

}  // namespace idrindextest
