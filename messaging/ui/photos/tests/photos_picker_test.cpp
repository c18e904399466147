#include "messaging/ui/photos/photos_picker_controller.h"

#include <gtest/gtest.h>

#include "messaging/ui/photos/tests/photo_screens_fixture.h"
#include "platform/ui/animation.h"

namespace {
using plat::ui::Rect;

TEST_F(PhotoScreens, GridAndBarGeometry) {
  auto picker = OpenPicker(Photos());
  auto layout = std::dynamic_pointer_cast<plat::ui::CollectionViewFlowLayout>(picker->collectionView->collectionViewLayout());
  ASSERT_NE(layout, nullptr);
  EXPECT_DOUBLE_EQ(layout->itemSize.width, 88.75);
  EXPECT_DOUBLE_EQ(layout->itemSize.height, 88.75);
  EXPECT_EQ(layout->minimumLineSpacing, 4);
  EXPECT_EQ(layout->minimumInteritemSpacing, 4);
  EXPECT_EQ(layout->sectionInset, (plat::ui::EdgeInsets{4, 4, 4, 4}));
  EXPECT_EQ(layout->footerReferenceSize.height, 49);
  EXPECT_EQ(picker->collectionView->NumberOfItems(0), 13);
  // Four columns.
  auto c3 = picker->collectionView->CellForItem({0, 3});
  auto c4 = picker->collectionView->CellForItem({0, 4});
  ASSERT_TRUE(c3 && c4);
  EXPECT_DOUBLE_EQ(c3->frame().origin.x, 4 + 3 * 92.75);
  EXPECT_DOUBLE_EQ(c4->frame().origin.x, 4);
  EXPECT_DOUBLE_EQ(c4->frame().origin.y, 4 + 92.75);

  EXPECT_EQ(picker->toolBar->frame(), (Rect{0, 618, 375, 49}));
  const Rect preview = picker->previewBtn->frame(), send = picker->btnSend->frame();
  EXPECT_EQ(preview.origin.x, 10);
  EXPECT_EQ(send.origin.x + send.size.width, 365);
  for (const Rect& r : {preview, send}) {
    EXPECT_EQ(r.size.height, 30);
    EXPECT_EQ(r.origin.y, 9.5);
  }
  EXPECT_FALSE(picker->previewBtn->enabled());
  EXPECT_FALSE(picker->btnSend->enabled());
  EXPECT_EQ(picker->selectedImageCount, nullptr);
  EXPECT_EQ(picker->navigationItem().rightBarButtonItem->title(), tlkit::Localized("Cancel"));
}

// The grid is inset to the navigation bar's bottom: the first row's marks
// lie below the bar, and a finger on one chooses its photo.
TEST_F(PhotoScreens, AFingerOnAFirstRowMarkChoosesThePhoto) {
  auto photos = Photos();
  auto picker = OpenPicker(photos);
  EXPECT_EQ(picker->collectionView->contentInset().top, 64);
  EXPECT_EQ(picker->collectionView->contentOffset().y, -64);
  for (long i : {0, 3}) {
    const plat::ui::Point at = ItemPoint(*picker, i, true);
    EXPECT_GT(at.y, 64);
    Tap(at);
  }
  ASSERT_EQ(picker->selectedAssets->size(), 2u);
  EXPECT_EQ((*picker->selectedAssets)[0], photos[0]);
  EXPECT_EQ((*picker->selectedAssets)[1], photos[3]);
  EXPECT_TRUE(photos[0]->isSelect && photos[3]->isSelect);
}

class PickerLimit : public PhotoScreens, public ::testing::WithParamInterface<const char*> {};

TEST_P(PickerLimit, NineAtMostBadgeCountsAndGoes) {
  photofixture::UseSystemVersion(GetParam());
  auto photos = Photos();
  ASSERT_EQ(photos.size(), 13u);
  auto picker = OpenPicker(photos);
  const std::vector<long> order = {4, 0, 7, 1, 2, 3, 5, 6, 8};
  for (long i : order) TapMark(*picker, i);
  ASSERT_EQ(picker->selectedAssets->size(), 9u);
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ((*picker->selectedAssets)[k], photos[order[k]]);
  EXPECT_TRUE(picker->btnSend->enabled());
  EXPECT_TRUE(picker->previewBtn->enabled());
  ASSERT_NE(picker->selectedImageCount, nullptr);
  EXPECT_EQ(picker->selectedImageCount->superview(), picker->toolBar.get());
  EXPECT_EQ(picker->selectedImageCount->TitleForState(plat::ui::kStateNormal), std::optional<std::string>("9"));
  const Rect send = picker->btnSend->frame();
  EXPECT_EQ(picker->selectedImageCount->frame(), (Rect{send.origin.x - 26, send.origin.y + 2, 26, 26}));

  // A tenth: the alert, nothing chosen.
  TapMark(*picker, 9);
  EXPECT_EQ(TakeMessageAlert(*picker), "最多只能选择9张照片");
  EXPECT_EQ(picker->selectedAssets->size(), 9u);
  EXPECT_FALSE(photos[9]->isSelect);
  auto cell9 = std::static_pointer_cast<TLPhotoPickerCollectCell>(picker->collectionView->CellForItem({0, 9}));
  EXPECT_FALSE(cell9->selectbutton->selected());

  // Unchoose one, the other then goes in last.
  TapMark(*picker, 7);
  EXPECT_FALSE(photos[7]->isSelect);
  EXPECT_EQ(picker->selectedImageCount->TitleForState(plat::ui::kStateNormal), std::optional<std::string>("8"));
  TapMark(*picker, 9);
  EXPECT_TRUE(photos[9]->isSelect);
  EXPECT_EQ(picker->selectedAssets->back(), photos[9]);
  EXPECT_EQ(picker->selectedImageCount->TitleForState(plat::ui::kStateNormal), std::optional<std::string>("9"));

  // Down to none: badge gone, both buttons off.
  for (long i : {4, 0, 1, 2, 3, 5, 6, 8, 9}) TapMark(*picker, i);
  EXPECT_TRUE(picker->selectedAssets->empty());
  EXPECT_EQ(picker->selectedImageCount->superview(), nullptr);
  EXPECT_FALSE(picker->btnSend->enabled());
  EXPECT_FALSE(picker->previewBtn->enabled());
  for (const auto& m : photos) EXPECT_FALSE(m->isSelect);
}

INSTANTIATE_TEST_SUITE_P(Systems, PickerLimit, ::testing::Values("9.0", "7.0"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return i.param[0] == '9' ? "AlertController" : "AlertView";
                         });

TEST_F(PhotoScreens, CloudPhotoShowsTheNoticeForOneSecondAndOpensNothing) {
  testsupport::VirtualTime time;
  auto photos = Photos();
  auto picker = OpenPicker(photos);
  for (bool mark : {false, true}) {
    SCOPED_TRACE(mark ? "mark" : "photo");
    Tap(ItemPoint(*picker, 12, mark));
    EXPECT_EQ(nav->topViewController(), picker);
    EXPECT_FALSE(photos[12]->isSelect);
    auto alerts = plat::ui::AlertView::VisibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), tlkit::Localized("PhotoOniCloud"));
    EXPECT_EQ(alerts[0]->numberOfButtons(), 0);
    time.Advance(999);
    Settle();
    EXPECT_EQ(plat::ui::AlertView::VisibleAlerts().size(), 1u);
    time.Advance(1);
    EXPECT_TRUE(testsupport::Eventually([] { return plat::ui::AlertView::VisibleAlerts().empty(); }));
  }
  EXPECT_TRUE(picker->selectedAssets->empty());
}

