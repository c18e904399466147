/*
 * Places the point labels of indoor data on the screen, draws them as icon and text, and answers
 * picks on them. An update queries the data engine and fills the pending buffer, trying labels of
 * an earlier buffer first so that they can keep their side; a commit hands the buffer on, and
 * drawing and picking read the front one. Labels compete for cells of the static label grid, which
 * can call back to remove one. A texture key stored in a label holds one texture use, returned
 * when the label is freed.
 */
#include "mapkit/engine/indoor/PoiIndoorMarkLayer.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"

namespace _zenmo_framework {

using _zenmo_vi::POSITION;
using _zenmo_vi::VStr16;

// Named: the library compiles its sources in shared batches.
namespace indoor_poi {

constexpr int kPointLabelLayer = 3;

// The label's place bits for the texture quads: corners from the bottom
// left, v from the top of the texture.
void DrawQuad(const tagTextureEntry& e, float left, float bottom, float w, float h, float alpha) {
  const float tw = e.nTexWidth > 0 ? static_cast<float>(e.nTexWidth) : 1;
  const float th = e.nTexHeight > 0 ? static_cast<float>(e.nTexHeight) : 1;
  // The image may fill only part of its texture, so the coordinates stop at its edge: 100 pixels
  // in a texture 128 wide give u1 = 0.78125.
  const float u1 = w / tw, v1 = h / th;
  const float corners[12] = {left, bottom, 0, left, bottom + h, 0, left + w, bottom + h, 0, left + w, bottom, 0};
  const float coords[8] = {0, v1, 0, 0, u1, 0, u1, v1};
  _zenmo_vi::BGLDrawTexturedFan(e.nTextureName, corners, coords, 4, 0, alpha);
}

}  // namespace indoor_poi

using namespace indoor_poi;

VRESULT CPoiIndoorMarkLayer::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CPoiIndoorMarkLayer>(kIndoorPoiLayerInterface, interfaceName, out);
}

CPoiIndoorMarkLayer::CPoiIndoorMarkLayer() {
  m_pickLock.Create();
  for (CPOIIndoorData& d : m_data) d.m_pLayer = this;
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
  SetShow(1);
  // Every label has one or two textures.
  SetTextureHashSize(100);
}

CPoiIndoorMarkLayer::~CPoiIndoorMarkLayer() {
  // The labels go while the layer is still whole, since their texture uses are returned through
  // it. The buffers' own destructors clear again later and find empty maps.
  for (CPOIIndoorData& d : m_data) d.Clear();
  m_dataControl.SetBuffers(nullptr, nullptr, nullptr);
}

VRESULT CPoiIndoorMarkLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kIndoorPoiLayerInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CPoiIndoorMarkLayer::Release() {
  const int n = --m_nRefCount;
  if (n == 0) delete this;
  return n;
}

void CPoiIndoorMarkLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  for (CPOIIndoorData& d : m_data) d.SetGLContext(context);
}

void CPoiIndoorMarkLayer::ClearData() {
  for (CPOIIndoorData& d : m_data) d.Clear();
  m_dataControl.ResetNewDataFlag();
  SetUpdateState(kLayerUpdateForced);
  if (IVMapbaseInterface* control = GetMapControl()) control->PostMapMessage(kEngineDataMessage, kEngineMapData, 0);
}

CVString CPoiIndoorMarkLayer::NameKey(int styleRow, const CVString& name) {
  CVString k;
  k.Format(VStr16(u"%d_"), styleRow);
  return k + name;
}

// The level is part of the key, so a label is recognised in an earlier buffer only at the same
// level. Position 100.5, 200 at level 18 with row 16 and name Cafe gives
// id_100.500000_200.000000_1816_Cafe.
CVString CPoiIndoorMarkLayer::LabelKey(double x, double y, int level, int styleRow, const CVString& name) {
  CVString k;
  k.Format(VStr16(u"id_%f_%f_%d"), x, y, level);
  return k + NameKey(styleRow, name);
}

// The position is left out, so labels of the same style, level, row and name share one texture.
CVString CPoiIndoorMarkLayer::TextTextureKey(int styleId, int level, int styleRow, const CVString& name) {
  CVString k;
  k.Format(VStr16(u"%d_%d_%d"), styleId, level, styleRow);
  return k + name;
}

