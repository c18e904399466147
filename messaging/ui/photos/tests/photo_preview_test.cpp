#include "messaging/ui/photos/photo_preview_controller.h"

#include <gtest/gtest.h>

#include "messaging/ui/photos/photo_preview_cell.h"
#include "messaging/ui/photos/tests/photo_screens_fixture.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"

namespace {
using plat::ui::Rect;
using Preview = TLPhotoPreviewCollectionViewController;

class PreviewScreens : public PhotoScreens {
 protected:
  void SetUp() override {
    PhotoScreens::SetUp();
    photos = Photos();
    ASSERT_EQ(photos.size(), 13u);
    picker = OpenPicker(photos);
  }
  std::shared_ptr<Preview> Shown() { return std::dynamic_pointer_cast<Preview>(nav->topViewController()); }
  std::shared_ptr<Preview> OpenFromPhoto(long i) {
    Tap(ItemPoint(*picker, i, false));
    auto p = Shown();
    EXPECT_NE(p, nullptr);
    return p;
  }
  std::shared_ptr<Preview> OpenFromPreviewButton() {
    TapView(*picker->previewBtn);
    auto p = Shown();
    EXPECT_NE(p, nullptr);
    return p;
  }
  // One page to the right (-1) or left (+1).
  void Page(int direction) {
    plat::ui::InjectDrag(*window, {200 - direction * 120.0, 300}, {200 + direction * 120.0, 300});
    Settle();
  }
  std::optional<std::string> Badge(Preview& p) {
    if (!p.selectedImageCount || p.selectedImageCount->superview() != p.bottomView.get()) return std::nullopt;
    return p.selectedImageCount->TitleForState(plat::ui::kStateNormal);
  }
  std::vector<TLAssetModelPtr> photos;
  std::shared_ptr<TLPhotosPickerController> picker;
};

TEST_F(PreviewScreens, BarsAndStatusBar) {
  auto p = OpenFromPhoto(2);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(plat::ui::Application::Shared().statusBarHidden());
  EXPECT_TRUE(nav->navigationBarHidden());
  EXPECT_EQ(p->topView->frame(), (Rect{0, 0, 375, 64}));
  EXPECT_EQ(p->selectedButton->frame(), (Rect{375 - 39, 18, 29, 29}));
  EXPECT_EQ(p->bottomView->frame(), (Rect{0, 618, 375, 49}));
  EXPECT_EQ(p->sendButton->frame().origin.x + p->sendButton->frame().size.width, 365);
  EXPECT_EQ(p->fullButton->frame().origin.x, 10);
  EXPECT_EQ(p->FullImageView->frame(), (Rect{0, 5, 20, 20}));
  EXPECT_FALSE(p->sendButton->enabled());
  EXPECT_EQ(p->fullButton->alpha(), 0.5);
  EXPECT_EQ(p->collectionView->contentOffset().x, 2 * 375);

  // A single tap hides both bars, another shows them; each counts once the
  // page's double tap has failed.
  // The failing timer fires on the timer thread: wait for its effect.
  testsupport::VirtualTime time;
  auto singleTap = [&](bool hidden) {
    Tap({200, 300});
    time.Advance(400);
    EXPECT_TRUE(testsupport::Eventually([&] { return p->topView->hidden() == hidden; })) << hidden;
    Settle();
  };
  singleTap(true);
  EXPECT_TRUE(p->topView->hidden());
  EXPECT_TRUE(p->bottomView->hidden());
  singleTap(false);
  EXPECT_FALSE(p->topView->hidden());
  EXPECT_FALSE(p->bottomView->hidden());

  TapView(*p->topView->subviews().front());  // back
  EXPECT_EQ(nav->topViewController(), picker);
  EXPECT_FALSE(plat::ui::Application::Shared().statusBarHidden());
  EXPECT_FALSE(nav->navigationBarHidden());
}

TEST_F(PreviewScreens, FromAPhotoPagesAllAndTheMarkFollows) {
  TapMark(*picker, 3);
  auto p = OpenFromPhoto(2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->previewPhotosArr.size(), 13u);
  EXPECT_EQ(p->currentIndex, 2);
  EXPECT_FALSE(p->selectedButton->selected());
  Page(-1);
  EXPECT_EQ(p->currentIndex, 3);
  EXPECT_TRUE(p->selectedButton->selected());
  Page(-1);
  EXPECT_EQ(p->currentIndex, 4);
  EXPECT_FALSE(p->selectedButton->selected());
  Page(+1);
  EXPECT_EQ(p->currentIndex, 3);
  EXPECT_TRUE(p->selectedButton->selected());

  // Photos chosen only here are marked in the grid after going back.
  Page(-1);
  Page(-1);  // page 5
  TapView(*p->selectedButton);
  Page(-1);
  Page(-1);
  Page(-1);  // page 8
  TapView(*p->selectedButton);
  EXPECT_EQ(Badge(*p), std::optional<std::string>("3"));
  p->backButtonAction();
  Settle();
  EXPECT_EQ(*picker->selectedAssets, (std::vector<TLAssetModelPtr>{photos[3], photos[5], photos[8]}));
  for (long i : {3, 5, 8}) {
    auto cell = std::static_pointer_cast<TLPhotoPickerCollectCell>(picker->collectionView->CellForItem({0, i}));
    EXPECT_TRUE(cell->selectbutton->selected()) << i;
  }
  EXPECT_TRUE(picker->btnSend->enabled());
  EXPECT_EQ(picker->selectedImageCount->TitleForState(plat::ui::kStateNormal), std::optional<std::string>("3"));
}

TEST_F(PreviewScreens, FromPreviewPagesACopyOfTheSelection) {
  for (long i : {6, 1}) TapMark(*picker, i);
  auto p = OpenFromPreviewButton();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->previewPhotosArr, (std::vector<TLAssetModelPtr>{photos[6], photos[1]}));
  EXPECT_EQ(p->selectedArr, picker->selectedAssets);  // the very array
  EXPECT_EQ(p->currentIndex, 0);
  EXPECT_TRUE(p->selectedButton->selected());
  EXPECT_TRUE(p->sendButton->enabled());
  TapView(*p->selectedButton);  // unchoose page 0: it stays
  EXPECT_EQ(p->previewPhotosArr.size(), 2u);
  EXPECT_FALSE(photos[6]->isSelect);
  EXPECT_EQ(*p->selectedArr, std::vector<TLAssetModelPtr>{photos[1]});
  EXPECT_EQ(Badge(*p), std::optional<std::string>("1"));
  Page(-1);
  TapView(*p->selectedButton);  // the last one: Send off, badge gone
  EXPECT_TRUE(p->selectedArr->empty());
  EXPECT_FALSE(p->sendButton->enabled());
  EXPECT_EQ(Badge(*p), std::nullopt);
  Page(+1);
  TapView(*p->selectedButton);  // chosen again
  EXPECT_TRUE(photos[6]->isSelect);
  EXPECT_TRUE(p->sendButton->enabled());
}

