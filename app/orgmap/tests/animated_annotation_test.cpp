/*
 * Runs the animated annotation view on virtual time and reads back which image it displays. SetUp
 * builds one view per case; a case then sets images, moves the clock on and compares the displayed
 * image with the very objects it passed in, so it keeps its own copy of the list. The timing
 * checks go through Shown and Advance, the layout check through a snapshot's pixels.
 */
#include "app/orgmap/MyAnimatedAnnotationView.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mapkit/view/ZMKPointAnnotation.h"
#include "platform/settings/settings.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/support/test_support.h"

namespace animated_annotation_test {

namespace ui = plat::ui;
using hejudao::MyAnimatedAnnotationView;
using ImagePtr = std::shared_ptr<const ui::Image>;

class AnimatedAnnotation : public ::testing::Test {
 protected:
  void SetUp() override {
    // At scale 1 a point is one pixel, so the snapshot is 32 pixels wide and the pixel checks can
    // use point coordinates.
    plat::settings::Set("device.screen_scale", nlohmann::json(1));
    view_ = MyAnimatedAnnotationView::initWithAnnotation(std::make_shared<_zenmo_framework::ZMKPointAnnotation>(),
                                                         std::string("animated"));
  }
  // Distinct solid 16 x 16 images, one per grey level.
  static std::vector<ImagePtr> Images(std::initializer_list<uint8_t> levels) {
    std::vector<ImagePtr> out;
    for (uint8_t l : levels) out.push_back(uitree::SolidImage(16, 16, l, 0, 0));
    return out;
  }
  const ImagePtr& Shown() {
    // Kept in a member so that a reference can be returned; the next call overwrites it.
    shown_ = view_->annotationImageView()->DisplayedImage();
    return shown_;
  }
  void Advance(int64_t ms) { uitree::AdvanceBy(vt_, ms); }

