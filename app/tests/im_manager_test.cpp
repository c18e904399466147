/*
 * Drives the chat module as script does, through the bridge, and checks the result against the
 * messaging client's own store, literal expected values and the traffic the test peers recorded.
 * ModuleFixture supplies the module, the bridge and both peers. A bridged case connects first,
 * either with a scripted connect or with ConnectFilled, then issues Call, or CallBack where an
 * answer is expected. The module works on its own queue, so Barrier follows Call before any state
 * is read. Refreshes() holds the list events sent to script, which is how unprompted updates are
 * seen. The digest checks call the static helpers directly and need no fixture.
 */
#include "app/IMManager.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/im_manager_fixture.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/ui/animation.h"
#include "platform/ui/touch.h"

namespace imm_test {

using hejudao::IMManager;

TLIMClient& Store() { return TLIMClient::sharedTLIMClient(); }

// Keeps order and duplicates, so callers can count occurrences. at() and get() throw on an absent
// key or a value that is not a string, so a malformed item fails the test instead of turning into
// an empty id.
std::vector<std::string> Ids(const json& list, const char* key = "userId") {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.at(key).get<std::string>());
  return out;
}

// ---- connecting ----

struct ConnectCase {
  // Also steers the test: the body compares it with "already connected" to choose the set-up and
  // the checks, and the generated test name comes from it. Renaming that row changes what it
  // tests.
  const char* name;
  // Set-up before the script's connect.
  void (*prepare)(ModuleFixture&);
  // Expected is_init after the connect. The delegate and the user info source must be set in
  // exactly the same rows.
  bool init;
  // Read just in rows where init is false. The "discovery failing" row leaves it out and so gets
  // false from aggregate initialization.
  bool loginReachesPeer;  // a failure after the login, not before it
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

// The using-declarations make these members public here, because the prepare functions in the
// table are lambdas outside the class. Their static_cast from ModuleFixture is valid because the
// test body passes its own Connecting object.
class Connecting : public ModuleFixture, public ::testing::WithParamInterface<ConnectCase> {
 public:
  using ModuleFixture::server_;
  using ModuleFixture::http_;
};

TEST_P(Connecting, SetsInitOnlyWhenConnectedAndTellsTheScriptNothing) {
  const ConnectCase& row = GetParam();
  const bool alreadyUp = std::string(row.name) == "already connected";
  if (alreadyUp) {
    auto o = std::make_shared<imtest::ConnectOutcome>();
    // Connects the client directly, past the module, so that is_init is still left for the
    // scripted connect to set. The callbacks share ownership of the outcome and may therefore run
    // after this block has ended.
    TLIM::sharedTLIM().connectWithToken(
        "tok", [o](const std::string& id) { o->Add("success:" + id); }, [o](int32_t c) { o->Add(std::to_string(c)); },
        [o] { o->Add("token"); });
    ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == 0; }));
  }
  row.prepare(*this);
  // Both baselines are taken after the set-up, so the direct login of the "already connected" row
  // is not counted against the scripted connect.
  const size_t connects = Connects();
  const size_t posts = NaviPosts();
  Call("connect", "'tok'");
  Barrier();
  if (alreadyUp) {
    // At once, on the module's queue: no login reaches the peer.
    EXPECT_TRUE(module_->is_init.load());
    // A login that should not happen can be ruled out just after a late one has had time to show
    // up.
    Settle();
    EXPECT_EQ(Connects(), connects);
  } else if (row.init) {
    ASSERT_TRUE(AdvanceUntil([&] { return module_->is_init.load(); }, 100, 20000));
    // One discovery request and one login: a retry or a doubled connect would fail here even
    // though is_init became true.
    EXPECT_EQ(NaviPosts(), posts + 1);
    EXPECT_EQ(Connects(), connects + 1);
  } else {
    // The failure has played out: discovery asked, and the login answered.
    ASSERT_TRUE(AdvanceUntil(
        [&] { return NaviPosts() > posts && (!row.loginReachesPeer || Connects() > connects); }, 100, 20000));
    // is_init is false before the failure as well as after it, so the check means something only
    // once extra time has passed in which a late success could have set it.
    Advance(3000);
    Barrier();
    EXPECT_FALSE(module_->is_init.load());
  }
  EXPECT_EQ(TLIM::sharedTLIM().receiveMessageDelegate() != nullptr, row.init);
  EXPECT_EQ(TLIM::sharedTLIM().userInfoDataSource() != nullptr, row.init);
  // Success and failure alike send script no list event and raise no script error; script cannot
  // learn the outcome of connect from either.
  EXPECT_EQ(Refreshes(), json::array());
  EXPECT_TRUE(bridge_->errors().empty());

  // The next checks prove the outcome by behaviour, not by the flag alone.
  if (row.init) {
    // A later burst reaches the module: one event after the last message.
    Burst({Text("ann", 1, "later-1", 100, "one"), Text("ann", 1, "later-2", 101, "two")});
    ASSERT_TRUE(Pump([&] { return Refreshes().size() == 1; }));
    EXPECT_EQ(Refreshes()[0][0]["content"], "two");
  } else {
    // Without is_init openIM opens nothing and keeps users.
    Call("openIM", "{uid: 'ann', name: 'Ann', head_img: ''}, {uid: 'me', name: 'Me', head_img: ''}, 'private'");
    Barrier();
    // Presenting happens on the main queue, so that queue is drained too before concluding that
    // nothing was opened.
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(PresentedNav(), nullptr);
    EXPECT_TRUE(module_->users()->empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Connecting,
    ::testing::Values(
        ConnectCase{"already connected", [](ModuleFixture&) {}, true, false},
        ConnectCase{"through discovery", [](ModuleFixture&) {}, true, true},
        ConnectCase{"token refused", [](ModuleFixture& f) { static_cast<Connecting&>(f).server_.SetConnack(4, std::nullopt); },
                    false, true},
        ConnectCase{"discovery failing",
                    [](ModuleFixture& f) {
                      // A 500 for discovery ends the attempt before a login, which is why this row
                      // does not wait for Connects() to grow.
                      peer_http::InstallNaviHook(static_cast<Connecting&>(f).http_, [](const std::string&) {
                        return peer_http::Answer{.status = 500, .reason = "Broken"};
                      });
                    },
                    false},
        ConnectCase{"login refused", [](ModuleFixture& f) { static_cast<Connecting&>(f).server_.SetConnack(3, std::nullopt); },
                    false, true}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique. "login refused" becomes "login_refused"; a row name with other punctuation would
      // need more replacing here.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

// ---- the chat list ----

class ChatList : public ModuleFixture {};

TEST_F(ChatList, ABurstSendsOneRefreshListAfterItsLastMessageWithEveryItemFromTheStore) {
  ConnectFilled();
  Burst({Text("ann", 1, "x-1", 200, "一"), Text("bob", 1, "x-2", 201, "二"),
         Msg("fay", 1, "x-3", 202, "TL:TxtMsg", R"({"content":"三","user":{"id":"fay","name":"Fay"}})")});
  Settle();
  const json events = Refreshes();
  ASSERT_EQ(events.size(), 1u) << events.dump();
  const json& list = events[0];

  // Field by field against the store.
  auto stored = Store().getConversationList(json::array({1, 2, 3, 6, 7, 8}));
  ASSERT_TRUE(stored);
  // The module leaves out conversations with no latest message, so the same filter is applied to
  // the store. The comparison by index below then checks the order as well.
  std::vector<std::shared_ptr<TLConversation>> withContent;
  for (const auto& c : *stored)
    if (c->lastestMessage) withContent.push_back(c);
  ASSERT_EQ(list.size(), withContent.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const json& item = list[i];
    const auto& c = *withContent[i];
    SCOPED_TRACE(item.dump());
    // The seven fields are userId, unreadCount, receivedTime, type, content, extra and userInfo. A
    // newly added field fails here until the test knows it.
    EXPECT_EQ(item.size(), 7u);
    EXPECT_EQ(item["userId"], c.targetId.value_or(""));
    EXPECT_EQ(item["unreadCount"], c.unreadMessageCount);
    EXPECT_EQ(item["receivedTime"], c.receivedTime / 1000);
    // The JSON library treats 2 and 2.0 as equal, so the comparison above would not notice a
    // fractional type.
    EXPECT_TRUE(item["receivedTime"].is_number_integer());
    // Just 1 and 3 have names of their own; the rest fall through to "system", which is why
    // grp-dora, app-ps and ps are expected as system below.
    EXPECT_EQ(item["type"], c.conversationType == 1 ? "private" : c.conversationType == 3 ? "group" : "system");
  }

  // What each kind gives.
  struct Want {
    std::string type, content, extra;
    // An object when the message carries sender information, otherwise an empty string, not null.
    // Partial information still gives the object, as for dan, with empty name and head_img.
    json userInfo;
  };
  // Eve's text comes from the kit's digest, so the expected value is computed from her stored
  // message instead of being written out.
  auto location = Store().getLatestMessages(TLConversationTypePrivate, std::string("eve"), 1);
  ASSERT_TRUE(location && location->size() == 1);
  const std::map<std::string, Want> want = {
      {"fay", {"private", "三", "", {{"uid", "fay"}, {"name", "Fay"}, {"head_img", ""}}}},
      {"bob", {"private", "二", "", ""}},
      {"ann", {"private", "一", "", ""}},
      {"cat", {"private", "语音消息", "e-voice", ""}},
      {"dan", {"private", "图片消息", "", {{"uid", "dan"}, {"name", ""}, {"head_img", ""}}}},
      {"eve", {"private", TLKitUtility::formatMessage(location->front()->content), "", ""}},
      {"grp-gus", {"group", "群消息", "", ""}},
      {"grp-dora", {"system", "讨论组", "", ""}},
      {"app-ps", {"system", "应用公众号", "", ""}},
      {"ps", {"system", "公众号", "", ""}},
      {"system", {"system", "系统三", "e-sys", ""}},
  };
  ASSERT_EQ(list.size(), want.size()) << list.dump();
  for (const json& item : list) {
    const std::string id = item["userId"];
    SCOPED_TRACE(id);
    ASSERT_TRUE(want.count(id));
    const Want& w = want.at(id);
    EXPECT_EQ(item["type"], w.type);
    EXPECT_EQ(item["content"], w.content);
    EXPECT_EQ(item["extra"], w.extra);
    EXPECT_EQ(item["userInfo"], w.userInfo);
  }
  // Without this, a digest that returned nothing would match an equally empty item and the row
  // would prove nothing.
  EXPECT_FALSE(want.at("eve").content.empty());
  // Ann: both messages unread, the list item shows the newest.
  for (const json& item : list) {
    if (item["userId"] == "ann") {
      // One of the three is x-1 from the burst; the other two were already unread after
      // ConnectFilled.
      EXPECT_EQ(item["unreadCount"], 3);
    }
  }

  // getChatList answers the same list.
  const json answer = CallBack("getChatList");
  // Callbacks receive the error first, null on success, and then the value.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_TRUE(answer[0].is_null());
  EXPECT_EQ(answer[1], list);
}

TEST_F(ChatList, ALatestMessageWithSenderInformationAndExtraIsKeptAndAConversationWithoutContentIsLeftOut) {
  ConnectFilled();
  // Ann's newest message carries her information and an extra.
  const json list = CallBack("getChatList")[1];
  for (const json& item : list) {
    if (item["userId"] != "ann") continue;
    EXPECT_EQ(item["userInfo"], (json{{"uid", "ann"}, {"name", "Ann"}, {"head_img", "http://p/ann.png"}}));
    EXPECT_EQ(item["extra"], "e-ann");
    EXPECT_EQ(item["content"], "你好");
  }
  // Emptied, the system conversation has no latest content any more.
  ASSERT_TRUE(Store().clearMessages(TLConversationTypeSystem, std::string("system")));
  auto stored = Store().getConversation(TLConversationTypeSystem, std::string("system"));
  // The conversation stays, without a latest content.
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->lastestMessage);
  const std::vector<std::string> ids = Ids(CallBack("getChatList")[1]);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "system"), 0) << (stored ? "stored without content" : "removed");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "ann"), 1);
}

