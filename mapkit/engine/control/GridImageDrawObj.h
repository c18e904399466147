// The remaining draw objects of the base map: a tile's raster images as
// textured quads, a tile's background (grid pattern or colour) and the sky
// band along the top of a far-tilted view.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/DrawObj.h"
#include "mapkit/engine/control/GridDrawObj.h"

namespace _zenmo_framework {

class CGridImageDrawObj : public CDrawObj {
 public:
  CGridImageDrawObj();
  ~CGridImageDrawObj() override;

  void Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode, float order) override;
  void Draw(const CMapStatus& status) override;

  _zenmo_vi::CVArray<tagGridImage*> m_arrImages;
};

class CGridBackGroundDrawObj : public CDrawObj {
 public:
  void Draw(const CMapStatus& status) override;

  int32_t m_nTextured = 0;
  int32_t m_nBackgroundRow = 0;
};

class CSkyDrawObj : public CDrawObj {
 public:
  void Draw(const CMapStatus& status) override;
};

// Draws four vertices (x, y, z) as a triangle fan, with texture
// coordinates when given.
void DrawFan(const float* vertices, const float* texCoords);
// Pushes the model-view matrix and moves to the tile's origin relative to
// the status centre, without a scale.
void PushTileOrigin(const CZVDBID& id, const CMapStatus& status);

// The background grid's cell in screen points at a level (16 to 32).
float BackgroundGridCell(float level);

// The sky band's quad (x, y, z) x 4 and texture coordinates (u, v) x 4 for
// a window and the map control's sky heights.
void SkyBandQuad(int windowWidth, int windowHeight, uint32_t skyImageHeight, int32_t skyLineHeight,
                 float vertices[12], float texCoords[8]);

}  // namespace _zenmo_framework
