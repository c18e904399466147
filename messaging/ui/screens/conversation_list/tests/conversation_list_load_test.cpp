// The full load from the store: order, row kinds, the hooks, what stops a
// load; and the collection merge.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_list/tests/list_screen_fixture.h"

namespace listscreen_test {
namespace {

using ConversationListLoad = ListScreenFixture;

const char kContactNtf[] =
    R"({"operation":"Request","sourceUserId":"sys","targetUserId":"me","message":"add me"})";

// The expected rows are built from the store's own answer, so the test pins the list to the
// store's order without spelling that order out.
TEST_F(ConversationListLoad, ConversationsFromPushesInTheStoresOrderPinnedFirst) {
  Connect();
  // Messages of accounts the user follows are stored.
  Teluma::CMessageStore::Instance().SavePublicService("ps7", 7, 1, "", "App account", "{}");
  Teluma::CMessageStore::Instance().SavePublicService("ps8", 8, 1, "", "Account", "{}");
  // Each message is a second newer than the one before. The two conversations pinned below are the
  // oldest, so only their pins can bring them to the front.
  Deliver("ann", 1, "m1", kStart + 1000);
  Deliver("team", 3, "m2", kStart + 2000);
  Deliver("sys", 6, "m3", kStart + 3000, "TL:ContactNtf", kContactNtf);
  Deliver("ps7", 7, "m4", kStart + 4000);
  Deliver("ps8", 8, "m5", kStart + 5000);
  Deliver("bob", 1, "m6", kStart + 6000);
  ASSERT_TRUE(Client().setConversationToTop(TLConversationTypeGroup, std::string("grp-team"), true));
  ASSERT_TRUE(Client().setConversationToTop(TLConversationTypePrivate, std::string("ann"), true));
  ASSERT_TRUE(Client().saveTextMessageDraft(TLConversationTypePrivate, std::string("bob"), std::string("later")));

  auto stored = Client().getConversationList(nlohmann::json::array({1, 3, 6, 7, 8}));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 6u);
  // The model kind expected for each target: 1 for private and group chats, 3 for the system
  // conversation, 4 for both public service types. A target that is not listed makes at() throw,
  // which fails the test.
  const std::map<std::string, int> kinds = {{"ann", 1}, {"grp-team", 1}, {"sys", 3},
                                            {"ps7", 4}, {"ps8", 4},      {"bob", 1}};
  std::vector<std::string> expected;
  for (const auto& c : *stored)
    expected.push_back(std::to_string(c->conversationType) + ":" + *c->targetId + ":" +
                       std::to_string(kinds.at(*c->targetId)));

