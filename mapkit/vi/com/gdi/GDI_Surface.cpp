// Antialiased polygon filler (24.8 fixed point, exact area coverage per
// pixel, non-zero rule), ellipses, rounded rectangles and the polygon
// clipper of the software drawing library.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/GDIInternal.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {

using gdi::RoundAway;

namespace {

// Fills polygons with smooth edges and builds ellipses and rounded rectangles on top of that. The
// shape functions produce 24.8 corner points for GDIFillPolygon, which clips each edge into an
// EdgeStore that lives for one fill. It then sweeps the rows downwards: RowPiece turns the edges
// active in a row into Cells, and their running sum from left to right gives the coverage that
// PutPixel blends. GDIClipPolygon stands apart and cuts a polygon to a rectangle, returning a new
// array.
struct FillEdge {
  int64_t x0, y0, x1, y1;  // 24.8, in drawing direction
  int firstRow, lastRow;
};

// Trace of an edge through one pixel of a row. cover is the height crossed in 1/256 of a row,
// positive downwards; area is cover times twice the mean x inside the pixel, which measures the
// part left of the edge. Cells may share an x and are summed in the sweep.
struct Cell {
  int x;
  int cover;
  int area;
};

// Edges of one fill, bucketed by their first row.
class EdgeStore {
 public:
  EdgeStore(int rowTop, int rows) : rowTop_(rowTop), buckets_(rows) {}

  // Records a piece that already lies inside the clip rectangle.
  void Add(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (y0 == y1) return;  // horizontal: no cover
    FillEdge e{x0, y0, x1, y1, 0, 0};
    const int64_t ymin = std::min(y0, y1), ymax = std::max(y0, y1);
    e.firstRow = static_cast<int>(ymin >> 8);
    // The lower end is exclusive: an edge from y 0 to 256 belongs to row 0 alone, as (256 - 1) >>
    // 8 is 0.
    e.lastRow = static_cast<int>((ymax - 1) >> 8);
    const int b = e.firstRow - rowTop_;
    if (b < 0 || b >= static_cast<int>(buckets_.size())) return;
    // Buckets hold indices because edges_ moves its elements when it grows, which would break
    // pointers.
    buckets_[b].push_back(edges_.size());
    edges_.push_back(e);
  }

  const std::vector<size_t>& StartingAt(int row) const { return buckets_[row - rowTop_]; }
  const FillEdge& Edge(size_t i) const { return edges_[i]; }

