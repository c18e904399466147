/*
 * Turns traffic tiles into styled line objects and draws them with OpenGL ES 1.x. Update decides
 * between a full reload and a fill-in; both query tile ids, fetch entities, build tiles into
 * buffer 2 and commit it, and Draw then paints whatever front buffer the data control hands out.
 * Tiles sit in one layer-wide list and are reference-counted by the buffers that show them, so a
 * buffer must drop its references before the list destroys tiles. The style row and the GL context
 * are read while tiles are built, so a later change affects only tiles built after it.
 */
#include "mapkit/engine/traffic/TrafficLayer.h"

#include <GLES/gl.h>

#include <cmath>
#include <new>

#include "mapkit/engine/control/GridBandDraw.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/traffic/ZVDEDataITS.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/gdi/BGLContext.h"

namespace _zenmo_framework {

using _zenmo_vi::VStr16;

namespace {

// Half away from zero, cut to 16 bits.
int RoundLevel(float level) {
  // The cast truncates, so the half is added on the side of the sign: 17.5 gives 18 and 17.4 gives
  // 17. The 16-bit cut turns a negative result into a large one, -1 into 65535.
  const int l = static_cast<int>(level >= 0 ? level + 0.5f : level - 0.5f);
  return static_cast<uint16_t>(l);
}

// The style row of a style mode; -1 keeps the row.
int StyleRowOf(int mode) {
  switch (mode) {
    case 1: return 3;
    case 2:
    case 3:
    case 10: return 4;
    case 4: return 8;
    case 5: return 11;
    case 9: return 19;
    default: return -1;
  }
}

void SetColor(const tagDrawKey& key) { glColor4f(key.fColor[0], key.fColor[1], key.fColor[2], key.fColor[3]); }

}  // namespace

CTrafficData::~CTrafficData() { Clear(); }

// Gives up one reference per tile, the one AddTile took when the tile was built. The pointers must
// still be valid here, which is why tiles are destroyed only after the buffers are cleared.
void CTrafficData::Clear() {
  m_nMaxLayers = 0;
  for (int i = 0; i < m_arrTiles.GetSize(); ++i)
    if (m_arrTiles[i]) m_arrTiles[i]->DecRef();
  m_arrTiles.RemoveAll();
  m_arrIds.RemoveAll();
}

VRESULT CTrafficLayer::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  auto* layer = new (std::nothrow) CTrafficLayer;
  if (!layer) {
    if (out) *out = nullptr;
    return VI_E_NOTIMPL;
  }
  const VRESULT r = layer->QueryInterface(interfaceName, out);
  // A refused name has taken no reference, so the layer is deleted directly and not through
  // Release.
  if (r != VI_S_OK) {
    delete layer;
    if (out) *out = nullptr;
  }
  return r;
}

CTrafficLayer::CTrafficLayer() {
  for (CTrafficData& d : m_data) d.m_pLayer = this;
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
  SetShow(1);
}

CTrafficLayer::~CTrafficLayer() {
  ClearData();
  // The data control belongs to the base class and outlives m_data, so it must let go of the three
  // buffers before they are destroyed.
  m_dataControl.SetBuffers(nullptr, nullptr, nullptr);
}

VRESULT CTrafficLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kTrafficLayerInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CTrafficLayer::Release() {
  // The count is copied first because the member no longer exists after the delete.
  const int n = --m_nRefCount;
  if (n == 0) delete this;
  return n;
}

void CTrafficLayer::SetStyleMode(int mode) {
  CBaseLayer::SetStyleMode(mode);
  const int row = StyleRowOf(mode);
  // Mode 2 selects row 4, for example, while an unlisted mode such as 7 leaves the present row in
  // force.
  if (row >= 0) m_nStyleRow = row;
}

void CTrafficLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  // BuildTiles chooses strips or plain lines by the buffer's context, while DrawObject asks the
  // layer's own. Both must be the same context for geometry and drawing to match.
  for (CTrafficData& d : m_data) d.SetGLContext(context);
}

