// An application's custom map style: rules that recolour or hide groups of
// style ids ("CustomIndex" of the style folder lists the ids of each
// feature type). Built once by Load; the style engine reads it under its
// set's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

// The map view's process-wide custom-style switch, 1 at start; custom
// style lookups find nothing while it is 0.
std::atomic<int>& CustomMapStyleFlag();

struct tagCustomStyle {
  int64_t m_ID = 0;
  uint64_t m_fillColor = 0;  // 0xAABBGGRR
  uint64_t m_borderColor = 0;
  uint64_t m_reserved = 0;
  int32_t m_custom = 0;
  int32_t m_fillFlag = 0;
  int32_t m_borderFlag = 0;
};

// Feature indexes with a meaning of their own.
enum CustomFeature : int {
  kCustomLand = 0,
  kCustomHighway = 6,
  kCustomLocal = 8,
  kCustomRailway = 9,
  kCustomSubway = 10,
  kCustomPoiLabel = 16,
  kCustomFeatureCount = 17,
};

class CustomStyle {
 public:
  CustomStyle() = default;
  ~CustomStyle();
  CustomStyle(const CustomStyle&) = delete;
  CustomStyle& operator=(const CustomStyle&) = delete;

  // 1 when the rules loaded or there is no custom file, 0 otherwise.
  int Load(const CVString& styleFolder, const CVString& customPath);
  // "#rrggbb" -> 0xFFBBGGRR; a bad or missing digit counts as 0.
  static uint32_t ParseColor(const char* text);
  // Sets the element's colour on every record of a feature map.
  void Apply(int feature, const char* element, uint64_t colour);
  // The record that decides a style id among maps 0 to 10 (its map index
  // in *feature), or among the label maps 10 to 16 and the poilabel record;
  // null when none counts or the switch is off.
  // switchRead: the switch as the caller read it once for a whole row, so
  // that a flip half-way cannot leave part of a row plain.
  const tagCustomStyle* FindGeometry(uint32_t styleId, int* feature) const {
    return FindGeometry(styleId, feature, CustomMapStyleFlag().load() != 0);
  }
  const tagCustomStyle* FindGeometry(uint32_t styleId, int* feature, bool switchRead) const;
  const tagCustomStyle* FindLabel(uint32_t styleId) const { return FindLabel(styleId, CustomMapStyleFlag().load() != 0); }
  const tagCustomStyle* FindLabel(uint32_t styleId, bool switchRead) const;
  // The land fill colour once a rule reached the land records.
  bool GetLandColor(uint64_t* colour) const { return GetLandColor(colour, CustomMapStyleFlag().load() != 0); }
  bool GetLandColor(uint64_t* colour, bool switchRead) const;
  // The land record whose colour GetLandColor reads; null without one.
  const tagCustomStyle* LandRecord() const { return m_pLandFirst; }

  static const char* FeatureName(int index);
  int FeatureIndex(const char* name) const;
  int MapSize(int feature) const { return m_maps[feature].GetCount(); }

 private:
  void ClearMaps();
  // Runs one rule; colour pass or visibility pass.
  void ApplyRule(const void* rule, bool visibilityPass);
  void ApplyToFeature(int feature, const char* element, bool labels, uint64_t colour);
  // Every record of a feature gets the same rules in the same order, so a
  // load runs them on one template per feature and copies each template to
  // its records once: rules times records would grow with the product of
  // two outside files.
  void ApplyToTemplate(int feature, const char* element, uint64_t colour);
  void CopyTemplatesToRecords();
  tagCustomStyle* Lookup(int feature, uint32_t styleId, bool* held) const;
  void NoteLandRecord(const tagCustomStyle* r);

  _zenmo_vi::CVMapPtrToPtr m_maps[kCustomFeatureCount];
  tagCustomStyle m_poiLabel;
  tagCustomStyle m_templates[kCustomFeatureCount];
  bool m_templateUsed[kCustomFeatureCount] = {};
  int32_t m_nPoiLabelFlag = 0;
  // The land colour is read from the record that would lead the land map
  // if its table had as many buckets as its longest list so far (at least
  // 17): the map's own table is sized at random, so its walk order is not
  // that one.
  uint32_t m_nLandOrderSize = 17;
  const tagCustomStyle* m_pLandFirst = nullptr;
  uint32_t m_nLandFirstBucket = 0;
};

}  // namespace _zenmo_framework
