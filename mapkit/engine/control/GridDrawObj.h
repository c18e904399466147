// Per-tile draw arrays of the grid layers: one GridDrawObj per drawable
// layer of a tile entity turns its object sets into vertex, index, texture
// coordinate and colour arrays plus draw ranges; GridDrawLayerMan groups
// them per tile. Coordinates are draw units, 0..1024 across a tile.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/DrawObj.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/com/gdi/BGLPolygon.h"

namespace _zenmo_framework {

using _zenmo_vi::CVColorArray;
using _zenmo_vi::CVIndexArray;
using _zenmo_vi::CVVertexArrayF;
using _zenmo_vi::CVVertexArrayS;

// The same fields as a draw range, for the per-building ranges.
struct tagHouseDrawKey : tagDrawKey {};

// One image texture of an image set; bits are the texture's pixels.
struct tagGridImage {
  tagImageBits bits;
  CVString strKey;
  int16_t x = 0;
  int16_t y = 0;
  int16_t pad = 0;
};

// A street label record of the label builder (fields only).
struct _tagPOIInfoSimple {
  CVString str[5];
  int32_t n1 = 0;
  int32_t n2 = 0;
};

// Copies an image into a power-of-two texture buffer, zero-padded. False
// (bits untouched) for no pixels, a zero side or one above 4096, a depth
// other than 16, 24 or 32 bits, fewer bytes than the image needs or no
// memory.
bool MakeImageTextureBits(tagImageBits& bits, const unsigned char* pixels, uint32_t length, uint32_t width,
                          uint32_t height, uint32_t bpp);

// Reads the image objects of an image layer into images, each registered
// with the owner's texture cache (one use) under the tile's image key.
void BuildGridImages(const CZVDBID& id, CZVDBGeoLayer* layer, CBaseLayer* owner,
                     _zenmo_vi::CVArray<tagGridImage*>& images);
// Gives back each image's texture use and frees the images.
void ReleaseGridImages(CBaseLayer* owner, _zenmo_vi::CVArray<tagGridImage*>& images);

// An indexed array takes at most this many vertices (16-bit indices).
constexpr int kMaxIndexedVertices = 65536;

// Appends triangles made in scratch arrays, indices rebased; false (nothing
// appended) when an index would pass 16 bits or an array cannot grow.
bool AppendTriangulated(CVVertexArrayS& vertices, CVIndexArray& indices, const CVVertexArrayS& newVertices,
                        const CVIndexArray& newIndices);
bool AppendTriangulated(CVVertexArrayF& vertices, CVIndexArray& indices, const CVVertexArrayF& newVertices,
                        const CVIndexArray& newIndices);

// Appends a band of half width w around a polyline: indexed triangles, or a
// triangle strip (joined to the one before by degenerate triangles) when
// indices is null. False (arrays as before) when nothing was added.
bool AppendThickBandF(CVVertexArrayF& vertices, _zenmo_vi::CVArray<float>& tex, CVIndexArray* indices,
                      const _VPointF3* points, int count, int caps, float w);

class GridDrawObj {
 public:
  GridDrawObj();
  GridDrawObj(const GridDrawObj&) = delete;
  GridDrawObj& operator=(const GridDrawObj&) = delete;
  virtual ~GridDrawObj();

  // Gives back every texture and vertex-buffer use and frees the arrays.
  void Release();

