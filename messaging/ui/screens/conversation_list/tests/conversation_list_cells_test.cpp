// Row cells: badges, the do-not-disturb mark however its answer comes,
// which rows ask for it, heights, custom rows; taps and portrait touches;
// deletion by a swipe.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_list/tests/list_screen_fixture.h"
#include "messaging/ui/screens/conversation_view_controller.h"

namespace listscreen_test {
namespace {

using ConversationListCells = ListScreenFixture;
constexpr int kBlocked = 100;

TLConversationCellPtr CellAt(TLConversationListViewController& s, long row) {
  return std::dynamic_pointer_cast<TLConversationCell>(s.conversationListTableView->CellForRow(IndexPath::ForRow(row, 0)));
}

// The mark shows while the cell's switch is off.
bool Marked(const TLConversationCell& c) { return !c.conversationStatusImageView()->hidden(); }

TEST_F(ConversationListCells, BadgesFromTheStore) {
  Connect();
  Deliver("ann", 1, "a1", kStart + 1000);
  Deliver("ann", 1, "a2", kStart + 2000);
  Deliver("bob", 1, "b1", kStart + 3000);
  Deliver("cat", 1, "c1", kStart + 4000);
  ASSERT_TRUE(Client().clearMessagesUnreadStatus(TLConversationTypePrivate, std::string("cat")));
  auto list = Show(MakeList({1}));
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"1:cat:1", "1:bob:1", "1:ann:1"}));
  const char* expected[] = {nullptr, "1", "2"};
  for (long i = 0; i < 3; ++i) {
    auto cell = CellAt(*list, i);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isShowNotificationNumber());
    ASSERT_TRUE(cell->bubbleTipView());
    EXPECT_EQ(cell->bubbleTipView()->hidden(), expected[i] == nullptr) << i;
    if (expected[i]) {
      EXPECT_EQ(cell->bubbleTipView()->bubbleTipText(), expected[i]) << i;
    }
  }
}

// The rows come from the hook, so that no received message makes the kit
// ask for a status first.
std::function<std::vector<TLConversationModelPtr>(std::vector<TLConversationModelPtr>)> Only(
    std::vector<TLConversationModelPtr> rows) {
  return [rows](std::vector<TLConversationModelPtr>) { return rows; };
}

// The peer answers each target's query: "late*" blocked after 3 s of clock,
// "free*" not blocked, others blocked at once.
void AnswerStatusQueries(peer::MessagingPeer& server, std::shared_ptr<const Teluma::CSchemaEnv> env) {
  server.OnTopic("qryPPush", [env](const peer::RequestInfo& r) {
    const std::string target =
        env->Parse("AddUnpushPeriodInput", r.payload.data(), r.payload.size()).GetString("startTime");
    peer::Answer a;
    a.status = target.rfind("free", 0) == 0 ? 0 : 1;
    if (target.rfind("late", 0) == 0) a.delay_ms = 3000;
    return a;
  });
}

TEST_F(ConversationListCells, DoNotDisturbMark) {
  Connect();
  AnswerStatusQueries(server_, service_);
  Teluma::CMessageStore::Instance().SaveConversationNotificationStatus("stored", 1, kBlocked);
  auto list = MakeList({1});
  list->replaceRows = Only({Model(1, "free"), Model(1, "stored"), Model(1, "quick")});
  Show(list);
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"1:free:1", "1:stored:1", "1:quick:1"}));
  // Known to the store: in place when the row is drawn, no query.
  EXPECT_TRUE(Marked(*CellAt(*list, 1)));
  // Answered by the peer after the draw: the same cell is drawn again.
  auto quick = CellAt(*list, 2);
  ASSERT_TRUE(Pump([&] {
    plat::dispatch::RunUntilIdle();
    return Marked(*quick);
  }));
  EXPECT_EQ(CellAt(*list, 2), quick);
  EXPECT_FALSE(Marked(*CellAt(*list, 0)));
  std::vector<std::string> asked;
  for (const auto& r : Requests("qryPPush"))
    asked.push_back(service_->Parse("AddUnpushPeriodInput", r.payload.data(), r.payload.size()).GetString("startTime"));
  EXPECT_EQ(asked, (std::vector<std::string>{"free", "quick"}));
}

