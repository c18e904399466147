// The reading cursor over one decoded protobuf vector tile, shared by the
// entity, geometry and label readers.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/util/VGeometry.h"

namespace _zenmo_framework {

class CZVDBMessageReader {
 public:
  CZVDBMessageReader();
  ~CZVDBMessageReader();
  CZVDBMessageReader(const CZVDBMessageReader&) = delete;
  CZVDBMessageReader& operator=(const CZVDBMessageReader&) = delete;

  // Frees the current tree, then decodes; the decoder's result.
  int DecodeVectorData(const void* data, int length);
  // Frees the tree and the segment list.
  void Clear();
  // Frees the tree only (the segment list stays for the next tile).
  void DropVectorData();

  void SetLayerIndex(int index) { m_nLayerIndex = index; }
  void SetObjSetIndex(int index) { m_nObjSetIndex = index; }
  void SetObjectIndex(int index) { m_nObjectIndex = index; }
  void SetRoadLayerIndex(int index) { m_nRoadLayerIndex = index; }
  void SetRoadPosition(uint64_t setWord, uint64_t itemWord) {
    m_nRoadSetWord = setWord;
    m_nRoadItemWord = itemWord;
  }
  void SetTileBound(const _zenmo_vi::CVRect& rect) { m_rectTile = rect; }
  const _zenmo_vi::CVRect& GetTileBound() const { return m_rectTile; }

  // Under the layer and object-set cursors; 0 when out of range.
  uint32_t GetObjSetStyle() const;
  int GetObjectCount() const;
  // The object under the three cursors, else an all-zero message.
  GeoObjectMessage GetObject() const;
  // The object under the road layer and the two position words, else zero.
  GeoObjectMessage GetRoadItem() const;

  int GetLayerCount() const;
  // 1 with the text of a segment list entry, 0 when out of range.
  int GetSegmentText(int index, const char** text) const;

  VectorDataMessage m_vectorData;
  SegmentListMessage m_segmentList;
  uint64_t m_nRoadSetWord = 0;
  uint64_t m_nRoadItemWord = 0;
  _zenmo_vi::CVRect m_rectTile;
  int m_nLayerIndex = 0;
  int m_nObjSetIndex = 0;
  int m_nObjectIndex = 0;
  int m_nRoadLayerIndex = 0;

 private:
  const GeoObjectSetMessage* ObjSet(int layer, uint64_t set) const;
  const GeoObjectMessage* Object(int layer, uint64_t set, uint64_t object) const;
};

// Frees what out held, then decodes a segment list into it: every entry
// becomes a zero-terminated text. 0 for no data, a non-positive length or a
// null out; else the decoder's result.
int DecodeSegmentList(SegmentListMessage* out, const void* data, int length);

}  // namespace _zenmo_framework
