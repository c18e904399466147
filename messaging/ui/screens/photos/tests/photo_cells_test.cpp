// The asset model's lazy images and orientation, the grid cell's select
// button and the preview page's fitting, zooming and taps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "messaging/ui/photos/asset_model.h"
#include "messaging/ui/photos/photo_picker_cell.h"
#include "messaging/ui/photos/photo_preview_cell.h"
#include "messaging/ui/photos/tests/photo_library_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/controller.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace {

using plat::ui::Point;
using plat::ui::Rect;

class PhotoCells : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::InstallKitResources(true);
    photofixture::UseSystemVersion("9.0");
    plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
  }
  void TearDown() override {
    // The bounce test switches animations to the clock; the mode is put back here and the queue
    // drained, so neither the setting nor a queued block reaches the next test.
    plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
    plat::dispatch::RunUntilIdle();
  }
  // The models of the camera roll, as the helper lists them.
  static std::vector<TLAssetModelPtr> CameraRoll() {
    std::vector<TLAssetModelPtr> out;
    for (const auto& c : plat::photos::FetchAssetCollections(plat::photos::kCollectionSmartAlbum, 0)) {
      if (c->localizedTitle() != "Camera Roll") continue;
      auto fetch = plat::photos::FetchAssets(c, nullptr);
      // The callback writes to a local by reference and the list is returned right after the loop,
      // so this helper counts on the photos being delivered before getPhotosOfGroup returns.
      TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(fetch, [&](std::vector<TLAssetModelPtr> m) { out = m; });
    }
    return out;
  }
  // A window whose root view holds the view at (0, 0).
  void Show(const std::shared_ptr<plat::ui::View>& v) {
    window = plat::ui::Window::Create();
    auto root = std::make_shared<plat::ui::ViewController>();
    window->SetRootViewController(root);
    window->MakeKeyAndVisible();
    root->view()->AddSubview(v);
    Settle();
  }
  // Runs queued work, lays the window out, then runs whatever the layout itself queued. The null
  // check lets a test settle before Show has made a window.
  void Settle() {
    plat::dispatch::RunUntilIdle();
    if (window) window->LayoutIfNeeded();
    plat::dispatch::RunUntilIdle();
  }
  // A model with no asset behind it: both images are set up front, so a cell can show it without
  // the photo library. At image scale 1, w and h are pixels and points alike.
  static TLAssetModelPtr ModelWithImages(double w, double h) {
    auto m = TLAssetModel::modelWithAsset(nullptr);
    auto image = plat::ui::Image::FromBitmap(photofixture::Solid(static_cast<int>(w), static_cast<int>(h), 200, 40, 40), 1);
    m->setThumbnailImage(image);
    m->setPreviewImage(image);
    return m;
  }
  std::shared_ptr<plat::ui::Window> window;
};

// ---- Asset model ----

TEST_F(PhotoCells, ThumbnailIsAskedAtTheGridItemSizeOfTheScreen) {
  // A width of 375 gives (375 - 20) x 0.25 = 88.75 points, which is 177.5 pixels at scale 2 but
  // exactly 355 at scale 4; 320 gives 75 points and 300 pixels.
  plat::settings::Set("device.screen_scale", 4);  // whole pixels for both widths
  photofixture::AddPng("smart", "Camera Roll", "a.png", 400, 400);
  struct Case {
    double screenWidth;
    int pixels;  // (w - 20) x 0.25 points at scale 4
  };
  for (const Case& c : {Case{320, 300}, Case{375, 355}}) {
    SCOPED_TRACE(c.screenWidth);
    plat::settings::Set("device.screen_width", c.screenWidth);
    // Fetched anew for each width, because a model holds on to a delivered thumbnail and would
    // answer the second width with the 300-pixel image.
    auto models = CameraRoll();
    ASSERT_EQ(models.size(), 1u);
    auto thumbnail = models[0]->thumbnailImage();
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->bitmap().width, c.pixels);
    EXPECT_EQ(thumbnail->bitmap().height, c.pixels);
  }
}

