// The conversation list drawn: the unread badges.
#include <gtest/gtest.h>

#include "messaging/ui/list/message_bubble_tip_view.h"
#include "platform/settings/settings.h"
#include <nlohmann/json.hpp>
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace {

using plat::ui::Rect;

TEST(ChatKitListRender, Badges) {
  plat::settings::Set("device.screen_scale", 2);
  testsupport::VirtualTime time;
  auto sheet = plat::ui::View::Create(Rect(0, 0, 200, 40));
  sheet->SetBackgroundColor(plat::ui::Color::White(0.9));
  // "7", "42", "···" and the dot, each hanging on a grey square's corner.
  const int counts[] = {7, 42, 100, 7};
  for (int i = 0; i < 4; ++i) {
    auto square = plat::ui::View::Create(Rect(10 + 48 * i, 12, 24, 24));
    square->SetBackgroundColor(plat::ui::Color::Gray());
    sheet->AddSubview(square);
    auto badge = TLMessageBubbleTipView::initWithParentView(square, 1);
    badge->setIsShowNotificationNumber(i < 3);
    badge->setBubbleTipNumber(counts[i]);
  }
  auto image = sheet->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_TRUE(testsupport::MatchesRenderReference(
      bitmap, "badges", {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
      testsupport::RenderReferenceDir() + "/list"));
}

}  // namespace
