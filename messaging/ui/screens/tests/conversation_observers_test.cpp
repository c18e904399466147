// The screen's notification observers: pushes of its conversation reach the
// list, read receipts mark sent messages, and posts from other threads never
// touch or destroy the screen off the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cells/message_model.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/touch.h"

namespace chatscreen_test {
namespace {

using plat::foundation::NotificationCenter;
using ChatObservers = ChatScreenFixture;

TEST_F(ChatObservers, PushesOfItsConversationAppear) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "ann");
  Push("bob", 1, "p-bob", kStart + 1000, "TL:TxtMsg", R"({"content":"not here"})");
  Push("ann", 1, "p-ann", kStart + 2000, "TL:TxtMsg", R"({"content":"hi"})");
  ASSERT_TRUE(Pump([&] { return !screen->conversationDataRepository.empty(); }));
  Settle();
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  auto text = std::dynamic_pointer_cast<TLTextMessage>(screen->conversationDataRepository[0]->content);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "hi");
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 1);
}

TEST_F(ChatObservers, AReadReceiptMarksSentMessagesUpToItsTime) {
  Connect();
  std::vector<std::shared_ptr<TLMessage>> sent;
  for (const char* t : {"a", "b"}) {
    vt_.Advance(5);
    sent.push_back(Client().insertOutgoingMessage(TLConversationTypePrivate, std::string("u2"),
                                                  static_cast<TLSentStatus>(30), TLTextMessage::messageWithContent(std::string(t))));
  }
  auto screen = Open(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 2u);
  const int64_t firstTime = screen->conversationDataRepository[0]->sentTime;
  const int64_t secondTime = screen->conversationDataRepository[1]->sentTime;
  ASSERT_LT(firstTime, secondTime);
  std::vector<int64_t> updated;
  auto token = NotificationCenter::Default().AddObserver(
      KNotificationMessageBaseCellUpdateSendingStatus, nullptr, [&](const plat::foundation::Notification& n) {
        auto* m = static_cast<const TLMessageCellNotificationModel*>(n.sender);
        if (m->actionName == CONVERSATION_CELL_STATUS_SEND_HASREAD) updated.push_back(m->messageId);
      });
  // From another thread, as the core posts it; another conversation's first.
  std::thread([&] {
    NotificationCenter::Default().Post(kTLLibDispatchReadReceiptNotification, nullptr,
                                       {{"cType", 1}, {"tId", "u9"}, {"messageTime", secondTime}});
    NotificationCenter::Default().Post(kTLLibDispatchReadReceiptNotification, nullptr,
                                       {{"cType", 1}, {"tId", "u2"}, {"messageTime", firstTime}});
  }).join();
  ASSERT_TRUE(Pump([&] { return !updated.empty(); }));
  Flush();
  EXPECT_EQ(updated, (std::vector<int64_t>{sent[0]->messageId}));
  EXPECT_EQ(screen->conversationDataRepository[0]->sentStatus, 50u);
  EXPECT_EQ(screen->conversationDataRepository[1]->sentStatus, 30u);
  NotificationCenter::Default().RemoveObserver(token);
}

TEST_F(ChatObservers, AClearedScreenHearsNothing) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u3");
  screen->quitConversationViewAndClear();
  auto message = TLMessage::initWithType(TLConversationTypePrivate, std::string("u3"), TLMessageDirectionReceive, 7,
                                         TLTextMessage::messageWithContent(std::string("late")));
  NotificationCenter::Default().Post(TLKitDispatchMessageNotification, message.get(), {{"left", 0}});
  Flush();
  EXPECT_TRUE(screen->conversationDataRepository.empty());
}

