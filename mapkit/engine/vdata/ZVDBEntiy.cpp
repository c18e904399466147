/*
 * Builds the in-memory model of a map tile from its binary or its protobuf form, then copies,
 * filters and sorts that model. An entity lists layers, a layer lists object sets and a set lists
 * objects; at each level one list says what is visible while a block and a second list say what is
 * owned. A read first measures the memory the model would take, then makes layers and sets, gives
 * the sets their styles and last reads the objects, because point labels take over the style of
 * their set. A failure at any of these steps releases the whole entity and returns 0. Filtering
 * leaves null slots behind, which sorting removes from label sets.
 */
#include "mapkit/engine/vdata/ZVDBEntiy.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "mapkit/engine/vdata/ZVDBBytes.h"

#include "mapkit/engine/vdata/ZVQSorter.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::VDelete;
using _zenmo_vi::VNew;

namespace {


// Holds n objects of one concrete class in a single array behind the block interface, so a set can
// own them without knowing the class. The array has to be deleted as T, since its elements are
// larger than the base class that At() hands out. At() does no range check; callers stay below the
// count they asked for.
template <class T>
class TGeoObjBlock : public CZVDBGeoObjBlock {
 public:
  explicit TGeoObjBlock(int n) : m_p(new (std::nothrow) T[static_cast<size_t>(n)]), m_n(m_p ? n : 0) {}
  ~TGeoObjBlock() override { delete[] m_p; }
  int Count() const override { return m_n; }
  CZVDBGeoObj* At(int i) override { return &m_p[i]; }
  bool Ok() const { return m_p != nullptr; }

 private:
  // Keep m_p declared before m_n: members are initialised in this order, and m_n is derived from
  // whether m_p was allocated.
  T* m_p;
  int m_n;
};

template <class T>
CZVDBGeoObjBlock* MakeBlock(int n) {
  // Two allocations can fail here, the block object and its array. Both end in a null result, so
  // callers have one pointer to test.
  auto* b = new (std::nothrow) TGeoObjBlock<T>(n);
  if (b && !b->Ok()) {
    delete b;
    return nullptr;
  }
  return b;
}

// Makes a single object that is deleted on its own, for AddObject; the objects of a whole set come
// from NewGeoObjBlock instead. Null means an unknown type or no memory.
CZVDBGeoObj* NewGeoObj(int type) {
  switch (type) {
    case kGeoPointLabel: return new (std::nothrow) CZVDBGeoMPointLable;
    case kGeoLine: return new (std::nothrow) CZVDBGeoBArc;
    case kGeoRoadLabel: return new (std::nothrow) CZVDBGeoBArcLable;
    case kGeoJoinedLabel: return new (std::nothrow) CZVDBGeoMArcLable;
    case kGeoPolygon: return new (std::nothrow) CZVDBGeoBRegion2D;
    case kGeoPolygon3D: return new (std::nothrow) CZVDBGeoBRegion3D;
    case kGeoImage: return new (std::nothrow) CZVDBGeoImage;
    case kGeoEventLabel: return new (std::nothrow) CZVDBGeoMEventLable;
    case kGeoLine3D: return new (std::nothrow) CZVDBGeoBArc3D;
    case kGeoRoadLabel3D: return new (std::nothrow) CZVDBGeoBArc3DLable;
    case kGeoStreetVector: return new (std::nothrow) CZVDBStreetVector;
    default: return nullptr;
  }
}

// A label without pending references has nothing to resolve; one with
// references must read all its lines.
template <class Label>
bool ResolveLabel(Label* label, const unsigned char* data, unsigned size) {
  // Recorded before ResolveArcs runs, so that whatever the call does to the label cannot change
  // the answer to whether there was something to resolve.
  const bool pending = label->m_pArcRefs && label->m_nArcRefBytes > 0 && label->m_cArcCount > 0 &&
                       label->m_arrArcs.GetSize() == 0;
  const unsigned r = label->ResolveArcs(data, size);
  return !pending || r == size;
}

// The range test comes first because shifting by a negative count or by 32 and more is undefined;
// type -1 or 40 simply gives false.
bool IsLabelType(int type) { return type >= 0 && type < 32 && ((kLabelTypeMask >> type) & 1); }

// ---- what a read builds, counted before it builds ----

int64_t ObjectBytes(int type) {
  // Needs a case for each type IsTileLayerType accepts. A type that falls to 0 would be measured
  // as pointers and block overhead without its objects, and the budget would count too little.
  switch (type) {
    case kGeoPointLabel: return sizeof(CZVDBGeoMPointLable);
    case kGeoLine: return sizeof(CZVDBGeoBArc);
    case kGeoRoadLabel: return sizeof(CZVDBGeoBArcLable);
    case kGeoPolygon: return sizeof(CZVDBGeoBRegion2D);
    case kGeoPolygon3D: return sizeof(CZVDBGeoBRegion3D);
    case kGeoImage: return sizeof(CZVDBGeoImage);
    case kGeoLine3D: return sizeof(CZVDBGeoBArc3D);
    case kGeoRoadLabel3D: return sizeof(CZVDBGeoBArc3DLable);
    default: return 0;
  }
}

// The layers of an entity, the sets of a layer and the objects of a set,
// each made in one block and listed by pointer.
void KeepLayers(DecodeTally* t, int64_t n) {
  // The 16 extra pointers match the grow step of m_arrLayers, which MakeLayers fills one layer at
  // a time. MakeSets sizes its list in one go, so KeepSets counts no spare slots.
  t->Keep(HeapBytes(8 + n * static_cast<int64_t>(sizeof(CZVDBGeoLayer))) + HeapBytes((n + 16) * 8));
}
void KeepSets(DecodeTally* t, int64_t n) {
  t->Keep(HeapBytes(8 + n * static_cast<int64_t>(sizeof(CZVDBGeoObjSet))) + HeapBytes(n * 8));
}
void KeepObjects(DecodeTally* t, int type, int64_t n) {
  // Three allocations: the block object, its array and the set's pointer list. The block object
  // has the same members for each T, so the size of one instantiation serves for all types.
  t->Keep(HeapBytes(static_cast<int64_t>(sizeof(TGeoObjBlock<CZVDBGeoBArc>))) + HeapBytes(8 + n * ObjectBytes(type)) +
          HeapBytes(n * 8));
}

// PNG stores its sizes with the high byte first, unlike the little-endian tile fields.
uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The pixels an image decode keeps (and converts through a second buffer of
// the same size), from the size in the image's head; 0 for what the
// decoder refuses. A JPEG head that cannot be walked counts as the largest
// image the decoder would accept for its bytes.
void KeepImage(DecodeTally* t, const unsigned char* p, uint64_t n) {
  constexpr uint64_t kSide = 16384;
  uint64_t w = 0, h = 0, perByte = 0, passing = 4;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!p) return;
  if (n >= 24 && std::memcmp(p, kPng, 8) == 0) {
    w = BigEndian32(p + 16);
    h = BigEndian32(p + 20);
    // Upper bound on pixels per compressed byte: deflate expands at most about 1032 times, and a
    // byte of 1-bit samples holds 8 pixels.
    perByte = 1032 * 8;
  } else if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
    perByte = 4096;
    passing = 12;  // the decoder's own planes besides the pixels
    w = h = kSide;
    // Walks the JPEG segments from just behind the two start bytes. Nine bytes must remain because
    // a frame head is read up to p[i + 8]. Each turn moves i forward by at least one, so the loop
    // ends on any input.
    for (uint64_t i = 2; i + 9 <= n;) {
      if (p[i] != 0xFF) break;
      const unsigned char m = p[i + 1];
      if (m == 0xFF) {
        ++i;
        continue;
      }
      // These markers stand alone and have no length field, so just the two marker bytes are
      // skipped.
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
        i += 2;
        continue;
      }
      // The image ends or its scan data starts before a frame head was seen; w and h keep the
      // largest side.
      if (m == 0xD9 || m == 0xDA) break;
      // C0 to CF are frame heads carrying the image size, except C4, C8 and CC, which lie in the
      // same range but mean other things.
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        h = (static_cast<uint64_t>(p[i + 5]) << 8) | p[i + 6];
        w = (static_cast<uint64_t>(p[i + 7]) << 8) | p[i + 8];
        break;
      }
      // A segment's length counts its own two bytes but not the marker, hence the 2: a length of
      // 16 moves i by 18.
      i += 2 + ((static_cast<uint64_t>(p[i + 2]) << 8) | p[i + 3]);
    }
  } else {
    return;
  }
  if (w == 0 || h == 0 || w > kSide || h > kSide) return;
  uint64_t pixels = w * h;
  const uint64_t most = (n + 64) * perByte;
  // A head may claim far more pixels than its bytes can hold, so the claim is capped. A PNG of 100
  // bytes claiming 16384 by 16384 counts as (100 + 64) * 8256 = 1353984 pixels, which is 5415936
  // bytes kept at 4 bytes each.
  if (pixels > most) pixels = most;
  t->Keep(HeapBytes(static_cast<int64_t>(4 * pixels)));
  t->Pass(HeapBytes(static_cast<int64_t>(passing * pixels)));
}

