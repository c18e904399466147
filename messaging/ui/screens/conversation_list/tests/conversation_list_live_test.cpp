// Keeping the list current while it shows: single messages move, replace
// or insert one row with the right animation; bursts reload once; message
// kinds, hidden screens and read receipts.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_list/tests/list_screen_fixture.h"

namespace listscreen_test {
namespace {

using plat::ui::TableUpdateRecord;
using plat::ui::TableViewRowAnimation;

class ConversationListLive : public ListScreenFixture {
 protected:
  // A message from the peer, waited for until the list has handled it (its
  // notify hook comes last) and its main-queue work has run.
  void DeliverToList(RecordingList& list, const std::string& from, int type, const std::string& uid,
                     const std::string& object = "TL:TxtMsg", const std::optional<std::string>& content = std::nullopt) {
    const int before = list.notifies.load();
    at_ += 1000;
    Deliver(from, type, uid, at_, object, content);
    ASSERT_TRUE(Pump([&] { return list.notifies.load() > before; })) << uid;
    Land();
  }
  // Messages that are not for shown types never reach the notify hook.
  void DeliverAndSettle(const std::string& from, int type, const std::string& uid) {
    at_ += 1000;
    Deliver(from, type, uid, at_);
    Settle();
    Land();
  }
  // A notice on "s_ntf": the client pulls, and the pull's answer comes as
  // one burst.
  void PullNow() {
    Teluma::PbMessage ntf = service_->New("NotifyMsg");
    ntf.SetInt("type", 1);
    ntf.SetInt("time", kStart + 10000000);
    server_.SendPublish("s_ntf", "", 1, ntf.Serialize(), 0);
  }
  // The list of private chats shown with ann's one conversation.
  std::shared_ptr<RecordingList> ShowOneConversation() {
    Connect();
    at_ += 1000;
    Deliver("ann", 1, "a0", at_);
    auto list = Show(MakeList({1}));
    EXPECT_EQ(list->loads.load(), 1);
    return list;
  }
  struct BurstEntry {
    std::string from;
    int type;
    std::string uid;
  };
  // One pull answered with a burst of texts 1 ms apart, oldest first;
  // returns once the facade has posted them all and the list has settled.
  void Burst(const std::vector<BurstEntry>& entries) {
    std::vector<std::function<void(Teluma::PbMessage&)>> fills;
    int64_t time = kStart + 100000;
    for (const auto& entry : entries) {
      fills.push_back([entry, t = ++time](Teluma::PbMessage& e) {
        peer::FillDownMessage(e, entry.from, entry.type, entry.uid, t, 0, "TL:TxtMsg",
                              R"({"content":")" + entry.uid + R"("})");
      });
    }
    PullAnswers(fills);
    const size_t before = Delivered();
    PullNow();
    ASSERT_TRUE(AdvanceUntil([&] { return Delivered() == before + entries.size(); }, 100, 20000));
    Settle();
    Land();
  }
  int64_t at_ = kStart;
};

struct Conv {
  const char* from;
  int type;
  bool pinned;
};

TEST_F(ConversationListLive, SinglePushesWhileShown) {
  Connect();
  struct Row {
    const char* what;
    std::vector<Conv> stored;  // delivered in this order (the last is the newest)
    std::vector<int64_t> display, collection;
    std::vector<std::string> before;
    Conv push;
    std::vector<std::string> after;
    TableUpdateRecord::Kind kind;
    TableViewRowAnimation animation;
    long updatedRow;
    int64_t unread;  // of the updated row
  };
  const Row rows[] = {
      {"rows 0 and 1 pinned, the row at 3 goes to 2",
       {{"t", 1, false}, {"x", 1, false}, {"pa", 1, true}, {"pb", 1, true}}, {1}, {},
       {"1:pb:1", "1:pa:1", "1:x:1", "1:t:1"}, {"t", 1, false},
       {"1:pb:1", "1:pa:1", "1:t:1", "1:x:1"}, TableUpdateRecord::Kind::kReloadRows, TableViewRowAnimation::kAutomatic,
       2, 2},
      {"row 0 pinned, the row at 1 stays",
       {{"x", 1, false}, {"t", 1, false}, {"p", 1, true}}, {1}, {},
       {"1:p:1", "1:t:1", "1:x:1"}, {"t", 1, false},
       {"1:p:1", "1:t:1", "1:x:1"}, TableUpdateRecord::Kind::kReloadRows, TableViewRowAnimation::kNone, 1, 2},
      {"a pinned conversation goes to 0",
       {{"t", 1, true}, {"x", 1, false}, {"p", 1, true}}, {1}, {},
       {"1:p:1", "1:t:1", "1:x:1"}, {"t", 1, true},
       {"1:t:1", "1:p:1", "1:x:1"}, TableUpdateRecord::Kind::kReloadRows, TableViewRowAnimation::kAutomatic, 0, 2},
      {"not listed: inserted at the first unpinned row",
       {{"x", 1, false}, {"p", 1, true}}, {1}, {},
       {"1:p:1", "1:x:1"}, {"new", 1, false},
       {"1:p:1", "1:new:1", "1:x:1"}, TableUpdateRecord::Kind::kInsertRows, TableViewRowAnimation::kAutomatic, 1, 1},
      {"a folded type: the collection row takes the message and the type's unread sum",
       {{"ann", 1, false}, {"bob", 1, false}, {"team", 3, false}}, {1, 3}, {1},
       {"3:grp-team:1", "1:bob:2"}, {"ann", 1, false},
       {"1:ann:2", "3:grp-team:1"}, TableUpdateRecord::Kind::kReloadRows, TableViewRowAnimation::kAutomatic, 0, 3},
      {"a folded type without a collection row: one is inserted",
       {{"team", 3, false}}, {1, 3}, {1},
       {"3:grp-team:1"}, {"ann", 1, false},
       {"1:ann:2", "3:grp-team:1"}, TableUpdateRecord::Kind::kInsertRows, TableViewRowAnimation::kAutomatic, 0, 1},
  };
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Client().clearConversations(nlohmann::json::array({1, 3}));
    ++round;
    const std::string tag = std::to_string(round);
    for (const auto& c : row.stored) {
      at_ += 1000;
      Deliver(c.from, c.type, std::string(c.from) + "-" + tag, at_);
      if (c.pinned) {
        ASSERT_TRUE(
            Client().setConversationToTop(static_cast<TLConversationType>(c.type), Target(c.type, c.from), true));
      }
    }
    auto list = Show(MakeList(row.display, row.collection));
    ASSERT_EQ(Rows(*list), row.before);
    const int loads = list->loads.load();
    DeliverToList(*list, row.push.from, row.push.type, std::string(row.push.from) + "-push-" + tag);
    EXPECT_EQ(Rows(*list), row.after);
    const auto& update = list->conversationListTableView->lastUpdate();
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].kind, row.kind);
    EXPECT_EQ(update[0].animation, row.animation);
    ASSERT_EQ(update[0].paths.size(), 1u);
    EXPECT_EQ(update[0].paths[0].row, row.updatedRow);
    const auto& model = *list->conversationListDataSource[row.updatedRow];
    EXPECT_EQ(model.unreadMessageCount, row.unread);
    auto text = std::dynamic_pointer_cast<TLTextMessage>(model.lastestMessage);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->content, std::string(row.push.from) + "-push-" + tag);
    // No full reload for a single message.
    EXPECT_EQ(list->loads.load(), loads);
    EXPECT_EQ(list->notifies.load(), 1);
    root->DismissViewController(false);
    nav.reset();
    Land();
  }
}

