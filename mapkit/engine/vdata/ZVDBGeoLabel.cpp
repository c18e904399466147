/*
 * Fills, copies and simplifies the labels of a map tile: point labels, road labels with the lines
 * they run along, joined road labels, and event labels read from JSON. A binary road label takes
 * two steps: Read stores the text and a pointer to the line references, then ResolveArcs reads
 * those lines out of the whole tile's bytes, which must still be in memory. A road label from a
 * message gets its lines within ReadMessage. A joined label borrows arcs through AddArc, and Build
 * turns them into one run of points. Reading a road label message also sets a shared switch that
 * AddArc obeys.
 */
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mapkit/engine/vdata/ZVDBBytes.h"
#include <string>

#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/ZVDBLineSimplifier.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVMem;
using _zenmo_vi::VDelete;
using _zenmo_vi::VNew;

namespace {


// Binary text: up to maxWhole bytes copied whole, else the first keepBytes.
void CopyBinaryText(uint16_t* field, const unsigned char* text, uint64_t bytes, uint64_t maxWhole,
                    uint64_t keepBytes) {
  // The field is zeroed first, so a short text ends in zeros. With the limits 45 and 44, a 50-byte
  // text keeps 44 bytes and the last unit stays zero; with 46 and 46 a long text fills the field
  // and has no terminator.
  std::memset(field, 0, kLabelTextUnits * 2);
  const uint64_t n = bytes <= maxWhole ? bytes : keepBytes;
  std::memcpy(field, text, static_cast<size_t>(n));
}

// UTF-8 text: up to maxWholeUnits copied whole, else 22 units and a zero.
void CopyUtf8Text(uint16_t* field, const char* utf8, int maxWholeUnits) {
  std::memset(field, 0, kLabelTextUnits * 2);
  if (!utf8 || !*utf8) return;
  _zenmo_vi::CVString w = _zenmo_vi::CVCMMap::Utf8ToUnicode(utf8, static_cast<int>(std::strlen(utf8)));
  const int n = w.GetLength();
  // With a limit of 22, a 30-unit text keeps 22 units. With a limit of 23, a 23-unit text fills
  // the field with no zero after it, while a 24-unit text is cut to 22 units and does end in zero.
  const int take = n <= maxWholeUnits ? n : kLabelTextUnits - 1;
  for (int i = 0; i < take; ++i) field[i] = w[i];
}

// The object's own text wins; the name index is used only when that text is missing or empty. The
// index must fit an int because the reader takes a signed one. Null means neither source gave a
// text.
const char* MessageText(const CZVDBMessageReader& reader, const pb_callback_t& text, bool hasIndex,
                        uint32_t index) {
  const char* t = PBText(text);
  if (t && *t) return t;
  const char* named = nullptr;
  if (hasIndex && index <= 0x7fffffffu && reader.GetSegmentText(static_cast<int>(index), &named)) return named;
  return nullptr;
}

}  // namespace

// ---- point label ----

void CZVDBGeoMPointLable::ResetLabel() {
  m_nStyleID = 0;
  m_nPoiIDHigh = m_nPoiIDLow = 0;
  m_nPriority = 0;
  // 255 stands for no direction, since a direction read from a binary record is at most 7.
  m_cDirection = 255;
  m_cAltDirection = 255;
  m_nReservedWord = 0;
  m_nTextSource = 2000;
  std::memset(m_szText, 0, sizeof m_szText);
}

// The fixed head is 20 bytes: 9 for the point, 4 and 4 for the two halves of the id, 2 for the
// priority and 1 for the direction codes. The rest is text. The point part must use exactly 9
// bytes, or the offsets below would not hold.
unsigned CZVDBGeoMPointLable::Read(const unsigned char* data, unsigned length, unsigned version) {
  ResetLabel();
  if (version != 1000 || length < 20 || CZVDBGeoMPoint::Read(data, length, version) != 9) {
    ResetLabel();
    return 0;
  }
  m_nPoiIDLow = ZVDBReadU32(data + 9);
  m_nPoiIDHigh = ZVDBReadU32(data + 13);
  m_nPriority = ZVDBReadU16(data + 17);
  const uint8_t codes = data[19];
  // One byte carries a code for each of two phone types, and the top bit of a code says whether it
  // holds a direction. For 0x9A, phone type 1 takes 0xA, which gives direction 2; other types take
  // 0x9, which gives direction 1.
  const uint8_t code = CZVDCPhone::GetPhoneType() == 1 ? (codes & 0xF) : (codes >> 4);
  if (code & 0x8) m_cDirection = code & 0x7;
  CopyBinaryText(m_szText, data + 20, length - 20, 45, 44);
  // Marks the text as coming from a binary record; a label read from a message keeps the 2000 set
  // by ResetLabel.
  m_nTextSource = 1000;
  return length;
}