// A decoded coordinate list: float points, one more for a closed ring.
void KeepCoords(DecodeTally* t, const pb_callback_t& coords) {
  // Two values make a point, and one point is added for closing a ring: 10 values count as 6
  // points. A list of more than 65534 points adds nothing.
  const PBUIntArray* values = PBUInts(coords);
  const int64_t n = values ? values->GetSize() / 2 : 0;
  if (n > 0 && n + 1 <= 0xFFFF) t->Keep(HeapBytes((n + 1) * static_cast<int64_t>(sizeof(_VPointF3))));
}

// The wide copy of a label text while it is cut to the label's field.
void PassText(DecodeTally* t, const pb_callback_t& text) {
  // Counted as passing since the copy is gone once the text is cut. Two bytes are taken per byte
  // of text: 9 characters ask for 2 * 10 + 16 = 36 bytes, a heap chunk of 48.
  const char* s = PBText(text);
  if (s) t->Pass(HeapBytes(2 * (static_cast<int64_t>(std::strlen(s)) + 1) + 16));
}

// Looks up one element by an index that comes from the tile itself. The index is compared in 64
// bits before it is narrowed to int, so a huge value gives null instead of wrapping to a valid
// element.
template <class T>
const T* PBAt(const pb_callback_t& slot, uint64_t index) {
  auto* array = PBArray<T>(slot);
  if (!array || index >= static_cast<uint64_t>(array->GetSize())) return nullptr;
  return &(*array)[static_cast<int>(index)];
}

// The model a decoded protobuf tile becomes: layers, sets, objects and
// what each object takes (points, positions, the lines a road label copies
// by reference, image pixels).
void MeasureTileModel(const CZVDBMessageReader& reader, DecodeTally* t) {
  const auto* layers = PBArray<GeoLayerMessage>(reader.m_vectorData.layers);
  const int l = layers ? layers->GetSize() : 0;
  // What the readers refuse later is left out of the tally here: a layer count outside 1 to 255, a
  // layer type that tiles may not hold, a set of more than 65535 objects.
  if (l <= 0 || l > 255) return;
  KeepLayers(t, l);
  for (int k = 0; k < l; ++k) {
    const GeoLayerMessage& layer = (*layers)[k];
    const auto* sets = PBArray<GeoObjectSetMessage>(layer.objsets);
    const int type = static_cast<int>(layer.type);
    if (!sets || !IsTileLayerType(type)) continue;
    KeepSets(t, sets->GetSize());
    for (int m = 0; m < sets->GetSize(); ++m) {
      const auto* objects = PBArray<GeoObjectMessage>((*sets)[m].objects);
      if (!objects || objects->GetSize() > 0xFFFF) continue;
      KeepObjects(t, type, objects->GetSize());
      for (int j = 0; j < objects->GetSize(); ++j) {
        const GeoObjectMessage& o = (*objects)[j];
        switch (type) {
          case kGeoPointLabel: PassText(t, o.point.text); break;
          case kGeoLine: KeepCoords(t, o.line.coords); break;
          case kGeoPolygon: KeepCoords(t, o.polygon.coords); break;
          case kGeoPolygon3D: KeepCoords(t, o.polygon3d.coords); break;
          case kGeoImage:
            if (const PBBytesValue* b = PBBytes(o.image.data)) KeepImage(t, b->pData, static_cast<uint64_t>(b->nLength));
            break;
          case kGeoRoadLabel: {
            const GeoRoadLabelMessage& r = o.roadlabel;
            PassText(t, r.text);
            if (r.position_mode > 1)
              t->Keep(HeapBytes(PBCount<RoadLabPosMessage>(r.positions) * static_cast<int64_t>(sizeof(RoadLabPos))));
            const auto* roads = PBArray<RoadIndexMessage>(r.roads);
            if (!roads) break;
            t->Keep(HeapBytes(8 + roads->GetSize() * static_cast<int64_t>(sizeof(CZVDBGeoBArc))) +
                    HeapBytes(roads->GetSize() * 8));
            // A road label names lines by layer, set and object index and gets its own copy of
            // each. A line named by 50 labels is therefore counted 50 times, which is how a small
            // message can grow into a large model. An index that leads nowhere adds no points.
            const GeoLayerMessage* roadLayer = PBAt<GeoLayerMessage>(reader.m_vectorData.layers, r.road_layer);
            for (int i = 0; roadLayer && i < roads->GetSize(); ++i) {
              const GeoObjectSetMessage* s = PBAt<GeoObjectSetMessage>(roadLayer->objsets, (*roads)[i].objset);
              const GeoObjectMessage* line = s ? PBAt<GeoObjectMessage>(s->objects, (*roads)[i].object) : nullptr;
              if (line && line->has_line) KeepCoords(t, line->line.coords);
            }
            break;
          }
          default: break;
        }
      }
    }
  }
}

