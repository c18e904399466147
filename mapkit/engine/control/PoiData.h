// The data of the POI label layer: which point labels and road labels show
// in this frame, where, and which textures the drawing needs. Built on the
// data thread; labels shown before keep their place, labels that vanish
// are handed on as fading labels.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "mapkit/engine/control/BaseLayerData.h"
#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VStyleInterface.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VIndexedMap.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

struct tagTextureEntry;

// A label's text: its units up to the first 0, at most capacity of them.
CVString PoiText(const uint16_t* units, int capacity);

// The drawing writes alpha in the front data while the next build reads it.
class RelaxedAlpha {
 public:
  RelaxedAlpha(float v = 0) : value_(v) {}
  RelaxedAlpha(const RelaxedAlpha& o) : value_(o.Get()) {}
  RelaxedAlpha& operator=(const RelaxedAlpha& o) {
    Set(o.Get());
    return *this;
  }
  float Get() const { return value_.load(std::memory_order_relaxed); }
  void Set(float v) { value_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<float> value_;
};

struct tagPoiLabel {
  CVString strIconKey;
  CVString strTextKey;
  CVString strText;
  int32_t nStyleID = 0;
  int32_t nLevel = 0;
  uint32_t nPoiIDHigh = 0;
  uint32_t nPoiIDLow = 0;
  int32_t nX = 0;
  int32_t nY = 0;
  float fDrawValue = 0;  // the drawing's own
  uint32_t nDirection = 0;
  RelaxedAlpha fAlpha;
  int16_t nIconGap = 4;
  int16_t nTextGap = 4;
  float fIconScale = 1.0f;
  uint32_t nPriority = 0;
  CVString strExtra;
};

// One placed stretch of a road name.
struct tagPoiLineSegment {
  tagPoiLineSegment() = default;
  tagPoiLineSegment(const tagPoiLineSegment& o) { *this = o; }
  tagPoiLineSegment& operator=(const tagPoiLineSegment& o);

  int32_t nX = 0;
  int32_t nY = 0;
  uint32_t nWord1 = 0;
  uint32_t nWord2 = 0;
  int32_t nValue = 0;
  _zenmo_vi::CVArray<float> arrAngles;
  _zenmo_vi::CVArray<_zenmo_vi::_VPointF3> arrOffsets;
};

struct tagPoiLineLabel {
  tagPoiLineLabel() = default;
  tagPoiLineLabel(const tagPoiLineLabel& o) { *this = o; }
  tagPoiLineLabel& operator=(const tagPoiLineLabel& o);
  ~tagPoiLineLabel() { ClearRuns(); }
  void ClearRuns();

  CVString strIconKey;
  CVString strTextKey;
  CVString strText;
  int32_t nStyleID = 0;
  int32_t nFontSize = 0;
  float fLevel = 0;
  _zenmo_vi::_VPoint3 ptWorld = {0, 0, 0};
  RelaxedAlpha fAlpha;
  uint32_t nWord = 0;
  uint32_t nPriority = 0;
  _zenmo_vi::CVArray<tagPoiLineSegment*> arrRuns;
  _zenmo_vi::CVArray<_zenmo_vi::_VPointF3> arrPoints;
  _zenmo_vi::CVArray<float> arrValues;
};

class CPOIData : public CBaseLayerData {
 public:
  CPOIData();
  ~CPOIData() override;

  // Fills this (cleared) data; prev is the front data or null, styleMode the
  // caller's style row.
  void Update(CPOIData* prev, CZVDBEntiySet* set, CMapStatus status, int styleMode, int secondPass);
  void Clear() override;

  // Texture keys and label keys.
  static CVString PointLabelKey(int x, int y, int styleMode, const CVString& text);
  static CVString RoadLabelKey(const CZVDBGeoMArcLable& label, int level, int styleMode);
  static CVString TextTextureKey(const tagVectorTextStyle& style, const CVString& text);
  // The text key up to the text.
  static CVString TextTextureKeyPrefix(const tagVectorTextStyle& style);
  static CVString IconTextureKey(const tagStyleImage& style);
  // The window with its top raised for the overlook.
  static CVRect PlacementWindow(const CMapStatus& status);

