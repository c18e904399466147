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

// The map control's shared frame textures, in the order the frame makes
// them.
enum FrameTexture {
  kFrameBackgroundGrid = 0,
  kFrameRoadHat = 1,
  kFrameRoad = 2,
  kFrameRoadHalo = 3,
  kFrameRoadHaloHat = 4,
  kFrameDaySky = 5,
  kFrameNightSky = 6,
};

// What draw objects ask of their owner layer beyond the layer base: its 3-D
// building switch and the shared frame textures and sky heights of its map
// control (the owner reads them from the control it draws for).
class IDrawObjOwner {
 public:
  virtual ~IDrawObjOwner() = default;
  virtual int GetBuildingsShown() = 0;
  virtual uint32_t GetFrameTexture(int index) = 0;
  virtual uint32_t GetSkyTextureHeight() = 0;
  virtual int32_t GetSkyLineHeight() = 0;
};

// The owner's extra services, or null for a layer without them.
IDrawObjOwner* DrawObjOwner(CBaseLayer* layer);

// Pushes the model-view matrix and applies the tile transform of a tile at
// the status (z scaled too when asked).
void PushTileTransform(const CZVDBID& id, const CMapStatus& status, bool scaleZ);

// The ten numbers of a draw object's vertex-buffer keys, then the suffix.
CVString MakeDrawObjBufferKey(const CZVDBID& id, int level, float order, const char16_t* suffix);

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

// A draw layer: the objects of one order and object type, drawn together.
struct CDrawObjLayer {
  float fOrder = 0;
  int32_t nObjType = 0;
  _zenmo_vi::CVArray<CDrawObj*> arrObjs;
};

using CDrawObjLayerList = _zenmo_vi::CVArray<CDrawObjLayer*>;

// The per-frame list of draw layers, ascending by order. The list owns the
// layers it makes (FreeDrawObjLayers), not the objects.
void AddDrawObj(CDrawObjLayerList& list, CDrawObj* obj);
void InsertDrawObjLayer(CDrawObjLayerList& list, CDrawObjLayer* layer);
void DrawLayers(CDrawObjLayerList& list, const CMapStatus& status);
void FreeDrawObjLayers(CDrawObjLayerList& list);

}  // namespace _zenmo_framework
