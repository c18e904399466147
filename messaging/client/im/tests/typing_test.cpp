// The typing-status service through the client: throttled sending, incoming
// statuses tracked per user with their expiry on virtual time.
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/tests/sending_fixture.h"

namespace imtest {
namespace {

// Checks both directions of the typing service: how often a status leaves for a conversation, and
// when another user's status begins and ends. Pushed messages reach the service through the
// client, and TypingLog keeps each report together with its thread. The service works on its own
// queue, so the helpers send or push a marker message and drain that queue before a test counts
// anything. Time is virtual, which lets the tests step right up to the six-second limit. The
// service is shared between tests and is reset around each one.
struct TypingReport {
  std::string target;
  std::optional<std::vector<std::pair<std::string, std::string>>> users;
  std::string thread;
};

struct TypingLog : TLTypingStatusDelegate {
  void onTypingStatusChanged(uint32_t, const std::string& targetId, const TLTypingStatusList& status) override {
    TypingReport r{targetId, std::nullopt, ThreadName()};
    if (status) {
      // users stays empty-handed (nullopt) when the service passes no list, which is how the end
      // of typing is told apart from a list with no entries.
      r.users.emplace();
      for (const auto& u : *status) r.users->emplace_back(u.userId, u.contentType);
    }
    std::lock_guard<std::mutex> g(mu);
    list.push_back(r);
  }
  std::vector<TypingReport> List() {
    std::lock_guard<std::mutex> g(mu);
    return list;
  }
  std::mutex mu;
  std::vector<TypingReport> list;
};

// Notes the uid of each received message, so PushAndSettle can tell when its marker has come
// through.
struct Delivered : TLIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<TLMessage>& m, int32_t, void*) override {
    std::lock_guard<std::mutex> g(mu);
    uids.push_back(m->messageUId.value_or(""));
  }
  bool Has(const std::string& uid) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
  }
  std::mutex mu;
  std::vector<std::string> uids;
};

class Typing : public FreshClient<SendingFixture> {
 protected:
  void SetUp() override {
    FreshClient::SetUp();
    // The shared service keeps its state from one test to the next. It is reset once the client is
    // up and before the delegates are set, so a report can only come from this test.
    Service().resetForTesting();
    Client().setTLTypingStatusDelegate(log_);
    Client().setReceiveMessageDelegate(delivered_, nullptr);
  }
  void TearDown() override {
    // Drops tracked users and throttling before the client goes away, so nothing carries over to
    // the next test.
    Service().resetForTesting();
    SendingFixture::TearDown();
  }
  static TLTypingStatusService& Service() { return TLTypingStatusService::sharedService(); }

  // Typing statuses sent to target, counted once every earlier send is out:
  // a text sent afterwards leaves after them.
  size_t TypingSent(const std::string& target) {
    // Lets statuses still on the typing queue be handed to the client first. Otherwise the marker
    // could leave ahead of them and the count would come out too low.
    Service().typingStatusQueue()->Sync([] {});
    SendLog marker;
    Client().sendMessage(TLConversationTypePrivate, target, TLTextMessage::messageWithContent("m"), std::nullopt,
                         marker.Success(), marker.Error());
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(Pump([&] { return marker.Ended(); }));
    // The marker is a text and goes out on ppMsgP, so it is not part of this count.
    return Published("ppMsgS", target).size();
  }
  // Pushes one message and waits until the service has taken it: a later
  // message from elsewhere reaching the delegate follows it through the socket
  // thread, then the typing queue is drained.
  void PushAndSettle(const std::string& from, const std::string& object, const std::string& content,
                     const std::string& uid = "") {
    // The store keeps one message per sender and moment: each gets its own.
    const int64_t at = kStart + 10 * ++markers_;
    Push(from, 1, uid, at, object, content);
    // The counter makes each marker uid unique, so Has cannot be satisfied by an earlier push.
    const std::string marker = "mark-" + std::to_string(markers_);
    Push("marker", 1, marker, at, "TL:TxtMsg", R"({"content":"x"})");
    ASSERT_TRUE(Pump([&] { return delivered_->Has(marker); }));
    Service().typingStatusQueue()->Sync([] {});
    Flush();
  }
  // An incoming status as the service sees it, pushed without a uid and fully handled on return.
  void TypingFrom(const std::string& from) {
    PushAndSettle(from, "TL:TypSts", R"({"typingContentType":"TL:TxtMsg"})");
  }

  std::shared_ptr<TypingLog> log_ = std::make_shared<TypingLog>();
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  int markers_ = 0;
};

