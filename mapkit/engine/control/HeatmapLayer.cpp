/*
 * Shows heat-map tiles for the visible area, loading them over several updates. Update asks the
 * data engine for the ids in view, takes the tiles it can from the cache, builds a limited number
 * of new ones and commits the result for Draw. Ids still without tiles stay in the committed data,
 * which tells the next Update to go on even if the view has not changed. The buffers and the cache
 * share the tiles, and each use in a buffer counts as one reference.
 */
#include "mapkit/engine/control/HeatmapLayer.h"

#include "mapkit/engine/control/GridTileCache.h"

#include <GLES/gl.h>

#include <cmath>
#include <new>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"

namespace _zenmo_framework {

namespace {

constexpr char kHeatmapInterface[] = "zenmo_map_vheatmaplayer_control";
void DestroyTile(GridDrawLayerMan* tile) { delete tile; }

}  // namespace

void CHeatmapData::Clear() {
  m_nMaxDrawObjs = 0;
  for (int i = 0; i < m_arrTiles.GetSize(); ++i)
    if (m_arrTiles[i]) m_arrTiles[i]->DecRef();
  m_arrTiles.RemoveAll();
  m_arrTiles2.RemoveAll();
  m_arrIds.RemoveAll();
  m_arrIds2.RemoveAll();
}

CHeatmapLayer::CHeatmapLayer() {
  for (CHeatmapData& d : m_data) d.m_pLayer = this;
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
  SetShow(1);
}

CHeatmapLayer::~CHeatmapLayer() {
  // Leaves the tile lists empty, so the Clear run later by the destructors of the members has no
  // deleted tile to touch.
  ClearData();
  m_nEmptyTile = 0;
}

VRESULT CHeatmapLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kHeatmapInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CHeatmapLayer::Release() {
  const int left = --m_nRefCount;
  if (left == 0) delete this;
  return left;
}

void CHeatmapLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  // BuildTiles reads the context from the data it fills, so each buffer needs it.
  for (CHeatmapData& d : m_data) d.SetGLContext(context);
}

void CHeatmapLayer::ClearData() {
  // The buffers go first, because Clear still calls DecRef on the tiles deleted next. Referenced
  // tiles are not trimmed, so the cache still lists the ones the buffers use.
  for (CHeatmapData& d : m_data) d.Clear();
  for (int i = 0; i < m_arrCache.GetSize(); ++i) DestroyTile(m_arrCache[i]);
  m_arrCache.RemoveAll();
  m_dataControl.ResetNewDataFlag();
  // The buffers are empty now, so the next Update has to query again.
  SetUpdateState(1);
}

int CHeatmapLayer::Update(const CMapStatus& status) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (status.fLevel < 11.0f || !facade) return 0;
  const int reason = GetUpdateReason(status);
  if (reason == kLayerUpdateDataWaiting) return 1;
  // The query needs a whole level: 12.4 gives 12 and 12.5 gives 13. Drawing keeps the fractional
  // level.
  const int level = static_cast<int>(std::lround(status.fLevel)) & 0xFFFF;
  CHeatmapData* pending = nullptr;
  // With no reason to update, only leftover ids in the front data cause work. The whole view is
  // queried again, since the new buffer also needs the tiles already built. With 12 ids and one
  // tile per set, the updates build 5, 5 and 2, the rest coming from the cache.
  if (reason == 0) {
    auto* front = static_cast<CHeatmapData*>(m_dataControl.GetBuffer(0));
    if (!front || front->m_arrIds.GetSize() == 0) return 0;
    pending = static_cast<CHeatmapData*>(m_dataControl.GetBuffer(2));
    if (!pending) return 0;
    pending->Clear();
    // Returning without a commit leaves the front data as it was.
    if (!facade->Query(m_nDataType, level, &status.mapRound, &pending->m_arrIds, 0, nullptr, 0)) return 0;
  } else {
    SetUpdateState(0);
    pending = static_cast<CHeatmapData*>(m_dataControl.GetBuffer(2));
    if (!pending) return 0;
    pending->Clear();
    if (!facade->Query(m_nDataType, level, &status.mapRound, &pending->m_arrIds, 1, nullptr, 0)) return 0;
    // Room for two views, but at least 40: 15 ids give 40, 30 give 60. It must be computed before
    // TakeCached, which removes ids from the list.
    m_nCacheLimit = std::max(kHeatMapMinCache, 2 * pending->m_arrIds.GetSize());
  }
  // Cached tiles are taken first: their new references keep them from being trimmed while FetchNew
  // adds tiles, and only ids without a tile are left to fetch.
  TakeCached(pending);
  FetchNew(pending);
  m_dataControl.CommitData();
  return 1;
}

