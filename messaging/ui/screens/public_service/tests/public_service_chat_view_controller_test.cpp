// The chat screen of one public-service account: the Back count of its
// display types as it loads, and a back press that pops it exactly once.
#include <gtest/gtest.h>

#include "messaging/client/im/im_client.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/cells/public_service_multi_cell.h"
#include "messaging/ui/screens/public_service/public_service_chat_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

namespace chatscreen_test {
namespace {

using PublicServiceChat = ChatScreenFixture;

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

// A message of three articles from the service shows as the multi-article
// cell, sized from its articles, and its first article's link opens the web
// page.
TEST_F(PublicServiceChat, AMultiArticleMessageFromTheServiceShowsItsArticles) {
  Connect();
  Teluma::CMessageStore::Instance().SavePublicService("ps8", 8, 0, "", "新闻号", "{}");
  auto screen = TLPublicServiceChatViewController::initWithConversationType(TLConversationTypePublicService, "ps8");
  Present(screen, false, true);
  Push("ps8", 8, "p-multi", kStart + 1000, "TL:PSMultiImgTxtMsg",
       R"({"articles":[{"title":"头条","picurl":"http://127.0.0.1:1/a.png","url":"https://a.cn/0"},)"
       R"({"title":"次条","url":"https://a.cn/1"},{"title":"三条"}]})");
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == 1;
  }));
  auto view = screen->conversationMessageCollectionView;
  view->LayoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<TLPublicServiceMultiImgTxtCell>(view->CellForItem(plat::ui::IndexPath::ForItem(0, 0)));
  ASSERT_TRUE(cell);
  ASSERT_EQ(cell->tableView()->NumberOfRows(0), 3);
  const double time = screen->conversationDataRepository[0]->isDisplayMessageTime ? 30 : 0;
  EXPECT_EQ(view->LayoutAttributesForItem(plat::ui::IndexPath::ForItem(0, 0))->frame.height(), 305 + time + 20);
  EXPECT_EQ(cell->publicServiceDelegate(), screen);
  auto header = std::dynamic_pointer_cast<TLPublicServiceMultiImgTxtCellHeaderCell>(
      cell->tableView()->CellForRow(plat::ui::IndexPath::ForRow(0, 0)));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->headerLabel->text(), "头条");
  header->onTaped();
  Flush();
  EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceWebViewController>(nav->topViewController()));
}

}  // namespace
}  // namespace chatscreen_test