  void BuildBufferKeys(const CZVDBID& id, int setIndex);
  void BuildImageTextures(const CZVDBID& id, CZVDBGeoLayer* layer);
  void BuildRegions(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildRegionBorders(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildRegionBorderStrips(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildLineStrips(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int setIndex, int styleMode);
  void BuildLines(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int setIndex, int styleMode);
  void BuildExtrudedRegions(CZVDBGeoLayer* layer, unsigned level, int styleMode, int unused = 1);
  // Street-view objects (type 14): place labels and direction arrows.
  void BuildStreetLabels(CZVDBGeoLayer* layer, int level, int styleMode);

  // Bands of half width w around a polyline (target 0 or 1; others build
  // nothing). A line goes in whole or not at all.
  void AddThickLineF(const _VPointF3* points, int count, int caps, int target, float w);
  void AddThickLineS(const _VPointS3* points, int count, int caps, int target, float w);
  void AddThickLineStripF(const _VPointF3* points, int count, int caps, int target, float w);
  void AddThickLineStripS(const _VPointS3* points, int count, int caps, int target, float w);
  // A band whose v runs along the line in pattern lengths (target 0).
  void AddPatternLine(const _VPointS3* points, int count, float patternLength, float w);
  void AddPatternLineStrip(const _VPointS3* points, int count, float patternLength, float w);

  int32_t m_nSetType = -1;
  CBaseLayer* m_pLayer = nullptr;
  int32_t m_nDrawPass = 21;

  CVVertexArrayS m_arrRegionVertices;
  CVIndexArray m_arrRegionIndices;
  CVVertexArrayS m_arrOutlineVertices;
  CVIndexArray m_arrOutlineIndices;
  CVVertexArrayF m_arrLine2Vertices;
  CVIndexArray m_arrLine2Indices;
  CVVertexArrayF m_arrRegionVerticesF;
  _zenmo_vi::CVArray<float> m_arrLine2TexCoords;
  CVVertexArrayS m_arrHouseVertices;
  CVVertexArrayF m_arrWallVertices;
  CVColorArray m_arrWallColors;
  CVVertexArrayF m_arrRoofVertices;
  CVIndexArray m_arrRoofIndices;
  CVVertexArrayF m_arrLineVertices;
  _zenmo_vi::CVArray<float> m_arrLineTexCoords;
  CVIndexArray m_arrLineIndices;

  _zenmo_vi::CVArray<tagHouseDrawKey> m_arrHouseKeys;
  _zenmo_vi::CVArray<tagDrawKey> m_arr3DKeys;
  _zenmo_vi::CVArray<tagDrawKey> m_arrFillKeys;
  _zenmo_vi::CVArray<tagDrawKey> m_arrLabelIconKeys;
  _zenmo_vi::CVArray<tagDrawKey> m_arrThinLineKeys;
  _zenmo_vi::CVArray<tagDrawKey> m_arrLineKeys;
  _zenmo_vi::CVArray<tagDrawKey> m_arrCasingKeys;
  _zenmo_vi::CVArray<tagDrawKey> m_arrArrowKeys;
  _zenmo_vi::CVArray<tagGridImage*> m_arrImages;

  CVString m_strVertexKey;
  CVString m_strTexCoordKey;
  CVString m_strThirdKey;

  _zenmo_vi::CVArray<_tagPOIInfoSimple> m_arrLabels;
  _zenmo_vi::CVArray<CVString> m_arrLabelTexts;

 private:
  template <class P>
  void AddThickBand(const P* points, int count, int caps, int target, float w, bool strip);
  void AddPatternBand(const _VPointS3* points, int count, float patternLength, float w, bool strip);
  void BuildBorders(CZVDBGeoLayer* layer, int level, int styleMode, bool strip, int dataLevel);
  void BuildLineSets(CZVDBGeoLayer* layer, int level, int styleMode, bool strip, int dataLevel);
  tagStyleBase* Style(uint32_t id, int level, int kind, int styleMode);
};

class GridDrawLayerMan {
 public:
  GridDrawLayerMan();
  GridDrawLayerMan(const GridDrawLayerMan&) = delete;
  GridDrawLayerMan& operator=(const GridDrawLayerMan&) = delete;
  ~GridDrawLayerMan();

  void IncRef() { ++m_nRef; }
  // The owner frees records whose count reached 0.
  void DecRef() { --m_nRef; }
  int GetStatus() const { return m_nStatus; }

  _zenmo_vi::CVArray<GridDrawObj*> m_arrDrawObjs;
  CZVDBID m_id;
  int32_t m_nStatus = 0;
  float m_fAlpha = 0;
  int32_t m_nFadeStart = 0;
  float m_fFade = 0;
  int32_t m_nRef = 0;
  _zenmo_vi::CVArray<CDrawObj*> m_arrShapeObjs;
};

}  // namespace _zenmo_framework
