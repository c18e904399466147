/*
 * Fills and empties the data buffers of the two indoor layers. Building tiles are reference
 * counted: each tile in the list stands for one reference, taken by the owner layer's cache, by
 * the caller for a cached tile, or here when there is no owner, and clearing gives it back. Labels
 * belong to their map outright, and a non-empty texture key in one stands for a texture use to
 * return to the layer.
 */
#include "mapkit/engine/indoor/IndoorLayerData.h"

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/vi/com/gdi/BGLContext.h"

namespace _zenmo_framework {

using _zenmo_vi::POSITION;

CGridIndoorData::~CGridIndoorData() { Clear(); }

void CGridIndoorData::Clear() {
  m_nMaxLayers = 0;
  for (int i = 0; i < m_arrTiles.GetSize(); ++i)
    if (m_arrTiles[i]) m_arrTiles[i]->DecRef();
  m_arrTiles.RemoveAll();
  m_arrIds.RemoveAll();
}

void CGridIndoorData::AddCachedTile(GridDrawLayerMan* tile, int idIndex) {
  m_arrTiles.Add(tile);
  if (tile && tile->m_arrDrawObjs.GetSize() > m_nMaxLayers) m_nMaxLayers = tile->m_arrDrawObjs.GetSize();
  // Removing an id moves the later ones down by one, so a caller walking the ids must look at the
  // same index again. An index out of range leaves them alone.
  if (idIndex >= 0 && idIndex < m_arrIds.GetSize()) m_arrIds.RemoveAt(idIndex, 1);
}

void CGridIndoorData::BuildTiles(CZVDBEntiySet* set, int styleRow) {
  if (!set) return;
  auto* owner = dynamic_cast<CGridIndoorLayer*>(m_pLayer);
  const bool gl11 = m_pGLContext && m_pGLContext->IsGL11();
  CZVDBEntiyPtrArray& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CZVDBEntiy* entity = entities[e];
    if (!entity) continue;
    const CZVDBID id = entity->GetID();
    CZVDBGeoLayerPtrArray layers;
    entity->GetDrawLayers(layers);
    // An entity without draw layers still gets an empty tile when its status is not zero, so that
    // the status is kept.
    if (layers.GetSize() == 0 && entity->m_nStatus == 0) continue;
    if (layers.GetSize() > m_nMaxLayers) m_nMaxLayers = layers.GetSize();
    auto* tile = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
    if (!tile) return;
    tile->m_nStatus = entity->m_nStatus;
    tile->m_id = id;
    tile->m_fAlpha = 1.0f;
    const int display = id.m_cLevel;
    for (int j = 0; j < layers.GetSize(); ++j) {
      CZVDBGeoLayer* layer = layers[j];
      if (!layer) continue;
      auto* obj = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
      if (!obj) continue;
      tile->m_arrDrawObjs.Add(obj);
      obj->m_pLayer = m_pLayer;
      obj->m_nSetType = layer->m_nType;
      if (gl11) obj->BuildBufferKeys(id, j);
      if (layer->m_nType == 8) {
        obj->BuildExtrudedRegions(layer, static_cast<unsigned>(display), styleRow, 1);
      } else if (layer->m_nType == 7) {
        obj->BuildRegions(id, layer, display, styleRow);
        if (gl11)
          obj->BuildRegionBorderStrips(id, layer, display, styleRow);
        else
          obj->BuildRegionBorders(id, layer, display, styleRow);
      }
    }
    if (owner) {
      owner->AddTile(tile);
    } else {
      // Without a layer cache the data holds the only reference.
      tile->IncRef();
    }
    m_arrTiles.Add(tile);
  }
}

CPOIIndoorData::CPOIIndoorData() : m_mapLabels(10) {}

CPOIIndoorData::~CPOIIndoorData() { Clear(); }

tagPoiIndoorLabel* CPOIIndoorData::Find(const CVString& key) const {
  void* v = nullptr;
  return m_mapLabels.Lookup(key.GetBuffer(), v) ? static_cast<tagPoiIndoorLabel*>(v) : nullptr;
}

void CPOIIndoorData::Clear() {
  m_nDataLevel = 0;
  POSITION pos = m_mapLabels.GetStartPosition();
  while (pos) {
    CVString key;
    void* v = nullptr;
    m_mapLabels.GetNextAssoc(pos, key, v);
    auto* label = static_cast<tagPoiIndoorLabel*>(v);
    if (!label) continue;
    // Without a layer there is nowhere to return the uses; the labels are freed all the same.
    if (m_pLayer) {
      if (!label->strTextKey.IsEmpty()) m_pLayer->ReleaseTexture(label->strTextKey);
      if (!label->strIconKey.IsEmpty()) m_pLayer->ReleaseTexture(label->strIconKey);
    }
    // The map holds freed pointers from here until RemoveAll, so nothing may look a label up in
    // between.
    delete label;
  }
  m_mapLabels.RemoveAll();
}

}  // namespace _zenmo_framework
