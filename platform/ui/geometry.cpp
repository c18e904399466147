/*
 * Implements the rectangle arithmetic and the affine and 3-D transforms of the view tree.
 * Rectangle operations mostly work on the standardised edges, so negative sizes are accepted, and
 * a result that does not exist comes back as the zero rectangle. Both kinds of transform treat
 * points as row vectors, which is why Concat applies the receiver first and its argument second.
 * FromAffine places the six affine values in the 4 x 4 matrix so that the two kinds compose alike.
 */
#include "platform/ui/geometry.h"

#include <algorithm>

namespace plat::ui {

Rect Rect::Inset(double dx, double dy) const {
  Rect s = Standardized();
  Rect r{s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy};
  // A width of 10 inset by 5 leaves a valid zero width; inset by 6 it would be -2, and the whole
  // result becomes the zero rectangle.
  if (r.size.width < 0 || r.size.height < 0) return {};
  return r;
}

bool Rect::Contains(const Rect& r) const {
  return r.MinX() >= MinX() && r.MaxX() <= MaxX() && r.MinY() >= MinY() && r.MaxY() <= MaxY();
}

bool Rect::Intersects(const Rect& r) const {
  // The comparisons are strict, so rectangles that share only an edge do not intersect.
  return !IsEmpty() && !r.IsEmpty() && MinX() < r.MaxX() && r.MinX() < MaxX() && MinY() < r.MaxY() &&
         r.MinY() < MaxY();
}

Rect Rect::Intersection(const Rect& r) const {
  const double x0 = std::max(MinX(), r.MinX()), x1 = std::min(MaxX(), r.MaxX());
  const double y0 = std::max(MinY(), r.MinY()), y1 = std::min(MaxY(), r.MaxY());
  // Touching rectangles pass this test and give a rectangle of zero width or height at the shared
  // edge.
  if (x1 < x0 || y1 < y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::Union(const Rect& r) const {
  // An empty rectangle adds nothing, so its origin does not stretch the union.
  if (IsEmpty()) return r.Standardized();
  if (r.IsEmpty()) return Standardized();
  const double x0 = std::min(MinX(), r.MinX()), x1 = std::max(MaxX(), r.MaxX());
  const double y0 = std::min(MinY(), r.MinY()), y1 = std::max(MaxY(), r.MaxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::Integral() const {
  if (IsEmpty()) return {};
  // The origin rounds down and the far edge up: x = -0.5 with width 1 spans -1 to 1, so the width
  // becomes 2.
  const double x0 = std::floor(MinX()), y0 = std::floor(MinY());
  return {x0, y0, std::ceil(MaxX()) - x0, std::ceil(MaxY()) - y0};
}

Rect InsetRect(const Rect& r, const EdgeInsets& i) {
  // Unlike Rect::Inset, this neither standardises nor clamps, so large insets give a negative
  // size.
  return {r.origin.x + i.left, r.origin.y + i.top, r.size.width - i.left - i.right, r.size.height - i.top - i.bottom};
}

AffineTransform AffineTransform::Rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

// The translation of this transform passes through t as well. Scaling by 2 and then moving by 10
// takes x = 3 to 16.
AffineTransform AffineTransform::Concat(const AffineTransform& t) const {
  return {a * t.a + b * t.c,        a * t.b + b * t.d,        c * t.a + d * t.c,
          c * t.b + d * t.d,        tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::Inverted() const {
  const double det = a * d - b * c;
  if (det == 0) return *this;
  // For scale 2 and tx = 10, det is 4, a becomes 0.5 and tx becomes -20 / 4 = -5, which takes 16
  // back to 3.
  return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::Apply(const Rect& r) const {
  // All four corners are needed, because rotation or shear can make any of them an extreme.
  const Point p[4] = {Apply(Point{r.MinX(), r.MinY()}), Apply(Point{r.MaxX(), r.MinY()}),
                      Apply(Point{r.MinX(), r.MaxY()}), Apply(Point{r.MaxX(), r.MaxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Point& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Transform3D Transform3D::Translation(double tx, double ty, double tz) {
  Transform3D t;
  t.m41 = tx;
  t.m42 = ty;
  t.m43 = tz;
  return t;
}

Transform3D Transform3D::Scale(double sx, double sy, double sz) {
  Transform3D t;
  t.m11 = sx;
  t.m22 = sy;
  t.m33 = sz;
  return t;
}

Transform3D Transform3D::Rotation(double radians, double x, double y, double z) {
  const double len = std::sqrt(x * x + y * y + z * z);
  if (len == 0) return {};
  // The formula below holds only for an axis of unit length.
  x /= len;
  y /= len;
  z /= len;
  // A quarter turn about z has c = 0, s = 1 and k = 1, giving m12 = 1 and m21 = -1, the same as
  // AffineTransform::Rotation.
  const double c = std::cos(radians), s = std::sin(radians), k = 1 - c;
  Transform3D t;
  t.m11 = x * x * k + c;
  t.m12 = x * y * k + z * s;
  t.m13 = x * z * k - y * s;
  t.m21 = y * x * k - z * s;
  t.m22 = y * y * k + c;
  t.m23 = y * z * k + x * s;
  t.m31 = z * x * k + y * s;
  t.m32 = z * y * k - x * s;
  t.m33 = z * z * k + c;
  return t;
}

Transform3D Transform3D::FromAffine(const AffineTransform& a) {
  Transform3D t;
  t.m11 = a.a;
  t.m12 = a.b;
  t.m21 = a.c;
  t.m22 = a.d;
  t.m41 = a.tx;
  t.m42 = a.ty;
  return t;
}

// The comparisons are exact, and m33 must be 1, so a scale along z alone already makes this false.
bool Transform3D::IsAffine() const {
  return m13 == 0 && m14 == 0 && m23 == 0 && m24 == 0 && m31 == 0 && m32 == 0 && m33 == 1 && m34 == 0 &&
         m43 == 0 && m44 == 1;
}

Transform3D Transform3D::Concat(const Transform3D& b) const {
  const double A[4][4] = {{m11, m12, m13, m14}, {m21, m22, m23, m24}, {m31, m32, m33, m34}, {m41, m42, m43, m44}};
  const double B[4][4] = {{b.m11, b.m12, b.m13, b.m14},
                          {b.m21, b.m22, b.m23, b.m24},
                          {b.m31, b.m32, b.m33, b.m34},
                          {b.m41, b.m42, b.m43, b.m44}};
  double R[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) R[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j] + A[i][3] * B[3][j];
  Transform3D t;
  t.m11 = R[0][0]; t.m12 = R[0][1]; t.m13 = R[0][2]; t.m14 = R[0][3];
  t.m21 = R[1][0]; t.m22 = R[1][1]; t.m23 = R[1][2]; t.m24 = R[1][3];
  t.m31 = R[2][0]; t.m32 = R[2][1]; t.m33 = R[2][2]; t.m34 = R[2][3];
  t.m41 = R[3][0]; t.m42 = R[3][1]; t.m43 = R[3][2]; t.m44 = R[3][3];
  return t;
}

}  // namespace plat::ui
