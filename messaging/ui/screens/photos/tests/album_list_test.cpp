// The album list: its rows, the access notice, Cancel, opening an album in
// the photos picker, and the images the send hands to the delegate.
#include "messaging/ui/screens/photos/album_list_view_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "messaging/ui/photos/asset_model.h"
#include "messaging/ui/photos/photos_picker_controller.h"
#include "messaging/ui/photos/tests/photo_library_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace {

using plat::ui::Rect;

// Keeps every delegate call for later checks. Of the controller it notes only whether one was
// given, as the send is expected to pass null.
struct Recorder : TLAlbumListViewControllerDelegate {
  struct Call {
    bool controller;
    std::vector<std::shared_ptr<plat::ui::Image>> images;
    bool full;
  };
  std::vector<Call> calls;
  void albumListViewController(const std::shared_ptr<plat::ui::ViewController>& controller,
                               const std::vector<std::shared_ptr<plat::ui::Image>>& images, bool full) override {
    calls.push_back({controller != nullptr, images, full});
  }
};

// Opens the list the way an app would, in a navigation controller presented over a plain root,
// with a recorder as the delegate. Albums and Photos get their models from the real helper over a
// library written by the photo fixture.
class AlbumList : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::InstallKitResources(true);
    photofixture::UseSystemVersion("9.3");
    plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
    window = plat::ui::Window::Create();
    root = std::make_shared<plat::ui::ViewController>();
    window->SetRootViewController(root);
    window->MakeKeyAndVisible();
  }
  // Takes down a list that is still presented, without animation, and drains the queue so that no
  // work is left for the next test.
  void TearDown() override {
    if (root->presentedViewController()) root->DismissViewController(false);
    Settle();
  }
  // Drains twice, because the layout in between may queue work of its own, such as thumbnail
  // answers for new cells.
  void Settle() {
    plat::dispatch::RunUntilIdle();
    window->LayoutIfNeeded();
    plat::dispatch::RunUntilIdle();
  }
  // The helper's albums, as the chat screen asks for them.
  static std::vector<TLAlbumModelPtr> Albums() {
    // Owned jointly with the callback, so an answer after the wait has given up does not write to
    // a dead stack frame.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto list = std::make_shared<TLAlbumList>();
    TLAssetHelper::shareAssetHelper()->getGroupsWithALAssetsGroupType(TLAssetHelper::kAllGroups,
                                                                     [list, done](TLAlbumList l) {
                                                                       *list = l;
                                                                       *done = true;
                                                                     });
    // An EXPECT, since a function that returns a value cannot use ASSERT; a helper that gives no
    // list leads to an empty vector below.
    EXPECT_TRUE(testsupport::Eventually([&] { return done->load(); }));
    return *list ? **list : std::vector<TLAlbumModelPtr>{};
  }
  static std::vector<TLAssetModelPtr> Photos(const TLAlbumModelPtr& album) {
    std::vector<TLAssetModelPtr> out;
    // The result is captured by reference, which relies on the helper answering before the call
    // returns.
    TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(album->asset, [&](std::vector<TLAssetModelPtr> m) { out = m; });
    return out;
  }
  // The list as the chat screen shows it: root of a presented navigation.
  std::shared_ptr<TLAlumListTableViewController> Present(std::vector<TLAlbumModelPtr> albums) {
    // Delegate and albums are set before the list is presented, so the table has its rows on first
    // load.
    auto list = TLAlumListTableViewController::Create();
    list->delegate = recorder;
    list->setLibraryList(std::move(albums));
    nav = plat::ui::NavigationController::Create(list);
    root->PresentViewController(nav, false);
    Settle();
    return list;
  }
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<plat::ui::ViewController> root;
  std::shared_ptr<plat::ui::NavigationController> nav;
  // The list holds its delegate weakly, so the fixture is what keeps the recorder alive.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(AlbumList, RowsShowNameCountAndPicture) {
  // At scale 2 the 65-point picture is expected to be 130 pixels wide and high.
  plat::settings::Set("device.screen_scale", 2);
  photofixture::AddPng("smart", "Camera Roll", "a.png", 20, 20, 1000, 10);
  photofixture::AddPng("smart", "Camera Roll", "b.png", 20, 20, 2000, 250);
  auto albums = Albums();
  ASSERT_EQ(albums.size(), 1u);
  // Changed to a number other than the two photos in the album, so the label can only have taken
  // it from the model's count.
  albums[0]->count = 120;
  auto list = Present(albums);
  EXPECT_EQ(list->title(), tlkit::Localized("Albums"));
  ASSERT_TRUE(list->navigationItem().rightBarButtonItem);
  EXPECT_EQ(list->navigationItem().rightBarButtonItem->title(), tlkit::Localized("Cancel"));
  EXPECT_EQ(list->accessNotice, nullptr);
  auto table = list->tableView();
  ASSERT_EQ(table->NumberOfRows(0), 1);
  auto cell = std::dynamic_pointer_cast<TLAlbumTableCell>(table->CellForRow({0, 0}));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(table->RectForRow({0, 0}).size.height, 65);
  EXPECT_EQ(cell->accessoryType(), plat::ui::TableViewCellAccessory::kDisclosureIndicator);
  cell->LayoutIfNeeded();
  EXPECT_EQ(cell->imageView()->frame(), Rect(0, 0, 65, 65));
  // The picture's 65 points plus the gap of 12.
  EXPECT_EQ(cell->textLabel()->frame().origin.x, 77);
  EXPECT_EQ(cell->imageView()->contentMode(), plat::ui::ContentMode::kScaleAspectFill);
  EXPECT_TRUE(cell->imageView()->clipsToBounds());

  const auto& text = cell->textLabel()->attributedText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "Camera Roll  (120)");
  const auto runs = text->Runs();
  ASSERT_EQ(runs.size(), 2u);
  // "Camera Roll" is 11 units long and black; the two spaces and the bracketed count form the
  // second, grey run.
  EXPECT_EQ(runs[0].range.length, 11u);
  EXPECT_EQ(runs[0].attributes.foregroundColor, plat::ui::Color::Black());
  EXPECT_EQ(runs[1].attributes.foregroundColor, plat::ui::Color::LightGray());
  for (const auto& r : runs) EXPECT_EQ(r.attributes.font, plat::ui::Font::SystemFont(16));

  // The fetch result's last photo at 65 x 65 points.
  auto picture = cell->imageView()->image();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->bitmap().width, 130);
  EXPECT_EQ(picture->bitmap().height, 130);
  // Red of the first pixel: 250 belongs to b.png, the later photo, while a.png would give 10.
  EXPECT_EQ(picture->bitmap().rgba[0], 250);
}