// The label is reset before the check, so an object without a point returns 0 and leaves no label
// values from an earlier read.
int CZVDBGeoMPointLable::ReadMessage(CZVDBMessageReader& reader) {
  ResetLabel();
  const GeoObjectMessage o = reader.GetObject();
  if (!o.has_point) return 0;
  ReadPointPart(reader, o.point);
  m_nPoiIDLow = static_cast<uint32_t>(o.point.poi_id);
  m_nPoiIDHigh = static_cast<uint32_t>(o.point.poi_id >> 32);
  m_nPriority = static_cast<uint16_t>(o.point.priority);
  m_cDirection = static_cast<uint8_t>(o.point.direction);
  if (o.point.has_alt_direction) m_cAltDirection = static_cast<uint8_t>(o.point.alt_direction);
  // Under 46 bytes whole: at most 22 units.
  CopyUtf8Text(m_szText, MessageText(reader, o.point.text, o.point.has_name_index, o.point.name_index), 22);
  return 1;
}

// ---- road labels ----

namespace {

// The common head of road label records: 1 with the text and the reference
// span, 0 when the references do not end within the record.
template <class Label>
unsigned ReadRoadLabelRecord(Label* l, const unsigned char* data, unsigned length) {
  // The head takes 4 bytes: level mask, two bytes of priority and the line count.
  if (!data || length <= 3) return 0;
  l->m_cLevelMask = data[0];
  l->m_nPriority = static_cast<int16_t>(ZVDBReadU16(data + 1));
  l->m_cArcCount = static_cast<int8_t>(data[3]);
  const int64_t a = l->m_cArcCount;
  if (a < 0) {
    // A count past 127 is negative: the text is bounded to the record and
    // the label has no lines.
    CopyBinaryText(l->m_szText, data + 4, length - 4, 46, 46);
    return length;
  }
  // The text has no length of its own: it is what remains between the head and the 6-byte
  // references at the end. A record of 40 bytes with 2 lines has 40 - 4 - 12 = 24 bytes of text,
  // and its references start at byte 28.
  const int64_t t = static_cast<int64_t>(length) - 4 - 6 * a;
  if (t < 0) return 0;
  CopyBinaryText(l->m_szText, data + 4, static_cast<uint64_t>(t), 46, 46);
  if (a > 0) {
    // This points into the record and is not a copy, so the tile bytes must stay in place until
    // ResolveLabelArcs has run.
    l->m_pArcRefs = data + 4 + t;
    l->m_nArcRefBytes = static_cast<int32_t>(6 * a);
  }
  return length;
}

// Reads each reference into a new block of lines; the entity length or 0.
template <class Label, class Line, class ReadFn>
unsigned ResolveLabelArcs(Label* l, const unsigned char* entity, unsigned entityLength, ReadFn read) {
  // Returns 0 without touching the label when there is nothing to resolve, which includes a label
  // without lines and one already resolved. A 0 therefore does not always mean bad data; only a
  // failure further down clears the label.
  if (l->m_arrArcs.GetSize() > 0 || !l->m_pArcRefs || l->m_nArcRefBytes <= 0 || l->m_cArcCount <= 0) return 0;
  if (!entity) return 0;
  const int a = l->m_cArcCount;
  Line* block = VNew<Line>(a, __FILE__, __LINE__);
  if (!block) {
    l->Clear();
    return 0;
  }
  // The label owns the block before any line is read, so the Clear calls in the loop free it along
  // with the lines already read.
  l->m_pArcBlock = block;
  for (int i = 0; i < a; ++i) {
    const unsigned char* ref = l->m_pArcRefs + 6 * i;
    // A reference is a 4-byte offset from the start of the tile and a 2-byte length. The sum is
    // made in 64 bits, because 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the bounds
    // test. A line must also use exactly the length its reference states.
    const uint64_t off = ZVDBReadU32(ref), len = ZVDBReadU16(ref + 4);
    if (len == 0 || off + len > entityLength || read(block[i], entity + off, static_cast<unsigned>(len)) != len) {
      l->Clear();
      return 0;
    }
    l->m_arrArcs.Add(&block[i]);
  }
  l->m_pArcRefs = nullptr;
  l->m_nArcRefBytes = 0;
  return entityLength;
}

// Copies the lines into one new block and points dst at its elements; the caller must keep the
// returned block and free it after dst is emptied. A null entry in src becomes a default line, so
// indexes stay the same. Null is returned for an empty list and for a failed allocation.
template <class Line>
Line* CopyArcs(const _zenmo_vi::CVArray<Line*>& src, _zenmo_vi::CVArray<Line*>& dst) {
  const int n = src.GetSize();
  if (n == 0) return nullptr;
  Line* block = VNew<Line>(n, __FILE__, __LINE__);
  if (!block) return nullptr;
  if (!dst.SetSize(n)) {
    VDelete(block);
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    if (src[i]) block[i] = *src[i];
    dst[i] = &block[i];
  }
  return block;
}

// The fields road labels and 3D road labels share.
template <class Label>
void CopyRoadLabel(Label* dst, const Label& src) {
  std::memcpy(dst->m_szText, src.m_szText, sizeof dst->m_szText);
  dst->m_nPriority = src.m_nPriority;
  dst->m_cArcCount = src.m_cArcCount;
  dst->m_nArcRefBytes = src.m_nArcRefBytes;
  // A label copied before its lines are resolved shares the reference bytes with the source, so
  // the copy also depends on the tile staying in memory.
  dst->m_pArcRefs = src.m_pArcRefs;
  dst->m_pArcBlock = CopyArcs(src.m_arrArcs, dst->m_arrArcs);
}

template <class Label>
void ClearRoadLabel(Label* l) {
  std::memset(l->m_szText, 0, sizeof l->m_szText);
  l->m_nPriority = 0;
  l->m_cArcCount = 0;
  l->m_nArcRefBytes = 0;
  l->m_pArcRefs = nullptr;
  // The list holds pointers into the block, so it is emptied before the block is freed.
  l->m_arrArcs.RemoveAll();
  VDelete(l->m_pArcBlock);
  l->m_pArcBlock = nullptr;
}

}  // namespace

