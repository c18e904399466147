// The view tree drawn and compared with reference PNGs (label "render").
#include <GLES/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/settings/settings.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"
#include "platform/ui/gl_host_view.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_context.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/support/render_compare.h"

namespace treerender {

using namespace plat::ui;

// Edges and glyphs may move by a level or two between library builds.
testsupport::RenderTolerance Tolerance(const plat::graphics::Image& i) {
  // The second value allows one pixel in 200 to differ: a 400 by 240 image has 96000 pixels, so
  // 480. The cast comes before the multiplication, so the product is computed in size_t and not in
  // int.
  return {6, static_cast<size_t>(i.width) * i.height / 200};
}

class TreeRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // A small screen keeps the references small.
    plat::settings::Set("device.screen_width", 240);
    // A window created without a frame takes its size from these settings; the navigation test
    // asserts 240 by 360.
    plat::settings::Set("device.screen_height", 360);
    plat::settings::Set("device.screen_scale", 1);
    // Comes after the settings, so whatever the application reads anew finds the small screen.
    Application::Shared().Reset();
  }
};

// Puts several drawing features into one picture, each in its own area of the root, then probes
// single pixels before comparing the whole with the reference.
TEST_F(TreeRender, BackgroundsRoundedClippingBorderAlphaAndHiddenChild) {
  auto root = View::Create(Rect(0, 0, 200, 120));
  root->SetBackgroundColor(Color::WhiteColor());
  // Two pixels per point, so the image is 400 wide and the pixel positions probed below are twice
  // the point positions.
  root->SetContentScaleFactor(2);
  auto card = View::Create(Rect(10, 10, 100, 100));
  card->SetBackgroundColor(Color::RGB255(60, 120, 220));
  card->layer().SetCornerRadius(20);
  card->SetClipsToBounds(true);
  // Given in the card's coordinates, it runs past the card's left edge and 20 points past its
  // bottom, so both the edge and the rounded corner have to cut it.
  auto spill = View::Create(Rect(-10, 60, 80, 60));  // clipped by the rounded card
  spill->SetBackgroundColor(Color::RGB255(250, 200, 40));
  auto hidden = View::Create(Rect(30, 10, 40, 40));
  hidden->SetBackgroundColor(Color::Red());
  hidden->SetHidden(true);
  card->AddSubview(spill);
  card->AddSubview(hidden);
  auto framed = View::Create(Rect(120, 10, 70, 45));
  framed->SetBackgroundColor(Color::RGB255(230, 240, 230));
  framed->layer().SetBorderWidth(3);
  framed->layer().SetBorderColor(Color::RGB255(20, 120, 40));
  framed->layer().SetCornerRadius(8);
  framed->layer().SetShadowOpacity(0.6);
  framed->layer().SetShadowOffset({3, 3});
  framed->layer().SetShadowRadius(3);
  card->layer().SetShadowOpacity(1);  // masked: no shadow
  auto faded = View::Create(Rect(120, 65, 70, 45));
  faded->SetBackgroundColor(Color::Black());
  faded->SetAlpha(0.5);
  auto inner = View::Create(Rect(10, 10, 20, 20));  // takes its parent's alpha
  inner->SetBackgroundColor(Color::Red());
  faded->AddSubview(inner);
  // An image sublayer, turned by the affine part of a 3-D transform.
  auto badge = Layer::Create();
  badge->SetFrame(Rect(45, 12, 16, 16));
  // Four by four pixels in a frame of 16 by 16, so the contents have to be scaled up as well as
  // turned.
  badge->SetContents(uitree::SolidImage(4, 4, 200, 30, 30));
  // A turn about the z axis alone has no perspective part, so a flat renderer can draw it in full.
  badge->SetTransform(Transform3D::Rotation(M_PI / 4, 0, 0, 1));
  framed->layer().AddSublayer(badge);
  for (auto& v : {card, framed, faded}) root->AddSubview(v);
  auto image = root->Snapshot();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bitmap().width, 400);
  // Spot checks that hold whatever the reference says.
  auto px = [&](int x, int y) {
    const auto& b = image->bitmap();
    // Rows are packed with four bytes per pixel; the cast keeps the index arithmetic in size_t.
    const size_t i = (static_cast<size_t>(y) * b.width + x) * 4;
    // Returned as int so that a failed check prints numbers rather than characters.
    return std::array<int, 4>{b.rgba[i], b.rgba[i + 1], b.rgba[i + 2], b.rgba[i + 3]};
  };
  // Pixel (22,22) is point (11,11). The corner's circle has its centre at (30,30) and a radius of
  // 20, and the point is about 27 away, so it is inside the card's frame but outside its rounded
  // shape.
  EXPECT_EQ(px(22, 22)[0], 255);                           // the rounded corner shows the white root
  // Point (40,30) lies in the hidden view's frame, so the card's blue there means that the view
  // was skipped.
  EXPECT_EQ(px(80, 60), (std::array<int, 4>{60, 120, 220, 255}));  // the hidden child is not drawn
  EXPECT_NEAR(px(250, 160)[0], 128, 2);                    // half black over white
  // Point (135,85) is in the red child. Green near 128 shows that the child covers its black
  // parent first and the pair is then blended with white at one half. Blending each view
  // separately would give about 64.
  EXPECT_NEAR(px(270, 170)[1], 128, 2);                    // the red child at half alpha
  EXPECT_TRUE(testsupport::MatchesRenderReference(image->bitmap(), "tree_backgrounds_clip_border_alpha",
                                                  Tolerance(image->bitmap())));
}

