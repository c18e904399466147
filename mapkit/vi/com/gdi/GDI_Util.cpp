// Clipping and rectangle arithmetic of the software drawing library.
#include <algorithm>
#include <cstdint>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/GDIInternal.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {

using gdi::RoundAway;
using gdi::ToFixed;

namespace {

// Cuts segments, polylines, rectangles and blit areas to given bounds, keeping no state between
// calls. Outcode tells on which sides of a rectangle a point lies, and GDIClipSegment uses it to
// pull the ends of a segment to the border step by step. The polyline functions run that over each
// pair of neighbouring points in 24.8. The blit helpers trim source and destination together, so
// that the pixels still match.
int Outcode(const CVRect& r, int64_t x, int64_t y) {
  int code = 0;
  // Bits are 1 left, 2 right, 8 above and 4 below, and the border itself counts as inside. For a
  // rectangle from 0 to 10, the point (12, -3) gives 2 | 8 = 10.
  if (x < r.left) code = 1;
  else if (x > r.right) code = 2;
  if (y < r.top) code |= 8;
  else if (y > r.bottom) code |= 4;
  return code;
}

}  // namespace

void GDIOutcode(const CVRect& rect, const _VPoint& p, int* out) {
  if (out) *out = Outcode(rect, p.x, p.y);
}

void GDIOutcodeF(_VPoint topLeft, _VPoint bottomRight, float x, float y, int* out) {
  if (!out) return;
  int code = 0;
  // A NaN coordinate fails both comparisons and so counts as inside on its axis.
  if (x < topLeft.x) code = 1;
  else if (x > bottomRight.x) code = 2;
  if (y < topLeft.y) code |= 8;
  else if (y > bottomRight.y) code |= 4;
  *out = code;
}

int GDIClipSegment(const CVRect& rect, _VPoint p0, _VPoint p1, _VPoint* outStart, _VPoint* outEnd) {
  int c0 = Outcode(rect, p0.x, p0.y), c1 = Outcode(rect, p1.x, p1.y);
  // Each pass puts one end on a boundary; rounding may need a few more, a
  // bound keeps degenerate input from looping.
  for (int pass = 0; pass < 16; ++pass) {
    if (c0 == 0 && c1 == 0) {
      if (outStart) *outStart = p0;
      if (outEnd) *outEnd = p1;
      return 1;
    }
    // A shared bit puts both ends beyond the same side, so nothing is visible. Past this test the
    // ends differ on the axis being cut, so the divisions by dx or dy below are not by zero.
    if (c0 & c1) return 0;
    const bool first = c0 != 0;
    const int c = first ? c0 : c1;
    const float dx = static_cast<float>(static_cast<int64_t>(p1.x) - p0.x);
    const float dy = static_cast<float>(static_cast<int64_t>(p1.y) - p0.y);
    int32_t x, y;
    if (c & 1) {
      x = rect.left;
      // For a rectangle from 0 to 10, the segment (-10, 0) to (10, 10) has dx 20 and dy 10, and
      // its start moves to (0, 0 + 10 * 10 / 20) = (0, 5).
      y = VAdd32(p0.y, RoundAway(dy * static_cast<float>(static_cast<int64_t>(rect.left) - p0.x) / dx));
    } else if (c & 2) {
      x = rect.right;
      y = VAdd32(p0.y, RoundAway(dy * static_cast<float>(static_cast<int64_t>(rect.right) - p0.x) / dx));
    } else if (c & 8) {
      y = rect.top;
      x = VAdd32(p0.x, RoundAway(dx * static_cast<float>(static_cast<int64_t>(rect.top) - p0.y) / dy));
    } else {
      y = rect.bottom;
      x = VAdd32(p0.x, RoundAway(dx * static_cast<float>(static_cast<int64_t>(rect.bottom) - p0.y) / dy));
    }
    if (first) {
      p0 = {x, y};
      c0 = Outcode(rect, x, y);
    } else {
      p1 = {x, y};
      c1 = Outcode(rect, x, y);
    }
  }
  return 0;
}

namespace {

int ClipPolylineInto(_VPoint topLeft, _VPoint bottomRight, _VPoint* points, _VPoint* out, int count) {
  const CVRect rect(ToFixed(topLeft.x), ToFixed(topLeft.y), ToFixed(bottomRight.x), ToFixed(bottomRight.y));
  for (int i = 0; i < count; ++i) {
    // The caller's array is converted in place and holds 24.8 values afterwards.
    points[i].x = ToFixed(points[i].x);
    points[i].y = ToFixed(points[i].y);
  }
  if (count < 2) return 0;
  int n = 0;
  bool visible = false;
  for (int i = 0; i + 1 < count; ++i) {
    // A visible segment writes both its ends, so a joint between two visible ones appears twice,
    // and out needs room for 2 * (count - 1) points.
    if (GDIClipSegment(rect, points[i], points[i + 1], &out[n], &out[n + 1])) {
      for (int k = n; k < n + 2; ++k) {
        out[k].x >>= 8;
        out[k].y >>= 8;
      }
      n += 2;
      visible = true;
    } else if (!(n > 0 && out[n - 1].x == -1 && out[n - 1].y == -1)) {
      // A run of hidden segments leaves a single (-1, -1) as a break: visible, hidden, hidden
      // gives two points and one marker, and n is 3.
      out[n++] = {-1, -1};
    }
  }
  return visible ? n : 0;
}

}  // namespace