TEST_F(PhotoScreens, GridMarkBouncesOnlyWhenChosen) {
  testsupport::VirtualTime time;
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kClock);
  auto picker = OpenPicker(Photos());
  auto cell = std::static_pointer_cast<TLPhotoPickerCollectCell>(picker->collectionView->CellForItem({0, 5}));
  ASSERT_NE(cell, nullptr);
  auto scale = [&] { return cell->selectbutton->layer().transform().m11; };
  TapMark(*picker, 5);
  EXPECT_DOUBLE_EQ(scale(), 0.7);
  time.Advance(150);
  EXPECT_TRUE(testsupport::Eventually([&] { return scale() == 0.92; }));
  time.Advance(150);
  EXPECT_TRUE(testsupport::Eventually([&] { return scale() == 1.0; }));
  time.Advance(100);
  Settle();
  TapMark(*picker, 5);  // unchosen: no bounce
  EXPECT_FALSE(cell->selectbutton->selected());
  EXPECT_DOUBLE_EQ(scale(), 1.0);
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
}

TEST_F(PhotoScreens, FirstAppearanceScrollsWithinTheGridOnlyOnce) {
  auto photos = Photos();
  std::vector<TLAssetModelPtr> many;
  for (int i = 0; i < 40; ++i) many.push_back(photos[i % 12]);
  struct Case {
    size_t photos;
    double offset;
  };
  // A grid that rests at its top starts below the bar (its inset); 40
  // photos: 10 rows asked for (927.5) but the grid ends at
  // 4 + 10 x 88.75 + 9 x 4 + 4 + 49 - 667 = 313.5.
  for (const Case& c : {Case{3, -64}, Case{9, -64}, Case{40, 313.5}}) {
    SCOPED_TRACE(c.photos);
    auto picker = OpenPicker(std::vector<TLAssetModelPtr>(many.begin(), many.begin() + c.photos));
    EXPECT_DOUBLE_EQ(picker->collectionView->contentOffset().y, c.offset);
    EXPECT_TRUE(picker->disableFirstAppear);
    root->DismissViewController(false);
    Settle();
  }
  // Coming back from the preview does not scroll again.
  auto picker = OpenPicker(std::vector<TLAssetModelPtr>(many.begin(), many.begin() + 40));
  picker->collectionView->SetContentOffset({0, 100}, false);
  Tap(ItemPoint(*picker, 9, false));  // row 2, in view at offset 100
  ASSERT_NE(nav->topViewController(), picker);
  nav->PopViewController(false);
  Settle();
  EXPECT_EQ(nav->topViewController(), picker);
  EXPECT_DOUBLE_EQ(picker->collectionView->contentOffset().y, 100);
}