// The assignment starts with Clear, which frees m_pArcBlock, so the members need their initial
// values before this body runs.
CZVDBGeoBArcLable::CZVDBGeoBArcLable(const CZVDBGeoBArcLable& o) : CZVDBGeoObj(o) { *this = o; }

CZVDBGeoBArcLable& CZVDBGeoBArcLable::operator=(const CZVDBGeoBArcLable& o) {
  // Without this test, Clear would wipe the source before it is copied.
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  CopyRoadLabel(this, o);
  m_bHasPositions = o.m_bHasPositions;
  m_arrLabelPos.Copy(o.m_arrLabelPos);
  return *this;
}

void CZVDBGeoBArcLable::Clear() {
  ClearBase();
  ClearRoadLabel(this);
  m_bHasPositions = 0;
  m_arrLabelPos.RemoveAll();
}

unsigned CZVDBGeoBArcLable::Read(const unsigned char* data, unsigned length, unsigned) {
  Clear();
  const unsigned r = ReadRoadLabelRecord(this, data, length);
  if (!r) Clear();
  return r;
}

// Works once after a successful Read, with the start and length of the tile that holds the record.
// The references are dropped on success, so a second call returns 0.
unsigned CZVDBGeoBArcLable::ResolveArcs(const unsigned char* entity, unsigned entityLength) {
  return ResolveLabelArcs<CZVDBGeoBArcLable, CZVDBGeoBArc>(
      this, entity, entityLength,
      [](CZVDBGeoBArc& line, const unsigned char* p, unsigned n) { return line.Read(p, n, 1000); });
}