  auto list = Show(MakeList({1, 3, 6, 7, 8}));
  // Models reads the data source and Rows what the table shows; both must agree with the store.
  EXPECT_EQ(Models(list->conversationListDataSource), expected);
  // The custom row has no cell from the subclass: the ordinary cell draws it.
  EXPECT_EQ(Rows(*list), expected);
  ASSERT_GE(list->conversationListDataSource.size(), 2u);
  // Only the pin flags are checked here; which pinned conversation comes first is settled by the
  // comparison with the store.
  EXPECT_TRUE(list->conversationListDataSource[0]->isTop);
  EXPECT_TRUE(list->conversationListDataSource[1]->isTop);
  EXPECT_FALSE(list->conversationListDataSource[2]->isTop);
  for (const auto& m : list->conversationListDataSource) {
    if (m->targetId == "bob") {
      EXPECT_EQ(m->draft, std::optional<std::string>("later"));
    }
    if (m->targetId == "sys") {
      EXPECT_EQ(m->objectName, "TL:ContactNtf");
    }
  }
  EXPECT_EQ(list->loads.load(), 1);
  // Counts loads that ran anywhere but on the refresh queue.
  EXPECT_EQ(list->loadsOffQueue.load(), 0);
  // Rows hide the empty image without making one.
  for (const auto& v : list->view()->subviews()) EXPECT_FALSE(std::dynamic_pointer_cast<plat::ui::ImageView>(v));
}

TEST_F(ConversationListLoad, WhatALoadShows) {
  Connect();
  Deliver("ann", 1, "m1", kStart + 1000);
  struct Row {
    const char* what;
    std::vector<int64_t> display;
    bool signedOut;
    bool replace;
    std::vector<std::string> rows;
    int loads;
    bool emptyShown;
  };
  // Order matters: nothing signs in again after a logout, so the signed-out cases have to stay at
  // the end.
  const Row rows[] = {
      {"the stored conversation", {1}, false, false, {"1:ann:1"}, 1, false},
      {"no display types: nothing loads", {}, false, false, {}, 0, false},
      {"the hook's answer is shown", {1}, false, true, {"3:x:1", "1:y:1"}, 1, false},
      {"signed out: no conversations, the empty image", {1}, true, false, {}, 1, true},
      {"signed out: the hook may still give rows", {1}, true, true, {"3:x:1", "1:y:1"}, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.signedOut) {
      Client().logout();
      // The status changes asynchronously, and a list shown earlier could still load as signed in.
      // For the second signed-out case the condition already holds.
      ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == TLConnectionStatusSignedOut; }));
    }
    auto list = MakeList(row.display);
    // The hook is set before Show, because showing the list is what starts the load.
    if (row.replace)
      list->replaceRows = [](std::vector<TLConversationModelPtr>) {
        return std::vector<TLConversationModelPtr>{Model(3, "x"), Model(1, "y")};
      };
    Show(list);
    EXPECT_EQ(Rows(*list), row.rows);
    // Without display types the load is not even started, so the count is 0. When signed out it
    // still runs once, which is how the hook gets its chance to supply rows.
    EXPECT_EQ(list->loads.load(), row.loads);
    EXPECT_EQ(list->loadsOffQueue.load(), 0);
    if (row.emptyShown) {
      auto empty = list->emptyConversationView();
      EXPECT_FALSE(empty->hidden());
      auto image = TLKitUtility::imageNamed("no_message_img", kTLKitBundleName);
      ASSERT_TRUE(image);
      // The kit's empty view takes the image's own size and sits in the middle of the list's view.
      EXPECT_EQ(empty->frame().size, image->size());
      EXPECT_EQ(empty->frame().Center(), list->view()->bounds().Center());
      EXPECT_EQ(empty->superview(), list->view().get());
    }
    root->DismissViewController(false);
    nav.reset();
    Land();
  }
}

TEST_F(ConversationListLoad, AScreenReleasedBeforeItsQueuedLoadLoadsNothing) {
  Connect();
  Deliver("ann", 1, "m1", kStart + 1000);
  auto probe = std::make_shared<std::atomic<int>>(0);
  // Shared with the test because the list's own counters are gone once the list is released.
  auto list = MakeList({1});
  list->loadProbe = probe;
  // The refresh queue is held while the load is asked for and the screen let go.
  std::atomic<bool> release{false};
  // Occupies the queue so that the load asked for next cannot begin until the flag is set. The
  // block refers to a local variable, so the test must not return before the queue has been
  // drained.
  TLIM::sharedTLIM().conversationListRefreshQueue()->Async([&] {
    while (!release) std::this_thread::yield();
  });
  list->refreshConversationTableViewIfNeeded();
  std::weak_ptr<RecordingList> weak = list;
  list.reset();
  // The queued load must not keep the screen alive. This check is not fatal: returning here would
  // leave the block above spinning on a flag that no longer exists.
  EXPECT_TRUE(weak.expired());
  // Has to come before the drain, which would otherwise wait for a block that never ends.
  release = true;
  DrainRefresh();
  EXPECT_EQ(probe->load(), 0);
}