int CTrafficLayer::ShowHistoryTraffic(int weekDay, int hour) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  // The facade may have no traffic engine or one of another type; both give a null pointer and the
  // result 0.
  auto* engine = dynamic_cast<CZVDEDataITS*>(facade->GetTrafficEngine());
  if (!engine) return 0;
  engine->SetHistoryTime(weekDay, hour);
  return 1;
}

int CTrafficLayer::ForceRequest() {
  // Only raises the flag. FullReload takes it with its next query; FillIn does not look at it.
  m_nForceRequest.store(1);
  return 1;
}

// Deletes tiles whatever their reference count, so no buffer may still point at one when this
// runs.
void CTrafficLayer::DestroyTiles() {
  for (int i = 0; i < m_arrTiles.GetSize(); ++i) _zenmo_vi::VDelete(m_arrTiles[i]);
  m_arrTiles.RemoveAll();
}

void CTrafficLayer::ClearData() {
  // The buffers go first: their Clear calls DecRef on the tiles, which would touch freed memory
  // after DestroyTiles.
  for (CTrafficData& d : m_data) d.Clear();
  DestroyTiles();
  m_dataControl.ResetNewDataFlag();
  SetUpdateState(kLayerUpdateForced);
}

void CTrafficLayer::AddTile(GridDrawLayerMan* tile) {
  // This reference belongs to the buffer that BuildTiles is filling, and that buffer's Clear
  // returns it.
  tile->IncRef();
  m_arrTiles.InsertAt(0, tile);
  while (m_arrTiles.GetSize() > 1) {
    const int last = m_arrTiles.GetSize() - 1;
    GridDrawLayerMan* tail = m_arrTiles[last];
    // Trimming stops at the first tile still in use, so a free tile in front of it waits. With
    // counts 1, 0, 1, 0 from the head, only the last tile is freed now.
    if (!tail || tail->m_nRef != 0) break;
    _zenmo_vi::VDelete(tail);
    m_arrTiles.RemoveAt(last, 1);
  }
}

void CTrafficLayer::BuildTiles(CTrafficData* data, CZVDBEntiySet* set) {
  // Read once, so that all keys and geometry of this batch use the same row even if the style mode
  // changes meanwhile.
  const int row = m_nStyleRow;
  _zenmo_vi::CBGLContext* gl = data->m_pGLContext;
  const bool strips = gl && gl->IsGL11();
  CZVDBEntiyPtrArray& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CZVDBEntiy* entity = entities[e];
    if (!entity) continue;
    const CZVDBID id = entity->GetID();
    CZVDBGeoLayerPtrArray layers;
    entity->GetDrawLayers(layers);
    // An entity without layers is passed over only when its status is 0; with another status it
    // still becomes a tile, though an empty one.
    if (layers.GetSize() == 0 && entity->m_nStatus == 0) continue;
    // Draw runs its layer index up to this maximum, so it must cover the tile with the most
    // layers.
    if (layers.GetSize() > data->m_nMaxLayers) data->m_nMaxLayers = layers.GetSize();
    auto* tile = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
    if (!tile) return;
    tile->m_id = id;
    for (int j = 0; j < layers.GetSize(); ++j) {
      CZVDBGeoLayer* layer = layers[j];
      if (!layer) continue;
      auto* obj = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
      if (!obj) continue;
      tile->m_arrDrawObjs.Add(obj);
      obj->m_pLayer = data->m_pLayer;
      obj->m_nSetType = layer->m_nType;
      // Other types keep an empty object, which holds their place in the drawing order; Draw
      // passes over them by type.
      if (layer->m_nType != 4) continue;
      // The cached buffers are found by key: the key names the status
      // stored and the style row, so a renewed tile never draws the
      // geometry of its previous status.
      obj->BuildBufferKeys(id, j);
      CVString stamp;
      // With version 60, stamp 7 and row 3 the suffix is "_60_7_3".
      stamp.Format(VStr16(u"_%u_%u_%d"), id.m_nVersion, id.m_nStamp1, row);
      obj->m_strVertexKey += stamp;
      obj->m_strTexCoordKey += stamp;
      if (strips)
        obj->BuildLineStrips(id, layer, id.m_cLevel, j, row);
      else
        obj->BuildLines(id, layer, id.m_cLevel, j, row);
    }
    AddTile(tile);
    data->m_arrTiles.Add(tile);
  }
}