// Checks the measured text before the picture, so a failure tells wrong layout from wrong drawing.
TEST_F(TreeRender, TruncatedThreeLineLabel) {
  auto label = Label::Create(Rect(0, 0, 170, 62));
  label->SetContentScaleFactor(2);
  label->SetBackgroundColor(Color::White(0.95));
  label->SetFont(Font::SystemFont(15));
  label->SetNumberOfLines(3);
  label->SetLineBreakMode(LineBreakMode::kTruncateTail);
  label->SetTextColor(Color::RGB255(40, 40, 40));
  label->SetText("今天下午三点在 Main Street 的咖啡馆见面，记得带上 the quarterly report 和签好的合同，还有 a few "
                 "more words that never fit 这里的文字不会显示。");
  const Rect text = label->TextRectForBounds(label->bounds(), 3);
  EXPECT_LE(text.height(), 62);
  // More than two lines and no more than the label's 62 points, so the text really uses its third
  // line.
  EXPECT_GT(text.height(), 2 * Font::SystemFont(15).lineHeight());
  auto image = label->Snapshot();
  ASSERT_TRUE(image);
  EXPECT_TRUE(testsupport::MatchesRenderReference(image->bitmap(), "tree_label_truncated_three_lines",
                                                  Tolerance(image->bitmap())));

  // Shrinking to fit one line stops at the minimum size.
  auto shrink = Label::Create(Rect(0, 0, 60, 20));
  shrink->SetText("A rather long title 标题");
  shrink->SetAdjustsFontSizeToFitWidth(true);
  // The lower bound is a share of the font size: half of 17 gives the 8.5 checked below.
  shrink->SetMinimumScaleFactor(0.5);
  EXPECT_LT(shrink->ActualFontSize(), 17);
  EXPECT_GE(shrink->ActualFontSize(), 8.5);
  // A label without text measures nothing at all, not the height of an empty line.
  EXPECT_EQ(Label::Create()->SizeThatFits({100, 100}), (Size{0, 0}));
}

// Draws a small speech bubble with its tail on the left, used as the source for the stretching
// test.
std::shared_ptr<Image> Bubble() {
  // The size is in points; at scale 2 the image has 80 by 72 pixels.
  ScopedImageContext ic({40, 36}, false, 2);
  EXPECT_TRUE(ic.ok());
  GraphicsContext& ctx = *ic.context();
  ctx.SetFillColor(Color::RGB255(120, 200, 90));
  ctx.SetStrokeColor(Color::RGB255(60, 130, 40));
  ctx.SetLineWidth(1);
  ctx.BeginPath();
  // The half-point offsets leave room for the outline. The body ends at 39.5 by 35.5 and a stroke
  // of width 1 adds half a point, which just reaches the edge of the 40 by 36 image.
  ctx.AddRoundedRect({6, 0.5, 33.5, 35}, 10);
  // The tail is a second subpath that starts and ends on the body's left edge, x = 6, with its tip
  // at (0.5,18).
  ctx.MoveTo({6, 12});
  ctx.AddLineTo({0.5, 18});
  ctx.AddLineTo({6, 24});
  ctx.ClosePath();
  ctx.DrawPath(PathDrawingMode::kFillStroke);
  return ic.image();
}