TEST_F(AlbumList, AnOlderGroupShowsItsPoster) {
  // With this system version the helper returns albums backed by an assets group, which takes the
  // cell through its poster branch.
  photofixture::UseSystemVersion("7.0");
  photofixture::AddPng("smart", "Camera Roll", "a.png", 20, 20, 1000, 10);
  photofixture::AddPng("smart", "Camera Roll", "b.png", 20, 20, 2000, 250);
  auto albums = Albums();
  ASSERT_EQ(albums.size(), 1u);
  auto group = std::dynamic_pointer_cast<plat::photos::AssetsGroup>(albums[0]->asset);
  ASSERT_NE(group, nullptr);
  auto list = Present(albums);
  auto cell = std::dynamic_pointer_cast<TLAlbumTableCell>(list->tableView()->CellForRow({0, 0}));
  ASSERT_NE(cell, nullptr);
  auto picture = cell->imageView()->image();
  ASSERT_NE(picture, nullptr);
  // Asked for again from the same group, so the cell's picture can be compared with it pixel by
  // pixel.
  auto poster = group->posterImage();
  ASSERT_TRUE(poster);
  EXPECT_EQ(picture->bitmap().width, poster->width);
  EXPECT_EQ(picture->bitmap().rgba, poster->rgba);
}

TEST_F(AlbumList, WithoutAccessANoticeAndNoRows) {
  // Set before the list is presented, because the notice is decided while the view loads.
  plat::photos::SetAuthorizationStatus(plat::photos::kDenied);
  auto list = Present({});
  ASSERT_NE(list->accessNotice, nullptr);
  EXPECT_EQ(list->accessNotice->superview(), list->view().get());
  const double w = list->view()->frame().size.width;
  EXPECT_EQ(list->accessNotice->frame(), Rect(8, 64, w - 16, 100));
  EXPECT_EQ(list->accessNotice->text(), tlkit::Localized("PhotoAccessRight"));
  EXPECT_EQ(list->accessNotice->numberOfLines(), 0);
  EXPECT_EQ(list->tableView()->NumberOfRows(0), 0);
}

TEST_F(AlbumList, CancelDismisses) {
  auto list = Present({});
  ASSERT_EQ(root->presentedViewController(), nav);
  // Runs the button's action directly, without a touch.
  list->navigationItem().rightBarButtonItem->action();
  Settle();
  // The dismissal is animated and may outlast Settle, so its end is waited for.
  EXPECT_TRUE(testsupport::Eventually([&] { return root->presentedViewController() == nullptr; }));
}