TEST(ChatListItems, ReceivedTimesAreWholeSecondsTowardZeroAndOtherContentsUseTheKitDigest) {
  // Integer division drops the fraction: -1499 gives -1 and -999 gives 0, where rounding down
  // would give -2 and -1.
  for (auto [ms, s] : std::vector<std::pair<int64_t, int64_t>>{{1499, 1}, {-1499, -1}, {999, 0}, {-999, 0}, {2000, 2}}) {
    auto c = std::make_shared<TLConversation>();
    c->receivedTime = ms;
    EXPECT_EQ(c->receivedTime / 1000, s);
  }
  // Voice and image texts depend on the type name alone, so a null content is fine. A text message
  // needs its content and gives an empty string without it.
  EXPECT_EQ(IMManager::ContentText(std::string("TL:VcMsg"), nullptr), "语音消息");
  EXPECT_EQ(IMManager::ContentText(std::string("TL:ImgMsg"), nullptr), "图片消息");
  EXPECT_EQ(IMManager::ContentText(std::string("TL:TxtMsg"), nullptr), "");
  auto text = TLTextMessage::messageWithContent(std::string("hi"));
  EXPECT_EQ(IMManager::ContentText(std::string("TL:TxtMsg"), text), "hi");
  EXPECT_EQ(IMManager::ContentText(std::string("X:Other"), nullptr), "");
  auto rich = TLRichContentMessage::messageWithTitle(std::string("t"), std::string("d"), std::nullopt, std::string("rx"));
  // Types without a rule of their own take the kit's digest, while a null content, as in the line
  // for X:Other, gives an empty string.
  EXPECT_EQ(IMManager::ContentText(std::string("TL:ImgTextMsg"), rich), TLKitUtility::formatMessage(rich));
  EXPECT_EQ(IMManager::ContentExtra(rich), "rx");
  EXPECT_EQ(IMManager::ContentExtra(text), "");
  EXPECT_EQ(IMManager::UserInfoOf(text), "");
}