TEST_F(PhotoCells, ImagesAreKeptOnceDeliveredAndAskedAgainAfterNone) {
  const std::string path = photofixture::AddPng("smart", "Camera Roll", "a.png", 40, 30);
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto models = CameraRoll();
  ASSERT_EQ(models.size(), 1u);
  auto m = models[0];
  using Read = TLPhotoImagePtr (TLAssetModel::*)();
  // The three getters go through the same steps on one model. Each has to keep its own image: the
  // preview read must still give null at the start of its round, although the thumbnail was
  // delivered and kept in the round before.
  for (Read read : {&TLAssetModel::thumbnailImage, &TLAssetModel::previewImage, &TLAssetModel::originImage}) {
    // Gone from the library: nothing is delivered, and nothing is kept.
    std::filesystem::remove(path);
    EXPECT_EQ(((*m).*read)(), nullptr);
    photofixture::WriteBytes(path, bytes, 1000);
    auto first = ((*m).*read)();
    ASSERT_NE(first, nullptr);
    // Held: the file's absence does not matter, the same image comes back.
    std::filesystem::remove(path);
    // Compares the pointers, not the pixels, so an equal image decoded a second time would fail
    // here.
    EXPECT_EQ(((*m).*read)(), first);
    photofixture::WriteBytes(path, bytes, 1000);
  }
}

TEST_F(PhotoCells, ACloudPhotoIsAskedForAgainOnEachRead) {
  photofixture::AddCloud("smart", "Camera Roll", "c.cloud", 300);
  auto models = CameraRoll();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]->previewImage(), nullptr);
  EXPECT_EQ(models[0]->thumbnailImage(), nullptr);
  // A later delivery (here: set) is what the next read returns.
  auto image = ModelWithImages(4, 4)->previewImage();
  // The two null reads above must not have been remembered as a final answer, or this image would
  // not come back from the next read.
  models[0]->setPreviewImage(image);
  EXPECT_EQ(models[0]->previewImage(), image);
}

TEST_F(PhotoCells, OrientationIsReadOnceUnlessUpright) {
  photofixture::UseSystemVersion("7.0");  // the older library's assets carry it
  photofixture::AddJpegWithOrientation("smart", "Camera Roll", "a.jpg", 8, 6, 6);  // code 3
  photofixture::AddJpegWithOrientation("smart", "Camera Roll", "b.jpg", 8, 6, 1);  // upright
  std::vector<TLAssetModelPtr> models;
  // The albums may arrive on another thread. The callback stores the list before it raises the
  // flag, and the test reads the list only after it has seen the flag, so the two never touch it
  // at once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  TLAlbumList albums;
  TLAssetHelper::shareAssetHelper()->getGroupsWithALAssetsGroupType(TLAssetHelper::kAllGroups, [&, done](TLAlbumList l) {
    albums = l;
    *done = true;
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return done->load(); }));
  ASSERT_TRUE(albums && !albums->empty());
  TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(albums->front()->asset,
                                                      [&](std::vector<TLAssetModelPtr> m) { models = m; });
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]->imageOrientation(), 3);
  EXPECT_EQ(models[1]->imageOrientation(), 0);
  // Swap the files' tags: the read code stays, the upright one is read again.
  photofixture::AddJpegWithOrientation("smart", "Camera Roll", "a.jpg", 8, 6, 1);
  // With the tags exchanged, b.jpg goes from tag 1 to tag 6 and its next read gives 3 instead of
  // 0. The file of a.jpg now says upright, yet its model still answers 3, so a code other than 0
  // is not looked up again.
  photofixture::AddJpegWithOrientation("smart", "Camera Roll", "b.jpg", 8, 6, 6);
  EXPECT_EQ(models[0]->imageOrientation(), 3);
  EXPECT_EQ(models[1]->imageOrientation(), 3);
}

TEST_F(PhotoCells, KeyValueSettingChangesNothing) {
  auto m = ModelWithImages(4, 4);
  m->isSelect = true;
  m->index = 7;
  auto image = m->previewImage();
  // Real property names and an unknown one are each tried with a number and with null; none may
  // throw or alter the model, whose fields are compared afterwards.
  for (const char* key : {"isSelect", "index", "asset", "previewImage", "imageOrientation", "noSuchKey"}) {
    m->setValue(nlohmann::json(0), key);
    m->setValue(nlohmann::json(), key);
  }
  EXPECT_TRUE(m->isSelect);
  EXPECT_EQ(m->index, 7);
  EXPECT_EQ(m->previewImage(), image);
  EXPECT_EQ(m->asset, nullptr);
}

// ---- Picker cell ----

