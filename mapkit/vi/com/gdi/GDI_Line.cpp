// Lines of the software drawing library: antialiased one-pixel lines,
// dotted lines and wide lines filled as outline polygons.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/GDIInternal.h"

namespace _zenmo_vi {

namespace {

// Draws lines by two routes, chosen by the pen's style and width. Thin and dotted lines are
// shifted by the context's origin, clipped to the bitmap and walked one pixel at a time, with each
// drawn step's weight shared between two neighbouring pixels. Wide lines become a closed outline
// in 1/256 pixel that is handed to the polygon filler. The move and line-to calls share the
// current position stored in the context.
int Outcode(int64_t x, int64_t y, const _VPoint& tl, const _VPoint& br) {
  int code = 0;
  // The rectangle's edges count as inside, so x equal to br.x sets no bit. A point both left and
  // above gets 1 | 8 = 9.
  if (x < tl.x) code = 1;
  else if (x > br.x) code = 2;
  if (y < tl.y) code |= 8;
  else if (y > br.y) code |= 4;
  return code;
}

// Mixes colour into a pixel with weight w of 1024, alpha 255.
void Mix1024(GDIContext* dc, int x, int y, uint32_t color, int w) {
  // This test is needed even after clipping: the clipped line may still lie on x == width or y ==
  // height, and the second pixel of a step can fall outside. It also applies the context's clip
  // rectangle.
  if (w <= 0 || !gdi::Drawable(dc, x, y)) return;
  if (w > 1024) w = 1024;
  uint32_t* p = gdi::PixelRow(dc->bitmap, y) + x;
  uint32_t out = 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    const uint32_t c = (color >> s) & 0xFF, o = (*p >> s) & 0xFF;
    out |= (((static_cast<uint32_t>(w) * c + static_cast<uint32_t>(1024 - w) * o) / 1024) & 0xFF) << s;
  }
  *p = out;
}

// The one-pixel walk; every `every`-th step is drawn.
int WalkLine(GDIContext* dc, int x0, int y0, int x1, int y1, uint32_t color, int every) {
  if (!dc || !dc->bitmap || !dc->bitmap->bits || dc->bitmap->bitsPerPixel != 32) return 0;
  const GDIBitmap* b = dc->bitmap;
  _VPoint a{VAdd32(x0, dc->originX), VAdd32(y0, dc->originY)};
  _VPoint c{VAdd32(x1, dc->originX), VAdd32(y1, dc->originY)};
  _VPoint p0, p1;
  // Clipping first bounds the number of steps by the bitmap's size, however far away the end
  // points are.
  if (!GDIClipLineToRect({0, 0}, {b->width, b->height}, a, c, &p0, &p1)) return 0;
  // After the swap x never decreases, so an x-major walk always runs to the right.
  if (p1.x < p0.x) std::swap(p0, p1);
  const int64_t dx = static_cast<int64_t>(p1.x) - p0.x, dy = static_cast<int64_t>(p1.y) - p0.y;
  const bool xMajor = std::llabs(dy) <= dx;
  const int64_t steps = (xMajor ? dx : std::llabs(dy)) + 1;
  const int64_t minorDiff = xMajor ? dy : dx;
  const int dir = minorDiff < 0 ? -1 : 1;
  // Minor movement per step in 1/1024 pixel. From (0,0) to (4,2) it is 1024 * 2 / 4 = 512. A
  // single point has one step and would otherwise divide by zero.
  const int64_t slope = steps > 1 ? 1024 * std::llabs(minorDiff) / (steps - 1) : 0;
  const int majorDir = xMajor ? 1 : (dy < 0 ? -1 : 1);
  int64_t major = xMajor ? p0.x : p0.y;
  int64_t minor = xMajor ? p0.y : p0.x;
  // f is the position within the minor pixel and 512 is its centre. In the example above step 0
  // draws row 0 at full weight, step 1 has f = 0 and gives rows 0 and 1 512 each, and step 2 draws
  // row 1 in full.
  int64_t f = 512;
  for (int64_t i = 0; i < steps; ++i) {
    // Skipped steps still advance the position below. Counting starts at the clipped end, so
    // clipping shifts the dot pattern.
    if (i % every == 0) {
      const int w = 1024 - static_cast<int>(std::llabs(f - 512));
      auto plot = [&](int64_t mn, int weight) {
        if (xMajor) Mix1024(dc, static_cast<int>(major), static_cast<int>(mn), color, weight);
        else Mix1024(dc, static_cast<int>(mn), static_cast<int>(major), color, weight);
      };
      plot(minor, w);
      if (f > 512) plot(minor + dir, static_cast<int>(f - 512));
      else if (f < 512) plot(minor - dir, static_cast<int>(512 - f));
    }
    major += majorDir;
    f += slope;
    while (f >= 1024) {
      f -= 1024;
      minor += dir;
    }
  }
  return 1;
}

// A point or offset in 1/256 pixel, kept in 64 bits so that the products below have room.
struct Fix {
  int64_t x, y;
};

// Offset of length h (1/256 pixel) along the segment direction (dx, dy).
Fix SegmentOffset(int64_t dx, int64_t dy, int64_t h) {
  // Normalises by the larger component to stay in integers: k is the slope and n the length, both
  // times 256. Direction (3, 4) with h = 1280 gives k = 192, n = 320 and the offset (768, 1024),
  // which is 3 and 4 pixels. A zero direction yields (h, 0) instead of a division by zero.
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t M = std::max<int64_t>(std::llabs(xMajor ? dx : dy), 1);
  const int64_t m = std::llabs(xMajor ? dy : dx);
  const int64_t k = 256 * m / M;
  const int64_t n = std::max<int64_t>(static_cast<int64_t>(std::sqrt(static_cast<double>(k * k + 65536))), 1);
  const int64_t major = h * 256 / n, minor = k * h / n;
  const int64_t mj = (xMajor ? dx : dy) < 0 ? -major : major;
  const int64_t mn = (xMajor ? dy : dx) < 0 ? -minor : minor;
  return xMajor ? Fix{mj, mn} : Fix{mn, mj};
}

// Outline of the wide polyline through points (24.8), half width h in
// 1/256 pixel, filled by the non-zero rule.
int ThickOutline(GDIContext* dc, const std::vector<Fix>& pts, int64_t h, uint32_t color, int alpha) {
  // A line with fewer than two distinct points has no direction; it draws nothing and still counts
  // as success.
  if (pts.size() < 2) return 1;
  const size_t n = pts.size();
  std::vector<Fix> off(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) off[i] = SegmentOffset(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y, h);
  std::vector<_VPoint> out;
  auto put = [&](const Fix& p, int64_t ox, int64_t oy) {
    out.push_back({gdi::Trunc32(static_cast<double>(p.x + ox)), gdi::Trunc32(static_cast<double>(p.y + oy))});
  };
  // Approximates a round end with five points; 181/256 is about the cosine of 45 degrees. The
  // start cap ends on the side where the forward loop continues, and the end cap finishes on the
  // side of the backward loop, so the outline closes without crossing.
  auto cap = [&](const Fix& p, const Fix& o, bool start) {
    const int64_t u = start ? -o.x : o.x, t = start ? -o.y : o.y;  // outward direction
    // From one side round the end to the other: side, 45 degrees, tip,
    // 45 degrees, other side.
    put(p, -t, u);
    put(p, (u - t) * 181 / 256, (t + u) * 181 / 256);
    put(p, u, t);
    put(p, (u + t) * 181 / 256, (t - u) * 181 / 256);
    put(p, t, -u);
  };
  cap(pts[0], off[0], true);
  // Each inner point gets one corner from the segment before it and one from the segment after it,
  // which makes a bevelled joint.
  for (size_t i = 1; i + 1 < n; ++i) {
    put(pts[i], -off[i - 1].y, off[i - 1].x);
    put(pts[i], -off[i].y, off[i].x);
  }
  cap(pts[n - 1], off[n - 2], false);
  // Stopping at 1 keeps the unsigned index from wrapping below zero.
  for (size_t i = n - 2; i >= 1; --i) {
    put(pts[i], off[i].y, -off[i].x);
    put(pts[i], off[i - 1].y, -off[i - 1].x);
  }
  GDIFillPolygon(dc, out.data(), static_cast<int>(out.size()), color, alpha);
  return 1;
}

}  // namespace

