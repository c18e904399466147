/*
 * Copies map elements and turns 2-D ones into 3-D ones. The element classes build their copies on
 * Attribute's assignment, which keeps the target's strText2. GeoElementGroup::FillFrom converts a
 * whole 2-D group through SetFromGeoElement.
 */
#include "mapkit/engine/control/GeoElement.h"

#include <cstring>

namespace _zenmo_framework {

Attribute& Attribute::operator=(const Attribute& o) {
  // Without this test a self-assignment would clear the bundle and then copy the emptied one.
  if (this == &o) return *this;
  strUid = o.strUid;
  nIn = o.nIn;
  nDirection = o.nDirection;
  nType = o.nType;
  nValue5 = o.nValue5;
  nOf = o.nOf;
  std::memcpy(nValue7, o.nValue7, sizeof nValue7);
  std::memcpy(nValue8, o.nValue8, sizeof nValue8);
  strText = o.strText;
  point = o.point;
  bundle.Clear();
  bundle = o.bundle;
  strText3 = o.strText3;
  nValue14 = o.nValue14;
  std::memcpy(nValue14b, o.nValue14b, sizeof nValue14b);
  nValue14c = o.nValue14c;
  arrLevels.Copy(o.arrLevels);
  return *this;
}

CGeoElement& CGeoElement::operator=(const CGeoElement& o) {
  if (this == &o) return *this;
  attr = o.attr;
  geometry = o.geometry;
  return *this;
}

CGeoElement3D& CGeoElement3D::operator=(const CGeoElement3D& o) {
  if (this == &o) return *this;
  attr = o.attr;
  strText1 = o.strText1;
  strText2 = o.strText2;
  geometry = o.geometry;
  return *this;
}

void CGeoElement3D::SetFromGeoElement(const CGeoElement& element) {
  attr = element.attr;
  geometry.SetFromComplexPt(element.geometry);
}

void GeoElementGroup::Clear() {
  for (int i = 0; i < elements.GetSize(); ++i) elements[i].geometry.Clean();
  elements.RemoveAll();
}

int GeoElementGroup::FillFrom(const GeoElementGroup2D& source) {
  Clear();
  nValue1 = source.nValue1;
  nValue2 = source.nValue2;
  const int count = source.elements.GetSize();
  // An empty source counts as success: the group ends up with the new values and no elements.
  if (count == 0) return 1;
  // On this failure the old elements are gone and both values are already the source's.
  if (!elements.SetSize(count)) return 0;
  for (int i = 0; i < count; ++i) elements[i].SetFromGeoElement(source.elements[i]);
  return 1;
}

PlacedGeoElement& PlacedGeoElement::operator=(const PlacedGeoElement& o) {
  if (this == &o) return *this;
  nValue1 = o.nValue1;
  nValue2 = o.nValue2;
  // Lists the same four members as CGeoElement3D's own assignment; a member added there must be
  // added here too.
  element.attr = o.element.attr;
  element.strText1 = o.element.strText1;
  element.strText2 = o.element.strText2;
  element.geometry = o.element.geometry;
  nValue3 = o.nValue3;
  nValue4 = o.nValue4;
  return *this;
}

}  // namespace _zenmo_framework
