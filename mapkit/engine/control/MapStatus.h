// The map status record: where the map looks and how the view is laid out.
// The map control keeps the current and the drawn status, the data thread
// hands copies to the layers, and the view side reads and writes copies.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/MapQuadrangle.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class CMapStatus {
 public:
  CMapStatus();
  CMapStatus(const CMapStatus& other);
  CMapStatus& operator=(const CMapStatus& other);
  ~CMapStatus() = default;

  // Centres within 1e-7 map units and offsets within 1e-7 pixels count as
  // equal; llExtra, iExtra2 and the last three guarded words are not compared.
  bool operator==(const CMapStatus& other) const;
  bool operator!=(const CMapStatus& other) const { return !(*this == other); }

  struct Point {
    double x;
    double y;
  };

  float centerXoffset = 0;
  float centerYoffset = 0;
  int32_t iExtra = 0;
  float fLevel = 0;
  float fRotation = 0;
  float fOverlooking = 0;
  Point ptCenter = {0, 0};
  int64_t llExtra = 0;
  tagMapQuadrangle mapRound;
  _zenmo_vi::CVRect winRound;
  int32_t iExtra2 = 0;

  // The guarded block: the text is read and written only under its lock.
  _zenmo_vi::CVString strExtra;
  mutable _zenmo_vi::CVMutex mutexExtra;
  float fExtra = 0;
  int32_t iExtraA = 0;
  int32_t iExtraB = 0;
  int32_t iExtraC = 0;
  int32_t iExtraD = 0;
  int32_t iExtraE = 0x100001;

 private:
  void CopyPlain(const CMapStatus& other);
  // The text copied under the source's lock.
  _zenmo_vi::CVString ReadText() const;
};

}  // namespace _zenmo_framework
