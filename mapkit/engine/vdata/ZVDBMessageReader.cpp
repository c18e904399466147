/*
 * Holds a decoded vector tile and answers questions about it through index cursors. Lookups walk
 * from layer to object set to object, and a missing step yields null inside, or a zero value to
 * the caller. One cursor addresses the current object and a separate one the road item. Decoding
 * again or clearing releases the message, so pointers into it end there.
 */
#include "mapkit/engine/vdata/ZVDBMessageReader.h"

#include <cstring>

namespace _zenmo_framework {

namespace {

template <class T>
const T* At(const pb_callback_t& slot, uint64_t index) {
  auto* array = PBArray<T>(slot);
  // The index is compared at 64 bits before it is narrowed, so a huge value cannot wrap round to a
  // valid element.
  if (!array || index >= static_cast<uint64_t>(array->GetSize())) return nullptr;
  return &(*array)[static_cast<int>(index)];
}

GeoObjectMessage ZeroObject() {
  GeoObjectMessage m;
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  return m;
}

}  // namespace

CZVDBMessageReader::CZVDBMessageReader() {
  // The first DecodeVectorData releases the message before filling it, so it must start out
  // zeroed.
  std::memset(static_cast<void*>(&m_vectorData), 0, sizeof m_vectorData);
  std::memset(static_cast<void*>(&m_segmentList), 0, sizeof m_segmentList);
}

CZVDBMessageReader::~CZVDBMessageReader() { Clear(); }

int CZVDBMessageReader::DecodeVectorData(const void* data, int length) {
  ReleaseVectorDataMessage(&m_vectorData);
  return DecodeVectorDataMessage(data, length, &m_vectorData);
}

// Frees the tile but keeps the segment list, unlike Clear.
void CZVDBMessageReader::DropVectorData() { ReleaseVectorDataMessage(&m_vectorData); }

void CZVDBMessageReader::Clear() {
  ReleaseVectorDataMessage(&m_vectorData);
  ReleaseSegmentListMessage(&m_segmentList);
}

const GeoObjectSetMessage* CZVDBMessageReader::ObjSet(int layer, uint64_t set) const {
  if (layer < 0) return nullptr;
  const GeoLayerMessage* l = At<GeoLayerMessage>(m_vectorData.layers, static_cast<uint64_t>(layer));
  return l ? At<GeoObjectSetMessage>(l->objsets, set) : nullptr;
}

const GeoObjectMessage* CZVDBMessageReader::Object(int layer, uint64_t set, uint64_t object) const {
  const GeoObjectSetMessage* s = ObjSet(layer, set);
  return s ? At<GeoObjectMessage>(s->objects, object) : nullptr;
}

uint32_t CZVDBMessageReader::GetObjSetStyle() const {
  if (m_nObjSetIndex < 0) return 0;
  const GeoObjectSetMessage* s = ObjSet(m_nLayerIndex, static_cast<uint64_t>(m_nObjSetIndex));
  // A result of 0 means either style 0 or no current set.
  return s ? s->style : 0;
}

int CZVDBMessageReader::GetObjectCount() const {
  if (m_nObjSetIndex < 0) return 0;
  const GeoObjectSetMessage* s = ObjSet(m_nLayerIndex, static_cast<uint64_t>(m_nObjSetIndex));
  return s ? PBCount<GeoObjectMessage>(s->objects) : 0;
}

GeoObjectMessage CZVDBMessageReader::GetObject() const {
  if (m_nObjSetIndex < 0 || m_nObjectIndex < 0) return ZeroObject();
  const GeoObjectMessage* o =
      Object(m_nLayerIndex, static_cast<uint64_t>(m_nObjSetIndex), static_cast<uint64_t>(m_nObjectIndex));
  // This copies the struct only: any callback slots in it still point into the decoded tile, so
  // the copy must not be used after that is released.
  return o ? *o : ZeroObject();
}

GeoObjectMessage CZVDBMessageReader::GetRoadItem() const {
  const GeoObjectMessage* o = Object(m_nRoadLayerIndex, m_nRoadSetWord, m_nRoadItemWord);
  return o ? *o : ZeroObject();
}

int CZVDBMessageReader::GetLayerCount() const { return PBCount<GeoLayerMessage>(m_vectorData.layers); }

int CZVDBMessageReader::GetSegmentText(int index, const char** text) const {
  PBTextArray* texts = PBTexts(m_segmentList.segments);
  // On failure the caller's text pointer is left unchanged.
  if (!text || !texts || index < 0 || index >= texts->GetSize()) return 0;
  *text = PBText((*texts)[index]);
  return 1;
}

int DecodeSegmentList(SegmentListMessage* out, const void* data, int length) {
  if (!out) return 0;
  // The release comes before the input check, so empty input also leaves the list emptied. The
  // message passed in must therefore be zeroed or decoded earlier.
  ReleaseSegmentListMessage(out);
  if (!data || length <= 0) return 0;
  return DecodeSegmentListMessage(data, length, out);
}

}  // namespace _zenmo_framework