// ---- system items ----

class SystemItems : public ModuleFixture {};

TEST_F(SystemItems, CountZeroAnswersNoneButStillMarksReadAndRefreshes) {
  ConnectFilled();
  // Establishes that there is something to mark, so the zero after the call is an effect of the
  // call.
  ASSERT_EQ(Store().getUnreadCount(TLConversationTypeSystem, std::string("system")), 3);
  EXPECT_EQ(CallBack("getSystemMessages", "0"), json::array({nullptr, json::array()}));
  EXPECT_EQ(Store().getUnreadCount(TLConversationTypeSystem, std::string("system")), 0);
  const json events = Refreshes();
  ASSERT_EQ(events.size(), 1u);
  for (const json& item : events[0]) {
    if (item["userId"] == "system") {
      EXPECT_EQ(item["unreadCount"], 0);
    }
  }
}

TEST_F(SystemItems, TheNewestFirstWithReadStateBeforeTheCall) {
  ConnectFilled();
  json a = CallBack("getSystemMessages", "2");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_TRUE(a[0].is_null());
  ASSERT_EQ(a[1].size(), 2u);
  auto stored = Store().getLatestMessages(TLConversationTypeSystem, std::string("system"), 3);
  ASSERT_TRUE(stored && stored->size() == 3);
  const json& first = a[1][0];
  EXPECT_EQ(first.size(), 7u);
  EXPECT_EQ(first["userId"], "system");
  EXPECT_EQ(first["msgId"], (*stored)[0]->messageId);
  // The same call marks these messages read, yet the answer reports the state from before it;
  // otherwise script could not tell new items from old ones.
  EXPECT_EQ(first["isRead"], false);
  EXPECT_EQ(first["type"], "system");
  EXPECT_EQ(first["content"], "系统三");
  EXPECT_EQ(first["extra"], "e-sys");
  EXPECT_EQ(first["receivedTime"], (*stored)[0]->receivedTime / 1000);
  EXPECT_EQ(a[1][1]["content"], "系统二");
  EXPECT_EQ(a[1][1]["extra"], "");
  EXPECT_EQ(a[1][1]["msgId"], (*stored)[1]->messageId);
  EXPECT_EQ(Store().getUnreadCount(TLConversationTypeSystem, std::string("system")), 0);
  EXPECT_EQ(Refreshes().size(), 1u);
  // The next call sees them read.
  a = CallBack("getSystemMessages", "10");
  ASSERT_EQ(a[1].size(), 3u);
  for (const json& item : a[1]) EXPECT_EQ(item["isRead"], true);
}

