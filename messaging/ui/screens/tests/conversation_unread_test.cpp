// The list's indicators and dragging: the unread-messages button with its
// history tip, the new-message bubble, and the pull-to-load header.
#include <gtest/gtest.h>

#include <atomic>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"

namespace chatscreen_test {
namespace {

using plat::ui::Rect;

class ChatIndicators : public ChatScreenFixture {
 protected:
  void Store(const std::string& target, int n) {
    for (int i = 0; i < n; ++i) {
      auto m = Client().insertOutgoingMessage(TLConversationTypePrivate, target, static_cast<TLSentStatus>(30),
                                              TLTextMessage::messageWithContent("m" + std::to_string(i)));
      ASSERT_TRUE(m);
      vt_.Advance(5);  // one stored row per sent time
    }
  }
  std::shared_ptr<TLConversationViewController> WithUnread(const std::string& target, int64_t unread,
                                                           bool icon = true) {
    auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, target);
    screen->enableUnreadMessageIcon = icon;
    screen->unReadMessage = unread;
    return Present(screen);
  }
  static bool IsTip(const TLMessageModelPtr& m) {
    return std::dynamic_pointer_cast<TLOldMessageNotificationMessage>(m->content) != nullptr;
  }
};

TEST_F(ChatIndicators, TheUnreadButtonShowsTheCountAndLoadsTheRestAboveATip) {
  Connect();
  Store("u2", 40);
  auto screen = WithUnread("u2", 30);
  auto button = screen->unReadButton;
  ASSERT_TRUE(button);
  EXPECT_EQ(button->superview(), screen->view().get());
  auto label = screen->unReadMessageLabel;
  EXPECT_EQ(label->text(), tlkit::FillPlaceholders(tlkit::Localized("Right_unReadMessage"), {"30"}));
  EXPECT_NE(label->text().find("30"), std::string::npos);
  EXPECT_EQ(label->text().find("%"), std::string::npos);
  // The label as wide as its text; the button reaches 5 past the right edge.
  const Rect b = button->frame();
  EXPECT_GT(label->frame().width(), 0);
  EXPECT_DOUBLE_EQ(b.width(), label->frame().width() + 5 + 14 + 23);
  EXPECT_DOUBLE_EQ(b.origin.x + b.width(), 325);
  EXPECT_EQ(b.origin.y, 70);
  EXPECT_EQ(b.height(), 36);
  EXPECT_EQ(screen->conversationDataRepository.size(), 10u);

  screen->didTipUnReadButton();
  EXPECT_EQ(button->superview(), nullptr);
  EXPECT_FALSE(screen->unReadButton);
  EXPECT_EQ(screen->unReadMessage, 0);
  const auto& list = screen->conversationDataRepository;
  ASSERT_EQ(list.size(), 31u);
  EXPECT_TRUE(IsTip(list[0]));
  EXPECT_EQ(list[0]->messageId, list[1]->messageId);
  EXPECT_FALSE(list[0]->isDisplayMessageTime);
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 31);
  EXPECT_EQ(screen->conversationMessageCollectionView->contentOffset().y, 0);
}

TEST_F(ChatIndicators, PagingDownToTheUnreadPlacesTheTipAtTheFirstUnread) {
  Connect();
  Store("u2", 45);
  auto screen = WithUnread("u2", 30);
  screen->loadMoreHistoryMessage();
  screen->loadMoreHistoryMessage();
  EXPECT_TRUE(screen->unReadButton);  // 30 < 2 x 10 + 10 fails
  EXPECT_EQ(screen->unReadMessage, 30);
  screen->loadMoreHistoryMessage();
  EXPECT_FALSE(screen->unReadButton);
  EXPECT_EQ(screen->unReadMessage, 0);
  const auto& list = screen->conversationDataRepository;
  ASSERT_EQ(list.size(), 41u);
  EXPECT_TRUE(IsTip(list[10]));
  EXPECT_EQ(list[10]->messageId, list[11]->messageId);
  // The next local page goes on from the oldest model as before.
  screen->loadMoreHistoryMessage();
  EXPECT_EQ(list.size(), 46u);
}

