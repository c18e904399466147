/*
 * Draws the point and road labels of the map, answers hit tests on point labels, and decides when
 * label data is rebuilt. Update runs the attached elements first, then Reload fills the pending
 * CPOIData from the data engine and commits it. Draw takes the front data, advances each label's
 * fade, loads missing textures on first use and draws quads through the Draw helpers. The fade
 * maps are keyed like the label maps and outlive a rebuild, so a label keeps its fade progress
 * when the data changes. HitTest rebuilds the drawn boxes in screen space, so its geometry must
 * stay in step with DrawPointLabel and DrawBubble.
 */
#include "mapkit/engine/control/PoiMarkLayer.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVIndexedMapStringToPtr;
using _zenmo_vi::POSITION;

namespace {

constexpr char kPoiLayerInterface[] = "zenmo_map_vbasepoilayer_control";
constexpr double kFadeMs = 300;

// Gives null for an absent key, so a caller cannot tell that from a stored null. The cast is
// unchecked: R must be the type the map was filled with.
template <class R>
R* FindIn(CVIndexedMapStringToPtr& map, const CVString& key) {
  void* v = nullptr;
  return map.Lookup(key.GetBuffer(), v) ? static_cast<R*>(v) : nullptr;
}

// The maps hold bare pointers to records allocated in UpdateFade, so each must be deleted before
// RemoveAll drops the last reference to it.
void FreeFades(CVIndexedMapStringToPtr& map) {
  POSITION pos = map.GetStartPosition();
  while (pos) {
    CVString k;
    void* v = nullptr;
    map.GetNextAssoc(pos, k, v);
    delete static_cast<tagLabelFade*>(v);
  }
  map.RemoveAll();
}

int RoundHalfAway(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace

CPoiMarkLayer::CPoiMarkLayer() {
  for (CPOIData& d : m_data) d.m_pLayer = this;
  // Slot 0 is read as the front data by Reload and HitTest, and slot 2 is the pending data that
  // Reload fills.
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
  for (auto* m : {&m_mapPointFadeIn, &m_mapPointFadeOut, &m_mapLineFadeIn, &m_mapLineFadeOut}) m->InitHashTable(10);
  SetShow(1);
  CreateTextureLoader();
  // Every label has one or two textures.
  SetTextureHashSize(100);
}

CPoiMarkLayer::~CPoiMarkLayer() {
  // Frees the fade records as well, which the maps would not do for themselves.
  ClearData();
  m_arrExt.RemoveAll();
}

VRESULT CPoiMarkLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kPoiLayerInterface) != 0) return VI_E_NOTIMPL;
  // The reference is taken on behalf of the caller, who must give it back through Release.
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CPoiMarkLayer::Release() {
  // The count is copied to a local because the member no longer exists after delete this.
  const int left = --m_nRefCount;
  if (left == 0) delete this;
  return left;
}

void CPoiMarkLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  for (CPOIData& d : m_data) d.SetGLContext(context);
}

// Turns the mode and the satellite flag into the style row used for building and drawing. Mode 4,
// for example, gives row 7, or 9 with satellite on; mode 9 gives 19 either way.
void CPoiMarkLayer::SetStyleMode(int mode) {
  CBaseLayer::SetStyleMode(mode);
  const bool satellite = m_nSatellite == 5;
  switch (mode) {
    case 1:
    case 2:
    case 3: m_nStyleRow = satellite ? 5 : 0; break;
    case 4: m_nStyleRow = satellite ? 9 : 7; break;
    case 5: m_nStyleRow = satellite ? 12 : 10; break;
    case 6: m_nStyleRow = satellite ? 15 : 14; break;
    case 9: m_nStyleRow = 19; break;
    // An unlisted mode keeps the row chosen before.
    default: break;
  }
}

void CPoiMarkLayer::SetSatelliteMode(int on) {
  m_nSatellite = on ? 5 : 0;
  // The row depends on both settings, so it is worked out again with the unchanged mode.
  SetStyleMode(GetStyleMode());
}

void CPoiMarkLayer::AddExtElement(const PoiMarkExtElement& element) { m_arrExt.Add(element); }

void CPoiMarkLayer::RemoveExtElement(CBaseLayer* source) {
  for (int i = 0; i < m_arrExt.GetSize(); ++i) {
    if (static_cast<CBaseLayer*>(m_arrExt[i].pSource) == source) {
      m_arrExt.RemoveAt(i);
      // Leaving at once matters, as RemoveAt shifts the later entries. Only the first entry of a
      // source is removed, so one added twice needs two calls.
      return;
    }
  }
}

void CPoiMarkLayer::ClearFadeMaps() {
  for (auto* m : {&m_mapPointFadeIn, &m_mapPointFadeOut, &m_mapLineFadeIn, &m_mapLineFadeOut}) FreeFades(*m);
}

// Drops all three data buffers together with the fades, so labels built afterwards start with new
// fade records.
void CPoiMarkLayer::ClearData() {
  for (CPOIData& d : m_data) d.Clear();
  ClearFadeMaps();
  m_dataControl.ResetNewDataFlag();
  SetUpdateState(1);
}

