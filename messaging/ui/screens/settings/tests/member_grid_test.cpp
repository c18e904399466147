// The member grid of the conversation settings: its items, layout, delete
// mode, badges and taps, driven by injected touches.
#include <gtest/gtest.h>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/screens/conversation_setting_parts.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/ui/alert.h"
#include "platform/ui/touch.h"

namespace chatscreen_test {
namespace {

using plat::ui::IndexPath;
using plat::ui::Rect;
using Item = TLConversationSettingTableViewHeaderItem;

// Writes each delegate call into one log as text, so a test can compare what was reported, in
// order, and also see that nothing else was.
struct GridEvents : TLConversationSettingTableViewHeaderDelegate {
  std::vector<std::string> log;
  void settingTableViewHeader(TLConversationSettingTableViewHeader&, const IndexPath& path,
                              const TLUserInfoArrayPtr& users) override {
    // Selecting row 1 of three users is logged as "selected 1 of 3".
    log.push_back("selected " + std::to_string(path.row) + " of " + std::to_string(users->size()));
  }
  void deleteTipButtonClicked(const IndexPath& path) override { log.push_back("removed " + std::to_string(path.row)); }
  void didTipHeaderClicked(const std::string& userId) override { log.push_back("tapped " + userId); }
};

class MemberGrid : public ChatPhoneFixture {
 protected:
  // The grid on the window with members u0.. and, when me, the current
  // user last.
  std::shared_ptr<TLConversationSettingTableViewHeader> Show(int members, bool invite, bool remove, bool me = false) {
    grid = TLConversationSettingTableViewHeader::init();
    grid->isAllowedInviteMember = invite;
    grid->isAllowedDeleteMember = remove;
    // The test holds the same array it gives to the grid, so removals made by the grid can be read
    // here.
    owned = std::make_shared<TLUserInfoArray>();
    for (int i = 0; i < members; ++i)
      owned->push_back(TLUserInfo::initWithUserId("u" + std::to_string(i), "m" + std::to_string(i), std::nullopt));
    // This id has to equal that of the connected user, or the grid could not recognise the entry
    // as the current user.
    if (me) owned->push_back(TLUserInfo::initWithUserId(std::string("me"), std::string("me"), std::nullopt));
    grid->setUsers(owned);
    grid->settingTableViewHeaderDelegate = events;
    root->view()->AddSubview(grid);
    // Items exist only once the grid is laid out, and At can find nothing before that.
    grid->LayoutIfNeeded();
    Flush();
    return grid;
  }
  // Null when the grid has no item at that row or the item is of another class, so callers assert
  // the result before using it.
  std::shared_ptr<Item> At(long row) {
    return std::dynamic_pointer_cast<Item>(grid->CellForItem(IndexPath::ForItem(row, 0)));
  }
  // The default of 0.3 s lies just above the 0.28 s that a press needs to enter delete mode.
  void LongPress(const plat::ui::View& v, double seconds = 0.3) {
    plat::ui::InjectLongPress(*window, Centre(v), seconds);
    Flush();
  }
  std::shared_ptr<TLConversationSettingTableViewHeader> grid;
  TLUserInfoArrayPtr owned;
  std::shared_ptr<GridEvents> events = std::make_shared<GridEvents>();
};

TEST_F(MemberGrid, ItemsFollowTheMembersAndTheTwoPermissions) {
  struct Row {
    int members;
    bool invite, remove;
    long items;
    std::vector<std::string> extras;  // the portraits of the items after the members
  };
  // The item count is the members plus the extras. Permission to delete brings both extras even
  // without permission to invite: 3 members + 2 = 5. With no members and neither permission the
  // grid is empty.
  const Row rows[] = {
      {3, true, false, 4, {"add_members"}},
      {3, false, true, 5, {"add_members", "delete_members"}},
      {0, true, false, 1, {"add_members"}},
      {0, false, false, 0, {}},
      {2, true, true, 4, {"add_members", "delete_members"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.members) + (r.invite ? " invite" : "") + (r.remove ? " delete" : ""));
    Show(r.members, r.invite, r.remove);
    ASSERT_EQ(grid->NumberOfItems(0), r.items);
    for (long i = 0; i < r.members; ++i) {
      auto item = At(i);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->titleLabel->text(), "m" + std::to_string(i));
      EXPECT_EQ(item->userId, "u" + std::to_string(i));
    }
    for (size_t k = 0; k < r.extras.size(); ++k) {
      // The extras follow the members directly: with 3 members they are rows 3 and 4.
      auto item = At(r.members + static_cast<long>(k));
      ASSERT_TRUE(item);
      EXPECT_EQ(item->ivAva->image(), TLKitUtility::imageNamed(r.extras[k], "Teluma.bundle"));
      EXPECT_EQ(item->titleLabel->text(), "");
      // The badge belongs to delete mode, which is off here, and the extras do not show it.
      EXPECT_TRUE(item->btnImg->hidden());
    }
    // The next row of the table shows a new grid on the same root view, so the old one must not
    // stay there and take touches.
    grid->RemoveFromSuperview();
  }
}

TEST_F(MemberGrid, ItemsAre56By76FiveApartInsideTenPointInsets) {
  // Six members and the add item make seven items, enough for a second line.
  Show(6, true, false);
  const Rect first = grid->LayoutAttributesForItem(IndexPath::ForItem(0, 0))->frame;
  const Rect second = grid->LayoutAttributesForItem(IndexPath::ForItem(1, 0))->frame;
  EXPECT_EQ(first, (Rect{10, 10, 56, 76}));
  // That is 71: the left inset, one item width and one gap.
  EXPECT_EQ(second.origin.x, 10 + 56 + 5);
  EXPECT_EQ(second.origin.y, 10);
  // The seventh item wraps onto the second line, 5 below the first.
  double lowest = 0;
  for (long i = 0; i < 7; ++i) lowest = std::max(lowest, grid->LayoutAttributesForItem(IndexPath::ForItem(i, 0))->frame.origin.y);
  // That is 91. A third line would start at 91 + 76 + 5 = 172, so this also shows that seven items
  // need no more than two lines.
  EXPECT_EQ(lowest, 10 + 76 + 5);
  grid->LayoutIfNeeded();
  auto item = At(0);
  item->LayoutIfNeeded();
  // The portrait is as wide as the item and leaves 20 of its 76 points of height. The badge sits
  // in the top left corner.
  EXPECT_EQ(item->ivAva->frame().size, (plat::ui::Size{56, 56}));
  EXPECT_EQ(item->btnImg->frame(), (Rect{0, 0, 20, 20}));
}

TEST_F(MemberGrid, ALongPressEntersDeleteModeOnlyWhereAllowed) {
  struct Row {
    const char* name;
    bool remove;
    int pressed;  // item pressed: a member, or the extra items
    double seconds;
    bool deleting;
  };
  // With two members, rows 0 and 1 are members, row 2 is the add item and row 3 the delete item,
  // which exists only where deleting is allowed.
  const Row rows[] = {
      {"member, deleting allowed", true, 0, 0.3, true},
      {"member, not allowed", false, 0, 0.3, false},
      {"delete item", true, 3, 0.3, true},
      {"add item", true, 2, 0.3, false},
      {"a press shorter than 0.28 s", true, 0, 0.2, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Show(2, true, r.remove);
    LongPress(*At(r.pressed), r.seconds);
    EXPECT_EQ(grid->showDeleteTip, r.deleting);
    // The badges of the members must agree with the mode: visible while deleting, hidden
    // otherwise.
    for (long i = 0; i < 2; ++i) EXPECT_EQ(At(i)->btnImg->hidden(), !r.deleting);
    // A short press is a tap: it reports the member.
    EXPECT_EQ(events->log.empty(), r.seconds > 0.28);
    // The log outlives each grid in this loop, so the tap of one case would be counted in the
    // next.
    events->log.clear();
    grid->RemoveFromSuperview();
  }
}

TEST_F(MemberGrid, ABadgeRemovesFromTheOwnersArrayExceptTheCurrentUser) {
  // The grid tells the current user from the others by the client's user info, which is there only
  // after connecting.
  Connect();
  ASSERT_TRUE(Client().currentUserInfo());
  ASSERT_EQ(Client().currentUserInfo()->userId, "me");
  // The array is u0, u1, u2, me.
  Show(3, true, true, /*me=*/true);
  LongPress(*At(0));
  ASSERT_TRUE(grid->showDeleteTip);

  // Removing u1 leaves u0, u2, me, so index 1 now holds u2. The grid counts 3 members + 2 extras =
  // 5 items.
  Tap(*At(1)->btnImg);
  ASSERT_EQ(owned->size(), 3u);
  EXPECT_EQ((*owned)[1]->userId, "u2");
  EXPECT_EQ(events->log, (std::vector<std::string>{"removed 1"}));
  EXPECT_EQ(grid->NumberOfItems(0), 5);
  EXPECT_TRUE(grid->showDeleteTip);  // removals do not leave delete mode

  // The current user (now at 2) gets the alert and stays.
  Tap(*At(2)->btnImg);
  EXPECT_EQ(owned->size(), 3u);
  EXPECT_EQ(events->log.size(), 1u);
  auto alerts = plat::ui::AlertView::VisibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), tlkit::Localized("CanNotRemoveSelf"));
  EXPECT_EQ(alerts[0]->ButtonTitleAtIndex(0), tlkit::Localized("OK"));
  // Closed by hand so that the alert does not stay up after the test.
  alerts[0]->DismissWithClickedButtonIndex(0, false);

