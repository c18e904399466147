/*
 * Builds the view's tiles as draw records and hands them to drawing through three swapped buffers.
 * Update queries the tile ids into the back buffer, serves them from the cache, loads a few more,
 * covers gaps with substitutes and commits; Draw paints whatever buffer is in front. The cache
 * owns the records, while a buffer only holds a count on each, so buffers have to be cleared
 * before the cache is destroyed. A change of data type empties both and forces a rebuild.
 */
#include "mapkit/engine/control/GridLayer.h"

#include <GLES/gl.h>

#include <cmath>
#include <new>

#include "mapkit/engine/control/LineDrawObj.h"
#include "mapkit/engine/control/SurfaceDrawObj.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/vdata/ZVDBPolygonTest.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"

namespace _zenmo_framework {

namespace {

constexpr int kSatelliteStyleCommand = 111;
constexpr int kMapDataChanged = 11;

// Halves round up for positive levels, so 15.5 already uses the tiles of level 16.
int RoundLevel(float level) { return static_cast<int>(std::lround(level)); }

// The style index for a style mode and data type; -1 keeps it.
int StyleIndexOf(int mode, int dataType) {
  const bool sat = dataType == kGridDataSatellite;
  switch (mode) {
    case 1:
    case 2:
    case 3: return sat ? 5 : 0;
    case 4: return sat ? 9 : 7;
    case 5: return sat ? 12 : 10;
    case 6: return sat ? 15 : 14;
    case 9: return 19;
    default: return -1;
  }
}

// Gives up the holds without deleting: the records stay listed in the cache, which deletes them
// when it trims or is destroyed.
void ReleaseRecords(_zenmo_vi::CVArray<GridDrawLayerMan*>& records) {
  for (int i = 0; i < records.GetSize(); ++i)
    if (records[i]) records[i]->DecRef();
  records.RemoveAll();
}

void RemoveId(CZVDBIDArray& ids, int index) { ids.RemoveAt(index, 1); }

// Types outside this list give null, and AddEntities leaves such layers out of the record.
CDrawObj* NewDrawObj(int type) {
  switch (type) {
    case 4: return _zenmo_vi::VNew<CLineDrawObj>(1, __FILE__, __LINE__);
    case 7: return _zenmo_vi::VNew<CSurfaceDrawObj>(1, __FILE__, __LINE__);
    case 8: return _zenmo_vi::VNew<CHouseDrawObj>(1, __FILE__, __LINE__);
    case 9: return _zenmo_vi::VNew<CGridImageDrawObj>(1, __FILE__, __LINE__);
    default: return nullptr;
  }
}

// Lines, areas and road overlays: hidden while the vector flag is 0.
bool IsVectorType(int type) { return type == 4 || type == 7 || type == 12; }

bool TouchesView(const CZVDBID& tile, const CMapStatus& status) {
  const tagMapQuadrangle& q = status.mapRound;
  // The corners go around the outline in order. The bounding box would not do, because a rotated
  // or tilted view is not an upright rectangle.
  const _zenmo_vi::_VPoint corners[4] = {{q.lt.x, q.lt.y}, {q.rt.x, q.rt.y}, {q.rb.x, q.rb.y}, {q.lb.x, q.lb.y}};
  return CZVDBPolygonTest::RectHitsPolygon(tile.m_rectBound, corners, 4) != 0;
}

}  // namespace

// The layer's destructor has already cleared its buffers when this runs for them, so no record
// deleted with the cache is touched again.
CGridData::~CGridData() { Clear(); }

void CGridData::Clear() {
  m_arrMissing.RemoveAll();
  m_arrCandidates.RemoveAll();
  m_nMaxLayers = 0;
  ReleaseRecords(m_arrMain);
  ReleaseRecords(m_arrSubstitutes);
}

float GridPatternStep(float level) {
  float f = level - std::floor(level);
  // Level 16.5 gives a step of about 22.6. From a fraction of 0.95 on the step stays at about
  // 16.6.
  if (f > 0.95f) f = 0.95f;
  return 32.0f / std::exp2(f);
}

void GridTileQuad(const CZVDBID& tile, const CMapStatus& status, float vertices[12], float texCoords[8]) {
  const double scale = std::exp2(18.0 - status.fLevel);
  const float w = static_cast<float>(tile.m_rectBound.Width() / scale);
  const float h = static_cast<float>(std::abs(tile.m_rectBound.Height()) / scale);
  const float u = GridPatternStep(status.fLevel);
  // Rounded so that the pattern meets at tile edges. A tile 1024 units wide is 256 points at level
  // 16, which is 8 steps of 32; at 16.5 it is 362 points, which is 16 steps of 22.6.
  const float nx = std::round(w / u), ny = std::round(h / u);
  const float quad[12] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
  const float tex[8] = {0, ny, 0, 0, nx, 0, nx, ny};
  for (int i = 0; i < 12; ++i) vertices[i] = quad[i];
  for (int i = 0; i < 8; ++i) texCoords[i] = tex[i];
}

VRESULT CGridLayer::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  auto* layer = new (std::nothrow) CGridLayer;
  if (!layer) return VI_E_UNEXPECTED;
  const VRESULT r = layer->QueryInterface(interfaceName, out);
  // A failed query has taken no reference, so the layer is deleted directly. On success the caller
  // holds the reference that QueryInterface added.
  if (r != VI_S_OK) delete layer;
  return r;
}