// The model a binary tile becomes, walked the way the reader walks it:
// layer heads, set records, each region's length table and object records,
// and the line records road labels read by reference.
void MeasureBinaryTile(const unsigned char* data, uint64_t size, DecodeTally* t) {
  const int n = data[0];
  // Layout: one byte with the layer count, a 3-byte head per layer (16-bit set count, 8-bit type),
  // an 8-byte record per set (style, then offset), then the object regions. Two layers with 3 and
  // 1 sets have heads up to byte 7 and records up to byte 39.
  const uint64_t heads = 1 + 3ull * static_cast<uint64_t>(n);
  if (n == 0 || heads > size) return;
  KeepLayers(t, n);
  uint64_t sets = 0;
  for (int i = 0; i < n; ++i) {
    const int16_t c = static_cast<int16_t>(ZVDBReadU16(data + 1 + 3 * i));
    if (c > 0) {
      KeepSets(t, c);
      sets += static_cast<uint64_t>(c);
    }
  }
  if (heads + 8 * sets > size) return;
  // The offset table that CZVDBEntiy::Read builds, with one extra entry for the end of the tile.
  t->Keep(HeapBytes(8 * static_cast<int64_t>(sets + 1)));
  uint64_t rec = heads;
  for (int i = 0; i < n; ++i) {
    const int16_t c = static_cast<int16_t>(ZVDBReadU16(data + 1 + 3 * i));
    const int type = static_cast<int8_t>(data[1 + 3 * i + 2]);
    for (int k = 0; k < c; ++k, rec += 8) {
      const uint64_t off = ZVDBReadU32(data + rec + 4);
      // A region ends where that of the following record starts, also across layers; rec + 12 is
      // the offset field of the next record. The last region ends with the tile.
      const uint64_t next = rec + 8 < heads + 8 * sets ? ZVDBReadU32(data + rec + 12) : size;
      if (next < off || next > size || next - off < 2 || !IsTileLayerType(type)) continue;
      const unsigned char* region = data + off;
      const uint64_t length = next - off;
      const uint32_t m = ZVDBReadU16(region);
      if (m == 0 || 2 + 2ull * m > length) continue;
      KeepObjects(t, type, m);
      uint64_t cursor = 2 + 2ull * m;
      for (uint32_t j = 0; j < m; ++j) {
        const uint32_t len = ZVDBReadU16(region + 2 + 2 * j);
        // The set reader fails at this same point, so nothing behind it would be built.
        if (cursor + len > length) break;
        const unsigned char* r = region + cursor;
        cursor += len;
        if (len == 0) continue;
        switch (type) {
          // One head byte and then 4 bytes per point: a record of 21 bytes counts 5 points. The
          // polygon cases add one point for closing the ring, and the 3D polygon has 3 head bytes.
          case kGeoLine: t->Keep(HeapBytes(((len - 1) / 4) * static_cast<int64_t>(sizeof(_VPointS3)))); break;
          case kGeoPolygon:
            t->Keep(HeapBytes(((len - 1) / 4 + 1) * static_cast<int64_t>(sizeof(_VPointS3))));
            break;
          case kGeoPolygon3D:
            if (len > 2) t->Keep(HeapBytes(((len - 3) / 4 + 1) * static_cast<int64_t>(sizeof(_VPointS3))));
            break;
          case kGeoLine3D: t->Keep(HeapBytes(len + static_cast<int64_t>(sizeof(_VPointS3)))); break;
          case kGeoImage:
            if (len > 8) {
              // The image length sits in the upper 28 bits of the field at byte 5, and the image
              // starts at byte 9. A field of 0x640 means 100 bytes, so the record must be at least
              // 109 bytes long.
              const uint64_t l = ZVDBReadU32(r + 5) >> 4;
              if (9 + l <= len) KeepImage(t, r + 9, l);
            }
            break;
          case kGeoRoadLabel:
          case kGeoRoadLabel3D: {
            const int64_t a = len > 3 ? static_cast<int8_t>(r[3]) : 0;
            // The text fills what the 4 head bytes and the 6-byte references at the record's end
            // leave over. With 30 bytes and 2 references that is 14 bytes; the references start at
            // 18 and 24 and their length fields at 22 and 28. A negative result means the
            // references do not fit, and stopping there keeps the reads below inside the record.
            const int64_t text = static_cast<int64_t>(len) - 4 - 6 * a;
            if (a <= 0 || text < 0) break;
            const bool flat = type == kGeoRoadLabel;
            t->Keep(HeapBytes(8 + a * static_cast<int64_t>(flat ? sizeof(CZVDBGeoBArc) : sizeof(CZVDBGeoBArc3D))) +
                    HeapBytes((a + 16) * 8));
            for (int64_t q = 0; q < a; ++q) {
              const uint64_t refLen = ZVDBReadU16(r + 4 + text + 6 * q + 4);
              if (refLen == 0) continue;
              t->Keep(HeapBytes(flat ? ((refLen - 1) / 4) * static_cast<int64_t>(sizeof(_VPointS3))
                                     : static_cast<int64_t>(refLen) + static_cast<int64_t>(sizeof(_VPointS3))));
            }
            break;
          }
          default: break;
        }
      }
    }
  }
}

}  // namespace

// Gives the tally alone and judges nothing; the caller compares it with its budget. Null or empty
// data gives an empty tally, which also protects the read of the first byte.
DecodeTally MeasureBinaryTileModel(const unsigned char* data, unsigned size) {
  DecodeTally t;
  if (data && size > 0) MeasureBinaryTile(data, size, &t);
  return t;
}

bool IsTileLayerType(int type) {
  // The gate used by the measuring code and by both tile readers. A type added here also needs its
  // case in ObjectBytes and NewGeoObjBlock, and its record form in the measuring switches.
  // AddObject goes by a wider range, so sets filled in memory may hold types a tile may not.
  switch (type) {
    case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: return true;
    default: return false;
  }
}

CZVDBGeoObjBlock* NewGeoObjBlock(int type, int n) {
  // Null stands for a count of 0 or less, an unknown type or no memory. The readers treat it as a
  // failure, while the set's assignment goes on and clones each object singly.
  if (n <= 0) return nullptr;
  switch (type) {
    case kGeoPointLabel: return MakeBlock<CZVDBGeoMPointLable>(n);
    case kGeoLine: return MakeBlock<CZVDBGeoBArc>(n);
    case kGeoRoadLabel: return MakeBlock<CZVDBGeoBArcLable>(n);
    case kGeoJoinedLabel: return MakeBlock<CZVDBGeoMArcLable>(n);
    case kGeoPolygon: return MakeBlock<CZVDBGeoBRegion2D>(n);
    case kGeoPolygon3D: return MakeBlock<CZVDBGeoBRegion3D>(n);
    case kGeoImage: return MakeBlock<CZVDBGeoImage>(n);
    case kGeoEventLabel: return MakeBlock<CZVDBGeoMEventLable>(n);
    case kGeoLine3D: return MakeBlock<CZVDBGeoBArc3D>(n);
    case kGeoRoadLabel3D: return MakeBlock<CZVDBGeoBArc3DLable>(n);
    case kGeoStreetVector: return MakeBlock<CZVDBStreetVector>(n);
    default: return nullptr;
  }
}

// ---- object set ----

CZVDBGeoObjSet::CZVDBGeoObjSet() : m_nType(-1), m_nStyleID(0), m_pBlock(nullptr) {
  // The list starts empty with a grow step of 16. The type is still -1 at this point, and both
  // readers return 0 until Init has set another.
  m_arrObjs.SetSize(0, 16);
  m_arrAdded.SetSize(0, 16);
}

// The default constructor runs first because the assignment begins with Release, which needs valid
// pointers and lists.
CZVDBGeoObjSet::CZVDBGeoObjSet(const CZVDBGeoObjSet& o) : CZVDBGeoObjSet() { *this = o; }

CZVDBGeoObjSet::~CZVDBGeoObjSet() { Release(); }