TEST_F(ConversationListLive, ABurstReloadsOnceAtItsEnd) {
  auto list = ShowOneConversation();
  Burst({{"ann", 1, "b4"}, {"bob", 1, "b3"}, {"ann", 1, "b2"}, {"cat", 1, "b1"}, {"ann", 1, "b0"}});
  EXPECT_EQ(list->notifies.load(), 1);
  EXPECT_EQ(list->loads.load(), 2);
  // The reload was asked for before the count (at the burst's last message).
  EXPECT_EQ(list->NotifyLoads().size(), 1u);
  EXPECT_EQ(Rows(*list), (std::vector<std::string>{"1:ann:1", "1:cat:1", "1:bob:1"}));
  EXPECT_FALSE(list->needRefreshAfterAllMessageReceived.load());
}

// The burst's last message is of a type the list does not show: the burst
// still ends in one reload, which brings the new conversation in.
TEST_F(ConversationListLive, ABurstEndingWithAnUnshownTypeStillReloads) {
  auto list = ShowOneConversation();
  Burst({{"ann", 1, "c2"}, {"dan", 1, "c1"}, {"team", 3, "c0"}});
  EXPECT_EQ(list->loads.load(), 2);
  EXPECT_EQ(list->notifies.load(), 1);
  EXPECT_FALSE(list->needRefreshAfterAllMessageReceived.load());
  EXPECT_EQ(Rows(*list), (std::vector<std::string>{"1:dan:1", "1:ann:1"}));
}

