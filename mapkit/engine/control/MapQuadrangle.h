// The four corners of a map view in map units; the data engines start every
// query from their bounding rectangle.
#pragma once

#include <algorithm>

#include "mapkit/vi/com/util/VGeometry.h"

namespace _zenmo_framework {

struct tagMapQuadrangle {
  _zenmo_vi::CVPoint lt;
  _zenmo_vi::CVPoint rt;
  _zenmo_vi::CVPoint lb;
  _zenmo_vi::CVPoint rb;

  // Smallest axis-aligned rectangle holding the corners; map units grow
  // upwards, so top is the largest y and bottom the smallest.
  _zenmo_vi::CVRect GetBound() const {
    const int32_t l = std::min({lt.x, rt.x, lb.x, rb.x});
    const int32_t r = std::max({lt.x, rt.x, lb.x, rb.x});
    const int32_t b = std::min({lt.y, rt.y, lb.y, rb.y});
    const int32_t t = std::max({lt.y, rt.y, lb.y, rb.y});
    return _zenmo_vi::CVRect(l, t, r, b);
  }

  // The axis-aligned view of a rectangle (left, top, right, bottom).
  static tagMapQuadrangle FromRect(const _zenmo_vi::CVRect& r) {
    tagMapQuadrangle q;
    q.lt = _zenmo_vi::CVPoint(r.left, r.top);
    q.rt = _zenmo_vi::CVPoint(r.right, r.top);
    q.lb = _zenmo_vi::CVPoint(r.left, r.bottom);
    q.rb = _zenmo_vi::CVPoint(r.right, r.bottom);
    return q;
  }
};

}  // namespace _zenmo_framework