int CZVDBGeoBArcLable::ReadMessage(CZVDBMessageReader& reader) {
  Clear();
  const GeoObjectMessage o = reader.GetObject();
  if (!o.has_roadlabel) return 0;
  const GeoRoadLabelMessage& m = o.roadlabel;
  m_nPriority = static_cast<int16_t>(m.priority);
  const int roads = PBCount<RoadIndexMessage>(m.roads);
  // The byte wraps above 127: 200 roads give -56 here, while m_arrArcs gets 200 lines. Use the
  // size of the list when walking the lines.
  m_cArcCount = static_cast<int8_t>(roads);
  // The message names its roads by layer, object set and object instead of holding the lines. The
  // layer is set here, and the loop below sets the other two before each GetRoadItem.
  reader.SetRoadLayerIndex(static_cast<int>(m.road_layer));
  // Under 47 bytes whole: at most 23 units.
  CopyUtf8Text(m_szText, MessageText(reader, m.text, m.has_name_index, m.name_index), 23);
  if (m.position_mode > 1) {
    auto* positions = PBArray<RoadLabPosMessage>(m.positions);
    // One position per decoded message, sized once.
    if (positions && m_arrLabelPos.SetSize(positions->GetSize())) {
      for (int i = 0; i < positions->GetSize(); ++i) {
        const RoadLabPosMessage& p = (*positions)[i];
        m_arrLabelPos[i] = RoadLabPos{0, 0, static_cast<int32_t>(p.point_index), static_cast<int32_t>(p.level),
                                      static_cast<int32_t>(p.point_index)};
      }
    }
    // Set by the mode alone, so it can be 1 while m_arrLabelPos is empty.
    m_bHasPositions = 1;
  }
  // This switch outlives the label: the last road label message read decides whether
  // CZVDBGeoMArcLable::AddArc gathers positions.
  RoadLabelPositionsEnabled = m_bHasPositions;
  // The arc count byte is signed; the lines follow the full list.
  if (m_arrArcs.GetSize() == 0 && roads > 0) {
    m_pArcBlock = VNew<CZVDBGeoBArc>(roads, __FILE__, __LINE__);
    auto* list = PBArray<RoadIndexMessage>(m.roads);
    // Every line must read, so the list is sized once for all of them.
    bool ok = m_pArcBlock != nullptr && m_arrArcs.SetSize(roads);
    for (int i = 0; ok && i < roads; ++i) {
      reader.SetRoadPosition((*list)[i].objset, (*list)[i].object);
      const GeoObjectMessage item = reader.GetRoadItem();
      ok = item.has_line && m_pArcBlock[i].ReadLineMessage(item.line);
      if (ok) m_arrArcs[i] = &m_pArcBlock[i];
    }
    // One road that cannot be read empties the whole label, text included. The result is still 1,
    // so it tells that the object was a road label, not that it has lines.
    if (!ok) Clear();
  }
  return 1;
}

// Simplifies each line in place and returns 1 whatever the single lines report.
int CZVDBGeoBArcLable::Simplify(int tolerance, CVBuffer* scratch) {
  for (int i = m_arrArcs.GetSize() - 1; i >= 0; --i)
    if (m_arrArcs[i]) m_arrArcs[i]->Simplify(tolerance, scratch);
  return 1;
}

CZVDBGeoBArc3DLable::CZVDBGeoBArc3DLable(const CZVDBGeoBArc3DLable& o) : CZVDBGeoObj(o) { *this = o; }

CZVDBGeoBArc3DLable& CZVDBGeoBArc3DLable::operator=(const CZVDBGeoBArc3DLable& o) {
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  CopyRoadLabel(this, o);
  return *this;
}

void CZVDBGeoBArc3DLable::Clear() {
  ClearBase();
  ClearRoadLabel(this);
}

unsigned CZVDBGeoBArc3DLable::Read(const unsigned char* data, unsigned length, unsigned) {
  Clear();
  const unsigned r = ReadRoadLabelRecord(this, data, length);
  if (!r) Clear();
  return r;
}

// Follows the same steps as the flat road label, but reads each line with ReadKeepingZ.
unsigned CZVDBGeoBArc3DLable::ResolveArcs(const unsigned char* entity, unsigned entityLength) {
  return ResolveLabelArcs<CZVDBGeoBArc3DLable, CZVDBGeoBArc3D>(
      this, entity, entityLength,
      [](CZVDBGeoBArc3D& line, const unsigned char* p, unsigned n) { return line.ReadKeepingZ(p, n); });
}