// Without force, nothing happens unless at least one element asks for an update. Once one does,
// all of them are run, because the grid reset discards what the others had marked. Returns 1 when
// any element reports a change.
int CPoiMarkLayer::UpdateExtElements(const CMapStatus& status, int force) {
  if (!force) {
    bool any = false;
    for (int i = 0; i < m_arrExt.GetSize(); ++i)
      if (m_arrExt[i].pSource && m_arrExt[i].pSource->NeedsUpdate(status)) any = true;
    if (!any) return 0;
  }
  // This is the grid reset for the whole update. Reload does not reset the grid, so it has to run
  // after this.
  CLabelGrid::Reset(status.winRound);
  if (!CLabelGrid::GetCells()) return 0;
  int changed = 0;
  for (int i = 0; i < m_arrExt.GetSize(); ++i) {
    const PoiMarkExtElement& e = m_arrExt[i];
    if (e.pSource && e.pUpdate && (e.pSource->*e.pUpdate)(status, nullptr, 1)) changed = 1;
  }
  return changed;
}

void CPoiMarkLayer::CommitExtElements() {
  for (int i = 0; i < m_arrExt.GetSize(); ++i) {
    const PoiMarkExtElement& e = m_arrExt[i];
    if (e.pSource && e.pCommit) (e.pSource->*e.pCommit)();
  }
}

// Reasons 1 and 4 force the elements and a rebuild; a changed element also causes a rebuild, since
// the grid was reset for it. Reason 16 alone returns 1 without rebuilding. The elements are
// committed last, on every path that has a data engine.
int CPoiMarkLayer::Update(const CMapStatus& status) {
  if (!GetDataEngine()) return 0;
  const int reason = GetUpdateReason(status);
  const int changed = UpdateExtElements(status, reason == 1 || reason == 4);
  int result = reason == 16 ? 1 : 0;
  if (reason == 1 || reason == 4 || changed) {
    Reload(status);
    result = 1;
  }
  CommitExtElements();
  return result;
}

void CPoiMarkLayer::Reload(const CMapStatus& status) {
  SetUpdateState(0);
  auto* pending = static_cast<CPOIData*>(m_dataControl.GetBuffer(2));
  auto* front = static_cast<CPOIData*>(m_dataControl.GetBuffer(0));
  if (!pending) return;
  const int level = RoundHalfAway(status.fLevel);
  tagMapQuadrangle view = status.mapRound;
  CZVDBEntiySet* set = GetDataEngine()->GetData(1, level & 0xFFFF, &view, 0, nullptr);
  // Leaving here keeps the front data untouched, so the old labels stay on screen when the engine
  // has nothing to offer.
  if (!set || !set->HasBound()) return;
  // CPOIData::Update expects cleared data, so this comes before it. The front data is passed along
  // only as the previous state.
  pending->Clear();
  m_dataControl.ResetNewDataFlag();
  pending->m_nLevel = level;
  pending->Update(front, set, status, m_nStyleRow, 1);
  m_dataControl.CommitData();
}

// Advances one label's fade and returns 1 while it is still running. The first call for a key only
// records the label's current alpha and the start time. Later calls compute alpha from the age,
// until 300 ms have passed or the stored alpha reaches its limit; then alpha becomes exactly 1 or
// 0. An empty key or a failed allocation leaves alpha as it was.
int CPoiMarkLayer::UpdateFade(CVIndexedMapStringToPtr& fades, const CVString& key, RelaxedAlpha& alpha, bool fadeIn) {
  const uint32_t now = _zenmo_vi::VGetTickCount();
  if (key.IsEmpty()) return 0;
  tagLabelFade* rec = FindIn<tagLabelFade>(fades, key);
  if (!rec) {
    rec = new (std::nothrow) tagLabelFade;
    if (!rec) return 0;
    // Seeding from the label matters: one that already has alpha 0.8 or more goes straight to 1 on
    // the next call instead of fading in again.
    rec->fAlpha = alpha.Get();
    rec->nStart = now;
    // The map did not take the record, so it is still owned here and must be freed.
    if (!fades.SetAt(key.GetBuffer(), rec)) {
      delete rec;
      return 0;
    }
    return 1;
  }
  // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFFB and a now
  // of 5 give an age of 10.
  const uint32_t age = now - rec->nStart;
  if (fadeIn) {
    if (rec->fAlpha < 0.8f && age <= kFadeMs) {
      m_fadeIn.Init(0.3, 0.8, kFadeMs);
      rec->fAlpha = static_cast<float>(m_fadeIn.GetValue(age));
      alpha.Set(rec->fAlpha);
      return 1;
    }
    alpha.Set(1.0f);
    return 0;
  }
  // A label that vanishes at alpha 0.3 or less, perhaps midway through fading in, skips the curve
  // and goes to 0 on its second call.
  if (rec->fAlpha > 0.3f && age <= kFadeMs) {
    m_fadeOut.Init(0.2, 0.7, kFadeMs);
    rec->fAlpha = static_cast<float>(1.0 - m_fadeOut.GetValue(age));
    alpha.Set(rec->fAlpha);
    return 1;
  }
  alpha.Set(0.0f);
  return 0;
}