CGridLayer::CGridLayer() {
  // The swap control gets pointers to these members, so it must be detached before they go away;
  // the destructor does that.
  for (CGridData& d : m_data) d.m_pLayer = this;
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
  SetShow(1);
  SetLayerStyle(0);
  // Icons and label texts are decoded and rendered off the GL thread.
  CreateTextureLoader();
  m_pSky = _zenmo_vi::VNew<CSkyDrawObj>(1, __FILE__, __LINE__);
  if (m_pSky) {
    m_pSky->m_pLayer = this;
    m_pSky->m_fOrder = kSkyDrawOrder;
  }
}

CGridLayer::~CGridLayer() {
  // Done first, while the layer is still whole: draw objects keep a pointer to it, and image
  // objects pass that pointer on when they release their images.
  ClearData();
  _zenmo_vi::VDelete(m_pSky);
  m_pSky = nullptr;
  m_nSatelliteStyleSent = 0;
  m_dataControl.SetBuffers(nullptr, nullptr, nullptr);
}

VRESULT CGridLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out) return VI_E_NOTIMPL;
  if (name.Compare(kGridLayerInterface) != 0) return VI_E_NOTIMPL;
  *out = this;
  AddRef();
  return VI_S_OK;
}

int CGridLayer::Release() {
  // Kept in a local because the member no longer exists after the delete.
  const int n = --m_nRefCount;
  if (n == 0) delete this;
  return n;
}

void CGridLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  for (CGridData& d : m_data) d.SetGLContext(context);
}

void CGridLayer::SetStyleMode(int mode) {
  CBaseLayer::SetStyleMode(mode);
  // The index depends on the data type as well as the mode: mode 1 gives 0 for the map and 5 for
  // satellite. That is why SetSatelliteMode applies the current mode again after a switch.
  const int index = StyleIndexOf(mode, m_nDataType);
  if (index >= 0) SetLayerStyle(index);
}

int CGridLayer::SetSatelliteMode(int on, int showVector) {
  if (on) {
    // Only a real change of type drops the tiles. Switching showVector alone keeps them, since
    // DrawRecords checks the flag while drawing.
    if (m_nDataType != kGridDataSatellite) {
      m_nDataType = kGridDataSatellite;
      ClearData();
    }
    m_nVectorFlag = showVector;
  } else {
    if (m_nDataType != kGridDataMap) {
      m_nDataType = kGridDataMap;
      ClearData();
    }
    m_nVectorFlag = 1;
  }
  SetStyleMode(GetStyleMode());
  return 1;
}