TEST_F(TreeRender, CapInsetBubbleInImageViewsAtTwoSizes) {
  auto bubble = Bubble();
  ASSERT_TRUE(bubble);
  // The insets are top, left, bottom and right. They fix 34 of 36 points in height and 28 of 40 in
  // width, leaving a band 2 points tall and 12 wide to stretch. The tail ends at y = 24, above the
  // band that starts at 26, so it keeps its shape.
  auto stretch = bubble->ResizableImage({26, 16, 8, 12}, ImageResizingMode::kStretch);
  auto root = View::Create(Rect(0, 0, 220, 110));
  root->SetContentScaleFactor(2);
  root->SetBackgroundColor(Color::WhiteColor());
  auto small = ImageView::Create(stretch);
  small->SetFrame(Rect(5, 5, 60, 40));
  // The same image at a second size: the 2-point band grows to 52 - 34 = 18 points here, and to 6
  // in the small view.
  auto big = ImageView::Create(stretch);
  big->SetFrame(Rect(5, 52, 200, 52));
  auto label = Label::Create(Rect(22, 62, 170, 30));
  label->SetText("气泡 bubble");
  label->SetFont(Font::SystemFont(15));
  root->AddSubview(small);
  root->AddSubview(big);
  // Added last, so the text is drawn over the bubble.
  root->AddSubview(label);
  auto image = root->Snapshot();
  ASSERT_TRUE(image);
  EXPECT_TRUE(testsupport::MatchesRenderReference(image->bitmap(), "tree_cap_inset_bubble_two_sizes",
                                                  Tolerance(image->bitmap())));
}

// A screen with just a title and a background color, enough to fill a navigation stack.
class Plain : public ViewController {
 public:
  explicit Plain(Color c, std::string title) : color_(c) { SetTitle(std::move(title)); }
  // The color waits in color_ until the view has been loaded; the constructor does not touch the
  // view.
  void ViewDidLoad() override { view()->SetBackgroundColor(color_); }

 private:
  Color color_;
};

TEST_F(TreeRender, NavigationScreenWithBackButtonRightItemAndAlert) {
  auto window = Window::Create();
  ASSERT_EQ(window->bounds(), Rect(0, 0, 240, 360));
  auto list = std::make_shared<Plain>(Color::White(0.92), "消息");
  auto nav = NavigationController::Create(list);
  nav->navigationBar().SetBarTintColor(Color::RGB255(30, 140, 230));
  nav->navigationBar().SetTitleColor(Color::WhiteColor());
  nav->navigationBar().SetTintColor(Color::WhiteColor());
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  auto detail = std::make_shared<Plain>(Color::WhiteColor(), "详情 Detail");
  detail->navigationItem().rightBarButtonItem = BarButtonItem::WithTitle("完成");
  // Pushed without animation, so the picture shows the finished screen and not a moment of the
  // transition.
  nav->PushViewController(detail, false);
  auto alert = AlertView::Create("提示", "Network error, 请稍后再试", {}, "确定");
  ASSERT_TRUE(alert->Show());
  const std::string path = testsupport::FreshDir("treerender") + "/screen.png";
  std::string error;
  // Goes through a file and back, so the PNG encoding is covered as well as the drawing.
  ASSERT_TRUE(window->RenderToPng(path, &error)) << error;
  auto image = Image::WithContentsOfFile(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bitmap().width, 240);
  EXPECT_EQ(image->bitmap().height, 360);
  EXPECT_TRUE(testsupport::MatchesRenderReference(image->bitmap(), "tree_navigation_back_right_alert",
                                                  Tolerance(image->bitmap())));
}