// Frees the block and the singly added objects, while objects listed through AttachObject or
// MergeObjSet are just dropped from the list. Type and style stay as they are; the readers rely on
// this, since they call Release and then use both.
void CZVDBGeoObjSet::Release() {
  delete m_pBlock;
  m_pBlock = nullptr;
  for (int i = 0; i < m_arrAdded.GetSize(); ++i) delete m_arrAdded[i];
  m_arrAdded.RemoveAll();
  m_arrObjs.RemoveAll();
}

int CZVDBGeoObjSet::Init(int type) {
  Release();
  m_nType = type;
  return 1;
}

CZVDBGeoObjSet& CZVDBGeoObjSet::operator=(const CZVDBGeoObjSet& o) {
  if (this == &o) return *this;
  Release();
  m_nType = o.m_nType;
  m_nStyleID = o.m_nStyleID;
  const int n = o.m_arrObjs.GetSize();
  // Sets of types 11 and 14 are copied with their type and style but without objects.
  if (n == 0 || m_nType == 11 || m_nType == 14) return *this;
  for (int i = 0; i < n; ++i) {
    // A null slot, such as FilterAndSimplify leaves, turns the whole copy into an empty set. Copy
    // a set before filtering it or after SortLabels has closed the gaps.
    if (!o.m_arrObjs[i]) {
      Release();
      return *this;
    }
  }
  m_pBlock = NewGeoObjBlock(m_nType, n);
  // One slot per listed source object, sized once.
  if (!m_arrObjs.SetSize(n)) {
    Release();
    return *this;
  }
  for (int i = 0; i < n; ++i) {
    const CZVDBGeoObj* src = o.m_arrObjs[i];
    // An added object of another class than the set's becomes an owned
    // copy of its own class.
    if (m_pBlock && m_pBlock->At(i)->AssignFrom(*src)) {
      m_arrObjs[i] = m_pBlock->At(i);
      continue;
    }
    CZVDBGeoObj* copy = src->Clone();
    // The last argument is the number of source objects still to come, which bounds the spare
    // room: with 10 objects and i = 3 it is 6.
    if (!copy || !VArrayAddGrowing(m_arrAdded, copy, n - 1 - i)) {
      delete copy;
      Release();
      return *this;
    }
    m_arrObjs[i] = copy;
  }
  return *this;
}

// Stores a copy, so the caller keeps obj. The object's own type, not the set's, picks the class;
// if the object turns out to be of another class, AssignFrom refuses and Clone copies it as what
// it is. The copy goes into m_arrAdded for ownership and into m_arrObjs for listing.
int CZVDBGeoObjSet::AddObject(const CZVDBGeoObj* obj) {
  if (!obj) return 0;
  const int t = obj->m_sType;
  if (t < 3 || t > 14 || t == 11) return 0;
  CZVDBGeoObj* copy = NewGeoObj(t);
  if (!copy) return 0;
  if (!copy->AssignFrom(*obj)) {
    delete copy;
    copy = obj->Clone();
    if (!copy) return 0;
  }
  m_arrAdded.Add(copy);
  m_arrObjs.Add(copy);
  return 1;
}

// Lists the object without taking ownership, so the caller must keep it alive for as long as the
// set lists it.
int CZVDBGeoObjSet::AttachObject(CZVDBGeoObj* obj) {
  if (!obj) return 0;
  m_arrObjs.Add(obj);
  return 1;
}

// Returns the bytes used, which the entity compares with the region's length, so trailing bytes
// refuse the tile. Two objects of 10 and 6 bytes have a table of 6 bytes and give 22. A region
// without objects is exactly 2 bytes long; one of length 0 returns 0, which equals its length and
// passes as an empty set.
unsigned CZVDBGeoObjSet::Read(const unsigned char* data, unsigned length, unsigned version) {
  if (!data || length == 0 || m_nType == -1) return 0;
  Release();
  if (length == 1) return 0;
  const uint32_t m = ZVDBReadU16(data);
  if (m == 0) return 2;
  const uint64_t table = 2 + 2ull * m;
  if (table > length || !IsTileLayerType(m_nType)) return 0;
  m_pBlock = NewGeoObjBlock(m_nType, static_cast<int>(m));
  // The length table fits, so the M objects are there to list: sized once,
  // cut to the objects listed at the end.
  if (!m_pBlock || !m_arrObjs.SetSize(static_cast<int>(m))) {
    Release();
    return 0;
  }
  int listed = 0;
  uint64_t cursor = table;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t len = ZVDBReadU16(data + 2 + 2 * i);
    CZVDBGeoObj* obj = m_pBlock->At(static_cast<int>(i));
    // Each object has to use up exactly the length its table entry gives, otherwise the records
    // after it would be read from the wrong place.
    if (cursor + len > length || obj->Read(data + cursor, len, version) != len) {
      Release();
      return 0;
    }
    auto* label = m_nType == kGeoPointLabel ? static_cast<CZVDBGeoMPointLable*>(obj) : nullptr;
    if (label) label->m_nStyleID = m_nStyleID;
    // A point label with direction 255 is read, so that the cursor moves past it, but is not
    // listed. It stays in the block and is freed with it.
    if (!label || label->m_cDirection != 255) m_arrObjs[listed++] = obj;
    cursor += len;
  }
  m_arrObjs.SetSize(listed);
  return static_cast<unsigned>(cursor);
}

// The caller must have put the reader on this set's layer and set index. Unlike the binary form, a
// set without objects counts as a failure here and refuses the tile.
int CZVDBGeoObjSet::ReadMessage(CZVDBMessageReader& reader) {
  if (m_nType == -1) return 0;
  Release();
  const int m = reader.GetObjectCount();
  // Counts past 16 bits are refused rather than wrapped.
  if (m <= 0 || m > 0xFFFF || !IsTileLayerType(m_nType)) return 0;
  m_pBlock = NewGeoObjBlock(m_nType, m);
  // M object messages were decoded: sized once, cut to the listed at the end.
  if (!m_pBlock || !m_arrObjs.SetSize(m)) {
    Release();
    return 0;
  }
  int listedCount = 0;
  // Taken once, so that all objects of the set are judged against the same second.
  const uint32_t now = _zenmo_vi::VGetTimeSecond();
  for (int j = 0; j < m; ++j) {
    reader.SetObjectIndex(j);
    CZVDBGeoObj* obj = m_pBlock->At(j);
    if (obj->ReadMessage(reader) != 1) {
      Release();
      return 0;
    }
    const GeoObjectMessage o = reader.GetObject();
    bool listed = true;
    // An object with all three fields is listed only if the current time lies in its window, both
    // ends included. The check is made at reading time, so an object whose window opens later
    // stays unlisted until the tile is read again.
    if (o.has_attribute && o.has_start_time && o.has_end_time) {
      obj->m_nAttr = static_cast<int32_t>(o.attribute);
      obj->m_nStartTime = o.start_time;
      obj->m_nEndTime = o.end_time;
      listed = o.start_time <= now && now <= o.end_time;
    }
    auto* label = m_nType == kGeoPointLabel ? static_cast<CZVDBGeoMPointLable*>(obj) : nullptr;
    if (label) {
      label->m_nStyleID = m_nStyleID;
      if (label->m_cDirection == 255) listed = false;
    }
    if (listed) m_arrObjs[listedCount++] = obj;
  }
  m_arrObjs.SetSize(listedCount);
  return 1;
}