 private:
  int rowTop_;
  std::vector<std::vector<size_t>> buckets_;
  std::vector<FillEdge> edges_;
};

// Clips one edge to the rectangle: parts above or below are dropped, parts
// left or right become vertical edges on that side.
void ClipEdge(EdgeStore& store, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t cl, int64_t ct,
              int64_t cr, int64_t cb) {
  if (y0 == y1) return;
  if ((y0 <= ct && y1 <= ct) || (y0 >= cb && y1 >= cb)) return;
  auto cross_y = [&](int64_t yb) {
    return x0 + RoundAway(static_cast<float>(x1 - x0) * static_cast<float>(yb - y0) / static_cast<float>(y1 - y0));
  };
  int64_t ax = x0, ay = y0, bx = x1, by = y1;
  // Parts above or below add no cover to a visible row and can go. Parts to the left cannot: cover
  // is summed from left to right, so an edge beyond the left side still decides whether the
  // visible pixels after it are filled.
  if (ay < ct) { ax = cross_y(ct); ay = ct; }
  else if (ay > cb) { ax = cross_y(cb); ay = cb; }
  if (by < ct) { bx = cross_y(ct); by = ct; }
  else if (by > cb) { bx = cross_y(cb); by = cb; }
  // Split where the piece crosses the left and right sides.
  int64_t px[4] = {ax, 0, 0, 0}, py[4] = {ay, 0, 0, 0};
  int n = 1;
  const int64_t sides[2] = {cl, cr};
  struct Cut { float t; int64_t x, y; } cuts[2];
  int ncuts = 0;
  for (int64_t side : sides) {
    if ((ax < side && bx > side) || (ax > side && bx < side)) {
      const float t = static_cast<float>(side - ax) / static_cast<float>(bx - ax);
      const int64_t y = ay + RoundAway(static_cast<float>(by - ay) * static_cast<float>(side - ax) /
                                       static_cast<float>(bx - ax));
      cuts[ncuts++] = {t, side, y};
    }
  }
  // The left side is tested first, but an edge drawn leftwards meets the right side first.
  if (ncuts == 2 && cuts[1].t < cuts[0].t) std::swap(cuts[0], cuts[1]);
  for (int i = 0; i < ncuts; ++i) {
    px[n] = cuts[i].x;
    py[n] = cuts[i].y;
    ++n;
  }
  px[n] = bx;
  py[n] = by;
  ++n;
  for (int i = 0; i + 1 < n; ++i) {
    // Clamping makes an outer piece vertical. With cl 0 and cr 2560, the edge (-512, 0) to (512,
    // 1024) is cut at (0, 512): its first half becomes (0, 0) to (0, 512) and its second half is
    // kept.
    store.Add(std::clamp(px[i], cl, cr), py[i], std::clamp(px[i + 1], cl, cr), py[i + 1]);
  }
}

void AddCell(std::vector<Cell>& cells, int x, int cover, int area) {
  if (cover == 0 && area == 0) return;
  cells.push_back({x, cover, area});
}

// Cells of a piece inside one row: x in 24.8, y as 0..256 within the row.
void RowPiece(std::vector<Cell>& cells, int64_t x1, int y1, int64_t x2, int y2) {
  if (y1 == y2) return;
  const int ex1 = static_cast<int>(x1 >> 8), ex2 = static_cast<int>(x2 >> 8);
  const int fx1 = static_cast<int>(x1 & 255), fx2 = static_cast<int>(x2 & 255);
  if (ex1 == ex2) {
    // The sum fx1 + fx2 is twice the mean x. A vertical edge through the middle of a pixel over
    // the full row gives cover 256 and area 256 * 256 = 65536.
    AddCell(cells, ex1, y2 - y1, (fx1 + fx2) * (y2 - y1));
    return;
  }
  // p / dx is the height covered until the edge leaves its first pixel, through the right border
  // (first is 256) or, going left, through the left one (first is 0).
  int64_t p = static_cast<int64_t>(256 - fx1) * (y2 - y1);
  int first = 256, incr = 1;
  int64_t dx = x2 - x1;
  if (dx < 0) {
    p = static_cast<int64_t>(fx1) * (y2 - y1);
    first = 0;
    incr = -1;
    dx = -dx;
  }
  int64_t delta = p / dx, mod = p % dx;
  // C++ division truncates towards zero; this makes it a floor for upward pieces, with mod from 0
  // to dx - 1.
  if (mod < 0) { --delta; mod += dx; }
  AddCell(cells, ex1, static_cast<int>(delta), static_cast<int>((fx1 + first) * delta));
  int ex = ex1 + incr;
  int64_t y = y1 + delta;
  if (ex != ex2) {
    p = 256 * (y2 - y + delta);
    int64_t lift = p / dx, rem = p % dx;
    if (rem < 0) { --lift; rem += dx; }
    // Remainders are carried from pixel to pixel, and mod stays negative until one more unit is
    // due, so no height is lost. A piece from x 0 to 768 over a full row has lift 85 and rem 256
    // and yields heights 85, 85 and 86, in all 256.
    mod -= dx;
    while (ex != ex2) {
      delta = lift;
      mod += rem;
      if (mod >= 0) { mod -= dx; ++delta; }
      AddCell(cells, ex, static_cast<int>(delta), static_cast<int>(256 * delta));
      y += delta;
      ex += incr;
    }
  }
  // The last pixel takes the height left over, so the covers add up to y2 - y1.
  delta = y2 - y;
  AddCell(cells, ex2, static_cast<int>(delta), static_cast<int>((fx2 + 256 - first) * delta));
}

// x of the edge at height y (24.8), exact to the floor.
int64_t EdgeX(const FillEdge& e, int64_t y) {
  if (y == e.y0) return e.x0;
  if (y == e.y1) return e.x1;
  const int64_t num = (e.x1 - e.x0) * (y - e.y0);
  const int64_t den = e.y1 - e.y0;
  int64_t q = num / den;
  // Truncation rounds a negative quotient up; the floor of -7 / 2 is -4, not -3.
  if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
  return e.x0 + q;
}

void PutPixel(uint32_t* p, uint32_t color, int coverage, int alpha) {
  // Coverage scaled by alpha and floored: alpha 100 with coverage 128 gives 50. A weight of 0
  // leaves the pixel alone, and 255 writes color without a blend.
  const int w = static_cast<int>(std::floor(static_cast<float>(alpha) / 255.0f * static_cast<float>(coverage)));
  if (w <= 0) return;
  if (w >= 255) *p = color;
  else *p = gdi::Blend8(color, *p, static_cast<uint32_t>(w));
}

}  // namespace