// The history tip is dated when it is made, minutes after the messages
// around it; paging on never gives it a time row, so it stays 40 high.
TEST_F(ChatIndicators, TheHistoryTipStays40HighWhilePaging) {
  Connect();
  struct Row {
    std::string name;
    int64_t unread;
    int pagesToPlace;  // 0: the button places it
  };
  const Row rows[] = {{"placed by the button", 12, 0}, {"placed by paging", 30, 3}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string target = "tip-" + std::to_string(++n);
    Store(target, 80);
    Advance(120000, 1000);  // the conversation is opened two minutes later
    auto screen = WithUnread(target, row.unread);
    if (row.pagesToPlace == 0) {
      screen->didTipUnReadButton();
    } else {
      for (int i = 0; i < row.pagesToPlace; ++i) screen->loadMoreHistoryMessage();
    }
    ASSERT_FALSE(screen->unReadButton);
    auto list = screen->conversationMessageCollectionView;
    auto tip = [&]() -> std::optional<size_t> {
      const auto& models = screen->conversationDataRepository;
      for (size_t i = 0; i < models.size(); ++i)
        if (IsTip(models[i])) return i;
      return std::nullopt;
    };
    for (int page = 0; page <= 3; ++page) {
      SCOPED_TRACE(page);
      if (page > 0) screen->loadMoreHistoryMessage();
      list->LayoutIfNeeded();
      auto at = tip();
      ASSERT_TRUE(at);
      const auto& model = *screen->conversationDataRepository[*at];
      EXPECT_FALSE(model.isDisplayMessageTime);
      EXPECT_EQ(model.cellSize.height, 40);
      auto shown = list->LayoutAttributesForItem(plat::ui::IndexPath::ForItem(static_cast<long>(*at), 0));
      ASSERT_TRUE(shown);
      EXPECT_EQ(shown->frame.height(), 40);
    }
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

// After the button the tip heads the list; the server is asked for what
// came before the oldest message, not before the tip's own time.
TEST_F(ChatIndicators, AfterTheButtonTheServerPagesFromTheOldestMessage) {
  Connect();
  Store("u3", 12);
  Advance(120000, 1000);
  std::atomic<int> asked{0};
  server_.OnTopic("qryPMsg", [this, &asked](const peer::RequestInfo&) {
    ++asked;
    return peer::Answer{.payload = service_->New("HistoryMessagesOuput").Serialize()};
  });
  auto screen = WithUnread("u3", 12);
  screen->didTipUnReadButton();
  const auto& list = screen->conversationDataRepository;
  ASSERT_EQ(list.size(), 13u);
  ASSERT_TRUE(IsTip(list[0]));
  const int64_t oldest = list[1]->sentTime;
  ASSERT_NE(list[0]->sentTime, oldest);
  // The store has nothing older; the pull after that goes to the server.
  for (int pull = 0; pull < 2; ++pull) {
    screen->isLoading = true;
    screen->loadMoreHistoryMessage();
    ASSERT_TRUE(Pump([&] { return !screen->isLoading; }));
  }
  ASSERT_EQ(asked.load(), 1);
  const auto r = Requests("qryPMsg").at(0);
  auto in = service_->Parse("HistoryMessageInput", r.payload.data(), r.payload.size());
  EXPECT_EQ(in.GetInt("dataTime"), oldest);
  EXPECT_EQ(list.size(), 13u);
}

TEST_F(ChatIndicators, TheButtonShowsFromElevenToOneHundredFifty) {
  Connect();
  Store("u2", 3);
  struct Case {
    int64_t unread;
    bool icon, shown;
  } cases[] = {{10, true, false}, {11, true, true}, {150, true, true}, {151, true, false}, {30, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unread);
    auto screen = WithUnread("u2", c.unread, c.icon);
    EXPECT_EQ(screen->unReadButton != nullptr, c.shown);
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

TEST_F(ChatIndicators, TheBubbleCountsNewMessagesUntilTheBottom) {
  Connect();
  Store("ann", 20);
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "ann");
  screen->enableNewComingMessageIcon = true;
  Present(screen);
  screen->loadMoreHistoryMessage();
  auto list = screen->conversationMessageCollectionView;
  list->LayoutIfNeeded();
  list->SetContentOffset({0, 0});
  ASSERT_FALSE(screen->isAtTheBottomOfTableView());

  auto icon = screen->unreadRightBottomIcon();
  EXPECT_EQ(icon->frame(), (Rect{290, 480, 30, 30}));
  EXPECT_TRUE(icon->hidden());
  struct Case {
    int64_t count;
    const char* text;
  } cases[] = {{1, "1"}, {99, "99"}, {100, "99+"}, {150, "99+"}};
  for (const auto& c : cases) {
    screen->unreadNewMsgCount = c.count;
    screen->updateUnreadMsgCountLabel();
    EXPECT_FALSE(icon->hidden());
    EXPECT_EQ(screen->unReadNewMessageLabel()->text(), c.text);
  }
  screen->unreadNewMsgCount = 0;
  screen->updateUnreadMsgCountLabel();
  EXPECT_TRUE(icon->hidden());

  // A push while the list is away from the bottom counts; reaching the
  // bottom clears the count.
  Push("ann", 1, "p-1", kStart + 500000, "TL:TxtMsg", R"({"content":"new"})");
  ASSERT_TRUE(Pump([&] { return screen->unreadNewMsgCount == 1; }));
  EXPECT_FALSE(icon->hidden());
  EXPECT_EQ(screen->unReadNewMessageLabel()->text(), "1");
  screen->ScrollViewDidScroll(*list);  // the new one is not in view yet
  EXPECT_EQ(screen->unreadNewMsgCount, 1);
  screen->scrollToBottomAnimated(false);
  list->LayoutIfNeeded();
  screen->ScrollViewDidScroll(*list);
  EXPECT_EQ(screen->unreadNewMsgCount, 0);
  EXPECT_TRUE(icon->hidden());
}

TEST_F(ChatIndicators, PullingLoadsAfterTheReleaseOnlyPastFifteenPoints) {
  Connect();
  Store("u2", 25);
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto list = screen->conversationMessageCollectionView;
  auto header = screen->collectionViewHeader;
  auto drag = [&](double y) {
    screen->ScrollViewWillBeginDragging(*list);
    list->SetContentOffset({0, y});
    screen->ScrollViewDidScroll(*list);
    const bool animating = header->indicatorView()->isAnimating();
    screen->ScrollViewDidEndDragging(*list, false);
    return animating;
  };
  EXPECT_FALSE(drag(-5));
  EXPECT_TRUE(drag(-15));
  EXPECT_FALSE(header->indicatorView()->isAnimating());
  EXPECT_FALSE(screen->isLoading);
  Advance(1000);
  EXPECT_EQ(screen->conversationDataRepository.size(), 10u);

  EXPECT_TRUE(drag(-30));
  EXPECT_TRUE(screen->isLoading);
  EXPECT_TRUE(header->indicatorView()->isAnimating());
  Advance(300);
  EXPECT_EQ(screen->conversationDataRepository.size(), 10u);
  // A pull while loading only stops the header.
  EXPECT_TRUE(drag(-30));
  EXPECT_FALSE(header->indicatorView()->isAnimating());
  Advance(100);
  EXPECT_EQ(screen->conversationDataRepository.size(), 20u);
  EXPECT_FALSE(screen->isLoading);
  Advance(1000);
  EXPECT_EQ(screen->conversationDataRepository.size(), 20u);

  // The old top message (now item 10) sits just below item 9 at the top.
  list->LayoutIfNeeded();
  auto item9 = list->LayoutAttributesForItem(plat::ui::IndexPath::ForItem(9, 0));
  ASSERT_TRUE(item9);
  EXPECT_DOUBLE_EQ(list->contentOffset().y, item9->frame.origin.y);
}

TEST_F(ChatIndicators, APartlyRefusedPageScrollsOnlyToAnItemThatExists) {
  Connect();
  Store("u2", 2);
  auto screen = Open(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 2u);
  auto page = Client().getLatestMessages(TLConversationTypePrivate, std::string("u2"), 10).value();
  for (int i = 0; i < 3; ++i)  // not stored contents: refused
    page.push_back(TLMessage::initWithType(TLConversationTypePrivate, std::string("u2"), TLMessageDirectionReceive,
                                           100 + i, TLPublicServiceCommandMessage::messageWithCommand(std::string("x"), std::nullopt)));
  const auto before = screen->conversationMessageCollectionView->contentOffset();
  screen->handleMessagesAfterLoadMore(page);
  EXPECT_EQ(screen->conversationDataRepository.size(), 2u);
  EXPECT_EQ(screen->conversationMessageCollectionView->contentOffset(), before);
}

}  // namespace
}  // namespace chatscreen_test