int CZVDBGeoObjSet::FilterAndSimplify(unsigned mask, int tolerance, CVBuffer* scratch) {
  for (int i = m_arrObjs.GetSize() - 1; i >= 0; --i) {
    CZVDBGeoObj* obj = m_arrObjs[i];
    if (!obj) continue;
    if ((obj->m_cLevelMask & mask) == 0) {
      // The slot is cleared instead of removed, so positions and count stay as they were. The
      // object itself remains with its owner, and code walking the list afterwards has to skip
      // nulls.
      m_arrObjs[i] = nullptr;
    } else if (tolerance >= 1 && obj->m_sType != kGeoImage) {
      obj->Simplify(tolerance, scratch);
    }
  }
  return 1;
}

namespace {

int ComparePointLabels(const void* a, const void* b) {
  // The sorter passes pointers to the array's slots, so a and b each point to an object pointer.
  // The higher priority comes first: 9 against 4 gives -1.
  auto* la = dynamic_cast<const CZVDBGeoMPointLable*>(*static_cast<CZVDBGeoObj* const*>(a));
  auto* lb = dynamic_cast<const CZVDBGeoMPointLable*>(*static_cast<CZVDBGeoObj* const*>(b));
  if (!la || !lb) return 0;
  return la->m_nPriority > lb->m_nPriority ? -1 : (la->m_nPriority < lb->m_nPriority ? 1 : 0);
}

int CompareJoinedLabels(const void* a, const void* b) {
  auto* la = dynamic_cast<const CZVDBGeoMArcLable*>(*static_cast<CZVDBGeoObj* const*>(a));
  auto* lb = dynamic_cast<const CZVDBGeoMArcLable*>(*static_cast<CZVDBGeoObj* const*>(b));
  if (!la || !lb) return 0;
  return la->m_nLabelValue > lb->m_nLabelValue ? -1 : (la->m_nLabelValue < lb->m_nLabelValue ? 1 : 0);
}

}  // namespace

int CZVDBGeoObjSet::SortLabels() {
  if (m_nType != kGeoPointLabel && m_nType != kGeoJoinedLabel) return 1;
  // Closes the gaps that filtering left by moving the remaining pointers forward in order. Sets of
  // other types return above and keep their null slots.
  int w = 0;
  for (int i = 0; i < m_arrObjs.GetSize(); ++i)
    if (m_arrObjs[i]) m_arrObjs[w++] = m_arrObjs[i];
  m_arrObjs.SetSize(w);
  if (w > 1)
    CZVBTQSorter::QSort(m_arrObjs.GetData(), static_cast<unsigned>(w), sizeof(CZVDBGeoObj*),
                        m_nType == kGeoPointLabel ? &ComparePointLabels : &CompareJoinedLabels);
  return 1;
}

// ---- layer ----

CZVDBGeoLayer::CZVDBGeoLayer()
    : m_nType(-1), m_nDeclaredCount(0), m_nValueA(0), m_nValueB(0), m_pSetBlock(nullptr) {
  m_arrSets.SetSize(0, 16);
  m_arrAdded.SetSize(0, 16);
  m_lock.Create();
}

CZVDBGeoLayer::CZVDBGeoLayer(const CZVDBGeoLayer& o) : CZVDBGeoLayer() { *this = o; }

CZVDBGeoLayer::~CZVDBGeoLayer() { Release(); }

// Resets the type as well, so readers and assignment must set it after this call. The block came
// from VNew and goes through VDelete, while sets added one by one are deleted singly. m_lock
// covers m_arrAdded, not m_arrSets.
void CZVDBGeoLayer::Release() {
  m_nType = -1;
  m_nDeclaredCount = 0;
  VDelete(m_pSetBlock);
  m_pSetBlock = nullptr;
  {
    CVMutexGuard guard(m_lock);
    for (int i = 0; i < m_arrAdded.GetSize(); ++i) delete m_arrAdded[i];
    m_arrAdded.RemoveAll();
  }
  m_arrSets.RemoveAll();
}

// m_nType must be set before the call, since it is handed to each set. On failure the block may
// already exist; the callers clean up with Release.
int CZVDBGeoLayer::MakeSets(int count) {
  m_pSetBlock = VNew<CZVDBGeoObjSet>(count, __FILE__, __LINE__);
  if (!m_pSetBlock || !m_arrSets.SetSize(count)) return 0;
  for (int i = 0; i < count; ++i) {
    m_pSetBlock[i].Init(m_nType);
    m_arrSets[i] = &m_pSetBlock[i];
  }
  return 1;
}

CZVDBGeoLayer& CZVDBGeoLayer::operator=(const CZVDBGeoLayer& o) {
  if (this == &o) return *this;
  Release();
  m_nType = o.m_nType;
  m_nDeclaredCount = o.m_nDeclaredCount;
  m_nValueA = o.m_nValueA;
  m_nValueB = o.m_nValueB;
  const int n = o.m_arrSets.GetSize();
  if (n == 0) return *this;
  // Checked before anything is allocated: a null set makes the copy an empty layer of type -1.
  for (int i = 0; i < n; ++i) {
    if (!o.m_arrSets[i]) {
      Release();
      return *this;
    }
  }
  m_pSetBlock = VNew<CZVDBGeoObjSet>(n, __FILE__, __LINE__);
  if (!m_pSetBlock || !m_arrSets.SetSize(n)) {
    Release();
    return *this;
  }
  for (int i = 0; i < n; ++i) {
    m_pSetBlock[i] = *o.m_arrSets[i];
    m_arrSets[i] = &m_pSetBlock[i];
  }
  return *this;
}

// Reads just the 3-byte head and makes that many empty sets; the entity fills them later from
// their regions. Bytes 05 00 04 mean five sets of type 4. A count of 0 or below is accepted as a
// layer without sets.
int CZVDBGeoLayer::Read(const unsigned char* head, unsigned length) {
  Release();
  if (!head || length < kBinaryLayerHeadSize) return 0;
  m_nDeclaredCount = static_cast<int16_t>(ZVDBReadU16(head));
  m_nType = static_cast<int8_t>(head[2]);
  if (!IsTileLayerType(m_nType)) {
    Release();
    return 0;
  }
  if (m_nDeclaredCount <= 0) return kBinaryLayerHeadSize;
  if (!MakeSets(m_nDeclaredCount)) {
    Release();
    return 0;
  }
  return kBinaryLayerHeadSize;
}

// Takes the layer that the reader's layer index points to and makes its empty sets. Their styles
// and objects follow in later passes of the entity.
int CZVDBGeoLayer::ReadMessage(CZVDBMessageReader& reader) {
  Release();
  const int k = reader.m_nLayerIndex;
  auto* layers = PBArray<GeoLayerMessage>(reader.m_vectorData.layers);
  if (!layers || k < 0 || k >= layers->GetSize()) return 0;
  const GeoLayerMessage& m = (*layers)[k];
  m_nValueA = m.value_a;
  m_nValueB = m.value_b;
  m_nDeclaredCount = PBCount<GeoObjectSetMessage>(m.objsets);
  m_nType = static_cast<int32_t>(m.type);
  if (!m.has_type || !IsTileLayerType(m_nType)) {
    Release();
    return 0;
  }
  if (m_nDeclaredCount == 0) return 1;
  if (!MakeSets(m_nDeclaredCount)) {
    Release();
    return 0;
  }
  return 1;
}