TEST_F(PhotoCells, SelectButtonSitsInTheUpperRightCorner) {
  auto cell = TLPhotoPickerCollectCell::Create(Rect(0, 100, 80, 80));
  Show(cell);
  // The button is 30 wide and ends 2 points short of the right edge: 80 - 30 - 2 = 48. Frames are
  // relative to the cell, so the cell's own y of 100 does not show.
  EXPECT_EQ(cell->selectbutton->frame(), Rect(48, 2, 30, 30));
  EXPECT_EQ(cell->photoImageView->frame(), Rect(0, 0, 80, 80));
  EXPECT_DOUBLE_EQ(cell->selectbutton->alpha(), 0.65);
  EXPECT_EQ(cell->selectbutton->contentEdgeInsets(), (plat::ui::EdgeInsets{0, 5, 5, 0}));
  EXPECT_FALSE(cell->vConstraints.empty());
  EXPECT_FALSE(cell->hConstraints.empty());
}

TEST_F(PhotoCells, SelectButtonTapsAskTheHandlersAndBounce) {
  struct Case {
    const char* name;
    bool before;
    std::optional<bool> answer;  // none: no will-change handler
    bool after;
    bool bounce;
    std::optional<bool> told;  // none: the change handler is not called
  };
  // The handler's answer is the state the button takes, not a permission to toggle: "selected,
  // yes" stays selected. No handler counts as a no. The change handler hears of it only when the
  // state really differs from before, while the bounce follows whenever the button ends up
  // selected, even if it already was.
  const Case cases[] = {
      {"unselected, yes", false, true, true, true, true},
      {"selected, no", true, false, false, false, false},
      {"unselected, no", false, false, false, false, std::nullopt},
      {"selected, yes", true, true, true, true, std::nullopt},
      {"selected, no handler", true, std::nullopt, false, false, false},
      {"unselected, no handler", false, std::nullopt, false, false, std::nullopt},
  };
  testsupport::VirtualTime time;
  // In clock mode the bounce moves only as the virtual time advances, so its intermediate scales
  // can be checked one by one.
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kClock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = TLPhotoPickerCollectCell::Create(Rect(0, 100, 80, 80));
    Show(cell);
    auto model = ModelWithImages(8, 8);
    model->isSelect = c.before;
    cell->configPickerCellWithItem(model);
    ASSERT_EQ(cell->selectbutton->selected(), c.before);
    std::vector<TLAssetModelPtr> asked;
    if (c.answer) {
      const bool answer = *c.answer;
      cell->willChangeSelectedStateBlock = [&asked, answer](const TLAssetModelPtr& m) {
        asked.push_back(m);
        return answer;
      };
    }
    std::vector<std::pair<bool, TLAssetModelPtr>> told;
    cell->didChangeSelectedStateBlock = [&told](bool s, const TLAssetModelPtr& m) { told.push_back({s, m}); };
    // The centre of the button in window coordinates: x is 48 + 15 = 63, y is the cell's 100 plus
    // 2 + 15 = 117.
    plat::ui::InjectTap(*window, {63, 117});
    Settle();
    EXPECT_EQ(cell->selectbutton->selected(), c.after);
    EXPECT_EQ(asked.size(), c.answer ? 1u : 0u);
    if (c.told) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].first, *c.told);
      EXPECT_EQ(told[0].second, model);
    } else {
      EXPECT_TRUE(told.empty());
    }
    EXPECT_EQ(model->isSelect, c.before);  // the picker's handlers set it, not the cell
    auto scale = [&] { return cell->selectbutton->layer().transform().m11; };
    if (!c.bounce) {
      EXPECT_DOUBLE_EQ(scale(), 1.0);
      continue;
    }
    struct Step {
      int64_t advance;
      double scale;
    };
    // The bounce starts small at once, without waiting for the clock: 0.7 at 0, then 0.92 at 150
    // and full size at 300.
    EXPECT_DOUBLE_EQ(scale(), 0.7);
    for (const Step& s : {Step{150, 0.92}, Step{150, 1.0}}) {
      time.Advance(s.advance);
      EXPECT_TRUE(testsupport::Eventually([&] { return scale() == s.scale; })) << s.scale;
    }
    // Goes on past the last step to show that nothing moves the scale away from 1 once the bounce
    // has ended.
    time.Advance(100);
    Settle();
    EXPECT_DOUBLE_EQ(scale(), 1.0);
  }
}