int CZVDBGeoBArc3DLable::Simplify(int tolerance, CVBuffer* scratch) {
  for (int i = m_arrArcs.GetSize() - 1; i >= 0; --i)
    if (m_arrArcs[i]) m_arrArcs[i]->Simplify(tolerance, scratch);
  return 1;
}

// ---- joined road labels ----

CZVDBGeoMArcLable::CZVDBGeoMArcLable(const CZVDBGeoMArcLable& o) : CZVDBGeoObj(o) { *this = o; }

// The points are copied into a buffer of the label's own, while the joined arcs and tile ids are
// copied as pointers. Copying a label before Build therefore ties the copy to the same arcs.
CZVDBGeoMArcLable& CZVDBGeoMArcLable::operator=(const CZVDBGeoMArcLable& o) {
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  std::memcpy(m_szText, o.m_szText, sizeof m_szText);
  if (o.m_pPoints && o.m_nPointBytes > 0) {
    m_pPoints = static_cast<uint32_t*>(CVMem::Allocate(o.m_nPointBytes, __FILE__, __LINE__));
    if (m_pPoints) {
      std::memcpy(m_pPoints, o.m_pPoints, static_cast<size_t>(o.m_nPointBytes));
      // Count and size are set only once the buffer exists, so a failed allocation leaves a label
      // with no points instead of a count without data.
      m_nPointCount = o.m_nPointCount;
      m_nPointBytes = o.m_nPointBytes;
    }
  }
  m_nStyleKey = o.m_nStyleKey;
  m_nLabelValue = o.m_nLabelValue;
  m_arrLabelPos.Copy(o.m_arrLabelPos);
  m_arrJoinArcs.Copy(o.m_arrJoinArcs);
  m_arrJoinIDs.Copy(o.m_arrJoinIDs);
  return *this;
}

void CZVDBGeoMArcLable::Clear() {
  ClearBase();
  std::memset(m_szText, 0, sizeof m_szText);
  if (m_pPoints) CVMem::Deallocate(m_pPoints);
  m_pPoints = nullptr;
  m_nPointCount = 0;
  m_nPointBytes = 0;
  m_nStyleKey = 0;
  m_nLabelValue = 0;
  m_arrLabelPos.RemoveAll();
  // The arcs and ids belong to others, so only the lists are emptied.
  m_arrJoinArcs.RemoveAll();
  m_arrJoinIDs.RemoveAll();
}

// Copies a whole field of 46 bytes, so a shorter source is refused because it would be read past
// its end. Bytes after the 46th are ignored.
int CZVDBGeoMArcLable::SetText(const unsigned short* text, int byteLength) {
  if (!text || byteLength < 46) return 0;
  std::memcpy(m_szText, text, 46);
  return 1;
}

// Stores both pointers without taking ownership; the arc and the tile id must live until Build has
// run.
int CZVDBGeoMArcLable::AddArc(const CZVDBID* tile, CZVDBGeoObj* arc) {
  if (!tile || !arc) return 0;
  if (RoadLabelPositionsEnabled) {
    if (auto* line = dynamic_cast<CZVDBGeoBArc*>(arc)) {
      // Must be counted before this arc joins the list, as it is the index where the arc starts in
      // the joined line. If the first arc has 5 points, the base is 4, and a position at point 2
      // of the second arc gets join index 6.
      const int base = CountJoinedSegments();
      const int count = line->m_arrLabelPos.GetSize();
      int w = m_arrLabelPos.GetSize();
      // The positions of a chain's arcs gather here: a share of what is held
      // more at each growth.
      if (count > 0 && count <= INT_MAX - w && VArrayGrowTo(m_arrLabelPos, w + count, INT64_MAX)) {
        // The arc's positions are appended from last to first. If the array could not grow, they
        // are left out and the arc is still added.
        for (int i = count - 1; i >= 0; --i) {
          RoadLabPos p = line->m_arrLabelPos[i];
          p.nJoinIndex = p.nPointIndex + base;
          m_arrLabelPos[w++] = p;
        }
      }
    }
  }
  m_arrJoinArcs.Add(arc);
  m_arrJoinIDs.Add(const_cast<CZVDBID*>(tile));
  return 1;
}