// A set matches if both type and style agree, and the first match is used. A new set is owned
// through m_arrAdded but does not raise m_nDeclaredCount, unlike one from AddObjSet.
CZVDBGeoObjSet* CZVDBGeoLayer::FindOrCreate(int type, int styleID) {
  for (int i = 0; i < m_arrSets.GetSize(); ++i) {
    CZVDBGeoObjSet* s = m_arrSets[i];
    if (s && s->m_nType == type && s->m_nStyleID == styleID) return s;
  }
  auto* s = new (std::nothrow) CZVDBGeoObjSet;
  if (!s) return nullptr;
  s->Init(type);
  s->SetStyleID(styleID);
  {
    CVMutexGuard guard(m_lock);
    m_arrAdded.Add(s);
  }
  m_arrSets.Add(s);
  return s;
}

int CZVDBGeoLayer::AddObject(int type, int styleID, const CZVDBGeoObj* obj) {
  if (!obj) return 0;
  CZVDBGeoObjSet* s = FindOrCreate(type, styleID);
  if (!s) return 0;
  s->AddObject(obj);
  return 1;
}

int CZVDBGeoLayer::AttachObject(int type, int styleID, CZVDBGeoObj* obj) {
  if (!obj) return 0;
  CZVDBGeoObjSet* s = FindOrCreate(type, styleID);
  if (!s) return 0;
  return s->AttachObject(obj);
}

// Appends a deep copy even if a set with the same type and style is already listed; nothing is
// merged.
int CZVDBGeoLayer::AddObjSet(const CZVDBGeoObjSet& set) {
  auto* s = new (std::nothrow) CZVDBGeoObjSet(set);
  if (!s) return 0;
  {
    CVMutexGuard guard(m_lock);
    m_arrAdded.Add(s);
  }
  m_arrSets.Add(s);
  ++m_nDeclaredCount;
  return 1;
}

// Appends the other set's object pointers to the first set, whatever their styles. The objects are
// not copied or taken over, so their owner must outlive this listing. Nulls are left out: a set of
// 3 slots with one null raises a first set of 5 to 7.
int CZVDBGeoLayer::MergeObjSet(const CZVDBGeoObjSet& set) {
  if (m_nType != kGeoPointLabel && m_nType != kGeoJoinedLabel) return 0;
  if (m_arrSets.GetSize() == 0) {
    auto* s = new (std::nothrow) CZVDBGeoObjSet;
    if (!s) return 0;
    s->Init(m_nType);
    {
      CVMutexGuard guard(m_lock);
      m_arrAdded.Add(s);
    }
    m_arrSets.Add(s);
    ++m_nDeclaredCount;
  }
  CZVDBGeoObjSet* first = m_arrSets[0];
  if (!first) return 0;
  // Counted first; the first set grows by a share of what it holds, as the
  // sets of many tiles merge into it one after another.
  const int n = set.m_arrObjs.GetSize();
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (set.m_arrObjs[i]) ++count;
  CZVDBGeoObjPtrArray& dst = first->m_arrObjs;
  int w = dst.GetSize();
  if (count == 0 || count > INT_MAX - w || !VArrayGrowTo(dst, w + count, INT64_MAX)) return 1;
  for (int i = 0; i < n; ++i)
    if (set.m_arrObjs[i]) dst[w++] = set.m_arrObjs[i];
  return 1;
}

// Hands out the layer's own pointer array, which stays valid only until the list of sets changes.
// Without sets the result is 0 and *out is left untouched, so callers must look at the count
// first.
int CZVDBGeoLayer::GetData(CZVDBGeoObjSet*** out) {
  const int n = m_arrSets.GetSize();
  if (n > 0 && out) *out = m_arrSets.GetData();
  return n;
}

int CZVDBGeoLayer::FilterAndSimplify(unsigned mask, int tolerance, CVBuffer* scratch) {
  for (int i = m_arrSets.GetSize() - 1; i >= 0; --i)
    if (m_arrSets[i]) m_arrSets[i]->FilterAndSimplify(mask, tolerance, scratch);
  return 1;
}

int CZVDBGeoLayer::SortLabels() {
  if (m_nType != kGeoPointLabel && m_nType != kGeoJoinedLabel) return 1;
  for (int i = m_arrSets.GetSize() - 1; i >= 0; --i)
    if (m_arrSets[i]) m_arrSets[i]->SortLabels();
  return 1;
}

// ---- entity ----

CZVDBEntiy::CZVDBEntiy() : m_nStatus(0), m_nSecond(0), m_pLayerBlock(nullptr) {
  m_arrLayers.SetSize(0, 16);
  m_arrAdded.SetSize(0, 16);
}

CZVDBEntiy::CZVDBEntiy(const CZVDBEntiy& o) : CZVDBEntiy() { *this = o; }

CZVDBEntiy::~CZVDBEntiy() { Release(); }

// The tile id and m_nSecond are kept, so an entity that is read again still has the id that
// FilterAndSimplify works from.
void CZVDBEntiy::Release() {
  m_nStatus = 0;
  VDelete(m_pLayerBlock);
  m_pLayerBlock = nullptr;
  for (int i = 0; i < m_arrAdded.GetSize(); ++i) delete m_arrAdded[i];
  m_arrAdded.RemoveAll();
  m_arrLayers.RemoveAll();
}

CZVDBEntiy& CZVDBEntiy::operator=(const CZVDBEntiy& o) {
  if (this == &o) return *this;
  Release();
  // Has to follow Release, which sets the status to 0.
  m_nStatus = o.m_nStatus;
  m_nSecond = o.m_nSecond;
  m_id = o.m_id;
  const int n = o.m_arrLayers.GetSize();
  if (n == 0) return *this;
  for (int i = 0; i < n; ++i) {
    if (!o.m_arrLayers[i]) {
      Release();
      return *this;
    }
  }
  if (!MakeLayers(n)) {
    Release();
    return *this;
  }
  for (int i = 0; i < n; ++i) *m_arrLayers[i] = *o.m_arrLayers[i];
  return *this;
}

// Appends to the list, so the callers release the old layers first; otherwise m_arrLayers[i] would
// not be the i-th new layer.
int CZVDBEntiy::MakeLayers(int count) {
  m_pLayerBlock = VNew<CZVDBGeoLayer>(count, __FILE__, __LINE__);
  if (!m_pLayerBlock) return 0;
  for (int i = 0; i < count; ++i) m_arrLayers.Add(&m_pLayerBlock[i]);
  return 1;
}