// Removes the fades of labels no longer in the matching data map. Without this the maps would grow
// as the map moves, and a returning label would find its old, finished fade.
void CPoiMarkLayer::PruneFadeMap(CVIndexedMapStringToPtr& fades, CVIndexedMapStringToPtr& data) {
  _zenmo_vi::CVArray<CVString> gone;
  POSITION pos = fades.GetStartPosition();
  while (pos) {
    CVString k;
    void* v = nullptr;
    fades.GetNextAssoc(pos, k, v);
    void* d = nullptr;
    if (!data.Lookup(k.GetBuffer(), d)) {
      delete static_cast<tagLabelFade*>(v);
      gone.Add(k);
    }
  }
  // Keys are removed only after the walk, so that the position being iterated is not disturbed.
  // Until then the map still holds the freed pointers, which must not be read.
  for (int i = 0; i < gone.GetSize(); ++i) fades.RemoveKey(gone[i].GetBuffer());
}

// Finds a label's texture and loads it at first use. Null means no entry exists for the key; an
// entry with texture name 0 has not been loaded yet. Loading belongs here on the drawing side,
// where the GL context is current.
tagTextureEntry* CPoiMarkLayer::LabelTexture(const CVString& key, int styleId, int level, int kind,
                                             const CVString* text) {
  tagTextureEntry* e = FindTexture(key);
  if (!e || e->nTextureName != 0) return e;
  IVStyleInterface* engine = GetStyleEngine();
  tagStyleBase* style = engine ? engine->GetStyle(static_cast<uint32_t>(styleId), level, kind, m_nStyleRow, ThemeIndex())
                               : nullptr;
  // Without a style the entry stays untextured and its quads show nothing.
  if (!style) return e;
  return LoadTexture(key, style, kind == kStyleText ? text : nullptr, ThemeIndex());
}

int CPoiMarkLayer::ThemeIndex() { return StyleIndex(); }

// Pushes a matrix whose origin is the label's map point but whose axes are the screen's, so labels
// stay upright and undistorted when the map is turned or tilted. Each caller must pop it on every
// path after this call.
void CPoiMarkLayer::OpenLabelFrame(int x, int y, const CMapStatus& status) {
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  float m[16];
  std::copy(ctx->modelView, ctx->modelView + 16, m);
  const float dx = static_cast<float>(x - status.ptCenter.x), dy = static_cast<float>(y - status.ptCenter.y);
  // Moves the origin by the offset through the column-major matrix, as glTranslatef would. It must
  // precede the next loop, which overwrites the rotation columns used here.
  for (int i = 0; i < 3; ++i) m[12 + i] += dx * m[i] + dy * m[4 + i];
  const float s = ctx->GetScale();
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[4 * c + r] = c == r ? s : 0;
  glPushMatrix();
  glLoadMatrixf(m);
}

void CPoiMarkLayer::DrawQuad(const tagTextureEntry& e, float left, float bottom, float w, float h, float alpha,
                             float u0, float u1, float v0, float v1) {
  // Corners run bottom left, top left, top right, bottom right. Vertex y grows upwards while v0
  // belongs to the top edge, so the v coordinates are swapped against the corners.
  const float corners[12] = {left, bottom, 0, left, bottom + h, 0, left + w, bottom + h, 0, left + w, bottom, 0};
  const float coords[8] = {u0, v1, u0, v0, u1, v0, u1, v1};
  _zenmo_vi::BGLDrawTexturedFan(e.nTextureName, corners, coords, 4, 0, alpha);
}

// The image may fill only part of its texture, so coordinates stop at its real size: 100 pixels in
// a texture 128 wide end at u = 0.78125. extraU moves only the right edge. A texture size of 0
// counts as 1 to avoid dividing by zero.
void CPoiMarkLayer::DrawWhole(const tagTextureEntry& e, float left, float bottom, float w, float h, float alpha,
                              float extraU) {
  const float tw = e.nTexWidth > 0 ? static_cast<float>(e.nTexWidth) : 1, th = e.nTexHeight > 0 ? e.nTexHeight : 1;
  DrawQuad(e, left, bottom, w, h, alpha, 0, e.nWidth / tw + extraU, 0, e.nHeight / th);
}

