// Receiving through the client and the local queries of the store.
#include <gtest/gtest.h>

#include <algorithm>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/core/message_store.h"
#include "platform/foundation/notification_center.h"

namespace imtest {
namespace {

// Exercises a client against a test peer: what arrives is checked at the receive delegate, in the
// message store and in posted notifications, and the local queries are checked against messages
// saved directly. The delegate and the notification observer record under a mutex and hand out
// copies, because callbacks may run on another thread while the test thread pumps. The connected
// fixture initialises, connects and then registers its delegate; the last test stops after
// initialising, so the core has no user store to clear. Pushed messages need a pump before they
// can be asserted, while records handed straight to the listener are delivered before the call
// returns.
struct Delivery {
  std::shared_ptr<TLMessage> message;
  int32_t left;
  void* object;
  std::string thread;
};

struct Received : TLIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<TLMessage>& m, int32_t left, void* object) override {
    std::lock_guard<std::mutex> g(mu);
    // The thread name has to be taken inside the callback; by the time a test looks at the list,
    // the delivering thread can no longer be told.
    list.push_back({m, left, object, ThreadName()});
  }
  // Answers a copy, so a test can walk the list without holding the lock while further deliveries
  // are appended.
  std::vector<Delivery> List() {
    std::lock_guard<std::mutex> g(mu);
    return list;
  }
  std::mutex mu;
  std::vector<Delivery> list;
};

struct Posted {
  // The observer captures this, so the object has to stay where it is for as long as the token is
  // registered. Declare it before the action under test, or the notification is missed.
  explicit Posted(const std::string& name) {
    token = plat::foundation::NotificationCenter::Default().AddObserver(
        name, nullptr, [this](const plat::foundation::Notification& n) {
          std::lock_guard<std::mutex> g(mu);
          infos.push_back(n.user_info);
        });
  }
  // The destructor body runs before the members are destroyed, so the observer is removed while
  // the mutex and the list it uses still exist.
  ~Posted() { plat::foundation::NotificationCenter::Default().RemoveObserver(token); }
  std::vector<nlohmann::json> Infos() {
    std::lock_guard<std::mutex> g(mu);
    return infos;
  }
  plat::foundation::NotificationCenter::Token token;
  std::mutex mu;
  std::vector<nlohmann::json> infos;
};

// An application-defined content type whose persistence flag is STATUS. Once registered, its
// messages are expected to reach the delegate without a message UID.
class StatusContent : public TLStatusMessage {
  TL_CONTENT_CLASS(StatusContent, "TL:UdfStatus", MessagePersistent_STATUS)
};

// Logs one word per call in call order. It has no lock, so the calls have to come on the thread
// that reads the log.
struct WatchLog : TLWatchKitStatusDelegate {
  void notifyWatchKitDeleteMessages(const nlohmann::json&) override { calls.push_back("delete"); }
  void notifyWatchKitClearMessages(int32_t, const std::string&) override { calls.push_back("clear"); }
  void notifyWatchKitClearUnReadStatus(int32_t, const std::string&) override { calls.push_back("unread"); }
  void notifyWatchKitClearConversations(const nlohmann::json&) override { calls.push_back("conversations"); }
  std::vector<std::string> calls;
};

