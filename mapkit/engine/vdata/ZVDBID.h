// The identifier of every piece of vector data: map, satellite, traffic,
// heat-map and custom tiles and indoor building units.
#pragma once

#include <cstdint>

#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVRect;
using _zenmo_vi::CVString;

class CZVDBID {
 public:
  CZVDBID();
  CZVDBID(const CZVDBID& other);
  CZVDBID& operator=(const CZVDBID& other);
  ~CZVDBID() = default;

  // Back to the defaults; the two free names keep their text.
  int Init();

  // Full identity; the asked level and the extra word are not compared.
  bool operator==(const CZVDBID& other) const;
  bool operator!=(const CZVDBID& other) const { return !(*this == other); }

  bool IsSameMapTile(const CZVDBID* other) const;
  bool IsSameIDRUnit(const CZVDBID* other) const;
  bool IsSameITSTile(const CZVDBID* other) const;
  bool IsSameGridTile(const CZVDBID* other) const;

  // Key forms; each writes into out and returns 1.
  int GetMapKey(CVString& out) const;
  int GetMapStoreKey(CVString& out) const;
  int GetIDRBlockKey(CVString& out) const;
  int GetIDRKey(CVString& out) const;
  int GetIDRFileKey(CVString& out) const;
  int GetBuildingID(CVString& out) const;
  int GetBuildingKey(CVString& out) const;
  int GetITSRequestKey(CVString& out) const;
  int GetITSTileKey(CVString& out) const;
  int GetGridKey(CVString& out) const;
  int GetLevelGridKey(CVString& out) const;
  int GetHeatMapKey(CVString& out, int extra) const;
  int GetVersionString(CVString& out) const;

  uint32_t m_nVersion;
  uint32_t m_nStamp1;
  uint32_t m_nStamp2;
  uint32_t m_nTag;
  uint32_t m_nDataType;
  uint8_t m_cIndexDepth;
  int8_t m_cLevelRow;
  int8_t m_cRowMinLevel;
  int8_t m_cDataLevel;
  int8_t m_cLevel;
  int8_t m_cAskedLevel;
  int8_t m_cDrawLevel;
  uint32_t m_nIndex1;
  uint32_t m_nIndex2;
  uint32_t m_nIndex3;
  uint32_t m_nIndex4;
  int32_t m_nGridX;
  int32_t m_nGridY;
  CVString m_strName1;
  CVRect m_rectBound;
  CVString m_strName2;
  uint32_t m_nExtra;
  CVString m_strUnitID;
  CVString m_strFloor;
};

using CZVDBIDArray = _zenmo_vi::CVArray<CZVDBID>;
using CZVDBIDPtrArray = _zenmo_vi::CVArray<CZVDBID*>;

}  // namespace _zenmo_framework
