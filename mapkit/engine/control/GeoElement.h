// One map element as the engine hands it to the map view: its attributes
// and its 2-D or 3-D geometry, with the copy rules the view relies on.
#pragma once

#include <cstdint>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

struct tag_DiffLevel {
  int32_t v[8] = {-1, -1, 0, -1, -1, 0, 0, 0};
};

}  // namespace _zenmo_framework

// New array elements start from the record's own values, not zeros.
template <>
inline constexpr bool _zenmo_vi::VIsPlainElement<_zenmo_framework::tag_DiffLevel> = false;

namespace _zenmo_framework {

using _zenmo_vi::CComplexPt;
using _zenmo_vi::CComplexPt3D;
using _zenmo_vi::CVArray;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVPoint;
using _zenmo_vi::CVString;

class Attribute {
 public:
  Attribute() = default;
  virtual ~Attribute() = default;
  Attribute(const Attribute& other) { *this = other; }
  // Copies everything but the second text, which stays the target's own.
  Attribute& operator=(const Attribute& other);

  CVString strUid;
  int32_t nIn = 0;
  int32_t nDirection = -1;
  int32_t nType = 0;
  int32_t nValue5 = 0;
  int32_t nOf = 0;
  int32_t nValue7[2] = {0, 0};
  int32_t nValue8[3] = {0, 0, 0};
  CVString strText;
  CVString strText2;
  CVPoint point;
  CVBundle bundle;
  CVString strText3;
  int32_t nValue14 = 0;
  int32_t nValue14b[7] = {0, 0, 0, 0, 0, 0, 0};
  int32_t nValue14c = 0;
  CVArray<tag_DiffLevel, const tag_DiffLevel&> arrLevels;
};

class CGeoElement {
 public:
  CGeoElement() { geometry.Clean(); }
  virtual ~CGeoElement() = default;
  CGeoElement(const CGeoElement& other) : CGeoElement() { *this = other; }
  CGeoElement& operator=(const CGeoElement& other);

  Attribute attr;
  CComplexPt geometry;
};

class CGeoElement3D {
 public:
  CGeoElement3D() { geometry.Clean(); }
  virtual ~CGeoElement3D() = default;
  CGeoElement3D(const CGeoElement3D& other) : CGeoElement3D() { *this = other; }
  // Attribute, both texts and the 3-D geometry.
  CGeoElement3D& operator=(const CGeoElement3D& other);
  // Attribute and geometry (every point / 100, z 0); the texts stay.
  void SetFromGeoElement(const CGeoElement& element);

  Attribute attr;
  CVString strText1;
  CVString strText2;
  CComplexPt3D geometry;
};

// A group of 2-D elements as a hit test hands them over.
struct GeoElementGroup2D {
  int64_t nValue1 = 0;
  int64_t nValue2 = 0;
  CVArray<CGeoElement, const CGeoElement&> elements;
};

// The same group in 3-D.
class GeoElementGroup {
 public:
  GeoElementGroup() = default;
  GeoElementGroup(const GeoElementGroup&) = delete;
  GeoElementGroup& operator=(const GeoElementGroup&) = delete;
  ~GeoElementGroup() { Clear(); }

  void Clear();
  // Clears, then takes the values and turns each element into 3-D; 0 when
  // the array cannot be sized.
  int FillFrom(const GeoElementGroup2D& source);

  int64_t nValue1 = 0;
  int64_t nValue2 = 0;
  CVArray<CGeoElement3D, const CGeoElement3D&> elements;
};

// An element placed on the map.
struct PlacedGeoElement {
  PlacedGeoElement() = default;
  PlacedGeoElement(const PlacedGeoElement& other) { *this = other; }
  PlacedGeoElement& operator=(const PlacedGeoElement& other);

  int64_t nValue1 = 0;
  int64_t nValue2 = 0;
  CGeoElement3D element;
  int32_t nValue3 = 0;
  int32_t nValue4 = 0;
};

}  // namespace _zenmo_framework