namespace {

// Returns -1 for a null cast or a class that is not wanted, which callers treat as an arc to skip,
// unlike a line with 0 points.
int64_t ArcPointCount(const CZVDBGeoObj* arc, bool with3D) {
  if (auto* line = dynamic_cast<const CZVDBGeoBArc*>(arc)) return line->m_nPointCount;
  if (with3D)
    if (auto* line3 = dynamic_cast<const CZVDBGeoBArc3D*>(arc)) return line3->m_nPointCount;
  return -1;
}

int64_t TotalJoinedPoints(const _zenmo_vi::CVArray<CZVDBGeoObj*>& arcs, bool with3D) {
  int64_t total = 0;
  bool first = true;
  for (int i = 0; i < arcs.GetSize(); ++i) {
    const int64_t n = arcs[i] ? ArcPointCount(arcs[i], with3D) : -1;
    if (n < 0) continue;
    // Arcs meet in a shared point, which is counted once: arcs of 5, 4 and 3 points give 5 + 3 + 2
    // = 10.
    total += first ? n : n - 1;
    first = false;
  }
  return total;
}

}  // namespace

// A run of n points has n - 1 segments. Lines of the 3D class are left out here, although Build
// does join them.
int CZVDBGeoMArcLable::CountJoinedSegments() const {
  const int64_t total = TotalJoinedPoints(m_arrJoinArcs, false);
  return total >= 1 ? static_cast<int>(total - 1) : 0;
}

int CZVDBGeoMArcLable::Build() {
  const int arcs = m_arrJoinArcs.GetSize();
  if (arcs <= 0 || arcs != m_arrJoinIDs.GetSize()) return 0;
  const int64_t total = TotalJoinedPoints(m_arrJoinArcs, true);
  // The point count is stored in 16 bits, so a longer run is refused. Each return of 0 comes
  // before any member changes, which keeps earlier points and the list of arcs.
  if (total <= 0 || total > 0xFFFF) return 0;
  auto* pts = static_cast<uint32_t*>(CVMem::Allocate(static_cast<int>(total * 12), __FILE__, __LINE__));
  if (!pts) return 0;
  int64_t w = 0;
  bool first = true;
  for (int i = 0; i < arcs; ++i) {
    const CZVDBGeoObj* arc = m_arrJoinArcs[i];
    const CZVDBID* id = m_arrJoinIDs[i];
    if (!arc || !id || ArcPointCount(arc, true) < 0) continue;
    // Brings tile units to the units of level 18. At level 16 the scale is 4, so x = 100 in a tile
    // whose left edge is 1000 becomes 1400. Each arc uses its own tile's level and bounds, which
    // lets arcs from different tiles join.
    const float scale = 1.0f / std::pow(2.0f, static_cast<float>(id->m_cDataLevel - 18));
    auto put = [&](float px, float py) {
      const float x = scale * px + static_cast<float>(id->m_rectBound.left);
      const float y = scale * py + static_cast<float>(id->m_rectBound.bottom);
      // Clamped because converting a float outside the range of uint32_t is undefined. The upper
      // constant rounds to 2 to the power 32 as a float, so a value that equals it must also be
      // caught.
      pts[3 * w] = x <= 0 ? 0u : (x >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(x));
      pts[3 * w + 1] = y <= 0 ? 0u : (y >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(y));
      pts[3 * w + 2] = 0;
      ++w;
    };
    if (!first) --w;  // the first point repeats the previous arc's last
    first = false;
    if (auto* line = dynamic_cast<const CZVDBGeoBArc*>(arc)) {
      // The 3D points are preferred when a line has both arrays; the flat ones are taken as
      // unsigned 16-bit values.
      for (int k = 0; k < line->m_nPointCount; ++k) {
        if (line->m_pPoints3D)
          put(line->m_pPoints3D[k].x, line->m_pPoints3D[k].y);
        else if (line->m_pPoints)
          put(static_cast<uint16_t>(line->m_pPoints[k].x), static_cast<uint16_t>(line->m_pPoints[k].y));
      }
    } else if (auto* line3 = dynamic_cast<const CZVDBGeoBArc3D*>(arc)) {
      for (int k = 0; k < line3->m_nPointCount && line3->m_pPoints; ++k)
        put(static_cast<uint16_t>(line3->m_pPoints[k].x), static_cast<uint16_t>(line3->m_pPoints[k].y));
    }
  }
  if (m_pPoints) CVMem::Deallocate(m_pPoints);
  m_pPoints = pts;
  m_nPointCount = static_cast<uint16_t>(w);
  m_nPointBytes = static_cast<int32_t>(w * 12);
  // The points are now the label's own, so the arcs and tiles are no longer needed. Another Build
  // returns 0 until new arcs are added. The label positions stay, as their join indexes refer to
  // the joined run.
  m_arrJoinArcs.RemoveAll();
  m_arrJoinIDs.RemoveAll();
  return 1;
}

