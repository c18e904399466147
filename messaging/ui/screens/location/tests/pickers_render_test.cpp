// The picker screens at 375 x 667, scale 1: the location picker with places
// and its footer, the album list, grid cells and preview pages.
#include <gtest/gtest.h>

#include "messaging/ui/photos/asset_model.h"
#include "messaging/ui/photos/photo_picker_cell.h"
#include "messaging/ui/photos/photo_preview_cell.h"
#include "messaging/ui/photos/tests/photo_library_fixture.h"
#include "messaging/ui/screens/location/location_picker_map_data_source.h"
#include "messaging/ui/screens/location/location_picker_view_controller.h"
#include "messaging/ui/screens/photos/album_list_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/location/location.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace {

namespace loc = plat::location;
using plat::ui::Rect;

// Gives each test a visible window of fixed size with a navigation controller over an empty root.
// Tests push a screen or add views to that root, then call Expect, which settles the window and
// compares its snapshot with a stored picture.
class PickersRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen settings come before the window is created, since Expect demands a bitmap of 375
    // x 667, one pixel per point.
    plat::settings::Set("device.screen_scale", 1);
    plat::settings::Set("device.screen_width", 375);
    plat::settings::Set("device.screen_height", 667);
    photofixture::UseSystemVersion("9.3");
    kittest::InstallKitResources(true);
    loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
    loc::ResetGeocoderForTesting();
    plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
    window = plat::ui::Window::Create();
    nav = plat::ui::NavigationController::Create(std::make_shared<plat::ui::ViewController>());
    window->SetRootViewController(nav);
    window->MakeKeyAndVisible();
    Settle();
  }
  // The first drain lets queued work change the views, the layout pass places them, and the second
  // drain runs whatever the layout queued.
  void Settle() {
    plat::dispatch::RunUntilIdle();
    window->LayoutIfNeeded();
    plat::dispatch::RunUntilIdle();
  }
  // The size checks do not stop the test, so a wrong size still goes on to the comparison; a
  // missing snapshot does stop it, as there would be nothing to read.
  void Expect(const std::string& name) {
    Settle();
    auto image = window->Snapshot();
    ASSERT_NE(image, nullptr);
    const auto& bitmap = image->bitmap();
    EXPECT_EQ(bitmap.width, 375);
    EXPECT_EQ(bitmap.height, 667);
    // The second tolerance value grows with the bitmap: 375 * 667 / 200 gives 1250 in whole
    // numbers, half a percent of the pixels.
    EXPECT_TRUE(testsupport::MatchesRenderReference(bitmap, name,
                                                    {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
                                                    testsupport::RenderReferenceDir() + "/pickers"));
  }
  // A model with no asset behind it: both images are set by hand, so a cell can draw without the
  // photo library. Blue falls as red rises, for example red 200 gives blue 100, and it stays
  // between 73 and 200 for every byte value of red.
  static TLAssetModelPtr Model(int w, int h, uint8_t red) {
    auto m = TLAssetModel::modelWithAsset(nullptr);
    auto image = plat::ui::Image::FromBitmap(photofixture::Solid(w, h, red, 90, 200 - red / 2), 1);
    m->setThumbnailImage(image);
    m->setPreviewImage(image);
    return m;
  }
  // Declared ahead of the window and the navigation controller, so it is destroyed after them and
  // virtual time lasts as long as they do.
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<plat::ui::NavigationController> nav;
};

