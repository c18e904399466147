// Geometry objects that carry text: POI point labels, road labels and 3D
// road labels of tiles, joined road labels and traffic event labels.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBGeoObj.h"
#include "mapkit/engine/vdata/ZVDBID.h"
#include "mapkit/vi/com/util/json/cJSON.h"

namespace _zenmo_framework {

// Sizes the text array of four label classes. 23 units of 16 bits make 46 bytes, the exact amount
// that SetText copies, so the two must change together.
constexpr int kLabelTextUnits = 23;

// Derives from the point class and not straight from CZVDBGeoObj, so the level mask and position
// stay in the base and only the label's own fields are added here.
class CZVDBGeoMPointLable : public CZVDBGeoMPoint {
 public:
  // The point constructor has already run by now, so this value replaces whatever type it set.
  CZVDBGeoMPointLable() { m_sType = kGeoPointLabel; }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int ReadMessage(CZVDBMessageReader& reader) override;
  ZVDB_GEO_COMMON(CZVDBGeoMPointLable)

  void GetPoiID(uint32_t* high, uint32_t* low) const {
    // Either pointer may be null when the caller wants just one half of the ID.
    if (high) *high = m_nPoiIDHigh;
    if (low) *low = m_nPoiIDLow;
  }

  int32_t m_nStyleID = 0;
  uint32_t m_nPoiIDHigh = 0;
  uint32_t m_nPoiIDLow = 0;
  uint16_t m_nPriority = 0;
  uint8_t m_cDirection = 255;
  uint8_t m_cAltDirection = 255;
  uint16_t m_nReservedWord = 0;
  int16_t m_nTextSource = 1000;
  // Zeroed, so a new label has an empty text. A text that fills all 23 units leaves no place for a
  // closing zero, so bound reads by kLabelTextUnits.
  uint16_t m_szText[kLabelTextUnits] = {};

 private:
  void ResetLabel();
};

class CZVDBGeoBArcLable : public CZVDBGeoObj {
 public:
  CZVDBGeoBArcLable() { m_sType = kGeoRoadLabel; }
  // Written out because the class holds raw pointers: a memberwise copy would leave two labels
  // with the same m_pArcBlock, and each destructor runs Clear.
  CZVDBGeoBArcLable(const CZVDBGeoBArcLable& o);
  CZVDBGeoBArcLable& operator=(const CZVDBGeoBArcLable& o);
  ~CZVDBGeoBArcLable() override { Clear(); }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int ReadMessage(CZVDBMessageReader& reader) override;
  int Simplify(int tolerance, CVBuffer* scratch) override;
  ZVDB_GEO_COMMON(CZVDBGeoBArcLable)

  void Clear();
  // Second pass of the binary reader: reads the referenced line records of
  // the whole entity; the entity length, or 0 (the label then is cleared).
  unsigned ResolveArcs(const unsigned char* entity, unsigned entityLength);

  uint16_t m_szText[kLabelTextUnits] = {};
  int16_t m_nPriority = 0;
  // A signed byte, so it can count at most 127 arcs.
  int8_t m_cArcCount = 0;
  int32_t m_nArcRefBytes = 0;
  const unsigned char* m_pArcRefs = nullptr;
  _zenmo_vi::CVArray<CZVDBGeoBArc*> m_arrArcs;
  int32_t m_bHasPositions = 0;
  RoadLabPosArray m_arrLabelPos;
  CZVDBGeoBArc* m_pArcBlock = nullptr;
};

// Declares no ReadMessage, unlike the flat road label, so unless a subclass adds one a message
// ends in the base version, which returns 0. It also keeps no label positions.
class CZVDBGeoBArc3DLable : public CZVDBGeoObj {
 public:
  CZVDBGeoBArc3DLable() { m_sType = kGeoRoadLabel3D; }
  CZVDBGeoBArc3DLable(const CZVDBGeoBArc3DLable& o);
  CZVDBGeoBArc3DLable& operator=(const CZVDBGeoBArc3DLable& o);
  ~CZVDBGeoBArc3DLable() override { Clear(); }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int Simplify(int tolerance, CVBuffer* scratch) override;
  ZVDB_GEO_COMMON(CZVDBGeoBArc3DLable)