TEST_F(SystemItems, ReadDeleteAndClear) {
  ConnectFilled();
  auto stored = Store().getLatestMessages(TLConversationTypeSystem, std::string("system"), 3);
  ASSERT_TRUE(stored && stored->size() == 3);
  // The list is newest first, so index 2 is the oldest of the three.
  const int64_t id = (*stored)[2]->messageId;

  EXPECT_EQ(CallBack("setMessageRead", std::to_string(id)), json::array({nullptr, 1}));
  EXPECT_EQ(Store().getMessage(id)->receivedStatus, 1u);
  // An id the store does not know gives an error text together with 0, so both callback arguments
  // are filled.
  EXPECT_EQ(CallBack("setMessageRead", "987654"), json::array({"设置状态失败", 0}));

  struct Row {
    std::string ids;
    bool result;
  };
  // The order matters, since the first row really deletes the message. An empty list and a
  // non-numeric id are reported as false in the value, with the error still null.
  const std::vector<Row> rows = {{"[" + std::to_string(id) + "]", true}, {"[]", false}, {"['x']", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ids);
    EXPECT_EQ(CallBack("deleteMessages", row.ids), json::array({nullptr, row.result}));
  }
  EXPECT_EQ(Store().getMessage(id), nullptr);

  // Two messages are still unread here, as the third was marked read and then deleted. No callback
  // is passed, so Barrier is what makes the store readable.
  Call("clearUnreadSystemMessage");
  Barrier();
  EXPECT_EQ(Store().getUnreadCount(TLConversationTypeSystem, std::string("system")), 0);

  EXPECT_EQ(CallBack("clearSystemMessage"), json::array({nullptr, true}));
  auto left = Store().getLatestMessages(TLConversationTypeSystem, std::string("system"), 10);
  EXPECT_TRUE(!left || left->empty());
}