  // Declared before the view, so the virtual clock exists when SetUp builds the view and is
  // destroyed after it.
  testsupport::VirtualTime vt_;
  std::shared_ptr<MyAnimatedAnnotationView> view_;
  ImagePtr shown_;
};

TEST_F(AnimatedAnnotation, IsA32PointClearViewFilledByItsImageView) {
  EXPECT_EQ(view_->bounds().size.width, 32);
  EXPECT_EQ(view_->bounds().size.height, 32);
  ASSERT_TRUE(view_->backgroundColor().has_value());
  EXPECT_TRUE(view_->backgroundColor()->IsClear());
  EXPECT_EQ(view_->reuseIdentifier(), std::string("animated"));
  const auto& iv = view_->annotationImageView();
  ASSERT_NE(iv, nullptr);
  EXPECT_EQ(iv->superview(), view_.get());
  EXPECT_EQ(iv->frame().size.width, 32);
  EXPECT_EQ(iv->frame().size.height, 32);
  EXPECT_FALSE(iv->isAnimating());

  // A 16-point image shows in the middle, the corners stay clear.
  view_->setAnnotationImages(Images({200}));
  auto snapshot = view_->Snapshot();
  ASSERT_NE(snapshot, nullptr);
  const auto& bm = snapshot->bitmap();
  ASSERT_EQ(bm.width, 32);
  // Rows of four bytes per pixel: 16, 16 starts at (16 x 32 + 16) x 4 = 2112.
  auto px = [&](int x, int y) { return &bm.rgba[(static_cast<size_t>(y) * bm.width + x) * 4]; };
  EXPECT_EQ(px(16, 16)[0], 200);
  EXPECT_EQ(px(16, 16)[3], 255);
  EXPECT_EQ(px(9, 9)[3], 255) << "the image's top left corner is at 8, 8";
  // A 16-point image centred in 32 covers 8 to 23 each way, so 6 and 25 on the middle row lie just
  // outside it and would be filled if the image were stretched.
  for (auto [x, y] : {std::pair{2, 2}, {29, 2}, {2, 29}, {29, 29}, {6, 16}, {25, 16}}) {
    EXPECT_EQ(px(x, y)[3], 0) << x << ", " << y;
  }
}

TEST_F(AnimatedAnnotation, ImagesBecomeFramesOfHalfASecondRepeatedForEver) {
  const auto images = Images({10, 20, 30});
  view_->setAnnotationImages(images);
  const auto& iv = view_->annotationImageView();
  EXPECT_EQ(view_->annotationImages(), images);
  EXPECT_EQ(iv->animationImages(), images);
  // The duration covers the whole round: 3 images x 0.5 s.
  EXPECT_DOUBLE_EQ(iv->animationDuration(), 1.5);
  EXPECT_EQ(iv->animationRepeatCount(), 0);
  EXPECT_TRUE(iv->isAnimating());

  // Frame i shows from i x 0.5 s on; after the last the first comes again,
  // and after several rounds the view still runs.
  const struct {
    int64_t at_ms;
    // 490 and 500 lie on either side of the first change. One round is 1500 ms, so 6000 is four
    // whole rounds and shows frame 0 again, and 6500 shows frame 1.
    size_t frame;
  } steps[] = {{0, 0}, {490, 0}, {500, 1}, {990, 1}, {1000, 2}, {1500, 0}, {2000, 1}, {6000, 0}, {6500, 1}};
  int64_t now = 0;
  for (const auto& s : steps) {
    // Advance takes a span, not a time, so the steps must be listed in rising order.
    Advance(s.at_ms - now);
    now = s.at_ms;
    EXPECT_EQ(Shown(), images[s.frame]) << "at " << s.at_ms << " ms";
  }
  EXPECT_TRUE(iv->isAnimating());
}

TEST_F(AnimatedAnnotation, SettingAgainReplacesTheFramesAndRestartsTheTiming) {
  view_->setAnnotationImages(Images({10, 20, 30}));
  Advance(800);  // 0.3 s into the second frame
  const auto next = Images({40, 50});
  view_->setAnnotationImages(next);
  const auto& iv = view_->annotationImageView();
  EXPECT_EQ(iv->animationImages(), next);
  EXPECT_DOUBLE_EQ(iv->animationDuration(), 1.0);
  EXPECT_TRUE(iv->isAnimating());
  EXPECT_EQ(Shown(), next[0]) << "the new set starts at its first image";
  // With the old timing the change would come after 200 ms, from 800 to 1000, so 300 ms tells a
  // restart from a continued round.
  Advance(300);
  EXPECT_EQ(Shown(), next[0]) << "a whole half second from the restart, not the rest of the old one";
  Advance(200);
  EXPECT_EQ(Shown(), next[1]);
  // 300 + 200 + 500 ms make one full round of two frames.
  Advance(500);
  EXPECT_EQ(Shown(), next[0]);
}

TEST_F(AnimatedAnnotation, AnEmptyListStopsAndShowsNothing) {
  const auto& iv = view_->annotationImageView();
  // First on a view that has never animated, then below on one that is running.
  view_->setAnnotationImages({});
  EXPECT_FALSE(iv->isAnimating());
  EXPECT_EQ(Shown(), nullptr);

  view_->setAnnotationImages(Images({10, 20}));
  Advance(500);
  ASSERT_TRUE(iv->isAnimating());
  view_->setAnnotationImages({});
  EXPECT_TRUE(view_->annotationImages().empty());
  EXPECT_TRUE(iv->animationImages().empty());
  EXPECT_DOUBLE_EQ(iv->animationDuration(), 0);
  EXPECT_FALSE(iv->isAnimating());
  EXPECT_EQ(Shown(), nullptr);
  // Two former frame lengths pass, so a tick left over from the stopped animation would show up.
  Advance(1000);
  EXPECT_EQ(Shown(), nullptr);
}

}  // namespace animated_annotation_test