// Takes points in 24.8 bitmap coordinates, without adding the context's origin, and joins the last
// point to the first. Returns 0 for unusable input or when the bounding box misses the clip, and 1
// otherwise, even if the bitmap is not 32-bit and stays unpainted.
int GDIFillPolygon(GDIContext* dc, const _VPoint* points, int count, uint32_t color, int alpha) {
  if (!dc || !dc->bitmap || !dc->bitmap->bits || !points || count < 3) return 0;
  GDIBitmap* bmp = dc->bitmap;
  // The clip rectangle, held inside the bitmap.
  const int clipL = std::max(dc->clipLeft, 0), clipT = std::max(dc->clipTop, 0);
  const int clipR = std::min(dc->clipRight, static_cast<int>(bmp->width));
  const int clipB = std::min(dc->clipBottom, static_cast<int>(bmp->height));
  if (clipL >= clipR || clipT >= clipB) return 0;
  const int64_t cl = static_cast<int64_t>(clipL) * 256, ct = static_cast<int64_t>(clipT) * 256;
  const int64_t cr = static_cast<int64_t>(clipR) * 256, cb = static_cast<int64_t>(clipB) * 256;
  int64_t minx = points[0].x, maxx = minx, miny = points[0].y, maxy = miny;
  for (int i = 1; i < count; ++i) {
    minx = std::min<int64_t>(minx, points[i].x);
    maxx = std::max<int64_t>(maxx, points[i].x);
    miny = std::min<int64_t>(miny, points[i].y);
    maxy = std::max<int64_t>(maxy, points[i].y);
  }
  if (maxx < cl || minx > cr || maxy < ct || miny > cb) return 0;
  const int rowTop = static_cast<int>(std::max(miny, ct) >> 8);
  // The value cb >> 8 is one past the last row, hence the limit clipB - 1.
  const int rowBottom = static_cast<int>(std::min<int64_t>(std::min(maxy, cb) >> 8, clipB - 1));
  if (rowBottom < rowTop) return 1;
  if (bmp->bitsPerPixel != 32) return 1;

  EdgeStore store(rowTop, rowBottom - rowTop + 1);
  for (int i = 0; i < count; ++i) {
    const _VPoint& a = points[i];
    const _VPoint& b = points[(i + 1) % count];
    ClipEdge(store, a.x, a.y, b.x, b.y, cl, ct, cr, cb);
  }
  const int a8 = alpha & 0xFF;
  std::vector<size_t> active;
  std::vector<Cell> cells;
  for (int row = rowTop; row <= rowBottom; ++row) {
    for (size_t e : store.StartingAt(row)) active.push_back(e);
    cells.clear();
    const int64_t top = static_cast<int64_t>(row) * 256, bottom = top + 256;
    for (size_t i : active) {
      const FillEdge& e = store.Edge(i);
      int64_t ya, yb;
      if (e.y0 < e.y1) {
        ya = std::max(e.y0, top);
        yb = std::min(e.y1, bottom);
      } else {
        // An upward edge runs from its lower to its upper end, so its cover is negative and
        // cancels that of a downward edge.
        ya = std::min(e.y0, bottom);
        yb = std::max(e.y1, top);
      }
      RowPiece(cells, EdgeX(e, ya), static_cast<int>(ya - top), EdgeX(e, yb), static_cast<int>(yb - top));
    }
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.x < b.x; });
    uint32_t* line = gdi::PixelRow(bmp, row);
    int total = 0;
    for (size_t k = 0; k < cells.size();) {
      const int x = cells[k].x;
      int area = 0;
      while (k < cells.size() && cells[k].x == x) {
        total += cells[k].cover;
        area += cells[k].area;
        ++k;
      }
      // total counts the pixel as filled from its left border, and area takes back the part left
      // of the edges: cover 256 and area 65536 give (131072 - 65536) >> 9 = 128, half covered.
      // With abs and the cap, a winding of -1 or 2 fills like 1.
      const int c = std::min(std::abs(((total << 9) - area) >> 9), 255);
      if (x >= clipL && x < clipR && c > 0) PutPixel(line + x, color, c, a8);
      // No edge passes between two cells, so the coverage stays the same up to the next one.
      const int next = k < cells.size() ? cells[k].x : clipR;
      const int span = std::min(std::abs(total), 255);
      if (span > 0) {
        for (int xx = std::max(x + 1, clipL); xx < std::min(next, clipR); ++xx) PutPixel(line + xx, color, span, a8);
      }
    }
    // An edge kept beyond its last row would later hand RowPiece y values below 0.
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](size_t i) { return store.Edge(i).lastRow <= row; }),
                 active.end());
  }
  return 1;
}