// Covers a gap below, above and exactly at the limit. At 6000 ms the second status is still held
// back, so the gap has to be longer than six seconds.
TEST_F(Typing, OneStatusGoesOutPerConversationInSixSeconds) {
  struct Row {
    int64_t gapMs;
    size_t sent;
  };
  for (const Row& row : {Row{5000, 1}, Row{7000, 2}, Row{6000, 1}}) {
    // A target for each gap, because throttling is kept per conversation and an earlier row would
    // otherwise affect the next.
    const std::string target = "gap-" + std::to_string(row.gapMs);
    SCOPED_TRACE(target);
    Client().sendTypingStatus(TLConversationTypePrivate, target, "TL:TxtMsg");
    // The first status has to be taken at the present time. Moving the clock while it was still
    // queued would shorten the gap.
    Service().typingStatusQueue()->Sync([] {});
    vt_.Advance(row.gapMs);
    Client().sendTypingStatus(TLConversationTypePrivate, target, "TL:TxtMsg");
    EXPECT_EQ(TypingSent(target), row.sent);
  }
  auto sent = Published("ppMsgS", "gap-5000");
  ASSERT_EQ(sent.size(), 1u);
  auto up = Up(sent[0]);
  EXPECT_EQ(up.GetString("classname"), "TL:TypSts");
  EXPECT_EQ(nlohmann::json::parse(up.GetString("content")).value("typingContentType", ""), "TL:TxtMsg");
}

TEST_F(Typing, ARealMessageSentLetsTheNextStatusGoOutAndGroupsTakeNoPart) {
  Client().sendTypingStatus(TLConversationTypePrivate, "free", "TL:TxtMsg");
  EXPECT_EQ(TypingSent("free"), 1u);  // the marker text is the real message
  vt_.Advance(1000);
  // Only 1000 ms have passed, so this status would be held back if the marker text had not lifted
  // the limit.
  Client().sendTypingStatus(TLConversationTypePrivate, "free", "TL:VcMsg");
  // Uses the same target id as the private chat, so a group status that slipped through would
  // raise the count below to 3.
  Client().sendTypingStatus(TLConversationTypeGroup, "free", "TL:TxtMsg");
  EXPECT_EQ(TypingSent("free"), 2u);
  for (const auto& r : Requests("ppMsgS")) EXPECT_EQ(r.target_id, "free");
  EXPECT_FALSE(Client().getCurrentTypingStatus(TLConversationTypeGroup, "free"));
}

// Statuses come at about 0, 4000 and 8000 ms, so typing should end at about 14000. No second
// report is there at 13900, and one has come by 14100.
TEST_F(Typing, AUserKeepsTypingUntilSixSecondsAfterHisLastStatus) {
  TypingFrom("ann");
  auto first = log_->List();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].target, "ann");
  // Delegates are called on the main thread, for the start of typing and for its end.
  EXPECT_EQ(first[0].thread, "main");
  ASSERT_TRUE(first[0].users);
  EXPECT_EQ(*first[0].users, (std::vector<std::pair<std::string, std::string>>{{"ann", "TL:TxtMsg"}}));
  auto now = Client().getCurrentTypingStatus(TLConversationTypePrivate, "ann");
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 1u);
  EXPECT_EQ((*now)[0].userId, "ann");

  Advance(4000);
  TypingFrom("ann");
  Advance(4000);
  TypingFrom("ann");
  // Renewals extend the time without a new report, as the user and content type have not changed.
  EXPECT_EQ(log_->List().size(), 1u);
  Advance(5900);
  EXPECT_EQ(log_->List().size(), 1u);
  Advance(200);
  ASSERT_TRUE(Pump([&] { return log_->List().size() == 2; }));
  EXPECT_FALSE(log_->List()[1].users);
  EXPECT_EQ(log_->List()[1].thread, "main");
  EXPECT_FALSE(Client().getCurrentTypingStatus(TLConversationTypePrivate, "ann"));
}

TEST_F(Typing, ARealMessageEndsTypingAtOnceAndOwnEchoesAreIgnored) {
  // The connected user's own status coming back must not be shown as typing. The helper has
  // already drained the queues, so an empty list here is final.
  TypingFrom("me");
  EXPECT_TRUE(log_->List().empty());

  TypingFrom("bob");
  ASSERT_EQ(log_->List().size(), 1u);
  // A stored kind of message from the same user ends his typing with no time passing.
  PushAndSettle("bob", "TL:TxtMsg", R"({"content":"done"})", "bob-1");
  ASSERT_TRUE(Pump([&] { return log_->List().size() == 2; }));
  EXPECT_FALSE(log_->List()[1].users);
  // Goes past the point where bob's status would have run out, to show that the end is not
  // reported a second time.
  Advance(7000);
  EXPECT_EQ(log_->List().size(), 2u);
}

}  // namespace
}  // namespace imtest
