// Raster overlay views on a cairo context: a polygon view fills even-odd and
// then strokes, a polyline view strokes within its clip, a path view applies
// its own style; the drawings against references.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "platform/settings/build_tree.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"
#include "testing/support/render_compare.h"

namespace overlay_raster_test {
namespace {

using namespace _zenmo_framework;
using plat::ui::Color;

std::string Refs() { return plat::build_tree::SourcePath("testing/data/mapview"); }

TEST(RasterViewTest, PolygonFillsEvenOddThenStrokes) {
  // A five-pointed star drawn in one ring: its middle is outside by even-odd.
  std::vector<ZMKMapPoint> star;
  for (int i = 0; i < 5; ++i) {
    const double a = -3.14159265358979 / 2 + i * 4 * 3.14159265358979 / 5;
    star.push_back({50 + 40 * std::cos(a), 50 + 40 * std::sin(a)});
  }
  auto view = ZMKPolygonView::initWithOverlay(ZMKPolygon::polygonWithPoints(star.data(), 5));
  view->setLineWidth(2);
  auto bitmap = plat::ui::Bitmap::Create(100, 100, 1);
  ASSERT_NE(bitmap, nullptr);
  {
    plat::ui::GraphicsContext ctx(*bitmap);
    ctx.SetFillColor(Color::Red());
    ctx.SetStrokeColor(Color::Blue());
    ctx.SetLineWidth(2);
    view->drawMapRect(ZMKMapRect{{0, 0}, {100, 100}}, 1, ctx);
  }
  EXPECT_TRUE(testsupport::MatchesRenderReference(bitmap->ToImage(), "overlay_raster_star", {2, 0}, Refs()));
  EXPECT_EQ(bitmap->Pixel(50, 50)[3], 0);   // the middle pentagon: not filled
  EXPECT_GE(bitmap->Pixel(50, 16)[0], 240);  // the top point: filled red
  EXPECT_LE(bitmap->Pixel(50, 16)[2], 15);
  EXPECT_GE(bitmap->Pixel(50, 10)[2], 240);  // the tip: the blue outline
  ASSERT_TRUE(view->path().has_value());

  // A polyline view strokes only, clipped to the rectangle grown by its width.
  const ZMKMapPoint pts[] = {{10, 50}, {90, 50}};
  auto line = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 2));
  line->setLineWidth(2);
  auto lineBitmap = plat::ui::Bitmap::Create(100, 100, 1);
  {
    plat::ui::GraphicsContext ctx(*lineBitmap);
    ctx.SetStrokeColor(Color::Blue());
    ctx.SetLineWidth(4);
    line->drawMapRect(ZMKMapRect{{0, 0}, {40, 100}}, 1, ctx);
  }
  EXPECT_TRUE(testsupport::MatchesRenderReference(lineBitmap->ToImage(), "overlay_raster_line", {2, 0}, Refs()));
  EXPECT_EQ(lineBitmap->Pixel(20, 50)[2], 255);
  EXPECT_EQ(lineBitmap->Pixel(60, 50)[3], 0);  // past the clip
}

TEST(RasterViewTest, PathViewAppliesItsOwnStyle) {
  class Square : public ZMKOverlayPathView {
   public:
    using ZMKOverlayPathView::ZMKOverlayPathView;
    void createPath() override { setPath(plat::ui::Path::Rounded(plat::ui::Rect{{20, 20}, {60, 60}}, 0)); }
  };
  auto view = std::make_shared<Square>();
  EXPECT_EQ(view->lineJoin, 1);
  EXPECT_EQ(view->miterLimit, 10.0);
  view->fillColor = Color::Green();
  view->strokeColor = Color::Red();
  view->lineWidth = 4;
  auto bitmap = plat::ui::Bitmap::Create(100, 100, 1);
  {
    plat::ui::GraphicsContext ctx(*bitmap);
    view->drawMapRect(ZMKMapRect{{0, 0}, {100, 100}}, 1, ctx);
  }
  EXPECT_EQ(bitmap->Pixel(50, 50)[1], 255);  // green fill
  EXPECT_EQ(bitmap->Pixel(20, 50)[0], 255);  // red edge
  view->SetFrame(plat::ui::Rect{{0, 0}, {10, 10}});
  EXPECT_EQ(view->bounds().origin.x, -4);
  EXPECT_EQ(view->bounds().size.width, 18);
}

}  // namespace
}  // namespace overlay_raster_test
