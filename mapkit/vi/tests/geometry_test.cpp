/*
 * Pins down the value types for points, sizes, rectangles, quaternions and float colours, largely
 * through tables of inputs and expected results. Rectangle set operations write into the object
 * they are called on and return 1 or 0, so the tests preload the target to see whether a failed
 * call left it alone. A point or size added to a rectangle moves it as a whole, while a rectangle
 * pointer added to it acts as four margins. Quaternions are written in the order w, x, y, z, and
 * the rotation tests build theirs from an angle and an axis.
 */
#include "mapkit/vi/com/util/VGeometry.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "mapkit/vi/vos/VTempl.h"

namespace {

using namespace _zenmo_vi;

TEST(VPoint, ConstructionAndArithmetic) {
  // The low 16 bits are x and the high 16 bits y, both signed: 0xFFFF8000 splits into 0x8000 =
  // -32768 and 0xFFFF = -1.
  struct Packed { uint32_t v; int x, y; } packed[] = {
      {0xFFFF8000u, -32768, -1}, {0x00020001u, 1, 2}, {0x7FFF8001u, -32767, 32767}, {0, 0, 0}};
  for (const auto& p : packed) {
    CVPoint c(p.v);
    EXPECT_EQ(c.x, p.x);
    EXPECT_EQ(c.y, p.y);
  }
  CVPoint a(3, 4);
  // A CVPoint must convert to the plain struct and back without loss, since other code passes the
  // plain type.
  _VPoint plain = a;
  EXPECT_EQ(CVPoint(plain), a);
  EXPECT_EQ(CVPoint(CVSize(5, 6)), CVPoint(5, 6));
  EXPECT_EQ(a + CVSize(1, 1), CVPoint(4, 5));
  EXPECT_EQ(a - CVSize(1, 1), CVPoint(2, 3));
  EXPECT_EQ(a + CVPoint(10, 10), CVPoint(13, 14));
  // The difference of two points is a size, whereas taking a size from a point gives a point.
  EXPECT_EQ(a - CVPoint(10, 10), CVSize(-7, -6));
  EXPECT_EQ(-a, CVPoint(-3, -4));
  // The steps build on each other: (3,4) becomes (4,6), then (2,5), and the offset below makes it
  // (3,6).
  a += CVSize(1, 2);
  a -= CVPoint(2, 1);
  EXPECT_EQ(a, CVPoint(2, 5));
  a.Offset(CVSize(1, 1));
  EXPECT_EQ(a, CVPoint(3, 6));
  // The point moved back by the size, not the size minus the point.
  EXPECT_EQ(CVSize(3, 4) - CVPoint(10, 10), CVPoint(7, 6));
  EXPECT_EQ(CVSize(3, 4) + CVPoint(10, 10), CVPoint(13, 14));
  EXPECT_EQ(-CVSize(3, -4), CVSize(-3, 4));
  // 32-bit arithmetic wraps.
  EXPECT_EQ(CVPoint(INT32_MAX, 0) + CVSize(1, 0), CVPoint(INT32_MIN, 0));
  // The negative of INT32_MIN does not fit in 32 bits and wraps round to INT32_MIN itself.
  EXPECT_EQ(-CVPoint(INT32_MIN, 0), CVPoint(INT32_MIN, 0));

  CVRect r(1, 2, 3, 4);
  EXPECT_EQ(CVPoint(10, 20) + &r, CVRect(11, 22, 13, 24));
  // The rectangle is moved back by the point, not the point by the rectangle: left is 1 - 10 = -9.
  // A null rectangle gives the zero rectangle.
  EXPECT_EQ(CVPoint(10, 20) - &r, CVRect(-9, -18, -7, -16));
  EXPECT_EQ(CVSize(10, 20) + &r, CVRect(11, 22, 13, 24));
  EXPECT_EQ(CVPoint(10, 20) + static_cast<const CVRect*>(nullptr), CVRect());
  EXPECT_EQ(CVSize(10, 20) - static_cast<const CVRect*>(nullptr), CVRect());
}

TEST(VRect, ExtentsAndCentre) {
  // Width and height are absolute differences, and a rectangle is empty when either is 0. In the
  // last row the width wraps to -1 and is reported as 1, so it is the height of 0 that makes it
  // empty.
  struct Case { CVRect r; int w, h; bool empty; CVPoint centre; } cases[] = {
      {{-3, -3, 0, 0}, 3, 3, false, {-1, -1}},  // sums truncate toward zero
      {{0, 0, 3, 3}, 3, 3, false, {1, 1}},
      {{5, 5, 0, 0}, 5, 5, false, {2, 2}},      // inverted: positive extent, not empty
      {{1, 1, 1, 9}, 0, 8, true, {1, 5}},
      {{INT32_MIN, 0, INT32_MAX, 0}, 1, 0, true, {0, 0}},  // the difference wraps to -1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.Width(), c.w);
    EXPECT_EQ(c.r.Height(), c.h);
    EXPECT_EQ(c.r.Size(), CVSize(c.w, c.h));
    EXPECT_EQ(c.r.IsRectEmpty(), c.empty);
    EXPECT_EQ(c.r.CenterPoint(), c.centre);
  }
  EXPECT_TRUE(CVRect().IsRectNull());
  // Null means that all four sides are 0, which is stricter than empty: this rectangle has no
  // width but is not null.
  EXPECT_FALSE(CVRect(0, 0, 0, 1).IsRectNull());
  EXPECT_EQ(CVRect(CVPoint(1, 2), CVSize(3, 4)), CVRect(1, 2, 4, 6));
  EXPECT_EQ(CVRect(CVPoint(1, 2), CVPoint(3, 4)).BottomRight(), CVPoint(3, 4));
  EXPECT_EQ(CVRect(static_cast<const CVRect*>(nullptr)), CVRect());
}

TEST(VRect, PointTestsAreHalfOpen) {
  const CVRect r(0, 0, 10, 10);
  struct Case { int x, y; bool in; } cases[] = {
      {0, 0, true}, {9, 9, true}, {10, 5, false}, {5, 10, false}, {-1, 5, false}, {5, -1, false}};
  for (const auto& c : cases) {
    // Left and top belong to the rectangle, right and bottom do not, so adjoining rectangles never
    // share a point.
    EXPECT_EQ(r.PtInRect(c.x, c.y), c.in) << c.x << "," << c.y;
    EXPECT_EQ(r.PtInRect(CVPoint(c.x, c.y)), c.in);
  }
}

TEST(VRect, IntersectUnionContain) {
  struct Case { CVRect a, b; bool meets; CVRect both; } cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false, {}},  // touching is not meeting
      {{0, 0, 10, 10}, {0, 10, 10, 20}, false, {}},
      {{0, 0, 10, 10}, {5, 5, 20, 20}, true, {5, 5, 10, 10}},
      {{0, 0, 10, 10}, {2, 2, 3, 3}, true, {2, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CVRect::IsIntersect(&c.a, &c.b), c.meets);
    // The odd value 7 shows whether the target was written: without an overlap it must be
    // unchanged.
    CVRect target(7, 7, 7, 7);
    EXPECT_EQ(target.IntersectRect(&c.a, &c.b), c.meets ? 1 : 0);
    EXPECT_EQ(target, c.meets ? c.both : CVRect(7, 7, 7, 7));
  }
  CVRect a(0, 0, 1, 1);
  EXPECT_FALSE(CVRect::IsIntersect(&a, nullptr));
  EXPECT_EQ(a.IntersectRect(nullptr, &a), 0);

