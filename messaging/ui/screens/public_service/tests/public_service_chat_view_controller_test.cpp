// The chat screen of one public-service account: the Back count of its
// display types as it loads, and a back press that pops it exactly once.
#include <gtest/gtest.h>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/screens/public_service/public_service_chat_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

namespace chatscreen_test {
namespace {

using PublicServiceChat = ChatScreenFixture;

std::string BackLabel(TLConversationViewController& screen) {
  auto item = screen.navigationItem().leftBarButtonItem;
  if (!item || !item->customView()) return "";
  for (const auto& v : item->customView()->subviews())
    if (auto label = std::dynamic_pointer_cast<plat::ui::Label>(v)) return label->text();
  return "";
}

TEST_F(PublicServiceChat, LoadingShowsTheBackCountAndBackPopsOnce) {
  Connect();
  Push("u7", 1, "p-u7", kStart + 1000, "TL:TxtMsg", R"({"content":"elsewhere"})");
  ASSERT_TRUE(Pump([&] { return Client().getUnreadCount(TLConversationTypePrivate, "u7") == 1; }));

  auto screen = TLPublicServiceChatViewController::initWithConversationType(TLConversationTypePublicService, "ps8");
  EXPECT_EQ(screen->conversationType, 8u);
  EXPECT_EQ(screen->targetId, "ps8");
  screen->displayConversationTypeArray = {TLConversationTypePrivate};
  // Two screens below: a second pop would show the first.
  auto first = std::make_shared<plat::ui::ViewController>();
  auto second = std::make_shared<plat::ui::ViewController>();
  nav = plat::ui::NavigationController::Create(first);
  nav->PushViewController(second, false);
  nav->PushViewController(screen, false);
  root->PresentViewController(nav, false);
  Flush();
  ASSERT_TRUE(screen->IsViewLoaded());
  EXPECT_EQ(BackLabel(*screen), TLConversationViewController::backButtonText(1));

  // The back button as the user presses it.
  auto item = screen->navigationItem().leftBarButtonItem;
  ASSERT_TRUE(item && item->customView());
  auto button = std::dynamic_pointer_cast<plat::ui::Button>(item->customView());
  ASSERT_TRUE(button);
  button->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  Flush();
  EXPECT_TRUE(screen->isClear);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->topViewController(), second);
}

}  // namespace
}  // namespace chatscreen_test
