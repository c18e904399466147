// Geometry of the view tree in points, y growing down: points, sizes,
// rectangles, edge insets, affine transforms and 3-D transforms (kept as set;
// drawing uses their affine part).
#pragma once

#include <cmath>

namespace plat::ui {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  // Edges of the standardised rectangle (a negative width or height counts
  // from the other side), as the platform's geometry functions answer.
  double MinX() const { return std::fmin(origin.x, origin.x + size.width); }
  double MaxX() const { return std::fmax(origin.x, origin.x + size.width); }
  double MinY() const { return std::fmin(origin.y, origin.y + size.height); }
  double MaxY() const { return std::fmax(origin.y, origin.y + size.height); }
  double MidX() const { return origin.x + size.width / 2; }
  double MidY() const { return origin.y + size.height / 2; }
  Point Center() const { return {MidX(), MidY()}; }
  // No area (a zero or negative side counts as none once standardised).
  bool IsEmpty() const { return size.width == 0 || size.height == 0 || std::isnan(size.width) || std::isnan(size.height); }

  // Unchanged when already standard: (x + w) - x need not give w back.
  Rect Standardized() const {
    if (size.width >= 0 && size.height >= 0) return *this;
    return {MinX(), MinY(), MaxX() - MinX(), MaxY() - MinY()};
  }
  // Grown by -dx / -dy on each side (a positive value shrinks).
  Rect Inset(double dx, double dy) const;
  Rect Offset(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
  // Half-open: the maximum edges are outside.
  bool Contains(Point p) const { return p.x >= MinX() && p.x < MaxX() && p.y >= MinY() && p.y < MaxY(); }
  bool Contains(const Rect& r) const;
  bool Intersects(const Rect& r) const;
  // The common part; an empty rectangle at the origin when they do not meet.
  Rect Intersection(const Rect& r) const;
  Rect Union(const Rect& r) const;
  // The smallest rectangle of whole numbers that holds this one.
  Rect Integral() const;
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// The rectangle with the insets taken off each side.
Rect InsetRect(const Rect& r, const EdgeInsets& insets);

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const AffineTransform&) const = default;

  static AffineTransform Identity() { return {}; }
  static AffineTransform Translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static AffineTransform Scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform Rotation(double radians);

  bool IsIdentity() const { return *this == AffineTransform{}; }
  // This transform followed by `then` (the platform's concatenation order).
  AffineTransform Concat(const AffineTransform& then) const;
  AffineTransform Translated(double x, double y) const { return Translation(x, y).Concat(*this); }
  AffineTransform Scaled(double sx, double sy) const { return Scale(sx, sy).Concat(*this); }
  AffineTransform Rotated(double radians) const { return Rotation(radians).Concat(*this); }
  // The inverse; the transform itself when it cannot be inverted.
  AffineTransform Inverted() const;
  bool Invertible() const { return a * d - b * c != 0; }

  Point Apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Size Apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
  // The bounding box of the transformed rectangle.
  Rect Apply(const Rect& r) const;
};

// A 4 x 4 transform as the layer keeps it (row vectors: p' = p M).
struct Transform3D {
  double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  double m41 = 0, m42 = 0, m43 = 0, m44 = 1;
  bool operator==(const Transform3D&) const = default;

  static Transform3D Identity() { return {}; }
  static Transform3D Translation(double tx, double ty, double tz);
  static Transform3D Scale(double sx, double sy, double sz);
  // Rotation by the angle about the axis (x, y, z); identity for a zero axis.
  static Transform3D Rotation(double radians, double x, double y, double z);
  static Transform3D FromAffine(const AffineTransform& t);

  bool IsIdentity() const { return *this == Transform3D{}; }
  // True when the transform has no part outside the x-y plane.
  bool IsAffine() const;
  // This transform followed by `then`.
  Transform3D Concat(const Transform3D& then) const;
  // The x-y part that drawing uses: (m11, m12, m21, m22, m41, m42).
  AffineTransform Affine() const { return {m11, m12, m21, m22, m41, m42}; }
};

}  // namespace plat::ui