// Returns size on success and 0 on failure. Null or empty data returns before Release and leaves
// the old content in place; later failures leave an empty entity.
unsigned CZVDBEntiy::Read(const unsigned char* data, unsigned size, unsigned version, int64_t budget) {
  if (!data || size == 0) return 0;
  Release();
  const int n = data[0];
  auto fail = [this]() {
    Release();
    return 0u;
  };
  // The binary form has no decoded tree, so the first tally is empty. The kept part counts twice:
  // 10 MB kept and 1 MB passing cost 21 MB.
  if (n == 0 || ReadCost(DecodeTally(), MeasureBinaryTileModel(data, size)) > budget) return fail();
  const uint64_t heads = 1 + 3ull * static_cast<uint64_t>(n);
  if (heads > size || !MakeLayers(n)) return fail();
  // The set records must fit before any set is made, so a short tile cannot
  // make a reader allocate what it can never fill.
  uint64_t declared = 0;
  for (int i = 0; i < n; ++i) {
    const int16_t c = static_cast<int16_t>(ZVDBReadU16(data + 1 + 3 * i));
    if (c > 0) declared += static_cast<uint64_t>(c);
  }
  if (heads + 8 * declared > size) return fail();
  for (int i = 0; i < n; ++i)
    if (m_arrLayers[i]->Read(data + 1 + 3 * i, kBinaryLayerHeadSize) != kBinaryLayerHeadSize) return fail();

  _zenmo_vi::CVArray<uint64_t> offsets;
  uint64_t s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<uint64_t>(m_arrLayers[i]->m_arrSets.GetSize());
  // One entry more than there are sets, so that each set can find its end in the next entry. With
  // offsets 39 and 120 in a tile of 500 bytes, the regions are 81 and 380 bytes long.
  if (!offsets.SetSize(static_cast<int>(s + 1))) return fail();
  uint64_t rec = heads, j = 0;
  for (int i = 0; i < n; ++i) {
    CZVDBGeoLayer* layer = m_arrLayers[i];
    for (int k = 0; k < layer->m_arrSets.GetSize(); ++k, ++j, rec += 8) {
      if (rec + 8 > size) return fail();
      layer->m_arrSets[k]->SetStyleID(static_cast<int32_t>(ZVDBReadU32(data + rec)));
      offsets[static_cast<int>(j)] = ZVDBReadU32(data + rec + 4);
    }
  }
  offsets[static_cast<int>(s)] = size;
  j = 0;
  for (int i = 0; i < n; ++i) {
    CZVDBGeoLayer* layer = m_arrLayers[i];
    for (int k = 0; k < layer->m_arrSets.GetSize(); ++k, ++j) {
      const uint64_t off = offsets[static_cast<int>(j)], next = offsets[static_cast<int>(j + 1)];
      // Offsets, lengths and ends in 64 bits: a decreasing offset fails.
      if (next < off || next > size) return fail();
      const uint64_t len = next - off;
      CZVDBGeoObjSet* set = layer->m_arrSets[k];
      if (set->Read(data + off, static_cast<unsigned>(len), version) != len) return fail();
      CZVDBGeoObjPtrArray& objs = set->m_arrObjs;
      if (set->m_nType == kGeoRoadLabel) {
        for (int o = objs.GetSize() - 1; o >= 0; --o)
          if (!ResolveLabel(static_cast<CZVDBGeoBArcLable*>(objs[o]), data, size)) return fail();
      } else if (set->m_nType == kGeoRoadLabel3D) {
        for (int o = objs.GetSize() - 1; o >= 0; --o)
          if (!ResolveLabel(static_cast<CZVDBGeoBArc3DLable*>(objs[o]), data, size)) return fail();
      }
    }
  }
  return size;
}

unsigned CZVDBEntiy::ReadMessage(CZVDBMessageReader& reader, const unsigned char* data, unsigned size, unsigned,
                                 int64_t budget) {
  if (!data || size == 0) return 0;
  Release();
  auto fail = [this]() {
    Release();
    return 0u;
  };
  // The decoder takes the size as an int, so a larger value would turn negative in the casts
  // below.
  if (size > 0x7fffffffu) return fail();
  // The decoded tree is counted from the bytes before it is built, the
  // model from the tree before any of it is made.
  const DecodeTally tree = MeasureVectorDataMessage(data, static_cast<int>(size));
  if (tree.Total() > budget) {
    reader.DropVectorData();
    return fail();
  }
  if (reader.DecodeVectorData(data, static_cast<int>(size)) != 1) return fail();
  DecodeTally model;
  MeasureTileModel(reader, &model);
  if (ReadCost(tree, model) > budget) {
    reader.DropVectorData();
    return fail();
  }
  const int l = reader.GetLayerCount();
  // At most 255 layers, as in the binary form; more are refused, not wrapped.
  if (l <= 0 || l > 255 || !MakeLayers(l)) return fail();
  for (int k = 0; k < l; ++k) {
    reader.SetLayerIndex(k);
    if (m_arrLayers[k]->ReadMessage(reader) != 1) return fail();
  }
  // Styles get a pass of their own before any object is read. The reader is a cursor shared by all
  // levels, so each pass has to set the layer and set index again.
  for (int k = 0; k < l; ++k) {
    reader.SetLayerIndex(k);
    CZVDBGeoLayer* layer = m_arrLayers[k];
    for (int m = 0; m < layer->m_arrSets.GetSize(); ++m) {
      reader.SetObjSetIndex(m);
      layer->m_arrSets[m]->SetStyleID(static_cast<int32_t>(reader.GetObjSetStyle()));
    }
  }
  for (int k = 0; k < l; ++k) {
    CZVDBGeoLayer* layer = m_arrLayers[k];
    for (int m = 0; m < layer->m_arrSets.GetSize(); ++m) {
      reader.SetLayerIndex(k);
      reader.SetObjSetIndex(m);
      CZVDBGeoObjSet* set = layer->m_arrSets[m];
      if (set->ReadMessage(reader) != 1) return fail();
      if (set->m_nType == kGeoRoadLabel3D) {
        CZVDBGeoObjPtrArray& objs = set->m_arrObjs;
        for (int o = objs.GetSize() - 1; o >= 0; --o)
          if (!ResolveLabel(static_cast<CZVDBGeoBArc3DLable*>(objs[o]), data, size)) return fail();
      }
    }
  }
  return size;
}

// The entity keeps its own deep copy of the layer, listed in m_arrLayers and owned through
// m_arrAdded.
int CZVDBEntiy::AddLayer(const CZVDBGeoLayer& layer) {
  auto* l = new (std::nothrow) CZVDBGeoLayer(layer);
  if (!l) return 0;
  m_arrLayers.Add(l);
  m_arrAdded.Add(l);
  return 1;
}

int CZVDBEntiy::InsertLayer(const CZVDBGeoLayer& layer) {
  auto* l = new (std::nothrow) CZVDBGeoLayer(layer);
  if (!l) return 0;
  // Being first in the list matters: GetLayer returns the first layer of a type, and the layer
  // queries give their results in list order.
  m_arrLayers.InsertAt(0, l);
  m_arrAdded.Add(l);
  return 1;
}

// Appends to out without clearing it and returns its total size: with 2 entries before and 3
// matches the result is 5. The pointers still belong to the entity.
int CZVDBEntiy::LayersMatching(uint32_t mask, CZVDBGeoLayerPtrArray& out) const {
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) {
    CZVDBGeoLayer* l = m_arrLayers[i];
    if (l && l->m_nType >= 0 && l->m_nType < 32 && ((mask >> l->m_nType) & 1)) out.Add(l);
  }
  return out.GetSize();
}

int CZVDBEntiy::GetDrawLayers(CZVDBGeoLayerPtrArray& out) const { return LayersMatching(kDrawTypeMask, out); }
int CZVDBEntiy::GetLineLayers(CZVDBGeoLayerPtrArray& out) const {
  return LayersMatching((1u << 4) | (1u << 12), out);
}
int CZVDBEntiy::GetLabelLayers(CZVDBGeoLayerPtrArray& out) const { return LayersMatching(kLabelTypeMask, out); }