tagStyleBase* CPoiIndoorMarkLayer::Style(int styleId, int level, int kind) {
  IVStyleInterface* engine = GetStyleEngine();
  if (!engine) return nullptr;
  tagStyleBase* s = engine->GetStyle(static_cast<uint32_t>(styleId), level, kind, m_nStyleRow, 0);
  // Callers cast the result by the kind they asked for, so a style of another kind must come back
  // as null.
  return s && s->nKind == kind ? s : nullptr;
}

int CPoiIndoorMarkLayer::UpdateLabels(const CMapStatus& status, CLabelGrid*, int force) {
  const int level = RoundIndoorLevel(status.fLevel);
  // 16.4 rounds to 16 and stops here; 16.5 rounds to 17 and builds labels, though Draw shows them
  // only from 17.0 on.
  if (level <= 16) {
    SetUpdateState(0);
    return 0;
  }
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  const int reason = GetUpdateReason(status);
  {
    // Stored before the early return below, so that picking follows the map even when no labels
    // are rebuilt. The lock guards the copies taken in Pick and GetLabelRects.
    _zenmo_vi::CVMutexGuard g(m_pickLock);
    m_pickStatus.ptCenter = status.ptCenter;
    m_pickStatus.fOverlooking = status.fOverlooking;
  }
  if (!force && reason != kLayerUpdateForced) return 0;
  SetUpdateState(0);
  auto* pending = static_cast<CPOIIndoorData*>(m_dataControl.GetBuffer(2));
  auto* front = static_cast<CPOIIndoorData*>(m_dataControl.GetBuffer(0));
  auto* back = static_cast<CPOIIndoorData*>(m_dataControl.GetBuffer(1));
  if (pending) {
    tagMapQuadrangle view = status.mapRound;
    CZVDBEntiySet* set = facade->GetData(kIndoorDataEngineType, level & 0xFFFF, &view, 0, nullptr);
    if (set && set->HasBound()) {
      // The pending buffer is cleared only once there is a set to build from; otherwise the buffer
      // and the flags stay as they were.
      pending->Clear();
      m_dataControl.ResetNewDataFlag();
      pending->m_nDataLevel = level;
      // Labels look up their earlier placement in prev: the back buffer when the update reason is
      // waiting data, otherwise the front one.
      CPOIIndoorData* prev = reason == kLayerUpdateDataWaiting ? back : front;
      BuildLabels(pending, prev, set, status);
      m_nNewData = 1;
    }
  }
  return 1;
}

void CPoiIndoorMarkLayer::CommitLabels() {
  if (!m_nNewData) return;
  m_dataControl.CommitData();
  m_nNewData = 0;
}

void CPoiIndoorMarkLayer::BuildLabels(CPOIIndoorData* data, CPOIIndoorData* prev, CZVDBEntiySet* set,
                                      const CMapStatus& status) {
  // A copy: the far band of a tilted view takes no labels, and the caller's
  // status stays as it was.
  CMapStatus local = status;
  const double h = local.winRound.Height();
  // With a window 1000 high, a tilt of 60 degrees gives 1000 * (1 - 0.5) * 0.5 = 250, and no tilt
  // gives 0. The cosine makes the sign of the tilt irrelevant.
  local.winRound.top = static_cast<int32_t>(h * (1 - std::cos(local.fOverlooking * M_PI / 180)) * 0.5);
  CZVDBEntiyPtrArray& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e)
    if (entities[e]) PlaceEntityLabels(data, prev, entities[e], local);
}

// Only for a record that is not in a map, which would otherwise keep a pointer to freed memory.
void CPoiIndoorMarkLayer::DropRecord(tagPoiIndoorLabel* rec) {
  if (!rec->strTextKey.IsEmpty()) ReleaseTexture(rec->strTextKey);
  if (!rec->strIconKey.IsEmpty()) ReleaseTexture(rec->strIconKey);
  delete rec;
}

