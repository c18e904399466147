/*
 * Tests how the conversation screen pages back through history: ten rows at a time from the local
 * store, then from the server once a local page comes back short. Store() fills the store,
 * Screen() makes a screen and loads its first page, and loadMoreHistoryMessage() fetches the next
 * one. Local pages are in the list when the call returns. Server pages come later, so those tests
 * raise isLoading themselves and pump until the screen clears it. A refusal by the server turns
 * remote paging off for every screen in the process.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"

namespace chatpaging_test {

class Paging : public chatscreen_test::ChatScreenFixture {
 protected:
  void SetUp() override {
    ChatScreenFixture::SetUp();
    plat::foundation::SetLogCaptureForTesting([this](const std::string& line) {
      // The lock lets lines be logged from other threads while a test searches them through
      // Logged().
      std::lock_guard<std::mutex> g(logMu);
      logs.push_back(line);
    });
    Connect();
  }
  void TearDown() override {
    // Taken out before the base tears down, so lines logged from then on no longer reach this
    // fixture's members.
    plat::foundation::SetLogCaptureForTesting({});
    ChatScreenFixture::TearDown();
  }
  // The ASSERTs here leave only this helper: the test is marked failed but carries on with fewer
  // rows.
  void Store(const std::string& target, int n) {
    for (int i = 0; i < n; ++i) {
      auto m = Client().insertOutgoingMessage(TLConversationTypePrivate, target, static_cast<TLSentStatus>(30),
                                              TLTextMessage::messageWithContent("s" + std::to_string(i)));
      ASSERT_TRUE(m);
      ASSERT_GT(m->messageId, 0);
      vt_.Advance(5);  // one stored row per sent time
    }
  }
  // Loading the view fetches the first local page, so the tests can check the repository right
  // after this returns.
  std::shared_ptr<TLConversationViewController> Screen(uint32_t type, const std::string& target) {
    auto screen = TLConversationViewController::initWithConversationType(type, target);
    screen->view();
    return screen;
  }
  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> g(logMu);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  std::mutex logMu;
  std::vector<std::string> logs;
};

// The 25 rows arrive as 10, 10 and 5. The last page is shorter than ten, which raises
// loadHistoryMessageFromRemote; scrollNum is 2 because the first page came with the view and not
// from a pull.
TEST_F(Paging, LocalPagesThenTheServerUntil33007) {
  Store("u2", 25);
  auto screen = Screen(TLConversationTypePrivate, "u2");
  EXPECT_EQ(screen->conversationDataRepository.size(), 10u);
  EXPECT_FALSE(screen->loadHistoryMessageFromRemote);
  // Oldest first, ids ascending.
  EXPECT_LT(screen->conversationDataRepository.front()->messageId,
            screen->conversationDataRepository.back()->messageId);
  screen->loadMoreHistoryMessage();
  EXPECT_EQ(screen->conversationDataRepository.size(), 20u);
  EXPECT_FALSE(screen->loadHistoryMessageFromRemote);
  screen->loadMoreHistoryMessage();
  EXPECT_EQ(screen->conversationDataRepository.size(), 25u);
  EXPECT_TRUE(screen->loadHistoryMessageFromRemote);
  EXPECT_EQ(screen->scrollNum, 2);
  // All 25 rows came from the store; even the short page that raised the flag sent nothing by
  // itself.
  EXPECT_EQ(Requests("qryPMsg").size(), 0u);

  // The server refuses: header stops, loading ends, remote paging is off for the process.
  server_.OnTopic("qryPMsg", [](const peer::RequestInfo&) { return peer::Answer{.status = 1}; });
  screen->isLoading = true;
  screen->collectionViewHeader->startAnimating();
  screen->loadMoreHistoryMessage();
  ASSERT_TRUE(Pump([&] { return !screen->isLoading; }));
  ASSERT_TRUE(Pump([&] { return Requests("qryPMsg").size() == 1; }));
  EXPECT_TRUE(Logged("load remote history message failed(33007)"));
  EXPECT_TRUE(TLConversationViewController::remoteHistoryDisabled());
  EXPECT_FALSE(screen->collectionViewHeader->indicatorView()->isAnimating());
  EXPECT_EQ(screen->conversationDataRepository.size(), 25u);

  // A second screen pages locally only.
  Store("u3", 3);
  auto second = Screen(TLConversationTypePrivate, "u3");
  // Three rows are fewer than a page, so the flag is up from the start. Only the process-wide
  // switch keeps the next pull from asking the server.
  EXPECT_TRUE(second->loadHistoryMessageFromRemote);
  second->loadMoreHistoryMessage();
  Settle();
  // The one request is still the first screen's. Settle() before it gives a stray second request
  // time to show up.
  EXPECT_EQ(Requests("qryPMsg").size(), 1u);
  EXPECT_FALSE(second->isLoading);
}

TEST_F(Paging, ChatRoomsAndPublicServicesNeverAskTheServer) {
  for (uint32_t type : {TLConversationTypeAppPublicService, TLConversationTypePublicService}) {
    auto screen = Screen(type, "ps");
    EXPECT_TRUE(screen->loadHistoryMessageFromRemote);
    screen->loadMoreHistoryMessage();
  }
  auto room = TLConversationViewController::initWithConversationType(TLConversationTypeChatRoom, "r1");
  // Raised by hand before the view loads, so that the pull is already marked for the server, as it
  // is for the two service types above.
  room->loadHistoryMessageFromRemote = true;
  room->view();
  room->loadMoreHistoryMessage();
  Settle();
  EXPECT_EQ(Requests("qryPMsg").size(), 0u);
}

TEST_F(Paging, ALateRemotePageFindsNothing) {
  auto screen = Screen(TLConversationTypePrivate, "u4");
  ASSERT_TRUE(screen->loadHistoryMessageFromRemote);
  std::weak_ptr<TLConversationViewController> weak = screen;
  screen->loadMoreHistoryMessage();
  screen.reset();
  // The screen dies with the last outside reference, which proves that the pending request does
  // not keep it alive.
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(Pump([&] { return Requests("qryPMsg").size() == 1; }));
  // Nothing is expected after this: the test passes if the answer can arrive with no screen left
  // to take it.
  Settle();
}

// The server's page enters above the list with id -1, each time it comes;
// an empty answer leaves the next pull asking with the same time.
TEST_F(Paging, ServerPagesEnterWithoutIdsAndRepeat) {
  Store("u2", 5);
  auto screen = Screen(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 5u);
  ASSERT_TRUE(screen->loadHistoryMessageFromRemote);
  const int64_t oldest = screen->conversationDataRepository.front()->sentTime;
  // Atomic because the server's handler reads it while the test changes it between pulls.
  std::atomic<int> entries{3};
  server_.OnTopic("qryPMsg", [this, &entries](const peer::RequestInfo&) {
    Teluma::PbMessage page = service_->New("HistoryMessagesOuput");
    for (int i = 0; i < entries.load(); ++i) {
      Teluma::PbMessage e = page.AddEntry("list");
      peer::FillDownMessage(e, "u2", 1, "h-" + std::to_string(i), kStart - 100000 - i * 1000, 0, "TL:TxtMsg",
                            R"({"content":"old"})");
    }
    return peer::Answer{.payload = page.Serialize()};
  });
  // Decodes the i-th history request of this test, counted from 0, into its time and page size.
  auto asked = [&](size_t i) {
    const auto r = Requests("qryPMsg").at(i);
    auto in = service_->Parse("HistoryMessageInput", r.payload.data(), r.payload.size());
    return std::make_pair(in.GetInt("dataTime"), in.GetInt("size"));
  };
  screen->isLoading = true;
  screen->loadMoreHistoryMessage();
  ASSERT_TRUE(Pump([&] { return !screen->isLoading; }));
  ASSERT_EQ(screen->conversationDataRepository.size(), 8u);
  // The pull asks for ten messages from the time of the oldest row shown, which here is the first
  // stored one.
  EXPECT_EQ(asked(0), std::make_pair(oldest, int64_t{10}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(screen->conversationDataRepository[i]->messageId, -1);
  EXPECT_GT(screen->conversationDataRepository[3]->messageId, 0);

  screen->isLoading = true;
  screen->loadMoreHistoryMessage();
  ASSERT_TRUE(Pump([&] { return !screen->isLoading; }));
  // The same three entries come again, 8 + 3 = 11: with id -1 they cannot be recognised as
  // duplicates.
  EXPECT_EQ(screen->conversationDataRepository.size(), 11u);  // shown twice

  entries = 0;
  const int64_t top = screen->conversationDataRepository.front()->sentTime;
  // Two requests have been made already, so these are numbers 2 and 3. Both carry the top row's
  // time, since an empty page leaves that row at the top.
  for (size_t k = 2; k < 4; ++k) {
    screen->isLoading = true;
    screen->loadMoreHistoryMessage();
    ASSERT_TRUE(Pump([&] { return !screen->isLoading; }));
    EXPECT_EQ(asked(k).first, top);
  }
  EXPECT_EQ(screen->conversationDataRepository.size(), 11u);
  // An empty page is a valid answer and not a refusal, so remote paging stays on.
  EXPECT_FALSE(TLConversationViewController::remoteHistoryDisabled());
}

}  // namespace chatpaging_test