TEST_F(ConversationListCells, ALateAnswerNeverReachesAReusedCell) {
  Connect();
  AnswerStatusQueries(server_, service_);
  auto list = MakeList({1});
  list->replaceRows = Only({Model(1, "late")});
  Show(list);
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"1:late:1"}));
  auto cell = CellAt(*list, 0);
  ASSERT_TRUE(Pump([&] { return Requests("qryPPush").size() == 1; }));
  // The cell shows "free" before the answer about "late" comes.
  list->replaceRows = Only({Model(1, "free")});
  list->refreshConversationTableViewIfNeeded();
  Land();
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"1:free:1"}));
  ASSERT_EQ(CellAt(*list, 0), cell);
  ASSERT_TRUE(Pump([&] { return Requests("qryPPush").size() == 2; }));
  int blocked = 0;
  ASSERT_TRUE(AdvanceUntil([&] { return Teluma::LoadConversationNotificationStatus("late", 1, &blocked); }));
  EXPECT_EQ(blocked, kBlocked);
  Flush();
  EXPECT_EQ(cell->model()->targetId, "free");
  EXPECT_FALSE(Marked(*cell));
  // The same late answer reaches a cell still showing its conversation.
  list->replaceRows = Only({Model(1, "late2")});
  list->refreshConversationTableViewIfNeeded();
  Land();
  ASSERT_EQ(CellAt(*list, 0), cell);
  ASSERT_TRUE(Pump([&] { return Requests("qryPPush").size() == 3; }));
  ASSERT_TRUE(AdvanceUntil([&] { return Teluma::LoadConversationNotificationStatus("late2", 1, &blocked); }));
  // The answer is stored before its callback is posted to the main queue.
  EXPECT_TRUE(Pump([&] {
    plat::dispatch::RunUntilIdle();
    return Marked(*cell);
  }));
}