  // An item the grid no longer shows names nobody.
  auto gone = TLConversationSettingTableViewHeaderItem::initWithFrame(Rect{0, 0, 56, 76});
  // This item was made outside the grid and so has no index path there. The call must leave the
  // array and the log alone.
  grid->deleteTipButtonClicked(*gone);
  EXPECT_EQ(owned->size(), 3u);
  EXPECT_EQ(events->log.size(), 1u);
}

TEST_F(MemberGrid, AMemberTapReportsItOrOnlyLeavesDeleteModeAfterReloadsToo) {
  Show(2, true, true);
  // Reloads reuse the items: each keeps one recogniser of each kind.
  for (int i = 0; i < 3; ++i) {
    grid->ReloadData();
    grid->LayoutIfNeeded();
  }
  // One tap and one long-press recogniser each. Were they added again on every reload, a single
  // tap would be reported several times.
  for (long i = 0; i < 4; ++i) EXPECT_EQ(At(i)->gestureRecognizers().size(), 2u) << i;

  Tap(*At(1));
  EXPECT_EQ(events->log, (std::vector<std::string>{"tapped u1"}));
  events->log.clear();

  LongPress(*At(0));
  ASSERT_TRUE(grid->showDeleteTip);
  // Delete mode must survive reloads: the tap below is expected to end the mode, not to report the
  // member.
  for (int i = 0; i < 2; ++i) grid->ReloadData();
  grid->LayoutIfNeeded();
  Tap(*At(1));
  EXPECT_FALSE(grid->showDeleteTip);
  EXPECT_TRUE(events->log.empty());
  EXPECT_TRUE(At(0)->btnImg->hidden());

  // The add item neither reports a member nor leaves anything.
  Tap(*At(2));
  // Only entries starting with "tapped" are counted, because a tap on the add item may log other
  // events.
  EXPECT_EQ(std::count_if(events->log.begin(), events->log.end(),
                          [](const std::string& e) { return e.rfind("tapped", 0) == 0; }),
            0);
}

}  // namespace
}  // namespace chatscreen_test