// Runs the merge alone on hand-made rows, with no connection and no stored conversations. A folded
// type keeps one row, at the place of its first conversation and with that conversation's target.
TEST_F(ConversationListLoad, CollectionMerge) {
  struct Row {
    const char* what;
    std::vector<int64_t> collection;
    std::vector<TLConversationModelPtr> rows;
    std::vector<std::string> merged;
    std::function<void(const std::vector<TLConversationModelPtr>&)> check;
  };
  const Row rows[] = {
      {"private folded: B stays where it stood and takes the sum and the pin",
       {1},
       {Model(1, "B", true, 3), Model(3, "X", true), Model(1, "A", false, 2), Model(3, "G")},
       {"1:B:2", "3:X:1", "3:G:1"},
       [](const auto& r) {
         // 3 from B and 2 from A.
         EXPECT_EQ(r[0]->unreadMessageCount, 5);
         EXPECT_TRUE(r[0]->isTop);
       }},
      {"a pin further down lifts the collection row's flag",
       {1},
       {Model(3, "X"), Model(1, "A", false, 1), Model(1, "B", true, 1)},
       {"3:X:1", "1:A:2"},
       [](const auto& r) {
         // A gives the row its target and was not pinned; the flag comes from B, further down.
         EXPECT_TRUE(r[1]->isTop);
         EXPECT_EQ(r[1]->unreadMessageCount, 2);
       }},
      {"a folded type without conversations gives no row",
       {2, 3},
       {Model(1, "A"), Model(3, "G1", false, 1), Model(1, "B"), Model(3, "G2", false, 4)},
       {"1:A:1", "3:G1:2", "1:B:1"},
       [](const auto& r) { EXPECT_EQ(r[1]->unreadMessageCount, 5); }},
      {"nothing folded", {}, {Model(1, "A"), Model(1, "B")}, {"1:A:1", "1:B:1"}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto list = MakeList({1, 2, 3}, row.collection);
    // Assigned directly, so the merge sees exactly these rows in this order.
    list->conversationListDataSource = row.rows;
    list->sortConversationListDataSource();
    EXPECT_EQ(Models(list->conversationListDataSource), row.merged);
    // The case with nothing folded passes nullptr, and calling an empty std::function would throw.
    if (row.check) row.check(list->conversationListDataSource);
  }
}

// The merge after a load from the store: the collection row keeps its own
// target and latest message.
TEST_F(ConversationListLoad, FoldedTypeFromTheStore) {
  Connect();
  Deliver("ann", 1, "m1", kStart + 1000);
  Deliver("bob", 1, "m2", kStart + 2000);
  Deliver("team", 3, "m3", kStart + 3000);
  // Only private chats are folded. Bob wrote after ann, so the collection row carries his target,
  // while the group stays an ordinary row above it.
  auto list = Show(MakeList({1, 3}, {1}));
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"3:grp-team:1", "1:bob:2"}));
  const auto& row = *list->conversationListDataSource[1];
  // One unread message from ann and one from bob.
  EXPECT_EQ(row.unreadMessageCount, 2);
  auto text = std::dynamic_pointer_cast<TLTextMessage>(row.lastestMessage);
  ASSERT_TRUE(text);
  // "m2" is bob's message, the newer of the two private ones.
  EXPECT_EQ(text->content, "m2");
}

}  // namespace
}  // namespace listscreen_test

namespace listscreen_test {
namespace {

using ConversationListEmpty = ListScreenFixture;

// The application's own empty view replaces the kit's and shows where the
// application put it.
TEST_F(ConversationListEmpty, TheApplicationsEmptyView) {
  // The kit is set up without connecting; the hook below answers with no rows, which is enough to
  // bring up the empty view.
  InitKit();
  auto list = MakeList({1});
  list->replaceRows = [](std::vector<TLConversationModelPtr>) { return std::vector<TLConversationModelPtr>{}; };
  Show(list);
  auto kit = list->emptyConversationView();
  ASSERT_FALSE(kit->hidden());
  auto own = plat::ui::View::Create(plat::ui::Rect(10, 300, 50, 40));
  // Starts hidden, so that the later check shows it was showEmptyConversationView that revealed
  // it.
  own->SetHidden(true);
  list->setEmptyConversationView(own);
  // The setter swaps the views at once: the kit's view leaves the hierarchy and the new one is put
  // into the list's view.
  EXPECT_EQ(kit->superview(), nullptr);
  EXPECT_EQ(own->superview(), list->view().get());
  list->showEmptyConversationView();
  Land();
  EXPECT_FALSE(own->hidden());
  // Unlike the kit's image, this view is not centred or resized when shown.
  EXPECT_EQ(own->frame(), plat::ui::Rect(10, 300, 50, 40));
  EXPECT_EQ(list->emptyConversationView(), own);
  list->hideEmptyConversationView();
  Land();
  EXPECT_TRUE(own->hidden());
}

}  // namespace
}  // namespace listscreen_test