// Draws the icon as nine patches whose middle stretches to the text size while the corners keep
// theirs. With w = 30, L = 10, R = 20 and a text 50 wide, the columns are 10, 50 and 10, in all
// 70. Without text the middle shrinks to nothing.
void CPoiMarkLayer::DrawBubble(const tagTextureEntry& icon, const tagTextureEntry* text, const tagStyleImage& style,
                               uint32_t placement, bool centred, float alpha) {
  const float w = static_cast<float>(icon.nWidth), h = static_cast<float>(icon.nHeight);
  const float tw = icon.nTexWidth > 0 ? static_cast<float>(icon.nTexWidth) : 1;
  const float th = icon.nTexHeight > 0 ? static_cast<float>(icon.nTexHeight) : 1;
  const float L = static_cast<int8_t>(style.stretchLeft), R = static_cast<int8_t>(style.stretchRight);
  const float T = static_cast<int8_t>(style.stretchTop), B = static_cast<int8_t>(style.stretchBottom);
  const float W = text ? static_cast<float>(text->nWidth) : 0, H = text ? static_cast<float>(text->nHeight) : 0;
  float mx = -W / 2, my = -H / 2;
  // Here the bubble's lower left corner lands on the label point: xs[0] becomes mx - L = 0 and
  // ys[3] becomes my - (h - B) = 0. Otherwise the middle patch is centred on the point.
  if (!centred && placement > 100) {
    mx = L;
    my = h - B;
  }
  // Placements from 101 repeat in fours: 101 extends right and up, 102 left and up, 103 left and
  // down, 104 right and down, and 105 is like 101 again.
  const int kind = centred ? 0 : placement <= 100 ? 0 : static_cast<int>((placement - 101) % 4);
  glPushMatrix();
  // Half turns about the label point mirror the bubble, so one image serves all four corners.
  if (kind == 1) {
    glRotatef(180, 0, 1, 0);
  } else if (kind == 2) {
    glRotatef(180, 0, 1, 0);
    glRotatef(180, 1, 0, 0);
  } else if (kind == 3) {
    glRotatef(180, 1, 0, 0);
  }
  // Columns: 0..L, L..R (stretched to W), R..w; rows from the top: 0..T, T..B (H), B..h.
  const float xs[4] = {mx - L, mx, mx + W, mx + W + (w - R)};
  const float us[4] = {0, L / tw, R / tw, w / tw};
  const float ys[4] = {my + H + T, my + H, my, my - (h - B)};  // top edge downwards
  const float vs[4] = {0, T / th, B / th, h / th};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      DrawQuad(icon, xs[c], ys[r + 1], xs[c + 1] - xs[c], ys[r] - ys[r + 1], alpha, us[c], us[c + 1], vs[r],
               vs[r + 1]);
  glPopMatrix();
  if (!text) return;
  // The text is drawn after the turn is undone, so that it is not mirrored, and must be moved to
  // where the middle patch went. Turned about y, the middle from L to L + W lies from -(L + W) to
  // -L, and mx + ox is indeed L - (W + 2L) = -(L + W).
  float ox = 0, oy = 0;
  if (kind == 1) {
    ox = -(W + 2 * L);
  } else if (kind == 2) {
    ox = -(W + 2 * L);
    oy = 2 * (B - h) - H;
  } else if (kind == 3) {
    oy = 2 * (B - h) - H;
  }
  DrawWhole(*text, mx + ox, my + oy, W, H, alpha, 0);
}

void CPoiMarkLayer::DrawPointLabel(tagPoiLabel& label, const CMapStatus& status) {
  IVStyleInterface* engine = GetStyleEngine();
  auto* style = engine ? static_cast<tagStyleImage*>(engine->GetStyle(static_cast<uint32_t>(label.nStyleID), label.nLevel,
                                                                       kStylePointIcon, m_nStyleRow, ThemeIndex()))
                       : nullptr;
  // The cast above is unchecked, so a record of another kind is dropped before its icon fields are
  // read.
  if (style && style->nKind != kStylePointIcon) style = nullptr;
  tagTextureEntry* icon =
      label.strIconKey.IsEmpty() ? nullptr : LabelTexture(label.strIconKey, label.nStyleID, label.nLevel, kStylePointIcon, nullptr);
  tagTextureEntry* text = label.strTextKey.IsEmpty()
                              ? nullptr
                              : LabelTexture(label.strTextKey, label.nStyleID, label.nLevel, kStyleText, &label.strText);
  // A label with a texture it names but cannot find is left out whole rather than drawn in part.
  if ((!label.strIconKey.IsEmpty() && !icon) || (!label.strTextKey.IsEmpty() && !text)) return;
  if (!icon && !text) return;
  const float alpha = label.fAlpha.Get();
  OpenLabelFrame(label.nX, label.nY, status);
  if (style && style->bStretch && icon) {
    DrawBubble(*icon, text, *style, label.nDirection, false, alpha);
    glPopMatrix();
    return;
  }
  if (icon) {
    const float w = static_cast<float>(icon->nWidth), h = static_cast<float>(icon->nHeight);
    const float f = label.fIconScale;
    // A factor close to 1 needs no extra matrix, and one near 0 or of magnitude 10 and above is
    // ignored, leaving the icon at its own size.
    const bool scaled = std::fabs(f - 1) > 0.0001f && std::fabs(f) < 10 && std::fabs(f) > 0.0001f;
    if (scaled) {
      glPushMatrix();
      glScalef(f, f, 1);
    }
    DrawWhole(*icon, -w / 2, -h / 2, w, h, alpha, 0);
    // Popped before the text, so the icon scale does not affect it.
    if (scaled) glPopMatrix();
    if (text) {
      const float W = static_cast<float>(text->nWidth), H = static_cast<float>(text->nHeight);
      // The text clears half the longer icon side, whichever side it stands on. The division is in
      // integers: an icon of 20 by 31 gives 15.
      const float k = static_cast<float>(std::max(icon->nWidth, icon->nHeight) / 2);
      float x = 0, y = 0;
      bool draw = true;
      // 0 is below the icon, 1 right, 2 above, 3 left and 4 on top of it. With other values the
      // icon appears alone.
      switch (label.nDirection) {
        case 0: x = -W / 2; y = -(H + k); break;
        case 1: x = k; y = -H / 2; break;
        case 2: x = -W / 2; y = k; break;
        case 3: x = -(W + k); y = -H / 2; break;
        case 4: x = -W / 2; y = -H / 2; break;
        default: draw = false; break;
      }
      if (draw) DrawWhole(*text, x, y, W, H, alpha, 0);
    }
  } else {
    // text cannot be null here, as a label with neither texture has already returned.
    const float W = static_cast<float>(text->nWidth), H = static_cast<float>(text->nHeight);
    DrawWhole(*text, -W / 2, -H / 2, W, H, alpha, 0);
  }
  glPopMatrix();
}

