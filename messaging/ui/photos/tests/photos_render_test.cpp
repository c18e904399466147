// The photo screens at 375 x 667, scale 1: the grid with two photos chosen
// and the badge, the cloud notice over the grid, and a preview page with
// both bars and the full-image switch on.
#include <gtest/gtest.h>

#include "messaging/ui/photos/photo_preview_controller.h"
#include "messaging/ui/photos/tests/photo_screens_fixture.h"
#include "testing/support/render_compare.h"

namespace {

class PhotosRender : public PhotoScreens {
 protected:
  void SetUp() override {
    plat::settings::Set("device.screen_scale", 1);
    PhotoScreens::SetUp();
  }
  void Expect(const std::string& name) {
    Settle();
    auto image = window->Snapshot();
    ASSERT_NE(image, nullptr);
    const auto& bitmap = image->bitmap();
    EXPECT_EQ(bitmap.width, 375);
    EXPECT_EQ(bitmap.height, 667);
    EXPECT_TRUE(testsupport::MatchesRenderReference(bitmap, name,
                                                    {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
                                                    testsupport::RenderReferenceDir() + "/photos"));
  }
  testsupport::VirtualTime time;
};

TEST_F(PhotosRender, GridWithTwoChosenAndTheBadge) {
  auto picker = OpenPicker(Photos());
  TapMark(*picker, 5);
  TapMark(*picker, 10);
  Expect("picker_two_chosen");
}

TEST_F(PhotosRender, CloudNoticeOverTheGrid) {
  auto picker = OpenPicker(Photos());
  Tap(ItemPoint(*picker, 12, false));
  ASSERT_EQ(plat::ui::AlertView::VisibleAlerts().size(), 1u);
  Expect("picker_cloud_notice");
}

TEST_F(PhotosRender, PreviewPageWithBarsAndFullImageOn) {
  auto picker = OpenPicker(Photos());
  TapMark(*picker, 3);
  Tap(ItemPoint(*picker, 3, false));
  auto preview = std::dynamic_pointer_cast<TLPhotoPreviewCollectionViewController>(nav->topViewController());
  ASSERT_NE(preview, nullptr);
  TapView(*preview->fullButton);
  ASSERT_TRUE(preview->fullButton->selected());
  Expect("preview_full_on");
}

}  // namespace