class Receiving : public FreshClient<ClientFixture> {
 protected:
  void SetUp() override {
    FreshClient::SetUp();
    Init();
    ConnectAndWait();
    // The address of context_ serves as an opaque token: its value is unused, and a delivery has
    // to hand the same pointer back.
    Client().setReceiveMessageDelegate(received_, &context_);
  }
  // An own sent message in the store.
  int64_t SaveOwn(const std::string& target, const std::string& text) {
    // Virtual time stands still by itself, so each save first moves it 50 ms to give successive
    // messages different sent times.
    vt_.Advance(50);
    // The text is pasted into the JSON unescaped, so callers must pass it without quotes or
    // backslashes. The last argument carries 30 in its upper 32 bits, which is the sent status
    // read back until a receipt changes it.
    return Teluma::SaveMessage(target.c_str(), 1, "TL:TxtMsg", "me", ("{\"content\":\"" + text + "\"}").c_str(), "",
                               "", 0, uint64_t{30} << 32);
  }
  int SentStatus(int64_t id) {
    Teluma::MessageRecord r;
    Teluma::GetMessage(id, &r);
    return r.sent_status;
  }
  // Builds a record for handing straight to the listener, without the peer or the socket. The
  // target d-1 has to match the id under which the discussion test stores its discussion.
  Teluma::MessageRecord Record(const std::string& object, const std::string& content) {
    Teluma::MessageRecord r;
    r.target_id = "d-1";
    r.sender_user_id = "boss";
    r.object_name = object;
    r.content = content;
    r.message_uid = "uid-9";
    r.conversation_type = 2;
    r.direction = true;
    return r;
  }

  std::shared_ptr<Received> received_ = std::make_shared<Received>();
  int context_ = 0;
};

TEST_F(Receiving, PushedMessagesReachTheDelegateOnTheSocketThreadTypingNever) {
  std::mutex mu;
  std::vector<std::string> typing, passed;
  Client().hooks().insertOrUpdateTypingStatus = [&](const std::shared_ptr<TLMessage>& m) {
    std::lock_guard<std::mutex> g(mu);
    typing.push_back(m->objectName.value_or(""));
  };
  Client().hooks().updateForReceiveMessage = [&](const std::shared_ptr<TLMessage>& m) {
    std::lock_guard<std::mutex> g(mu);
    passed.push_back(m->objectName.value_or(""));
  };
  Push("ann", 1, "u-1", kStart + 1000, "TL:TxtMsg", R"({"content":"hi"})");
  // The typing status goes between two texts: once the second text has arrived, its absence from
  // the delegate's list is a result and not a matter of timing.
  Push("ann", 1, "", kStart + 2000, "TL:TypSts", R"({"typingContentType":"TL:TxtMsg"})");
  Push("ann", 1, "u-3", kStart + 3000, "TL:TxtMsg", R"({"content":"second"})");
  ASSERT_TRUE(Pump([&] { return received_->List().size() == 2; }));
  auto list = received_->List();
  for (const auto& d : list) {
    EXPECT_EQ(d.thread, "other");
    EXPECT_EQ(d.object, &context_);
    EXPECT_EQ(d.left, 0);
  }
  auto text = std::dynamic_pointer_cast<TLTextMessage>(list[0].message->content);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content.value_or(""), "hi");
  EXPECT_EQ(list[0].message->messageUId.value_or(""), "u-1");
  EXPECT_EQ(list[0].message->messageDirection, TLMessageDirectionReceive);
  EXPECT_EQ(list[1].message->messageUId.value_or(""), "u-3");
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(typing, (std::vector<std::string>{"TL:TypSts"}));
  EXPECT_EQ(passed, (std::vector<std::string>{"TL:TxtMsg", "TL:TxtMsg"}));
}