// Draws a road label that has an icon, centred on its world point. A stretched icon can appear
// without its text, but a plain one needs both textures.
void CPoiMarkLayer::DrawLineIconLabel(tagPoiLineLabel& label, const CMapStatus& status) {
  const int level = RoundHalfAway(label.fLevel);
  IVStyleInterface* engine = GetStyleEngine();
  auto* style = engine ? static_cast<tagStyleImage*>(engine->GetStyle(static_cast<uint32_t>(label.nStyleID), level,
                                                                       kStylePointIcon, m_nStyleRow, ThemeIndex()))
                       : nullptr;
  if (style && style->nKind != kStylePointIcon) style = nullptr;
  tagTextureEntry* icon = LabelTexture(label.strIconKey, label.nStyleID, level, kStylePointIcon, nullptr);
  tagTextureEntry* text = LabelTexture(label.strTextKey, label.nStyleID, level, kStyleText, &label.strText);
  if (!icon) return;
  const float alpha = label.fAlpha.Get();
  if (style && style->bStretch) {
    OpenLabelFrame(label.ptWorld.x, label.ptWorld.y, status);
    DrawBubble(*icon, text, *style, 0, true, alpha);
    glPopMatrix();
    return;
  }
  if (!text) return;
  OpenLabelFrame(label.ptWorld.x, label.ptWorld.y, status);
  DrawWhole(*icon, -icon->nWidth / 2.0f, -icon->nHeight / 2.0f, static_cast<float>(icon->nWidth),
            static_cast<float>(icon->nHeight), alpha, 0);
  DrawWhole(*text, -text->nWidth / 2.0f, -text->nHeight / 2.0f, static_cast<float>(text->nWidth),
            static_cast<float>(text->nHeight), alpha, 0.01f);
  glPopMatrix();
}

void CPoiMarkLayer::DrawLineText(tagPoiLineLabel& label, const CMapStatus& status) {
  for (int i = 0; i < label.arrRuns.GetSize(); ++i) {
    tagPoiLineSegment* run = label.arrRuns[i];
    if (!run || run->arrOffsets.GetSize() == 0 || run->arrAngles.GetSize() == 0) return;
    DrawGlyphRun(label, *run, status);
  }
}