// Tries to carry an earlier label over with its texture keys and side. True means the record has
// been dealt with, either stored in the map (placed is set) or freed, and the caller must not
// touch it again. False leaves the record unchanged for the caller to fill in.
bool CPoiIndoorMarkLayer::KeepOld(CPOIIndoorData* data, tagPoiIndoorLabel* rec, const tagPoiIndoorLabel& old,
                                  float px, float py, const CMapStatus& status, const CVString& key, bool* placed) {
  *placed = false;
  if (rec->nStyleID != old.nStyleID) return false;
  auto* icon = static_cast<tagStyleImage*>(Style(rec->nStyleID, rec->nLevel, kStylePointIcon));
  const bool sameIcon = icon && icon->strName.Compare(old.strIconKey) == 0;
  if (!sameIcon && old.nLevel != rec->nLevel) return false;
  rec->nStyleID = old.nStyleID;
  rec->nLevel = old.nLevel;
  rec->nUidLow = old.nUidLow;
  rec->nUidHigh = old.nUidHigh;
  rec->nX = old.nX;
  rec->nY = old.nY;
  rec->nWord = old.nWord;
  rec->nPlacement = old.nPlacement;
  rec->fAlpha = old.fAlpha;
  rec->nPickMargin = old.nPickMargin;
  rec->nDefaultMargin = old.nDefaultMargin;
  rec->strSpare = old.strSpare;
  rec->strIconKey = old.strIconKey;
  rec->strTextKey = old.strTextKey;
  rec->strText = old.strText;
  rec->nPriority = old.nPriority;
  tagTextureEntry* iconEntry = nullptr;
  tagTextureEntry* textEntry = nullptr;
  // One use more of each texture the old label holds; a key whose entry
  // is gone holds nothing.
  if (!rec->strIconKey.IsEmpty() && !(iconEntry = RequestTexture(rec->strIconKey, nullptr, nullptr, 0)))
    rec->strIconKey.Empty();
  if (!rec->strTextKey.IsEmpty() && !(textEntry = RequestTexture(rec->strTextKey, nullptr, nullptr, 0)))
    rec->strTextKey.Empty();
  int placement = old.nPlacement;
  if (PlaceLabel(px, py, placement, iconEntry, textEntry, status, data, key, rec->nPriority) &&
      data->m_mapLabels.SetAt(key.GetBuffer(), rec)) {
    if (placement != old.nPlacement) {
      rec->nPlacement = placement;
      rec->fAlpha.Set(0);
    }
    *placed = true;
    return true;
  }
  // No room was found. This also returns the uses taken above; after pass 0 of PlaceEntityLabels
  // the object gets another try in pass 1.
  DropRecord(rec);
  return true;
}

