// Drawing and text compared with reference PNGs (label "render").
#include <gtest/gtest.h>

#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"
#include "platform/ui/text.h"
#include "testing/support/render_compare.h"

namespace plat::ui {
namespace {

// Anti-aliased edges and glyphs may move by a level or two between library
// builds; a few hundredths of the pixels may differ more.
testsupport::RenderTolerance Tolerance(const Bitmap& b) {
  // The allowed count is one pixel in 200, rounded down: a 360 by 140 pixel bitmap may have 252
  // pixels beyond the level limit.
  return {6, static_cast<size_t>(b.pixelWidth()) * b.pixelHeight() / 200};
}

std::unique_ptr<Bitmap> White(double w, double h) {
  auto b = Bitmap::ForPoints({w, h}, 2);
  b->Clear(Color::WhiteColor());
  return b;
}

TEST(DrawingRender, TruncatedThreeLineChineseAndLatinText) {
  auto b = White(180, 70);
  {
    // The inner block ends the context's life before the bitmap is turned into an image for
    // comparison.
    GraphicsContext ctx(*b);
    const Font font = Font::SystemFont(15);
    TextContainer c;
    c.width = 160;
    c.maximumNumberOfLines = 3;
    c.lineBreakMode = LineBreakMode::kTruncateTail;
    TextLayout layout(
        "今天下午三点在 Main Street 的咖啡馆见面，记得带上 the quarterly report 和签好的合同，还有 a few more "
        "words that never fit 这里的文字不会显示。",
        font, c);
    // ASSERT leaves the test here, so a wrong line break is reported as such and not as a picture
    // mismatch.
    ASSERT_EQ(layout.lines().size(), 3u);
    ASSERT_TRUE(layout.truncated());
    // The label's frame, then its text.
    ctx.SetStrokeColor(Color::LightGray());
    ctx.SetLineWidth(0);
    // The frame takes its height from the layout, so a change in measured height shows in the
    // picture too.
    ctx.StrokeRect({10, 5, 160, layout.size().height});
    layout.Draw(ctx, {10, 5}, Color::RGB255(40, 40, 40));
  }
  EXPECT_TRUE(testsupport::MatchesRenderReference(b->ToImage(), "text_truncated_three_lines", Tolerance(*b)));
}

// A chat-style bubble: rounded body, tail on the left, a darker rim.
std::shared_ptr<Image> Bubble() {
  // EXPECT, because gtest's ASSERT needs a function returning void.
  EXPECT_TRUE(BeginImageContextWithOptions({40, 36}, false, 2));
  GraphicsContext& ctx = *GetCurrentContext();
  // The body starts at x = 6, which leaves the left 6 points of the 40 for the tail.
  Path body = Path::Rounded({6, 0, 34, 36}, 10);
  ctx.SetFillColor(Color::RGB255(120, 200, 90));
  ctx.SetStrokeColor(Color::RGB255(60, 130, 40));
  ctx.SetLineWidth(1);
  ctx.BeginPath();
  ctx.AddPath(body);
  // The tail joins the body's path, so one call fills and rims both; its closing edge runs along
  // the body's left side.
  ctx.MoveTo({6, 12});
  ctx.AddLineTo({0, 18});
  ctx.AddLineTo({6, 24});
  ctx.ClosePath();
  ctx.DrawPath(PathDrawingMode::kFillStroke);
  // The image has to be taken while its context is still current.
  auto image = GetImageFromCurrentImageContext();
  EndImageContext();
  return image;
}

TEST(DrawingRender, CapInsetBubbleAtTwoSizes) {
  auto bubble = Bubble();
  ASSERT_TRUE(bubble);
  // The tail lies within the top and left caps, so it keeps its shape.
  auto stretch = bubble->ResizableImage({26, 16, 8, 12}, ImageResizingMode::kStretch);
  auto b = White(250, 110);
  {
    GraphicsContext ctx(*b);
    ctx.DrawImage(*bubble, {5, 5, 40, 36});  // as drawn
    // The caps keep 28 points of width and 34 of height, so the 12 by 2 middle grows to 62 by 10
    // here and 162 by 16 below.
    ctx.DrawImage(*stretch, {55, 5, 90, 44});
    ctx.DrawImage(*stretch, {55, 55, 190, 50});
    DrawTextInRect(ctx, "你好 hello", {75, 17, 65, 20}, Font::SystemFont(12), Color::Black());
    DrawTextInRect(ctx, "一个更长的气泡 with more text inside", {75, 67, 165, 30}, Font::SystemFont(12),
                   Color::Black());
  }
  EXPECT_TRUE(testsupport::MatchesRenderReference(b->ToImage(), "cap_inset_bubble_two_sizes", Tolerance(*b)));
}

TEST(DrawingRender, RoundedClippingLinesAndShadowedText) {
  auto b = White(180, 100);
  {
    GraphicsContext ctx(*b);
    // Saved so that the clip can be undone; otherwise it would cut off the arc, ellipse and text,
    // which lie right of x = 90.
    ctx.SaveGState();
    ctx.BeginPath();
    ctx.AddRoundedRect({10, 10, 80, 80}, 16);
    ctx.Clip();
    for (int i = 0; i < 10; ++i) {
      ctx.SetFillColor(i % 2 ? Color::RGB255(230, 120, 40) : Color::RGB255(50, 110, 200));
      // Ten bands of 8 fill y = 10 to 90 exactly, and overrun the clip sideways so that it alone
      // shapes the edges.
      ctx.FillRect({0, 10.0 + i * 8, 100, 8});
    }
    ctx.RestoreGState();
    ctx.SetStrokeColor(Color::Black());
    ctx.SetLineWidth(0);
    ctx.BeginPath();
    ctx.AddRoundedRect({10, 10, 80, 80}, 16);
    ctx.StrokePath();
    ctx.SetLineWidth(3);
    ctx.SetLineCap(LineCap::kRound);
    ctx.SetStrokeColor(Color::RGB255(200, 30, 60));
    ctx.BeginPath();
    ctx.AddArc({125, 30}, 18, M_PI, 2 * M_PI, true);
    ctx.StrokePath();
    ctx.SetFillColor(Color::RGB255(30, 160, 90).WithAlpha(0.6));
    ctx.FillEllipseInRect({105, 45, 40, 24});
    // White text on white is made visible by its shadow; set last, the shadow touches none of the
    // earlier shapes.
    ctx.SetShadow(Shadow{{1, 1}, 2, Color::Black().WithAlpha(0.6)});
    DrawTextAtPoint(ctx, "阴影 Shadow", {96, 74}, Font::BoldSystemFont(12), Color::WhiteColor());
  }
  EXPECT_TRUE(testsupport::MatchesRenderReference(b->ToImage(), "rounded_clipping_lines_shadow", Tolerance(*b)));
}

}  // namespace
}  // namespace plat::ui