TEST_F(PhotoCells, APhotoWithoutPreviewCannotBeChosen) {
  testsupport::VirtualTime time;
  photofixture::AddCloud("smart", "Camera Roll", "c.cloud", 300);
  auto models = CameraRoll();
  ASSERT_EQ(models.size(), 1u);
  for (bool before : {false, true}) {
    SCOPED_TRACE(before);
    auto cell = TLPhotoPickerCollectCell::Create(Rect(0, 100, 80, 80));
    Show(cell);
    cell->configPickerCellWithItem(models[0]);
    // Has to follow the configuring call, which sets the button from the model's own isSelect and
    // would undo this value.
    cell->selectbutton->SetSelected(before);
    int asked = 0;
    // This handler would agree to any tap, so only the missing preview can keep the button as it
    // was. The count of 0 shows that the check comes before the handler is asked.
    cell->willChangeSelectedStateBlock = [&](const TLAssetModelPtr&) { return ++asked, true; };
    plat::ui::InjectTap(*window, {63, 117});
    Settle();
    auto alerts = plat::ui::AlertView::VisibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), tlkit::Localized("PhotoOniCloud"));
    EXPECT_EQ(alerts[0]->message(), "");
    EXPECT_EQ(alerts[0]->numberOfButtons(), 0);
    EXPECT_EQ(cell->selectbutton->selected(), before);
    EXPECT_EQ(asked, 0);
    // The alert has no button and leaves by itself: it still stands at 999 and goes at 1000. It
    // must be gone before the next round, which again expects exactly one visible alert.
    time.Advance(999);
    Settle();
    EXPECT_EQ(plat::ui::AlertView::VisibleAlerts().size(), 1u);
    time.Advance(1);
    EXPECT_TRUE(testsupport::Eventually([] { return plat::ui::AlertView::VisibleAlerts().empty(); }));
  }
}

// ---- Preview cell ----

class PreviewCell : public PhotoCells {
 protected:
  // The screen is given the page's own size, 320 x 480 points at scale 2, or 640 x 960 pixels. The
  // expected sizes in the tests below rest on these numbers, so they are set before the cell is
  // made.
  void SetUp() override {
    PhotoCells::SetUp();
    plat::settings::Set("device.screen_scale", 2);
    plat::settings::Set("device.screen_width", 320);
    plat::settings::Set("device.screen_height", 480);
    cell = TLPhotoPreviewCollectCell::Create(Rect(0, 0, 320, 480));
    Show(cell);
  }
  std::shared_ptr<TLPhotoPreviewCollectCell> cell;
};

TEST_F(PreviewCell, FitsThePreviewIntoThePage) {
  struct Case {
    double w, h;  // the image's size
    Rect frame;
    // True only in the row whose fitted height, 640, is more than the page's 480.
    bool bounces;
  };
  // rw and rh are the image's pixels over the page's 640 x 960. For 1280 x 640 that is 2 and 0.67:
  // the width is held to the page's 320 points and the height is 640 / 2 = 320. An image below 1
  // both ways takes the whole page's frame.
  const Case cases[] = {
      {320, 320, Rect(0, 0, 320, 480), false},    // rw 0.5, rh 0.33
      {1280, 640, Rect(0, 0, 320, 320), false},   // rw 2, rh 0.67
      {640, 1920, Rect(0, 0, 480, 480), false},   // rw 1, rh 2
      {1280, 1920, Rect(0, 0, 640, 480), false},  // rw 2, rh 2
      {1920, 1280, Rect(0, 0, 320, 640), true},   // rw 3, rh 1.33
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    cell->configPreviewCellWithItem(ModelWithImages(c.w, c.h));
    const Rect f = cell->previewImageView->frame();
    // Only the size is compared, since the rects in the table start at (0, 0) while the photo is
    // centred on the page. A 640 x 480 photo around (160, 240) really starts at x = 160 - 320 =
    // -160.
    EXPECT_EQ(f.size, c.frame.size);
    EXPECT_EQ(cell->previewImageView->center(), (Point{160, 240}));
    EXPECT_EQ(cell->scrollView->contentSize(), (plat::ui::Size{320, 480}));
    EXPECT_EQ(cell->scrollView->alwaysBounceVertical(), c.bounces);
    EXPECT_EQ(cell->scrollView->zoomScale(), 1.0);
  }
  EXPECT_EQ(cell->scrollView->frame(), Rect(0, 0, 320, 480));
  EXPECT_EQ(cell->scrollView->maximumZoomScale(), 2.0);
  EXPECT_EQ(cell->scrollView->minimumZoomScale(), 1.0);
}