// Places the labels of one entity in two passes. The first takes objects already labelled in the
// earlier buffer, so that they claim their cells before new ones. The second takes the rest,
// including those the first could not place or whose style has changed.
void CPoiIndoorMarkLayer::PlaceEntityLabels(CPOIIndoorData* data, CPOIIndoorData* prev, CZVDBEntiy* entity,
                                            const CMapStatus& status) {
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = entity->GetLayerObjSets(kPointLabelLayer, &sets);
  _zenmo_vi::CBGLContext* ctx = data->m_pGLContext ? data->m_pGLContext : GetGLContext();
  if (setCount <= 0 || !sets || !ctx) return;
  const int level = data->m_nDataLevel;
  const CVRect& window = status.winRound;
  for (int pass = 0; pass < 2; ++pass) {
    for (int s = 0; s < setCount; ++s) {
      if (!sets[s]) continue;
      CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
      for (int o = 0; o < objs.GetSize(); ++o) {
        auto* obj = dynamic_cast<CZVDBGeoMPointLable*>(objs[o]);
        if (!obj) continue;
        // The fraction is kept here, while the record below stores whole units: 1608 gives 100.5
        // for the key and the projection, but 100 for drawing and picking.
        const float x = static_cast<float>(obj->m_nX) / 16, y = static_cast<float>(obj->m_nY) / 16;
        float px = 0, py = 0;
        if (!ctx->WorldToScreenFF(static_cast<float>(x - status.ptCenter.x), static_cast<float>(y - status.ptCenter.y),
                                  0, &px, &py))
          continue;
        // A huge or non-finite value must not be rounded to int32_t; 1e9 still fits.
        if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9f || std::fabs(py) > 1e9f) continue;
        if (!window.PtInRect(static_cast<int32_t>(std::lround(px)), static_cast<int32_t>(std::lround(py)))) continue;
        const CVString name = PoiText(obj->m_szText, kLabelTextUnits);
        const CVString key = LabelKey(x, y, level, m_nStyleRow, name);
        const tagPoiIndoorLabel* old = prev ? prev->Find(key) : nullptr;
        if (pass == 0 && !old) continue;
        if (pass == 1 && data->Find(key)) continue;
        auto* rec = new (std::nothrow) tagPoiIndoorLabel;
        if (!rec) return;
        rec->nStyleID = obj->m_nStyleID;
        rec->nLevel = level;
        rec->nUidLow = obj->m_nPoiIDLow;
        rec->nUidHigh = obj->m_nPoiIDHigh;
        rec->nX = obj->m_nX / 16;
        rec->nY = obj->m_nY / 16;
        rec->nPriority = obj->m_nPriority;
        rec->strText = name;
        bool placed = false;
        if (old && KeepOld(data, rec, *old, px, py, status, key, &placed)) continue;
        // KeepOld refused the record, so it holds no texture uses and can simply be deleted; pass
        // 1 builds it anew.
        if (pass == 0) {
          delete rec;
          continue;
        }
        rec->nPlacement = old ? old->nPlacement : obj->m_cDirection;
        tagTextureEntry* iconEntry = nullptr;
        tagTextureEntry* textEntry = nullptr;
        if (auto* icon = static_cast<tagStyleImage*>(Style(rec->nStyleID, level, kStylePointIcon))) {
          // The entry supplies the size that placement needs. The key is stored only when the
          // request succeeded, so that DropRecord never returns a use that was not taken.
          iconEntry = RequestTexture(icon->strName, icon, nullptr, 0);
          if (iconEntry) rec->strIconKey = icon->strName;
        }
        if (!name.IsEmpty()) {
          if (tagStyleBase* text = Style(rec->nStyleID, level, kStyleText)) {
            const CVString textKey = TextTextureKey(rec->nStyleID, level, m_nStyleRow, name);
            textEntry = RequestTexture(textKey, text, &name, 0);
            if (textEntry) rec->strTextKey = textKey;
          }
        }
        int placement = rec->nPlacement;
        if (PlaceLabel(px, py, placement, iconEntry, textEntry, status, data, key, rec->nPriority) &&
            data->m_mapLabels.SetAt(key.GetBuffer(), rec)) {
          rec->nPlacement = placement;
        } else {
          DropRecord(rec);
        }
      }
    }
  }
}

// Reserves the grid cells under the box around the corner points (x and y in turn) and registers
// the label. It gives 0 without registering when the box lies outside the window or a cell stays
// taken.
int CPoiIndoorMarkLayer::PlaceRect(const float* corners, int count, const CMapStatus& status, CPOIIndoorData* owner,
                                   const CVString& key, bool evict, int priority) {
  if (!corners || count <= 0) return 0;
  float minX = corners[0], maxX = corners[0], minY = corners[1], maxY = corners[1];
  for (int i = 1; i < count; ++i) {
    minX = std::min(minX, corners[2 * i]);
    maxX = std::max(maxX, corners[2 * i]);
    minY = std::min(minY, corners[2 * i + 1]);
    maxY = std::max(maxY, corners[2 * i + 1]);
  }
  const float lim = 1e9f;
  if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) return 0;
  CVRect box(static_cast<int32_t>(std::clamp(minX, -lim, lim)), static_cast<int32_t>(std::clamp(minY, -lim, lim)),
             static_cast<int32_t>(std::clamp(maxX, -lim, lim)), static_cast<int32_t>(std::clamp(maxY, -lim, lim)));
  box.InflateRect(kIndoorLabelGrow, kIndoorLabelGrow);
  const CVRect window = status.winRound;
  CVRect clipped;
  // Only the part inside the window takes cells, so a label may stick out over the edge. After the
  // second growth the box is clipped again to stay within the window.
  if (!clipped.IntersectRect(&box, &window)) return 0;
  clipped.InflateRect(kIndoorLabelGrowMore, kIndoorLabelGrowMore);
  CVRect rect;
  if (!rect.IntersectRect(&clipped, &window)) return 0;
  const int columns = CLabelGrid::GetColumns(), rows = CLabelGrid::GetRows();
  const uint8_t* cells = CLabelGrid::GetCells();
  // Cells beyond the grid fail the placement.
  if (!cells || rect.left < 0 || rect.top < 0 || rect.right > columns || rect.bottom > rows) return 0;
  bool evicted = false;
  // Row by row, the first taken cell of the rest of the row: evicting once
  // may free it, and it is looked at again.
  for (int y = rect.top; y < rect.bottom; ++y) {
    const uint8_t* row = cells + static_cast<size_t>(y) * columns;
    const uint8_t* at = row + rect.left;
    const uint8_t* end = row + rect.right;
    while ((at = std::find_if(at, end, [](uint8_t c) { return c != 0; })) != end) {
      if (!evict || evicted) return 0;
      if (!CLabelGrid::EvictLowerPriority(static_cast<uint32_t>(priority), rect)) return 0;
      evicted = true;
    }
  }
  // The owner and key are what RemovePlacedLabel needs to find this label again, so the key must
  // be the one used in the owner's map.
  return CLabelGrid::RegisterLabel(key, &CPoiIndoorMarkLayer::RemovePlacedLabel, owner,
                                   static_cast<uint32_t>(priority), rect);
}

