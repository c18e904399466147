// The kit's small geometry values: point records, the integer point, size
// and rectangle, quaternions, 3-D vectors and colours. Plain values: no
// virtual functions, no allocation, safe to byte-copy in a CVArray.
//
// Integer arithmetic wraps as 32-bit two's complement; nothing clamps.
#pragma once

#include <cstdint>

namespace _zenmo_vi {

// A plain aggregate: a default-initialised one holds indeterminate values, unlike CVPoint, whose
// default constructor sets zeros.
struct _VPoint {
  int32_t x;
  int32_t y;
  bool operator==(const _VPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const _VPoint& o) const { return !(*this == o); }
};

struct _VPoint3 {
  int32_t x;
  int32_t y;
  int32_t z;
};

struct _VPointF3 {
  float x;
  float y;
  float z;
};

struct _VDPoint {
  double x;
  double y;
};

struct _VDPoint3 {
  double x;
  double y;
  double z;
};

// Wrapping 32-bit arithmetic (signed overflow is undefined in C++).
inline int32_t VAdd32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t VSub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// The most negative value has no positive counterpart and comes back unchanged:
// VNeg32(-2147483648) is -2147483648.
inline int32_t VNeg32(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Negative for one input, -2147483648, because VNeg32 returns that value as it is.
inline int32_t VAbs32(int32_t a) { return a < 0 ? VNeg32(a) : a; }

// CVPoint's member declarations name these types before they are complete, which C++ allows; the
// bodies that use them follow CVRect.
class CVSize;
class CVRect;

// Adds constructors and operators to _VPoint but no data. Points and sizes convert into each other
// implicitly, x pairing with cx and y with cy.
class CVPoint : public _VPoint {
 public:
  CVPoint() : _VPoint{0, 0} {}
  CVPoint(int32_t px, int32_t py) : _VPoint{px, py} {}
  CVPoint(const _VPoint& p) : _VPoint(p) {}
  CVPoint(const CVSize& s);
  // Low 16 bits are x, high 16 bits y, each sign-extended.
  explicit CVPoint(uint32_t packed)
      : _VPoint{static_cast<int16_t>(packed & 0xFFFFu), static_cast<int16_t>(packed >> 16)} {}

  void Offset(int32_t dx, int32_t dy) { x = VAdd32(x, dx); y = VAdd32(y, dy); }
  // The coordinates are passed on by value, so a point can be offset by itself, which doubles it.
  void Offset(const CVPoint& p) { Offset(p.x, p.y); }
  void Offset(const CVSize& s);

  bool operator==(const CVPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CVPoint& o) const { return !(*this == o); }

  CVPoint& operator+=(const CVSize& s);
  CVPoint& operator-=(const CVSize& s);
  CVPoint& operator+=(const CVPoint& p) { Offset(p.x, p.y); return *this; }
  // Adding the negated value equals subtraction in wrapping arithmetic, even for -2147483648.
  CVPoint& operator-=(const CVPoint& p) { Offset(VNeg32(p.x), VNeg32(p.y)); return *this; }

  CVPoint operator+(const CVSize& s) const;
  CVPoint operator+(const CVPoint& p) const { return CVPoint(VAdd32(x, p.x), VAdd32(y, p.y)); }
  CVPoint operator-(const CVSize& s) const;
  CVPoint operator-() const { return CVPoint(VNeg32(x), VNeg32(y)); }
  CVSize operator-(const CVPoint& p) const;
  CVRect operator+(const CVRect* r) const;
  // Moves the rectangle back by this point, despite the operand order: (2,3) minus (10,10,20,20)
  // gives (8,7,18,17). A null pointer gives a zero rectangle.
  CVRect operator-(const CVRect* r) const;
};

// A width and height pair that may be negative, so it also serves as the displacement between two
// points.
class CVSize {
 public:
  int32_t cx;
  int32_t cy;

  CVSize() : cx(0), cy(0) {}
  CVSize(int32_t w, int32_t h) : cx(w), cy(h) {}
  CVSize(const CVPoint& p) : cx(p.x), cy(p.y) {}

  bool operator==(const CVSize& o) const { return cx == o.cx && cy == o.cy; }
  bool operator!=(const CVSize& o) const { return !(*this == o); }
  CVSize& operator+=(const CVSize& s) { cx = VAdd32(cx, s.cx); cy = VAdd32(cy, s.cy); return *this; }
  CVSize& operator-=(const CVSize& s) { cx = VSub32(cx, s.cx); cy = VSub32(cy, s.cy); return *this; }
  CVSize operator+(const CVSize& s) const { return CVSize(VAdd32(cx, s.cx), VAdd32(cy, s.cy)); }
  CVSize operator-(const CVSize& s) const { return CVSize(VSub32(cx, s.cx), VSub32(cy, s.cy)); }
  CVSize operator-() const { return CVSize(VNeg32(cx), VNeg32(cy)); }
  CVPoint operator+(const CVPoint& p) const { return CVPoint(VAdd32(cx, p.x), VAdd32(cy, p.y)); }
  // The point moved back by the size.
  CVPoint operator-(const CVPoint& p) const { return CVPoint(VSub32(p.x, cx), VSub32(p.y, cy)); }
  CVRect operator+(const CVRect* r) const;
  // As with points, the result is the rectangle moved back by this size, or a zero rectangle for
  // null.
  CVRect operator-(const CVRect* r) const;
};

// A rectangle stored as four edges, with right and bottom lying just outside it. No constructor or
// setter orders the edges, so a flipped rectangle can exist until NormalizeRect is called; the hit
// and overlap tests expect ordered edges.
class CVRect {
 public:
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;

  CVRect() : left(0), top(0), right(0), bottom(0) {}
  CVRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  CVRect(const CVRect& r) = default;
  // The delegated constructor zeroes the edges first, so a null pointer yields a zero rectangle.
  explicit CVRect(const CVRect* r) : CVRect() { if (r) *this = *r; }
  // The far corner is the point plus the size: (10,20) with size 30 by 40 gives right 40 and
  // bottom 60. A negative size gives a flipped rectangle.
  CVRect(const CVPoint& p, const CVSize& s) : left(p.x), top(p.y), right(VAdd32(p.x, s.cx)), bottom(VAdd32(p.y, s.cy)) {}
  CVRect(const CVPoint& tl, const CVPoint& br) : left(tl.x), top(tl.y), right(br.x), bottom(br.y) {}
  CVRect& operator=(const CVRect& r) = default;

  // The absolute value makes this work for flipped rectangles too: left 10 and right 4 give 6.
  int32_t Width() const { return VAbs32(VSub32(right, left)); }
  int32_t Height() const { return VAbs32(VSub32(bottom, top)); }
  CVSize Size() const { return CVSize(Width(), Height()); }
  CVPoint TopLeft() const { return CVPoint(left, top); }
  CVPoint BottomRight() const { return CVPoint(right, bottom); }
  // The sum is taken before halving, so it must fit in 32 bits to give the true middle. Division
  // truncates towards zero: edges -3 and 0 give -1.
  CVPoint CenterPoint() const { return CVPoint(VAdd32(left, right) / 2, VAdd32(top, bottom) / 2); }

  // Lets a rectangle object be passed where a pointer is expected, as in IntersectRect(a, b). The
  // pointer refers to the object itself and is valid only as long as it lives.
  operator CVRect*() { return this; }
  operator const CVRect*() const { return this; }

  // Only equal edges count as empty, wherever the rectangle lies; a flipped one is not empty.
  bool IsRectEmpty() const { return left == right || top == bottom; }
  bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  bool PtInRect(const CVPoint& p) const { return PtInRect(p.x, p.y); }
  // Left and top belong to the rectangle, right and bottom do not: edges 0 and 10 hold 0 to 9.
  // Neighbours sharing an edge therefore never both claim a point, and an empty or flipped
  // rectangle contains none.
  bool PtInRect(int32_t px, int32_t py) const { return left <= px && px < right && top <= py && py < bottom; }

  void SetRect(int32_t l, int32_t t, int32_t r, int32_t b) { left = l; top = t; right = r; bottom = b; }
  void SetRect(const CVPoint& tl, const CVPoint& br) { SetRect(tl.x, tl.y, br.x, br.y); }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  // A null source leaves the rectangle unchanged.
  void CopyRect(const CVRect* r) { if (r) *this = *r; }
  bool EqualRect(const CVRect* r) const { return r && *this == *r; }
  bool operator==(const CVRect& r) const { return left == r.left && top == r.top && right == r.right && bottom == r.bottom; }
  bool operator!=(const CVRect& r) const { return !(*this == r); }

  void InflateRect(int32_t dx, int32_t dy) { InflateRect(dx, dy, dx, dy); }
  void InflateRect(const CVSize& s) { InflateRect(s.cx, s.cy, s.cx, s.cy); }
  // The fields of r are read as four margins, not as a position: (10,10,20,20) inflated by
  // (1,2,3,4) becomes (9,8,23,24).
  void InflateRect(const CVRect* r) { if (r) InflateRect(r->left, r->top, r->right, r->bottom); }
  void InflateRect(int32_t l, int32_t t, int32_t r, int32_t b) {
    left = VSub32(left, l); top = VSub32(top, t); right = VAdd32(right, r); bottom = VAdd32(bottom, b);
  }
  void DeflateRect(int32_t dx, int32_t dy) { DeflateRect(dx, dy, dx, dy); }
  void DeflateRect(const CVSize& s) { DeflateRect(s.cx, s.cy, s.cx, s.cy); }
  void DeflateRect(const CVRect* r) { if (r) DeflateRect(r->left, r->top, r->right, r->bottom); }
  // Nothing stops the edges from crossing: deflating (0,0,10,10) by 6 on every side gives
  // (6,6,4,4), whose Width is 2.
  void DeflateRect(int32_t l, int32_t t, int32_t r, int32_t b) {
    left = VAdd32(left, l); top = VAdd32(top, t); right = VSub32(right, r); bottom = VSub32(bottom, b);
  }

  void OffsetRect(int32_t dx, int32_t dy) {
    left = VAdd32(left, dx); right = VAdd32(right, dx); top = VAdd32(top, dy); bottom = VAdd32(bottom, dy);
  }
  void OffsetRect(const CVPoint& p) { OffsetRect(p.x, p.y); }
  void OffsetRect(const CVSize& s) { OffsetRect(s.cx, s.cy); }

  CVRect& operator+=(const CVPoint& p) { OffsetRect(p.x, p.y); return *this; }
  CVRect& operator+=(const CVSize& s) { OffsetRect(s.cx, s.cy); return *this; }
  CVRect& operator-=(const CVPoint& p) { OffsetRect(VNeg32(p.x), VNeg32(p.y)); return *this; }
  CVRect& operator-=(const CVSize& s) { OffsetRect(VNeg32(s.cx), VNeg32(s.cy)); return *this; }
  // With a pointer operand += and -= change the margins, whereas with a point or size they move
  // the rectangle.
  CVRect& operator+=(const CVRect* r) { InflateRect(r); return *this; }
  CVRect& operator-=(const CVRect* r) { DeflateRect(r); return *this; }

  CVRect operator+(const CVPoint& p) const { CVRect c(*this); c += p; return c; }
  CVRect operator+(const CVSize& s) const { CVRect c(*this); c += s; return c; }
  CVRect operator-(const CVPoint& p) const { CVRect c(*this); c -= p; return c; }
  CVRect operator-(const CVSize& s) const { CVRect c(*this); c -= s; return c; }
  // Null gives a zero rectangle here, while += with null leaves the rectangle as it was.
  CVRect operator+(const CVRect* r) const { if (!r) return CVRect(); CVRect c(*this); c.InflateRect(r); return c; }
  CVRect operator-(const CVRect* r) const { if (!r) return CVRect(); CVRect c(*this); c.DeflateRect(r); return c; }
  // Beats the built-in pointer difference that the conversion above offers.
  CVRect operator-(CVRect* r) const { return *this - static_cast<const CVRect*>(r); }

  // Swaps crossed edges so that left <= right and top <= bottom, as the hit and overlap tests
  // need.
  void NormalizeRect();
  static void SwapLeftRight(CVRect* r);
  static void SwapTopBottom(CVRect* r);

  static bool IsIntersect(const CVRect* a, const CVRect* b);
  // Returns 1 and stores the overlap, or returns 0. The operands may be this object, since the new
  // edges are computed before any is stored.
  int IntersectRect(const CVRect* a, const CVRect* b);
  // Tests whether this rectangle lies within other; shared edges are allowed, so equal rectangles
  // pass.
  bool IsInRect(const CVRect& other) const {
    return left >= other.left && right <= other.right && top >= other.top && bottom <= other.bottom;
  }
  int UnionRect(const CVRect* a, const CVRect* b);
  int SubtractRect(const CVRect* a, const CVRect* b);
};

// These bodies stand here because they need CVSize and CVRect as complete types.
inline CVPoint::CVPoint(const CVSize& s) : _VPoint{s.cx, s.cy} {}
inline void CVPoint::Offset(const CVSize& s) { Offset(s.cx, s.cy); }
inline CVPoint& CVPoint::operator+=(const CVSize& s) { Offset(s.cx, s.cy); return *this; }
inline CVPoint& CVPoint::operator-=(const CVSize& s) { Offset(VNeg32(s.cx), VNeg32(s.cy)); return *this; }
inline CVPoint CVPoint::operator+(const CVSize& s) const { return CVPoint(VAdd32(x, s.cx), VAdd32(y, s.cy)); }
inline CVPoint CVPoint::operator-(const CVSize& s) const { return CVPoint(VSub32(x, s.cx), VSub32(y, s.cy)); }
inline CVSize CVPoint::operator-(const CVPoint& p) const { return CVSize(VSub32(x, p.x), VSub32(y, p.y)); }
inline CVRect CVPoint::operator+(const CVRect* r) const { return r ? *r + *this : CVRect(); }
inline CVRect CVPoint::operator-(const CVRect* r) const { return r ? *r - *this : CVRect(); }
inline CVRect CVSize::operator+(const CVRect* r) const { return r ? *r + *this : CVRect(); }
inline CVRect CVSize::operator-(const CVRect* r) const { return r ? *r - *this : CVRect(); }

// Rotation quaternion, scalar part first. Float arithmetic throughout.
class CVQuaternion {
 public:
  float w;
  float x;
  float y;
  float z;

  // The default is the identity, which rotates nothing.
  CVQuaternion() : w(1.0f), x(0.0f), y(0.0f), z(0.0f) {}
  CVQuaternion(float qw, float qx, float qy, float qz) : w(qw), x(qx), y(qy), z(qz) {}

  // The axis is not normalised.
  void FromAngleAxis(float angle, const _VPointF3& axis);
  // Expects a unit quaternion. The angle is in radians, from 0 to 2 pi, and the axis comes back
  // with unit length.
  void ToAngleAxis(float& angle, _VPointF3& axis) const;
  _VPointF3 Rotate(const _VPointF3& v) const;
  // The three axis functions return where the unit axes land after the rotation, equal to Rotate
  // on (1,0,0), (0,1,0) and (0,0,1) for a unit quaternion, but without the cross products.
  _VPointF3 XAxis() const;
  _VPointF3 YAxis() const;
  _VPointF3 ZAxis() const;

  CVQuaternion operator+(const CVQuaternion& q) const { return CVQuaternion(w + q.w, x + q.x, y + q.y, z + q.z); }
  CVQuaternion operator-(const CVQuaternion& q) const { return CVQuaternion(w - q.w, x - q.x, y - q.y, z - q.z); }
  CVQuaternion operator*(const CVQuaternion& q) const;
  CVQuaternion operator*(float s) const { return CVQuaternion(w * s, x * s, y * s, z * s); }
  friend CVQuaternion operator*(float s, const CVQuaternion& q) { return q * s; }
  CVQuaternion operator-() const { return CVQuaternion(-w, -x, -y, -z); }
  // Compares components exactly, with no tolerance. q and -q describe the same rotation but
  // compare unequal.
  bool operator==(const CVQuaternion& q) const { return w == q.w && x == q.x && y == q.y && z == q.z; }
  bool operator!=(const CVQuaternion& q) const { return !(*this == q); }

  float Dot(const CVQuaternion& q) const { return w * q.w + x * q.x + y * q.y + z * q.z; }
  // The squared length, no root.
  float Norm() const { return w * w + x * x + y * y + z * z; }
  // Divides the conjugate by the squared length, so it also holds for quaternions that are not of
  // unit length. A zero quaternion gives a zero quaternion.
  CVQuaternion Inverse() const;
  // Equals Inverse only at unit length, where it saves the division.
  CVQuaternion Conjugate() const { return CVQuaternion(w, -x, -y, -z); }
  CVQuaternion Exp() const;
  // Undoes Exp for small rotations: the result has w = 0 and a vector part of the axis times half
  // the rotation angle. It expects a unit quaternion.
  CVQuaternion Log() const;
  // Needs a non-zero quaternion, since each component is divided by the length.
  void Normalize();
};

// Angle in radians between two vectors.
float AngleBetween(const _VPointF3& a, const _VPointF3& b);
// v turned by angle about an axis at right angles to v; with a zero axis the
// axis is chosen, then spun about v by a random angle (rand()).
_VPointF3 RandomRotate(const _VPointF3& v, float angle, const _VPointF3& axis);

// Four float channels, where 0 to 1 maps to the bytes 0 to 255. Nothing keeps the values within
// that range.
class CVColorF {
 public:
  float r;
  float g;
  float b;
  float a;

  CVColorF() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
  CVColorF(float cr, float cg, float cb, float ca) : r(cr), g(cg), b(cb), a(ca) {}

  // Packed forms, named by their bytes from the most significant down.
  uint32_t ToRGBA() const;
  uint32_t ToARGB() const;
  uint32_t ToBGRA() const;
  uint32_t ToABGR() const;
  // The From functions overwrite all four channels and return the object for chaining. Reading
  // must use the same byte order as packing: 0xFF000000 is opaque black as ARGB but transparent
  // red as RGBA.
  CVColorF& FromRGBA(uint32_t v);
  CVColorF& FromARGB(uint32_t v);
  CVColorF& FromBGRA(uint32_t v);
  CVColorF& FromABGR(uint32_t v);

  // An exact float comparison, so a colour that went through a packed form may no longer equal the
  // original.
  bool operator==(const CVColorF& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const CVColorF& c) const { return !(*this == c); }
};

}  // namespace _zenmo_vi