TEST_F(PreviewCell, DoubleTapZoomsAroundThePointAndBack) {
  testsupport::VirtualTime time;
  cell->configPreviewCellWithItem(ModelWithImages(320, 320));
  int singles = 0;
  cell->singleTap = [&] { ++singles; };
  plat::ui::InjectTap(*window, {100, 200}, 2);
  Settle();
  EXPECT_DOUBLE_EQ(cell->scrollView->zoomScale(), 2.0);
  // The tapped point of the photo is now in the middle of the page.
  const Point tapped = cell->previewImageView->ConvertPointToView({100, 200}, cell->scrollView.get());
  // The bounds of a scroll view move with its offset. At zoom 2 the point (100, 200) lies at (200,
  // 400), so the page has to be scrolled to (40, 160) for its middle, 160 and 240 further on, to
  // meet it.
  const Rect visible = cell->scrollView->bounds();
  EXPECT_NEAR(tapped.x, visible.MidX(), 0.5);
  EXPECT_NEAR(tapped.y, visible.MidY(), 0.5);
  // Lets the time for recognizing taps run out, so the next two taps count as a new pair. A single
  // tap wrongly held back would also fire now and show in the count at the end.
  time.Advance(400);
  Settle();
  plat::ui::InjectTap(*window, {160, 240}, 2);
  Settle();
  EXPECT_DOUBLE_EQ(cell->scrollView->zoomScale(), 1.0);
  time.Advance(400);
  Settle();
  EXPECT_EQ(singles, 0);
}

TEST_F(PreviewCell, SingleTapCountsOnceTheDoubleTapFailed) {
  testsupport::VirtualTime time;
  cell->configPreviewCellWithItem(ModelWithImages(320, 320));
  std::atomic<int> singles{0};
  cell->singleTap = [&] { ++singles; };
  plat::ui::InjectTap(*window, {100, 200});
  Settle();
  // The clock has not moved since the tap, so a second one could still follow and the handler must
  // not have been called yet.
  EXPECT_EQ(singles, 0);
  time.Advance(400);
  EXPECT_TRUE(testsupport::Eventually([&] { return singles == 1; }));
  EXPECT_DOUBLE_EQ(cell->scrollView->zoomScale(), 1.0);
}

TEST_F(PreviewCell, PinchesStayWithinOneAndTwo) {
  testsupport::VirtualTime time;
  cell->configPreviewCellWithItem(ModelWithImages(320, 320));
  struct Case {
    double from, to, scale;
  };
  // The rows build on each other in one cell. Spreading from 40 to 300 asks for 7.5 times the size
  // and stops at 2; closing from 300 to 20 then starts at 2, asks for a fifteenth of it and stops
  // at 1.
  for (const Case& c : {Case{40, 300, 2.0}, Case{300, 20, 1.0}}) {
    plat::ui::InjectPinch(*window, {160, 240}, c.from, c.to);
    Settle();
    EXPECT_DOUBLE_EQ(cell->scrollView->zoomScale(), c.scale) << c.from << " -> " << c.to;
  }
  // Zoomed out to the page, the photo is centred again.
  EXPECT_EQ(cell->previewImageView->center(), (Point{160, 240}));
}

TEST_F(PreviewCell, OneNoticeForAPhotoWithoutPreviewGoneWithTheNextPhoto) {
  photofixture::AddCloud("smart", "Camera Roll", "c.cloud", 300);
  auto models = CameraRoll();
  ASSERT_EQ(models.size(), 1u);
  // Counts labels by their text among the content view's direct subviews, so a second notice laid
  // over the first is found even though noticeLabel can point to only one.
  auto notices = [&] {
    int n = 0;
    for (const auto& v : cell->contentView()->subviews()) {
      auto label = std::dynamic_pointer_cast<plat::ui::Label>(v);
      if (label && label->text() == tlkit::Localized("PhotoOniCloud")) ++n;
    }
    return n;
  };
  cell->configPreviewCellWithItem(models[0]);
  cell->configPreviewCellWithItem(models[0]);
  EXPECT_EQ(notices(), 1);
  ASSERT_NE(cell->noticeLabel, nullptr);
  const Rect f = cell->noticeLabel->frame();
  // The notice keeps 8 points free on either side: 320 - 2 x 8 = 304.
  EXPECT_EQ(f.origin.x, 8);
  EXPECT_EQ(f.size.width, 304);
  EXPECT_NEAR(f.MidY(), 240, 0.5);
  EXPECT_EQ(cell->noticeLabel->textColor(), plat::ui::Color::White(1));
  // The same cell now gets a photo that has a preview, as happens on reuse, and the old notice
  // must not stay on top of it.
  cell->configPreviewCellWithItem(ModelWithImages(320, 320));
  EXPECT_EQ(notices(), 0);
}

}  // namespace