int CZVDBGeoMArcLable::SimplifyKeeping(int tolerance, CVBuffer* scratch, const int* kept, int keptCount) {
  if (!m_pPoints) return 0;
  // The simplifier takes int pointers while the count member has 16 bits, so it works on local
  // copies; they are written back only when it reports success.
  int bytes = m_nPointBytes, count = m_nPointCount;
  const int r = CZVDBLineSimplifier::SimplifyInt(m_pPoints, &bytes, &count, tolerance, scratch, kept, keptCount);
  if (r) {
    m_nPointBytes = bytes;
    m_nPointCount = static_cast<uint16_t>(count);
  }
  return r;
}

// ---- event labels ----

CZVDBGeoMEventLable::CZVDBGeoMEventLable(const CZVDBGeoMEventLable& o) : CZVDBGeoObj(o) { *this = o; }

CZVDBGeoMEventLable& CZVDBGeoMEventLable::operator=(const CZVDBGeoMEventLable& o) {
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  m_nCityCode = o.m_nCityCode;
  m_nAnswerTime = o.m_nAnswerTime;
  m_strTitle = o.m_strTitle;
  m_strDescription = o.m_strDescription;
  m_nX = o.m_nX;
  m_nY = o.m_nY;
  m_nSpare = o.m_nSpare;
  // Each point takes 8 bytes, two 32-bit values. The count is set only after the copy, so it stays
  // 0 if the allocation fails.
  if (o.m_pPoints && o.m_nPointCount > 0) {
    m_pPoints = static_cast<int32_t*>(CVMem::Allocate(o.m_nPointCount * 8, __FILE__, __LINE__));
    if (m_pPoints) {
      std::memcpy(m_pPoints, o.m_pPoints, o.m_nPointCount * 8u);
      m_nPointCount = o.m_nPointCount;
    }
  }
  m_nEventType = o.m_nEventType;
  m_nStyle = o.m_nStyle;
  m_nStartTimeValue = o.m_nStartTimeValue;
  m_nEndTimeValue = o.m_nEndTimeValue;
  std::memcpy(m_szID, o.m_szID, sizeof m_szID);
  return *this;
}

// Leaves m_nCityCode and m_nAnswerTime as they are; ReadJson builds the id from the city code.
void CZVDBGeoMEventLable::Clear() {
  ClearBase();
  m_strTitle.Empty();
  m_strDescription.Empty();
  m_nX = m_nY = 0;
  m_nSpare = 0;
  if (m_pPoints) CVMem::Deallocate(m_pPoints);
  m_pPoints = nullptr;
  m_nPointCount = 0;
  m_nEventType = m_nStyle = m_nStartTimeValue = m_nEndTimeValue = 0;
  std::memset(m_szID, 0, sizeof m_szID);
}

