#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ChatViewController.h"
#include "app/IMManager.h"
#include "app/tests/im_manager_fixture.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "platform/ui/animation.h"
#include "platform/ui/touch.h"

namespace imm_chat_test {

using imm_test::json;
using imm_test::ModuleFixture;

class ChatScreen : public ModuleFixture {
 protected:
  // Waits, without running the main queue, until openIM has stored users.
  void WaitUsers(const std::string& uid) {
    for (int i = 0; i < 5000 && !module_->users()->count(uid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(module_->users()->count(uid));
  }
  void Open(const std::string& target, const std::string& name, const std::string& type) {
    Call("openIM", "{uid: '" + target + "', name: '" + name + "', head_img: 'http://p/" + target +
                       ".png'}, {uid: 'me', name: 'Me', head_img: 'http://p/me.png'}, '" + type + "'");
  }
  // The answers the module gives the kit for an id: "" when it never answers.
  std::vector<std::string> AnswersFor(const std::string& id) {
    std::vector<std::string> out;
    module_->getUserInfoWithUserId(id, [&](std::shared_ptr<TLUserInfo> u) {
      out.push_back(u ? u->userId.value_or("?") + "|" + u->storedName().value_or("?") + "|" +
                            u->portraitUri.value_or("?")
                      : "null");
    });
    return out;
  }
  plat::ui::Point BackButtonCenter(hejudao::ChatViewController& chat) {
    auto button = chat.backButton();
    const plat::ui::Rect r = button->ConvertRectToView(button->bounds(), nullptr);
    return {r.x() + r.width() / 2, r.y() + r.height() / 2};
  }
};

struct OpenCase {
  const char* type;
  uint64_t conversationType;
};

class OpenTypes : public ChatScreen, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTypes, OpensTheConversationOfTheTypeOnceTheMainQueueRan) {
  ScriptConnect();
  Open("ann", "安妮", GetParam().type);
  WaitUsers("ann");
  // Stored, but nothing is shown before the main queue runs.
  EXPECT_EQ(PresentedNav(), nullptr);
  ASSERT_TRUE(Pump([&] { return Chat() != nullptr; }));
  auto chat = Chat();
  EXPECT_EQ(chat->conversationType, GetParam().conversationType);
  EXPECT_EQ(chat->targetId.value_or(""), "ann");
  EXPECT_EQ(chat->title(), "安妮");
  EXPECT_EQ(chat->navigationItem().title, "安妮");
  EXPECT_EQ(chat->manage, module_);
  auto nav = PresentedNav();
  EXPECT_EQ(nav->navigationBar().tintColor(), plat::ui::Color::RGB255(249, 85, 58, 1));
  EXPECT_EQ(nav->navigationBar().titleColor(), plat::ui::Color::WhiteColor());
  ASSERT_TRUE(chat->backButton());
  EXPECT_EQ(chat->backButton()->frame().size, (plat::ui::Size{20, 20}));
  ASSERT_TRUE(chat->backButton()->ImageForState(plat::ui::kStateNormal));
  EXPECT_EQ(chat->navigationItem().leftBarButtonItem->customView(), chat->backButton());
  // The kit's own set-up ran: the settings button.
  EXPECT_TRUE(chat->navigationItem().rightBarButtonItem);
}

INSTANTIATE_TEST_SUITE_P(Types, OpenTypes,
                         ::testing::Values(OpenCase{"private", 1}, OpenCase{"system", 6}, OpenCase{"other", 6}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.type); });

TEST_F(ChatScreen, TheKitHearsOfTheTwoUsersOnlyAndASecondOpenReplacesThem) {
  ScriptConnect();
  Open("ann", "Ann", "private");
  WaitUsers("ann");
  EXPECT_EQ(AnswersFor("ann"), (std::vector<std::string>{"ann|Ann|http://p/ann.png"}));
  EXPECT_EQ(AnswersFor("me"), (std::vector<std::string>{"me|Me|http://p/me.png"}));
  EXPECT_TRUE(AnswersFor("zed").empty());
  // Through the kit's cache, on its request queue.
  std::atomic<int> answered{0};
  std::shared_ptr<TLUserInfo> got;
  TLUserInfoCacheManager::sharedManager().getUserInfo(std::string("ann"), [&](std::shared_ptr<TLUserInfo> u) {
    got = u;
    ++answered;
  });
  ASSERT_TRUE(Pump([&] { return answered.load() == 1; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->storedName().value_or(""), "Ann");

  ASSERT_TRUE(Pump([&] { return Chat() != nullptr; }));
  Chat()->closeChat();
  plat::dispatch::RunUntilIdle();
  Open("bob", "Bob", "private");
  WaitUsers("bob");
  EXPECT_TRUE(AnswersFor("ann").empty());
  EXPECT_EQ(AnswersFor("bob"), (std::vector<std::string>{"bob|Bob|http://p/bob.png"}));
  EXPECT_EQ(module_->users()->size(), 2u);
}

TEST_F(ChatScreen, AUserWithoutATextUidOpensNothingAndLogsTheKey) {
  ScriptConnect();
  Open("ann", "Ann", "private");
  WaitUsers("ann");
  ASSERT_TRUE(Pump([&] { return Chat() != nullptr; }));
  Chat()->closeChat();
  plat::dispatch::RunUntilIdle();
  const auto before = module_->users();
  const std::vector<std::string> bad = {
      "{name: 'X'}, {uid: 'me'}",     "{uid: ''}, {uid: 'me'}",   "{uid: 5}, {uid: 'me'}",
      "{uid: 'zed'}, {name: 'Me'}",   "{uid: 'zed'}, {uid: null}",
  };
  for (const auto& users : bad) {
    SCOPED_TRACE(users);
    const int logged = LogCount("\"uid\"");
    Call("openIM", users + ", 'private'");
    Barrier();
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(PresentedNav(), nullptr);
    EXPECT_EQ(module_->users(), before);
    EXPECT_EQ(LogCount("\"uid\""), logged + 1);
  }
  // A name or portrait of another kind reads as an empty text.
  Call("openIM", "{uid: 'kim', name: 7, head_img: {}}, {uid: 'me'}, 'private'");
  WaitUsers("kim");
  EXPECT_EQ(AnswersFor("kim"), (std::vector<std::string>{"kim||"}));
  EXPECT_EQ(AnswersFor("me"), (std::vector<std::string>{"me||"}));
}

TEST_F(ChatScreen, WithAChatShownAnotherPresentationIsRefusedAndTheFirstStays) {
  ScriptConnect();
  Open("ann", "Ann", "private");
  ASSERT_TRUE(Pump([&] { return Chat() != nullptr; }));
  auto first = Chat();
  Open("bob", "Bob", "private");
  WaitUsers("bob");
  ASSERT_TRUE(Pump([&] { return Logged("could not be presented"); }));
  EXPECT_EQ(Chat(), first);
  EXPECT_EQ(first->targetId.value_or(""), "ann");
}

TEST_F(ChatScreen, TheBackButtonRefreshesTheListBeforeTheScreenGoes) {
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kClock);
  ConnectFilled();
  Open("ann", "Ann", "private");
  ASSERT_TRUE(Pump([&] { return Chat() != nullptr; }));
  Advance(500);
  auto nav = PresentedNav();
  auto chat = Chat();
  ClearRefreshes();
  delegate_->window->LayoutIfNeeded();
  const plat::ui::Point at = BackButtonCenter(*chat);
  ASSERT_EQ(delegate_->window->HitTest(at, nullptr), chat->backButton().get()) << at.x << "," << at.y;
  plat::ui::InjectTap(*delegate_->window, at);
  bridge_->scriptQueue()->Sync([] {});
  const json events = Refreshes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].empty());
  // The dismissal is still under way: the screen is in the window.
  EXPECT_NE(nav->view()->superview(), nullptr);
  Advance(500);
  EXPECT_EQ(nav->view()->superview(), nullptr);
  EXPECT_EQ(PresentedNav(), nullptr);
  EXPECT_EQ(Refreshes().size(), 1u);
}

