// Deleting a row with a left swipe and the Delete button: what leaves the
// store, what the screen shows afterwards, and the hooks.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_list/tests/list_screen_fixture.h"

namespace listscreen_test {
namespace {

using ConversationListDelete = ListScreenFixture;

// Lists what the store itself holds as "type:target", so a deletion can be checked apart from the
// rows on screen. Sorting makes the result independent of pins and message times. A query that
// gives no list yields an empty vector.
std::vector<std::string> Stored(TLIMClient& client) {
  std::vector<std::string> out;
  if (auto list = client.getConversationList(nlohmann::json::array({1, 3, 6}))) {
    for (const auto& c : *list) out.push_back(std::to_string(c->conversationType) + ":" + *c->targetId);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each round refills the store, shows a new list, deletes one row by gesture and then compares the
// rows, the store and the hook events separately.
TEST_F(ConversationListDelete, SwipeAndDelete) {
  Connect();
  struct Row {
    const char* what;
    std::vector<int64_t> collection;
    bool custom;
    bool subList;
    std::vector<std::string> before;
    long row;
    std::vector<std::string> after;
    std::vector<std::string> stored;
    std::vector<std::string> events;
    bool emptyShown;
  };
  // In the collection case ann and bob fold into the single row "1:bob:2". Deleting it removes
  // both conversations from the store, yet only one event is recorded, with the target the row
  // carried.
  const Row rows[] = {
      {"an ordinary row leaves the store", {}, false, false,
       {"3:grp-team:1", "1:bob:1", "1:ann:1"}, 1,
       {"3:grp-team:1", "1:ann:1"}, {"1:ann", "3:grp-team"}, {"deleted bob"}, false},
      {"a collection row clears its type", {1}, false, false,
       {"3:grp-team:1", "1:bob:2"}, 1,
       {"3:grp-team:1"}, {"3:grp-team"}, {"deleted bob"}, false},
      {"a custom row only reaches the hook", {}, true, false,
       {"6:sys:3"}, 0,
       {"6:sys:3"}, {"1:ann", "1:bob", "3:grp-team"}, {"custom delete 1 @0", "deleted sys"}, false},
      {"the last row of a list shows the empty image", {}, false, false,
       {"3:grp-team:1"}, 0,
       {}, {"1:ann", "1:bob"}, {"deleted grp-team"}, true},
  };
  // Kept outside the loop so that time never goes back: the first round delivers at kStart plus
  // 1000, 2000 and 3000, the second goes on from 4000.
  int64_t at = kStart;
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The same three conversations each time, newest last.
    Client().clearConversations(nlohmann::json::array({1, 3, 6}));
    // The round number keeps message uids distinct across rounds: "ann1" in the first, "ann2" in
    // the second.
    ++round;
    // The group comes last and so stands at row 0, which puts bob at row 1, the row that the first
    // two cases delete.
    for (auto [from, type] : {std::pair<const char*, int>{"ann", 1}, {"bob", 1}, {"team", 3}}) {
      at += 1000;
      Deliver(from, type, std::string(from) + std::to_string(round), at);
    }
    auto list = MakeList({1, 3, 6}, row.collection);
    if (row.emptyShown) {
      // Only the shown rows are narrowed to the group. Ann and bob stay in the store, so the empty
      // image is checked against an empty table and not an empty store.
      list->replaceRows = [](std::vector<TLConversationModelPtr> rows) {
        std::vector<TLConversationModelPtr> out;
        for (auto& m : rows)
          if (m->conversationType == 3) out.push_back(m);
        return out;
      };
    }
    if (row.custom) {
      auto m = Model(6, "sys");
      m->conversationModelType = TLConversationModelTypeCustomization;
      // The custom row replaces whatever was loaded and has no conversation behind it, which is
      // why all three stored conversations must survive its deletion.
      list->replaceRows = [m](std::vector<TLConversationModelPtr>) { return std::vector<TLConversationModelPtr>{m}; };
      list->customCell = [m](plat::ui::TableView&, const IndexPath&) {
        auto c = plat::ui::View::Make<TLConversationBaseCell>(plat::ui::TableViewCellStyle::kDefault, "custom");
        c->setDataModel(m);
        return c;
      };
    }
    nav = plat::ui::NavigationController::Create(list);
    nav->SetNavigationBarHidden(true);
    root->PresentViewController(nav, false);
    Land();
    ASSERT_EQ(Rows(*list), row.before);
    auto& table = *list->conversationListTableView;
    const plat::ui::Rect r = table.RectForRow(IndexPath::ForRow(row.row, 0));
    // RectForRow answers in the table's content coordinates, so the scroll offset is taken off to
    // get the point where the row lies on screen.
    const double y = r.MidY() - table.contentOffset().y;
    // The drag goes 150 points left and only 2 down, so it reads as a swipe on the row and not as
    // a scroll.
    plat::ui::InjectDrag(*window, {300, y}, {150, y + 2});
    auto cell = table.CellForRow(IndexPath::ForRow(row.row, 0));
    // Fatal on purpose, because the next step dereferences the button that this state brings.
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    plat::ui::InjectTap(*window, Centre(*cell->deleteConfirmationButton()));
    Land();
    EXPECT_EQ(Rows(*list), row.after);
    EXPECT_EQ(Stored(Client()), row.stored);
    EXPECT_EQ(list->Events(), row.events);
    // The list is new in each round, so its counter starts afresh; a custom row has to notify once
    // as well.
    EXPECT_EQ(list->notifies.load(), 1);
    // A custom row stays in the table, so there is no row removal to look for.
    if (!row.custom) {
      ASSERT_EQ(table.lastUpdate().size(), 1u);
      EXPECT_EQ(table.lastUpdate()[0].kind, plat::ui::TableUpdateRecord::Kind::kDeleteRows);
      EXPECT_EQ(table.lastUpdate()[0].animation, plat::ui::TableViewRowAnimation::kFade);
    }
    if (row.emptyShown) {
      EXPECT_FALSE(list->emptyConversationView()->hidden());
    }
    // The screen is taken down and its pending work run before the next round clears the store and
    // presents another list.
    root->DismissViewController(false);
    nav.reset();
    Land();
  }
}

// Covers a list opened from a collection row: once its only row is deleted, the list leaves the
// navigation stack and does not stay on screen empty.
TEST_F(ConversationListDelete, TheLastRowOfACollectionSubListGoesBack) {
  Connect();
  Deliver("ann", 1, "a1", kStart + 1000);
  auto first = std::make_shared<plat::ui::ViewController>();
  nav = plat::ui::NavigationController::Create(first);
  nav->SetNavigationBarHidden(true);
  root->PresentViewController(nav, false);
  auto list = MakeList({1});
  // Set before the push, so the list already knows its role when it appears.
  list->isEnteredToCollectionViewController = true;
  nav->PushViewController(list, false);
  Land();
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"1:ann:1"}));
  auto& table = *list->conversationListTableView;
  const double y = table.RectForRow(IndexPath::ForRow(0, 0)).MidY();
  plat::ui::InjectDrag(*window, {300, y}, {150, y + 2});
  auto cell = table.CellForRow(IndexPath::ForRow(0, 0));
  ASSERT_TRUE(cell->showingDeleteConfirmation());
  plat::ui::InjectTap(*window, Centre(*cell->deleteConfirmationButton()));
  // Waits for the outcome itself, since the way back need not be finished when the tap returns.
  ASSERT_TRUE(AdvanceUntil([&] { return nav->topViewController() == first; }));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // The local pointer keeps the list alive after it has been popped, so its events and counter can
  // still be read.
  EXPECT_EQ(list->Events(), (std::vector<std::string>{"deleted ann"}));
  EXPECT_EQ(list->notifies.load(), 1);
  EXPECT_FALSE(Client().getConversation(TLConversationTypePrivate, std::string("ann")));
}

}  // namespace
}  // namespace listscreen_test
