// The indoor POI mark layer "poiindoormarklayer": labels of the points of
// interest inside buildings from level 17 on, placed in the shared label
// grid before the base map's labels (the POI mark layer calls it as a label
// source), drawn as an icon with the name beside it, and picked by taps.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/indoor/IndoorLayerData.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

constexpr const char* kIndoorPoiLayerLibName = "zenmo_map_vbaseindoorpoilayer_0";
constexpr const char* kIndoorPoiLayerInterface = "zenmo_map_vbaseindoorpoilayer_control";
// A label may create a GL texture while no more than this many were made
// in the frame.
constexpr int kIndoorTextureBudget = 5;
// Grid boxes grow by these many pixels, then by the second again.
constexpr int kIndoorLabelGrow = 22;
constexpr int kIndoorLabelGrowMore = 4;

class CPoiIndoorMarkLayer : public IVBasemapPoiIndoorLayerInterface {
 public:
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  CPoiIndoorMarkLayer();
  ~CPoiIndoorMarkLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus&) override { return 0; }
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  void ClearData() override;
  void MouseEvent(int, int, int) override {}
  void SetDataCallback(LayerDataCallback) override {}
  void SetGLContext(_zenmo_vi::CBGLContext* context) override;
  int Pick(CVBundle& out, const double point[2], int radius) override;
  // The grid argument is accepted for the interface: the label grid is the
  // process-wide one.
  int UpdateLabels(const CMapStatus& status, CLabelGrid* grid, int force) override;
  void CommitLabels() override;

  // The three keys of a label.
  static CVString NameKey(int styleRow, const CVString& name);
  static CVString LabelKey(double x, double y, int level, int styleRow, const CVString& name);
  static CVString TextTextureKey(int styleId, int level, int styleRow, const CVString& name);

  // Places the icon and text boxes of a label at the screen point; 1 when
  // placed (placement updated when it changed).
  int PlaceLabel(float px, float py, int& placement, const tagTextureEntry* icon, const tagTextureEntry* text,
                 const CMapStatus& status, CPOIIndoorData* owner, const CVString& key, int priority);
  // Places the bounding box of the corners (x, y pairs), grown and clipped
  // to the window, and registers it under the key.
  int PlaceRect(const float* corners, int count, const CMapStatus& status, CPOIIndoorData* owner,
                const CVString& key, bool evict, int priority);
  // The grid's release callback: 0 for the front data.
  static int RemovePlacedLabel(CBaseLayerData* data, const CVString& key);
  // Screen rectangles (y down) for picking; false when it has none.
  bool GetLabelRects(const tagPoiIndoorLabel& label, CVRect* icon, CVRect* text);

  int GetStyleRow() const { return m_nStyleRow; }
  int HasNewData() const { return m_nNewData; }
  CPOIIndoorData* GetData(int i) { return i >= 0 && i < 3 ? &m_data[i] : nullptr; }

 private:
  void BuildLabels(CPOIIndoorData* data, CPOIIndoorData* prev, CZVDBEntiySet* set, const CMapStatus& status);
  void PlaceEntityLabels(CPOIIndoorData* data, CPOIIndoorData* prev, CZVDBEntiy* entity, const CMapStatus& status);
  // Carries the previous label over when it may stay; true when the record
  // was taken care of (kept and placed, or dropped).
  bool KeepOld(CPOIIndoorData* data, tagPoiIndoorLabel* rec, const tagPoiIndoorLabel& old, float px, float py,
               const CMapStatus& status, const CVString& key, bool* placed);
  void DropRecord(tagPoiIndoorLabel* rec);
  tagStyleBase* Style(int styleId, int level, int kind);
  void DrawLabel(tagPoiIndoorLabel& label, const CMapStatus& status);
  tagTextureEntry* MakeTexture(tagTextureEntry* entry, const CVString& key, tagStyleBase* style,
                               const CVString* text);

  int32_t m_nWord = 0;
  int32_t m_nStyleRow = 16;
  int32_t m_nTexturesMade = 0;
  int32_t m_nTextureBudget = kIndoorTextureBudget;
  bool m_bAskedFrame = false;
  CPOIIndoorData m_data[3];
  int32_t m_nNewData = 0;
  // The centre and overlook of the last label update, for picking on the
  // caller's thread while the data thread goes on.
  _zenmo_vi::CVMutex m_pickLock;
  CMapStatus m_pickStatus;
};

}  // namespace _zenmo_framework