int GDIClipPolyline(_VPoint topLeft, _VPoint bottomRight, _VPoint* points, _VPoint* out, int count) {
  if (!points || !out || count <= 0) return 0;
  return ClipPolylineInto(topLeft, bottomRight, points, out, count);
}

int GDIClipPolylineAlloc(_VPoint topLeft, _VPoint bottomRight, _VPoint* points, _VPoint** outPtr, int count) {
  if (!points || !outPtr || count <= 0) return 0;
  // Keeps the byte count 2 * count * sizeof(_VPoint) within int.
  if (count > (0x7FFFFFFF / 2) / static_cast<int>(sizeof(_VPoint))) return 0;
  auto* out = static_cast<_VPoint*>(CVMem::Allocate(2 * count * static_cast<int>(sizeof(_VPoint)), __FILE__, __LINE__));
  if (!out) return 0;
  const int n = ClipPolylineInto(topLeft, bottomRight, points, out, count);
  // With nothing visible the buffer is freed and *outPtr stays untouched; otherwise the caller
  // takes over the buffer.
  if (n == 0) {
    CVMem::Deallocate(out);
    return 0;
  }
  *outPtr = out;
  return n;
}

int GDIIntersectRect(CVRect* out, const CVRect& a, const CVRect& b) {
  const int l = std::max(a.left, b.left), t = std::max(a.top, b.top);
  const int r = std::min(a.right, b.right), bo = std::min(a.bottom, b.bottom);
  // Rectangles that only touch still count as meeting: 0 to 10 and 10 to 20 give an empty result
  // from 10 to 10 and return 1.
  if (l > r || t > bo) return 0;
  if (out) *out = CVRect(l, t, r, bo);
  return 1;
}

int GDIBlitRects(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int& dx, int& dy, int& sx, int& sy,
                 int& w, int& h) {
  int64_t x0 = dx, y0 = dy, x1 = sx, y1 = sy, ww = w, hh = h;
  // Starts left of or above 0 move the other rectangle by the same amount.
  if (x0 < 0) { x1 -= x0; ww += x0; x0 = 0; }
  if (y0 < 0) { y1 -= y0; hh += y0; y0 = 0; }
  if (x1 < 0) { x0 -= x1; ww += x1; x1 = 0; }
  if (y1 < 0) { y0 -= y1; hh += y1; y1 = 0; }
  ww = std::min({ww, static_cast<int64_t>(dstWidth) - x0, static_cast<int64_t>(srcWidth) - x1});
  hh = std::min({hh, static_cast<int64_t>(dstHeight) - y0, static_cast<int64_t>(srcHeight) - y1});
  // The references are written only after this test, so a return of 0 leaves them unchanged.
  if (ww <= 0 || hh <= 0) return 0;
  dx = static_cast<int>(x0);
  dy = static_cast<int>(y0);
  sx = static_cast<int>(x1);
  sy = static_cast<int>(y1);
  w = static_cast<int>(ww);
  h = static_cast<int>(hh);
  return 1;
}

namespace {

// Clips one axis of a stretched blit: the destination span [d, d + dl) to
// [0, dmax) and the source span [s, s + sl) to [0, smax), cutting the other
// span in proportion.
bool ClipStretchAxis(int64_t dmax, int64_t smax, int64_t& d, int64_t& dl, int64_t& s, int64_t& sl) {
  if (dl <= 0 || sl <= 0) return false;
  // The original lengths fix the scale for the four cuts below. With d -10, dl 100 and sl 50, the
  // first cut takes 10 from the destination and 10 * 50 / 100 = 5 from the source, leaving 90 and
  // 45.
  const int64_t d0 = dl, s0 = sl;
  if (d < 0) {
    const int64_t cut = -d, scut = cut * s0 / d0;
    d = 0; dl -= cut; s += scut; sl -= scut;
  }
  if (d + dl > dmax) {
    const int64_t cut = d + dl - dmax;
    dl -= cut; sl -= cut * s0 / d0;
  }
  if (s < 0) {
    const int64_t cut = -s, dcut = cut * d0 / s0;
    s = 0; sl -= cut; d += dcut; dl -= dcut;
  }
  if (s + sl > smax) {
    const int64_t cut = s + sl - smax;
    sl -= cut; dl -= cut * d0 / s0;
  }
  return dl > 0 && sl > 0;
}

}  // namespace

int GDIStretchBlitRects(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int& dx, int& dy, int& dw,
                        int& dh, int& sx, int& sy, int& sw, int& sh) {
  // Works on 64-bit copies, so the caller's values change only if both axes keep something.
  int64_t x = dx, y = dy, w = dw, h = dh, x1 = sx, y1 = sy, w1 = sw, h1 = sh;
  if (!ClipStretchAxis(dstWidth, srcWidth, x, w, x1, w1)) return 0;
  if (!ClipStretchAxis(dstHeight, srcHeight, y, h, y1, h1)) return 0;
  dx = static_cast<int>(x); dy = static_cast<int>(y); dw = static_cast<int>(w); dh = static_cast<int>(h);
  sx = static_cast<int>(x1); sy = static_cast<int>(y1); sw = static_cast<int>(w1); sh = static_cast<int>(h1);
  return 1;
}

}  // namespace _zenmo_vi