TEST_F(ChatScreen, AScreenOutlivingItsBridgeKeepsTheModuleAndSendsNothingOnClose) {
  ScriptConnect();
  // A second bridge's module opens the chat, then the bridge goes.
  auto other = plat::script::Bridge::Create();
  ASSERT_TRUE(other->Evaluate("var heard = 0; Native.addListener('RefreshList', function () { heard++; });"));
  std::weak_ptr<hejudao::IMManager> weak = std::dynamic_pointer_cast<hejudao::IMManager>(other->module("IMManager"));
  ASSERT_FALSE(weak.expired());
  weak.lock()->is_init = true;
  ASSERT_TRUE(other->Evaluate("Native.modules.IMManager.openIM({uid: 'ann', name: 'Ann'}, {uid: 'me'}, 'private');"));
  ASSERT_TRUE(Pump([&] { return Chat() != nullptr; }));
  EXPECT_EQ(Chat()->manage, weak.lock());
  other->Invalidate();
  other.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(weak.lock()->bridge(), nullptr);
  Chat()->closeChat();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(PresentedNav(), nullptr);
  // Nothing reached the application's own bridge either.
  EXPECT_EQ(Refreshes(), json::array());
}

}  // namespace imm_chat_test

namespace imm_chat_test {

// Under ThreadSanitizer: bursts end on the socket thread while openIM swaps
// users, the kit's cache asks on its request queue and the connect succeeds
// on the global queue.
TEST_F(ChatScreen, BurstsOpensCacheRequestsAndAConnectRunTogether) {
  Call("connect", "'tok'");
  // The module is marked connected as the connect succeeds, maybe while
  // the requests below run.
  std::atomic<int> asked{0};
  // Stopped and joined also when an assertion ends the case early. An ask
  // the cache cannot answer waits on its request queue: every few asks the
  // asker waits for that queue to catch up, so with a core of its own it
  // never piles up more than a few there.
  std::jthread asker([&](std::stop_token stop) {
    auto& cache = TLUserInfoCacheManager::sharedManager();
    for (int i = 0; !stop.stop_requested(); ++i) {
      cache.getUserInfo(std::string(i % 2 ? "ann" : "bob"), [&](std::shared_ptr<TLUserInfo>) { ++asked; });
      module_->getUserInfoWithUserId(i % 2 ? "ann" : "me", [&](std::shared_ptr<TLUserInfo>) { ++asked; });
      if (i % 16 == 15) cache.requestQueue()->Sync([] {});
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(AdvanceUntil([&] { return module_->is_init.load(); }, 100, 20000));
  Barrier();
  ClearRefreshes();
  size_t closed = 0;
  for (int round = 0; round < 4; ++round) {
    Open(round % 2 ? "ann" : "bob", "N", "private");
    Burst({Text("ann", 1, "r" + std::to_string(round) + "-1", 300 + round * 3, "a"),
           Text("bob", 1, "r" + std::to_string(round) + "-2", 301 + round * 3, "b"),
           Text("ann", 1, "r" + std::to_string(round) + "-3", 302 + round * 3, "c")});
    if (auto chat = Chat()) {
      chat->closeChat();
      ++closed;
    }
  }
  asker.request_stop();
  asker.join();
  // One list per burst and one per closed chat.
  EXPECT_EQ(Refreshes().size(), 4 + closed);
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(module_->users()->size(), 2u);
  EXPECT_TRUE(bridge_->errors().empty());
}

}  // namespace imm_chat_test