TEST_F(PhotoScreens, SendHandsBackInChoosingOrderThenCloses) {
  auto photos = Photos();
  auto picker = OpenPicker(photos);
  for (long i : {5, 2, 8}) TapMark(*picker, i);
  picker->isFull = true;  // as the preview leaves it
  TapView(*picker->btnSend);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].models, (std::vector<TLAssetModelPtr>{photos[5], photos[2], photos[8]}));
  EXPECT_TRUE(sent[0].full);
  EXPECT_TRUE(sent[0].still_presented);
  EXPECT_TRUE(testsupport::Eventually([&] { return root->presentedViewController() == nullptr; }));
}

TEST_F(PhotoScreens, BadgeSendsCancelClosesBackPops) {
  auto photos = Photos();
  auto picker = OpenPicker(photos);
  TapMark(*picker, 1);
  ASSERT_NE(picker->selectedImageCount, nullptr);
  TapView(*picker->selectedImageCount);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].full);
  EXPECT_TRUE(testsupport::Eventually([&] { return root->presentedViewController() == nullptr; }));

  picker = OpenPicker(photos);
  picker->navigationItem().rightBarButtonItem->action();
  EXPECT_TRUE(testsupport::Eventually([&] { return root->presentedViewController() == nullptr; }));
  EXPECT_EQ(sent.size(), 1u);

  picker = OpenPicker(photos);
  auto back = std::static_pointer_cast<plat::ui::Button>(picker->navigationItem().leftBarButtonItem->customView());
  back->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  EXPECT_TRUE(testsupport::Eventually([&] { return nav->topViewController() != picker; }));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(root->presentedViewController(), nav);
}

}  // namespace