TEST_F(PreviewScreens, TenthRefusedAndTheFullSwitch) {
  for (long i = 0; i < 9; ++i) TapMark(*picker, i);
  auto p = OpenFromPhoto(9);
  ASSERT_NE(p, nullptr);
  TapView(*p->selectedButton);
  EXPECT_EQ(TakeMessageAlert(*p), "最多只能选择9张照片");
  EXPECT_EQ(p->selectedArr->size(), 9u);
  EXPECT_FALSE(p->selectedButton->selected());
  // At 9 the switch alerts and stays on.
  TapView(*p->fullButton);
  EXPECT_EQ(TakeMessageAlert(*p), "最多只能选择9张照片");
  EXPECT_TRUE(p->fullButton->selected());
  EXPECT_EQ(p->fullButton->alpha(), 1.0);
  // Off keeps the selection.
  TapView(*p->fullButton);
  EXPECT_FALSE(p->fullButton->selected());
  EXPECT_EQ(p->fullButton->alpha(), 0.5);
  EXPECT_EQ(p->selectedArr->size(), 9u);
  // With room, on chooses the shown photo.
  Page(+1);  // page 8, chosen
  TapView(*p->selectedButton);
  Page(-1);  // page 9
  TapView(*p->fullButton);
  EXPECT_TRUE(photos[9]->isSelect);
  EXPECT_EQ(p->selectedArr->back(), photos[9]);
  EXPECT_TRUE(p->fullButton->selected());
  p->backButtonAction();
  Settle();
  EXPECT_TRUE(picker->isFull);
}

TEST_F(PreviewScreens, SendClosesEveryScreen) {
  TapMark(*picker, 4);
  auto p = OpenFromPhoto(7);
  ASSERT_NE(p, nullptr);
  TapView(*p->selectedButton);
  TapView(*p->fullButton);  // on; the photo is already chosen
  TapView(*p->sendButton);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].models, (std::vector<TLAssetModelPtr>{photos[4], photos[7]}));
  EXPECT_TRUE(sent[0].full);
  EXPECT_TRUE(sent[0].still_presented);
  EXPECT_TRUE(testsupport::Eventually([&] { return root->presentedViewController() == nullptr; }));
}

TEST_F(PreviewScreens, SelectMarkScalesOnTheClock) {
  testsupport::VirtualTime time;
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kClock);
  auto p = OpenFromPhoto(0);
  ASSERT_NE(p, nullptr);
  auto scale = [&] { return p->selectedButton->layer().transform().m11; };
  p->isSelectedButtonAction();
  EXPECT_DOUBLE_EQ(scale(), 0.7);
  time.Advance(149);
  Settle();
  EXPECT_DOUBLE_EQ(scale(), 0.7);
  time.Advance(1);
  EXPECT_TRUE(testsupport::Eventually([&] { return scale() == 0.92; }));
  time.Advance(150);
  EXPECT_TRUE(testsupport::Eventually([&] { return scale() == 1.0; }));
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
}

TEST_F(PreviewScreens, CurrentIndexStaysOnAPage) {
  auto p = OpenFromPhoto(1);
  ASSERT_NE(p, nullptr);
  struct Case {
    double width, offset;
    int64_t index;
  };
  for (const Case& c : {Case{375, -80, 0}, Case{375, 12 * 375 + 90, 12}, Case{375, 99 * 375, 12}, Case{0, 750, 0},
                        Case{375, 5 * 375 + 10, 5}}) {
    plat::ui::ScrollView probe({0, 0, c.width, 667});
    probe.SetContentSize({20000, 667});
    probe.SetContentOffset({c.offset, 0});
    p->ScrollViewDidScroll(probe);
    EXPECT_EQ(p->currentIndex, c.index) << c.width << " " << c.offset;
  }
}

}  // namespace