TEST_F(PickersRender, LocationPickerWithPlacesAndFooter) {
  auto picker = TLLocationPickerViewController::Create();
  nav->PushViewController(picker, false);
  Settle();
  auto source = std::dynamic_pointer_cast<TLLocationPickerMKMapViewDataSource>(picker->dataSource());
  ASSERT_NE(source, nullptr);
  loc::Location fix;
  fix.latitude = 39.9075;
  fix.longitude = 116.397128;
  loc::DeliverLocation(fix);
  loc::DeliverLocation(fix);
  Settle();
  // Three places that differ only in name; all share the coordinates of the fix.
  std::vector<TLPlaceMark> places;
  for (const char* name : {"天安门", "人民英雄纪念碑", "国家博物馆"})
    places.emplace_back(std::make_shared<const loc::Placemark>(loc::Placemark{name, fix}));
  // The places are handed straight to the data source's completion, so the picture does not depend
  // on geocoder answers. The handler has to be set by then, hence the check before the call.
  ASSERT_TRUE(source->completion);
  source->completion(places, true, true, std::nullopt);
  picker->DidSelectRow(*picker->tableView, {0, 1});
  Expect("location_picker");
}

TEST_F(PickersRender, AlbumList) {
  photofixture::AddPng("smart", "Camera Roll", "a.png", 40, 40, 1000, 220);
  photofixture::AddPng("smart", "Camera Roll", "b.png", 40, 30, 1001, 60);
  photofixture::AddPng("user", "旅行", "t.png", 30, 40, 1000, 140);
  // The callback shares ownership of the flag and the result, so an answer that comes after a
  // failed wait still writes to live memory. The flag is set after the list, so a true flag means
  // the list is there.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto albums = std::make_shared<TLAlbumList>();
  TLAssetHelper::shareAssetHelper()->getGroupsWithALAssetsGroupType(TLAssetHelper::kAllGroups,
                                                                   [albums, done](TLAlbumList l) {
                                                                     *albums = l;
                                                                     *done = true;
                                                                   });
  ASSERT_TRUE(testsupport::Eventually([&] { return done->load(); }));
  ASSERT_TRUE(*albums);
  auto list = TLAlumListTableViewController::Create();
  // The albums are set before the push, so the table finds its rows when it first loads.
  list->setLibraryList(**albums);
  nav->PushViewController(list, false);
  Expect("album_list");
}

TEST_F(PickersRender, GridCellsAndPreviewPages) {
  auto root = nav->viewControllers().front()->view();
  root->SetBackgroundColor(plat::ui::Color::White(1));
  // Four cells and five gaps of 4 fill the width: (375 - 20) / 4 = 88.75. The cells start at 4,
  // 96.75, 189.5 and 282.25, and the last ends at 371.
  const double side = (375 - 20) * 0.25;
  for (int i = 0; i < 4; ++i) {
    auto cell = TLPhotoPickerCollectCell::Create(Rect(4 + i * (side + 4), 70, side, side));
    auto model = Model(60, 40, static_cast<uint8_t>(60 * i));
    // Cells 1 and 3 are drawn as selected. The flag is set before the cell is configured from the
    // model.
    model->isSelect = i % 2 == 1;
    cell->configPickerCellWithItem(model);
    root->AddSubview(cell);
  }
  // Two pages side by side: this one covers 0 to 187, the cloud page 188 to 375, with one point of
  // the root's white between them.
  auto page = TLPhotoPreviewCollectCell::Create(Rect(0, 170, 187, 300));
  page->configPreviewCellWithItem(Model(300, 200, 200));
  root->AddSubview(page);
  photofixture::AddCloud("smart", "Camera Roll", "c.cloud", 10);
  auto cloud = TLPhotoPreviewCollectCell::Create(Rect(188, 170, 187, 300));
  // The fixture only writes the cloud photo to the library, so its asset has to be found by going
  // through the smart albums and picking the file marked as cloud.
  TLAssetModelPtr remote;
  for (const auto& c : plat::photos::FetchAssetCollections(plat::photos::kCollectionSmartAlbum, 0)) {
    auto fetch = plat::photos::FetchAssets(c, nullptr);
    for (const auto& a : fetch->assets())
      if (a->file().cloud) remote = TLAssetModel::modelWithAsset(a);
  }
  ASSERT_NE(remote, nullptr);
  // Unlike the page beside it, this one gets a model with a real asset and no image set by hand.
  cloud->configPreviewCellWithItem(remote);
  root->AddSubview(cloud);
  Expect("grid_cells_and_previews");
}

}  // namespace