namespace {

// Gives null both for a missing member and for one of another type, so callers can read
// valuestring or valueint after one null test.
const cJSON* Member(const cJSON* item, const char* name, int type) {
  const cJSON* m = _zenmo_vi::cJSON_GetObjectItem(item, name);
  return m && m->type == type ? m : nullptr;
}

// "kind|x,y" with every part under 32 characters.
bool SplitGeo(const char* geo, std::string* kind, std::string* x, std::string* y) {
  const std::string s(geo);
  const size_t bar = s.find('|');
  if (bar == std::string::npos) return false;
  const size_t comma = s.find(',', bar + 1);
  if (comma == std::string::npos) return false;
  *kind = s.substr(0, bar);
  *x = s.substr(bar + 1, comma - bar - 1);
  *y = s.substr(comma + 1);
  // "1|100.5,200" splits into 1, 100.5 and 200. The last part runs to the end of the text, so a
  // further comma stays in y, where the number parser stops at it.
  return kind->size() < 32 && x->size() < 32 && y->size() < 32;
}

int32_t RoundHalfAway(const std::string& text) {
  const double v = std::strtod(text.c_str(), nullptr);
  // Written as a negated range so that NaN also gives 0, as does text that is not a number.
  // Otherwise 2.5 becomes 3 and -2.5 becomes -3.
  if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;
  return static_cast<int32_t>(std::lround(v));
}

}  // namespace

// Returns 0, or -1 with error 3 for a missing or mistyped member and 102 for a failed digest;
// error may be null. Members are stored as they are read, so a failure leaves the label partly
// filled. Set m_nCityCode first, as it starts the id.
int CZVDBGeoMEventLable::ReadJson(const cJSON* item, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return -1;
  };
  if (!item || item->type != _zenmo_vi::cJSON_Object) return fail(3);
  const cJSON* title = Member(item, "title", _zenmo_vi::cJSON_String);
  if (!title) return fail(3);
  m_strTitle = title->valuestring;
  const cJSON* des = Member(item, "des", _zenmo_vi::cJSON_String);
  if (!des) return fail(3);
  m_strDescription = des->valuestring;
  const cJSON* geo = Member(item, "geo", _zenmo_vi::cJSON_String);
  std::string kind, gx, gy;
  if (!geo || !SplitGeo(geo->valuestring, &kind, &gx, &gy)) return fail(3);
  // Other kinds are accepted too, but leave m_nX and m_nY at the values they had.
  if (std::strtol(kind.c_str(), nullptr, 10) == 1) {
    m_nX = RoundHalfAway(gx);
    m_nY = RoundHalfAway(gy);
  }
  const cJSON* type = Member(item, "type", _zenmo_vi::cJSON_String);
  if (!type) return fail(3);
  m_nEventType = static_cast<int32_t>(std::strtol(type->valuestring, nullptr, 10));
  const cJSON* style = Member(item, "style", _zenmo_vi::cJSON_Number);
  if (!style) return fail(3);
  m_nStyle = style->valueint;
  const cJSON* start = Member(item, "starttime", _zenmo_vi::cJSON_Number);
  if (!start) return fail(3);
  m_nStartTimeValue = start->valueint;
  const cJSON* end = Member(item, "endtime", _zenmo_vi::cJSON_Number);
  if (!end) return fail(3);
  m_nEndTimeValue = end->valueint;

  char head[160];
  // The id is a digest of these numbers, the title and the description, so a change to their order
  // or format gives every event a new id. Seven numbers of at most 11 characters and six commas
  // need 83 characters, well within the buffer.
  std::snprintf(head, sizeof head, "%d,%d,%d,%d,%d,%d,%d", m_nX, m_nY, static_cast<int>(m_nPointCount),
                m_nEventType, m_nStyle, m_nStartTimeValue, m_nEndTimeValue);
  _zenmo_vi::CVString text(head);
  text += m_strTitle;
  text += m_strDescription;
  const int units = text.GetLength();
  // Each unit is written low byte first by hand, so the digest does not depend on the byte order
  // of the machine.
  std::string bytes(static_cast<size_t>(units) * 2, '\0');
  for (int i = 0; i < units; ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  char digest[33] = {};
  _zenmo_vi::MD5().GetMD5Hex(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned>(bytes.size()));
  if (std::strlen(digest) != 32) return fail(102);
  // The id keeps 31 characters and its terminator.
  char id[64];
  // The city code and underscore use up part of the 31 characters, and the digest is cut to fit:
  // city code 7 leaves room for 29 of its 32 digits.
  std::snprintf(id, sizeof id, "%d_%s", m_nCityCode, digest);
  std::memset(m_szID, 0, sizeof m_szID);
  std::memcpy(m_szID, id, std::min(std::strlen(id), sizeof m_szID - 1));
  return 0;
}

}  // namespace _zenmo_framework
