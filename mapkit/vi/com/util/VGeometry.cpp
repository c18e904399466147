/*
 * Implements the rectangle set operations, quaternion maths and colour packing that are too long
 * for the header. The rectangle functions take their operands by pointer, store the result in the
 * object and return 1 or 0. The quaternion functions mostly assume unit length, and RandomRotate
 * builds on FromAngleAxis and Rotate. The colour conversions all go through Pack and Unpack, which
 * differ between formats only in the order of their arguments.
 */
#include "mapkit/vi/com/util/VGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

namespace _zenmo_vi {

void CVRect::NormalizeRect() {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
}

void CVRect::SwapLeftRight(CVRect* r) {
  if (r) std::swap(r->left, r->right);
}

void CVRect::SwapTopBottom(CVRect* r) {
  if (r) std::swap(r->top, r->bottom);
}

bool CVRect::IsIntersect(const CVRect* a, const CVRect* b) {
  if (!a || !b) return false;
  // The comparisons are strict, so rectangles that merely share an edge do not intersect. Both
  // need ordered edges.
  return a->right > b->left && a->left < b->right && a->top < b->bottom && a->bottom > b->top;
}

int CVRect::IntersectRect(const CVRect* a, const CVRect* b) {
  // Without an overlap the object keeps its old value.
  if (!IsIntersect(a, b)) return 0;
  SetRect(std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
          std::min(a->bottom, b->bottom));
  return 1;
}

int CVRect::UnionRect(const CVRect* a, const CVRect* b) {
  if (!a || !b) return 0;
  // An empty operand must not stretch the result towards its position, so the other one is copied
  // as it is.
  if (a->IsRectEmpty()) {
    *this = *b;
    return 1;
  }
  if (b->IsRectEmpty()) {
    *this = *a;
    return 1;
  }
  SetRect(std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom));
  return (left != right && top != bottom) ? 1 : 0;
}

int CVRect::SubtractRect(const CVRect* a, const CVRect* b) {
  if (!a || !b) return 0;
  CVRect r(*a);
  auto in_h = [&](int32_t v) { return b->left <= v && v < b->right; };   // [left, right)
  auto in_v = [&](int32_t v) { return b->top <= v && v < b->bottom; };   // [top, bottom)
  auto end_h = [&](int32_t v) { return b->left < v && v <= b->right; };  // (left, right]
  auto end_v = [&](int32_t v) { return b->top < v && v <= b->bottom; };  // (top, bottom]
  // A strip is cut off only where b spans the full width or height of a and covers one end of it;
  // otherwise the result is a copy of a. For a = (0,0,10,10) and b = (0,0,10,4), top becomes 4 and
  // the result is (0,4,10,10).
  if (in_h(a->left) && in_v(a->top) && end_h(a->right) && a->bottom > b->bottom) {
    r.top = b->bottom;
  } else if (in_h(a->left) && in_v(a->top) && end_v(a->bottom) && a->right > b->right) {
    r.left = b->right;
  } else if (in_h(a->left) && end_h(a->right) && end_v(a->bottom) && a->top < b->top) {
    r.bottom = b->top;
  } else if (in_v(a->top) && end_v(a->bottom) && end_h(a->right) && a->left < b->left) {
    r.right = b->left;
  }
  *this = r;
  return (left != right && top != bottom) ? 1 : 0;
}

void CVQuaternion::FromAngleAxis(float angle, const _VPointF3& axis) {
  float half = angle * 0.5f;
  float s = std::sin(half);
  w = std::cos(half);
  x = s * axis.x;
  y = s * axis.y;
  z = s * axis.z;
}

void CVQuaternion::ToAngleAxis(float& angle, _VPointF3& axis) const {
  float s = x * x + y * y + z * z;
  if (s > 0.0f) {
    // acos needs w within [-1, 1], which a unit quaternion ensures.
    angle = 2.0f * std::acos(w);
    float inv = 1.0f / std::sqrt(s);
    axis = {x * inv, y * inv, z * inv};
  } else {
    // Without a vector part there is no axis to recover, so the x axis stands in with an angle of
    // 0.
    angle = 0.0f;
    axis = {1.0f, 0.0f, 0.0f};
  }
}

namespace {

_VPointF3 Cross(const _VPointF3& a, const _VPointF3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot3(const _VPointF3& a, const _VPointF3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

float Length3(const _VPointF3& a) { return std::sqrt(Dot3(a, a)); }

}  // namespace

_VPointF3 CVQuaternion::Rotate(const _VPointF3& v) const {
  _VPointF3 q{x, y, z};
  // For a unit quaternion, v + 2w(q x v) + 2q x (q x v) equals the full product with the
  // conjugate. A quarter turn about z has w = z = 0.7071: for v = (1,0,0) the terms add (0,1,0)
  // and (-1,0,0), giving (0,1,0).
  _VPointF3 qv = Cross(q, v);
  _VPointF3 qqv = Cross(q, qv);
  return {v.x + 2.0f * w * qv.x + 2.0f * qqv.x, v.y + 2.0f * w * qv.y + 2.0f * qqv.y,
          v.z + 2.0f * w * qv.z + 2.0f * qqv.z};
}

_VPointF3 CVQuaternion::XAxis() const {
  return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)};
}