// Draws one run of a road name character by character from a single text texture. Offsets are
// relative to the run's anchor, and there must be one angle and one offset for each character.
void CPoiMarkLayer::DrawGlyphRun(tagPoiLineLabel& label, const tagPoiLineSegment& run, const CMapStatus& status) {
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  const int n = run.arrOffsets.GetSize();
  if (!ctx || n == 0 || run.arrAngles.GetSize() != n) return;
  const int cx = static_cast<int>(status.ptCenter.x), cy = static_cast<int>(status.ptCenter.y);
  int p0[2] = {0, 0}, p1[2] = {0, 0};
  const _zenmo_vi::_VPointF3& last = run.arrOffsets[n - 1];
  const bool a = ctx->WorldToScreen(run.nX - cx, run.nY - cy, 0, &p0[0], &p0[1]) != 0;
  const bool b = ctx->WorldToScreen(static_cast<int>(run.nX + last.x) - cx, static_cast<int>(run.nY + last.y) - cy, 0,
                                    &p1[0], &p1[1]) != 0;
  // The run is skipped when neither its anchor nor its last character is inside the window, which
  // also avoids loading a texture for it.
  if (!a || !b || (!status.winRound.PtInRect(p0[0], p0[1]) && !status.winRound.PtInRect(p1[0], p1[1]))) return;
  tagTextureEntry* e = FindTexture(label.strTextKey);
  if (!e) return;
  const int level = RoundHalfAway(label.fLevel);
  if (e->nTextureName == 0) {
    IVStyleInterface* engine = GetStyleEngine();
    auto* style = engine ? static_cast<tagVectorTextStyle*>(engine->GetStyle(static_cast<uint32_t>(label.nStyleID), level,
                                                                              kStyleText, m_nStyleRow, ThemeIndex()))
                         : nullptr;
    if (!style || style->nKind != kStyleText) return;
    if (!LoadTexture(label.strTextKey, style, &label.strText, ThemeIndex())) return;
    // arrValues holds the right edge of each character within the text image, not its width. It is
    // measured only when loading left it empty.
    if (e->arrValues.GetSize() == 0) {
      const int len = label.strText.GetLength();
      if (len <= 0 || !e->arrValues.SetSize(len)) return;
      if (!_zenmo_vi::BGLMeasureTextScaled(label.strText.GetBuffer(), style->FontSize(), style->FontStyle(),
                                           e->arrValues.GetData(), _zenmo_vi::BGLGetDpiScale())) {
        e->arrValues.RemoveAll();
        return;
      }
    }
  }
  // The loop below indexes the edges by character, so a count that differs from the run's cannot
  // be drawn.
  if (e->arrValues.GetSize() != n) {
    e->arrValues.RemoveAll();
    return;
  }
  // A run taller than it is wide on screen is treated as vertical. The ends are then compared so
  // that the name reads left to right, or top to bottom, whichever way the road was digitised.
  const bool upright = std::abs(p1[0] - p0[0]) < std::abs(p1[1] - p0[1]);
  const bool reversed = upright ? p1[1] < p0[1] : p1[0] < p0[0];
  // Map units to drawing units: 1 at level 18, 0.5 at 17. sv follows the view and sl the level the
  // label was laid out for.
  const double sv = 1.0 / std::pow(2.0, 18.0 - status.fLevel), sl = 1.0 / std::pow(2.0, 18.0 - label.fLevel);
  const int first = reversed ? n - 1 : 0;
  const double rx = run.nX - status.ptCenter.x + run.arrOffsets[first].x;
  const double ry = run.nY - status.ptCenter.y + run.arrOffsets[first].y;
  const float tw = e->nTexWidth > 0 ? static_cast<float>(e->nTexWidth) : 1;
  const float th = e->nTexHeight > 0 ? static_cast<float>(e->nTexHeight) : 1;
  const float H = static_cast<float>(e->nHeight);
  const float alpha = label.fAlpha.Get();
  glPushMatrix();
  // Characters keep the spacing of the label's level while the first one stays on its map
  // position. With sl = 0.5, sv = 1 and rx = 100, the shift of 50 plus the character's own 50
  // gives 100, the position at the view's scale.
  glTranslatef(static_cast<float>((sv - sl) * rx), static_cast<float>((sv - sl) * ry), 0);
  for (int k = 0; k < n; ++k) {
    // Only the positions run backwards; the characters keep their order, so the first letter takes
    // the last position of a reversed run.
    const int p = reversed ? n - 1 - k : k;
    // Neighbouring right edges bound a character: with edges 12, 20, 33 the second one spans 12 to
    // 20 and is 8 wide.
    const float a0 = k > 0 ? e->arrValues[k - 1] : 0, a1 = e->arrValues[k];
    const float gw = a1 - a0;
    glPushMatrix();
    glTranslatef(static_cast<float>(sl * (run.nX - status.ptCenter.x + run.arrOffsets[p].x)),
                 static_cast<float>(sl * (run.nY - status.ptCenter.y + run.arrOffsets[p].y)), 0);
    glRotatef(run.arrAngles[p] + (upright ? 90.0f : 0.0f), 0, 0, 1);
    DrawQuad(*e, -gw / 2, -H / 2, gw, H, alpha, a0 / tw, a1 / tw, 0, H / th);
    glPopMatrix();
  }
  glPopMatrix();
}

