// Whether a tile rectangle touches a polygon (the view's ground quadrangle).
// Rectangles are in map units with y growing upward (top >= bottom).
#pragma once

#include "mapkit/vi/com/util/VGeometry.h"

namespace _zenmo_framework {

using _zenmo_vi::_VDPoint;
using _zenmo_vi::_VPoint;

class CZVDBPolygonTest {
 public:
  // Crossing count: 1 inside, 0 outside or on bad input.
  static int PointInPolygon(const _VPoint* point, const _VPoint* polygon, int count);
  // Doubles; edges less than one unit high never count.
  static int PointInPolygonF(const _VDPoint* point, const _VDPoint* polygon, int count);
  // Corners inside, a vertex in the rectangle, or an edge across its border.
  static int RectHitsPolygon(const _zenmo_vi::CVRect& rect, const _VPoint* polygon, int count);
  // Corners, vertices and 21 more sample points of the rectangle.
  static int RectHitsPolygonSampled(const _zenmo_vi::CVRect& rect, const _VDPoint* polygon, int count);
  static int EdgeHitsRect(const _VPoint& start, const _VPoint& end, const _zenmo_vi::CVRect& rect);
  // The edge meets the row y within [xa, xb]; the slope is an integer quotient.
  static int EdgeCrossesRow(const _VPoint& start, const _VPoint& end, int y, int xa, int xb);
  static int EdgeCrossesColumn(const _VPoint& start, const _VPoint& end, int x, int ya, int yb);
};

}  // namespace _zenmo_framework
