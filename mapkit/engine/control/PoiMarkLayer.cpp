#include "mapkit/engine/control/PoiMarkLayer.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMapStringToPtr;
using _zenmo_vi::POSITION;

namespace {

constexpr char kPoiLayerInterface[] = "zenmo_map_vbasepoilayer_control";
constexpr double kFadeMs = 300;

template <class R>
R* FindIn(CVMapStringToPtr& map, const CVString& key) {
  void* v = nullptr;
  return map.Lookup(key.GetBuffer(), v) ? static_cast<R*>(v) : nullptr;
}

void FreeFades(CVMapStringToPtr& map) {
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
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
  for (auto* m : {&m_mapPointFadeIn, &m_mapPointFadeOut, &m_mapLineFadeIn, &m_mapLineFadeOut}) m->InitHashTable(10);
  SetShow(1);
  CreateTextureLoader();
}

CPoiMarkLayer::~CPoiMarkLayer() {
  ClearData();
  m_arrExt.RemoveAll();
}

VRESULT CPoiMarkLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kPoiLayerInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CPoiMarkLayer::Release() {
  const int left = --m_nRefCount;
  if (left == 0) delete this;
  return left;
}

void CPoiMarkLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  for (CPOIData& d : m_data) d.SetGLContext(context);
}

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
    default: break;
  }
}

void CPoiMarkLayer::SetSatelliteMode(int on) {
  m_nSatellite = on ? 5 : 0;
  SetStyleMode(GetStyleMode());
}

void CPoiMarkLayer::AddExtElement(const PoiMarkExtElement& element) { m_arrExt.Add(element); }

void CPoiMarkLayer::RemoveExtElement(CBaseLayer* source) {
  for (int i = 0; i < m_arrExt.GetSize(); ++i) {
    if (static_cast<CBaseLayer*>(m_arrExt[i].pSource) == source) {
      m_arrExt.RemoveAt(i);
      return;
    }
  }
}

void CPoiMarkLayer::ClearFadeMaps() {
  for (auto* m : {&m_mapPointFadeIn, &m_mapPointFadeOut, &m_mapLineFadeIn, &m_mapLineFadeOut}) FreeFades(*m);
}

void CPoiMarkLayer::ClearData() {
  for (CPOIData& d : m_data) d.Clear();
  ClearFadeMaps();
  m_dataControl.ResetNewDataFlag();
  SetUpdateState(1);
}

int CPoiMarkLayer::UpdateExtElements(const CMapStatus& status, int force) {
  if (!force) {
    bool any = false;
    for (int i = 0; i < m_arrExt.GetSize(); ++i)
      if (m_arrExt[i].pSource && m_arrExt[i].pSource->NeedsUpdate(status)) any = true;
    if (!any) return 0;
  }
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
  if (!set || !set->HasBound()) return;
  pending->Clear();
  m_dataControl.ResetNewDataFlag();
  pending->m_nLevel = level;
  pending->Update(front, set, status, m_nStyleRow, 1);
  m_dataControl.CommitData();
}

int CPoiMarkLayer::UpdateFade(CVMapStringToPtr& fades, const CVString& key, RelaxedAlpha& alpha, bool fadeIn) {
  const uint32_t now = _zenmo_vi::VGetTickCount();
  if (key.IsEmpty()) return 0;
  tagLabelFade* rec = FindIn<tagLabelFade>(fades, key);
  if (!rec) {
    rec = new (std::nothrow) tagLabelFade;
    if (!rec) return 0;
    rec->fAlpha = alpha.Get();
    rec->nStart = now;
    if (!fades.SetAt(key.GetBuffer(), rec)) {
      delete rec;
      return 0;
    }
    return 1;
  }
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
  if (rec->fAlpha > 0.3f && age <= kFadeMs) {
    m_fadeOut.Init(0.2, 0.7, kFadeMs);
    rec->fAlpha = static_cast<float>(1.0 - m_fadeOut.GetValue(age));
    alpha.Set(rec->fAlpha);
    return 1;
  }
  alpha.Set(0.0f);
  return 0;
}

void CPoiMarkLayer::PruneFadeMap(CVMapStringToPtr& fades, CVMapStringToPtr& data) {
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
  for (int i = 0; i < gone.GetSize(); ++i) fades.RemoveKey(gone[i].GetBuffer());
}

int CPoiMarkLayer::Draw(const CMapStatus& status, int) {
  // Drawing the labels is not built yet: only the data swap is served.
  if (!IsShown()) return 0;
  int wait = 0;
  m_dataControl.GetFrontData(&status, &wait);
  return wait;
}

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
    const int c = static_cast<int>((d - 101) % 4);
    left += (c == 0 || c == 3) ? w2 / 2 : -(w2 / 2);
    top += (c == 0 || c == 1) ? -(h2 / 2) : h2 / 2;
  }
  CVRect ir(left, top, left + w2, top + h2);
  const int pick = static_cast<int>(s * label.nIconGap);
  ir.InflateRect(pick ? pick : m, pick ? pick : m);
  if (iconRect) *iconRect = ir;
  if (!separateText) return true;
  if (d > 4) return false;
  CVRect tr = centred(text->nWidth, text->nHeight);
  const int k = static_cast<int>(s * (std::max(w, h) >> 1));
  const int tw = tr.Width(), th = tr.Height();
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
  while (pos && !hit) {
    CVString k;
    void* v = nullptr;
    front->m_mapPointLabels.GetNextAssoc(pos, k, v);
    auto* label = static_cast<tagPoiLabel*>(v);
    CVRect icon(0, 0, 0, 0), text(0, 0, 0, 0);
    if (!label || !GetLabelRects(*label, status, &icon, &text)) continue;
    if (icon.PtInRect(ix, iy) || text.PtInRect(ix, iy)) hit = label;
  }
  if (!hit || hit->strText.IsEmpty()) return 0;
  out->Clear();
  CVString uid;
  const uint64_t id = (static_cast<uint64_t>(hit->nPoiIDHigh) << 32) | hit->nPoiIDLow;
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