// Pass 1 draws the point labels, pass 2 the road labels and pass 0 both. The return value is the
// wait flag from fetching the front data, or 0 when the layer is hidden.
int CPoiMarkLayer::Draw(const CMapStatus& status, int pass) {
  if (!IsShown()) return 0;
  int wait = 0;
  auto* front = static_cast<CPOIData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!front) return wait;
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  int fading = 0;
  const float level = status.fLevel;
  if (pass == 0 || pass == 1) {
    // Point labels go only when the view is more than one level below the data, such as data 15
    // seen at 13.9. Zooming in does not hide them, unlike the road labels below.
    if (front->m_nLevel - level > 1) return wait;
    POSITION pos = front->m_mapPointLabels.GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      front->m_mapPointLabels.GetNextAssoc(pos, k, v);
      auto* label = static_cast<tagPoiLabel*>(v);
      if (!label) continue;
      // The fade is advanced before drawing, so the label uses this frame's alpha.
      fading |= UpdateFade(m_mapPointFadeIn, k, label->fAlpha, true);
      DrawPointLabel(*label, status);
    }
    pos = front->m_mapFadingPoints.GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      front->m_mapFadingPoints.GetNextAssoc(pos, k, v);
      auto* label = static_cast<tagPoiLabel*>(v);
      if (!label) continue;
      // The fade runs even for labels the next test hides, so it still comes to an end.
      fading |= UpdateFade(m_mapPointFadeOut, k, label->fAlpha, false);
      if (std::fabs(label->nLevel - level) <= 1 && label->fAlpha.Get() >= 0.001f) DrawPointLabel(*label, status);
    }
    // Pruning waits until both walks have given every current label its record.
    PruneFadeMap(m_mapPointFadeIn, front->m_mapPointLabels);
    PruneFadeMap(m_mapPointFadeOut, front->m_mapFadingPoints);
    if (pass == 1) {
      // Posted only while some fade is running, so the messages stop once all labels have settled.
      // Pass 1 returns here and must post for itself; pass 0 carries the flag on to the end.
      if (fading && GetMapControl()) GetMapControl()->PostMapMessage(39, 102, 0);
      return wait;
    }
  }
  if (pass == 0 || pass == 2) {
    if (std::fabs(front->m_nLevel - level) > 1) return wait;
    POSITION pos = front->m_mapRoadLabels.GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      front->m_mapRoadLabels.GetNextAssoc(pos, k, v);
      auto* label = static_cast<tagPoiLineLabel*>(v);
      if (!label) continue;
      fading |= UpdateFade(m_mapLineFadeIn, k, label->fAlpha, true);
      if (!label->strIconKey.IsEmpty())
        DrawLineIconLabel(*label, status);
      else if (std::fabs(front->m_nLevel - level) <= 1)
        DrawLineText(*label, status);
    }
    pos = front->m_mapFadingRoads.GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      front->m_mapFadingRoads.GetNextAssoc(pos, k, v);
      auto* label = static_cast<tagPoiLineLabel*>(v);
      if (!label) continue;
      fading |= UpdateFade(m_mapLineFadeOut, k, label->fAlpha, false);
      // A fading label comes from earlier data, so its own level is compared with the view, not
      // that of the front data.
      if (std::fabs(label->fLevel - level) > 1 || label->fAlpha.Get() < 0.001f) continue;
      if (!label->strIconKey.IsEmpty())
        DrawLineIconLabel(*label, status);
      else
        DrawLineText(*label, status);
    }
    PruneFadeMap(m_mapLineFadeIn, front->m_mapRoadLabels);
    PruneFadeMap(m_mapLineFadeOut, front->m_mapFadingRoads);
  }
  if (fading && GetMapControl()) GetMapControl()->PostMapMessage(39, 102, 0);
  return wait;
}

// Computes the screen boxes of a label as drawn, enlarged by its gaps. False means there is no
// usable box; a rectangle may already have been written by then. Textures are only looked up,
// never loaded, as their entries carry the sizes.
bool CPoiMarkLayer::GetLabelRects(const tagPoiLabel& label, const CMapStatus& status, CVRect* iconRect,
                                  CVRect* textRect) {
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  if (!ctx) return false;
  tagTextureEntry* icon = FindTexture(label.strIconKey);
  tagTextureEntry* text = FindTexture(label.strTextKey);
  if (!icon && !text) return false;
  float px = 0, py = 0;
  if (!ctx->WorldToScreenFF(static_cast<float>(label.nX - status.ptCenter.x),
                            static_cast<float>(label.nY - status.ptCenter.y), 0, &px, &py))
    return false;
  const float p[2] = {px, py};
  // Boxes scale with perspective and screen density, since the texture sizes are unscaled.
  const float s = ctx->GetPerspectiveScaleF(p, status.fOverlooking) * _zenmo_vi::BGLGetDpiScale();
  const int m = static_cast<int>(s * label.nTextGap);
  auto centred = [&](int w, int h) {
    const int hw = static_cast<int>(s * w) >> 1, hh = static_cast<int>(s * h) >> 1;
    CVRect r(static_cast<int>(px - hw), static_cast<int>(py - hh), static_cast<int>(px + hw),
             static_cast<int>(py + hh));
    return r;
  };
  if (!icon) {
    CVRect r = centred(text->nWidth, text->nHeight);
    r.InflateRect(m, m);
    if (textRect) *textRect = r;
    return true;
  }
  int w = icon->nWidth, h = icon->nHeight;
  bool separateText = text != nullptr;
  IVStyleInterface* style = GetStyleEngine();
  auto* image = style ? static_cast<tagStyleImage*>(style->GetStyle(static_cast<uint32_t>(label.nStyleID), label.nLevel,
                                                                     kStylePointIcon, 0, 0))
                      : nullptr;
  // A stretched icon encloses its text, so one box covers both, with the size DrawBubble gives it:
  // text plus left border plus what lies right of stretchRight.
  if (image && image->nKind == kStylePointIcon && image->bStretch) {
    separateText = false;
    if (text) {
      w = text->nWidth + static_cast<int8_t>(image->stretchLeft) + w - static_cast<int8_t>(image->stretchRight);
      h = text->nHeight + static_cast<int8_t>(image->stretchTop) + h - static_cast<int8_t>(image->stretchBottom);
    }
  }
  const int w2 = static_cast<int>(s * w), h2 = static_cast<int>(s * h);
  int left = static_cast<int>(px - (w2 >> 1)), top = static_cast<int>(py - (h2 >> 1));
  const uint32_t d = label.nDirection;
  if (d > 108) return false;
  if (d >= 101) {
    // Same four corners as in DrawBubble. Moving the centred box by half its size puts a corner on
    // the label point; screen y grows downwards, so a bubble going up gets a smaller top.
    const int c = static_cast<int>((d - 101) % 4);
    left += (c == 0 || c == 3) ? w2 / 2 : -(w2 / 2);
    top += (c == 0 || c == 1) ? -(h2 / 2) : h2 / 2;
  }
  CVRect ir(left, top, left + w2, top + h2);
  const int pick = static_cast<int>(s * label.nIconGap);
  // An icon gap that scales to 0 falls back to the text gap.
  ir.InflateRect(pick ? pick : m, pick ? pick : m);
  if (iconRect) *iconRect = ir;
  if (!separateText) return true;
  if (d > 4) return false;
  CVRect tr = centred(text->nWidth, text->nHeight);
  const int k = static_cast<int>(s * (std::max(w, h) >> 1));
  const int tw = tr.Width(), th = tr.Height();
  // Mirrors the directions of DrawPointLabel with y pointing down: direction 0, below the icon,
  // therefore adds k to py. Direction 4 keeps the centred box.
  switch (d) {
    case 0: tr.top = static_cast<int>(py) + k; tr.bottom = tr.top + th; break;
    case 1: tr.left = static_cast<int>(px) + k; tr.right = tr.left + tw; break;
    case 2: tr.bottom = static_cast<int>(py) - k; tr.top = tr.bottom - th; break;
    case 3: tr.right = static_cast<int>(px) - k; tr.left = tr.right - tw; break;
    default: break;
  }
  tr.InflateRect(m, m);
  if (textRect) *textRect = tr;
  return true;
}