// Finds room for icon and text around a screen point and returns 1 on success. With both present,
// placement names the side of the text: 0 below, 1 right, 2 above, 3 left. A label with just one
// of them is centred on the point and leaves placement as it was.
int CPoiIndoorMarkLayer::PlaceLabel(float px, float py, int& placement, const tagTextureEntry* icon,
                                    const tagTextureEntry* text, const CMapStatus& status, CPOIIndoorData* owner,
                                    const CVString& key, int priority) {
  if (!icon && !text) return 0;
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  if (!ctx) return 0;
  const int point[2] = {static_cast<int>(px), static_cast<int>(py)};
  const float s = ctx->GetPerspectiveScale(point, status.fOverlooking) * _zenmo_vi::BGLGetDpiScale();
  auto box = [](float left, float top, float w, float h, float* out) {
    const float c[8] = {left, top, left + w, top, left + w, top + h, left, top + h};
    std::copy(c, c + 8, out);
  };
  float iconBox[8], textBox[8];
  const float iw = icon ? s * icon->nWidth : 0, ih = icon ? s * icon->nHeight : 0;
  const float tw = text ? s * text->nWidth : 0, th = text ? s * text->nHeight : 0;
  if (icon) box(px - iw / 2, py - ih / 2, iw, ih, iconBox);
  if (!icon) {
    box(px - tw / 2, py - th / 2, tw, th, textBox);
    return PlaceRect(textBox, 4, status, owner, key, true, priority);
  }
  if (!text) return PlaceRect(iconBox, 4, status, owner, key, true, priority);
  // Half the icon height separates the point from the text on all four sides. For a point at (200,
  // 300), a 40 by 40 icon and a 100 by 20 text, side 0 covers 150 to 250 across and 320 to 340
  // down, and side 1 covers 220 to 320 across and 290 to 310 down.
  const float f = ih / 2;
  auto tryPlacement = [&](int p, bool evict) {
    switch (p) {
      case 0: box(px - tw / 2, py + f, tw, th, textBox); break;
      case 1: box(px + f, py - th / 2, tw, th, textBox); break;
      case 2: box(px - tw / 2, py - th - f, tw, th, textBox); break;
      case 3: box(px - tw - f, py - th / 2, tw, th, textBox); break;
      default: return 0;
    }
    float both[16];
    std::copy(iconBox, iconBox + 8, both);
    std::copy(textBox, textBox + 8, both + 8);
    return PlaceRect(both, 8, status, owner, key, evict, priority);
  };
  if (placement >= 0 && placement <= 3) {
    if (tryPlacement(placement, true)) return 1;
  } else if (placement == 4) {
    // With 4 the text is drawn centred over the icon, so only the icon's box is tested. A 5 goes
    // straight to the search below, and other values place nothing.
    return PlaceRect(iconBox, 4, status, owner, key, true, priority);
  } else if (placement != 5) {
    return 0;
  }
  // Once the given side has failed, a free one is looked for below, above, right and left in turn;
  // other labels are pushed out only when none is free.
  for (bool evict : {false, true}) {
    for (int p : {0, 2, 1, 3}) {
      if (tryPlacement(p, evict)) {
        placement = p;
        return 1;
      }
    }
  }
  return 0;
}