int CTrafficLayer::FullReload(IVMapDataengineInterface* facade, const CMapStatus& status) {
  // Reset before the work and not after it, so a state set while the reload runs is not wiped out
  // at its end.
  SetUpdateState(0);
  auto* data = static_cast<CTrafficData*>(m_dataControl.GetBuffer(2));
  if (!data) return 1;
  data->Clear();
  // Taken in one exchange: a ForceRequest coming during this reload is
  // kept for the next one.
  const int force = m_nForceRequest.exchange(0);
  CVBundle options;
  options.SetBool(CVString("bForceReq"), force);
  const tagMapQuadrangle view = status.mapRound;
  // A failed query returns before the commit, so the half-prepared buffer is not handed over.
  if (!facade->Query(kTrafficDataType, RoundLevel(status.fLevel), &view, &data->m_arrIds, 1, &options, 0)) return 0;
  // Ids without a set stay behind as the pending list that Update later checks. With A, B and C
  // where only B has none, A and C are removed and B remains.
  for (int i = 0; i < data->m_arrIds.GetSize();) {
    CZVDBID id = data->m_arrIds[i];
    CZVDBEntiySet* set = facade->GetEntities(kTrafficDataType, &id, 1);
    if (!set) {
      ++i;
      continue;
    }
    // The next id moves into place i and is looked at next.
    data->m_arrIds.RemoveAt(i, 1);
    if (set->GetData().GetSize() > 0) BuildTiles(data, set);
  }
  m_dataControl.CommitData();
  return 1;
}

// Rebuilds the whole buffer from a plain query, without options or the force flag. Each id is
// removed whether or not it yields data, so a buffer filled here has no pending ids and causes no
// further fill-in once it is in front.
int CTrafficLayer::FillIn(IVMapDataengineInterface* facade, const CMapStatus& status) {
  auto* data = static_cast<CTrafficData*>(m_dataControl.GetBuffer(2));
  if (!data) return 0;
  data->Clear();
  const tagMapQuadrangle view = status.mapRound;
  if (!facade->Query(kTrafficDataType, RoundLevel(status.fLevel), &view, &data->m_arrIds, 0, nullptr, 0)) return 0;
  while (data->m_arrIds.GetSize() > 0) {
    CZVDBID id = data->m_arrIds[0];
    data->m_arrIds.RemoveAt(0, 1);
    CZVDBEntiySet* set = facade->GetEntities(kTrafficDataType, &id, 1);
    if (set && set->GetData().GetSize() > 0) BuildTiles(data, set);
  }
  m_dataControl.CommitData();
  return 1;
}

int CTrafficLayer::Update(const CMapStatus& status) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  const int reason = GetUpdateReason(status);
  // Buffer 2 is left alone in this state, since both FullReload and FillIn would start by clearing
  // it.
  if (reason == kLayerUpdateDataWaiting) return 1;
  // A reload runs even while the layer is hidden; only the fill-in below depends on it being
  // shown.
  if (reason != 0) return FullReload(facade, status);
  if (!IsShown()) return 0;
  auto* front = static_cast<CTrafficData*>(m_dataControl.GetBuffer(0));
  if (!front || front->m_arrIds.GetSize() == 0) return 0;
  return FillIn(facade, status);
}

uint32_t CTrafficLayer::FrameTexture(int index) {
  auto* control = dynamic_cast<CVMapControl*>(GetMapControl());
  return control ? control->GetFrameTexture(index) : 0;
}

