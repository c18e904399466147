// The picker over a Camera Roll of 12 photos and a cloud one, presented in a
// navigation controller over a first screen standing for the album list.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "messaging/ui/photos/asset_helper.h"
#include "messaging/ui/photos/photo_picker_cell.h"
#include "messaging/ui/photos/photos_picker_controller.h"
#include "messaging/ui/photos/tests/photo_library_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/alert.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace photoscreens {

// The models of the first album the helper lists, as the album list hands
// them to the picker.
inline std::vector<TLAssetModelPtr> FirstAlbumPhotos() {
  std::vector<TLAssetModelPtr> out;
  auto done = std::make_shared<std::atomic<bool>>(false);
  TLAlbumList list;
  std::mutex mu;
  TLAssetHelper::shareAssetHelper()->getGroupsWithALAssetsGroupType(TLAssetHelper::kAllGroups,
                                                                   [&, done](TLAlbumList l) {
                                                                     std::lock_guard<std::mutex> g(mu);
                                                                     list = l;
                                                                     *done = true;
                                                                   });
  EXPECT_TRUE(testsupport::Eventually([&] { return done->load(); }));
  std::lock_guard<std::mutex> g(mu);
  EXPECT_TRUE(list && !list->empty());
  if (!list || list->empty()) return out;
  TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(list->front()->asset,
                                                      [&](std::vector<TLAssetModelPtr> m) { out = m; });
  return out;
}

// The centre of item i's mark, or a point low in the photo, in the window.
inline plat::ui::Point ItemPoint(TLPhotosPickerController& p, long i, bool mark, plat::ui::Window* window) {
  auto cell = std::static_pointer_cast<TLPhotoPickerCollectCell>(p.collectionView->CellForItem({0, i}));
  EXPECT_NE(cell, nullptr);
  if (!cell) return {};
  plat::ui::View& target = mark ? static_cast<plat::ui::View&>(*cell->selectbutton) : *cell;
  plat::ui::Rect r = target.ConvertRectToView(target.bounds(), window);
  return {r.origin.x + r.size.width / 2, mark ? r.origin.y + r.size.height / 2 : r.origin.y + r.size.height - 8};
}

// Taps item i's mark with a finger.
inline void TapMark(TLPhotosPickerController& p, long i, plat::ui::Window* window) {
  plat::ui::InjectTap(*window, ItemPoint(p, i, true, window));
}

}  // namespace photoscreens

class PhotoScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::InstallKitResources(true);
    photofixture::UseSystemVersion("9.0");
    plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
    for (int i = 0; i < 12; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%02d.png", i);
      photofixture::AddPng("smart", "Camera Roll", name, 16, 12, 1000 + i, static_cast<uint8_t>(20 * i));
    }
    photofixture::AddCloud("smart", "Camera Roll", "p99.cloud", 500);
    window = plat::ui::Window::Create();
    root = std::make_shared<plat::ui::ViewController>();
    window->SetRootViewController(root);
    window->MakeKeyAndVisible();
  }
  void TearDown() override {
    if (root->presentedViewController()) root->DismissViewController(false);
    Flush();
  }
  static void Flush() { plat::dispatch::RunUntilIdle(); }

  std::vector<TLAssetModelPtr> Photos() { return photoscreens::FirstAlbumPhotos(); }

  // Sets what the album list sets, pushes the picker over the first screen.
  std::shared_ptr<TLPhotosPickerController> OpenPicker(std::vector<TLAssetModelPtr> photos, int64_t listed = -1) {
    auto picker = TLPhotosPickerController::imagePickerViewController();
    picker->count = listed < 0 ? static_cast<int64_t>(photos.size()) : listed;
    picker->assetArray = std::move(photos);
    picker->SetTitle("Camera Roll");
    picker->sendPhotosBlock = [this](std::vector<TLAssetModelPtr> models, bool full) {
      sent.push_back({models, full, root->presentedViewController() != nullptr});
    };
    nav = plat::ui::NavigationController::Create(std::make_shared<plat::ui::ViewController>());
    root->PresentViewController(nav, false);
    nav->PushViewController(picker, false);
    Settle();
    return picker;
  }
  void Settle() {
    Flush();
    window->LayoutIfNeeded();
    Flush();
  }

  plat::ui::Point ItemPoint(TLPhotosPickerController& p, long i, bool mark) {
    return photoscreens::ItemPoint(p, i, mark, window.get());
  }
  void Tap(plat::ui::Point p) {
    plat::ui::InjectTap(*window, p);
    Settle();
  }
  void TapMark(TLPhotosPickerController& p, long i) {
    photoscreens::TapMark(p, i, window.get());
    Settle();
  }
  static plat::ui::Point Centre(plat::ui::View& v, plat::ui::View* in) {
    plat::ui::Rect r = v.ConvertRectToView(v.bounds(), in);
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
  }
  void TapView(plat::ui::View& v) { Tap(Centre(v, window.get())); }

  // The message alert shown now, whichever form it takes; closes it.
  std::string TakeMessageAlert(plat::ui::ViewController& presenter) {
    if (auto ac = std::dynamic_pointer_cast<plat::ui::AlertController>(presenter.presentedViewController())) {
      std::string m = ac->message();
      EXPECT_EQ(ac->actions().size(), 1u);
      EXPECT_EQ(ac->actions()[0].title, "确定");
      EXPECT_EQ(ac->actions()[0].style, plat::ui::AlertActionStyle::kCancel);
      ac->TapAction(0);
      Settle();
      return m;
    }
    auto alerts = plat::ui::AlertView::VisibleAlerts();
    if (alerts.empty()) return "";
    std::string m = alerts.back()->message();
    EXPECT_EQ(alerts.back()->ButtonTitleAtIndex(alerts.back()->cancelButtonIndex()), "确定");
    alerts.back()->DismissWithClickedButtonIndex(0, false);
    Settle();
    return m;
  }

  struct Sent {
    std::vector<TLAssetModelPtr> models;
    bool full;
    bool still_presented;
  };
  std::vector<Sent> sent;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<plat::ui::ViewController> root;
  std::shared_ptr<plat::ui::NavigationController> nav;
};