// Answers for label types alone and returns the first layer of that type. *out is not written when
// the result is 0.
int CZVDBEntiy::GetLayer(int type, CZVDBGeoLayer** out) const {
  if (!IsLabelType(type) || !out) return 0;
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) {
    if (m_arrLayers[i] && m_arrLayers[i]->m_nType == type) {
      *out = m_arrLayers[i];
      return 1;
    }
  }
  return 0;
}

int CZVDBEntiy::GetLayerObjSets(int type, CZVDBGeoObjSet*** out) const {
  CZVDBGeoLayer* layer = nullptr;
  if (!GetLayer(type, &layer)) return 0;
  return layer->GetData(out);
}

int CZVDBEntiy::FilterAndSimplify(CVBuffer* scratch) {
  if (!scratch) return 0;
  const int r = m_id.m_cRowMinLevel, d = m_id.m_cDataLevel, v = m_id.m_cLevel;
  // The shift is taken modulo 32 and the mask cut to 8 bits.
  unsigned mask = (1u << ((r - v + 7) & 31)) & 0xFFu;
  // From level 20 on, the objects may carry no bit for the level. If none does, the mask of level
  // 19 is used instead, since r - 19 + 7 is r - 12; for r = 18 that is bit 6.
  if (v >= 20) {
    bool any = false;
    for (int i = 0; i < m_arrLayers.GetSize() && !any; ++i) {
      CZVDBGeoLayer* l = m_arrLayers[i];
      for (int k = 0; l && k < l->m_arrSets.GetSize() && !any; ++k) {
        CZVDBGeoObjSet* s = l->m_arrSets[k];
        for (int o = 0; s && o < s->m_arrObjs.GetSize(); ++o) {
          if (s->m_arrObjs[o] && (s->m_arrObjs[o]->m_cLevelMask & mask)) {
            any = true;
            break;
          }
        }
      }
    }
    if (!any) mask = (1u << ((r - 12) & 31)) & 0xFFu;
  }
  // Two to the power d - v, cut to an integer: 1 when the levels are equal and 8 when v is three
  // below d. When v is above d the fraction becomes 0, and the objects are filtered but not
  // simplified.
  const int tolerance = static_cast<int>(1.0f / std::pow(2.0f, static_cast<float>(v - d)));
  for (int i = m_arrLayers.GetSize() - 1; i >= 0; --i)
    if (m_arrLayers[i]) m_arrLayers[i]->FilterAndSimplify(mask, tolerance, scratch);
  return 1;
}

int CZVDBEntiy::SortLabels() {
  for (int i = m_arrLayers.GetSize() - 1; i >= 0; --i)
    if (m_arrLayers[i]) m_arrLayers[i]->SortLabels();
  return 1;
}

// ---- entity set ----

CZVDBEntiySet::CZVDBEntiySet() : m_nLevel(0), m_pBlock(nullptr) {
  m_arrEntities.SetSize(0, 16);
  m_arrOwned.SetSize(0, 16);
}

CZVDBEntiySet::CZVDBEntiySet(const CZVDBEntiySet& o) : CZVDBEntiySet() { *this = o; }

CZVDBEntiySet::~CZVDBEntiySet() { Release(); }

// Deletes the block and the entities in m_arrOwned. Those listed by AddEntity belong to their
// caller and are just dropped from the list.
void CZVDBEntiySet::Release() {
  m_nLevel = 0;
  m_rectBound.SetRectEmpty();
  VDelete(m_pBlock);
  m_pBlock = nullptr;
  for (int i = 0; i < m_arrOwned.GetSize(); ++i) delete m_arrOwned[i];
  m_arrOwned.RemoveAll();
  m_arrEntities.RemoveAll();
}

CZVDBEntiySet& CZVDBEntiySet::operator=(const CZVDBEntiySet& o) {
  if (this == &o) return *this;
  Release();
  m_nLevel = o.m_nLevel;
  m_rectBound = o.m_rectBound;
  const int n = o.m_arrEntities.GetSize();
  if (n == 0) return *this;
  for (int i = 0; i < n; ++i) {
    if (!o.m_arrEntities[i]) {
      Release();
      return *this;
    }
  }
  m_pBlock = VNew<CZVDBEntiy>(n, __FILE__, __LINE__);
  if (!m_pBlock) {
    Release();
    return *this;
  }
  // Copies every listed entity, also those the source merely borrowed, so the new set owns all it
  // lists and does not depend on the source's callers.
  for (int i = 0; i < n; ++i) {
    m_pBlock[i] = *o.m_arrEntities[i];
    m_arrEntities.Add(&m_pBlock[i]);
  }
  return *this;
}

// Grows the bound to take in rect, with top as the larger y. A bound of 0 to 10 both ways joined
// with x 5 to 20 and y -5 to 5 becomes x 0 to 20 and y -5 to 10. The first rectangle replaces the
// empty bound, whose own edges must not count.
int CZVDBEntiySet::UnionBound(const CVRect& rect) {
  if (rect.IsRectEmpty()) return 0;
  if (m_rectBound.IsRectEmpty()) {
    m_rectBound = rect;
    return 1;
  }
  if (rect.left < m_rectBound.left) m_rectBound.left = rect.left;
  if (rect.bottom < m_rectBound.bottom) m_rectBound.bottom = rect.bottom;
  if (rect.top > m_rectBound.top) m_rectBound.top = rect.top;
  if (rect.right > m_rectBound.right) m_rectBound.right = rect.right;
  return 1;
}

// Lists a borrowed entity that has to stay alive as long as this set uses it. An entity with an
// empty bound is refused.
int CZVDBEntiySet::AddEntity(CZVDBEntiy* entity) {
  if (!entity || !UnionBound(entity->GetID().m_rectBound)) return 0;
  m_arrEntities.Add(entity);
  return 1;
}

int CZVDBEntiySet::AddEntityCopy(const CZVDBEntiy& entity) {
  // Tested before the deep copy is made, so a refused entity costs nothing and the UnionBound call
  // below cannot fail.
  if (entity.GetID().m_rectBound.IsRectEmpty()) return 0;
  auto* copy = new (std::nothrow) CZVDBEntiy(entity);
  if (!copy) return 0;
  UnionBound(copy->GetID().m_rectBound);
  m_arrEntities.Add(copy);
  m_arrOwned.Add(copy);
  return 1;
}

// Ownership passes to the set only when the result is 1; after a 0 the caller still has to free
// the entity. It must come from plain new, since Release deletes it singly.
int CZVDBEntiySet::AddOwnedEntity(CZVDBEntiy* entity) {
  if (!entity || !UnionBound(entity->GetID().m_rectBound)) return 0;
  m_arrEntities.Add(entity);
  m_arrOwned.Add(entity);
  return 1;
}

int CZVDBEntiySet::InsertOwnedEntity(int index, CZVDBEntiy* entity) {
  // An index equal to the count appends. The index is checked before UnionBound, so a refused call
  // leaves the bound unchanged.
  if (!entity || index < 0 || index > m_arrEntities.GetSize()) return 0;
  if (!UnionBound(entity->GetID().m_rectBound)) return 0;
  m_arrEntities.InsertAt(index, entity);
  m_arrOwned.Add(entity);
  return 1;
}

}  // namespace _zenmo_framework