// The callback registered with the grid. Front data is refused, because drawing and picking walk
// its map and use its label pointers; in other data the label is dropped and its texture uses go
// back.
int CPoiIndoorMarkLayer::RemovePlacedLabel(CBaseLayerData* data, const CVString& key) {
  auto* d = dynamic_cast<CPOIIndoorData*>(data);
  if (!d || d->GetState() == kLayerDataInFront) return 0;
  tagPoiIndoorLabel* label = d->Find(key);
  if (!label) return 0;
  if (d->m_pLayer) {
    if (!label->strTextKey.IsEmpty()) d->m_pLayer->ReleaseTexture(label->strTextKey);
    if (!label->strIconKey.IsEmpty()) d->m_pLayer->ReleaseTexture(label->strIconKey);
  }
  d->m_mapLabels.RemoveKey(key.GetBuffer());
  delete label;
  return 1;
}

// Makes the GL texture of an entry when it is first drawn, within the budget of one Draw call.
// Callers must go on with the returned entry, which comes from LoadTexture; null means that there
// is no texture to draw with yet.
tagTextureEntry* CPoiIndoorMarkLayer::MakeTexture(tagTextureEntry* entry, const CVString& key, tagStyleBase* style,
                                                  const CVString* text) {
  if (!entry || entry->nTextureName != 0) return entry;
  // The test comes before the count goes up, so a budget of 2 lets three textures through, at
  // counts 0, 1 and 2. After that a single redraw request is posted, so that the remaining labels
  // get their turn.
  if (m_nTexturesMade > m_nTextureBudget) {
    if (!m_bAskedFrame) {
      if (IVMapbaseInterface* control = GetMapControl()) control->PostMapMessage(kMapMessageRedraw, kRedrawRetrySoon, 0);
      m_bAskedFrame = true;
    }
    return nullptr;
  }
  tagTextureEntry* made = style ? LoadTexture(key, style, text, 0) : nullptr;
  if (!made || made->nTextureName == 0) return nullptr;
  ++m_nTexturesMade;
  return made;
}

void CPoiIndoorMarkLayer::DrawLabel(tagPoiIndoorLabel& label, const CMapStatus& status) {
  auto* iconStyle = static_cast<tagStyleImage*>(Style(label.nStyleID, label.nLevel, kStylePointIcon));
  // Stretchable bubbles are not drawn here.
  if (iconStyle && iconStyle->bStretch) return;
  tagTextureEntry* text = label.strTextKey.IsEmpty() ? nullptr : FindTexture(label.strTextKey);
  tagTextureEntry* icon = label.strIconKey.IsEmpty() ? nullptr : FindTexture(label.strIconKey);
  if (icon && icon->nTextureName == 0) {
    icon = MakeTexture(icon, label.strIconKey, iconStyle, nullptr);
    // While a texture is still to be made the whole label is left out, rather than shown in part.
    if (!icon) return;
  }
  if (text && text->nTextureName == 0) {
    tagStyleBase* textStyle = Style(label.nStyleID, label.nLevel, kStyleText);
    if (textStyle) {
      text = MakeTexture(text, label.strTextKey, textStyle, &label.strText);
      if (!text) return;
    }
  }
  const bool iconDrawn = icon && icon->nTextureName != 0;
  const bool textDrawn = text && text->nTextureName != 0;
  if (!iconDrawn && !textDrawn) return;
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  float m[16];
  std::copy(ctx->modelView, ctx->modelView + 16, m);
  const float dx = static_cast<float>(label.nX - status.ptCenter.x), dy = static_cast<float>(label.nY - status.ptCenter.y);
  // Moves the origin to the label along the axes of the model view. This must come before the 3 by
  // 3 part is overwritten, as it needs the old axes.
  for (int i = 0; i < 3; ++i) m[12 + i] += dx * m[i] + dy * m[4 + i];
  const float scale = ctx->GetScale();
  // Plain scaling in place of the rotation keeps the label facing the screen however the map is
  // turned. glLoadMatrixf replaces the current matrix, so the rotations made in Draw do not reach
  // the label either.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[4 * c + r] = c == r ? scale : 0;
  glPushMatrix();
  glLoadMatrixf(m);
  const float tw = textDrawn ? static_cast<float>(text->nWidth) : 0;
  const float th = textDrawn ? static_cast<float>(text->nHeight) : 0;
  if (iconDrawn) {
    label.fAlpha.Set(1);
    const float iw = static_cast<float>(icon->nWidth), ih = static_cast<float>(icon->nHeight);
    DrawQuad(*icon, -iw / 2, -ih / 2, iw, ih, 1);
    if (textDrawn) {
      // The text keeps 1.3 times half the larger icon side from the centre: a 30 by 24 icon gives
      // 15 * 1.3 = 19.5, cut to 19.
      const int lx = static_cast<int>((std::max(icon->nWidth, icon->nHeight) / 2) * 1.3);
      const float L = static_cast<float>(lx);
      bool draw = true;
      float x = 0, y = 0;
      // Here y grows upward and (x, y) is the bottom left corner, unlike the screen boxes in
      // PlaceLabel. With a 100 by 20 text and L = 19, side 0 gives (-50, -39), below the icon.
      switch (label.nPlacement) {
        case 0: x = -tw / 2; y = -(th + L); break;
        case 1: x = L; y = -th / 2; break;
        case 2: x = -tw / 2; y = L; break;
        case 3: x = -(tw + L); y = -th / 2; break;
        case 4: x = -tw / 2; y = -th / 2; break;
        default: draw = false; break;
      }
      if (draw) DrawQuad(*text, x, y, tw, th, label.fAlpha.Get());
    }
  } else {
    label.fAlpha.Set(1);
    DrawQuad(*text, -tw / 2, -th / 2, tw, th, 1);
  }
  glPopMatrix();
}

