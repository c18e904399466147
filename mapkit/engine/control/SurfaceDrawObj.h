// The area draw objects of a tile: flat coloured polygons (surfaces) and
// extruded buildings with shaded walls, roofs and outlines that rise when
// they come into view.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/LineDrawObj.h"

namespace _zenmo_framework {

using _zenmo_vi::CVColorArray;

class CSurfaceDrawObj : public CDrawObj {
 public:
  CSurfaceDrawObj();
  ~CSurfaceDrawObj() override;

  void Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode, float order) override;
  void Draw(const CMapStatus& status) override;
  void Clear();

  CVString m_strVertexKey;
  CVVertexArrayF m_arrVertices;
  CVIndexArray m_arrIndices;
  CDrawKeyArray m_arrKeys;
};

class CHouseDrawObj : public CDrawObj {
 public:
  CHouseDrawObj();
  ~CHouseDrawObj() override;

  void Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode, float order) override;
  void Draw(const CMapStatus& status) override;
  void Clear();

  CVColorArray m_arrWallColors;
  CVVertexArrayF m_arrRoofVertices;
  CVVertexArrayF m_arrWallVertices;
  CVVertexArrayF m_arrOutlineVertices;
  CVIndexArray m_arrOutlineIndices;
  CVIndexArray m_arrRoofIndices;
  // One range per styled set in each group; a group's ranges may split
  // where its indexed arrays open a new batch.
  CDrawKeyArray m_arrWallKeys;
  CDrawKeyArray m_arrRoofKeys;
  CDrawKeyArray m_arrOutlineKeys;
  float m_fRise = 0;
  uint32_t m_nRiseStart = 0;
  int32_t m_nPass = 1;

 private:
  void UpdateRise();
  void DrawPass(const CMapStatus& status, bool depth);
};

}  // namespace _zenmo_framework
