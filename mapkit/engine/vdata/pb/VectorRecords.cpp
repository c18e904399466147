/*
 * Decodes protobuf bytes into record trees with nanopb, frees them, measures the heap a decode
 * would need and encodes answer heads. Prepare hooks a decoder to each callback slot, and the
 * decoder hangs what it builds on the slot's arg; list elements are prepared in turn, so trees
 * grow recursively. Free empties the same slots, also in half-built trees. Measuring walks the
 * same bytes by rule tables without building anything, and some roots check its total against a
 * budget before decoding. A new slot therefore needs matching entries in Prepare, Free and, where
 * its message is measured, the rules.
 */
#include "mapkit/engine/vdata/pb/VectorRecords.h"

#include <climits>
#include <cstring>
#include <initializer_list>


namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::VDelete;
using _zenmo_vi::VNew;

namespace {

// ---- field tables ----

template <class T>
const pb_msgdesc_t* Fields();
// Lets the templates reach a record's nanopb descriptor from its type alone. A type left out of
// the list has no definition of Fields, which the build reports.
#define HJ_PB_FIELDS(T) \
  template <>           \
  const pb_msgdesc_t* Fields<T>() { return T##_fields; }
HJ_PB_FIELDS(VectorDataMessage)
HJ_PB_FIELDS(GeoLayerMessage)
HJ_PB_FIELDS(GeoObjectSetMessage)
HJ_PB_FIELDS(GeoObjectMessage)
HJ_PB_FIELDS(RoadIndexMessage)
HJ_PB_FIELDS(RoadLabPosMessage)
HJ_PB_FIELDS(SubDataIndexList)
HJ_PB_FIELDS(SubDataIndex)
HJ_PB_FIELDS(SegmentListMessage)
HJ_PB_FIELDS(DataSegmentMessage)
HJ_PB_FIELDS(RepHead)
HJ_PB_FIELDS(RepHead_MessageHead)
HJ_PB_FIELDS(VersionAnswerMessage)
HJ_PB_FIELDS(VectorStyleMessage)
HJ_PB_FIELDS(LevelMessage)
HJ_PB_FIELDS(CellMessage)
HJ_PB_FIELDS(PointStyle)
HJ_PB_FIELDS(PointTextStyle)
HJ_PB_FIELDS(ArrowStyle)
HJ_PB_FIELDS(LineStyle)
HJ_PB_FIELDS(PolygonStyle)
HJ_PB_FIELDS(Polygon3dStyle)
HJ_PB_FIELDS(IndoorBuildingMessage)
HJ_PB_FIELDS(Buildings)
HJ_PB_FIELDS(FromTo)
HJ_PB_FIELDS(BlockIndex)
#undef HJ_PB_FIELDS

// ---- slot preparation and release, one pair per record with slots ----
// Records without slots use the empty templates.

template <class T>
void Prepare(T&) {}
template <class T>
void Free(T&) {}

// These plain overloads are preferred to the templates above. They are declared here, ahead of
// DecodeElement and FreeArray, because a pair those templates cannot see would be replaced by the
// empty ones without an error, and its slots would be neither filled nor freed.
void Prepare(VectorDataMessage& m);
void Free(VectorDataMessage& m);
void Prepare(GeoLayerMessage& m);
void Free(GeoLayerMessage& m);
void Prepare(GeoObjectSetMessage& m);
void Free(GeoObjectSetMessage& m);
void Prepare(GeoObjectMessage& m);
void Free(GeoObjectMessage& m);
void Prepare(SubDataIndexList& m);
void Free(SubDataIndexList& m);
void Prepare(SegmentListMessage& m);
void Free(SegmentListMessage& m);
void Prepare(DataSegmentMessage& m);
void Free(DataSegmentMessage& m);
void Prepare(RepHead& m);
void Free(RepHead& m);
void Prepare(RepHead_MessageHead& m);
void Free(RepHead_MessageHead& m);
void Prepare(VersionAnswerMessage& m);
void Free(VersionAnswerMessage& m);
void Prepare(VectorStyleMessage& m);
void Free(VectorStyleMessage& m);
void Prepare(LevelMessage& m);
void Free(LevelMessage& m);
void Prepare(CellMessage& m);
void Free(CellMessage& m);
void Prepare(PointStyle& m);
void Free(PointStyle& m);
void Prepare(ArrowStyle& m);
void Free(ArrowStyle& m);
void Prepare(LineStyle& m);
void Free(LineStyle& m);
void Prepare(IndoorBuildingMessage& m);
void Free(IndoorBuildingMessage& m);
void Prepare(Buildings& m);
void Free(Buildings& m);
void Prepare(FromTo& m);
void Free(FromTo& m);

// ---- value kinds ----

bool DecodeText(pb_istream_t* stream, const pb_field_t*, void** arg) {
  // The old text goes first and arg is cleared, so a failure further down leaves no pointer to
  // freed memory in the slot.
  VDelete(static_cast<char*>(*arg));
  *arg = nullptr;
  // For a length-delimited field nanopb hands the callback a stream cut to the payload, so what is
  // left is the text's length.
  const size_t len = stream->bytes_left;
  // Keeps the length plus its extra byte within the int that VNew takes.
  if (len >= static_cast<size_t>(INT_MAX) - 16) PB_RETURN_ERROR(stream, "size too large");
  char* text = VNew<char>(static_cast<int>(len) + 1, __FILE__, __LINE__);
  if (!text) return false;
  if (!pb_read(stream, reinterpret_cast<pb_byte_t*>(text), len)) {
    VDelete(text);
    return false;
  }
  *arg = text;
  return true;
}

// Clearing arg allows a second release of the same record without a second delete.
void FreeText(pb_callback_t& slot) {
  VDelete(static_cast<char*>(slot.arg));
  slot.arg = nullptr;
}

// Keeps the length beside the data, since raw bytes may contain zeros and cannot be measured like
// a text.
bool DecodeCountedBytes(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* old = static_cast<PBBytesValue*>(*arg);
  if (old) {
    VDelete(old->pData);
    VDelete(old);
  }
  *arg = nullptr;
  const size_t len = stream->bytes_left;
  if (len >= static_cast<size_t>(INT_MAX) - 16) PB_RETURN_ERROR(stream, "size too large");
  auto* value = VNew<PBBytesValue>(1, __FILE__, __LINE__);
  if (!value) return false;
  value->nLength = static_cast<int32_t>(len);
  value->pData = nullptr;
  *arg = value;
  // The value already hangs on the slot, so when a later step fails, the record's Free deletes it
  // and nothing is cleaned up here. An empty payload stays as a value with length 0 and null data.
  if (len == 0) return true;
  value->pData = VNew<unsigned char>(static_cast<int>(len), __FILE__, __LINE__);
  if (!value->pData) return false;
  return pb_read(stream, value->pData, len);
}

void FreeCountedBytes(pb_callback_t& slot) {
  auto* value = static_cast<PBBytesValue*>(slot.arg);
  if (value) {
    VDelete(value->pData);
    VDelete(value);
  }
  slot.arg = nullptr;
}

// nanopb calls this once per value, packed or not.
bool DecodeUIntElement(pb_istream_t* stream, const pb_field_t*, void** arg) {
  uint32_t value = 0;
  if (!pb_decode_varint32(stream, &value)) return false;
  // The array is made with the first value, so a field that never occurs leaves arg null rather
  // than an empty array.
  auto* array = static_cast<PBUIntArray*>(*arg);
  if (!array) {
    array = VNew<PBUIntArray>(1, __FILE__, __LINE__);
    if (!array) return false;
    *arg = array;
  }
  // nanopb hands over one value at a time and never the count to come.
  return VArrayAddGrowing(*array, value, INT64_MAX) == 1;
}

void FreeUInts(pb_callback_t& slot) {
  VDelete(static_cast<PBUIntArray*>(slot.arg));
  slot.arg = nullptr;
}

bool DecodeTextElement(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  // A local slot borrows DecodeText for a single string. Its text belongs to this function until
  // the append succeeds and to the array afterwards, so each failure path frees it.
  pb_callback_t element{};
  if (!DecodeText(stream, field, &element.arg)) {
    FreeText(element);
    return false;
  }
  auto* array = static_cast<PBTextArray*>(*arg);
  if (!array) {
    array = VNew<PBTextArray>(1, __FILE__, __LINE__);
    if (!array) {
      FreeText(element);
      return false;
    }
    *arg = array;
  }
  if (!VArrayAddGrowing(*array, element, INT64_MAX)) {
    FreeText(element);
    return false;
  }
  return true;
}

void FreeTexts(pb_callback_t& slot) {
  auto* array = static_cast<PBTextArray*>(slot.arg);
  if (array) {
    // The elements are bare slots that do not free their texts themselves, so this must happen
    // before the array is deleted.
    for (int i = 0; i < array->GetSize(); ++i) FreeText((*array)[i]);
    VDelete(array);
  }
  slot.arg = nullptr;
}

// Repeated sub-messages: each element is decoded into a zeroed record whose
// own slots are set first, then appended. Some lists refuse empty elements.
template <class T, bool kRefuseEmpty>
bool DecodeElement(pb_istream_t* stream, const pb_field_t*, void** arg) {
  // An empty payload is a valid message with no fields. Lists with kRefuseEmpty fail the whole
  // decode on it, the others append an element in which nothing was read.
  if (kRefuseEmpty && stream->bytes_left == 0) return false;
  auto* array = static_cast<CVArray<T>*>(*arg);
  if (!array) {
    array = VNew<CVArray<T>>(1, __FILE__, __LINE__);
    if (!array) return false;
    *arg = array;
  }
  T element;
  // Must come before Prepare, as it would wipe the decoders set there. It also leaves null
  // pointers in the slots, so Free can run on an element whose decode stopped early.
  std::memset(static_cast<void*>(&element), 0, sizeof element);
  Prepare(element);
  // Nested lists come back into DecodeElement from here. On a failure each level frees its own
  // unfinished element and returns false; elements appended earlier stay in their arrays until the
  // root record is released.
  if (!pb_decode(stream, Fields<T>(), &element)) {
    Free(element);
    return false;
  }
  // After a successful append the array's copy owns everything the element points to, so the local
  // one must not be freed.
  if (!VArrayAddGrowing(*array, element, INT64_MAX)) {
    Free(element);
    return false;
  }
  return true;
}

template <class T>
void FreeArray(pb_callback_t& slot) {
  // Works from the inside out: the slots of each element are emptied first, since deleting the
  // array would lose the pointers they hold.
  auto* array = static_cast<CVArray<T>*>(slot.arg);
  if (array) {
    for (int i = 0; i < array->GetSize(); ++i) Free((*array)[i]);
    VDelete(array);
  }
  slot.arg = nullptr;
}

// A null arg tells the decoders that nothing has been built yet. Nothing is freed here, so calling
// Prepare on a record that still holds a tree would leak that tree.
void SetSlot(pb_callback_t& slot, bool (*decode)(pb_istream_t*, const pb_field_t*, void**)) {
  slot.funcs.decode = decode;
  slot.arg = nullptr;
}

template <class T, bool kRefuseEmpty = false>
void SetArraySlot(pb_callback_t& slot) {
  SetSlot(slot, &DecodeElement<T, kRefuseEmpty>);
}

// ---- vector tiles ----

void Prepare(VectorDataMessage& m) { SetArraySlot<GeoLayerMessage>(m.layers); }
void Free(VectorDataMessage& m) { FreeArray<GeoLayerMessage>(m.layers); }

// Layers, object sets and objects nest through their lists: each level sets only its own slot, and
// DecodeElement prepares the next level.
void Prepare(GeoLayerMessage& m) { SetArraySlot<GeoObjectSetMessage>(m.objsets); }
void Free(GeoLayerMessage& m) { FreeArray<GeoObjectSetMessage>(m.objsets); }

void Prepare(GeoObjectSetMessage& m) { SetArraySlot<GeoObjectMessage>(m.objects); }
void Free(GeoObjectSetMessage& m) { FreeArray<GeoObjectMessage>(m.objects); }

// The image, polygon, line, point and label records lie inside the object by value. No
// DecodeElement call prepares them, so their slots are set here together.
void Prepare(GeoObjectMessage& m) {
  SetSlot(m.image.data, &DecodeCountedBytes);
  SetSlot(m.polygon.coords, &DecodeUIntElement);
  SetSlot(m.polygon3d.coords, &DecodeUIntElement);
  SetSlot(m.line.coords, &DecodeUIntElement);
  SetSlot(m.point.text, &DecodeText);
  SetSlot(m.roadlabel.text, &DecodeText);
  SetArraySlot<RoadIndexMessage>(m.roadlabel.roads);
  SetArraySlot<RoadLabPosMessage>(m.roadlabel.positions);
}
// Has to match Prepare slot by slot. arg is an untyped pointer, so a slot emptied by the wrong
// function would be deleted as the wrong type.
void Free(GeoObjectMessage& m) {
  FreeCountedBytes(m.image.data);
  FreeUInts(m.polygon.coords);
  FreeUInts(m.polygon3d.coords);
  FreeUInts(m.line.coords);
  FreeText(m.point.text);
  FreeText(m.roadlabel.text);
  FreeArray<RoadIndexMessage>(m.roadlabel.roads);
  FreeArray<RoadLabPosMessage>(m.roadlabel.positions);
}

// ---- data files and segments ----

void Prepare(SubDataIndexList& m) { SetArraySlot<SubDataIndex>(m.indexes); }
void Free(SubDataIndexList& m) { FreeArray<SubDataIndex>(m.indexes); }

void Prepare(SegmentListMessage& m) { SetSlot(m.segments, &DecodeTextElement); }
void Free(SegmentListMessage& m) { FreeTexts(m.segments); }

void Prepare(DataSegmentMessage& m) {
  SetSlot(m.result_md5, &DecodeText);
  SetSlot(m.data_md5, &DecodeText);
  SetSlot(m.data, &DecodeCountedBytes);
}
void Free(DataSegmentMessage& m) {
  FreeText(m.result_md5);
  FreeText(m.data_md5);
  FreeCountedBytes(m.data);
}

// ---- answers ----

void Prepare(RepHead& m) {
  SetSlot(m.md5, &DecodeText);
  SetSlot(m.extra, &DecodeText);
  // One empty message head makes the whole answer head fail to decode.
  SetArraySlot<RepHead_MessageHead, true>(m.messagehead);
}
void Free(RepHead& m) {
  FreeText(m.md5);
  FreeText(m.extra);
  FreeArray<RepHead_MessageHead>(m.messagehead);
}

void Prepare(RepHead_MessageHead& m) { SetSlot(m.name, &DecodeText); }
void Free(RepHead_MessageHead& m) { FreeText(m.name); }

void Prepare(VersionAnswerMessage& m) {
  SetSlot(m.version, &DecodeText);
  SetSlot(m.city_list, &DecodeText);
}
void Free(VersionAnswerMessage& m) {
  FreeText(m.version);
  FreeText(m.city_list);
}

// ---- styles ----

void Prepare(VectorStyleMessage& m) {
  // styles is held by value, so its six lists are set here along with the levels.
  SetArraySlot<LevelMessage>(m.levels);
  SetArraySlot<PointStyle>(m.styles.point);
  SetArraySlot<PointTextStyle>(m.styles.point_text);
  SetArraySlot<ArrowStyle>(m.styles.arrow);
  SetArraySlot<LineStyle>(m.styles.line);
  SetArraySlot<PolygonStyle>(m.styles.polygon);
  SetArraySlot<Polygon3dStyle>(m.styles.polygon3d);
}
void Free(VectorStyleMessage& m) {
  FreeArray<LevelMessage>(m.levels);
  FreeArray<PointStyle>(m.styles.point);
  FreeArray<PointTextStyle>(m.styles.point_text);
  FreeArray<ArrowStyle>(m.styles.arrow);
  FreeArray<LineStyle>(m.styles.line);
  FreeArray<PolygonStyle>(m.styles.polygon);
  FreeArray<Polygon3dStyle>(m.styles.polygon3d);
}

void Prepare(LevelMessage& m) { SetArraySlot<CellMessage>(m.cells); }
void Free(LevelMessage& m) { FreeArray<CellMessage>(m.cells); }

void Prepare(CellMessage& m) { SetSlot(m.values, &DecodeUIntElement); }
void Free(CellMessage& m) { FreeUInts(m.values); }

void Prepare(PointStyle& m) { SetSlot(m.image, &DecodeText); }
void Free(PointStyle& m) { FreeText(m.image); }

void Prepare(ArrowStyle& m) { SetSlot(m.image, &DecodeText); }
void Free(ArrowStyle& m) { FreeText(m.image); }

void Prepare(LineStyle& m) {
  SetSlot(m.image1, &DecodeText);
  SetSlot(m.image2, &DecodeText);
}
void Free(LineStyle& m) {
  FreeText(m.image1);
  FreeText(m.image2);
}

// ---- indoor buildings ----

void Prepare(IndoorBuildingMessage& m) {
  SetSlot(m.building_id, &DecodeText);
  // Empty elements are refused in both lists of this record, and in the fromto list of Buildings
  // as well.
  SetArraySlot<Buildings, true>(m.buildings);
  SetSlot(m.f3, &DecodeText);
  SetArraySlot<BlockIndex, true>(m.blocks);
}
void Free(IndoorBuildingMessage& m) {
  FreeText(m.building_id);
  FreeArray<Buildings>(m.buildings);
  FreeText(m.f3);
  FreeArray<BlockIndex>(m.blocks);
}

void Prepare(Buildings& m) {
  SetSlot(m.name, &DecodeText);
  SetArraySlot<FromTo, true>(m.fromto);
}
void Free(Buildings& m) {
  FreeText(m.name);
  FreeArray<FromTo>(m.fromto);
}

void Prepare(FromTo& m) {
  SetSlot(m.from, &DecodeText);
  SetSlot(m.to, &DecodeText);
}
void Free(FromTo& m) {
  FreeText(m.from);
  FreeText(m.to);
}

// ---- measuring from the wire ----
// Each message is described by the fields whose decode takes heap; the
// walk counts them per message and charges what the decode would build.
// nanopb decodes every occurrence of a non-repeated sub-message into the
// same record, so the lists of such a field grow across its occurrences:
// their counts are summed over the occurrences and charged once, at the
// end of the message that holds the field. Texts and counted bytes free
// the value an earlier occurrence left; each occurrence is still charged.

enum class MeasureKind { kText, kTextList, kBytes, kUInts, kList, kInline };

struct MeasureRule;
// One heap-taking field of a message. Fields that need no heap are left out of the tables, and the
// walk skips their numbers.
struct MeasureField {
  uint32_t number;
  MeasureKind kind;
  const MeasureRule* child;  // element or inline message; null when it takes no heap
  int64_t elementBytes;      // list and uint elements
};
struct MeasureRule {
  const MeasureField* fields;
  int count;
  // Counters of one message: one per field, then those of each inline
  // field's rule, in field order (they live as long as the message).
  int counters;
};

// Reads the children's finished totals, so an inline rule must be defined before the rule that
// uses it. kObjectRule has 6 fields, plus 1 for the image, 3 for the coordinate records, 1 for the
// point and 3 for the road label, which makes 14.
constexpr int MeasureCounters(const MeasureField* fields, int count) {
  int n = count;
  for (int i = 0; i < count; ++i)
    if (fields[i].kind == MeasureKind::kInline && fields[i].child) n += fields[i].child->counters;
  return n;
}

// The count comes from the table itself, so adding a row needs no second change.
template <int N>
constexpr MeasureRule MakeRule(const MeasureField (&fields)[N]) {
  return MeasureRule{fields, N, MeasureCounters(fields, N)};
}

// Each byte carries seven bits, lowest group first, and a set top bit means that more follow: AC
// 02 gives 44 + (2 << 7) = 300. A varint that is cut off or has no end within ten bytes returns
// false.
bool WireVarint(const pb_byte_t*& p, const pb_byte_t* end, uint64_t* value) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64 && p < end; shift += 7) {
    const pb_byte_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// The next field at p: its number and the bytes of its value (the varint's
// own bytes, the fixed bytes, or the payload); false at bytes nanopb would
// not read.
bool WireField(const pb_byte_t*& p, const pb_byte_t* end, uint32_t* number, const pb_byte_t** value,
               size_t* size) {
  uint64_t key = 0;
  // The key holds the wire type in its low three bits and the field number above them: 0x12 is
  // field 2 with a length-delimited payload. Field number 0 is refused.
  if (!WireVarint(p, end, &key) || (key >> 3) == 0 || (key >> 3) > UINT32_MAX) return false;
  *number = static_cast<uint32_t>(key >> 3);
  const pb_byte_t* start = p;
  uint64_t n = 0;
  switch (key & 7) {
    case PB_WT_VARINT:
      if (!WireVarint(p, end, &n)) return false;
      // The walk needs the extent of the value and not the value itself, so n becomes the number
      // of bytes the varint took.
      n = static_cast<uint64_t>(p - start);
      break;
    case PB_WT_64BIT: n = 8; break;
    case PB_WT_32BIT: n = 4; break;
    case PB_WT_STRING:
      if (!WireVarint(p, end, &n)) return false;
      // Moves past the length prefix, so that value covers the payload only.
      start = p;
      break;
    default: return false;
  }
  // Compared with the bytes that remain before p is moved, so a length that runs past the end
  // cannot carry the pointer out of the buffer.
  if (n > static_cast<uint64_t>(end - start)) return false;
  *value = start;
  *size = static_cast<size_t>(n);
  p = start + n;
  return true;
}

// Values of a repeated uint32 field in one occurrence: one per varint of a
// packed payload, one for any other wire form.
int64_t WireValues(const pb_byte_t* value, size_t size, bool packed) {
  if (!packed) return 1;
  int64_t n = 0;
  // The last byte of a varint is the only one with a clear top bit, so counting such bytes counts
  // values: AC 02 05 has two of them and holds 300 and 5.
  for (size_t i = 0; i < size; ++i) n += (value[i] & 0x80) ? 0 : 1;
  return n;
}

constexpr int kMeasureMostCounters = 16;

// Declared ahead because it and MeasureFields call each other for nested messages.
void MeasureMessage(const pb_byte_t* p, size_t size, const MeasureRule& rule, DecodeTally* t);

// Walks one occurrence of a message into the counters of the message that
// owns the lists (the occurrence itself, or for an inline field the
// record it is merged into).
void MeasureFields(const pb_byte_t* p, size_t size, const MeasureRule& rule, DecodeTally* t, int64_t* counts) {
  const pb_byte_t* end = p + size;
  while (p < end) {
    const pb_byte_t* at = p;
    uint32_t number = 0;
    const pb_byte_t* value = nullptr;
    size_t n = 0;
    // Ends the walk without an error. What was counted up to here stands, since the decode would
    // not get past these bytes either.
    if (!WireField(p, end, &number, &value, &n)) break;
    // The wire type sits in the low bits of the key's first byte.
    const bool packed = (*at & 7) == PB_WT_STRING;
    // Finds the counters of an inline field, which lie behind the rule's own. For the road label
    // in kObjectRule, 6 own counters and 1 for each of the five inline fields before it put its
    // first counter at 11.
    int inlineAt = rule.count;
    for (int i = 0; i < rule.count; ++i) {
      const MeasureField& f = rule.fields[i];
      if (f.number != number) {
        if (f.kind == MeasureKind::kInline && f.child) inlineAt += f.child->counters;
        continue;
      }
      switch (f.kind) {
        // The last 1 is the extra byte DecodeText asks for, so a text of 5 bytes is charged as a
        // block of 14.
        case MeasureKind::kText: t->Keep(HeapBytes(8 + static_cast<int64_t>(n) + 1)); break;
        case MeasureKind::kTextList:
          // The count covers the element's place in the array, which is charged later by
          // KeepLists. The text itself is charged at once.
          ++counts[i];
          t->Keep(HeapBytes(8 + static_cast<int64_t>(n) + 1));
          break;
        case MeasureKind::kBytes:
          // Two blocks, as in DecodeCountedBytes: the value record and its data.
          t->Keep(HeapBytes(8 + static_cast<int64_t>(sizeof(PBBytesValue))) + HeapBytes(8 + static_cast<int64_t>(n)));
          break;
        case MeasureKind::kUInts: counts[i] += WireValues(value, n, packed); break;
        case MeasureKind::kList:
          ++counts[i];
          // A list element is a message of its own with its own counters, so its lists are charged
          // in full before the walk goes on.
          if (f.child) MeasureMessage(value, n, *f.child, t);
          break;
        case MeasureKind::kInline:
          // Adds to the owner's counters instead of fresh ones. A polygon that occurs twice with 3
          // and 4 coordinates leaves 7 in one counter and is charged as one array of 7, which is
          // what the decode would build.
          if (f.child) MeasureFields(value, n, *f.child, t, counts + inlineAt);
          break;
      }
      break;
    }
  }
}

// Charges the lists of one message, inline records included, once their
// counts are whole.
void KeepLists(const MeasureRule& rule, const int64_t* counts, DecodeTally* t) {
  int inlineAt = rule.count;
  for (int i = 0; i < rule.count; ++i) {
    const MeasureField& f = rule.fields[i];
    // Called for every field. Texts, bytes and inline records have a count of 0 here, because the
    // first two were charged during the walk and the last has counters of its own. The size of
    // PBUIntArray is used for the array object of every list.
    KeepGrownArray(t, counts[i], f.elementBytes, 8 + static_cast<int64_t>(sizeof(PBUIntArray)));
    if (f.kind == MeasureKind::kInline && f.child) {
      KeepLists(*f.child, counts + inlineAt, t);
      // Must advance in the same field order as in MeasureFields, or counts would be charged with
      // the element size of another list.
      inlineAt += f.child->counters;
    }
  }
}

void MeasureMessage(const pb_byte_t* p, size_t size, const MeasureRule& rule, DecodeTally* t) {
  // Fresh counters for each message. They are charged only after the whole message was walked,
  // since the occurrences of one list may lie scattered between other fields.
  int64_t counts[kMeasureMostCounters] = {};
  MeasureFields(p, size, rule, t, counts);
  KeepLists(rule, counts, t);
}

template <class T>
constexpr int64_t Bytes() {
  return static_cast<int64_t>(sizeof(T));
}

// Shared by three inline records of an object. Each value takes the 4 bytes of a uint32.
constexpr MeasureField kCoordFields[] = {{2, MeasureKind::kUInts, nullptr, 4}};
constexpr MeasureRule kCoordRule = MakeRule(kCoordFields);
constexpr MeasureField kImageFields[] = {{2, MeasureKind::kBytes, nullptr, 0}};
constexpr MeasureRule kImageRule = MakeRule(kImageFields);
constexpr MeasureField kPointFields[] = {{8, MeasureKind::kText, nullptr, 0}};
constexpr MeasureRule kPointRule = MakeRule(kPointFields);
// The two lists have no child rule: their elements own no heap, so only the arrays are charged.
constexpr MeasureField kRoadLabelFields[] = {{3, MeasureKind::kText, nullptr, 0},
                                             {5, MeasureKind::kList, nullptr, Bytes<RoadIndexMessage>()},
                                             {7, MeasureKind::kList, nullptr, Bytes<RoadLabPosMessage>()}};
constexpr MeasureRule kRoadLabelRule = MakeRule(kRoadLabelFields);
// All six are inline because the object holds these records by value, so their lists are charged
// together with the object.
constexpr MeasureField kObjectFields[] = {{1, MeasureKind::kInline, &kImageRule, 0},
                                          {2, MeasureKind::kInline, &kCoordRule, 0},
                                          {3, MeasureKind::kInline, &kCoordRule, 0},
                                          {4, MeasureKind::kInline, &kCoordRule, 0},
                                          {5, MeasureKind::kInline, &kPointRule, 0},
                                          {6, MeasureKind::kInline, &kRoadLabelRule, 0}};
constexpr MeasureRule kObjectRule = MakeRule(kObjectFields);
constexpr MeasureField kSetFields[] = {{2, MeasureKind::kList, &kObjectRule, Bytes<GeoObjectMessage>()}};
constexpr MeasureRule kSetRule = MakeRule(kSetFields);
constexpr MeasureField kLayerFields[] = {{2, MeasureKind::kList, &kSetRule, Bytes<GeoObjectSetMessage>()}};
constexpr MeasureRule kLayerRule = MakeRule(kLayerFields);
// The top of the tile rules, which follow the same nesting as the list slots set by Prepare. A
// list added there without a row here would be missing from the total.
constexpr MeasureField kTileFields[] = {{1, MeasureKind::kList, &kLayerRule, Bytes<GeoLayerMessage>()}};
constexpr MeasureRule kTileRule = MakeRule(kTileFields);

constexpr MeasureField kFromToFields[] = {{1, MeasureKind::kText, nullptr, 0}, {2, MeasureKind::kText, nullptr, 0}};
constexpr MeasureRule kFromToRule = MakeRule(kFromToFields);
constexpr MeasureField kBuildingsFields[] = {{1, MeasureKind::kText, nullptr, 0},
                                             {3, MeasureKind::kList, &kFromToRule, Bytes<FromTo>()}};
constexpr MeasureRule kBuildingsRule = MakeRule(kBuildingsFields);
// The text at 3 and the list at 4 are charged with the building itself, while field 2 leads down
// to the from and to texts.
constexpr MeasureField kIndoorFields[] = {{1, MeasureKind::kText, nullptr, 0},
                                          {2, MeasureKind::kList, &kBuildingsRule, Bytes<Buildings>()},
                                          {3, MeasureKind::kText, nullptr, 0},
                                          {4, MeasureKind::kList, nullptr, Bytes<BlockIndex>()}};
constexpr MeasureRule kIndoorRule = MakeRule(kIndoorFields);

// Each segment costs its text plus one slot in the array, as DecodeTextElement builds it.
constexpr MeasureField kSegmentFields[] = {{1, MeasureKind::kTextList, nullptr, Bytes<pb_callback_t>()}};
constexpr MeasureRule kSegmentRule = MakeRule(kSegmentFields);
constexpr MeasureField kIndexFields[] = {{1, MeasureKind::kList, nullptr, Bytes<SubDataIndex>()}};
constexpr MeasureRule kIndexRule = MakeRule(kIndexFields);
constexpr MeasureField kMessageHeadFields[] = {{3, MeasureKind::kText, nullptr, 0}};
constexpr MeasureRule kMessageHeadRule = MakeRule(kMessageHeadFields);
constexpr MeasureField kRepHeadFields[] = {{1, MeasureKind::kText, nullptr, 0},
                                           {2, MeasureKind::kText, nullptr, 0},
                                           {3, MeasureKind::kList, &kMessageHeadRule, Bytes<RepHead_MessageHead>()}};
constexpr MeasureRule kRepHeadRule = MakeRule(kRepHeadFields);

constexpr MeasureField kCellFields[] = {{2, MeasureKind::kUInts, nullptr, 4}};
constexpr MeasureRule kCellRule = MakeRule(kCellFields);
constexpr MeasureField kLevelFields[] = {{1, MeasureKind::kList, &kCellRule, Bytes<CellMessage>()}};
constexpr MeasureRule kLevelRule = MakeRule(kLevelFields);
// Serves both the point and the arrow styles, whose only slot is the image text.
constexpr MeasureField kImageStyleFields[] = {{4, MeasureKind::kText, nullptr, 0}};
constexpr MeasureRule kImageStyleRule = MakeRule(kImageStyleFields);
constexpr MeasureField kLineStyleFields[] = {{13, MeasureKind::kText, nullptr, 0},
                                             {14, MeasureKind::kText, nullptr, 0}};
constexpr MeasureRule kLineStyleRule = MakeRule(kLineStyleFields);
constexpr MeasureField kStyleSetFields[] = {{1, MeasureKind::kList, &kImageStyleRule, Bytes<PointStyle>()},
                                            {2, MeasureKind::kList, nullptr, Bytes<PointTextStyle>()},
                                            {3, MeasureKind::kList, &kImageStyleRule, Bytes<ArrowStyle>()},
                                            {4, MeasureKind::kList, &kLineStyleRule, Bytes<LineStyle>()},
                                            {5, MeasureKind::kList, nullptr, Bytes<PolygonStyle>()},
                                            {6, MeasureKind::kList, nullptr, Bytes<Polygon3dStyle>()}};
constexpr MeasureRule kStyleSetRule = MakeRule(kStyleSetFields);
// The inline style set brings its six list counters along, so this rule needs 2 + 6 = 8.
constexpr MeasureField kStyleFields[] = {{2, MeasureKind::kList, &kLevelRule, Bytes<LevelMessage>()},
                                         {3, MeasureKind::kInline, &kStyleSetRule, 0}};
constexpr MeasureRule kStyleRule = MakeRule(kStyleFields);

// Every message's counters fit the walk's fixed array.
constexpr bool CountersFit(std::initializer_list<const MeasureRule*> rules) {
  for (const MeasureRule* r : rules)
    if (r->counters > kMeasureMostCounters) return false;
  return true;
}
// Lists the rules that MeasureMessage is called with. Rules used only inline are left out, since
// their counters are part of their owner's total. A new rule for a root or a list element belongs
// here, or nothing keeps it within the fixed array.
static_assert(CountersFit({&kTileRule, &kLayerRule, &kSetRule, &kObjectRule, &kIndoorRule, &kBuildingsRule,
                           &kFromToRule, &kSegmentRule, &kIndexRule, &kRepHeadRule, &kMessageHeadRule, &kStyleRule,
                           &kLevelRule, &kCellRule, &kImageStyleRule, &kLineStyleRule}),
              "a message has more counters than the walk holds");

DecodeTally MeasureRoot(const void* data, int length, const MeasureRule& rule) {
  DecodeTally t;
  // Null or empty input is not walked, and the tally comes back with nothing added.
  if (data && length > 0) MeasureMessage(static_cast<const pb_byte_t*>(data), static_cast<size_t>(length), rule, &t);
  return t;
}

// ---- roots ----

template <class T>
int DecodeRoot(const void* data, int length, T* record) {
  // Returns before Prepare, so the record is left untouched here. It must therefore come in zeroed
  // if it is to be released after a failure too. A length of 0 counts as a failure, though
  // protobuf would read it as an empty message.
  if (!data || length <= 0 || !record) return 0;
  pb_istream_t stream = pb_istream_from_buffer(static_cast<const pb_byte_t*>(data), static_cast<size_t>(length));
  Prepare(*record);
  // After a 0 the record may hold part of a tree, so the release is due in both cases.
  return pb_decode(&stream, Fields<T>(), record) ? 1 : 0;
}

// Decodes whose tree is the bulk of what their readers build: the tree is
// counted first, and one past the budget fails as bytes that do not parse.
template <class T>
int DecodeRootWithin(const void* data, int length, T* record, const MeasureRule& rule,
                     int64_t budget = kRecordDecodeBudget) {
  if (!data || length <= 0 || !record) return 0;
  // Measuring builds nothing, so an oversized input is turned away before the tree takes any heap.
  // A total equal to the budget still passes.
  if (MeasureRoot(data, length, rule).Total() > budget) {
    // Sets the slots to null, so releasing the record works just as after a failed decode.
    Prepare(*record);
    return 0;
  }
  return DecodeRoot(data, length, record);
}

template <class T>
void ReleaseRoot(T* record) {
  // Frees what hangs on the slots and not the record itself, which stays with the caller.
  if (record) Free(*record);
}

}  // namespace

// Applies no budget itself; a caller that wants a limit can get the total from
// MeasureVectorDataMessage first.
int DecodeVectorDataMessage(const void* data, int length, VectorDataMessage* record) {
  return DecodeRoot(data, length, record);
}
void ReleaseVectorDataMessage(VectorDataMessage* record) { ReleaseRoot(record); }

int DecodeSubDataIndexMessage(const void* data, int length, SubDataIndexList* record) {
  return DecodeRootWithin(data, length, record, kIndexRule);
}
void ReleaseSubDataIndexMessage(SubDataIndexList* record) { ReleaseRoot(record); }

int DecodeSegmentListMessage(const void* data, int length, SegmentListMessage* record) {
  return DecodeRootWithin(data, length, record, kSegmentRule);
}
void ReleaseSegmentListMessage(SegmentListMessage* record) { ReleaseRoot(record); }

int DecodeDataSegmentMessage(const void* data, int length, DataSegmentMessage* record) {
  return DecodeRoot(data, length, record);
}
void ReleaseDataSegmentMessage(DataSegmentMessage* record) { ReleaseRoot(record); }

int DecodeRepHeadMessage(const void* data, int length, RepHead* record) {
  return DecodeRootWithin(data, length, record, kRepHeadRule);
}
void ReleaseRepHeadMessage(RepHead* record) { ReleaseRoot(record); }

int DecodeVersionAnswerMessage(const void* data, int length, VersionAnswerMessage* record) {
  return DecodeRoot(data, length, record);
}
void ReleaseVersionAnswerMessage(VersionAnswerMessage* record) { ReleaseRoot(record); }

int DecodeVectorStyleMessage(const void* data, int length, VectorStyleMessage* record) {
  return DecodeVectorStyleWithin(data, length, record, kRecordDecodeBudget);
}
// The same decode with a limit chosen by the caller, in the units of DecodeTally::Total.
int DecodeVectorStyleWithin(const void* data, int length, VectorStyleMessage* record, int64_t budget) {
  return DecodeRootWithin(data, length, record, kStyleRule, budget);
}
void ReleaseVectorStyleMessage(VectorStyleMessage* record) { ReleaseRoot(record); }

// Applies no budget either; MeasureIndoorBuildingMessage gives the total for a check beforehand.
int DecodeIndoorBuildingMessage(const void* data, int length, IndoorBuildingMessage* record) {
  return DecodeRoot(data, length, record);
}
void ReleaseIndoorBuildingMessage(IndoorBuildingMessage* record) { ReleaseRoot(record); }

DecodeTally MeasureVectorDataMessage(const void* data, int length) { return MeasureRoot(data, length, kTileRule); }

DecodeTally MeasureIndoorBuildingMessage(const void* data, int length) {
  return MeasureRoot(data, length, kIndoorRule);
}

DecodeTally MeasureVectorStyleMessage(const void* data, int length) { return MeasureRoot(data, length, kStyleRule); }

// ---- encoding of answer heads ----

bool EncodePBText(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  // A null text is written as an empty string, so the field still appears on the wire.
  const char* text = static_cast<const char*>(*arg);
  const size_t len = text ? std::strlen(text) : 0;
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(text ? text : ""), len);
}