  void Clear();
  unsigned ResolveArcs(const unsigned char* entity, unsigned entityLength);

  uint16_t m_szText[kLabelTextUnits] = {};
  int16_t m_nPriority = 0;
  int8_t m_cArcCount = 0;
  int32_t m_nArcRefBytes = 0;
  const unsigned char* m_pArcRefs = nullptr;
  _zenmo_vi::CVArray<CZVDBGeoBArc3D*> m_arrArcs;
  CZVDBGeoBArc3D* m_pArcBlock = nullptr;
};

// Declares neither Read nor ReadMessage, since its content comes from other objects: the text
// through SetText and the lines through AddArc. Simplify is not declared either; thinning goes
// through SimplifyKeeping, which takes a list of kept entries.
class CZVDBGeoMArcLable : public CZVDBGeoObj {
 public:
  CZVDBGeoMArcLable() { m_sType = kGeoJoinedLabel; }
  CZVDBGeoMArcLable(const CZVDBGeoMArcLable& o);
  CZVDBGeoMArcLable& operator=(const CZVDBGeoMArcLable& o);
  ~CZVDBGeoMArcLable() override { Clear(); }
  ZVDB_GEO_COMMON(CZVDBGeoMArcLable)

  void Clear();
  // Copies 46 bytes when at least 46 are given; 1 then, else 0.
  int SetText(const unsigned short* text, int byteLength);
  int AddArc(const CZVDBID* tile, CZVDBGeoObj* arc);
  int CountJoinedSegments() const;
  int Build();
  int SimplifyKeeping(int tolerance, CVBuffer* scratch, const int* kept, int keptCount);
  int GetPointCount() const { return m_nPointCount; }
  // Hands out the label's own buffer, not a copy. Each point takes three values, so point i starts
  // at index 3 * i; point 2 is at 6, 7 and 8.
  const uint32_t* GetPoints() const { return m_pPoints; }

  uint16_t m_szText[kLabelTextUnits] = {};
  uint16_t m_nPointCount = 0;
  int32_t m_nPointBytes = 0;
  uint32_t* m_pPoints = nullptr;  // x, y, 0 per point, map units
  int32_t m_nStyleKey = 0;
  int32_t m_nLabelValue = 0;
  RoadLabPosArray m_arrLabelPos;
  _zenmo_vi::CVArray<CZVDBGeoObj*> m_arrJoinArcs;
  _zenmo_vi::CVArray<CZVDBID*> m_arrJoinIDs;
};

// Filled from a JSON item through ReadJson; it declares no binary or message reader.
class CZVDBGeoMEventLable : public CZVDBGeoObj {
 public:
  CZVDBGeoMEventLable() { m_sType = kGeoEventLabel; }
  CZVDBGeoMEventLable(const CZVDBGeoMEventLable& o);
  CZVDBGeoMEventLable& operator=(const CZVDBGeoMEventLable& o);
  ~CZVDBGeoMEventLable() override { Clear(); }
  ZVDB_GEO_COMMON(CZVDBGeoMEventLable)

  void Clear();
  // 0 on success; -1 with *error 3 (a key missing or of another kind, a
  // malformed "geo") or 102 (a digest of another length).
  int ReadJson(const _zenmo_vi::cJSON* item, int* error);

  int32_t m_nCityCode = 0;
  int32_t m_nAnswerTime = 0;
  _zenmo_vi::CVString m_strTitle;
  _zenmo_vi::CVString m_strDescription;
  int32_t m_nX = 0;
  int32_t m_nY = 0;
  uint16_t m_nSpare = 0;
  uint16_t m_nPointCount = 0;
  // Two values per point, so point i starts at index 2 * i, unlike the three per point of
  // CZVDBGeoMArcLable.
  int32_t* m_pPoints = nullptr;  // count x {x, y}
  int32_t m_nEventType = 0;
  int32_t m_nStyle = 0;
  int32_t m_nStartTimeValue = 0;
  int32_t m_nEndTimeValue = 0;
  char m_szID[32] = {};
};

}  // namespace _zenmo_framework