TEST_F(AlbumList, AnAlbumOpensThePickerWithItsPhotos) {
  photofixture::AddPng("smart", "Camera Roll", "a.png", 20, 20, 1000);
  photofixture::AddPng("user", "Trip", "t1.png", 20, 20, 1000);
  photofixture::AddPng("user", "Trip", "t2.png", 20, 20, 1001);
  auto albums = Albums();
  ASSERT_EQ(albums.size(), 2u);
  auto list = Present(albums);
  // Row 1 is the album "Trip", after "Camera Roll" with its single photo; a mix-up of the two
  // would show in count, title and number of photos.
  list->DidSelectRow(*list->tableView(), {0, 1});
  Settle();
  auto picker = std::dynamic_pointer_cast<TLPhotosPickerController>(nav->topViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->count, 2);
  EXPECT_EQ(picker->title(), "Trip");
  ASSERT_EQ(picker->assetArray.size(), 2u);
  ASSERT_TRUE(picker->sendPhotosBlock);
  // The picker's send reaches the list's delegate.
  picker->sendPhotosBlock({picker->assetArray[1]}, false);
  // The send ends on the main queue after the size answer, not within the call, so the recorder is
  // polled.
  EXPECT_TRUE(testsupport::Eventually([&] { return recorder->calls.size() == 1; }));
  ASSERT_EQ(recorder->calls[0].images.size(), 1u);
  // Compares pointers: the delegate has to get the very image object the model hands out, not an
  // equal copy.
  EXPECT_EQ(recorder->calls[0].images[0], picker->assetArray[1]->previewImage());
}

// Pads a photo's file with zeros after its image to a byte length.
void PadTo(const std::string& path, off_t bytes) { ASSERT_EQ(::truncate(path.c_str(), bytes), 0); }

// Runs each case against a freshly written album of three photos, the middle one without an image.
// The cases sit on both sides of the limit, for helpers that answer sizes later and at once, so
// the decision has to wait for the last answer in both.
TEST_F(AlbumList, SendChoosesFullImagesBelowTheLimitAfterTheLastSize) {
  struct Case {
    const char* name;
    const char* system;  // 9.3: sizes answer later; 7.0: at once
    bool full;
    // Here "one below" means 30,000,000 + 19,999,999 = 49,999,999 bytes in all, just under the
    // limit of 50,000,000.
    off_t first, second;  // the two photos' bytes
    bool expectFull;
  };
  const Case cases[] = {
      {"limit exactly", "9.3", true, 30000000, 20000000, false},
      {"one below", "9.3", true, 30000000, 19999999, true},
      {"flag off", "9.3", false, 1000, 1000, false},
      {"over", "9.3", true, 40000000, 20000000, false},
      {"limit exactly, older", "7.0", true, 30000000, 20000000, false},
      {"one below, older", "7.0", true, 30000000, 19999999, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the library, so photos of the case before do not add to the album or to the sizes.
    std::filesystem::remove_all(plat::photos::LibraryDir());
    photofixture::UseSystemVersion(c.system);
    PadTo(photofixture::AddPng("smart", "Camera Roll", "a.png", 12, 8, 1000), c.first);
    photofixture::AddCloud("smart", "Camera Roll", "b.cloud", 10);  // no image: left out
    // The cloud photo's 10 bytes count towards the total too, so they are taken off here:
    // 30,000,000 + 10 + 19,999,990 is the limit exactly.
    PadTo(photofixture::AddPng("smart", "Camera Roll", "c.png", 8, 12, 1002), c.second - 10);
    auto albums = Albums();
    ASSERT_EQ(albums.size(), 1u);
    auto models = Photos(albums[0]);
    ASSERT_EQ(models.size(), 3u);
    recorder->calls.clear();
    auto list = TLAlumListTableViewController::Create();
    list->delegate = recorder;
    auto send = list->photoSendHandler();
    // Sent in reverse album order, so the images can be seen to follow the order of the choice.
    send({models[2], models[1], models[0]}, c.full);
    // The list goes with the picker's dismissal; what is under way is not lost.
    list.reset();
    ASSERT_TRUE(testsupport::Eventually([&] { return recorder->calls.size() == 1; }));
    // A second call to the delegate would show up after this settling, which is why the count is
    // checked again.
    Settle();
    ASSERT_EQ(recorder->calls.size(), 1u);
    const auto& call = recorder->calls[0];
    EXPECT_FALSE(call.controller);
    // The flag comes back as it was passed in, also in the cases where the limit leads to
    // previews.
    EXPECT_EQ(call.full, c.full);
    auto image = [&](const TLAssetModelPtr& m) { return c.expectFull ? m->originImage() : m->previewImage(); };
    // Two images for three models: the cloud photo has none and is skipped without leaving a gap.
    ASSERT_EQ(call.images.size(), 2u);
    EXPECT_EQ(call.images[0], image(models[2]));
    EXPECT_EQ(call.images[1], image(models[0]));
    // Without this, the comparison above would also pass if both sides were null.
    EXPECT_NE(call.images[0], nullptr);
  }
}

TEST_F(AlbumList, SendingNothingGivesAnEmptyList) {
  auto list = TLAlumListTableViewController::Create();
  list->delegate = recorder;
  // With no models there is no size to wait for, so the handler's own closing answer finishes the
  // send. The delegate is still called, with no images and the flag unchanged.
  list->photoSendHandler()({}, true);
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder->calls.size() == 1; }));
  EXPECT_TRUE(recorder->calls[0].images.empty());
  EXPECT_TRUE(recorder->calls[0].full);
  EXPECT_FALSE(recorder->calls[0].controller);
}

}  // namespace