int GDIPolygon(GDIContext* dc, const _VPoint* points, int count, int alpha) {
  if (!dc || !points || count < 3 || !dc->brush || !dc->pen) return 0;
  const bool nullBrush = dc->brush->style == 1, nullPen = dc->pen->style == 5;
  if (nullBrush && nullPen) return 0;
  std::vector<_VPoint> closed(points, points + count);
  if (!nullBrush) {
    std::vector<_VPoint> fixed(count);
    for (int i = 0; i < count; ++i) fixed[i] = {gdi::ToFixed(points[i].x), gdi::ToFixed(points[i].y)};
    GDIFillPolygon(dc, fixed.data(), count, dc->brush->color, alpha);
  }
  if (!nullPen) {
    // The repeated first point adds the closing line. Drawn after the fill, the outline stays on
    // top.
    closed.push_back(points[0]);
    GDIPolyline(dc, closed.data(), count + 1, alpha);
  }
  return 1;
}

int GDIEllipse(GDIContext* dc, int left, int top, int right, int bottom, int alpha) {
  if (!dc) return 0;
  // Sides may be swapped, and halves are cut to whole pixels: left 10 and right 21 give rx 5 and a
  // centre at 15.
  const int rx = std::abs(right - left) / 2, ry = std::abs(bottom - top) / 2;
  if (rx == 0 || ry == 0) return 0;
  const int64_t sx = static_cast<int64_t>(left) + right, sy = static_cast<int64_t>(top) + bottom;
  const int64_t cx = (sx >> 1) * 256, cy = (sy >> 1) * 256;
  const int n = std::clamp(rx + ry, 4, 500);
  std::vector<_VPoint> v(n + 1);
  for (int k = 0; k < n; ++k) {
    const float theta = static_cast<float>(k) * 2.0f * 3.1415927f / static_cast<float>(n);
    v[k] = {gdi::Trunc32(static_cast<double>(cx) + static_cast<double>(rx) * 256 * std::cos(theta)),
            gdi::Trunc32(static_cast<double>(cy) + static_cast<double>(ry) * 256 * std::sin(theta))};
  }
  v[n] = v[0];
  if (dc->brush) GDIFillPolygon(dc, v.data(), n, dc->brush->color, alpha & 0xFF);
  if (dc->pen && dc->pen->style != 5)
    GDIDrawThickPolylineFixed(dc, v.data(), n + 1, dc->pen->width, dc->pen->color, alpha);
  return 1;
}