// Moves an outside end onto one rectangle edge at a time until both ends are inside. The outputs
// may be null and are written only on success. With the rectangle (0,0)-(100,100), the line
// (-50,0)-(50,50) starts at (0,25) after clipping.
int GDIClipLineToRect(_VPoint topLeft, _VPoint bottomRight, _VPoint p0, _VPoint p1, _VPoint* out0,
                      _VPoint* out1) {
  int64_t x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
  int c0 = Outcode(x0, y0, topLeft, bottomRight), c1 = Outcode(x1, y1, topLeft, bottomRight);
  const int64_t ddx = x1 - x0, ddy = y1 - y0;
  const bool integer = std::llabs(ddy) <= 2046;
  // Slope with 20 fraction bits. For a vertical line the large substitute makes x_at add 0 in the
  // integer branch, so x is unchanged.
  const int64_t islope = ddx != 0 ? (ddy * (int64_t{1} << 20)) / ddx : 0xEFFFFFFF;
  const float fslope = static_cast<float>(ddy) / (ddx != 0 ? static_cast<float>(ddx) : 1e-6f);
  for (int crossings = 0;; ++crossings) {
    if (c0 == 0 && c1 == 0) break;
    // A shared outside bit means the whole line lies beyond one edge. The crossing limit
    // guarantees that the loop ends.
    if ((c0 & c1) || crossings == 4) return 0;
    const bool first = c0 != 0;
    const int c = first ? c0 : c1;
    int64_t x, y;
    auto y_at = [&](int64_t bx) {
      // A slope that rounds to 0 goes to the float branch, as x_at would otherwise divide by it.
      if (integer && islope != 0) return y0 + (((bx - x0) * islope) >> 20);
      return y0 + static_cast<int64_t>(gdi::Trunc32(fslope * static_cast<float>(bx - x0)));
    };
    auto x_at = [&](int64_t by) {
      if (integer && islope != 0) return x0 + ((by - y0) * (int64_t{1} << 20)) / islope;
      return x0 + static_cast<int64_t>(gdi::Trunc32(static_cast<float>(by - y0) / fslope));
    };
    if (c & 1) { x = topLeft.x; y = y_at(x); }
    else if (c & 2) { x = bottomRight.x; y = y_at(x); }
    else if (c & 8) { y = topLeft.y; x = x_at(y); }
    else { y = bottomRight.y; x = x_at(y); }
    if (first) {
      x0 = x; y0 = y;
      c0 = Outcode(x0, y0, topLeft, bottomRight);
    } else {
      x1 = x; y1 = y;
      c1 = Outcode(x1, y1, topLeft, bottomRight);
    }
  }
  if (out0) *out0 = {static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
  if (out1) *out1 = {static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
  return 1;
}

int GDIDrawThinLine(GDIContext* dc, int x0, int y0, int x1, int y1, uint32_t color) {
  return WalkLine(dc, x0, y0, x1, y1, color, 1);
}

int GDIDrawDottedLine(GDIContext* dc, int x0, int y0, int x1, int y1, uint32_t color) {
  return WalkLine(dc, x0, y0, x1, y1, color, 3);
}

int GDIDrawThickPolyline(GDIContext* dc, const _VPoint* points, int count, int alpha) {
  if (!dc || !dc->pen || !points || count < 1) return 0;
  std::vector<Fix> pts;
  for (int i = 0; i < count; ++i) {
    // Repeated points are dropped, because a segment of zero length has no direction from which to
    // offset.
    if (i > 0 && points[i].x == points[i - 1].x && points[i].y == points[i - 1].y) continue;
    pts.push_back({static_cast<int64_t>(points[i].x) * 256, static_cast<int64_t>(points[i].y) * 256});
  }
  // Half the width is rounded up to whole pixels: widths 3 and 4 both give 2 pixels, or 512.
  const int64_t h = static_cast<int64_t>((dc->pen->width + 1) / 2) * 256;
  return ThickOutline(dc, pts, h, dc->pen->color, alpha);
}

// Takes points already in 1/256 pixel and ignores the pen. Its half width is exact: width 3 gives
// 384, or 1.5 pixels.
int GDIDrawThickPolylineFixed(GDIContext* dc, const _VPoint* points, int count, int width, uint32_t color,
                              int alpha) {
  if (!dc || !points || count < 1) return 0;
  std::vector<Fix> pts;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && points[i].x == points[i - 1].x && points[i].y == points[i - 1].y) continue;
    pts.push_back({points[i].x, points[i].y});
  }
  const int64_t h = static_cast<int64_t>(width) * 128;
  return ThickOutline(dc, pts, h, color, alpha);
}