int CPoiIndoorMarkLayer::Draw(const CMapStatus& status, int pass) {
  if (!IsShown()) return 0;
  int wait = 0;
  auto* data = static_cast<CPOIIndoorData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!data) return wait;
  if (status.fLevel < 17.0f) {
    SetUpdateState(0);
    return 0;
  }
  // Labels are laid out for one rounded level. Zooming from 17.4 to 17.5 asks for level 18, and
  // nothing is drawn until data of that level is in front.
  if (RoundIndoorLevel(status.fLevel) != data->m_nDataLevel) return wait;
  m_nTexturesMade = 0;
  m_bAskedFrame = false;
  if (!GetGLContext()) return wait;
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  if (pass == 0 || pass == 1) {
    POSITION pos = data->m_mapLabels.GetStartPosition();
    while (pos) {
      CVString key;
      void* v = nullptr;
      data->m_mapLabels.GetNextAssoc(pos, key, v);
      if (v) DrawLabel(*static_cast<tagPoiIndoorLabel*>(v), status);
    }
  }
  return wait;
}

// Works out where a label lies on the screen for picking, using the saved status. A rectangle is
// written only for a part the label has, so the caller must initialise both. False means that the
// label cannot be hit.
bool CPoiIndoorMarkLayer::GetLabelRects(const tagPoiIndoorLabel& label, CVRect* iconRect, CVRect* textRect) {
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  if (!ctx) return false;
  tagTextureEntry* icon = label.strIconKey.IsEmpty() ? nullptr : FindTexture(label.strIconKey);
  tagTextureEntry* text = label.strTextKey.IsEmpty() ? nullptr : FindTexture(label.strTextKey);
  if (!icon && !text) return false;
  CMapStatus status;
  {
    _zenmo_vi::CVMutexGuard g(m_pickLock);
    status = m_pickStatus;
  }
  float px = 0, py = 0;
  if (!ctx->WorldToScreenFF(static_cast<float>(label.nX - status.ptCenter.x),
                            static_cast<float>(label.nY - status.ptCenter.y), 0, &px, &py))
    return false;
  const float p[2] = {px, py};
  const float s = ctx->GetPerspectiveScaleF(p, status.fOverlooking) * _zenmo_vi::BGLGetDpiScale();
  const int margin = static_cast<int>(s * label.nDefaultMargin);
  auto centred = [&](const tagTextureEntry& e) {
    // Half sizes are cut to whole pixels: scale 1.5 and width 25 give 37, then 18, so the
    // rectangle is 36 wide.
    const int hw = static_cast<int>(s * e.nWidth) / 2, hh = static_cast<int>(s * e.nHeight) / 2;
    return CVRect(static_cast<int>(px) - hw, static_cast<int>(py) - hh, static_cast<int>(px) + hw,
                  static_cast<int>(py) + hh);
  };
  if (!icon) {
    CVRect r = centred(*text);
    r.InflateRect(margin, margin);
    if (textRect) *textRect = r;
    return true;
  }
  if (label.nPlacement > 4) return false;
  CVRect ir = centred(*icon);
  const int pick = static_cast<int>(s * label.nPickMargin);
  ir.InflateRect(pick ? pick : margin, pick ? pick : margin);
  if (iconRect) *iconRect = ir;
  if (!text) return true;
  CVRect tr = centred(*text);
  // These are screen coordinates, so y grows downward and side 0 starts at py + e. Scale 1.5 and a
  // 30 by 24 icon give e = 22. Side 4 leaves the text centred.
  const int e = static_cast<int>(s * (std::max(icon->nWidth, icon->nHeight) / 2));
  const int tw = tr.Width(), th = tr.Height();
  switch (label.nPlacement) {
    case 0: tr.top = static_cast<int>(py) + e; tr.bottom = tr.top + th; break;
    case 1: tr.left = static_cast<int>(px) + e; tr.right = tr.left + tw; break;
    case 2: tr.bottom = static_cast<int>(py) - e; tr.top = tr.bottom - th; break;
    case 3: tr.right = static_cast<int>(px) - e; tr.left = tr.right - tw; break;
    default: break;
  }
  tr.InflateRect(margin, margin);
  if (textRect) *textRect = tr;
  return true;
}

