// The POI mark layer ("mappoi"): builds the base map's label data through
// the data facade and CPOIData, lets other label sources place theirs in the
// shared label grid first, fades labels in and out.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/control/MapStatusAnimation.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VIndexedMap.h"

namespace _zenmo_framework {

struct tagLabelFade {
  float fAlpha = 0;
  uint32_t nStart = 0;  // VGetTickCount
};

class CPoiMarkLayer : public IVBasemapPoilayerInterface {
 public:
  CPoiMarkLayer();
  ~CPoiMarkLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle* out, const CVPoint& point, int radius) override;
  int HitTestCompass(CVBundle*, int*, int, const CVPoint&) override { return 0; }
  void ClearData() override;
  void MouseEvent(int, int, int) override {}
  void SetDataCallback(LayerDataCallback) override {}
  void SetStyleMode(int mode) override;
  void SetGLContext(_zenmo_vi::CBGLContext* context) override;
  void SetSatelliteMode(int on) override;
  void AddExtElement(const PoiMarkExtElement& element) override;
  void RemoveExtElement(CBaseLayer* source) override;

  // Sizes and empties the shared label grid and lets the sources place
  // their labels; non-zero when one changed its labels.
  int UpdateExtElements(const CMapStatus& status, int force);
  void CommitExtElements();
  // One fade step of a label's alpha; 1 while the fade runs.
  int UpdateFade(_zenmo_vi::CVIndexedMapStringToPtr& fades, const CVString& key, RelaxedAlpha& alpha, bool fadeIn);
  static void PruneFadeMap(_zenmo_vi::CVIndexedMapStringToPtr& fades, _zenmo_vi::CVIndexedMapStringToPtr& data);
  // Screen rectangles (y down) of a point label; false when it has none.
  bool GetLabelRects(const tagPoiLabel& label, const CMapStatus& status, CVRect* icon, CVRect* text);

  int GetStyleRow() const { return m_nStyleRow; }
  int GetExtElementCount() const { return m_arrExt.GetSize(); }
  CPOIData* GetData(int index) { return index >= 0 && index < 3 ? &m_data[index] : nullptr; }

  _zenmo_vi::CVIndexedMapStringToPtr m_mapPointFadeIn;
  _zenmo_vi::CVIndexedMapStringToPtr m_mapPointFadeOut;
  _zenmo_vi::CVIndexedMapStringToPtr m_mapLineFadeIn;
  _zenmo_vi::CVIndexedMapStringToPtr m_mapLineFadeOut;

 private:
  void Reload(const CMapStatus& status);
  int ThemeIndex();
  // The entry of a label's texture, its GL texture made when missing; null
  // when the texture cannot be made this frame.
  tagTextureEntry* LabelTexture(const CVString& key, int styleId, int level, int kind, const CVString* text);
  // Pushes a frame at the label point: pixels, facing the screen.
  void OpenLabelFrame(int x, int y, const CMapStatus& status);
  void DrawQuad(const tagTextureEntry& e, float left, float bottom, float w, float h, float alpha, float u0, float u1,
                float v0, float v1);
  void DrawWhole(const tagTextureEntry& e, float left, float bottom, float w, float h, float alpha, float extraU);
  void DrawBubble(const tagTextureEntry& icon, const tagTextureEntry* text, const tagStyleImage& style,
                  uint32_t placement, bool centred, float alpha);
  void DrawPointLabel(tagPoiLabel& label, const CMapStatus& status);
  void DrawLineIconLabel(tagPoiLineLabel& label, const CMapStatus& status);
  void DrawLineText(tagPoiLineLabel& label, const CMapStatus& status);
  void DrawGlyphRun(tagPoiLineLabel& label, const tagPoiLineSegment& run, const CMapStatus& status);
  void ClearFadeMaps();

  int32_t m_nStyleRow = 0;
  int32_t m_nSatellite = 0;
  CPOIData m_data[3];
  AccelerationDecelerationInterpolator m_fadeOut;
  AccelerationInterpolator m_fadeIn;
  _zenmo_vi::CVArray<PoiMarkExtElement> m_arrExt;
};

VRESULT CreatePoiMarkLayer(const CVString& interfaceName, IVInterface** out);

}  // namespace _zenmo_framework
