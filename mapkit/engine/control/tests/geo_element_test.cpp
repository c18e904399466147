// The element records and their copy rules.
#include <gtest/gtest.h>

#include "mapkit/engine/control/GeoElement.h"

namespace {

using namespace _zenmo_framework;

// The element records are copied, assigned and converted, and each case checks what is carried
// over, what stays as it was and what must not be shared. Filled and Element2D supply a source
// with every attribute set to a recognizable value, and Level marks a level record by its first
// number. The deep copy cases change the source after copying and then read the copy. Conversions
// from 2-D to 3-D also scale the coordinates down by 100.
tag_DiffLevel Level(int first) {
  tag_DiffLevel l;
  l.v[0] = first;
  return l;
}

Attribute Filled() {
  Attribute a;
  a.strUid = CVString("uid-1");
  a.nIn = 3;
  a.nDirection = 90;
  a.nType = 7;
  a.nOf = 2;
  a.strText = CVString("text");
  a.strText2 = CVString("second");
  a.point = CVPoint(10, 20);
  a.bundle.SetInt(CVString("k"), 5);
  a.arrLevels.Add(Level(1));
  a.arrLevels.Add(Level(2));
  return a;
}

// One part with a single point. The attributes arrive by assignment, so the rule about strText2
// applies here too.
CGeoElement Element2D(int x, int y) {
  CGeoElement e;
  e.attr = Filled();
  _zenmo_vi::CComplexPt::PartArray part;
  part.Add(_zenmo_vi::_VPoint{x, y});
  e.geometry.AddPart(&part);
  return e;
}

TEST(GeoElementTest, CopyRules) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers. A failed ASSERT leaves just its
    // own lambda, so the remaining cases still run.
    void (*run)();
  };
  const Case cases[] = {
      {"construction",
       [] {
         Attribute a;
         EXPECT_EQ(a.nDirection, -1);
         EXPECT_EQ(a.nOf, 0);
         EXPECT_TRUE(a.strUid.IsEmpty());
         EXPECT_EQ(a.arrLevels.GetSize(), 0);
         // Growing the array must construct the new record with its defaults, which are not all
         // zero.
         a.arrLevels.SetSize(1);
         const int expected[8] = {-1, -1, 0, -1, -1, 0, 0, 0};
         for (int i = 0; i < 8; ++i) EXPECT_EQ(a.arrLevels[0].v[i], expected[i]) << i;
       }},
      {"self-assignment",
       [] {
         Attribute a = Filled();
         Attribute& alias = a;
         // An assignment that cleared the target before reading the source would lose the strings,
         // the levels and the bundle here.
         a = alias;
         EXPECT_EQ(a.strText2.Compare("second"), 0);
         EXPECT_EQ(a.arrLevels.GetSize(), 2);
         EXPECT_EQ(a.bundle.GetInt(CVString("k")), 5);
         EXPECT_EQ(a.strUid.Compare("uid-1"), 0);
       }},
      {"second text kept",
       [] {
         Attribute target;
         target.strText2 = CVString("mine");
         target = Filled();
         // Assignment leaves the target's strText2 alone, though strText and the other fields are
         // replaced.
         EXPECT_EQ(target.strText2.Compare("mine"), 0);
         EXPECT_EQ(target.strText.Compare("text"), 0);
         EXPECT_EQ(target.nDirection, 90);
         EXPECT_EQ(target.point.y, 20);
       }},
      {"two levels over three",
       [] {
         Attribute target;
         for (int i = 0; i < 3; ++i) target.arrLevels.Add(Level(10 + i));
         target = Filled();
         // The target shrinks from three levels to two: 10 and 11 are overwritten by 1 and 2, and
         // 12 must be gone.
         ASSERT_EQ(target.arrLevels.GetSize(), 2);
         EXPECT_EQ(target.arrLevels[0].v[0], 1);
         EXPECT_EQ(target.arrLevels[1].v[0], 2);
       }},
      {"3-D from 2-D",
       [] {
         CGeoElement3D e3;
         e3.strText1 = CVString("own");
         e3.SetFromGeoElement(Element2D(12345, 600));
         ASSERT_EQ(e3.geometry.GetPartSize(), 1);
         const auto& p = (*e3.geometry.GetPart(0))[0];
         // Division by 100 drops the rest: 12345 becomes 123 and 600 becomes 6. z has no source
         // and is 0.
         EXPECT_EQ(p.x, 123);
         EXPECT_EQ(p.y, 6);
         EXPECT_EQ(p.z, 0);
         // The conversion does not touch the 3-D element's own text.
         EXPECT_EQ(e3.strText1.Compare("own"), 0);
         EXPECT_EQ(e3.attr.nType, 7);
       }},
      {"bundles deep",
       [] {
         Attribute source = Filled();
         CVBundle inner;
         inner.SetInt(CVString("n"), 1);
         source.bundle.SetBundle(CVString("inner"), inner);
         Attribute target;
         target.bundle.SetInt(CVString("old"), 1);
         target = source;
         // Assignment replaces the bundle and does not merge it, so the target's old key
         // disappears.
         EXPECT_FALSE(target.bundle.ContainsKey(CVString("old")));
         // Changes the nested bundle in place; a target sharing it would read 2 below.
         source.bundle.GetBundle(CVString("inner"))->SetInt(CVString("n"), 2);
         source.bundle.SetInt(CVString("k"), 6);
         EXPECT_EQ(target.bundle.GetBundle(CVString("inner"))->GetInt(CVString("n")), 1);
         EXPECT_EQ(target.bundle.GetInt(CVString("k")), 5);
       }},
      {"2-D element copy deep",
       [] {
         CGeoElement source = Element2D(1, 2);
         CGeoElement copy(source);
         (*source.geometry.GetPart(0))[0].x = 99;
         // Shared point storage would show 99 here.
         EXPECT_EQ((*copy.geometry.GetPart(0))[0].x, 1);
         // Assigning to itself must keep the one part, neither dropping nor doubling it.
         copy = copy;
         EXPECT_EQ(copy.geometry.GetPartSize(), 1);
       }},
      {"group from 2-D elements",
       [] {
         GeoElementGroup2D flat;
         flat.nValue1 = 11;
         flat.nValue2 = 22;
         flat.elements.Add(Element2D(500, 700));
         flat.elements.Add(Element2D(100, 200));
         GeoElementGroup group;
         // The five elements already there must be replaced, not added to, so the group ends up
         // with two.
         group.elements.SetSize(5);
         ASSERT_EQ(group.FillFrom(flat), 1);
         EXPECT_EQ(group.nValue1, 11);
         EXPECT_EQ(group.nValue2, 22);
         ASSERT_EQ(group.elements.GetSize(), 2);
         // 500 / 100 = 5 from the first element and 200 / 100 = 2 from the second show that the
         // order is kept too.
         EXPECT_EQ((*group.elements[0].geometry.GetPart(0))[0].x, 5);
         EXPECT_EQ((*group.elements[1].geometry.GetPart(0))[0].y, 2);
         EXPECT_EQ(group.elements[1].attr.strText.Compare("text"), 0);
         group.Clear();
         EXPECT_EQ(group.elements.GetSize(), 0);
       }},
      {"placed element copy",
       [] {
         PlacedGeoElement source;
         source.nValue1 = 1;
         source.nValue2 = 2;
         source.nValue3 = 3;
         source.nValue4 = 4;
         source.element.SetFromGeoElement(Element2D(300, 400));
         source.element.strText1 = CVString("a");
         source.element.strText2 = CVString("b");
         PlacedGeoElement copy;
         // Assigns over an existing object, so this tests the assignment operator and not the copy
         // constructor.
         copy = source;
         (*source.element.geometry.GetPart(0))[0].x = 0;
         EXPECT_EQ(copy.nValue1, 1);
         EXPECT_EQ(copy.nValue2, 2);
         EXPECT_EQ(copy.nValue3, 3);
         EXPECT_EQ(copy.nValue4, 4);
         EXPECT_EQ(copy.element.strText1.Compare("a"), 0);
         EXPECT_EQ(copy.element.strText2.Compare("b"), 0);
         EXPECT_EQ(copy.element.attr.nType, 7);
         // The point was scaled from 300 to 3 before the copy, and setting the source to 0
         // afterwards must not reach it.
         EXPECT_EQ((*copy.element.geometry.GetPart(0))[0].x, 3);
       }},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure message, as the lambdas themselves do not say which
    // case they are.
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