// Reports the first label hit at a map point, in the order of the label map and not by distance or
// priority. The radius is only passed on in the result; the reach of a label comes from its own
// margins.
int CPoiIndoorMarkLayer::Pick(CVBundle& out, const double point[2], int radius) {
  if (!point || !GetPickable() || !IsShown()) return 0;
  auto* front = static_cast<CPOIIndoorData*>(m_dataControl.GetBuffer(0));
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  if (!front || !ctx) return 0;
  CMapStatus status;
  {
    _zenmo_vi::CVMutexGuard g(m_pickLock);
    status = m_pickStatus;
  }
  float px = 0, py = 0;
  if (!ctx->WorldToScreenFF(static_cast<float>(point[0] - status.ptCenter.x),
                            static_cast<float>(point[1] - status.ptCenter.y), 0, &px, &py))
    return 0;
  if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9f || std::fabs(py) > 1e9f) return 0;
  const int ix = static_cast<int>(px), iy = static_cast<int>(py);
  tagPoiIndoorLabel* hit = nullptr;
  POSITION pos = front->m_mapLabels.GetStartPosition();
  while (pos && !hit) {
    CVString k;
    void* v = nullptr;
    front->m_mapLabels.GetNextAssoc(pos, k, v);
    auto* label = static_cast<tagPoiIndoorLabel*>(v);
    CVRect icon(0, 0, 0, 0), text(0, 0, 0, 0);
    if (!label || !GetLabelRects(*label, &icon, &text)) continue;
    if (icon.PtInRect(ix, iy) || text.PtInRect(ix, iy)) hit = label;
  }
  // A hit without text ends the search with no result, even if another label lies under the same
  // point. Up to here the caller's bundle is untouched.
  if (!hit || hit->strText.IsEmpty()) return 0;
  out.Clear();
  CVString uid;
  // An id of zero in both halves is reported as an empty string, while an id that fails to encode
  // cancels the pick.
  if (hit->nUidLow != 0 || hit->nUidHigh != 0) {
    char buf[32] = {};
    if (_zenmo_vi::fcrypt_encode(buf, 31, hit->nUidLow, static_cast<int32_t>(hit->nUidHigh)) < 0) return 0;
    uid = CVString(buf);
  }
  CVBundle item;
  item.SetInt(CVString("ty"), 17);
  item.SetInt(CVString("dis"), radius);
  item.SetString(CVString("ud"), uid);
  item.SetString(CVString("tx"), hit->strText);
  _zenmo_vi::CComplexPt geo(_zenmo_vi::_VPoint{hit->nX, hit->nY});
  CVString geoText;
  if (geo.ToGeoString(&geoText) > 0 && !geoText.IsEmpty()) item.SetString(CVString("geo"), geoText);
  _zenmo_vi::CVArray<CVBundle> items;
  items.Add(item);
  out.SetBundleArray(CVString("dataset"), items);
  return 1;
}

}  // namespace _zenmo_framework