  // An empty operand is ignored, so {5, 5, 5, 9} adds nothing. An inverted one is not empty and
  // takes part with its sides as they stand: in the last row left is min(3, 5) = 3 and right is
  // max(1, 3) = 3. That union has no width, so the result is 0, yet the target is still written.
  struct U { CVRect a, b; int ret; CVRect out; } unions[] = {
      {{}, {1, 2, 3, 4}, 1, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {5, 5, 5, 9}, 1, {1, 2, 3, 4}},
      {{0, 0, 1, 1}, {5, 5, 6, 6}, 1, {0, 0, 6, 6}},
      {{0, 0, 5, 1}, {0, 3, 5, 2}, 1, {0, 0, 5, 2}},
      {{3, 0, 1, 1}, {5, 0, 3, 1}, 0, {3, 0, 3, 1}},  // inverted: the union collapses to a line
  };
  for (const auto& u : unions) {
    CVRect out(9, 9, 9, 9);
    EXPECT_EQ(out.UnionRect(&u.a, &u.b), u.ret);
    EXPECT_EQ(out, u.out);
  }
  CVRect keep(9, 9, 9, 9);
  EXPECT_EQ(keep.UnionRect(nullptr, &a), 0);
  EXPECT_EQ(keep, CVRect(9, 9, 9, 9));

  // The object is tested for lying inside the argument, and shared edges count as inside.
  EXPECT_TRUE(CVRect(0, 0, 10, 10).IsInRect(CVRect(0, 0, 10, 10)));
  EXPECT_TRUE(CVRect(2, 2, 3, 3).IsInRect(CVRect(0, 0, 10, 10)));
  EXPECT_FALSE(CVRect(2, 2, 11, 3).IsInRect(CVRect(0, 0, 10, 10)));
}