int CGridLayer::SendSatelliteStyleOnce() {
  if (m_nSatelliteStyleSent) return 1;
  IVStyleInterface* style = GetStyleEngine();
  IVMapDataengineInterface* facade = GetDataEngine();
  uint8_t* bytes = nullptr;
  int length = 0;
  // The flag is still 0 here, so LoadList gives up for now and a later load tries again.
  if (!style || !facade || !style->GetEmptySatelliteImage(&bytes, &length)) return m_nSatelliteStyleSent;
  tagZVDEDataBlock block{bytes, length};
  // The configuration keeps the block when it takes it; otherwise it is
  // still ours.
  if (facade->OnCommand(kSatelliteStyleCommand, &block, nullptr) != 1) _zenmo_vi::CVMem::Deallocate(bytes);
  // Set whether or not the block was taken, so it is offered just once.
  m_nSatelliteStyleSent = 1;
  return 1;
}

int CGridLayer::StyleScheme() {
  IVMapbaseInterface* control = GetMapControl();
  return control ? StyleIndexOfMode(control->GetStyleMode()) : 0;
}

uint32_t CGridLayer::GetFrameTexture(int index) {
  // A missing control, or one of another class, yields 0. The two sky getters do the same, and a
  // sky height of 0 makes the sky object skip drawing.
  auto* control = dynamic_cast<CVMapControl*>(GetMapControl());
  return control ? control->GetFrameTexture(index) : 0;
}

uint32_t CGridLayer::GetSkyTextureHeight() {
  auto* control = dynamic_cast<CVMapControl*>(GetMapControl());
  return control ? control->GetSkyTextureHeight() : 0;
}

int32_t CGridLayer::GetSkyLineHeight() {
  auto* control = dynamic_cast<CVMapControl*>(GetMapControl());
  return control ? control->GetSkyLineHeight() : 0;
}

void CGridLayer::DestroyCache() {
  // Deletes whatever the counts say, so no buffer may still hold a record at this point.
  for (int i = 0; i < m_arrCache.GetSize(); ++i) _zenmo_vi::VDelete(m_arrCache[i]);
  m_arrCache.RemoveAll();
}

void CGridLayer::ClearData() {
  // The buffers go first because they point at records that the cache deletes in the next step.
  for (CGridData& d : m_data) d.Clear();
  DestroyCache();
  m_dataControl.ResetNewDataFlag();
  SetUpdateState(kLayerUpdateForced);
}

void CGridLayer::AddToCache(GridDrawLayerMan* record) {
  // Counted before the trimming below, so the new record cannot be evicted even if it ends up as
  // the tail.
  record->IncRef();
  m_arrCache.InsertAt(0, record);
  while (m_arrCache.GetSize() > m_nCacheLimit) {
    const int last = m_arrCache.GetSize() - 1;
    GridDrawLayerMan* tail = m_arrCache[last];
    // Records in use are not deleted, and trimming stops at the first one met at the tail. The
    // cache can therefore stay above its limit until a buffer lets go.
    if (!tail || tail->m_nRef > 0) break;
    _zenmo_vi::VDelete(tail);
    m_arrCache.RemoveAt(last, 1);
  }
}

void CGridLayer::TakeCached(CGridData* data, bool substitutes) {
  CZVDBIDArray& ids = substitutes ? data->m_arrCandidates : data->m_arrMissing;
  for (int i = 0; i < ids.GetSize();) {
    // Stamped before the comparison, because AddEntities stores the records of substitutes with
    // the current level as their draw level.
    if (substitutes) ids[i].m_cDrawLevel = static_cast<int8_t>(m_nLevel);
    int found = -1;
    for (int c = 0; c < m_arrCache.GetSize(); ++c) {
      if (m_arrCache[c] && m_arrCache[c]->m_id == ids[i]) {
        found = c;
        break;
      }
    }
    if (found < 0) {
      ++i;
      continue;
    }
    GridDrawLayerMan* record = m_arrCache[found];
    record->IncRef();
    (substitutes ? data->m_arrSubstitutes : data->m_arrMain).Add(record);
    if (record->m_arrShapeObjs.GetSize() > data->m_nMaxLayers) data->m_nMaxLayers = record->m_arrShapeObjs.GetSize();
    // The next id moves into slot i, so the index does not advance. Ids left at the end are the
    // ones still to be loaded.
    RemoveId(ids, i);
    m_arrCache.RemoveAt(found, 1);
    // Moving a used record to the front leaves the longest unused ones at the tail, where
    // AddToCache evicts.
    m_arrCache.InsertAt(0, record);
  }
}

