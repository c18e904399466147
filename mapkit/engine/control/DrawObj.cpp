/*
 * Holds the parts that tile draw objects share: colour and key making, the tile transform, and the
 * per-frame list of draw layers. AddDrawObj groups objects of equal order and type into one layer
 * and keeps the list ascending by order, so drawing it from the front puts higher orders on top.
 * FreeDrawObjLayers deletes the layers and leaves the objects to their owner.
 */
#include "mapkit/engine/control/DrawObj.h"

#include <GLES/gl.h>

#include <cmath>

#include "mapkit/engine/control/BaseLayer.h"

namespace _zenmo_framework {

using _zenmo_vi::VStr16;

void SetDrawKeyColor(tagDrawKey& key, uint32_t color) {
  // Byte i of the word becomes component i: 0xFF0000FF gives 1, 0, 0, 1.
  for (int i = 0; i < 4; ++i) key.fColor[i] = static_cast<float>((color >> (8 * i)) & 0xFF) / 255.0f;
}

CVString MakeStyleTextureKey(const tagStyleImage* image, const CVString* suffix) {
  CVString key;
  if (!image) return key;
  key.Format(VStr16(u"%s_%u_%c_%d"), image->strName.GetBuffer(), static_cast<unsigned>(image->nKind),
             static_cast<int>(image->bStretch), image->nStyleMode);
  if (suffix) key += *suffix;
  return key;
}

IDrawObjOwner* DrawObjOwner(CBaseLayer* layer) { return dynamic_cast<IDrawObjOwner*>(layer); }

void PushTileTransform(const CZVDBID& id, const CMapStatus& status, bool scaleZ) {
  // The first factor turns map units into draw units, the second enlarges tile units: at status
  // level 17 with data level 16, unit is 2 and scale is 2.
  const double unit = std::exp2(18.0 - status.fLevel);
  const float scale = static_cast<float>(std::exp2(status.fLevel - id.m_cDataLevel));
  glPushMatrix();
  glTranslatef(static_cast<float>((id.m_rectBound.left - status.ptCenter.x) / unit),
               static_cast<float>((id.m_rectBound.bottom - status.ptCenter.y) / unit), 0);
  glScalef(scale, scale, scaleZ ? scale : 1.0f);
}

CVString MakeDrawObjBufferKey(const CZVDBID& id, int level, float order, const char16_t* suffix) {
  const CVRect& b = id.m_rectBound;
  CVString key;
  key.Format(VStr16(u"%d_%d_%d_%d_%d_%d_%d_%d_%d_%d_"), static_cast<int>(id.m_cDrawLevel),
             static_cast<int>(id.m_cAskedLevel), static_cast<int>(id.m_cDataLevel), level,
             static_cast<int>(id.m_nDataType), b.left, b.right, b.top, b.bottom, static_cast<int>(order));
  key += CVString(VStr16(suffix));
  return key;
}

CDrawObj::~CDrawObj() = default;

void CDrawObj::Build(const CZVDBID&, CZVDBGeoLayer*, int, int, int, float) {}

namespace {

constexpr float kOrderSlack = 1e-6f;

// The index of the first layer whose order is greater, or the list's size.
int FirstGreater(const CDrawObjLayerList& list, float order) {
  // Equal orders are passed over, so a new layer lands behind its equals: order 2 goes to index 3
  // in 1, 2, 2, 3.
  for (int i = 0; i < list.GetSize(); ++i)
    if (list[i]->fOrder > order) return i;
  return list.GetSize();
}

}  // namespace

void AddDrawObj(CDrawObjLayerList& list, CDrawObj* obj) {
  if (!obj) return;
  for (int i = 0; i < list.GetSize(); ++i) {
    CDrawObjLayer* l = list[i];
    if (std::fabs(l->fOrder - obj->m_fOrder) < kOrderSlack && l->nObjType == obj->m_nObjType) {
      l->arrObjs.Add(obj);
      return;
    }
  }
  auto* layer = new CDrawObjLayer;
  layer->fOrder = obj->m_fOrder;
  layer->nObjType = obj->m_nObjType;
  layer->arrObjs.Add(obj);
  const int before = list.GetSize();
  list.InsertAt(FirstGreater(list, layer->fOrder), layer);
  // An unchanged size means the insert failed; the list does not hold the new layer, so it is
  // deleted here.
  if (list.GetSize() == before) delete layer;
}

void InsertDrawObjLayer(CDrawObjLayerList& list, CDrawObjLayer* layer) {
  if (!layer) return;
  // Order 0 goes to the very front, ahead of other layers of order 0.
  list.InsertAt(layer->fOrder == 0 ? 0 : FirstGreater(list, layer->fOrder), layer);
}

void FreeDrawObjLayers(CDrawObjLayerList& list) {
  for (int i = 0; i < list.GetSize(); ++i) delete list[i];
  list.RemoveAll();
}

}  // namespace _zenmo_framework
