// The conversation settings table: its rows and their controls, the member
// header and when it shows, and the switch states a subclass sets.
#include "messaging/ui/screens/conversation_setting_table_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/application.h"

namespace chatscreen_test {
namespace {

using plat::ui::IndexPath;
using plat::ui::Rect;

struct Settings : TLConversationSettingTableViewController {
  std::vector<std::string> hooks;
  void onClickIsTopSwitch(plat::ui::Switch& s) override { hooks.push_back(std::string("top ") + (s.on() ? "on" : "off")); }
  void onClickNewMessageNotificationSwitch(plat::ui::Switch& s) override {
    hooks.push_back(std::string("notify ") + (s.on() ? "on" : "off"));
  }
  void onClickClearMessageHistory(plat::ui::Button&) override { hooks.push_back("clear"); }
};

class SettingsTable : public ChatPhoneFixture {
 protected:
  std::shared_ptr<Settings> Show(std::shared_ptr<Settings> screen = std::make_shared<Settings>()) {
    Present(screen);
    screen->tableView()->LayoutIfNeeded();
    return screen;
  }
  static std::shared_ptr<TLConversationSettingTableViewCell> Row(Settings& s, long row) {
    return std::dynamic_pointer_cast<TLConversationSettingTableViewCell>(
        s.tableView()->CellForRow(IndexPath::ForRow(row, 0)));
  }
  static std::vector<std::shared_ptr<TLUserInfo>> Members(int n) {
    std::vector<std::shared_ptr<TLUserInfo>> out;
    for (int i = 0; i < n; ++i)
      out.push_back(TLUserInfo::initWithUserId("u" + std::to_string(i), std::string("m"), std::nullopt));
    return out;
  }
  void Rotate() {
    plat::foundation::NotificationCenter::Default().Post(plat::ui::UIDeviceOrientationDidChangeNotification);
    Flush();
  }
};

TEST_F(SettingsTable, ThreeRowsWithTheirControlsAndHooks) {
  auto s = Show();
  auto table = s->tableView();
  ASSERT_EQ(table->NumberOfRows(0), 3);
  for (long r = 0; r < 3; ++r) EXPECT_EQ(table->RectForRow(IndexPath::ForRow(r, 0)).height(), 44) << r;
  EXPECT_EQ(table->RectForHeaderInSection(0).height(), 20);
  ASSERT_TRUE(table->tableFooterView());
  EXPECT_EQ(table->tableFooterView()->frame().height(), 0);
  EXPECT_EQ(table->tableFooterView()->subviews().size(), 0u);
  struct Switched {
    long row;
    std::string key;
  };
  for (const auto& [row, key] : std::vector<Switched>{{0, "SetToTop"}, {1, "NewMsgNotification"}}) {
    SCOPED_TRACE(key);
    auto cell = Row(*s, row);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->swich->on());
    EXPECT_EQ(cell->label->text(), tlkit::Localized(key));
    EXPECT_NE(cell->label->text(), key);
    EXPECT_EQ(cell->selectionStyle(), plat::ui::TableViewCellSelectionStyle::kNone);
    cell->LayoutIfNeeded();
    const double W = cell->bounds().width(), H = cell->bounds().height();
    EXPECT_EQ(W, 375);
    EXPECT_EQ(cell->swich->frame(), (Rect{W - 20 - 35, (H - 33) / 2, 35, 33}));
    EXPECT_EQ(cell->label->frame().origin.x, 16);
    EXPECT_EQ(cell->label->frame().height(), 30);
    EXPECT_EQ(cell->label->frame().origin.y, (H - 30) / 2);
  }
  auto clear = std::dynamic_pointer_cast<TLConversationSettingClearMessageCell>(
      table->CellForRow(IndexPath::ForRow(2, 0)));
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->nameLabel->text(), tlkit::Localized("ClearRecord"));
  // The user's changes reach the hooks; the flags change only by setter.
  Row(*s, 0)->swich->SetOn(true);
  Row(*s, 0)->swich->SendActionsForControlEvents(plat::ui::kValueChanged);
  Row(*s, 1)->swich->SendActionsForControlEvents(plat::ui::kValueChanged);
  clear->touchBtn->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  EXPECT_EQ(s->hooks, (std::vector<std::string>{"top on", "notify off", "clear"}));
  EXPECT_FALSE(s->switch_isTop());
  // A flip survives a reload.
  table->ReloadData();
  table->LayoutIfNeeded();
  EXPECT_TRUE(Row(*s, 0)->swich->on());
}

TEST_F(SettingsTable, AStateSetAfterTheRowsShowMovesTheShownSwitch) {
  auto s = Show();
  s->setSwitch_isTop(true);
  s->setSwitch_newMessageNotify(true);
  EXPECT_TRUE(s->switch_isTop());
  EXPECT_TRUE(Row(*s, 0)->swich->on());
  EXPECT_TRUE(Row(*s, 1)->swich->on());
  s->tableView()->ReloadData();
  s->tableView()->LayoutIfNeeded();
  EXPECT_TRUE(Row(*s, 0)->swich->on());
  // Set before the rows are built: they start with it.
  auto early = std::make_shared<Settings>();
  early->setSwitch_newMessageNotify(true);
  root->DismissViewController(false);
  Flush();
  Show(early);
  EXPECT_FALSE(Row(*early, 0)->swich->on());
  EXPECT_TRUE(Row(*early, 1)->swich->on());
}

TEST_F(SettingsTable, TheMemberHeaderShowsUnlessHidden) {
  // Before loading there is no header: the calls change nothing.
  auto s = std::make_shared<Settings>();
  s->disableInviteMemberEvent(true);
  s->inviteRemoteUsers(Members(2));
  EXPECT_FALSE(s->header);
  EXPECT_TRUE(s->users->empty());
  Show(s);
  ASSERT_TRUE(s->header);
  EXPECT_TRUE(s->header->isAllowedInviteMember);
  auto table = s->tableView();
  EXPECT_EQ(table->tableHeaderView(), s->headerView);
  const double content = s->header->collectionViewLayout()->CollectionViewContentSize().height;
  EXPECT_EQ(s->headerView->frame(), (Rect{0, 0, 375, content}));
  s->headerView->LayoutIfNeeded();
  EXPECT_EQ(s->header->frame().origin.y, 10);
  EXPECT_EQ(s->header->frame().width(), 375);

  s->inviteRemoteUsers(Members(3));
  EXPECT_EQ(s->users->size(), 3u);
  EXPECT_EQ(s->header->users(), s->users);  // one array: the grid's removals show in it
  EXPECT_EQ(s->header->NumberOfItems(0), 4);  // and the add item
  s->inviteRemoteUsers(std::nullopt);
  EXPECT_EQ(s->users->size(), 3u);
  s->disableInviteMemberEvent(true);
  s->disableDeleteMemberEvent(false);
  EXPECT_FALSE(s->header->isAllowedInviteMember);
  EXPECT_TRUE(s->header->isAllowedDeleteMember);

  // Hidden: gone at every appearance and rotation, back with new members
  // until the next.
  s->headerHidden = true;
  Rotate();
  EXPECT_FALSE(table->tableHeaderView());
  s->inviteRemoteUsers(Members(1));
  EXPECT_EQ(table->tableHeaderView(), s->headerView);
  s->ViewWillAppear(false);
  EXPECT_FALSE(table->tableHeaderView());
  s->inviteRemoteUsers(Members(2));
  Rotate();
  EXPECT_FALSE(table->tableHeaderView());
}

}  // namespace
}  // namespace chatscreen_test