// Draws a triangle with OpenGL ES, presents it into a host view and checks that a label added
// later appears on top of it.
TEST_F(TreeRender, GLFrameUnderALabel) {
  auto root = View::Create(Rect(0, 0, 120, 80));
  root->SetContentScaleFactor(2);
  root->SetBackgroundColor(Color::WhiteColor());
  auto gl_view = View::Make<GLHostView>(Rect(10, 10, 100, 60));
  gl_view->SetContentScaleFactor(2);
  root->AddSubview(gl_view);
  auto label = Label::Create(Rect(10, 30, 100, 20));
  label->SetText("地图 Map");
  label->SetTextAlignment(TextAlignment::kCenter);
  label->SetTextColor(Color::WhiteColor());
  root->AddSubview(label);
  // 100 by 60 points at scale 2. The GL context below is made in this size so that its frame fits
  // the view.
  ASSERT_EQ(gl_view->drawableWidth(), 200);
  ASSERT_EQ(gl_view->drawableHeight(), 120);
  std::string error;
  auto ctx = plat::gl::Context::Create(gl_view->drawableWidth(), gl_view->drawableHeight(), &error);
  ASSERT_TRUE(ctx) << error;
  glClearColor(0.1f, 0.5f, 0.2f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Two coordinates per corner. No matrix is set, so they are read directly in the range from -1
  // to 1, with the tip at the top.
  const float tri[] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};
  glColor4f(0.9f, 0.3f, 0.1f, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  // GL keeps only the pointer and reads the array when drawing, so tri has to live until
  // glDrawArrays() has run.
  glVertexPointer(2, GL_FLOAT, 0, tri);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisableClientState(GL_VERTEX_ARRAY);
  // Each BeginFrame() allows one Present(); the second call below fails for want of a new frame.
  gl_view->BeginFrame();
  ASSERT_TRUE(gl_view->Present(*ctx, &error)) << error;
  EXPECT_FALSE(gl_view->Present(*ctx, &error));  // a second present of the same frame
  EXPECT_NE(error.find("already presented"), std::string::npos) << error;
  // Opens a new frame, so that the next refusal is about the size and not about presenting twice.
  gl_view->BeginFrame();
  plat::gl::Bitmap wrong;
  wrong.width = 10;
  wrong.height = 10;
  // 10 by 10 pixels of four bytes make 400, so the bitmap is consistent in itself and only its
  // size is wrong for a view of 200 by 120.
  wrong.rgba.assign(400, 0);
  EXPECT_FALSE(gl_view->PresentBitmap(wrong, &error));
  EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
  auto image = root->Snapshot();
  ASSERT_TRUE(image);
  EXPECT_TRUE(testsupport::MatchesRenderReference(image->bitmap(), "tree_gl_frame_under_label",
                                                  Tolerance(image->bitmap())));
}

TEST_F(TreeRender, ARenderBeyondThePixelCapIsRefusedAndLeavesNoFile) {
  // 25 million pixels even at one pixel per point.
  auto window = Window::Create(Rect(0, 0, 5000, 5000));
  const std::string dir = testsupport::FreshDir("treecap");
  const std::string path = dir + "/huge.png";
  std::string error;
  EXPECT_FALSE(window->RenderToPng(path, &error));
  EXPECT_NE(error.find("exceeds"), std::string::npos) << error;
  // access() returns nonzero when the file is not there, so the refusal must not leave an empty or
  // partial one behind.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // A fresh string, so the message from the refused file render cannot satisfy the check below.
  std::string snap_error;
  EXPECT_EQ(window->Snapshot(&snap_error), nullptr);
  EXPECT_FALSE(snap_error.empty());

  // A failed write keeps the earlier picture.
  auto small = Window::Create(Rect(0, 0, 20, 20));
  small->SetBackgroundColor(Color::Red());
  // The same path now works, so the refusal above was due to the size and not to the location.
  ASSERT_TRUE(small->RenderToPng(path, &error)) << error;
  // The folders in this path were never made, so the file cannot be opened for writing.
  EXPECT_FALSE(small->RenderToPng(dir + "/missing/folder/x.png", &error));
  EXPECT_TRUE(Image::WithContentsOfFile(path));
}

}  // namespace treerender
