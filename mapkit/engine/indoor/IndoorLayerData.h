// The layer data of the two indoor layers: the drawable building tiles of
// the indoor layer and the placed labels of the indoor POI layer. Built on
// the data thread as the pending object, drawn from the front object.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/engine/control/BaseLayerData.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/vos/vbase/VIndexedMap.h"

namespace _zenmo_framework {

class CGridIndoorLayer;

class CGridIndoorData : public CBaseLayerData {
 public:
  CGridIndoorData() = default;
  ~CGridIndoorData() override;
  // Gives back one reference of every tile (the layer's cache owns them).
  void Clear() override;
  // One tile per entity of the set, each added to the owner layer's cache.
  void BuildTiles(CZVDBEntiySet* set, int styleRow);
  // Appends a cached tile (the caller added its reference) and drops the
  // id at idIndex.
  void AddCachedTile(GridDrawLayerMan* tile, int idIndex);

  CZVDBIDArray m_arrIds;
  int32_t m_nMaxLayers = 0;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrTiles;
};

// One placed indoor label.
struct tagPoiIndoorLabel {
  CVString strIconKey;
  CVString strTextKey;
  CVString strText;
  int32_t nStyleID = 0;
  int32_t nLevel = 0;
  uint32_t nUidLow = 0;
  uint32_t nUidHigh = 0;
  int32_t nX = 0;
  int32_t nY = 0;
  int32_t nWord = 0;
  int32_t nPlacement = 0;
  // Written by the drawing in the front data while a build reads it there.
  RelaxedAlpha fAlpha;
  uint16_t nPickMargin = 4;
  uint16_t nDefaultMargin = 4;
  int32_t nPriority = 0;
  CVString strSpare;
};

class CPOIIndoorData : public CBaseLayerData {
 public:
  CPOIIndoorData();
  ~CPOIIndoorData() override;
  // Gives back the texture uses of every label and frees them.
  void Clear() override;
  tagPoiIndoorLabel* Find(const CVString& key) const;

  int32_t m_nDataLevel = 0;
  _zenmo_vi::CVIndexedMapStringToPtr m_mapLabels;
};

}  // namespace _zenmo_framework
