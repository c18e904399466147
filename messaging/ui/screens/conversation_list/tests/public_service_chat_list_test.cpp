// The public-service conversation list: its types, the tab container's
// title and "add" button, its header, and rows left to the application.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_list/public_service_chat_list_view_controller.h"
#include "messaging/ui/screens/conversation_list/tests/list_screen_fixture.h"
#include "messaging/ui/screens/public_service_search_view_controller.h"
#include "messaging/ui/utility/kit_format.h"

namespace listscreen_test {
namespace {

using PublicServiceChatList = ListScreenFixture;

TEST_F(PublicServiceChatList, OutsideATabContainer) {
  Connect();
  auto list = Show(TLPublicServiceChatListViewController::init());
  EXPECT_EQ(list->displayConversationTypeArray(), (std::vector<int64_t>{7, 8}));
  EXPECT_TRUE(list->collectionConversationTypeArray().empty());
  EXPECT_EQ(list->navigationItem().title, "");
  EXPECT_FALSE(list->navigationItem().rightBarButtonItem);
  ASSERT_TRUE(list->conversationListTableView->tableHeaderView());
  EXPECT_EQ(list->conversationListTableView->tableHeaderView()->frame(), plat::ui::Rect(0, 0, 375, 12));
  EXPECT_TRUE(list->conversationListTableView->tableFooterView());
}

TEST_F(PublicServiceChatList, InATabContainer) {
  Connect();
  auto& store = Teluma::CMessageStore::Instance();
  store.SavePublicService("acc7", 7, 1, "", "App account", "{}");
  store.SavePublicService("acc8", 8, 1, "", "Account", "{}");
  Deliver("acc7", 7, "p1", kStart + 1000);
  Deliver("acc8", 8, "p2", kStart + 2000);
  Deliver("ann", 1, "a1", kStart + 3000);
  auto list = Show(TLPublicServiceChatListViewController::init(), true);
  EXPECT_EQ(Rows(*list), (std::vector<std::string>{"8:acc8:4", "7:acc7:4"}));
  plat::ui::NavigationItem& item = tab->navigationItem();
  EXPECT_EQ(item.title, tlkit::Localized("OfficialAccounts"));
  ASSERT_TRUE(item.rightBarButtonItem);
  auto button = std::dynamic_pointer_cast<plat::ui::Button>(item.rightBarButtonItem->customView());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->frame(), plat::ui::Rect(0, 0, 19, 19));

  // A row tap only reaches the (empty) hook: nothing opens.
  // The table is inset to the bar's bottom: its 12-point header, then
  // 67-point rows.
  plat::ui::InjectTap(*window, {180, 64 + 12 + 67 + 30});
  Land();
  EXPECT_EQ(list->conversationListTableView->indexPathForSelectedRow(), IndexPath::ForRow(1, 0));
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  // Set again at each appearance.
  item.title = "";
  item.rightBarButtonItem.reset();
  button->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  ASSERT_TRUE(AdvanceUntil([&] { return nav->viewControllers().size() == 2; }));
  EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceSearchViewController>(nav->topViewController()));
  nav->PopViewController(false);
  Land();
  EXPECT_EQ(item.title, tlkit::Localized("OfficialAccounts"));
  EXPECT_TRUE(item.rightBarButtonItem);
}

}  // namespace
}  // namespace listscreen_test