void CHeatmapLayer::TakeCached(CHeatmapData* data) {
  data->m_nMaxDrawObjs = std::max(data->m_nMaxDrawObjs, ReuseGridTiles(m_arrCache, data->m_arrIds, data->m_arrTiles));
}

// Relies on Update having checked that there is a data engine.
void CHeatmapLayer::FetchNew(CHeatmapData* data) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!m_nEmptyTile) {
    uint8_t* bytes = nullptr;
    int length = 0;
    IVStyleInterface* style = GetStyleEngine();
    if (style && style->GetEmptyHeatMapImage(&bytes, &length)) {
      tagZVDEDataBlock block{bytes, length};
      // The configuration keeps the block when it takes it.
      if (facade->OnCommand(kDataCfgSetHeatMapData, &block, nullptr) <= 0) _zenmo_vi::CVMem::Deallocate(bytes);
      // Set even when the block was refused, so it is offered once. Without a style engine or an
      // image the flag stays 0 and the next call tries again.
      m_nEmptyTile = 1;
    }
  }
  int sets = 0;
  for (int i = 0; i < data->m_arrIds.GetSize() && sets < kHeatMapSetsPerUpdate;) {
    CZVDBID id = data->m_arrIds[i];
    CZVDBEntiySet* set = facade->GetEntities(m_nDataType, &id, 1);
    if (!set) {
      // The id stays in the list and does not count towards the limit, so a later Update asks for
      // it again.
      ++i;
      continue;
    }
    data->m_arrIds.RemoveAt(i);
    ++sets;
    if (set->GetData().GetSize() > 0 && !BuildTiles(data, set)) break;
  }
}

bool CHeatmapLayer::BuildTiles(CHeatmapData* data, CZVDBEntiySet* set) {
  const bool gl11 = data->m_pGLContext && data->m_pGLContext->IsGL11();
  CZVDBEntiyPtrArray& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    bool outOfMemory = false;
    GridDrawLayerMan* tile = BuildGridTile(entities[e], this, gl11, &outOfMemory);
    if (outOfMemory) return false;
    if (!tile) continue;
    data->m_nMaxDrawObjs = std::max(data->m_nMaxDrawObjs, tile->m_arrDrawObjs.GetSize());
    // Referenced before caching, so that trimming cannot delete it whatever the limit. Clear gives
    // this reference back.
    tile->IncRef();
    CacheGridTile(m_arrCache, tile, m_nCacheLimit);
    data->m_arrTiles.Add(tile);
  }
  return true;
}

int CHeatmapLayer::Draw(const CMapStatus& status, int) {
  // The same lower bound as in Update; below it the tiles are kept but not drawn.
  if (status.fLevel < 11.0f || !IsShown()) return 0;
  int wait = 0;
  auto* front = static_cast<CHeatmapData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!front) return wait;
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  ForEachGridImageObject(front->m_arrTiles, front->m_nMaxDrawObjs,
                         [&](GridDrawLayerMan* tile, GridDrawObj* obj) { DrawTile(tile, obj, status); });
  return wait;
}

void CHeatmapLayer::DrawTile(GridDrawLayerMan* tile, GridDrawObj* obj, const CMapStatus& status) {
  const double L = status.fLevel;
  // Map units to drawing units: at level 16 the factor is 1/4, so 1024 units become 256.
  const double s = 1.0 / std::pow(2.0, 18.0 - L);
  const CVRect& r = tile->m_id.m_rectBound;
  // Scales images from the tile's data level to the current one: a level 13 tile shown at 14 gives
  // 2, so an image 256 wide is drawn 512 wide.
  const double f = std::pow(2.0, L - tile->m_id.m_cDataLevel);
  // In the order of the corners below; v is 0 at the upper edge, which puts the first image row on
  // top.
  static const float kCoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  for (int i = 0; i < obj->m_arrImages.GetSize(); ++i) {
    tagGridImage* image = obj->m_arrImages[i];
    tagTextureEntry* e = GridImageTexture(this, image);
    if (!e) continue;
    const float ox = image->x;
    const float oy = image->y;
    const float w = static_cast<float>(f * e->nWidth);
    const float h = static_cast<float>(f * e->nHeight);
    const float corners[12] = {ox, oy, 0, ox, oy + h, 0, ox + w, oy + h, 0, ox + w, oy, 0};
    glPushMatrix();
    glTranslatef(static_cast<float>((r.left - status.ptCenter.x) * s), static_cast<float>((r.bottom - status.ptCenter.y) * s),
                 0);
    _zenmo_vi::BGLDrawTexturedFan(e->nTextureName, corners, kCoords, 4, 0, tile->m_fAlpha);
    glPopMatrix();
  }
}

VRESULT CreateHeatmapLayer(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CHeatmapLayer>(kHeatmapInterface, interfaceName, out);
}

}  // namespace _zenmo_framework