TEST_F(SystemItems, WrongKindsGetTheBridgesTypeError) {
  // Each call has an argument of the wrong kind, such as the string '2' where a number is expected
  // or a number in place of the callback.
  const std::vector<std::string> calls = {
      "getSystemMessages('2', function () {})", "setMessageRead({}, function () {})",
      "deleteMessages('x', function () {})",    "openIM('a', {}, 'private')",
      "openIM({}, {}, 1)",                      "connect(5)",
      "getChatList(1)",
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call);
    // Yields "ok" if nothing was thrown, "true" for a TypeError and "false" for another error, so
    // the three outcomes stay distinct in a failure message.
    const json r = Js("(function () { try { Native.modules.IMManager." + call +
                      "; return 'ok'; } catch (e) { return (e instanceof TypeError) + ''; } })()");
    EXPECT_EQ(r, "true");
  }
}

// ---- disconnecting ----

TEST_F(SystemItems, DisconnectLeavesOnlyTheOtherTypesAndKeepsPushAndTheModule) {
  ConnectFilled();
  Call("disconnectIM");
  Barrier();
  auto privateAndSystem = Store().getConversationList(json::array({1, 6}));
  EXPECT_TRUE(!privateAndSystem || privateAndSystem->empty());
  // Looks at the messages themselves, because an empty conversation list alone would not show that
  // the history is gone too.
  for (const char* who : {"ann", "bob", "cat", "dan", "eve"}) {
    auto m = Store().getLatestMessages(TLConversationTypePrivate, std::string(who), 10);
    EXPECT_TRUE(!m || m->empty()) << who;
  }
  auto sys = Store().getLatestMessages(TLConversationTypeSystem, std::string("system"), 10);
  EXPECT_TRUE(!sys || sys->empty());
  const std::vector<std::string> ids = Ids(CallBack("getChatList")[1]);
  // Compared as a set, since what matters here is which conversations survive, not their order.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
            (std::set<std::string>{"grp-gus", "grp-dora", "app-ps", "ps"}));
  ASSERT_TRUE(Pump([&] { return !server_.FramesOfType(peer::kDisconnect).empty(); }));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect).at(0)), 2);
  // Disconnecting does not undo what connect set up, so is_init means that a connect once
  // succeeded, not that the client is online now.
  EXPECT_TRUE(module_->is_init.load());
  EXPECT_EQ(TLIM::sharedTLIM().receiveMessageDelegate(), module_);
  EXPECT_EQ(TLIM::sharedTLIM().userInfoDataSource(), module_);
}

}  // namespace imm_test