void CTrafficLayer::DrawObject(const CMapStatus& status, const CZVDBID& id, GridDrawObj* obj, bool casing) {
  _zenmo_vi::CBGLContext* gl = GetGLContext();
  const bool gl11 = gl && gl->IsGL11();
  // Map units per drawn unit, doubling with each level below 18: 1 at level 18, 2 at 17 and 4 at
  // 16.
  const double unit = std::exp2(18.0 - status.fLevel);
  glPushMatrix();
  // The centre is subtracted before the cast to float. Map coordinates reach 2^25, beyond the 2^24
  // up to which a float holds every whole number, while the difference near the view stays small.
  glTranslatef(static_cast<float>((id.m_rectBound.left - status.ptCenter.x) / unit),
               static_cast<float>((id.m_rectBound.bottom - status.ptCenter.y) / unit), 0);
  // Scales geometry from its data level to the view's: data of level 18 seen at level 17 is drawn
  // at 2^-1, half size.
  const float k = static_cast<float>(std::exp2(status.fLevel - id.m_cDataLevel));
  glScalef(k, k, k);
  if (casing) {
    DrawGridCasing(this, obj, FrameTexture(kFrameRoadHaloHat), gl11);
    glPopMatrix();
    return;
  }
  bool bound = false;
  if (!BeginGridBands(this, obj, gl11, &bound)) {
    glPopMatrix();
    return;
  }
  const uint32_t hat = FrameTexture(kFrameRoadHat);
  glBindTexture(GL_TEXTURE_2D, hat);
  for (int r = 0; r < obj->m_arrLineKeys.GetSize(); ++r) {
    const tagDrawKey& key = obj->m_arrLineKeys[r];
    if (key.strTexKey.IsEmpty()) {
      SetColor(key);
      DrawGridBandRange(obj, key, gl11);
      continue;
    }
    tagTextureEntry* entry = FindTexture(key.strTexKey);
    if (!entry) continue;
    // The entry is known but has no GL texture yet, so it is loaded here. If that fails, this
    // range is left out and the others are still drawn.
    if (entry->nTextureName == 0) {
      tagStyleImage request;
      request.nKind = kStylePointIcon;
      request.strName = key.strTexKey;
      entry = LoadTexture(key.strTexKey, &request, nullptr, 0);
      if (!entry || entry->nTextureName == 0) continue;
    }
    glBindTexture(GL_TEXTURE_2D, entry->nTextureName);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // White keeps the colour of an earlier untextured range from tinting the texture.
    glColor4f(1, 1, 1, 1);
    DrawGridBandRange(obj, key, gl11);
    // Untextured keys do not bind anything themselves and rely on the hat texture being current.
    glBindTexture(GL_TEXTURE_2D, hat);
  }
  EndGridBands(bound);
  glPopMatrix();
}

int CTrafficLayer::Draw(const CMapStatus& status, int) {
  if (!IsShown()) return 0;
  int wait = 0;
  auto* data = static_cast<CTrafficData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!data) return wait;
  // Both rotations stay on the current matrix after the return; only the per-object transforms are
  // pushed and popped.
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  const int level = RoundLevel(status.fLevel);
  glEnableClientState(GL_VERTEX_ARRAY);
  // Each index is swept over all tiles twice: casings first, then fills, so the casing of one tile
  // cannot cover the fill of its neighbour. The marker in each object tells which is due and flips
  // after drawing. A first sweep that draws no casing moves straight on to the next index.
  for (int i = 0, sweep = 0; i < data->m_nMaxLayers;) {
    bool casingDrawn = false;
    for (int t = 0; t < data->m_arrTiles.GetSize(); ++t) {
      GridDrawLayerMan* tile = data->m_arrTiles[t];
      // Tiles asked for at a finer level than the view's are skipped: one asked at 17 is drawn at
      // level 18 but not at 16.
      if (!tile || tile->m_id.m_cAskedLevel > level || i >= tile->m_arrDrawObjs.GetSize()) continue;
      GridDrawObj* obj = tile->m_arrDrawObjs[i];
      if (!obj) continue;
      glPushMatrix();
      if (obj->m_nSetType == 4) {
        if (obj->m_nDrawPass == kTrafficCasingNext) {
          DrawObject(status, tile->m_id, obj, true);
          obj->m_nDrawPass = kTrafficFillNext;
          casingDrawn = true;
        } else {
          DrawObject(status, tile->m_id, obj, false);
          obj->m_nDrawPass = kTrafficCasingNext;
        }
      }
      glPopMatrix();
    }
    // One casing sweep, then one fill sweep per index; a third sweep would
    // only come from markers out of step, and is not taken.
    if (!casingDrawn || sweep == 1) {
      ++i;
      sweep = 0;
    } else {
      sweep = 1;
    }
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glColor4f(1, 1, 1, 1);
  return wait;
}

}  // namespace _zenmo_framework
