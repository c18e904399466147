/*
 * Checks the view tree through its results: sibling order, parent links, tags, geometry,
 * autoresizing, layout passes, hit testing and layer animations. The tests build small trees whose
 * expected numbers can be worked out by hand from the frames. Layout and window moves are observed
 * through a subclass that counts its callbacks, and animation ends through callbacks that append
 * to a list. Those ends need the main queue to run, so the tests drain it before they look.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace viewtree {

using namespace plat::ui;

// Flattens the children to raw pointers in sibling order, index 0 being the back, so that a whole
// order compares in one expectation. The pointers own nothing and are good only while the views
// live.
std::vector<View*> Subs(const View& v) {
  std::vector<View*> out;
  for (auto& s : v.subviews()) out.push_back(s.get());
  return out;
}

TEST(ViewTree, InsertIsClampedAndFrontBackReorder) {
  auto root = View::Create(Rect(0, 0, 100, 100));
  auto a = View::Create(), b = View::Create(), c = View::Create(), d = View::Create();
  ASSERT_TRUE(root->AddSubview(a));
  ASSERT_TRUE(root->InsertSubview(b, -5));  // clamped to 0
  ASSERT_TRUE(root->InsertSubview(c, 99));  // clamped to the end
  EXPECT_EQ(Subs(*root), (std::vector<View*>{b.get(), a.get(), c.get()}));
  root->BringSubviewToFront(b.get());
  EXPECT_EQ(Subs(*root), (std::vector<View*>{a.get(), c.get(), b.get()}));
  root->SendSubviewToBack(c.get());
  EXPECT_EQ(Subs(*root), (std::vector<View*>{c.get(), a.get(), b.get()}));
  root->BringSubviewToFront(d.get());  // not a subview: nothing
  EXPECT_EQ(root->subviews().size(), 3u);
  // Below means just before the sibling in the list: d takes the place of a at index 1, and a and
  // b move up by one.
  ASSERT_TRUE(root->InsertSubviewBelow(d, a.get()));
  EXPECT_EQ(Subs(*root), (std::vector<View*>{c.get(), d.get(), a.get(), b.get()}));
  // Since c is already a child it is taken out before it is placed, so the count stays at four and
  // only the order changes.
  ASSERT_TRUE(root->InsertSubviewAbove(c, b.get()));  // moves within the same parent
  EXPECT_EQ(Subs(*root), (std::vector<View*>{d.get(), a.get(), b.get(), c.get()}));
  ASSERT_TRUE(root->AddSubview(a));  // re-adding moves to the front
  EXPECT_EQ(Subs(*root), (std::vector<View*>{d.get(), b.get(), c.get(), a.get()}));

  // Moving a view to another parent takes it out of the first.
  auto other = View::Create();
  other->AddSubview(b);
  EXPECT_EQ(b->superview(), other.get());
  EXPECT_EQ(Subs(*root), (std::vector<View*>{d.get(), c.get(), a.get()}));
  b->RemoveFromSuperview();
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_TRUE(other->subviews().empty());
}

// A parent link back into a view's own descendants would make a cycle that no walk up or down the
// tree could finish. The grandchild, the view itself and the indexed insert are tried, and the
// checks after them show that a refusal changes nothing.
TEST(ViewTree, AViewCannotGoIntoItsOwnSubtree) {
  auto a = View::Create(), b = View::Create(), c = View::Create();
  a->AddSubview(b);
  b->AddSubview(c);
  std::string error;
  EXPECT_FALSE(c->AddSubview(a, &error));
  EXPECT_NE(error.find("own subtree"), std::string::npos) << error;
  EXPECT_FALSE(a->AddSubview(a, &error));
  EXPECT_FALSE(b->InsertSubview(a, 0, &error));
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_EQ(c->subviews().size(), 0u);
  EXPECT_FALSE(a->AddSubview(nullptr, &error));
}

// The root is never given a tag, yet asking for 0 finds it: 0 is the tag of an untouched view, and
// the search starts with the receiver. An unknown tag gives null.
TEST(ViewTree, TagsAreFoundDepthFirstIncludingTheViewItself) {
  auto root = View::Create();
  auto a = View::Create(), b = View::Create(), deep = View::Create();
  a->SetTag(1);
  b->SetTag(2);
  deep->SetTag(1024);
  root->AddSubview(a);
  root->AddSubview(b);
  a->AddSubview(deep);
  EXPECT_EQ(root->ViewWithTag(1024), deep.get());
  EXPECT_EQ(root->ViewWithTag(2), b.get());
  EXPECT_EQ(root->ViewWithTag(0), root.get());
  EXPECT_EQ(root->ViewWithTag(7), nullptr);
}

TEST(ViewTree, FrameFollowsCentreBoundsAnchorAndTransform) {
  auto v = View::Create(Rect(10, 20, 100, 50));
  // Centre is the origin plus half the size: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
  EXPECT_EQ(v->center(), (Point{60, 45}));
  EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
  v->SetTransform(AffineTransform::Scale(2, 2));
  // Scaling works about the centre (60, 45): the size doubles to 200 x 100, so the origin is 60 -
  // 100 = -40 and 45 - 50 = -5.
  EXPECT_EQ(v->frame(), Rect(-40, -5, 200, 100));
  EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));  // bounds are untouched by the transform
  v->SetTransform(AffineTransform::Identity());
  // The position stays at (60, 45) when the anchor moves. With the anchor at the top left corner,
  // that point becomes the frame's origin.
  v->layer().SetAnchorPoint({0, 0});
  EXPECT_EQ(v->frame(), Rect(60, 45, 100, 50));
  // A 3-D transform is kept as set; its affine part places the view.
  Transform3D t = Transform3D::Rotation(M_PI / 4, 1, 0, 0);
  // The x translation is set by hand, so that the affine part has a tx to check beside the cosine
  // that a turn about the x axis leaves in d.
  t.m41 = 5;
  v->layer().SetTransform(t);
  EXPECT_EQ(v->layer().transform(), t);
  EXPECT_NEAR(v->transform().d, std::cos(M_PI / 4), 1e-12);
  EXPECT_DOUBLE_EQ(v->transform().tx, 5);
}

TEST(ViewTree, PointsConvertThroughBoundsOriginsAndTransforms) {
  auto window = Window::Create(Rect(0, 0, 320, 480));
  auto a = View::Create(Rect(10, 10, 100, 100));
  auto b = View::Create(Rect(20, 30, 50, 50));
  auto c = View::Create(Rect(200, 200, 40, 40));
  window->AddSubview(a);
  a->AddSubview(b);
  window->AddSubview(c);
  // A null view stands for window coordinates, reached by adding the origins: 10 + 20 = 30 and 10
  // + 30 = 40.
  EXPECT_EQ(b->ConvertPointToView({0, 0}, nullptr), (Point{30, 40}));
  // The point (5, 5) of b is (35, 45) in the window, and taking off the origin (200, 200) of c
  // gives (-165, -155). The next check asks the same from the other side.
  EXPECT_EQ(b->ConvertPointToView({5, 5}, c.get()), (Point{-165, -155}));
  EXPECT_EQ(c->ConvertPointFromView({5, 5}, b.get()), (Point{-165, -155}));
  // A bounds origin is subtracted from the children's positions, so y falls from 40 to 30.
  a->SetBounds(Rect(0, 10, 100, 100));  // scrolled by 10
  EXPECT_EQ(b->ConvertPointToView({0, 0}, nullptr), (Point{30, 30}));
  c->SetTransform(AffineTransform::Scale(2, 2));  // about its centre (220, 220)
  // The corner lies 20 from the centre before scaling and 40 after, so it lands on 220 - 40 = 180.
  const Point p = c->ConvertPointToView({0, 0}, nullptr);
  EXPECT_DOUBLE_EQ(p.x, 180);
  EXPECT_DOUBLE_EQ(p.y, 180);
  EXPECT_EQ(c->ConvertRectToView(Rect(0, 0, 40, 40), nullptr), Rect(180, 180, 80, 80));
}

TEST(ViewTree, AutoresizingBitsShareTheChange) {
  struct Case {
    unsigned mask;
    Rect expected;
  };
  // Parent 100 x 100 grows to 200 x 150; child at (10, 20) 30 x 40.
  const Case cases[] = {
      {kAutoresizingNone, Rect(10, 20, 30, 40)},
      {kFlexibleWidth | kFlexibleHeight, Rect(10, 20, 130, 90)},
      {kFlexibleLeftMargin | kFlexibleTopMargin, Rect(110, 70, 30, 40)},
      {kFlexibleRightMargin | kFlexibleBottomMargin, Rect(10, 20, 30, 40)},
      {kFlexibleLeftMargin | kFlexibleRightMargin, Rect(10 + 100 * 10.0 / 70, 20, 30, 40)},
  };
  // The parent gains 100 in width and 50 in height. A flexible size takes the whole gain, 30 + 100
  // and 40 + 50. Two flexible margins share it in proportion to their old sizes: left 10 and right
  // 60 make 70, so the left one gets 100 * 10 / 70. The tolerance is for that fraction.
  for (const Case& c : cases) {
    auto parent = View::Create(Rect(0, 0, 100, 100));
    auto child = View::Create(Rect(10, 20, 30, 40));
    child->SetAutoresizingMask(c.mask);
    parent->AddSubview(child);
    parent->SetFrame(Rect(0, 0, 200, 150));
    const Rect f = child->frame();
    EXPECT_NEAR(f.x(), c.expected.x(), 1e-9) << c.mask;
    EXPECT_NEAR(f.y(), c.expected.y(), 1e-9) << c.mask;
    EXPECT_NEAR(f.width(), c.expected.width(), 1e-9) << c.mask;
    EXPECT_NEAR(f.height(), c.expected.height(), 1e-9) << c.mask;
  }
  auto parent = View::Create(Rect(0, 0, 100, 100));
  auto child = View::Create(Rect(10, 20, 30, 40));
  child->SetAutoresizingMask(kFlexibleWidth);
  // With the parent's switch off, the child's mask has no effect and its frame stays as it was.
  parent->SetAutoresizesSubviews(false);
  parent->AddSubview(child);
  parent->SetFrame(Rect(0, 0, 200, 200));
  EXPECT_EQ(child->frame(), Rect(10, 20, 30, 40));
}

// Counts layout passes and records each window passed to the move callback, null standing for
// leaving a window. The fixed fitting size of 42 x 17 makes a frame set by SizeToFit easy to
// recognise.
class Counting : public View {
 public:
  using View::View;
  void LayoutSubviews() override { ++layouts; }
  void WillMoveToWindow(Window* w) override { moves.push_back(w); }
  void DidMoveToWindow() override { ++did_moves; }
  Size SizeThatFits(Size) const override { return {42, 17}; }
  int layouts = 0;
  int did_moves = 0;
  std::vector<Window*> moves;
};

TEST(ViewTree, LayoutRunsOncePerMarkAndMoveToWindowIsTold) {
  auto window = Window::Create(Rect(0, 0, 100, 100));
  auto v = View::Make<Counting>(Rect(0, 0, 10, 10));
  // A new view is already marked, so the first call lays it out without SetNeedsLayout.
  v->LayoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  v->LayoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  v->SetNeedsLayout();
  v->SetNeedsLayout();
  v->LayoutIfNeeded();
  EXPECT_EQ(v->layouts, 2);
  v->SetFrame(Rect(0, 0, 20, 10));  // a size change marks the view
  EXPECT_TRUE(v->NeedsLayout());
  // Only the origin changes here, and the mark from the size change above is still pending. It
  // waits until the view is in the window and the window is laid out, which makes the third pass.
  v->SetFrame(Rect(5, 5, 20, 10));
  window->LayoutIfNeeded();
  EXPECT_EQ(v->layouts, 2);  // not in the window yet

  auto holder = View::Create();
  holder->AddSubview(v);
  window->AddSubview(holder);
  EXPECT_EQ(v->window(), window.get());
  EXPECT_EQ(v->moves, (std::vector<Window*>{window.get()}));
  window->LayoutIfNeeded();
  EXPECT_EQ(v->layouts, 3);
  holder->RemoveFromSuperview();
  EXPECT_EQ(v->window(), nullptr);
  EXPECT_EQ(v->moves, (std::vector<Window*>{window.get(), nullptr}));
  EXPECT_EQ(v->did_moves, 2);

  v->SizeToFit();
  // The origin (5, 5) from the last SetFrame is kept and only the size is replaced.
  EXPECT_EQ(v->frame(), Rect(5, 5, 42, 17));
}

TEST(ViewTree, HitTestTable) {
  auto window = Window::Create(Rect(0, 0, 320, 480));
  auto parent = View::Create(Rect(0, 0, 200, 200));
  auto back = View::Create(Rect(10, 10, 100, 100));
  auto front = View::Create(Rect(50, 50, 100, 100));
  auto hidden = View::Create(Rect(0, 150, 40, 40));
  auto clear = View::Create(Rect(50, 150, 40, 40));
  auto inert = View::Create(Rect(100, 150, 40, 40));
  auto outside = View::Create(Rect(180, 180, 100, 100));  // sticks out of the parent
  auto turned = View::Create(Rect(0, 300, 100, 20));
  hidden->SetHidden(true);
  clear->SetAlpha(0);
  inert->SetUserInteractionEnabled(false);
  // The turn is about the centre (50, 310), so the view now covers x 40 to 60 and y 260 to 360.
  // That takes in (50, 270) and leaves out (90, 310).
  turned->SetTransform(AffineTransform::Rotation(M_PI / 2));  // now 20 wide, 100 high about (50, 310)
  window->AddSubview(parent);
  window->AddSubview(turned);
  for (auto& v : {back, front, hidden, clear, inert, outside}) parent->AddSubview(v);
  struct Case {
    Point p;
    View* expected;
  };
  const Case cases[] = {
      {{20, 20}, back.get()},
      {{60, 60}, front.get()},  // the front sibling wins where they overlap
      {{10, 160}, parent.get()},
      {{60, 160}, parent.get()},
      {{110, 160}, parent.get()},
      {{190, 190}, outside.get()},
      {{250, 250}, window.get()},  // outside the parent: missed
      {{50, 270}, turned.get()},
      {{90, 310}, window.get()},  // inside the untransformed frame only
  };
  // A hidden, clear or inert child lets the point fall through to its parent. The point (250, 250)
  // lies within the frame of the child that sticks out, but the parent ends at 200 and its
  // children are not asked.
  for (const Case& c : cases) {
    EXPECT_EQ(window->HitTest(c.p, nullptr), c.expected) << c.p.x << "," << c.p.y;
  }
  // Hiding the parent takes its whole subtree out of the search, so a point that hit a child
  // before now reaches the window.
  parent->SetHidden(true);
  EXPECT_EQ(window->HitTest({60, 60}, nullptr), window.get());
}

TEST(ViewTree, LayerSublayersAreClampedAndAnimationsReportTheirStop) {
  auto layer = Layer::Create();
  auto a = Layer::Create(), b = Layer::Create();
  layer->InsertSublayer(a, 10);
  layer->InsertSublayer(b, -1);
  ASSERT_EQ(layer->sublayers().size(), 2u);
  EXPECT_EQ(layer->sublayers()[0], b);
  a->AddSublayer(layer);  // into its own subtree: refused
  EXPECT_TRUE(a->sublayers().empty());

  std::vector<std::string> stops;
  LayerAnimation fade;
  fade.keyPath = "opacity";
  fade.values = {1, 0};
  fade.duration = 1;
  fade.didStop = [&](bool finished) { stops.push_back(finished ? "fade done" : "fade cut"); };
  layer->AddAnimation(fade, "hidecompass");
  ASSERT_NE(layer->AnimationForKey("hidecompass"), nullptr);
  EXPECT_EQ(layer->AnimationForKey("hidecompass")->keyPath, "opacity");
  EXPECT_TRUE(stops.empty());  // never inside the call
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(stops, (std::vector<std::string>{"fade done"}));
  EXPECT_EQ(layer->AnimationForKey("hidecompass"), nullptr);

  LayerAnimation kept = fade;
  kept.removedOnCompletion = false;
  kept.didStop = [&](bool finished) { stops.push_back(finished ? "kept done" : "kept cut"); };
  layer->AddAnimation(kept, "transform");
  layer->AddAnimation(fade, "transform");  // replaces: the first stops unfinished
  // The replaced animation has reported its stop before the queue runs, unlike one that ends by
  // itself, which reports only after the drain.
  EXPECT_EQ(stops.back(), "kept cut");
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(stops.back(), "fade done");
  layer->AddAnimation(kept, "transform");
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(stops.back(), "kept done");
  EXPECT_NE(layer->AnimationForKey("transform"), nullptr);  // kept after its end
  layer->RemoveAllAnimations();
  EXPECT_TRUE(layer->AnimationKeys().empty());
}

TEST(ViewTreeDeathTest, AViewCallFromTheGlobalQueueDies) {
  // The threadsafe style starts the test program anew for the dying statement instead of only
  // forking, which matters when queue threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Created on the main thread, so that the first death can come only from SetAlpha and not from
  // the constructor.
  auto view = View::Create();
  EXPECT_DEATH(plat::dispatch::Global()->Sync([&] { view->SetAlpha(0.5); }),
               "View::SetAlpha called off the main thread");
  EXPECT_DEATH(plat::dispatch::Global()->Sync([] { View::Create(); }), "View::View called off the main thread");
}

}  // namespace viewtree