  // Placement steps (public for their tests).
  int PlacePointLabel(CPOIData* prev, CZVDBGeoMPointLable* label, const CMapStatus& status, int styleMode);
  int PlaceIconAndText(const tagPoiLabel& rec, int x, int y, const tagTextureEntry* icon, const tagTextureEntry* text,
                       const CMapStatus& status);
  // Box of the given size through the icon path (combined labels).
  int PlaceCombined(const tagPoiLabel& rec, int x, int y, float w, float h, const CMapStatus& status);
  int PlaceBox(const float* xy, int pointCount, const CMapStatus& status, int gap, int evict, uint32_t priority);
  int PlaceRoadLabel(CPOIData* prev, CZVDBGeoMArcLable* label, const CMapStatus& status, int styleMode);
  int PlaceShieldAlongLine(tagPoiLineLabel& rec, float w, float h, const _zenmo_vi::_VPoint* pts, int count,
                           const CMapStatus& status);
  int PlaceShieldBox(const _zenmo_vi::_VPoint& pt, float w, float h, const CMapStatus& status);
  int PlaceTextAlongLine(tagPoiLineLabel& rec, const _zenmo_vi::_VPoint* pts, int count, const CMapStatus& status);
  // segmentsTried: each segment of the run was tried on its own before.
  int FitTextOnRun(tagPoiLineLabel& rec, const _zenmo_vi::_VPoint* run, int count, const CMapStatus& status,
                   double length, int segmentsTried = 0);
  // path: x, y pairs relative to the map centre; offsets from (ox, oy).
  // first > 0: only the first characters are laid (and the bends they pass
  // tested).
  static int LayoutCharacters(const double* path, int pointCount, int chars, tagPoiLineSegment& run, double spacing,
                              double ox, double oy, int first = 0);
  int CheckAndMarkRun(const tagPoiLineLabel& rec, const CMapStatus& status, const tagPoiLineSegment& run);
  int PlaceTextAtPositions(tagPoiLineLabel& rec, const CZVDBGeoMArcLable& label, const _zenmo_vi::_VPoint* pts,
                           int count, const CMapStatus& status);
  // Lays the name from start (relative to the centre) along the path; offsets
  // from the anchor.
  int FitTextFromAnchor(tagPoiLineLabel& rec, tagPoiLineSegment& run, const double* path, int pointCount,
                        const CMapStatus& status);
  static void ReplaceRuns(tagPoiLineLabel& rec, _zenmo_vi::CVArray<tagPoiLineSegment*>& kept);
  // Name length and character step in map units; 0 when the record cannot have one.
  static double NameStep(const tagPoiLineLabel& rec, float level);
  void CarryOverPointLabels(CPOIData* prev, const CMapStatus& status);
  void CarryOverRoadLabels(CPOIData* prev);

  _zenmo_vi::CVIndexedMapStringToPtr m_mapRoadLabels;
  _zenmo_vi::CVIndexedMapStringToPtr m_mapPointLabels;
  _zenmo_vi::CVIndexedMapStringToPtr m_mapFadingPoints;
  _zenmo_vi::CVIndexedMapStringToPtr m_mapFadingRoads;

 private:
  void PlaceEntityPointLabels(CPOIData* prev, CZVDBEntiy* entity, const CMapStatus& status, int styleMode);
  void PlaceEntityRoadLabels(CPOIData* prev, CZVDBEntiy* entity, const CMapStatus& status, int styleMode);
  void PlaceMergedLabels(CPOIData* prev, CZVDBEntiySet* set, const CMapStatus& status, int styleMode);
  tagStyleBase* Style(uint32_t id, int kind, int styleMode);
  tagTextureEntry* Request(const CVString& key, tagStyleBase* style, const CVString* text, int styleMode);
  void Release(const CVString& key);
  void ReleasePoint(const tagPoiLabel& rec);
  // Into the fading map: a copy holding its own uses, or the lower alpha.
  void CarryPoint(const CVString& key, const tagPoiLabel& rec, int styleMode);
  void CarryRoad(const CVString& key, const tagPoiLineLabel& rec);
  bool Inside(int mx, int my, const CMapStatus& status, int* sx, int* sy) const;

  // TextTextureKey through the prefix of the last text style used.
  CVString TextKeyOf(const tagVectorTextStyle& style, const CVString& text);

  // Places one label of a pass through place(); in an update without front
  // data the second pass repeats the first over the same labels, and a
  // label the grid refused then is refused again while the grid has not
  // changed (CLabelGrid::Changes), so it is skipped; so is a label whose
  // outcome was settled in the first pass (placed, outside the window, or
  // its key placed already).
  template <class Place>
  int PlaceOnce(const void* label, Place place);
  enum { kPassPlain, kPassNoteRefusals, kPassSkipRefusals };
  struct Refusal {
    const void* label;
    uint64_t changes;
    bool settled;  // whatever the grid: the second pass would do nothing
  };
  std::vector<Refusal> m_refusals;  // by visit, in the first pass
  size_t m_nVisit = 0;
  int m_nPassMode = kPassPlain;
  // Set by a placement that every texture it asked for got and the grid
  // (cells or boxes) refused.
  bool m_bGridRefused = false;
  // Set by a placement whose outcome no later pass of the update changes.
  bool m_bSettled = false;

  // The styles asked for within one update. The data pass holds the style
  // engine's set, so an id and kind give the same record throughout; two
  // lookups per label (each a walk of the engine's rows) become one per
  // style. Emptied when an update begins; not used outside one.
  struct StyleMemo {
    tagStyleBase* style = nullptr;
    const void* engine = nullptr;
    uint32_t id = 0;
    int kind = -1;
    int level = 0;
    int mode = 0;
    int index = 0;
  };
  static constexpr int kStyleMemoSlots = 64;
  StyleMemo m_styleMemo[kStyleMemoSlots];
  bool m_bInUpdate = false;

  int m_nStyleMode = 0;
  CVString m_textKeyPrefix;
  uint32_t m_textKeyStyle[5] = {};
  bool m_bTextKeyPrefix = false;
};

}  // namespace _zenmo_framework
