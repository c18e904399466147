/*
 * Checks points, rectangles and 2-D and 3-D transforms against results worked out by hand. Exact
 * equality is used where the expected numbers are whole, and a small tolerance where sines,
 * cosines or an inverse can bring rounding. The transform cases pin the order of concatenation: in
 * A.Concat(B), A acts on the point first and B on its result.
 */
#include "platform/ui/geometry.h"

#include <gtest/gtest.h>

namespace plat::ui {
namespace {

void ExpectNear(const Rect& a, const Rect& b) {
  EXPECT_NEAR(a.x(), b.x(), 1e-9);
  EXPECT_NEAR(a.y(), b.y(), 1e-9);
  EXPECT_NEAR(a.width(), b.width(), 1e-9);
  EXPECT_NEAR(a.height(), b.height(), 1e-9);
}

TEST(GeometryTest, RectangleOperations) {
  const Rect a{0, 0, 10, 10}, b{5, 5, 10, 10}, far{20, 20, 1, 1};
  EXPECT_EQ(a.Intersection(b), Rect(5, 5, 5, 5));
  EXPECT_TRUE(a.Intersection(far).IsEmpty());
  EXPECT_FALSE(a.Intersects(far));
  EXPECT_EQ(a.Union(b), Rect(0, 0, 15, 15));
  EXPECT_TRUE(a.Contains(Point{0, 0}));
  EXPECT_FALSE(a.Contains(Point{10, 5}));  // the maximum edge is outside
  // A negative size counts from the other side.
  const Rect neg{10, 10, -4, -2};
  EXPECT_EQ(neg.MinX(), 6);
  EXPECT_EQ(neg.Standardized(), Rect(6, 8, 4, 2));
  // The origin rounds down and the far edges round up: 0.5 + 1.2 = 1.7 and 0.2 + 1.1 = 1.3 both
  // become 2.
  EXPECT_EQ(Rect(0.5, 0.2, 1.2, 1.1).Integral(), Rect(0, 0, 2, 2));
  // Insets run top, left, bottom, right: the width loses 2 + 4 and the height 1 + 3.
  EXPECT_EQ(InsetRect({0, 0, 100, 50}, {1, 2, 3, 4}), Rect(2, 1, 94, 46));
  // Taking 6 from both sides of 10 would leave -2; the result must be empty, not a flipped
  // rectangle.
  EXPECT_TRUE(Rect(0, 0, 10, 10).Inset(6, 0).IsEmpty());
}

TEST(GeometryTest, AffineTransformsConcatenateInThePlatformsOrder) {
  // Scale then translate: the translation is not scaled.
  const auto t = AffineTransform::Scale(2, 3).Concat(AffineTransform::Translation(10, 20));
  EXPECT_EQ(t.Apply(Point{1, 1}), (Point{12, 23}));
  // Translated() prepends: the translation is scaled.
  const auto u = AffineTransform::Scale(2, 3).Translated(10, 20);
  EXPECT_EQ(u.Apply(Point{0, 0}), (Point{20, 60}));
  const auto r = AffineTransform::Rotation(M_PI / 2);
  const Point p = r.Apply(Point{1, 0});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  const auto inv = t.Inverted();
  const Point back = inv.Apply(t.Apply(Point{3, -7}));
  EXPECT_NEAR(back.x, 3, 1e-12);
  EXPECT_NEAR(back.y, -7, 1e-12);
  // The quarter turn maps (x, y) to (-y, x), so the corners span x from -20 to 0 and y from 0 to
  // 10.
  ExpectNear(r.Apply(Rect{0, 0, 10, 20}), Rect{-20, 0, 20, 10});
  EXPECT_FALSE(AffineTransform::Scale(0, 1).Invertible());
}

TEST(GeometryTest, Transform3DKeepsWhatWasSetAndDrawsItsAffinePart) {
  const auto t = Transform3D::Scale(2, 2, 1).Concat(Transform3D::Translation(5, 6, 0));
  EXPECT_TRUE(t.IsAffine());
  EXPECT_EQ(t.Affine(), AffineTransform::Scale(2, 2).Concat(AffineTransform::Translation(5, 6)));
  // A perspective rotation about y is not affine; it is kept whole.
  Transform3D persp;
  persp.m34 = -1.0 / 500;
  const auto rot = persp.Concat(Transform3D::Rotation(M_PI / 4, 0, 1, 0));
  EXPECT_FALSE(rot.IsAffine());
  EXPECT_NEAR(rot.Affine().a, std::cos(M_PI / 4), 1e-12);
  EXPECT_EQ(Transform3D::FromAffine(AffineTransform::Translation(3, 4)), Transform3D::Translation(3, 4, 0));
  // About z, the 3-D rotation is the 2-D one.
  const auto z = Transform3D::Rotation(0.3, 0, 0, 1).Affine();
  const auto two = AffineTransform::Rotation(0.3);
  EXPECT_NEAR(z.a, two.a, 1e-12);
  EXPECT_NEAR(z.b, two.b, 1e-12);
  EXPECT_NEAR(z.c, two.c, 1e-12);
  // A zero axis gives no direction to turn about, so the result is the identity whatever the
  // angle.
  EXPECT_TRUE(Transform3D::Rotation(1, 0, 0, 0).IsIdentity());
}

}  // namespace
}  // namespace plat::ui