int CGridLayer::LoadList(CGridData* data, CZVDBIDArray& ids, int limit, bool substitutes) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  if (m_nDataType == kGridDataSatellite && !SendSatelliteStyleOnce()) return 0;
  int loaded = 0;
  for (int i = 0; i < ids.GetSize();) {
    // A limit of 0 means no limit. Only served ids count: with A, B, C, a limit of 1 and no data
    // for A, B is loaded, A and C stay listed, and 1 is returned.
    if (limit > 0 && loaded >= limit) break;
    CZVDBID id = ids[i];
    CZVDBEntiySet* set = facade->GetEntities(m_nDataType, &id, 1);
    if (!set) {
      ++i;
      continue;
    }
    // An empty set also counts as served. The id leaves the list, so a tile without content is not
    // asked for again in this pass or treated as a gap.
    RemoveId(ids, i);
    if (set->GetData().GetSize() > 0) AddEntities(data, set, substitutes);
    ++loaded;
  }
  return loaded;
}

int CGridLayer::LoadTiles(CGridData* data, int limit) { return LoadList(data, data->m_arrMissing, limit, false); }

int CGridLayer::LoadSubstitutes(CGridData* data) { return LoadList(data, data->m_arrCandidates, 0, true); }

void CGridLayer::AddEntities(CGridData* data, CZVDBEntiySet* set, bool substitutes) {
  const int scheme = StyleScheme();
  CZVDBEntiyPtrArray& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CZVDBEntiy* entity = entities[e];
    if (!entity) continue;
    CZVDBGeoLayerPtrArray layers;
    entity->GetDrawLayers(layers);
    if (layers.GetSize() > data->m_nMaxLayers) data->m_nMaxLayers = layers.GetSize();
    int level = entity->m_id.m_cLevel;
    if (substitutes) {
      // Changed before the id is copied into the record, so that TakeCached can match it later. A
      // level 14 tile standing in at level 16 is also built with level 16 styles.
      entity->m_id.m_cDrawLevel = static_cast<int8_t>(m_nLevel);
      level = m_nLevel;
    }
    auto* record = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
    if (!record) continue;
    record->m_id = entity->m_id;
    // A tile without layers gets status 1, which makes DrawRecords stop after its background.
    record->m_nStatus = layers.GetSize() > 0 ? entity->m_nStatus : 1;
    record->m_fAlpha = 1.0f;
    for (int l = 0; l < layers.GetSize(); ++l) {
      CZVDBGeoLayer* geo = layers[l];
      CDrawObj* obj = geo ? NewDrawObj(geo->m_nType) : nullptr;
      if (!obj) continue;
      // These fields have to be set before Build, which may need them: an image object passes
      // m_pLayer on to create its images.
      obj->m_pLayer = this;
      obj->m_nObjType = geo->m_nType;
      obj->m_id = record->m_id;
      obj->m_fOrder = static_cast<float>(geo->m_nValueA);
      obj->Build(record->m_id, geo, level, GetLayerStyle(), scheme, obj->m_fOrder);
      record->m_arrShapeObjs.Add(obj);
    }
    // The cache's count is the data object's hold on the new record.
    AddToCache(record);
    (substitutes ? data->m_arrSubstitutes : data->m_arrMain).Add(record);
  }
}