TEST_F(ConversationListLive, MessageKinds) {
  Connect();
  at_ += 1000;
  Deliver("ann", 1, "a0", at_);
  auto list = Show(MakeList({1}));
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"1:ann:1"}));

  // Not stored: no row change, still counted.
  auto shown = list->conversationListDataSource[0];
  DeliverToList(*list, "ann", 1, "cmd", "TL:CmdMsg", R"({"name":"n","data":"d"})");
  EXPECT_EQ(list->conversationListDataSource[0], shown);
  EXPECT_EQ(list->notifies.load(), 1);

  // Unknown content with a local id, posted as the facade posts it.
  struct Row {
    const char* what;
    bool showUnknown;
    int64_t messageId;
    bool changes;
  };
  const Row rows[] = {
      {"unknown content shown", true, 1, true},
      {"unknown content not shown", false, 5, false},
      {"unknown content without a local id", true, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TLIM::sharedTLIM().setShowUnkownMessage(row.showUnknown);
    auto before = list->conversationListDataSource[0];
    const int notifies = list->notifies.load();
    TLMessage m;
    m.conversationType = TLConversationTypePrivate;
    m.targetId = "ann";
    m.messageId = row.messageId;
    std::thread poster([&] {
      plat::foundation::NotificationCenter::Default().Post(TLKitDispatchMessageNotification, &m, {{"left", 0}});
    });
    poster.join();
    Land();
    EXPECT_EQ(list->conversationListDataSource[0] != before, row.changes);
    EXPECT_EQ(list->notifies.load(), notifies + 1);
  }

  // A type the list does not show: nothing at all.
  const int notifies = list->notifies.load();
  auto before = list->conversationListDataSource[0];
  DeliverAndSettle("team", 3, "g1");
  EXPECT_EQ(Rows(*list), (std::vector<std::string>{"1:ann:1"}));
  EXPECT_EQ(list->conversationListDataSource[0], before);
  EXPECT_EQ(list->notifies.load(), notifies);
}

TEST_F(ConversationListLive, WhileHidden) {
  Connect();
  at_ += 1000;
  Deliver("ann", 1, "a0", at_);
  auto list = Show(MakeList({1}));
  ASSERT_EQ(list->loads.load(), 1);
  nav->PushViewController(std::make_shared<plat::ui::ViewController>(), false);
  Land();
  ASSERT_FALSE(list->isConverstaionListAppear.load());
  // A burst: only its last message counts.
  PullAnswers({
      [&](auto& e) { peer::FillDownMessage(e, "bob", 1, "h1", kStart + 100001, 0, "TL:TxtMsg", R"({"content":"1"})"); },
      [&](auto& e) { peer::FillDownMessage(e, "bob", 1, "h0", kStart + 100002, 0, "TL:TxtMsg", R"({"content":"0"})"); },
  });
  PullNow();
  ASSERT_TRUE(AdvanceUntil([&] { return list->notifies.load() == 1; }, 100, 20000));
  Land();
  EXPECT_EQ(list->notifies.load(), 1);
  EXPECT_EQ(list->loads.load(), 1);
  EXPECT_EQ(Rows(*list), (std::vector<std::string>{"1:ann:1"}));
  nav->PopViewController(false);
  Land();
  EXPECT_EQ(list->loads.load(), 2);
  EXPECT_EQ(Rows(*list), (std::vector<std::string>{"1:bob:1", "1:ann:1"}));
}