TEST_F(Receiving, AReadReceiptMarksOwnMessagesReadAndStillReachesTheDelegate) {
  // Send times are the clock less the server's offset, and every answer with
  // a server time resets that offset: the expectations follow the stored
  // times, not the order of saving.
  ASSERT_TRUE(Pump([&] { return Quiet(); }));
  Settle();
  auto timeOf = [](int64_t id) {
    Teluma::MessageRecord r;
    EXPECT_TRUE(Teluma::GetMessage(id, &r));
    return r.sent_time;
  };
  const int64_t first = SaveOwn("ann", "a");
  const int64_t second = SaveOwn("ann", "b");
  const int64_t other = SaveOwn("bob", "c");
  const int64_t later = SaveOwn("ann", "d");
  // Either message may carry the later time, so the larger one is used. With stored times 1050 and
  // 1020 the receipt says 1050 and covers both.
  const int64_t upTo = std::max(timeOf(first), timeOf(second));
  Posted posted(kTLLibDispatchReadReceiptNotification);

  // Type 2 only reaches the delegate.
  Push("ann", 1, "r-0", kStart + 5000, "TL:ReadNtf",
       R"({"lastMessageSendTime":)" + std::to_string(upTo + 10) + R"(,"type":2})");
  // This receipt's time is 10 ms past both messages, so their staying at 30 shows that the type
  // decides, not the time.
  ASSERT_TRUE(Pump([&] { return received_->List().size() == 1; }));
  EXPECT_TRUE(posted.Infos().empty());
  EXPECT_EQ(SentStatus(first), 30);
  EXPECT_EQ(SentStatus(second), 30);

  Push("ann", 1, "r-1", kStart + 6000, "TL:ReadNtf",
       R"({"lastMessageSendTime":)" + std::to_string(upTo) + R"(,"type":1})");
  ASSERT_TRUE(Pump([&] { return received_->List().size() == 2; }));
  EXPECT_EQ(SentStatus(first), 50);
  EXPECT_EQ(SentStatus(second), 50);
  EXPECT_EQ(SentStatus(other), 30);  // another conversation
  // Saved last does not guarantee the latest time: if the offset moved in between, this message
  // can fall at or before upTo and is then marked as well.
  EXPECT_EQ(SentStatus(later), timeOf(later) <= upTo ? 50 : 30);
  ASSERT_EQ(posted.Infos().size(), 1u);
  EXPECT_EQ(posted.Infos()[0], (nlohmann::json{{"cType", 1}, {"messageTime", upTo}, {"tId", "ann"}}));
}

TEST_F(Receiving, ConsumersContentsAndDiscussionNotices) {
  struct Interceptor : TLRealTimeLocationReceiveMessageDelegate {
    // Answering true consumes the message, so the delegate must not see it.
    bool onReceived(const std::shared_ptr<TLMessage>& m) override { return m->objectName == "TL:CmdMsg"; }
  };
  Client().receiveListener().setInterceptor(std::make_shared<Interceptor>());
  auto& listener = Client().receiveListener();
  auto cmd = Record("TL:CmdMsg", R"({"name":"n"})");
  listener.OnReceived(&cmd, 0, false);
  EXPECT_TRUE(received_->List().empty());

  auto plain = Record("", R"({"x":1})");
  // With an empty object name the content falls back to the base class and is still delivered,
  // with the 3 passed through as the number left.
  listener.OnReceived(&plain, 3, false);
  auto status = Record("TL:UdfStatus", "{}");
  Client().registerMessageType(TLClassOf<StatusContent>());
  listener.OnReceived(&status, 0, false);
  auto list = received_->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].message->content->contentClass(), TLClassOf<TLMessageContent>());
  EXPECT_EQ(list[0].left, 3);
  EXPECT_EQ(list[0].message->messageUId.value_or(""), "uid-9");
  // The record did carry uid-9, as the plain one above did; for the status type it is dropped.
  EXPECT_FALSE(list[1].message->messageUId);

  // Members removed by another user: each named id leaves the stored list.
  Teluma::DiscussionRecord d;
  d.name = "talk";
  d.creator_id = "boss";
  d.member_ids = "me\nu2\nu3\nu4";
  Teluma::CMessageStore::Instance().SaveDiscussion("d-1", d, 4, false);
  auto removed = Record("TL:DizNtf", R"({"type":4,"operator":"boss","extension":"u2,,u3"})");
  // The notice separates ids by commas, the store by newlines. From me, u2, u3, u4 the extension
  // "u2,,u3" leaves me and u4; the empty entry between the commas removes nothing.
  listener.OnReceived(&removed, 0, false);
  Teluma::DiscussionRecord stored;
  ASSERT_TRUE(Pump([&] {
    return Teluma::LoadDiscussion("d-1", &stored) && stored.member_ids == "me\nu4";
  }));
  // By the current user: none removed.
  auto own = Record("TL:DizNtf", R"({"type":4,"operator":"me","extension":"u4"})");
  listener.OnReceived(&own, 0, false);
  auto renamed = Record("TL:DizNtf", R"({"type":3,"operator":"boss","extension":"new name"})");
  // The rename also serves as a marker: it is handed over after the user's own notice, so when the
  // new name is stored, u4 still being a member is a settled result.
  listener.OnReceived(&renamed, 0, false);
  ASSERT_TRUE(Pump([&] { return Teluma::LoadDiscussion("d-1", &stored) && stored.name == "new name"; }));
  EXPECT_EQ(stored.member_ids, "me\nu4");
}

