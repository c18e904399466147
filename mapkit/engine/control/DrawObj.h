// What every draw object of a tile shares: the draw range record, the
// abstract draw object that the base-map grid layer keeps per geometry
// layer, and the texture key of a style image.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VStyleInterface.h"
#include "mapkit/engine/vdata/ZVDBID.h"

namespace _zenmo_framework {

class CBaseLayer;
class CZVDBGeoLayer;

// One draw range: one glDrawArrays or glDrawElements call.
struct tagDrawKey {
  float fColor[4] = {0, 0, 0, 0};
  float fWidth = 0;
  int32_t nStyleID = 0;
  int32_t nReserved = 0;
  int32_t nLevel = 0;
  // The style row (style mode) the range was built for.
  int32_t nStyleMode = 0;
  CVString strTexKey;
  CVString strTexKey2;
  int32_t nStart = 0;
  int32_t nCount = 0;
};

// A style colour word (red in the low byte) as four floats in 0..1.
void SetDrawKeyColor(tagDrawKey& key, uint32_t color);

// The texture key of a style image ("%s_%u_%c_%d" of its name, kind, flag
// byte and style mode, then the suffix when given). The image draw objects
// and the label layers name their textures with it too.
CVString MakeStyleTextureKey(const tagStyleImage* image, const CVString* suffix = nullptr);

class CDrawObj {
 public:
  CDrawObj() = default;
  CDrawObj(const CDrawObj&) = delete;
  CDrawObj& operator=(const CDrawObj&) = delete;
  virtual ~CDrawObj();
  virtual void Draw(const CMapStatus& status) = 0;
  // Builds the arrays from one geometry layer; the base builds nothing.
  virtual void Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode, float order);

  CZVDBID m_id;
  CBaseLayer* m_pLayer = nullptr;
  float m_fOrder = 0;
  int32_t m_nObjType = -1;
};

}  // namespace _zenmo_framework
