#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"
#include "testing/support/test_support.h"

namespace plat::ui {
namespace {

using Px = std::array<uint8_t, 4>;
constexpr Px kClear{0, 0, 0, 0}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

std::unique_ptr<Bitmap> Make(double w, double h, double scale) {
  std::string error;
  auto b = Bitmap::ForPoints({w, h}, scale, &error);
  EXPECT_TRUE(b) << error;
  return b;
}

// Rows of the column x that carry any alpha.
std::vector<int> InkedRows(const Bitmap& b, int x) {
  std::vector<int> rows;
  for (int y = 0; y < b.pixelHeight(); ++y)
    if (b.Pixel(x, y)[3] > 0) rows.push_back(y);
  return rows;
}

TEST(DrawingTest, RectanglesFillWholePixelsAtTheScale) {
  auto b = Make(10, 10, 2);
  {
    GraphicsContext ctx(*b);
    ctx.SetFillColor(Color::Red());
    ctx.FillRect({1, 2, 3, 4});
  }
  EXPECT_EQ(b->pixelWidth(), 20);
  EXPECT_EQ(b->Pixel(2, 4), kRed);  // first pixel inside
  EXPECT_EQ(b->Pixel(7, 11), kRed);  // last pixel inside
  EXPECT_EQ(b->Pixel(1, 4), kClear);
  EXPECT_EQ(b->Pixel(8, 11), kClear);
  EXPECT_EQ(b->Pixel(2, 12), kClear);
}

TEST(DrawingTest, LineWidthZeroIsOnePixelWhateverTheScale) {
  for (double scale : {1.0, 2.0, 3.0}) {
    auto b = Make(20, 10, scale);
    {
      GraphicsContext ctx(*b);
      ctx.SetStrokeColor(Color::Black());
      ctx.SetLineWidth(0);
      // Centred on a pixel row: exactly that row.
      const double y = (5 * scale + 0.5) / scale;
      ctx.StrokeLineSegments({{0, y}, {20, y}});
      ctx.ScaleCTM(4, 4);  // still one pixel under a zoom
      ctx.StrokeLineSegments({{0, (2 * scale * 4 + 0.5) / (scale * 4)}, {5, (2 * scale * 4 + 0.5) / (scale * 4)}});
    }
    const int x = static_cast<int>(3 * scale);
    EXPECT_EQ(InkedRows(*b, x), (std::vector<int>{static_cast<int>(5 * scale), static_cast<int>(2 * scale * 4)}))
        << "scale " << scale;
    EXPECT_EQ(b->Pixel(x, static_cast<int>(5 * scale))[3], 255);
  }
  // Width 1 at scale 2 covers two rows.
  auto b = Make(20, 10, 2);
  {
    GraphicsContext ctx(*b);
    ctx.SetLineWidth(1);
    ctx.StrokeLineSegments({{0, 5}, {20, 5}});
  }
  EXPECT_EQ(InkedRows(*b, 4), (std::vector<int>{9, 10}));
}

TEST(DrawingTest, RoundedRectanglesEllipsesAndArcs) {
  auto b = Make(40, 40, 1);
  {
    GraphicsContext ctx(*b);
    ctx.SetFillColor(Color::Blue());
    ctx.BeginPath();
    ctx.AddRoundedRect({0, 0, 40, 20}, 8);
    ctx.FillPath();
    ctx.SetFillColor(Color::Green());
    ctx.FillEllipseInRect({0, 20, 20, 20});
    // A quarter arc from 3 o'clock to 6 o'clock (clockwise on screen).
    ctx.SetStrokeColor(Color::Red());
    ctx.SetLineWidth(2);
    ctx.BeginPath();
    ctx.AddArc({30, 30}, 8, 0, M_PI / 2, true);
    ctx.StrokePath();
  }
  EXPECT_EQ(b->Pixel(0, 0), kClear);    // the corner is cut
  EXPECT_EQ(b->Pixel(20, 0), kBlue);   // the top edge is not
  EXPECT_EQ(b->Pixel(0, 10), kBlue);
  EXPECT_EQ(b->Pixel(39, 19)[3], 0);
  EXPECT_EQ(b->Pixel(10, 30), kGreen);  // ellipse centre
  EXPECT_EQ(b->Pixel(1, 21), kClear);   // outside the ellipse's curve
  EXPECT_GT(b->Pixel(38, 30)[0], 200);  // on the arc at 0 rad
  EXPECT_GT(b->Pixel(30, 38)[0], 200);  // on the arc at pi/2
  EXPECT_EQ(b->Pixel(22, 30)[3], 0);    // the other half is not drawn
}

TEST(DrawingTest, ArcToPointRoundsTheCornerBetweenTwoLines) {
  Path p;
  p.MoveTo({0, 0});
  p.AddArcToPoint({10, 0}, {10, 10}, 4);
  // The arc ends at the tangent point on the second line.
  EXPECT_NEAR(p.CurrentPoint().x, 10, 1e-9);
  EXPECT_NEAR(p.CurrentPoint().y, 4, 1e-9);
  Path straight;
  straight.MoveTo({0, 0});
  straight.AddArcToPoint({10, 0}, {20, 0}, 4);  // collinear: a line to p1
  EXPECT_EQ(straight.CurrentPoint(), (Point{10, 0}));
  const Rect box = Path::Rounded({0, 0, 10, 4}, 100).BoundingBox();  // radius clamped to 2
  EXPECT_NEAR(box.x(), 0, 1e-9);
  EXPECT_NEAR(box.y(), 0, 1e-9);
  EXPECT_NEAR(box.width(), 10, 1e-9);
  EXPECT_NEAR(box.height(), 4, 1e-9);
}

TEST(DrawingTest, ClippingStateAndFlips) {
  auto b = Make(20, 20, 1);
  {
    GraphicsContext ctx(*b);
    ctx.SaveGState();
    ctx.BeginPath();
    ctx.AddRoundedRect({0, 0, 20, 20}, 10);
    ctx.Clip();
    ctx.SetFillColor(Color::Red());
    ctx.FillRect({0, 0, 20, 20});
    ctx.RestoreGState();
    // Restored: no clip, the fill colour back to black.
    EXPECT_EQ(ctx.fillColor(), Color::Black());
    EXPECT_EQ(ctx.ClipBoundingBox(), Rect(0, 0, 20, 20));
    ctx.FlipVertical(20);
    EXPECT_EQ(ctx.CTM(), (AffineTransform{1, 0, 0, -1, 0, 20}));
    ctx.SetFillColor(Color::Blue());
    ctx.FillRect({18, 0, 2, 2});  // the flipped bottom-right corner
  }
  EXPECT_EQ(b->Pixel(0, 0), kClear);   // clipped round corner
  EXPECT_EQ(b->Pixel(10, 10), kRed);
  EXPECT_EQ(b->Pixel(19, 19), kBlue);
  EXPECT_EQ(b->Pixel(19, 0), kClear);
}

TEST(DrawingTest, AlphaLayersAndShadows) {
  auto b = Make(40, 20, 1);
  {
    GraphicsContext ctx(*b);
    ctx.BeginTransparencyLayer(0.5);
    ctx.SetFillColor(Color::Red());
    ctx.FillRect({0, 0, 10, 10});
    ctx.FillRect({5, 0, 10, 10});  // overlaps inside the layer: no double alpha
    ctx.EndTransparencyLayer();
    ctx.SetShadow(Shadow{{4, 4}, 0, Color::Blue()});
    ctx.SetFillColor(Color::Green());
    ctx.FillRect({20, 0, 10, 10});
  }
  EXPECT_NEAR(b->Pixel(7, 5)[3], 128, 1);
  EXPECT_EQ(b->Pixel(7, 5)[0], 255);
  EXPECT_EQ(b->Pixel(25, 5), kGreen);
  EXPECT_EQ(b->Pixel(32, 12), kBlue);   // the shadow, offset down-right
  EXPECT_EQ(b->Pixel(21, 12), kClear);  // not under the offset
}

graphics::Image TwoRows(uint8_t top, uint8_t bottom) {
  graphics::Image img;
  img.width = 1;
  img.height = 2;
  img.rgba = {top, 0, 0, 255, 0, 0, bottom, 255};
  return img;
}

TEST(DrawingTest, LowerLevelImagesDrawUpsideDownUnlessFlipped) {
  auto b = Make(2, 4, 1);
  {
    GraphicsContext ctx(*b);
    ctx.DrawBitmap(TwoRows(255, 255), {0, 0, 1, 4});  // upright: red above blue
    ctx.DrawBitmapYUp(TwoRows(255, 255), {1, 0, 1, 4});
  }
  EXPECT_EQ(b->Pixel(0, 0), kRed);
  EXPECT_EQ(b->Pixel(0, 3), kBlue);
  EXPECT_EQ(b->Pixel(1, 0), kBlue);
  EXPECT_EQ(b->Pixel(1, 3), kRed);
  auto f = Make(1, 4, 1);
  {
    GraphicsContext ctx(*f);
    ctx.FlipVertical(4);
    ctx.DrawBitmapYUp(TwoRows(255, 255), {0, 0, 1, 4});
  }
  EXPECT_EQ(f->Pixel(0, 0), kRed);
}

// 30 x 30 points: a 10-point red frame, the middle 10 x 10 yellow on the
// left half and green on the right.
std::shared_ptr<Image> Framed(double scale) {
  auto b = Make(30, 30, scale);
  {
    GraphicsContext ctx(*b);
    ctx.SetFillColor(Color::Red());
    ctx.FillRect({0, 0, 30, 30});
    ctx.SetFillColor(Color::Yellow());
    ctx.FillRect({10, 10, 5, 10});
    ctx.SetFillColor(Color::Green());
    ctx.FillRect({15, 10, 5, 10});
  }
  return Image::FromBitmap(b->ToImage(), scale);
}

TEST(DrawingTest, CapInsetsKeepCornersAndStretchOrTileTheMiddle) {
  constexpr Px kYellow{255, 255, 0, 255};
  for (double scale : {1.0, 2.0}) {
    auto image = Framed(scale);
    ASSERT_EQ(image->size(), (Size{30, 30}));
    auto stretch = image->ResizableImage({10, 10, 10, 10}, ImageResizingMode::kStretch);
    auto tile = image->ResizableImage({10, 10, 10, 10}, ImageResizingMode::kTile);
    for (Size size : {Size{100, 40}, Size{50, 60}}) {
      auto s = Make(size.width, size.height, scale);
      auto t = Make(size.width, size.height, scale);
      {
        GraphicsContext cs(*s), ct(*t);
        cs.DrawImage(*stretch, {0, 0, size.width, size.height});
        ct.DrawImage(*tile, {0, 0, size.width, size.height});
      }
      auto at = [scale](const Bitmap& b, double x, double y) {
        return b.Pixel(static_cast<int>(x * scale), static_cast<int>(y * scale));
      };
      const double midY = size.height / 2, w = size.width;
      // The frame keeps its 10 points on every side.
      for (const Bitmap* b : {s.get(), t.get()}) {
        EXPECT_EQ(at(*b, 5, midY), kRed);
        EXPECT_EQ(at(*b, w - 5, midY), kRed);
        EXPECT_EQ(at(*b, w / 2, 5), kRed);
        EXPECT_EQ(at(*b, 11, midY), kYellow);
        EXPECT_EQ(at(*b, w - 11, midY), kGreen);
      }
      // Stretched: one yellow half and one green half; tiled: they repeat
      // every 10 points.
      EXPECT_EQ(at(*s, 10 + (w - 20) / 4, midY), kYellow);
      EXPECT_EQ(at(*s, 10 + 3 * (w - 20) / 4, midY), kGreen);
      EXPECT_EQ(at(*t, 21, midY), kYellow);
      EXPECT_EQ(at(*t, 26, midY), kGreen);
    }
  }
}

TEST(DrawingTest, StretchableImageCapsLeaveOneMiddlePoint) {
  auto image = Framed(1)->StretchableImage(12, 7);
  EXPECT_EQ(image->capInsets(), (EdgeInsets{7, 12, 22, 17}));
  EXPECT_EQ(image->resizingMode(), ImageResizingMode::kStretch);
  EXPECT_EQ(image->leftCapWidth(), 12);
  // A zero cap stretches that direction whole.
  EXPECT_EQ(Framed(1)->StretchableImage(0, 5)->capInsets(), (EdgeInsets{5, 0, 24, 0}));
  // Caps that meet (the chat bubbles' 0.8 / 0.2 split) leave no gap.
  auto met = Framed(2)->ResizableImage({24, 24, 6, 6}, ImageResizingMode::kStretch)->Rendered({61, 47});
  ASSERT_TRUE(met);
  for (size_t i = 3; i < met->bitmap().rgba.size(); i += 4) ASSERT_EQ(met->bitmap().rgba[i], 255) << i / 4;
  // Drawn smaller than its caps, the caps shrink together.
  auto small = Framed(1)->ResizableImage({10, 10, 10, 10})->Rendered({10, 10});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->bitmap().width, 10);
  EXPECT_EQ(small->bitmap().rgba[0], 255);
}

TEST(DrawingTest, ImageContextsStackPerThreadAndRefuseHugeRenders) {
  EXPECT_EQ(GetCurrentContext(), nullptr);
  EXPECT_EQ(GetImageFromCurrentImageContext(), nullptr);
  ASSERT_TRUE(BeginImageContextWithOptions({10, 5}, false, 2));
  GetCurrentContext()->SetFillColor(Color::Red());
  GetCurrentContext()->FillRect({0, 0, 5, 5});
  ASSERT_TRUE(BeginImageContext({3, 3}));
  auto inner = GetImageFromCurrentImageContext();
  EndImageContext();
  auto outer = GetImageFromCurrentImageContext();
  EndImageContext();
  EXPECT_EQ(GetCurrentContext(), nullptr);
  ASSERT_TRUE(inner && outer);
  EXPECT_EQ(inner->scale(), 1);
  EXPECT_EQ(outer->scale(), 2);
  EXPECT_EQ(outer->size(), (Size{10, 5}));
  EXPECT_EQ(outer->bitmap().width, 20);
  EXPECT_EQ(outer->bitmap().rgba[0], 255);
  EXPECT_EQ(outer->bitmap().rgba[4 * 15 + 3], 0);

  std::string error;
  EXPECT_FALSE(BeginImageContextWithOptions({5000, 5000}, false, 3, &error));
  EXPECT_NE(error.find("exceeds the cap"), std::string::npos) << error;
  EXPECT_EQ(GetCurrentContext(), nullptr);
  EXPECT_FALSE(Bitmap::ForPoints({1e300, 1e300}, 2, &error));
  EXPECT_FALSE(Bitmap::ForPoints({0, 10}, 2, &error));

  // A context pushed for drawing is current but gives no image.
  auto b = Make(2, 2, 1);
  GraphicsContext ctx(*b);
  PushContext(&ctx);
  EXPECT_EQ(GetCurrentContext(), &ctx);
  EXPECT_EQ(GetImageFromCurrentImageContext(), nullptr);
  EndImageContext();  // not an image context: stays
  EXPECT_EQ(GetCurrentContext(), &ctx);
  PopContext();
  EXPECT_EQ(GetCurrentContext(), nullptr);

  // Another thread starts with its own empty stack.
  ASSERT_TRUE(BeginImageContext({1, 1}));
  GraphicsContext* seen = &ctx;
  std::thread([&] { seen = GetCurrentContext(); }).join();
  EXPECT_EQ(seen, nullptr);
  EndImageContext();
}

TEST(DrawingTest, PngsAreWrittenWholeOrRefused) {
  const std::string dir = testsupport::FreshDir("png");
  auto b = Make(3, 2, 2);
  b->Clear(Color::RGB255(10, 200, 30, 1));
  std::string error;
  ASSERT_TRUE(b->WritePng(dir + "/a.png", &error)) << error;
  auto back = Image::WithContentsOfFile(dir + "/a.png");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bitmap().rgba, b->ToImage().rgba);
  // Beyond the cap: refused before anything is written.
  graphics::Image wide;
  wide.width = graphics::kMaxImageSide + 1;
  wide.height = 1;
  wide.rgba.resize(static_cast<size_t>(wide.width) * 4);
  EXPECT_FALSE(WritePngAtomically(dir + "/wide.png", wide, &error));
  EXPECT_NE(error.find("exceeds the cap"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir + "/wide.png"));
  // Into a missing folder: an error, no file.
  EXPECT_FALSE(b->WritePng(dir + "/missing/a.png", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace plat::ui