TEST(VRect, SubtractCutsOnlyWholeSides) {
  const CVRect a(0, 0, 10, 10);
  // A side is cut only if b spans the other direction completely and reaches over exactly one of
  // the two facing edges. For {-5, -5, 15, 5}, x from 0 to 10 is covered and the top is passed, so
  // top moves to 5. Where no side qualifies, the result is a copy of a and the return value is
  // still 1.
  struct Case { CVRect b; int ret; CVRect out; } cases[] = {
      {{-5, -5, 15, 5}, 1, {0, 5, 10, 10}},    // covers the top
      {{-5, -5, 5, 15}, 1, {5, 0, 10, 10}},    // covers the left
      {{-5, 5, 15, 15}, 1, {0, 0, 10, 5}},     // covers the bottom
      {{5, -5, 15, 15}, 1, {0, 0, 5, 10}},     // covers the right
      {{2, 2, 8, 8}, 1, {0, 0, 10, 10}},       // a hole: unchanged
      {{-5, -5, 15, 15}, 1, {0, 0, 10, 10}},   // covers it all: no case applies
      {{0, 0, 10, 5}, 1, {0, 5, 10, 10}},      // shared edges count
      {{20, 20, 30, 30}, 1, {0, 0, 10, 10}},
  };
  for (const auto& c : cases) {
    CVRect out;
    EXPECT_EQ(out.SubtractRect(&a, &c.b), c.ret);
    EXPECT_EQ(out, c.out) << c.b.left << "," << c.b.top << "," << c.b.right << "," << c.b.bottom;
  }
  CVRect out(1, 1, 1, 1);
  const CVRect top(0, 0, 10, 10);
  // Subtracting from a rectangle without height fails, and so does a null operand.
  const CVRect flat(0, 0, 10, 0);
  EXPECT_EQ(out.SubtractRect(&flat, &top), 0);
  EXPECT_EQ(out.SubtractRect(nullptr, &top), 0);
}

TEST(VRect, InflateOffsetAndOperators) {
  CVRect r(10, 10, 20, 20);
  // Two values apply to both sides of their axis, so the width grows by 2 and the height by 4.
  r.InflateRect(1, 2);
  EXPECT_EQ(r, CVRect(9, 8, 21, 22));
  r.DeflateRect(CVSize(1, 2));
  EXPECT_EQ(r, CVRect(10, 10, 20, 20));
  // Four values are separate margins that move each side outward: 10 - 1, 10 - 2, 20 + 3 and 20 +
  // 4.
  r.InflateRect(1, 2, 3, 4);
  EXPECT_EQ(r, CVRect(9, 8, 23, 24));
  CVRect by(1, 2, 3, 4);
  r.DeflateRect(&by);
  EXPECT_EQ(r, CVRect(10, 10, 20, 20));
  r.InflateRect(static_cast<const CVRect*>(nullptr));
  EXPECT_EQ(r, CVRect(10, 10, 20, 20));

  r.OffsetRect(CVPoint(5, -5));
  EXPECT_EQ(r, CVRect(15, 5, 25, 15));
  r -= CVSize(5, -5);
  EXPECT_EQ(r, CVRect(10, 10, 20, 20));
  EXPECT_EQ(r + CVPoint(1, 1), CVRect(11, 11, 21, 21));
  EXPECT_EQ(r - CVSize(1, 1), CVRect(9, 9, 19, 19));
  // A rectangle pointer inflates or deflates by its four values, unlike the point and size above,
  // which shift. Passing the wrong operand type therefore compiles but changes the size instead of
  // the position.
  EXPECT_EQ(r + &by, CVRect(9, 8, 23, 24));
  EXPECT_EQ(r - &by, CVRect(11, 12, 17, 16));
  EXPECT_EQ(r + static_cast<const CVRect*>(nullptr), CVRect());
  r += &by;
  EXPECT_EQ(r, CVRect(9, 8, 23, 24));

  // Both axes are inverted here, so normalising swaps both pairs, and the two swaps below undo it.
  CVRect n(5, 6, 1, 2);
  n.NormalizeRect();
  EXPECT_EQ(n, CVRect(1, 2, 5, 6));
  CVRect::SwapLeftRight(&n);
  CVRect::SwapTopBottom(&n);
  EXPECT_EQ(n, CVRect(5, 6, 1, 2));
  CVRect::SwapLeftRight(nullptr);

  CVRect c(1, 1, 1, 1);
  c.CopyRect(nullptr);
  EXPECT_EQ(c, CVRect(1, 1, 1, 1));
  c.CopyRect(&by);
  EXPECT_TRUE(c.EqualRect(&by));
  EXPECT_FALSE(c.EqualRect(nullptr));
  // A rectangle converts to a pointer to itself, so it can be given by name where a const pointer
  // is expected.
  const CVRect* self = c;
  EXPECT_EQ(self, &c);
}

