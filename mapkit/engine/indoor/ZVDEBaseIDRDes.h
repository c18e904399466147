// Indoor building descriptions: one record per building (position, outline,
// floors with their outline elements and attributes, default floor, linked
// buildings with paired floors, covered grid cells).
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBBase.h"
#include "mapkit/engine/vdata/ZVDBBudget.h"
#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::_VDPoint;
using _zenmo_vi::_VPoint;
using _zenmo_vi::CVArray;
using _zenmo_vi::CVMapStringToPtr;
using _zenmo_vi::CVMutex;
using _zenmo_vi::CVRect;
using _zenmo_vi::CVString;

constexpr int32_t kIDRDesFormat = 1000;
constexpr int kIDRDesHeadSize = 16;
constexpr int kIDRBuildingHeadSize = 74;

class CIDRFloorOutlineElement {
 public:
  CIDRFloorOutlineElement() = default;
  CIDRFloorOutlineElement(const CIDRFloorOutlineElement& o) { *this = o; }
  CIDRFloorOutlineElement& operator=(const CIDRFloorOutlineElement& o);
  virtual ~CIDRFloorOutlineElement() = default;

  // Appends int32 x, y pairs; returns the bytes used (length less its
  // remainder modulo 8), 0 without memory for the points.
  int ReadPoints(const unsigned char* bytes, int length);
  // 2 after taking a 16-bit value from at least 2 bytes, else 0.
  int ReadValue(const unsigned char* bytes, int length);
  void Clear();

  int32_t m_nType = -1;
  int32_t m_nLength = 0;
  CVArray<_VPoint> m_arrPoints;
  int16_t m_nValue = 0;
};

class CIDRFloorOutline {
 public:
  CIDRFloorOutline() = default;
  CIDRFloorOutline(const CIDRFloorOutline& o) { *this = o; }
  CIDRFloorOutline& operator=(const CIDRFloorOutline& o);
  virtual ~CIDRFloorOutline() = default;

  // Bytes consumed, 0 on failure.
  int Read(const unsigned char* block, int length);
  void Clear();

  CVString m_strName;
  int16_t m_nAttribute = 0;
  CVArray<CIDRFloorOutlineElement> m_arrElements;
};

struct IndoorBlockUnit {
  int32_t nValue;
  int32_t nIndex[4];
  CVRect rcBound;
};

class CZVDEBaseIDRDes : public CZVDBBase {
 public:
  CZVDEBaseIDRDes();
  // Copies the description without its links, block units, pair and bounds.
  CZVDEBaseIDRDes(const CZVDEBaseIDRDes& o);
  // Copies those too. Neither copies the floor-link map.
  CZVDEBaseIDRDes& operator=(const CZVDEBaseIDRDes& o);
  ~CZVDEBaseIDRDes() override;

  // Bytes consumed, 0 on failure (the description is then cleared). A
  // record whose description would take more than budget bytes is refused.
  int Read(const unsigned char* record, int length, int64_t budget = kRecordDecodeBudget);
  void Clear();

  // Guards m_mapFloorLinks for its readers.
  CVMutex& GetLinkMutex() { return m_mutex; }
  // The floors of linked buildings paired with "building id|floor", or null
  // (read under GetLinkMutex()).
  const CVArray<CVString>* FindFloorLinks(const CVString& key) const;

  int32_t m_nFormat = 0;
  int32_t m_nVersion = 0;
  double m_dX = 0;
  double m_dY = 0;
  CVString m_strBuildingID;
  int16_t m_nIndoorType = 0;
  CVString m_strDefaultFloor;
  CVString m_strCurrentFloor;
  int16_t m_nFloorCount = 0;
  CVArray<CVString> m_arrFloorNames;
  CVArray<CIDRFloorOutline> m_arrFloorOutlines;
  CVArray<_VDPoint> m_arrOutline;
  int8_t m_nLinkCount = 0;
  CVArray<CVString> m_arrLinkIDs;
  CVArray<IndoorBlockUnit> m_arrBlockUnits;
  int32_t m_nPair[2] = {0, 0};
  CVRect m_rcBound;
  // "id|floor" -> owned CVArray<CVString>* of "linked id|floor".
  CVMapStringToPtr m_mapFloorLinks;

 private:
  void CopyBase(const CZVDEBaseIDRDes& o);
  void FreeFloorLinks();
  int ReadBody(const unsigned char* body, uint64_t size, uint64_t* consumed, int64_t budget);
  // False when the links the message would make pass the budget.
  bool ReadMessage(const unsigned char* bytes, int length, const DecodeTally& tree, DecodeTally model,
                   int64_t budget);

  CVMutex m_mutex;
};

}  // namespace _zenmo_framework
