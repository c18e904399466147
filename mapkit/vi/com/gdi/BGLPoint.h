// Plain point records of the geometry builders and projections.
#pragma once

namespace _zenmo_vi {

struct _VPoint {
  int x, y;
};
struct _VPoint3 {
  int x, y, z;
};
struct _VPointS3 {
  short x, y, z;
};
struct _VPointF3 {
  float x, y, z;
};

}  // namespace _zenmo_vi
