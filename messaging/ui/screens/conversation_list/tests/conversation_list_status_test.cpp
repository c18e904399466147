// The network bar and the "connecting" title from the client's connection
// status and the facade's status notification.
#include <gtest/gtest.h>

#include "messaging/client/status/connection_status.h"
#include "messaging/ui/screens/conversation_list/tests/list_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/net/net.h"
#include "platform/ui/control.h"
#include "platform/ui/text.h"

namespace listscreen_test {
namespace {

// Feeds the screen its connection status in two ways, through a real disconnect from the peer or
// straight in through Status, and reads the outcome from the table's section header and the
// navigation item's title view.
class ConversationListStatus : public ListScreenFixture {
 protected:
  // A height of 0 means the table shows no bar, 40 that it does.
  double Header(TLConversationListViewController& list) {
    return list.conversationListTableView->RectForHeaderInSection(0).height();
  }
  // The client's status as it reports it, heard by the facade, which posts
  // it at once or after its 5 s re-check.
  void Status(TLConnectionStatus s) {
    // Stored before the facade is told, so whatever reads the reporter during the notification
    // already finds the new value.
    TLConnectionStatusReporter::shared().storeStatus(s);
    TLIM::sharedTLIM().onConnectionStatusChanged(s);
    // Six virtual seconds go past the 5 s re-check, so a delayed status has been posted too before
    // Land runs the queued work.
    Advance(6000, 500);
    Land();
  }
};

TEST_F(ConversationListStatus, ThePeerGoesDown) {
  Connect();
  auto list = MakeList({1});
  list->showConnectingStatusOnNavigatorBar = true;
  Show(list);
  EXPECT_EQ(Header(*list), 0);
  // The peer goes down before the connection is cut; the other way round, the client could
  // reconnect in between.
  server_.SetDown(true);
  server_.CloseClient();
  ASSERT_TRUE(AdvanceUntil([&] {
    // The second half of a posted pair is the status, and either unconnected value ends the wait.
    for (const auto& p : Posted())
      if (p.second == -1 || p.second == 11) return true;
    return false;
  }, 100, 60000));
  Land();
  ASSERT_TRUE(AdvanceUntil([&] {
    Flush();
    return Header(*list) == 40;
  }, 100, 60000));
  auto header = list->conversationListTableView->HeaderViewForSection(0);
  EXPECT_EQ(header, list->networkIndicatorView);
}

TEST_F(ConversationListStatus, BarAndTitleFollowTheStatus) {
  InitKit();
  for (bool inTab : {false, true}) {
    SCOPED_TRACE(inTab ? "in a tab container" : "in a navigation controller");
    // Each pass starts connected, so the list loads without the bar and the title is in place
    // before the first change.
    Status(0);
    auto list = MakeList({1});
    list->showConnectingStatusOnNavigatorBar = true;
    Show(list, inTab);
    // In a tab container the navigation controller holds the container, not the list, so the
    // container's item is the one whose title is swapped.
    plat::ui::NavigationItem& item = inTab ? tab->navigationItem() : list->navigationItem();
    // A view made just for this lets the restored title be recognised by identity.
    auto title = plat::ui::View::Create();
    item.titleView = title;
    struct Step {
      TLConnectionStatus status;
      double header;
      bool connecting;
    };
    // Only 10 swaps the title. Going from 10 to -1 must put the title back while the bar stays at
    // 40, and going from 10 to 0 must undo both at once.
    const Step steps[] = {{11, 40, false}, {10, 40, true}, {-1, 40, false}, {10, 40, true}, {0, 0, false}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.status);
      Status(step.status);
      EXPECT_EQ(Header(*list), step.header);
      EXPECT_EQ(item.titleView, step.connecting ? list->connectionStatusView() : title);
      if (step.header > 0) {
        EXPECT_EQ(list->conversationListTableView->HeaderViewForSection(0), list->networkIndicatorView);
      }
    }
    // Another screen's item is never touched.
    if (inTab) {
      EXPECT_EQ(list->navigationItem().titleView, nullptr);
    }
    // Dismissed before the references go, which leaves root free to present the screen of the next
    // pass.
    root->DismissViewController(false);
    nav.reset();
    tab.reset();
    Land();
  }
}

TEST_F(ConversationListStatus, WhenTheBarShows) {
  InitKit();
  struct Row {
    const char* what;
    bool reachable;
    TLConnectionStatus atLoad;
    bool allowed;
    TLConnectionStatus later;
    double header;
  };
  // The first two rows differ only in the network: with status 10 throughout, the bar is there
  // (40) if the network was missing at load and absent (0) if it was not.
  const Row rows[] = {
      {"no network at load, connecting keeps it", false, 10, true, 10, 40},
      {"network at load, connecting keeps none", true, 10, true, 10, 0},
      {"the bar not allowed", true, 11, false, 11, 0},
      {"unconnected on will-appear", true, 11, true, 11, 40},
      {"connected removes it", false, 11, true, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    plat::net::Flags flags = plat::net::DefaultFlags();
    flags.reachable = row.reachable;
    plat::net::SetFlags(flags);
    // The client's own answer to the change lands before the status is set.
    Advance(1000);
    Land();
    // Set before the list is made, so the screen loads with this status already in force.
    Status(row.atLoad);
    auto list = MakeList({1});
    list->isShowNetworkIndicatorView = row.allowed;
    Show(list);
    Status(row.later);
    EXPECT_EQ(Header(*list), row.header);
    root->DismissViewController(false);
    nav.reset();
    Land();
  }
  // The last row leaves the network unreachable, so the defaults are put back here.
  plat::net::SetFlags(plat::net::DefaultFlags());
}

TEST_F(ConversationListStatus, ConnectingViewOperations) {
  InitKit();
  auto list = MakeList({1});
  Show(list);
  plat::ui::NavigationItem& item = list->navigationItem();
  auto first = plat::ui::View::Create();
  auto second = plat::ui::View::Create();

  // Shown twice: the first saved title comes back.
  item.titleView = first;
  list->showConnectingView();
  item.titleView = list->connectionStatusView();
  // The connecting view is already the title now. Saving it as the title to return to would lose
  // the first view, and hiding could not bring it back.
  list->showConnectingView();
  EXPECT_EQ(list->navigationTitleView, first);
  list->hideConnectingView();
  EXPECT_EQ(item.titleView, first);

  // Hidden without a show: the current title is stored and stays.
  item.titleView = second;
  list->hideConnectingView();
  EXPECT_EQ(item.titleView, second);
  EXPECT_EQ(list->navigationTitleView, second);
  EXPECT_EQ(list->Events(), (std::vector<std::string>{"title hook", "title hook"}));

  // No navigation item: nothing to change, the hook still runs.
  list->noNavigationItem = true;
  list->showConnectingView();
  list->hideConnectingView();
  EXPECT_EQ(item.titleView, second);
  // The earlier calls left two records; this show and hide pair adds one more.
  EXPECT_EQ(list->Events().size(), 3u);

  // Shown only when asked for and not in a collection sub-list.
  list->noNavigationItem = false;
  // Nobody has asked for the connecting title yet, so even status 10 leaves the item alone.
  Status(10);
  EXPECT_EQ(item.titleView, second);
  list->showConnectingStatusOnNavigatorBar = true;
  list->isEnteredToCollectionViewController = true;
  // Called directly because only the flags change here while the status stays 10.
  list->updateConnectionStatusView();
  EXPECT_EQ(item.titleView, second);
  list->isEnteredToCollectionViewController = false;
  list->updateConnectionStatusView();
  EXPECT_EQ(item.titleView, list->connectionStatusView());
  EXPECT_EQ(list->Events().back(), "status hook");
}

TEST_F(ConversationListStatus, ConnectingViewLayout) {
  auto list = MakeList({1});
  auto view = list->connectionStatusView();
  // The view is built once and handed out again; the identity checks on the title in the other
  // tests rely on that.
  EXPECT_EQ(list->connectionStatusView(), view);
  EXPECT_EQ(view->frame(), plat::ui::Rect(0, 0, 200, 44));
  ASSERT_EQ(view->subviews().size(), 2u);
  auto spinner = std::dynamic_pointer_cast<plat::ui::ActivityIndicator>(view->subviews()[0]);
  auto label = std::dynamic_pointer_cast<plat::ui::Label>(view->subviews()[1]);
  ASSERT_TRUE(spinner);
  ASSERT_TRUE(label);
  EXPECT_TRUE(spinner->isAnimating());
  const std::string text = tlkit::Localized("Connecting...");
  EXPECT_EQ(label->text(), text);
  plat::ui::TextAttributes attributes;
  attributes.font = plat::ui::Font::SystemFont(16);
  const plat::ui::Size size = plat::ui::BoundingRectWithSize(text, {200, 2000}, 35, attributes).size;
  const plat::ui::Size sw = spinner->frame().size;
  // The spinner's left edge centres spinner, text and 3 points in the 200-point view. With a
  // 100-point text and a 20-point spinner it is (200 - 123) / 2 = 38.5, and the label starts at
  // 38.5 + 20 + 14 = 72.5.
  const double x = (200 - (size.width + sw.width + 3)) / 2;
  EXPECT_DOUBLE_EQ(spinner->frame().x(), x);
  EXPECT_DOUBLE_EQ(spinner->frame().y(), (44 - sw.height) / 2);
  EXPECT_DOUBLE_EQ(label->frame().x(), x + sw.width + 14);
  EXPECT_DOUBLE_EQ(label->frame().y(), (44 - size.height) / 2);
  EXPECT_EQ(label->frame().size, size);
  // A text measured as empty could satisfy the comparisons above, so the width is checked too.
  EXPECT_GT(size.width, 0);
}

}  // namespace
}  // namespace listscreen_test