_VPointF3 CVQuaternion::YAxis() const {
  return {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
}

_VPointF3 CVQuaternion::ZAxis() const {
  return {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
}

CVQuaternion CVQuaternion::operator*(const CVQuaternion& q) const {
  // The order matters: with unit quaternions, a * b turns a vector by b first and then by a.
  return CVQuaternion(w * q.w - x * q.x - y * q.y - z * q.z, w * q.x + x * q.w + y * q.z - z * q.y,
                      w * q.y + y * q.w + z * q.x - x * q.z, w * q.z + z * q.w + x * q.y - y * q.x);
}

CVQuaternion CVQuaternion::Inverse() const {
  float n = Norm();
  // The negated test also catches a NaN norm.
  if (!(n > 0.0f)) return CVQuaternion(0.0f, 0.0f, 0.0f, 0.0f);
  float inv = 1.0f / n;
  return CVQuaternion(w * inv, -x * inv, -y * inv, -z * inv);
}

CVQuaternion CVQuaternion::Exp() const {
  float theta = std::sqrt(x * x + y * y + z * z);
  float s = std::sin(theta);
  // Near theta 0 the factor sin(theta) / theta is close to 1, and at 0 it would be 0 / 0, so the
  // vector part is kept unscaled. The input's w plays no part.
  if (std::fabs(s) < 0.001f) return CVQuaternion(std::cos(theta), x, y, z);
  float k = s / theta;
  return CVQuaternion(std::cos(theta), x * k, y * k, z * k);
}

CVQuaternion CVQuaternion::Log() const {
  // Keeps acos within its domain and theta / s away from a division by zero.
  if (std::fabs(w) < 1.0f) {
    float theta = std::acos(w);
    float s = std::sin(theta);
    if (std::fabs(s) >= 0.001f) {
      float k = theta / s;
      return CVQuaternion(0.0f, x * k, y * k, z * k);
    }
  }
  return CVQuaternion(0.0f, x, y, z);
}

void CVQuaternion::Normalize() {
  float len = std::sqrt(Norm());
  w /= len;
  x /= len;
  y /= len;
  z /= len;
}

float AngleBetween(const _VPointF3& a, const _VPointF3& b) {
  // The floor avoids dividing by zero: with a zero vector the quotient is 0 and the angle comes
  // out as pi / 2.
  float d = std::max(Length3(a) * Length3(b), 1e-6f);
  return std::acos(Dot3(a, b) / d);
}

_VPointF3 RandomRotate(const _VPointF3& v, float angle, const _VPointF3& axis) {
  _VPointF3 ax = axis;
  if (ax.x == 0.0f && ax.y == 0.0f && ax.z == 0.0f) {
    ax = {0.0f, v.z, -v.y};  // v x (1, 0, 0)
    // A v along the x axis makes the first cross product vanish, so the y axis is tried instead.
    if (Dot3(ax, ax) < 1e-12f) ax = {-v.z, 0.0f, v.x};  // v x (0, 1, 0)
    float len = Length3(ax);
    if (len > 0.0f) ax = {ax.x / len, ax.y / len, ax.z / len};
  }
  // Scales rand() to an angle of up to 2 pi; the whole circle is covered where RAND_MAX is
  // 2147483647.
  float r = static_cast<float>(static_cast<double>(std::rand()) * (1.0 / 2147483648.0) * 2.0 * std::numbers::pi);
  // v itself serves as the spin axis, so it should have unit length. The spin is applied to an
  // axis given by the caller too.
  CVQuaternion spin(std::cos(r * 0.5f), std::sin(r * 0.5f) * v.x, std::sin(r * 0.5f) * v.y,
                    std::sin(r * 0.5f) * v.z);
  _VPointF3 turned = spin.Rotate(ax);
  CVQuaternion q;
  q.FromAngleAxis(angle, turned);
  return q.Rotate(v);
}

namespace {

// Out-of-range components are not clamped: the truncated value keeps its low byte.
uint32_t Byte(float c) {
  double d = static_cast<double>(c * 255.0f);
  // Converting an out-of-range double to int32_t is undefined, so such values, and NaN, become 0.
  // In range, 0.5 gives 127 and 2.0 gives 510, whose low byte is 254.
  if (!(d > -2147483648.0 && d < 2147483648.0)) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(d)) & 0xFFu;
}
float Unit(uint32_t v, int shift) { return static_cast<float>((v >> shift) & 0xFFu) / 255.0f; }
uint32_t Pack(float b3, float b2, float b1, float b0) {
  return (Byte(b3) << 24) | (Byte(b2) << 16) | (Byte(b1) << 8) | Byte(b0);
}

}  // namespace

uint32_t CVColorF::ToRGBA() const { return Pack(r, g, b, a); }
uint32_t CVColorF::ToARGB() const { return Pack(a, r, g, b); }
uint32_t CVColorF::ToBGRA() const { return Pack(b, g, r, a); }
uint32_t CVColorF::ToABGR() const { return Pack(a, b, g, r); }

namespace {

// Takes its targets from the most significant byte down, the same order as Pack, so each From
// function lists the channels just as its To counterpart does.
void Unpack(uint32_t v, float* b3, float* b2, float* b1, float* b0) {
  *b3 = Unit(v, 24);
  *b2 = Unit(v, 16);
  *b1 = Unit(v, 8);
  *b0 = Unit(v, 0);
}

}  // namespace

CVColorF& CVColorF::FromRGBA(uint32_t v) { Unpack(v, &r, &g, &b, &a); return *this; }
CVColorF& CVColorF::FromARGB(uint32_t v) { Unpack(v, &a, &r, &g, &b); return *this; }
CVColorF& CVColorF::FromBGRA(uint32_t v) { Unpack(v, &b, &g, &r, &a); return *this; }
CVColorF& CVColorF::FromABGR(uint32_t v) { Unpack(v, &a, &b, &g, &r); return *this; }

}  // namespace _zenmo_vi