// Finds a point label under a map position and describes it in out. The position is projected
// exactly like the labels, so the comparison is made in screen pixels. radius does not widen the
// search; it is only passed back as "dis". out is left untouched when no label with text is hit.
int CPoiMarkLayer::HitTest(CVBundle* out, const CVPoint& point, int radius) {
  if (!out || !GetPickable() || !IsShown()) return 0;
  auto* front = static_cast<CPOIData*>(m_dataControl.GetBuffer(0));
  _zenmo_vi::CBGLContext* ctx = GetGLContext();
  if (!front || !ctx || front->GetState() != kLayerDataInFront) return 0;
  const CMapStatus& status = GetLayerStatus();
  float px = 0, py = 0;
  if (!ctx->WorldToScreenFF(static_cast<float>(point.x - status.ptCenter.x),
                            static_cast<float>(point.y - status.ptCenter.y), 0, &px, &py))
    return 0;
  const int ix = static_cast<int>(px), iy = static_cast<int>(py);
  tagPoiLabel* hit = nullptr;
  POSITION pos = front->m_mapPointLabels.GetStartPosition();
  // The first match in map order wins, with no regard to priority.
  while (pos && !hit) {
    CVString k;
    void* v = nullptr;
    front->m_mapPointLabels.GetNextAssoc(pos, k, v);
    auto* label = static_cast<tagPoiLabel*>(v);
    // Reset for each label, because GetLabelRects does not write a text box for a stretched icon
    // or an icon box for plain text.
    CVRect icon(0, 0, 0, 0), text(0, 0, 0, 0);
    if (!label || !GetLabelRects(*label, status, &icon, &text)) continue;
    if (icon.PtInRect(ix, iy) || text.PtInRect(ix, iy)) hit = label;
  }
  if (!hit || hit->strText.IsEmpty()) return 0;
  out->Clear();
  CVString uid;
  const uint64_t id = (static_cast<uint64_t>(hit->nPoiIDHigh) << 32) | hit->nPoiIDLow;
  // An id of 0 means the label has none, and "ud" is then sent empty. Otherwise a failed encoding
  // gives up the whole hit.
  if (id != 0) {
    char buf[32] = {};
    if (_zenmo_vi::fcrypt_encode(buf, 31, hit->nPoiIDLow, static_cast<int32_t>(hit->nPoiIDHigh)) < 0) return 0;
    uid = CVString(buf);
  }
  CVBundle item;
  item.SetInt(CVString("ty"), 17);
  item.SetInt(CVString("dis"), radius);
  item.SetString(CVString("ud"), uid);
  item.SetString(CVString("tx"), hit->strText);
  _zenmo_vi::CComplexPt geo(_zenmo_vi::_VPoint{hit->nX, hit->nY});
  CVString geoText;
  // The position is optional: when it cannot be written as text, the item goes out without "geo".
  if (geo.ToGeoString(&geoText) > 0) item.SetString(CVString("geo"), geoText);
  _zenmo_vi::CVArray<CVBundle> items;
  items.Add(item);
  out->SetBundleArray(CVString("dataset"), items);
  return 1;
}

VRESULT CreatePoiMarkLayer(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CPoiMarkLayer>(kPoiLayerInterface, interfaceName, out);
}

}  // namespace _zenmo_framework
