// The message cell bases through the text cell: time label, common
// geometry, status views, sender resolution, user-information updates and
// the portrait and failed-button touches.
#include "messaging/ui/cells/message_cell.h"

#include <gtest/gtest.h>

#include "messaging/core/message_store.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "messaging/ui/cells/text_message_cell.h"
#include "messaging/ui/utility/kit_utility.h"

namespace {

using namespace celltest;

// Both flags are set here, before a cell gets the model, since the cell lays itself out from them
// when the model is assigned.
TLMessageModelPtr Model(const std::shared_ptr<TLMessage>& m, bool time = false, bool nickname = false) {
  auto model = TLMessageModel::modelWithMessage(m);
  model->isDisplayMessageTime = time;
  model->isDisplayNickname = nickname;
  return model;
}

// The empty Sync returns after the work queued ahead of it on the database queue has run. Settle
// has to come second, because that work hands its results on to the main queue; in the other order
// a cell could still show its old sender.
void WaitForCache() {
  TLUserInfoCacheManager::sharedManager().dbQueue()->Sync([] {});
  Settle();
}

TEST(TLMessageCell, TimeLabelAndCommonGeometry) {
  CellHost host;
  // Without the time the base view covers the cell and no time label is made.
  auto plain = host.Show<TLTextMessageCell>(Model(CellHost::Text("hi")), 60);
  EXPECT_FALSE(plain->hasMessageTimeLabel());
  EXPECT_EQ(plain->baseContentView()->frame(), Rect(0, 0, 320, 60));
  EXPECT_EQ(plain->portraitImageView()->frame(), Rect(10, 10, 40, 40));
  EXPECT_TRUE(plain->nicknameLabel()->hidden());
  // The content starts 9 to the right of the portrait, whose right edge is at 10 + 40 = 50.
  EXPECT_EQ(plain->messageContentView()->frame().origin, (Point{59, 10}));
  EXPECT_EQ(plain->messageContentViewWidth(), 200);

  // With time and nickname.
  auto timed = host.Show<TLTextMessageCell>(Model(CellHost::Text("hi"), true, true), 120);
  auto label = timed->messageTimeLabel();
  const std::string text = TLKitUtility::ConvertChatMessageTime(1700000000);
  EXPECT_EQ(label->text(), text);
  EXPECT_FALSE(label->dataDetectorEnabled());
  // The expected width repeats the label's own arithmetic: 10 is added to the measured width, the
  // sum is narrowed to float, and only then is it rounded up. Rounding before the addition, or
  // staying in double, could differ by one point and would shift the centred x as well.
  const double w = std::ceil(static_cast<float>(
      plat::ui::BoundingRectWithSize(text, Size{320, 20}, 35, {.font = plat::ui::Font::SystemFont(12.5)}).width() + 10));
  EXPECT_EQ(label->frame(), Rect((320 - w) / 2, 10, w, 20));
  // The time label takes y 10 to 30, so the base view starts at 30 and keeps 120 - 30 = 90 of the
  // height.
  EXPECT_EQ(timed->baseContentView()->frame(), Rect(0, 30, 320, 90));
  EXPECT_FALSE(timed->nicknameLabel()->hidden());
  EXPECT_EQ(timed->nicknameLabel()->frame(), Rect(67, 10, 200, 17));
  // The nickname ends at 10 + 17 = 27, and the content moves down from y 10 to 30 to clear it. The
  // x stays at 59, as without a nickname.
  EXPECT_EQ(timed->messageContentView()->frame().origin, (Point{59, 30}));

  // Reused for a model without time: the label hides.
  timed->setDataModel(Model(CellHost::Text("hi")));
  // The pointer was taken before the new model was set, so this looks at the very label that
  // showed the earlier time.
  EXPECT_TRUE(label->hidden());

  // A time text wider than the cell: measured as the cell's width.
  auto narrow = TLMessageBaseCell::Create<TLTextMessageCell>(Rect(0, 0, 30, 80));
  host.window->AddSubview(narrow);
  narrow->setDataModel(Model(CellHost::Text("hi"), true));
  // The text is capped at the cell's 30 points and padded by 10, which gives a width of 40.
  // Centring gives x = (30 - 40) / 2 = -5, so the label sticks out by 5 on both sides.
  EXPECT_EQ(narrow->messageTimeLabel()->frame(), Rect(-5, 10, 40, 20));

  // Sent: portrait on the right, no nickname, the status area left of the bubble.
  auto sent = host.Show<TLTextMessageCell>(Model(CellHost::Text("hi", TLMessageDirectionSend), false, true), 60);
  // The right margin is 320 - 271 - 40 = 9, one less than the 10 a received portrait keeps on the
  // left.
  EXPECT_EQ(sent->portraitImageView()->frame(), Rect(271, 10, 40, 40));
  EXPECT_TRUE(sent->nicknameLabel()->hidden());
  const Rect c = sent->messageContentView()->frame();
  // The area is 25 wide and starts 30 left of the bubble, which leaves a gap of 5. Vertically it
  // is centred on the bubble.
  EXPECT_EQ(sent->statusContentView()->frame(), Rect(c.x() - 35 + 5, c.y() + (c.height() - 25) / 2, 25, 25));
}

// The style is a global setting, so it is changed before the second cell is created. A radius of
// 20 is half the portrait's side of 40 and makes a circle; the default style rounds by 5.
TEST(TLMessageCell, PortraitCornersFollowTheAvatarStyle) {
  CellHost host;
  auto rounded = host.Show<TLTextMessageCell>(Model(CellHost::Text("a")), 60);
  EXPECT_EQ(rounded->portraitImageView()->layer().cornerRadius(), 5);
  EXPECT_TRUE(rounded->portraitImageView()->layer().masksToBounds());
  TLIM::sharedTLIM().setGlobalMessageAvatarStyle(1);
  auto circle = host.Show<TLTextMessageCell>(Model(CellHost::Text("a")), 60);
  EXPECT_EQ(circle->portraitStyle(), 1);
  EXPECT_EQ(circle->portraitImageView()->layer().cornerRadius(), 20);
}

// One row: the state before the notification, the notification itself, and what the model and the
// four status views must show afterwards. The id is the one the notification carries. A row that
// leaves out readArea expects the status area to stay where it was.
struct StatusCase {
  const char* name;
  uint32_t status;
  const char* action;
  bool receipts, display;
  int64_t id = 1;
  // After the main queue:
  uint64_t sentStatus;
  bool spinner, failed, mark, receipt;
  bool readArea = false;
};

TEST(TLMessageCell, StatusNotificationsTable) {
  // Status 10 shows the spinner, 20 the failed button, 30 a sent message and 50 a read one. A
  // success moves 10 to 30 but leaves 50 alone, so a late success cannot undo a read. A read
  // notice moves 30 to 50 only with receipts enabled; with the display flag off the model still
  // becomes 50 but no mark appears. An unknown action name or another message's id changes
  // nothing, so those rows keep the failed button their status 20 gave them.
  const StatusCase cases[] = {
      {"begin", 30, CONVERSATION_CELL_STATUS_SEND_BEGIN, false, false, 1, 10, true, false, false, false},
      {"failed", 10, CONVERSATION_CELL_STATUS_SEND_FAILED, false, false, 1, 20, false, true, false, false},
      {"success", 10, CONVERSATION_CELL_STATUS_SEND_SUCCESS, false, false, 1, 30, false, false, false, false},
      {"success keeps read", 50, CONVERSATION_CELL_STATUS_SEND_SUCCESS, true, true, 1, 50, false, false, true, false,
       true},
      {"success with receipts", 10, CONVERSATION_CELL_STATUS_SEND_SUCCESS, true, true, 1, 30, false, false, false, true},
      {"read, receipts off", 30, CONVERSATION_CELL_STATUS_SEND_HASREAD, false, true, 1, 30, false, false, false, false},
      {"read, shown", 30, CONVERSATION_CELL_STATUS_SEND_HASREAD, true, true, 1, 50, false, false, true, false, true},
      {"read, not shown", 30, CONVERSATION_CELL_STATUS_SEND_HASREAD, true, false, 1, 50, false, false, false, false},
      {"progress", 10, CONVERSATION_CELL_STATUS_SEND_PROGRESS, false, false, 1, 10, true, false, false, false},
      {"other name", 20, "CONVERSATION_CELL_STATUS_OTHER", false, false, 1, 20, false, true, false, false},
      {"other id", 20, CONVERSATION_CELL_STATUS_SEND_BEGIN, false, false, 2, 20, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CellHost host;
    // The receipt setting and the cell's display flag are both in place before the model is
    // assigned, so the first layout already takes them into account.
    TLIM::sharedTLIM().setEnableReadReceipt(c.receipts);
    auto model = Model(CellHost::Message(1, TLMessageDirectionSend, TLTextMessage::messageWithContent("x"), 1, c.status));
    auto cell = TLMessageBaseCell::Create<TLTextMessageCell>(Rect(0, 0, 320, 60));
    host.window->AddSubview(cell);
    cell->setIsDisplayReadStatus(c.display);
    cell->setDataModel(model);
    Settle();
    // Taken after the first layout has settled, as the reference for rows in which the
    // notification must not move the area.
    const Rect before = cell->statusContentView()->frame();
    TLMessageCellNotificationModel n;
    n.messageId = c.id;
    n.actionName = c.action;
    n.progress = 42;
    // The notification carries the address of a local. It is declared in the loop body and so
    // outlives the Settle below, whether observers read it during the post or later.
    plat::foundation::NotificationCenter::Default().Post(KNotificationMessageBaseCellUpdateSendingStatus, &n);
    Settle();
    EXPECT_EQ(model->sentStatus, c.sentStatus);
    EXPECT_EQ(!cell->messageActivityIndicatorView()->hidden(), c.spinner);
    // Visibility and animation are checked separately: a spinner hidden while still running, or
    // shown while stopped, fails here.
    EXPECT_EQ(cell->messageActivityIndicatorView()->isAnimating(), c.spinner);
    EXPECT_EQ(!cell->messageFailedStatusView()->hidden(), c.failed);
    EXPECT_EQ(!cell->messageHasReadStatusView()->hidden(), c.mark);
    EXPECT_EQ(!cell->messageSendSuccessStatusView()->hidden(), c.receipt);
    const Rect f = cell->messageContentView()->frame();
    if (c.readArea) {
      // The read mark uses a smaller area of 10 by 10 near the bubble's bottom left. Its y comes
      // from the bubble's height alone; the bubble's own y does not enter.
      EXPECT_EQ(cell->statusContentView()->frame(), Rect(f.x() - 25, f.height() - 3, 10, 10));
    } else {
      EXPECT_EQ(cell->statusContentView()->frame(), before);
    }
    // The container stays visible in all rows, even where none of the views inside it is shown.
    EXPECT_FALSE(cell->statusContentView()->hidden());
  }
}

// The counterpart to the sent cells above: for a received message the container itself is hidden
// and has no size, instead of being left empty in place.
TEST(TLMessageCell, ReceivedMessagesHaveNoStatusArea) {
  CellHost host;
  auto cell = host.Show<TLTextMessageCell>(Model(CellHost::Text("x")), 60);
  EXPECT_TRUE(cell->statusContentView()->hidden());
  EXPECT_EQ(cell->statusContentView()->frame(), Rect(0, 0, 0, 0));
}

// Shows cells whose sender can come from three places: the user information in the content, the
// cache, or a stored public service profile. The store is opened and filled in the constructor,
// before a test shows its first cell.
class SenderTest : public ::testing::Test {
 protected:
  SenderTest() {
    // A stored public service "ps1" of type 7.
    const std::string folder = testsupport::FreshDir("store") + "/";
    // A constructor cannot use the ASSERT macros, because they return a value-less result from a
    // function. A failed Open is therefore reported while the setup goes on.
    EXPECT_TRUE(Teluma::CMessageStore::Instance().Open(folder, "me"));
    // The profile is stored for type 7 alone. A cell of type 8 with the same id must find nothing.
    Teluma::CMessageStore::Instance().SavePublicService("ps1", 7, 1, "http://127.0.0.1:9/ps.png", "服务号", "{}");
  }
  // The destructor body runs before the host member is destroyed, so updates still in flight are
  // delivered while the window and its cells exist.
  ~SenderTest() override { WaitForCache(); }

  // The sender goes into the content, while senderId replaces the id on the message itself. Left
  // empty, the message keeps the default sender "u1". The nickname is switched on so that tests
  // can read the resolved name.
  std::shared_ptr<TLTextMessageCell> Show(uint32_t type, uint32_t direction, std::shared_ptr<TLUserInfo> sender,
                                          const std::string& senderId = "") {
    auto content = TLTextMessage::messageWithContent("x");
    content->senderUserInfo = std::move(sender);
    auto m = CellHost::Message(type, direction, content);
    if (!senderId.empty()) m->senderUserId = senderId;
    return host.Show<TLTextMessageCell>(Model(m, false, true), 80);
  }
  // Tests compare the returned pointers, not pixels, so they rely on the same name giving the same
  // image object each time.
  std::shared_ptr<plat::ui::Image> Image(const char* name) { return TLKitUtility::imageNamed(name, kTLKitBundleName); }

  CellHost host;
};

TEST_F(SenderTest, SenderTable) {
  auto& cache = TLUserInfoCacheManager::sharedManager();
  cache.updateUserInfo(TLUserInfo::initWithUserId("u1", "小红", "https://127.0.0.1:9/u1.png"), "u1");
  cache.updateUserInfo(TLUserInfo::initWithUserId("me", "我", "file:///etc/hosts"), "me");
  // Both records have to be in the cache before the first cell looks up its sender.
  WaitForCache();
  // The cache holds no "cs1", so this name and picture can only reach a cell through the content.
  auto kefu = TLUserInfo::initWithUserId("cs1", "客服小明", "http://127.0.0.1:9/cs.png");

  // Customer service, received, with the content's sender.
  auto cell = Show(5, TLMessageDirectionReceive, kefu);
  EXPECT_EQ(cell->model()->userInfo, kefu);
  EXPECT_EQ(cell->nicknameLabel()->text(), "客服小明");
  EXPECT_EQ(cell->portraitImageView()->url(), "http://127.0.0.1:9/cs.png");
  EXPECT_EQ(cell->portraitImageView()->placeholderImage(), Image("portrait_kefu"));

  // ... without: the service's picture and no nickname.
  cell = Show(5, TLMessageDirectionReceive, nullptr);
  // The message's sender is "u1", which the cache knows, yet a customer service cell does not fall
  // back to that record when it is set up.
  EXPECT_EQ(cell->model()->userInfo, nullptr);
  EXPECT_EQ(cell->nicknameLabel()->text(), "");
  EXPECT_EQ(cell->portraitImageView()->image(), Image("portrait_kefu"));
  EXPECT_EQ(cell->portraitImageView()->url(), "");

  // Customer service, sent: the cache's own record; a file address is not loaded.
  cell = Show(5, TLMessageDirectionSend, kefu);
  // The content still carries the service's sender, but for a sent message the record of "me"
  // wins.
  EXPECT_EQ(cell->model()->userInfo->storedName(), "我");
  EXPECT_EQ(cell->nicknameLabel()->text(), "我");
  EXPECT_EQ(cell->portraitImageView()->url(), "");
  EXPECT_EQ(cell->portraitImageView()->image(), Image("default_portrait_msg"));

  // Public service with a stored profile.
  for (uint32_t type : {7u, 8u}) {
    cell = Show(type, TLMessageDirectionReceive, kefu, "ps1");
    // The model keeps the content's sender for both types, while the label and picture follow the
    // stored profile. The two need not agree: for type 7 the model has one name and the label
    // shows another.
    EXPECT_EQ(cell->model()->userInfo, kefu);
    if (type == 7) {
      EXPECT_EQ(cell->nicknameLabel()->text(), "服务号");
      EXPECT_EQ(cell->portraitImageView()->url(), "http://127.0.0.1:9/ps.png");
    } else {
      // Not stored for type 8: portrait and nickname stay as set up.
      EXPECT_EQ(cell->nicknameLabel()->text(), "");
      EXPECT_EQ(cell->portraitImageView()->url(), "");
    }
  }

  // Private and group, cached and not.
  cell = Show(1, TLMessageDirectionReceive, nullptr);
  EXPECT_EQ(cell->nicknameLabel()->text(), "小红");
  EXPECT_EQ(cell->portraitImageView()->url(), "https://127.0.0.1:9/u1.png");
  cell = Show(1, TLMessageDirectionReceive, nullptr, "u2");
  EXPECT_EQ(cell->model()->userInfo, nullptr);
  EXPECT_EQ(cell->nicknameLabel()->text(), "");
  EXPECT_EQ(cell->portraitImageView()->image(), Image("default_portrait_msg"));
  cell = Show(3, TLMessageDirectionReceive, nullptr, "u2");
  EXPECT_EQ(cell->model()->userInfo, nullptr);
  EXPECT_EQ(cell->nicknameLabel()->text(), "");
}

// The cells are all on show before the update is made, so a changed name must have come through
// the update and not from the lookup at setup. The cells differ in conversation type, sender id
// and whether the content names a sender.
TEST_F(SenderTest, UserInformationUpdatesReachCellsOnMain) {
  auto& cache = TLUserInfoCacheManager::sharedManager();
  // It has the same id as the update below. The informed cell thus keeps its name because the
  // content's sender takes precedence, not because the ids differ.
  auto kefu = TLUserInfo::initWithUserId("u1", "客服", std::nullopt);
  auto plain = Show(1, TLMessageDirectionReceive, nullptr);
  auto service = Show(7, TLMessageDirectionReceive, nullptr, "u1");
  auto informed = Show(5, TLMessageDirectionReceive, kefu);
  auto uninformed = Show(5, TLMessageDirectionReceive, nullptr);
  auto other = Show(1, TLMessageDirectionReceive, nullptr, "u9");
  cache.updateUserInfo(TLUserInfo::initWithUserId("u1", "新名字", "http://127.0.0.1:9/new.png"), "u1");
  WaitForCache();
  EXPECT_EQ(plain->nicknameLabel()->text(), "新名字");
  EXPECT_EQ(plain->model()->userInfo->storedName(), "新名字");
  EXPECT_EQ(plain->portraitImageView()->url(), "http://127.0.0.1:9/new.png");
  EXPECT_EQ(service->nicknameLabel()->text(), "");
  EXPECT_EQ(service->model()->userInfo, nullptr);
  EXPECT_EQ(informed->nicknameLabel()->text(), "客服");
  EXPECT_EQ(informed->model()->userInfo, kefu);
  // Without a sender in its content, a customer service cell starts with no nickname but does
  // accept a later update for its sender.
  EXPECT_EQ(uninformed->nicknameLabel()->text(), "新名字");
  EXPECT_EQ(other->nicknameLabel()->text(), "");
  EXPECT_EQ(other->model()->userInfo, nullptr);
}

// Checks that an update on its way from the database queue neither keeps a cell alive nor leaves a
// re-modelled one with an old name.
TEST_F(SenderTest, UpdatesFromTheDatabaseQueueSkipDroppedAndRemodelledCells) {
  auto& cache = TLUserInfoCacheManager::sharedManager();
  auto kept = Show(1, TLMessageDirectionReceive, nullptr);
  auto dropped = Show(1, TLMessageDirectionReceive, nullptr);
  // A weak pointer watches the cell without extending its life.
  std::weak_ptr<TLTextMessageCell> gone = dropped;
  for (int i = 0; i < 50; ++i) {
    cache.updateUserInfo(TLUserInfo::initWithUserId("u1", "n" + std::to_string(i), std::nullopt), "u1");
    if (i == 10) {
      dropped->RemoveFromSuperview();
      dropped.reset();
    }
    // Main re-models the kept cell while the queue posts.
    kept->setDataModel(Model(CellHost::Text("x", TLMessageDirectionReceive), false, true));
    // This runs the main queue without waiting for the database queue. Updates may therefore
    // arrive one or more rounds late, after the model they were meant for has been replaced.
    plat::dispatch::RunUntilIdle();
  }
  WaitForCache();
  // Checked after the wait, when no queued update can still hold the cell for a moment.
  EXPECT_TRUE(gone.expired());
  // Of the updates "n0" to "n49" the last must win, however they mixed with the new models.
  EXPECT_EQ(kept->nicknameLabel()->text(), "n49");
  EXPECT_EQ(kept->model()->userInfo->storedName(), "n49");
}

// Both cells report to the same recorder. Take also empties it, so each check sees only the calls
// since the previous one.
TEST(TLMessageCell, PortraitAndFailedButtonTouches) {
  CellHost host;
  auto received = host.Show<TLTextMessageCell>(Model(CellHost::Text("x")), 60);
  host.Tap(*received->portraitImageView(), Point{20, 20});
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"portrait u1"}));
  host.LongPress(*received->portraitImageView(), Point{20, 20});
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"portrait long u1"}));

  auto failed = host.Show<TLTextMessageCell>(
      Model(CellHost::Message(1, TLMessageDirectionSend, TLTextMessage::messageWithContent("x"), 1, 20)), 60, 100);
  // A tap on a hidden button would prove nothing, so the test stops here if status 20 did not show
  // it.
  ASSERT_FALSE(failed->messageFailedStatusView()->hidden());
  host.Tap(*failed->messageFailedStatusView(), Point{10, 10});
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"resend"}));
  // A delegate without the methods hears nothing.
  host.recorder->missing = {TLMessageCellDelegateMethod::didTapmessageFailedStatusViewForResend,
                            TLMessageCellDelegateMethod::didTapCellPortrait};
  host.Tap(*failed->messageFailedStatusView(), Point{10, 10});
  host.Tap(*received->portraitImageView(), Point{20, 20});
  // The result must be empty, so a missing method does not turn into some other delegate call.
  EXPECT_TRUE(host.recorder->Take().empty());
}

}  // namespace
