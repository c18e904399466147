// Douglas-Peucker thinning of geometry point buffers, in place, on squared
// distances. Points are (x, y) or (x, y, z); the stride follows from the
// byte length and the count. The work buffer holds one keep flag per point.
#pragma once

#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

class CZVDBLineSimplifier {
 public:
  // 1 when points were removed and the buffer, *byteLength and *count were
  // rewritten; 0 otherwise, with nothing changed.
  static int SimplifyShort(void* points, int* byteLength, int* count, int tolerance, _zenmo_vi::CVBuffer* work);
  // The listed indexes survive whatever the reduction decided.
  static int SimplifyInt(void* points, int* byteLength, int* count, int tolerance, _zenmo_vi::CVBuffer* work,
                         const int* keptIndexes, int keptCount);
  // Float points; interior points whose x or y is a multiple of 256 stay.
  static int SimplifyFloat(void* points, int* byteLength, int* count, int tolerance, _zenmo_vi::CVBuffer* work);
  // Squared distance of p from the segment a -> b, exact for any 32-bit
  // coordinates.
  static double SegmentDistance2(const _zenmo_vi::_VPoint& p, const _zenmo_vi::_VPoint& a,
                                 const _zenmo_vi::_VPoint& b);
};

}  // namespace _zenmo_framework
