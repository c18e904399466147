// The line draw object of a tile's line layer: thin lines as GL lines,
// wide lines as textured triangle strips (casing pass under fill pass),
// arrow patterns along lines and lines textured with a named image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapkit/engine/control/DrawObj.h"
#include "mapkit/engine/vdata/ZVDBGeoObj.h"
#include "mapkit/vi/com/gdi/BGLPolygon.h"

namespace _zenmo_framework {

using _zenmo_vi::_VPointF3;
using _zenmo_vi::CVIndexArray;
using _zenmo_vi::CVVertexArrayF;

using CDrawKeyArray = _zenmo_vi::CVArray<tagDrawKey>;

// An indexed array is drawn in batches of fewer than this many vertices;
// an indexed range's batch starts at the vertex in its nReserved field.
constexpr int kBatchVertexLimit = 65535;

// Indexed geometry goes in batches: a piece of n vertices at the array's end
// joins the batch that starts at batchBase or opens the next one there.
// Returns the piece's batch start, or -1 when no batch can take it.
inline int BatchBaseFor(int batchBase, int vertexCount, int n) {
  if (n > kBatchVertexLimit) return -1;
  return vertexCount - batchBase + n <= kBatchVertexLimit ? batchBase : vertexCount;
}

// A gl*Pointer base moved by a byte offset (a buffer offset when base is
// null).
inline const void* BufferOffset(const void* base, size_t bytes) {
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + bytes);
}

// The point lists of a geometry layer's objects as float tile units.
void CollectLinePoints(CZVDBGeoObj* obj, std::vector<_VPointF3>& out);
void CollectPolygonPoints(CZVDBGeoObj* obj, std::vector<_VPointF3>& out);

// Binds the key's vertex buffer filled from data (GL ES 1.1 pattern of the
// layer caches) and returns the pointer base for gl*Pointer: null (offsets)
// with the buffer bound, or data with buffer 0 bound.
const void* BindArrayBuffer(CBaseLayer* layer, const CVString& key, const void* data, int byteSize);

class CLineDrawObj : public CDrawObj {
 public:
  CLineDrawObj();
  ~CLineDrawObj() override;

  void Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode, float order) override;
  void Draw(const CMapStatus& status) override;
  void Clear();

  // One polyline onto the strip arrays; false when nothing was added.
  bool AppendLineStrip(const _VPointF3* points, int count, int cap, float halfWidth);
  bool AppendPatternStrip(const _VPointF3* points, int count, float repeatLength, float halfWidth);

  CVString m_strStripVertexKey;
  CVString m_strStripTexKey;
  CVString m_strThinKey;
  CVVertexArrayF m_arrStripVertices;
  _zenmo_vi::CVArray<float> m_arrStripTexCoords;
  CDrawKeyArray m_arrFillKeys;
  CDrawKeyArray m_arrPatternKeys;
  CDrawKeyArray m_arrCasingKeys;
  CDrawKeyArray m_arrThinKeys;
  int32_t m_nPass = 1;
  CVVertexArrayF m_arrThinVertices;
  CVIndexArray m_arrThinIndices;

 private:
  void BuildThinLines(CZVDBGeoLayer* layer, int level, int row, int styleMode);
  void BuildWideLines(CZVDBGeoLayer* layer, int level, int row, int styleMode);
  tagStyleBase* Style(uint32_t id, int level, int kind, int row, int styleMode);
  void DrawThinLines();
  void DrawStrips(bool casing);
};

}  // namespace _zenmo_framework