int CGridLayer::Update(const CMapStatus& status) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  const int reason = GetUpdateReason(status);
  m_nLevel = RoundLevel(status.fLevel);
  const tagMapQuadrangle view = status.mapRound;
  const int type = m_nDataType;
  // Cleared before the work starts, so a state set while this update runs is left for the next
  // one.
  if (reason == kLayerUpdateForced || reason == kLayerUpdateOnChange || reason == kLayerUpdateOnRest)
    SetUpdateState(0);

  const bool plain = reason != kLayerUpdateForced && reason != kLayerUpdateOnChange &&
                     reason != kLayerUpdateOnRest;
  if (plain) {
    // The newest committed data decides: the back while it waits to be
    // drawn, else the front. Rebuilding a complete view would only post its
    // completion again.
    auto* newest = static_cast<CGridData*>(m_dataControl.GetNewestData());
    if (newest && newest->m_arrMissing.GetSize() == 0) return 0;
  }
  auto* data = static_cast<CGridData*>(m_dataControl.GetBuffer(2));
  if (!data) return 0;
  // Clearing releases the records of an older pass, but they remain in the cache and can be picked
  // up again below.
  data->Clear();
  data->m_nLevel = m_nLevel;

  const bool request = reason == kLayerUpdateForced || reason == kLayerUpdateOnRest;
  // On failure nothing is committed, so drawing carries on with the data it has.
  if (!facade->Query(type, m_nLevel, &view, &data->m_arrMissing, request ? 1 : 0, nullptr, 0)) {
    data->Clear();
    return 0;
  }

  if (reason == kLayerUpdateOnChange) {
    // Room for twice the view, and at least 40: 30 ids give 60, 12 ids give 40. It is set before
    // loading because AddToCache trims to it.
    int limit = 2 * data->m_arrMissing.GetSize();
    if (limit < kGridCacheMinimum) limit = kGridCacheMinimum;
    m_nCacheLimit = limit;
    TakeCached(data, false);
    const int missing = data->m_arrMissing.GetSize();
    // With one or two gaps and their data ready, loading them now is enough and the search for
    // substitutes is skipped.
    if (missing > 0 && missing <= 2 && facade->IsDataReady(type, &data->m_arrMissing)) {
      LoadTiles(data, 2);
      m_dataControl.CommitData();
      return 1;
    }
    if (missing > 0 && facade->GetBackupIDs(type, m_nLevel, &view, &data->m_arrMissing, &data->m_arrCandidates)) {
      // Substitutes share the cache with the view's own tiles, so the limit grows: 60 plus 5
      // candidates gives 70.
      limit = m_nCacheLimit + 2 * data->m_arrCandidates.GetSize();
      if (limit < kGridCacheMinimum) limit = kGridCacheMinimum;
      m_nCacheLimit = limit;
      TakeCached(data, true);
      LoadSubstitutes(data);
    }
    m_dataControl.CommitData();
    return 1;
  }

  TakeCached(data, false);
  int loaded = 0;
  // Work per pass is kept to one or two tiles. The rest follow in later plain updates, which get
  // past the early return as long as the newest data has missing ids.
  if (reason == kLayerUpdateForced || reason == kLayerUpdateOnRest)
    loaded = LoadTiles(data, 1);
  else
    loaded = LoadTiles(data, reason == kLayerUpdateDataWaiting ? 2 : 1);
  if (data->m_arrMissing.GetSize() > 0 &&
      facade->GetBackupIDs(type, m_nLevel, &view, &data->m_arrMissing, &data->m_arrCandidates)) {
    TakeCached(data, true);
    // Substitutes already in the cache are used for every reason that gets here, but new ones are
    // loaded only when forced.
    if (reason == kLayerUpdateForced) LoadSubstitutes(data);
  }
  // Read before the commit, after which the buffer may already belong to the drawing side.
  const bool complete = data->m_arrMissing.GetSize() == 0;
  m_dataControl.CommitData();
  if (reason == kLayerUpdateForced || reason == kLayerUpdateOnRest) return 1;
  if (complete) OnMapDataComplete();
  return reason == kLayerUpdateDataWaiting ? 1 : loaded;
}