// Returns the previous position, or (-1, -1) for a null context.
CVPoint GDIMoveTo(GDIContext* dc, int x, int y) {
  if (!dc) return CVPoint(-1, -1);
  const CVPoint previous(dc->curX, dc->curY);
  dc->curX = x;
  dc->curY = y;
  return previous;
}

CVPoint GDIMoveToPt(GDIContext* dc, uint32_t packedPoint) {
  const CVPoint p(packedPoint);
  return GDIMoveTo(dc, p.x, p.y);
}

// Dotted style is tested before width, so dotted lines are one pixel wide whatever the pen's
// width. alpha reaches only the wide route.
int GDIDrawLine(GDIContext* dc, int x0, int y0, int x1, int y1, int alpha) {
  if (!dc || !dc->pen) return 0;
  const GDIPen* pen = dc->pen;
  if (pen->width == 0) return 0;
  if (pen->style == 2) return GDIDrawDottedLine(dc, x0, y0, x1, y1, pen->color) ? 1 : 0;
  if (pen->style != 0) return 0;
  if (pen->width == 1) return GDIDrawThinLine(dc, x0, y0, x1, y1, pen->color) ? 1 : 0;
  const _VPoint two[2] = {{x0, y0}, {x1, y1}};
  return GDIDrawThickPolyline(dc, two, 2, alpha);
}

int GDILineTo(GDIContext* dc, int x, int y) {
  if (!dc) return 0;
  // The position moves only when drawing reports success, so a thin line wholly outside the bitmap
  // leaves it where it was.
  if (!GDIDrawLine(dc, dc->curX, dc->curY, x, y, 255)) return 0;
  dc->curX = x;
  dc->curY = y;
  return 1;
}

int GDILineToPt(GDIContext* dc, uint32_t packedPoint) {
  const CVPoint p(packedPoint);
  return GDILineTo(dc, p.x, p.y);
}

int GDIPolyline(GDIContext* dc, const _VPoint* points, int count, int alpha) {
  if (!dc || !dc->pen || !points || count < 2) return 0;
  // A wide polyline is passed on whole so that its joints belong to one outline. Thin pieces are
  // drawn separately, and one that misses the bitmap does not stop the rest.
  if (dc->pen->width > 1) return GDIDrawThickPolyline(dc, points, count, alpha);
  for (int i = 0; i + 1 < count; ++i)
    GDIDrawThinLine(dc, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, dc->pen->color);
  return 1;
}

}  // namespace _zenmo_vi