TEST_F(Receiving, LocalQueriesPageHistoryAndCheckTheirArguments) {
  // An answer landing between saves moves the sent times back (see the read
  // receipt case): let the after-connect answers land first.
  ASSERT_TRUE(Pump([&] { return Quiet(); }));
  Settle();
  for (int i = 0; i < 25; ++i) SaveOwn("ann", "m" + std::to_string(i));
  SaveOwn("ben", "x");
  // The newest message comes first: 20 of m0 to m24 run from m24 down to m5.
  auto latest = Client().getLatestMessages(TLConversationTypePrivate, std::string("ann"), 20);
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->size(), 20u);
  EXPECT_EQ(std::dynamic_pointer_cast<TLTextMessage>(latest->front()->content)->content.value_or(""), "m24");
  EXPECT_EQ(std::dynamic_pointer_cast<TLTextMessage>(latest->back()->content)->content.value_or(""), "m5");
  // The given id is an exclusive bound: starting from m5 leaves m4 to m0, five messages. An
  // inclusive one would give six.
  auto older = Client().getHistoryMessages(TLConversationTypePrivate, std::string("ann"), latest->back()->messageId, 20);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->size(), 5u);

  // A record whose content is not UTF-8 is left out.
  vt_.Advance(1);
  Teluma::SaveMessage("ann", 1, "TL:TxtMsg", "me", "{\"content\":\"\xff\xfe\"}", "", "", 0, uint64_t{30} << 32);
  auto page = Client().getLatestMessages(TLConversationTypePrivate, std::string("ann"), 3);
  ASSERT_TRUE(page);
  // The limit of 3 counts stored rows: the undecodable one, m24 and m23 are fetched and two
  // remain. A short page therefore does not mean the history has ended.
  EXPECT_EQ(page->size(), 2u);

  // The conversation list in the core's order, latest contents decoded.
  auto conversations = Client().getConversationList(nlohmann::json::array({1}));
  ASSERT_TRUE(conversations);
  Teluma::ConversationRecord* records = nullptr;
  int count = 0;
  int types[] = {1};
  Teluma::GetConversationList(types, 1, &records, &count);
  ASSERT_EQ(conversations->size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ((*conversations)[i]->targetId.value_or(""), records[i].target_id);
  // The core allocates the array and the caller owns it, so it is released here after the last
  // comparison.
  delete[] records;
  auto ben = Client().getConversation(TLConversationTypePrivate, std::string("ben"));
  ASSERT_TRUE(ben);
  EXPECT_TRUE(std::dynamic_pointer_cast<TLTextMessage>(ben->lastestMessage));

  // Argument checks answer nothing, NO or 0 and tell the observer nothing.
  auto watch = std::make_shared<WatchLog>();
  TLConnectionStatusReporter::shared().setWatchKitStatusDelegate(watch);
  // Two ways of having no text, no value and an empty string; the checks below use both.
  const TLText none, empty = std::string();
  const auto P = TLConversationTypePrivate;
  // One element of the wrong type refuses the whole array, although the 1 beside it is valid.
  EXPECT_FALSE(Client().getConversationList(nlohmann::json::array({1, "2"})));
  EXPECT_FALSE(Client().getConversationList(nlohmann::json::array()));
  EXPECT_FALSE(Client().getConversation(P, empty));
  EXPECT_FALSE(Client().removeConversation(P, none));
  EXPECT_FALSE(Client().setConversationToTop(P, empty, true));
  EXPECT_EQ(Client().getUnreadCount(P, empty), 0);
  EXPECT_EQ(Client().getUnreadCount(nlohmann::json::array({"1"})), 0);
  EXPECT_FALSE(Client().getLatestMessages(P, std::string("ann"), 0));
  EXPECT_FALSE(Client().getHistoryMessages(P, std::string("ann"), -2, 5));
  EXPECT_FALSE(Client().getHistoryMessages(P, empty, -1, 5));
  EXPECT_FALSE(Client().deleteMessages(nlohmann::json::array({1, "x"})));
  EXPECT_FALSE(Client().clearMessages(P, empty));
  EXPECT_FALSE(Client().clearMessagesUnreadStatus(P, none));
  EXPECT_FALSE(Client().clearConversations(nlohmann::json::array({"1"})));
  EXPECT_FALSE(Client().setMessageExtra(0, std::string("x")));
  // The id belongs to a real message, so the refusal comes from the empty text alone.
  EXPECT_FALSE(Client().setMessageExtra(latest->front()->messageId, empty));
  EXPECT_FALSE(Client().setMessageReceivedStatus(-1, 1));
  EXPECT_FALSE(Client().setMessageSentStatus(0, TLSentStatusRead));
  EXPECT_FALSE(Client().saveTextMessageDraft(P, empty, std::string("d")));
  EXPECT_TRUE(watch->calls.empty());

  // Drafts: no draft answers nothing; saving no text clears.
  EXPECT_FALSE(Client().getTextMessageDraft(P, std::string("ann")));
  EXPECT_TRUE(Client().saveTextMessageDraft(P, std::string("ann"), std::string("draft")));
  EXPECT_EQ(Client().getTextMessageDraft(P, std::string("ann")).value_or(""), "draft");
  // A missing value is refused as a target but accepted as the draft text, where it removes the
  // stored draft.
  EXPECT_TRUE(Client().saveTextMessageDraft(P, std::string("ann"), none));
  EXPECT_FALSE(Client().getTextMessageDraft(P, std::string("ann")));

  // Clearing posts only on YES and tells the observer always.
  Posted cleared(KNotificationclearTheConversationMessages);
  EXPECT_TRUE(Client().clearMessages(P, std::string("ann")));
  ASSERT_EQ(cleared.Infos().size(), 1u);
  EXPECT_EQ(cleared.Infos()[0], (nlohmann::json{{"conversationType", 1}, {"targetId", "ann"}}));
  EXPECT_EQ(watch->calls, (std::vector<std::string>{"clear"}));
  // The id is that of m24, from the conversation just cleared; the answer is still YES and the
  // observer is told.
  EXPECT_TRUE(Client().deleteMessages(nlohmann::json::array({latest->front()->messageId})));
  EXPECT_EQ(watch->calls.back(), "delete");
}

using Unconnected = FreshClient<ClientFixture>;

TEST_F(Unconnected, AClearRefusedByTheCorePostsNothingButTellsTheObserver) {
  Init();  // no user store is open before a connect
  auto watch = std::make_shared<WatchLog>();
  TLConnectionStatusReporter::shared().setWatchKitStatusDelegate(watch);
  Posted cleared(KNotificationclearTheConversationMessages);
  // The arguments are valid, so the refusal comes from the core and not from the argument checks.
  // That is why the observer still hears "clear", whereas a call refused for its arguments tells
  // it nothing.
  EXPECT_FALSE(Client().clearMessages(TLConversationTypePrivate, std::string("ann")));
  EXPECT_TRUE(cleared.Infos().empty());
  EXPECT_EQ(watch->calls, (std::vector<std::string>{"clear"}));
}

}  // namespace
}  // namespace imtest
