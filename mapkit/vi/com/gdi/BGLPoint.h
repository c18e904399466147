// Point records of the geometry builders and projections. The integer and
// float records are the kit's geometry values; only the 16-bit one is the
// builders' own.
#pragma once

#include "mapkit/vi/com/util/VGeometry.h"

namespace _zenmo_vi {

struct _VPointS3 {
  short x, y, z;
};

}  // namespace _zenmo_vi