TEST(VGeometry, PlainValuesLiveInArrays) {
  CVArray<CVPoint, CVPoint> points;
  // Forty additions make the array grow, and the last element must come through with its value.
  for (int i = 0; i < 40; ++i) points.Add(CVPoint(i, -i));
  EXPECT_EQ(points[39], CVPoint(39, -39));
  CVArray<CVRect, CVRect&> rects;
  rects.SetSize(3);
  // Elements made by SetSize must start as zero rectangles.
  EXPECT_TRUE(rects[2].IsRectNull());
}

// The default tolerance absorbs float rounding; a tolerance of 0 asks for exact values.
void ExpectVec(const _VPointF3& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

TEST(VQuaternion, RotationAndAxes) {
  const float half_pi = 1.5707963f;
  CVQuaternion q;
  q.FromAngleAxis(half_pi, {0, 0, 1});
  // A quarter turn about z takes x to y and y to -x. The axis getters must agree, as they return
  // the rotated unit vectors.
  ExpectVec(q.Rotate({1, 0, 0}), 0, 1, 0);
  ExpectVec(q.XAxis(), 0, 1, 0);
  ExpectVec(q.YAxis(), -1, 0, 0);
  ExpectVec(q.ZAxis(), 0, 0, 1);

  float angle;
  _VPointF3 axis;
  q.ToAngleAxis(angle, axis);
  EXPECT_NEAR(angle, half_pi, 1e-5);
  ExpectVec(axis, 0, 0, 1);
  // Without a rotation there is no axis to recover, so x is returned by convention, exactly and
  // with angle 0.
  CVQuaternion(1, 0, 0, 0).ToAngleAxis(angle, axis);
  EXPECT_EQ(angle, 0.0f);
  ExpectVec(axis, 1, 0, 0, 0);

  // The axis is used as given, not normalised.
  CVQuaternion s;
  s.FromAngleAxis(half_pi, {0, 0, 2});
  // The axis is scaled by the sine of half the angle, so an axis of length 2 gives z = 2 * 0.707 =
  // 1.414 and no longer a unit quaternion.
  EXPECT_NEAR(s.z, 2 * std::sin(half_pi / 2), 1e-6);

  // Two quarter turns about z make a half turn.
  ExpectVec((q * q).Rotate({1, 0, 0}), -1, 0, 0);
  CVQuaternion i(0, 1, 0, 0), j(0, 0, 1, 0);
  // The order of the factors matters: swapping them flips the sign.
  EXPECT_EQ(i * j, CVQuaternion(0, 0, 0, 1));   // ij = k
  EXPECT_EQ(j * i, CVQuaternion(0, 0, 0, -1));  // ji = -k
}

TEST(VQuaternion, AlgebraAndEdges) {
  CVQuaternion q(1, 2, 3, 4);
  // Norm is the sum of squares, 1 + 4 + 9 + 16 = 30, and not the length.
  EXPECT_EQ(q.Norm(), 30.0f);
  EXPECT_EQ(q.Dot(CVQuaternion(1, 1, 1, 1)), 10.0f);
  EXPECT_EQ(q.Conjugate(), CVQuaternion(1, -2, -3, -4));
  CVQuaternion inv = q.Inverse();
  CVQuaternion one = q * inv;
  EXPECT_NEAR(one.w, 1, 1e-6);
  EXPECT_NEAR(one.x, 0, 1e-6);
  // A zero quaternion has no inverse, and zero is returned instead of a division by the zero norm.
  EXPECT_EQ(CVQuaternion(0, 0, 0, 0).Inverse(), CVQuaternion(0, 0, 0, 0));
  EXPECT_EQ(2.0f * q, q * 2.0f);
  EXPECT_EQ(q + (-q), CVQuaternion(0, 0, 0, 0));
  EXPECT_EQ(q - q, CVQuaternion(0, 0, 0, 0));

  // Exp and Log undo each other for a unit quaternion.
  CVQuaternion r;
  r.FromAngleAxis(1.0f, {0, 1, 0});
  // The logarithm holds half the angle along the axis, here 0.5 on y, and the exponential turns it
  // back into cosine and sine.
  CVQuaternion back = r.Log().Exp();
  EXPECT_NEAR(back.w, r.w, 1e-5);
  EXPECT_NEAR(back.y, r.y, 1e-5);
  // Near zero the vector part passes unchanged.
  EXPECT_EQ(CVQuaternion(0, 1e-4f, 0, 0).Exp(), CVQuaternion(1, 1e-4f, 0, 0));
  EXPECT_EQ(CVQuaternion(1, 0, 0, 0).Log(), CVQuaternion(0, 0, 0, 0));

  CVQuaternion n(2, 0, 0, 0);
  n.Normalize();
  EXPECT_EQ(n, CVQuaternion(1, 0, 0, 0));
  CVQuaternion zero(0, 0, 0, 0);
  zero.Normalize();
  // Unlike Inverse, Normalize does not special-case zero: the result is NaN, so callers must pass
  // a nonzero quaternion.
  EXPECT_TRUE(std::isnan(zero.w));
}

TEST(VQuaternion, AngleBetweenAndRandomRotate) {
  // The lengths are divided out, so the vector of length 3 still gives a right angle.
  EXPECT_NEAR(AngleBetween({1, 0, 0}, {0, 3, 0}), 1.5707963f, 1e-6);
  EXPECT_NEAR(AngleBetween({1, 0, 0}, {-2, 0, 0}), 3.1415927f, 1e-6);
  EXPECT_NEAR(AngleBetween({0, 0, 0}, {1, 0, 0}), 1.5707963f, 1e-6);  // floor on the lengths

  std::srand(12345);
  for (int k = 0; k < 20; ++k) {
    _VPointF3 v{0.0f, 0.0f, 1.0f};
    // A zero axis asks for a random one, while a nonzero axis is used as the starting axis.
    _VPointF3 turned = RandomRotate(v, 0.5f, {0, 0, 0});
    // Whatever axis is drawn, it is at right angles to v: the angle is kept.
    EXPECT_NEAR(AngleBetween(v, turned), 0.5f, 1e-4);
    EXPECT_NEAR(std::sqrt(turned.x * turned.x + turned.y * turned.y + turned.z * turned.z), 1.0f, 1e-5);
  }
  // v along x: the first axis candidate is zero, the second is used.
  _VPointF3 along_x = RandomRotate({1, 0, 0}, 0.25f, {0, 0, 0});
  EXPECT_NEAR(AngleBetween({1, 0, 0}, along_x), 0.25f, 1e-4);
  // A given axis is not replaced, only spun about v: still at right angles.
  EXPECT_NEAR(AngleBetween({1, 0, 0}, RandomRotate({1, 0, 0}, 1.25f, {0, 0, 1})), 1.25f, 1e-4);
}

TEST(VColor, PackedOrders) {
  // Components are multiplied by 255 and truncated: 0.5 gives 127.5 and so 0x7F, 0.25 gives 63.75
  // and so 0x3F. The letter named first ends up in the highest byte.
  CVColorF c(1.0f, 0.5f, 0.0f, 0.25f);  // bytes ff 7f 00 3f
  EXPECT_EQ(c.ToRGBA(), 0xFF7F003Fu);
  EXPECT_EQ(c.ToARGB(), 0x3FFF7F00u);
  EXPECT_EQ(c.ToBGRA(), 0x007FFF3Fu);
  EXPECT_EQ(c.ToABGR(), 0x3F007FFFu);
  // Member pointers pair each reader with its writer, so one loop checks that 0x11223344 survives
  // the round trip in every order.
  struct Case { uint32_t v; CVColorF& (CVColorF::*from)(uint32_t); uint32_t (CVColorF::*to)() const; } cases[] = {
      {0x11223344u, &CVColorF::FromRGBA, &CVColorF::ToRGBA},
      {0x11223344u, &CVColorF::FromARGB, &CVColorF::ToARGB},
      {0x11223344u, &CVColorF::FromBGRA, &CVColorF::ToBGRA},
      {0x11223344u, &CVColorF::FromABGR, &CVColorF::ToABGR},
  };
  for (const auto& k : cases) {
    CVColorF d;
    (d.*k.from)(k.v);
    EXPECT_EQ((d.*k.to)(), k.v);
  }
  CVColorF d;
  d.FromARGB(0x80FF0000u);
  EXPECT_EQ(d, CVColorF(1.0f, 0.0f, 0.0f, 128 / 255.0f));
  EXPECT_NE(d, CVColorF());
  // Out of range components are not clamped: the truncated value's low byte.
  EXPECT_EQ(CVColorF(2.0f, -0.5f, 0, 0).ToRGBA(), 0xFE810000u);
}

}  // namespace