int GDIRoundRect(GDIContext* dc, int left, int top, int right, int bottom, int radius, uint32_t fillColor,
                 int fillAlpha, uint64_t outline, uint32_t outlineColor, int outlineAlpha) {
  // The cap holds radius * 256 to 2^28, within 32-bit coordinates, and bounds the number of
  // corners.
  if (!dc || radius <= 0 || radius > 0x100000) return 0;
  const int n = std::max(2 * radius, 4);
  const int64_t cx = ((static_cast<int64_t>(left) + right) >> 1) * 256;
  const int64_t cy = ((static_cast<int64_t>(top) + bottom) >> 1) * 256;
  // tx and ty lead from the rectangle's centre to the centres of the corner arcs. Each quarter of
  // one circle is pushed outwards by them, and the polygon edges between the quarters form the
  // straight sides. For 0 to 100 with radius 10, tx is 40 pixels, so angle 0 lands at 50 + 10 + 40
  // = 100.
  const int64_t tx = (static_cast<int64_t>((right - left) / 2) - radius) * 256;
  const int64_t ty = (static_cast<int64_t>((bottom - top) / 2) - radius) * 256;
  std::vector<_VPoint> v(n + 1);
  for (int k = 0; k < n; ++k) {
    const float theta = static_cast<float>(k) * 2.0f * 3.1415927f / static_cast<float>(n);
    const int deg = static_cast<int>(static_cast<float>(k) / static_cast<float>(n) * 360.0f);
    const int64_t ox = (deg >= 90 && deg <= 269) ? -tx : tx;
    const int64_t oy = deg < 180 ? ty : -ty;
    v[k] = {gdi::Trunc32(static_cast<double>(cx) + static_cast<double>(radius) * 256 * std::cos(theta) + ox),
            gdi::Trunc32(static_cast<double>(cy) + static_cast<double>(radius) * 256 * std::sin(theta) + oy)};
  }
  v[n] = v[0];
  GDIFillPolygon(dc, v.data(), n, fillColor, fillAlpha);
  // The low half of outline switches the line on and the high half is its width:
  // 0x0000000300000001 draws it 3 wide.
  if (static_cast<uint32_t>(outline) != 0)
    GDIDrawThickPolylineFixed(dc, v.data(), n + 1, static_cast<int>(outline >> 32), outlineColor, outlineAlpha);
  return 1;
}

namespace {

// One Sutherland-Hodgman pass against a side: axis 0 keeps x, 1 keeps y;
// keepGreater keeps values >= bound, else <= bound.
std::vector<_VPoint> ClipPass(const std::vector<_VPoint>& in, int axis, bool keepGreater, int bound) {
  std::vector<_VPoint> out;
  const size_t n = in.size();
  auto coord = [&](const _VPoint& p) { return axis == 0 ? p.x : p.y; };
  auto inside = [&](const _VPoint& p) { return keepGreater ? coord(p) >= bound : coord(p) <= bound; };
  auto crossing = [&](const _VPoint& a, const _VPoint& b) {
    int64_t delta = static_cast<int64_t>(coord(b)) - coord(a);
    if (delta == 0) delta = 1;
    const int64_t oa = axis == 0 ? a.y : a.x, ob = axis == 0 ? b.y : b.x;
    // The product reaches about 2^75 for coordinates across the int range.
    const __int128 scaled = static_cast<__int128>(ob - oa) * 1024 * (static_cast<int64_t>(bound) - coord(a));
    // Rounds to the nearest unit through 10 extra bits: from (0, 0) to (10, 5) at x 3, (1536 +
    // 512) >> 10 gives y 2 for the exact 1.5.
    const __int128 other = oa + ((scaled / delta + 512) >> 10);
    // The crossing lies between the edge's ends; rounding must not push it out.
    const int64_t o = static_cast<int64_t>(std::clamp<__int128>(other, std::min(oa, ob), std::max(oa, ob)));
    return axis == 0 ? _VPoint{bound, static_cast<int32_t>(o)} : _VPoint{static_cast<int32_t>(o), bound};
  };
  for (size_t i = 0; i < n; ++i) {
    const _VPoint& a = in[i];
    const _VPoint& b = in[(i + 1) % n];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    if (ia != ib) out.push_back(crossing(a, b));
  }
  return out;
}

}  // namespace

// The bounds are inclusive, and each pass works on the output of the one before. On success the
// old *result is freed and replaced, so it must be null or a CVMem block; on 0 it is left as it
// was. The caller owns the new array.
int GDIClipPolygon(_VPoint topLeft, _VPoint bottomRight, const _VPoint* points, _VPoint** result, int count) {
  if (!points || !result || count < 3) return 0;
  std::vector<_VPoint> poly(points, points + count);
  poly = ClipPass(poly, 0, true, topLeft.x);
  poly = ClipPass(poly, 1, true, topLeft.y);
  poly = ClipPass(poly, 0, false, bottomRight.x);
  poly = ClipPass(poly, 1, false, bottomRight.y);
  if (poly.empty() || poly.size() > 0x7FFFFFF) return 0;
  auto* out = static_cast<_VPoint*>(
      CVMem::Allocate(static_cast<int>(poly.size() * sizeof(_VPoint)), __FILE__, __LINE__));
  if (!out) return 0;
  std::memcpy(out, poly.data(), poly.size() * sizeof(_VPoint));
  if (*result) CVMem::Deallocate(*result);
  *result = out;
  return static_cast<int>(poly.size());
}

}  // namespace _zenmo_vi