void CGridLayer::OnMapDataComplete() {
  if (IVMapbaseInterface* control = GetMapControl()) control->PostMapMessage(kEngineDataMessage, kMapDataChanged, 0);
}

void CGridLayer::DrawTileBackground(const CZVDBID& tile, const CMapStatus& status) {
  float vertices[12], texCoords[8];
  GridTileQuad(tile, status, vertices, texCoords);
  PushTileOrigin(tile, status);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glBindTexture(GL_TEXTURE_2D, GetFrameTexture(kFrameBackgroundGrid));
  // The texture coordinates run past 1, so the pattern only tiles with repeat wrapping.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  DrawFan(vertices, texCoords);
  glDisable(GL_TEXTURE_2D);
  glPopMatrix();
}

void CGridLayer::DrawTileColour(const CZVDBID& tile, const CMapStatus& status) {
  IVStyleInterface* style = GetStyleEngine();
  if (!style) return;
  const tagStyleColor c = style->GetBackgroundColor(GetLayerStyle());
  // Written as a negated test so that a NaN alpha returns as well.
  if (!(c.a > 0.00001f)) return;
  float vertices[12], texCoords[8];
  GridTileQuad(tile, status, vertices, texCoords);
  PushTileOrigin(tile, status);
  glColor4f(c.r, c.g, c.b, c.a);
  DrawFan(vertices, nullptr);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
}

void CGridLayer::DrawRecords(_zenmo_vi::CVArray<GridDrawLayerMan*>& records, const CMapStatus& status, bool last) {
  // Objects from all visible tiles are collected first and drawn together after the loop. The
  // backgrounds drawn inside the loop therefore lie beneath all of them.
  CDrawObjLayerList queue;
  const int type = m_nDataType;
  for (int i = 0; i < records.GetSize(); ++i) {
    GridDrawLayerMan* record = records[i];
    if (!record || !TouchesView(record->m_id, status)) continue;
    const int tileType = static_cast<int>(record->m_id.m_nDataType);
    if (tileType == kGridDataSatelliteImage && type == kGridDataSatellite && record->m_fAlpha < 1.0f)
      DrawTileBackground(record->m_id, status);
    if (tileType == kGridDataMap && type == kGridDataMap) DrawTileColour(record->m_id, status);
    if (record->m_nStatus != 0) continue;
    for (int k = 0; k < record->m_arrShapeObjs.GetSize(); ++k) {
      CDrawObj* obj = record->m_arrShapeObjs[k];
      if (!obj || (m_nVectorFlag == 0 && IsVectorType(obj->m_nObjType))) continue;
      AddDrawObj(queue, obj);
      m_nDrewSomething = 1;
    }
  }
  // Only the second of Draw's two calls passes last, so the sky is queued once per frame.
  if (last && m_pSky) AddDrawObj(queue, m_pSky);
  DrawLayers(queue, status);
  FreeDrawObjLayers(queue);
}

int CGridLayer::Draw(const CMapStatus& status, int) {
  if (!IsShown()) return 0;
  int wait = 0;
  auto* data = static_cast<CGridData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!data) return 0;
  // GL applies the later call to the points first: the map turns about its own axis and is then
  // tilted about the screen's x axis. Swapping the two would tilt it about a turned axis.
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  const int type = m_nDataType;
  for (int i = 0; i < data->m_arrMissing.GetSize(); ++i) {
    const CZVDBID& tile = data->m_arrMissing[i];
    // Over satellite data only missing image tiles get the pattern; a missing road tile leaves its
    // place as it is.
    if (type == kGridDataMap || static_cast<int>(tile.m_nDataType) == kGridDataSatelliteImage)
      DrawTileBackground(tile, status);
  }
  DrawRecords(data->m_arrSubstitutes, status, false);
  DrawRecords(data->m_arrMain, status, true);
  glColor4f(1, 1, 1, 1);
  return wait;
}

}  // namespace _zenmo_framework
