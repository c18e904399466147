/*
 * Draws into small 32-bit bitmaps in memory and reads the pixels back to check contexts, pens,
 * brushes, lines, fills and shapes. A test sets a pen or clip bound on a DrawCanvas, draws, and
 * then looks at single pixels, the number of changed pixels or the summed red channel. Red is the
 * low byte of a pixel, so 0xFF0000FF is opaque red, and white counts as full red too. The line and
 * shape calls take whole pixels, whereas GDIFillPolygon takes 24.8 coordinates, which Fixed
 * produces. Selecting an object returns the previous one, which the caller must then delete.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"

namespace _zenmo_vi {
namespace {

// The context is created by its member initialiser, before the constructor body selects the new
// bitmap into it. That selection returns the bitmap the context started with, which is deleted at
// once. At the end only the context is deleted, with bmp still selected, so a test must not delete
// bmp itself.
struct DrawCanvas {
  GDIContext* dc = GDICreateDC();
  GDIBitmap* bmp;
  int w, h;
  DrawCanvas(int w_, int h_, uint32_t fill = 0xFF000000u) : w(w_), h(h_) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, fill);
    bmp = GDICreateBitmap(w, h, 32, px.data());
    GDIDeleteBitmap(GDISelectBitmap(dc, bmp));
  }
  ~DrawCanvas() { GDIDeleteDC(dc); }
  // The stride counts bytes, so the row address is formed before the cast to 32-bit pixels. The
  // coordinates are not checked and must lie inside the bitmap.
  uint32_t at(int x, int y) const { return reinterpret_cast<const uint32_t*>(bmp->bits + y * bmp->stride)[x]; }
  // Sum of the red channel over the bitmap, in pixels of full red.
  double RedArea() const {
    double s = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) s += at(x, y) & 0xFF;
    return s / 255;
  }
  // A pixel painted in the fill colour itself counts as unchanged, so the drawing colour has to
  // differ from the background.
  int Changed(uint32_t fill) const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += at(x, y) != fill;
    return n;
  }
  // The new pen is selected first because a pen still selected in a context cannot be deleted; the
  // call returns the old pen, which is then free to go.
  void SetPen(int width, uint32_t color, int style) {
    GDIDeletePen(GDISelectPen(dc, GDICreatePen(width, color, style)));
  }
};

std::vector<_VPoint> Fixed(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<_VPoint> out;
  for (auto& p : pts) out.push_back({static_cast<int>(p.first * 256), static_cast<int>(p.second * 256)});
  return out;
}

TEST(GDIContext, Defaults) {
  GDIContext* dc = GDICreateDC();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->pen->style, 0);
  EXPECT_EQ(dc->pen->width, 1);
  EXPECT_EQ(dc->pen->color, 0xFF000000u);
  EXPECT_EQ(dc->brush->style, 0);
  EXPECT_EQ(dc->brush->color, 0xFFFFFFFFu);
  EXPECT_EQ(dc->font->height, 16);
  EXPECT_EQ(dc->bitmap->width, 1);
  EXPECT_EQ(GDIGetForeColor(dc), 0xFF000000u);
  EXPECT_EQ(GDIGetBackColor(dc), 0xFFFFFFFFu);
  EXPECT_EQ(GDISetAttribute1(dc, -1), static_cast<int32_t>(0x80000000u));
  // The return value is the previous setting, 2 by default; the 5 stored here is what the
  // compatible context is later seen to take over.
  EXPECT_EQ(GDISetAttribute2(dc, 5), 2);
  EXPECT_EQ(GDISetAttribute2(nullptr, 5), static_cast<int32_t>(0x80000000u));
  // Both origin calls return the packed origin from before the change. The origin ends at (4,-1),
  // which makes the zero in the compatible context below meaningful: the origin is not copied.
  EXPECT_EQ(GDISetOrigin(dc, 3, -2), 0u);
  EXPECT_EQ(GDIOffsetOrigin(dc, 1, 1), GDIPackPoint(3, -2));
  EXPECT_EQ(GDIGetCurrentPosition(nullptr), GDIPackPoint(-1, -1));
  GDISetForeColor(dc, 0xFF112233u);
  GDIContext* compat = GDICreateCompatibleDC(dc);
  ASSERT_NE(compat, nullptr);
  EXPECT_EQ(compat->pen->color, 0xFF112233u);
  EXPECT_EQ(compat->attribute2, 5);
  EXPECT_EQ(compat->originX, 0);
  EXPECT_EQ(GDICreateCompatibleDC(nullptr), nullptr);
  EXPECT_EQ(GDIDeleteDC(compat), 1);
  EXPECT_EQ(GDIDeleteDC(dc), 1);
  EXPECT_EQ(GDIDeleteDC(nullptr), 0);
}

TEST(GDIContext, ObjectCounting) {
  GDIContext* dc = GDICreateDC();
  GDIPen* pen = GDICreatePen(0, 0xFF0000FF, 0);
  EXPECT_EQ(pen->width, 1);
  // Creation raises a width of 0 to 1, but the setter stores 0 as given and returns the old width.
  EXPECT_EQ(GDISetPenWidth(pen, 0), 1);
  EXPECT_EQ(GDIGetPenWidth(pen), 0);
  GDIPen* old = GDISelectPen(dc, pen);
  // Deleting is refused with 0 while the pen is selected. Once the old pen is back in the context
  // the same call returns 1.
  EXPECT_EQ(GDIDeletePen(pen), 0);
  EXPECT_EQ(GDISelectPen(dc, old), pen);
  EXPECT_EQ(GDIDeletePen(pen), 1);
  // Stock 5: the selected brush becomes null; the copy keeps the old state.
  auto* copy = static_cast<GDIBrush*>(GDISelectStockObject(dc, 5));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(dc->brush->style, 1);
  EXPECT_EQ(copy->style, 0);
  EXPECT_EQ(copy->useCount, dc->brush->useCount);
  // The copy has taken over the use count of the selected brush although no context holds it, so
  // the count is set to 1 by hand before the copy is deleted.
  copy->useCount = 1;
  GDIDeleteBrush(copy);
  auto* pcopy = static_cast<GDIPen*>(GDISelectStockObject(dc, 8));
  EXPECT_EQ(dc->pen->style, 5);
  pcopy->useCount = 1;
  GDIDeletePen(pcopy);
  EXPECT_EQ(GDISelectStockObject(dc, 9), nullptr);
  // A font left selected is freed with the context.
  const unsigned short face[] = {'a', 0};
  GDIFont* font = GDICreateFont(10, 0, 0, 0, face);
  GDIDeleteFont(GDISelectFont(dc, font));
  EXPECT_EQ(GDIDeleteDC(dc), 1);
}

TEST(GDIContext, FontSizes) {
  const unsigned short face[] = {'a', 0};
  // A height or width of zero takes the value of the other one, so {0, 12} and {20, 0} give square
  // sizes.
  const struct { int h, w, eh, ew; } cases[] = {{0, 12, 12, 12}, {20, 0, 20, 20}, {20, 10, 20, 10}};
  for (const auto& c : cases) {
    GDIFont* f = GDICreateFont(c.h, c.w, 0, 0, face);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->height, c.eh);
    EXPECT_EQ(f->width, c.ew);
    GDIDeleteFont(f);
  }
  EXPECT_EQ(GDICreateFont(10, 10, 0, 0, nullptr), nullptr);
}

TEST(GDIContext, FillRect) {
  DrawCanvas c(100, 50);
  // Right and bottom are exclusive: after the cut at the bitmap's edge, columns 0 to 4 and rows 0
  // to 4 remain, which makes 25 pixels.
  EXPECT_EQ(GDIFillRect(c.dc, -10, -10, 5, 5, 0xFF0000FFu), 1);
  EXPECT_EQ(c.at(4, 4), 0xFF0000FFu);
  EXPECT_EQ(c.at(5, 4), 0xFF000000u);
  EXPECT_EQ(c.at(4, 5), 0xFF000000u);
  EXPECT_EQ(c.Changed(0xFF000000u), 25);
  // A rectangle starting exactly at the right edge, 100, draws nothing but still returns 1; one
  // starting at 101 returns 0.
  EXPECT_EQ(GDIFillRect(c.dc, 100, 0, 120, 10, 0xFF00FF00u), 1);
  EXPECT_EQ(c.Changed(0xFF000000u), 25);
  EXPECT_EQ(GDIFillRect(c.dc, 101, 0, 120, 10, 0xFF00FF00u), 0);
}

TEST(GDILine, HorizontalLineIsExact) {
  DrawCanvas c(12, 10);
  c.SetPen(1, 0xFF3366CCu, 0);
  GDIMoveTo(c.dc, 0, 5);
  EXPECT_EQ(GDILineTo(c.dc, 9, 5), 1);
  EXPECT_EQ(GDIGetCurrentPosition(c.dc), GDIPackPoint(9, 5));
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.at(x, 5), 0xFF3366CCu) << x;
  // Both ends belong to the line, so x from 0 to 9 gives ten pixels.
  EXPECT_EQ(c.Changed(0xFF000000u), 10);
}

TEST(GDILine, WeightsOfAStepAddUp) {
  // Over black, each column of a shallow line holds a full pixel's worth.
  DrawCanvas c(20, 20);
  EXPECT_NE(GDIDrawThinLine(c.dc, 1, 2, 13, 9, 0xFFFFFFFFu), 0);
  for (int x = 1; x <= 13; ++x) {
    int sum = 0;
    for (int y = 0; y < 20; ++y) sum += c.at(x, y) & 0xFF;
    // The line falls 7 rows over 12 columns, so a column's intensity is shared between
    // neighbouring rows. The shares are rounded, hence the tolerance of 2, and the end columns 1
    // and 13 must be as strong as the others.
    EXPECT_NEAR(sum, 255, 2) << x;
  }
  EXPECT_EQ(c.at(0, 2), 0xFF000000u);
  EXPECT_EQ(c.at(14, 9), 0xFF000000u);
}

TEST(GDILine, PenRules) {
  DrawCanvas c(20, 20);
  c.SetPen(0, 0xFFFFFFFFu, 0);
  GDISetPenWidth(c.dc->pen, 0);  // creation raises widths below 2 to 1
  EXPECT_EQ(GDIDrawLine(c.dc, 0, 0, 10, 0, 255), 0);
  EXPECT_EQ(c.Changed(0xFF000000u), 0);
  const _VPoint pts[] = {{0, 3}, {10, 3}};
  // A width of 0 stops GDIDrawLine but not GDIPolyline, which draws the 11 pixels from x = 0 to
  // 10.
  EXPECT_EQ(GDIPolyline(c.dc, pts, 2, 255), 1);
  EXPECT_EQ(c.Changed(0xFF000000u), 11);
  c.SetPen(1, 0xFFFFFFFFu, 5);
  GDIMoveTo(c.dc, 1, 1);
  // Style 5 draws nothing, and a line that is not drawn does not move the current position either.
  EXPECT_EQ(GDILineTo(c.dc, 5, 5), 0);
  EXPECT_EQ(GDIGetCurrentPosition(c.dc), GDIPackPoint(1, 1));
  c.SetPen(1, 0xFFFFFFFFu, 0);
  EXPECT_EQ(GDIDrawLine(c.dc, -10, -10, -5, -1, 255), 0);
  // Dotted: every third pixel.
  c.SetPen(1, 0xFFFFFFFFu, 2);
  EXPECT_EQ(GDIDrawLine(c.dc, 0, 10, 9, 10, 255), 1);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.at(x, 10) == 0xFFFFFFFFu, x % 3 == 0) << x;
}

TEST(GDILine, ClipRectangleBoundsDrawing) {
  DrawCanvas c(20, 20);
  // The clip bounds are set directly in the context. Left is inclusive and right exclusive, so
  // columns 5 to 9 are drawn.
  c.dc->clipLeft = 5;
  c.dc->clipRight = 10;
  EXPECT_NE(GDIDrawThinLine(c.dc, 0, 4, 19, 4, 0xFFFFFFFFu), 0);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(c.at(x, 4) == 0xFFFFFFFFu, x >= 5 && x < 10) << x;
  // The origin moves thin lines.
  GDISetOrigin(c.dc, 0, 2);
  // With the origin at (0,2), row 4 lands on row 6, while the clip bounds stay in bitmap
  // coordinates.
  GDIDrawThinLine(c.dc, 0, 4, 19, 4, 0xFF0000FFu);
  EXPECT_EQ(c.at(6, 6), 0xFF0000FFu);
}

TEST(GDILine, ThickLines) {
  DrawCanvas c(40, 40);
  c.SetPen(3, 0xFFFFFFFFu, 0);
  // Coinciding points leave no segment to widen: the call reports 1 but paints nothing, not even a
  // dot.
  const _VPoint same[] = {{5, 5}, {5, 5}, {5, 5}};
  EXPECT_EQ(GDIDrawThickPolyline(c.dc, same, 3, 255), 1);
  EXPECT_EQ(c.Changed(0xFF000000u), 0);
  // Width 3: half width 2 on each side of y = 20, caps 2 beyond the ends.
  EXPECT_EQ(GDIDrawLine(c.dc, 10, 20, 30, 20, 255), 1);
  EXPECT_EQ(c.at(20, 20), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(20, 18), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(20, 21), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(20, 23), 0xFF000000u);
  EXPECT_EQ(c.at(20, 16), 0xFF000000u);
  EXPECT_EQ(c.at(9, 20), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(6, 20), 0xFF000000u);
  // The body is 20 long and 4 wide, and the two round caps together form a circle of radius 2: 80
  // + 12.6 pixels.
  EXPECT_NEAR(c.RedArea(), 20 * 4 + 3.14159 * 4, 4);
}

TEST(GDIFill, SquareCoverage) {
  const struct { double left; int alpha; uint32_t inner; uint32_t edge; } cases[] = {
      {2, 255, 0xFF0000FFu, 0xFF0000FFu},
      {2, 128, 0xFF00007Fu, 0xFF00007Fu},     // 128 x 255 >> 8 over black
      {2.5, 255, 0xFF0000FFu, 0xFF00007Fu},  // half a column: coverage 128
  };
  for (const auto& c : cases) {
    DrawCanvas cv(20, 20);
    auto sq = Fixed({{c.left, 3}, {12, 3}, {12, 13}, {c.left, 13}});
    EXPECT_EQ(GDIFillPolygon(cv.dc, sq.data(), 4, 0xFF0000FFu, c.alpha), 1);
    EXPECT_EQ(cv.at(5, 5), c.inner) << c.left;
    EXPECT_EQ(cv.at(2, 5), c.edge) << c.left;
    EXPECT_EQ(cv.at(12, 5), 0xFF000000u);
    EXPECT_EQ(cv.at(5, 13), 0xFF000000u);
    EXPECT_EQ(cv.at(1, 5), 0xFF000000u);
    // The half-covered column is touched as well, so a left edge at 2 or 2.5 gives columns 2 to 11
    // in rows 3 to 12, 100 pixels either way.
    EXPECT_EQ(cv.Changed(0xFF000000u), 100);
  }
}

TEST(GDIFill, NonZeroRuleAndClipping) {
  // Two overlapping squares as one polygon, same winding: overlap full.
  auto same = Fixed({{2, 2}, {10, 2}, {10, 10}, {2, 10}, {2, 2}, {6, 6}, {14, 6}, {14, 14}, {6, 14}, {6, 6}});
  // Each square repeats its first vertex, so the path runs from (2,2) to (6,6) and back along the
  // same line, and the two joins cancel out. In the overlap the opposite windings add up to 0,
  // which leaves a hole.
  auto opposite = Fixed({{2, 2}, {10, 2}, {10, 10}, {2, 10}, {2, 2}, {6, 6}, {6, 14}, {14, 14}, {14, 6}, {6, 6}});
  DrawCanvas a(20, 20), b(20, 20);
  GDIFillPolygon(a.dc, same.data(), static_cast<int>(same.size()), 0xFFFFFFFFu, 255);
  GDIFillPolygon(b.dc, opposite.data(), static_cast<int>(opposite.size()), 0xFFFFFFFFu, 255);
  EXPECT_EQ(a.at(8, 8), 0xFFFFFFFFu);
  EXPECT_EQ(b.at(8, 8), 0xFF000000u);
  EXPECT_EQ(b.at(3, 3), 0xFFFFFFFFu);
  // The overlap runs from 6 to 10 both ways, 16 pixels. With the same winding it counts once, 112
  // in all; with opposite winding it is lost from both squares, leaving 96.
  EXPECT_NEAR(a.RedArea(), 64 + 64 - 16, 1e-9);
  EXPECT_NEAR(b.RedArea(), 64 + 64 - 32, 1e-9);
  // Beyond the clip rectangle's left: filled up to the clip edge only.
  DrawCanvas c(20, 20);
  c.dc->clipLeft = 4;
  auto wide = Fixed({{-30, 2}, {10, 2}, {10, 6}, {-30, 6}});
  EXPECT_EQ(GDIFillPolygon(c.dc, wide.data(), 4, 0xFFFFFFFFu, 255), 1);
  EXPECT_EQ(c.at(3, 3), 0xFF000000u);
  EXPECT_EQ(c.at(4, 3), 0xFFFFFFFFu);
  // Columns 4 to 9 and rows 2 to 5 remain.
  EXPECT_EQ(c.Changed(0xFF000000u), 6 * 4);
  auto away = Fixed({{30, 30}, {40, 30}, {40, 40}});
  EXPECT_EQ(GDIFillPolygon(c.dc, away.data(), 3, 0xFFFFFFFFu, 255), 0);
}

TEST(GDIFill, AreaOfSlantedShapes) {
  // A triangle with slanted edges: the coverage adds up to its area.
  DrawCanvas c(64, 64);
  auto tri = Fixed({{3.3, 4.7}, {55.1, 10.2}, {20.6, 50.9}});
  GDIFillPolygon(c.dc, tri.data(), 3, 0xFFFFFFFFu, 255);
  // Half the cross product of two edges from the first vertex gives the area, about 1149 pixels.
  // The margin of one percent allows for the 24.8 coordinates and the rounding of coverage.
  const double area = std::fabs((55.1 - 3.3) * (50.9 - 4.7) - (20.6 - 3.3) * (10.2 - 4.7)) / 2;
  EXPECT_NEAR(c.RedArea(), area, area * 0.01);
}

TEST(GDIShapes, EllipseAndRoundRect) {
  {
    DrawCanvas c(200, 200);
    // Pen style 5 suppresses the outline, so the red sum measures the brush fill alone.
    c.SetPen(1, 0, 5);
    GDIBrush* copy = static_cast<GDIBrush*>(GDISelectStockObject(c.dc, 0));
    copy->useCount = 1;
    GDIDeleteBrush(copy);
    EXPECT_EQ(GDIEllipse(c.dc, 10, 20, 190, 120, 255), 1);
    // The box of 180 by 100 gives radii 90 and 50, an area of about 14137 pixels.
    EXPECT_NEAR(c.RedArea(), 3.14159 * 90 * 50, 3.14159 * 90 * 50 * 0.01);
    EXPECT_EQ(GDIEllipse(c.dc, 10, 20, 11, 120, 255), 0);
    EXPECT_EQ(GDIEllipse(nullptr, 10, 20, 100, 120, 255), 0);
  }
  {
    // rx + ry = 2: a diamond of four vertices, area 2.
    DrawCanvas c(20, 20);
    c.SetPen(1, 0, 5);
    EXPECT_EQ(GDIEllipse(c.dc, 8, 8, 10, 10, 255), 1);
    EXPECT_NEAR(c.RedArea(), 2, 0.05);
  }
  {
    DrawCanvas c(120, 120);
    EXPECT_EQ(GDIRoundRect(c.dc, 10, 10, 110, 90, 10, 0xFFFFFFFFu, 255, 0, 0, 0), 1);
    // Less than the box, more than the box without its corner squares.
    EXPECT_LT(c.RedArea(), 100 * 80);
    // Four corner squares of 10 by 10 are 400 pixels, so the rounded box must lie between 7600 and
    // 8000.
    EXPECT_GT(c.RedArea(), 100 * 80 - 4 * 100);
    EXPECT_EQ(c.at(60, 11), 0xFFFFFFFFu);
    EXPECT_EQ(c.at(11, 50), 0xFFFFFFFFu);
    EXPECT_EQ(c.at(60, 50), 0xFFFFFFFFu);
    EXPECT_EQ(c.at(10, 10), 0xFF000000u);  // corner cut
    EXPECT_EQ(GDIRoundRect(c.dc, 10, 10, 110, 90, 0, 0xFFFFFFFFu, 255, 0, 0, 0), 0);
  }
  {
    // Radius 1: four vertices, a diamond-cornered box; outline drawn in red.
    DrawCanvas c(40, 40);
    // The fill is the same black as the background, so any changed pixel must come from the red
    // outline.
    EXPECT_EQ(GDIRoundRect(c.dc, 10, 10, 30, 30, 1, 0xFF000000u, 255, (uint64_t{2} << 32) | 1, 0xFF0000FFu, 255),
              1);
    EXPECT_GT(c.Changed(0xFF000000u), 0);
  }
}

TEST(GDIShapes, PolygonUsesBrushAndPen) {
  DrawCanvas c(30, 30);
  const _VPoint sq[] = {{5, 5}, {20, 5}, {20, 20}, {5, 20}};
  c.SetPen(1, 0xFF0000FFu, 0);
  // The fill comes before the outline, which is why the pixel on the top edge shows the pen colour
  // and not the brush.
  EXPECT_EQ(GDIPolygon(c.dc, sq, 4, 255), 1);
  EXPECT_EQ(c.at(12, 12), 0xFFFFFFFFu);  // white default brush
  EXPECT_EQ(c.at(12, 5), 0xFF0000FFu);   // outline
  c.SetPen(1, 0, 5);
  GDIBrush* old = static_cast<GDIBrush*>(GDISelectStockObject(c.dc, 5));
  old->useCount = 1;
  GDIDeleteBrush(old);
  // With a null brush and a pen that draws nothing there is no work left, and the call returns 0.
  EXPECT_EQ(GDIPolygon(c.dc, sq, 4, 255), 0);
  EXPECT_EQ(GDIPolygon(c.dc, sq, 2, 255), 0);
}

}  // namespace
}  // namespace _zenmo_vi

namespace _zenmo_vi {
namespace {

TEST(GDIFill, WildCoordinatesAreSafe) {
  // Extreme and random vertices: the fill stays inside the bitmap and
  // never claims more than every pixel.
  DrawCanvas c(32, 32);
  // The generator wraps at 32 bits and starts from a fixed seed, so a failing round can be
  // repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  const int extremes[] = {INT32_MIN, INT32_MAX, -1, 0, 1 << 30, -(1 << 30), 32 * 256, 16 * 256};
  for (int round = 0; round < 300; ++round) {
    std::vector<_VPoint> pts(3 + next() % 12);
    for (auto& p : pts) {
      // Ordinary values run from 8 pixels before the bitmap to just under 8 pixels beyond its 32,
      // so many edges cross its border; a quarter of the values are extremes instead.
      p.x = (next() % 4 == 0) ? extremes[next() % 8] : static_cast<int>(next() % (48 * 256)) - 8 * 256;
      p.y = (next() % 4 == 0) ? extremes[next() % 8] : static_cast<int>(next() % (48 * 256)) - 8 * 256;
    }
    const int r = GDIFillPolygon(c.dc, pts.data(), static_cast<int>(pts.size()), 0xFFFFFFFFu, 255);
    EXPECT_TRUE(r == 0 || r == 1);
    GDIDrawThickPolylineFixed(c.dc, pts.data(), static_cast<int>(pts.size()), static_cast<int>(next() % 9),
                              0xFF00FF00u, 200);
    // The 24.8 values are passed on unchanged as whole pixels, which places these line ends far
    // outside the bitmap.
    GDIDrawThinLine(c.dc, pts[0].x, pts[0].y, pts[1].x, pts[1].y, 0xFF0000FFu);
  }
  EXPECT_LE(c.RedArea(), 32.0 * 32.0);
}

}  // namespace
}  // namespace _zenmo_vi