// Screens made, loaded and dropped on main while another thread posts their
// conversation's messages: every handler call and every destruction happens
// on the main thread (run under HJ_SANITIZE=thread as well). The main thread
// lets the poster through a few posts at each step of a screen's life, so a
// poster with a core of its own never piles up more than the main thread can
// drain, and the case ends however loaded the machine is.
TEST_F(ChatObservers, PostsFromAnotherThreadNeverReachTheScreenOffMain) {
  Connect();
  static std::atomic<int> offMain{0}, handled{0}, destroyed{0};
  // Kept by the process: a repeated run counts afresh.
  offMain = handled = destroyed = 0;
  struct Screen : TLConversationViewController {
    ~Screen() override {
      if (!plat::dispatch::IsMainThread()) ++offMain;
      ++destroyed;
    }
    void didReceiveMessageNotification(const std::shared_ptr<TLMessage>& m, std::optional<int64_t> left) override {
      if (!plat::dispatch::IsMainThread()) ++offMain;
      ++handled;
      TLConversationViewController::didReceiveMessageNotification(m, left);
    }
  };
  constexpr int kScreens = 60;
  constexpr int kStepsPerScreen = 3;
  constexpr int kPostsPerStep = 8;
  constexpr int kPosts = kScreens * kStepsPerScreen * kPostsPerStep;
  plat::dispatch::Semaphore credit;
  const auto letThrough = [&] {
    for (int k = 0; k < kPostsPerStep; ++k) credit.Signal();
  };
  std::thread poster([&] {
    for (int64_t n = 0; n < kPosts; ++n) {
      credit.Wait();
      auto m = TLMessage::initWithType(TLConversationTypePrivate, std::string("s"), TLMessageDirectionReceive,
                                       1000 + n, TLTextMessage::messageWithContent(std::string("x")));
      NotificationCenter::Default().Post(TLKitDispatchMessageNotification, m.get(), {{"left", 1}});
    }
  });
  for (int i = 0; i < kScreens; ++i) {
    // Posts racing the screen's making and its observers' adding.
    letThrough();
    auto screen = std::make_shared<Screen>();
    screen->conversationType = TLConversationTypePrivate;
    screen->targetId = "s";
    screen->view();
    // Posts the loaded screen hears; the first screen hears at least one.
    letThrough();
    if (i == 0) {
      EXPECT_TRUE(Pump([&] { return handled.load() > 0; }, 20000));
    }
    plat::dispatch::RunUntilIdle();
    // Posts racing the clearing and the drop of the screen.
    letThrough();
    if (i % 2) screen->quitConversationViewAndClear();
  }
  poster.join();
  Flush();
  EXPECT_EQ(destroyed.load(), kScreens);
  EXPECT_EQ(offMain.load(), 0);
}

// 200 messages from the peer while the user drags the list and types: all
// arrive, in order, and the typed text is intact (run under
// HJ_SANITIZE=thread as well).
TEST_F(ChatObservers, ABurstWhileDraggingAndTyping) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "ann");
  auto bar = screen->chatSessionInputBarControl();
  bar->inputTextView->BecomeFirstResponder();
  auto& keyboard = plat::ui::Keyboard::Shared();
  constexpr int kMessages = 200;
  std::thread peer([&] {
    for (int i = 0; i < kMessages; ++i)
      Push("ann", 1, "burst-" + std::to_string(i), kStart + 1000 + i, "TL:TxtMsg",
           R"({"content":"m)" + std::to_string(i) + R"("})");
  });
  std::string typed;
  for (int i = 0; i < 40; ++i) {
    plat::ui::InjectDrag(*window, plat::ui::Point{160, 300}, plat::ui::Point{160, 200.0 + (i % 3) * 50});
    if (!bar->inputTextView->IsFirstResponder()) bar->inputTextView->BecomeFirstResponder();
    const std::string key(1, static_cast<char>('a' + i % 26));
    if (keyboard.Type(key)) typed += key;
    plat::dispatch::RunUntilIdle();
  }
  peer.join();
  ASSERT_TRUE(Pump([&] {
    plat::dispatch::RunUntilIdle();
    return screen->conversationDataRepository.size() == kMessages;
  }, 20000));
  for (int i = 0; i < kMessages; ++i) {
    auto text = std::dynamic_pointer_cast<TLTextMessage>(screen->conversationDataRepository[i]->content);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->content, "m" + std::to_string(i));
  }
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), kMessages);
  EXPECT_EQ(bar->inputTextView->text(), typed);
  EXPECT_FALSE(typed.empty());
}

}  // namespace
}  // namespace chatscreen_test