TEST_F(ConversationListLive, ReadReceipts) {
  Connect();
  at_ += 1000;
  Deliver("ann", 1, "a0", at_);
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "receipts on" : "receipts off");
    TLIM::sharedTLIM().setEnableReadReceipt(enabled);
    auto list = Show(MakeList({1}));
    ASSERT_EQ(list->loads.load(), 1);
    DeliverToList(*list, "ann", 1, enabled ? "r-on" : "r-off", "TL:ReadNtf",
                  R"({"lastMessageSendTime":)" + std::to_string(at_) + R"(,"type":1})");
    Land();
    EXPECT_EQ(list->loads.load(), enabled ? 2 : 1);
    root->DismissViewController(false);
    nav.reset();
    Land();
  }
}

}  // namespace
}  // namespace listscreen_test

namespace listscreen_test {
namespace {

// Messages pushed from another thread while the list is shown, hidden and
// scrolled: whatever the interleaving, once all have landed and the list
// appears again it shows the store's conversations in the store's order
// (run under HJ_SANITIZE=thread as well).
TEST_F(ConversationListLive, BurstsWhileShowingHidingAndScrolling) {
  Connect();
  for (int i = 0; i < 12; ++i) {
    at_ += 1000;
    Deliver("u" + std::to_string(i), 1, "seed-" + std::to_string(i), at_);
  }
  auto list = Show(MakeList({1, 3}, {3}));
  constexpr int kMessages = 120;
  const size_t before = Delivered();
  const int64_t base = at_;
  std::thread peer([&] {
    for (int i = 0; i < kMessages; ++i) {
      const bool group = i % 5 == 0;
      Push(group ? "team" + std::to_string(i % 3) : "u" + std::to_string(i % 15), group ? 3 : 1,
           "burst-" + std::to_string(i), base + 1000 + i, "TL:TxtMsg", R"({"content":"b)" + std::to_string(i) + R"("})");
    }
  });
  auto cover = std::make_shared<plat::ui::ViewController>();
  for (int step = 0; step < 24; ++step) {
    switch (step % 4) {
      case 0: nav->PushViewController(cover, false); break;
      case 1: nav->PopViewController(false); break;
      default:
        plat::ui::InjectDrag(*window, {180, 500}, {180, step % 2 ? 300.0 : 620.0});
        break;
    }
    plat::dispatch::RunUntilIdle();
  }
  peer.join();
  ASSERT_TRUE(Pump([&] {
    plat::dispatch::RunUntilIdle();
    return Delivered() >= before + kMessages;
  }, 20000));
  if (nav->topViewController() != list) nav->PopViewController(false);
  Land();
  // A fresh appearance reloads from the store.
  nav->PushViewController(cover, false);
  nav->PopViewController(false);
  Land();
  auto stored = Client().getConversationList(nlohmann::json::array({1, 3}));
  ASSERT_TRUE(stored);
  std::vector<std::string> expected;
  bool folded = false;
  for (const auto& c : *stored) {
    if (c->conversationType == 3) {
      if (folded) continue;
      folded = true;
      expected.push_back("3:" + *c->targetId + ":2");
    } else {
      expected.push_back("1:" + *c->targetId + ":1");
    }
  }
  EXPECT_EQ(Models(list->conversationListDataSource), expected);
  EXPECT_EQ(list->conversationListTableView->NumberOfRows(0), static_cast<long>(expected.size()));
  EXPECT_EQ(expected.size(), 16u);  // 15 private conversations and one collection row
}

}  // namespace
}  // namespace listscreen_test