bool EncodeMessageHeadList(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* array = static_cast<const CVArray<RepHead_MessageHead>*>(*arg);
  // A missing list fails the encode, while an empty array succeeds and writes nothing.
  if (!array) return false;
  for (int i = 0; i < array->GetSize(); ++i) {
    // Works on a copy, because encode and decode share one union in a nanopb slot: setting the
    // encoder in the array's element would overwrite its decoder. The copy points to the same text
    // and must not free it.
    RepHead_MessageHead element = (*array)[i];
    element.name.funcs.encode = &EncodePBText;
    // nanopb calls the callback once for the whole repeated field, so the tag of every element has
    // to be written here.
    if (!pb_encode_tag_for_field(stream, field)) return false;
    if (!pb_encode_submessage(stream, RepHead_MessageHead_fields, &element)) return false;
  }
  return true;
}

int EncodeRepHeadMessage(const RepHead* record, unsigned char** outBuffer, int* outLength) {
  if (!record || !outBuffer || !outLength) return 0;
  *outBuffer = nullptr;
  *outLength = 0;
  // A shallow copy for the same reason as in EncodeMessageHeadList: the caller's record keeps its
  // own function pointers, and the texts and the list are shared, not copied.
  RepHead head = *record;
  head.md5.funcs.encode = &EncodePBText;
  head.extra.funcs.encode = &EncodePBText;
  head.messagehead.funcs.encode = &EncodeMessageHeadList;
  size_t size = 0;
  // A first pass only counts the bytes, so the buffer can be allocated at its exact size.
  if (!pb_get_encoded_size(&size, RepHead_fields, &head)) return 0;
  if (size == 0) return 1;
  if (size > static_cast<size_t>(INT_MAX) - 16) return 0;
  unsigned char* buffer = VNew<unsigned char>(static_cast<int>(size), __FILE__, __LINE__);
  if (!buffer) return 0;
  pb_ostream_t stream = pb_ostream_from_buffer(buffer, size);
  // The second pass must write exactly what the first one counted; anything else is dropped as a
  // failure.
  if (!pb_encode(&stream, RepHead_fields, &head) || stream.bytes_written != size) {
    VDelete(buffer);
    return 0;
  }
  *outBuffer = buffer;
  *outLength = static_cast<int>(size);
  // The buffer now belongs to the caller, to be freed with VDelete. The failure paths after the
  // argument check leave null and 0 in the outputs.
  return 1;
}

}  // namespace _zenmo_framework