// A public-service row asks only when a stored profile has an id and a
// type; otherwise the cell keeps the mark it had. The cell first shows a
// blocked private row, then the public-service row, whose status is "not
// blocked" in the store (with a profile) or at the peer (without).
TEST_F(ConversationListCells, PublicServiceRowsAskOnlyWithAFullProfile) {
  Connect();
  AnswerStatusQueries(server_, service_);
  server_.OnTopic("qryDPush", [](const peer::RequestInfo&) { return peer::Answer{}; });
  auto& store = Teluma::CMessageStore::Instance();
  store.SaveConversationNotificationStatus("stored", 1, kBlocked);
  store.SavePublicService("free-acc", 7, 1, "", "Account", "{}");
  store.SaveConversationNotificationStatus("free-acc", 7, 0);
  struct Row {
    const char* what;
    std::string target;
    bool marked;
  };
  const Row rows[] = {
      {"a stored profile: asked", "free-acc", false},
      {"no profile: the cell's mark stays", "free-nobody", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto list = MakeList({1, 7});
    list->replaceRows = Only({Model(1, "stored")});
    Show(list);
    auto cell = CellAt(*list, 0);
    ASSERT_TRUE(Marked(*cell));
    auto m = Model(7, row.target);
    m->conversationModelType = TLConversationModelTypePublicService;
    list->replaceRows = Only({m});
    list->refreshConversationTableViewIfNeeded();
    Land();
    ASSERT_EQ(CellAt(*list, 0), cell);
    ASSERT_TRUE(Pump([&] { return Quiet(); }));
    Land();
    EXPECT_EQ(Marked(*cell), row.marked);
    root->DismissViewController(false);
    nav.reset();
    Land();
  }
}

TEST_F(ConversationListCells, Heights) {
  Connect();
  auto list = MakeList({1, 6});
  list->replaceRows = [](std::vector<TLConversationModelPtr>) {
    auto custom = Model(6, "sys");
    custom->conversationModelType = TLConversationModelTypeCustomization;
    return std::vector<TLConversationModelPtr>{Model(1, "ann"), custom};
  };
  Show(list);
  auto& table = *list->conversationListTableView;
  EXPECT_EQ(table.RectForRow(IndexPath::ForRow(0, 0)).height(), 67);
  EXPECT_EQ(table.RectForRow(IndexPath::ForRow(1, 0)).height(), 64.5);
  // A portrait lower than 36 is raised to 36.
  list->setConversationPortraitSize({50, 20});
  table.ReloadData();
  EXPECT_EQ(table.RectForRow(IndexPath::ForRow(0, 0)).height(), 57);
  EXPECT_EQ(table.RectForRow(IndexPath::ForRow(1, 0)).height(), 64.5);
  list->setConversationAvatarStyle(1);
  EXPECT_EQ(TLIM::sharedTLIM().globalConversationAvatarStyle(), 1);
}

// A custom row takes the subclass's cell when it gives one; without one the
// ordinary row cell draws it and the table keeps working.
TEST_F(ConversationListCells, CustomRowCells) {
  Connect();
  struct Row {
    const char* what;
    bool supplies;
  };
  for (const Row& row : {Row{"the subclass's cell", true}, Row{"none: the ordinary row cell", false}}) {
    SCOPED_TRACE(row.what);
    auto list = MakeList({1, 6});
    auto custom = Model(6, "sys");
    custom->conversationModelType = TLConversationModelTypeCustomization;
    list->replaceRows = [custom](std::vector<TLConversationModelPtr>) {
      return std::vector<TLConversationModelPtr>{custom, Model(1, "ann")};
    };
    auto own = plat::ui::View::Make<TLConversationBaseCell>();
    own->setDataModel(custom);
    if (row.supplies) list->customCell = [own](plat::ui::TableView&, const IndexPath&) { return own; };
    Show(list);
    auto cell = list->conversationListTableView->CellForRow(IndexPath::ForRow(0, 0));
    ASSERT_TRUE(cell);
    if (row.supplies) {
      EXPECT_EQ(cell, own);
    } else {
      auto drawn = std::dynamic_pointer_cast<TLConversationCell>(cell);
      ASSERT_TRUE(drawn);
      EXPECT_EQ(drawn->model(), custom);
    }
    EXPECT_EQ(Rows(*list), (std::vector<std::string>{"6:sys:3", "1:ann:1"}));
    root->DismissViewController(false);
    nav.reset();
    Land();
  }
}

TEST_F(ConversationListCells, TapsAndPortraitTouches) {
  Connect();
  Deliver("ann", 1, "hello", kStart + 1000);
  Deliver("bob", 1, "other", kStart + 2000);
  auto list = MakeList({1});
  list->onSelect = [&](const TLConversationModelPtr& m) {
    auto chat = TLConversationViewController::initWithConversationType(m->conversationType, m->targetId);
    list->navigationController()->PushViewController(chat, false);
  };
  Show(list);
  ASSERT_EQ(Rows(*list), (std::vector<std::string>{"1:bob:1", "1:ann:1"}));
  auto ann = CellAt(*list, 1);
  // The portrait first: a tap and a long press reach their hooks.
  plat::ui::InjectTap(*window, Centre(*ann->headerImageView()));
  plat::ui::InjectLongPress(*window, Centre(*ann->headerImageView()));
  Flush();
  EXPECT_EQ(list->Events(), (std::vector<std::string>{"tap ann", "long ann"}));
  plat::ui::InjectTap(*window, Centre(*ann->messageContentLabel()));
  Flush();
  ASSERT_EQ(list->Events().size(), 3u);
  EXPECT_EQ(list->Events()[2], "selected 1 ann @1");
  auto chat = std::dynamic_pointer_cast<TLConversationViewController>(nav->topViewController());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->targetId, std::optional<std::string>("ann"));
  ASSERT_TRUE(Pump([&] {
    plat::dispatch::RunUntilIdle();
    return !chat->conversationDataRepository.empty();
  }));
  auto text = std::dynamic_pointer_cast<TLTextMessage>(chat->conversationDataRepository.back()->content);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "hello");
  // The row stays selected.
  EXPECT_EQ(list->conversationListTableView->indexPathForSelectedRow(), IndexPath::ForRow(1, 0));
}

}  // namespace
}  // namespace listscreen_test
