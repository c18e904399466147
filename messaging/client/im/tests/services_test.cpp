// The remaining client operations: public services, user data, stored
// reads, remote history, and the push payload's kit section.
#include <gtest/gtest.h>

#include "messaging/client/im/tests/sending_fixture.h"

namespace imtest {
namespace {

// Checks how push payloads are read and how the client's remaining operations answer, through the
// callbacks and through the requests seen by the peer. The push test needs no connection: it works
// on the shared client and notes the ids of opened notifications in this reporter. The Services
// test runs on a connected client and collects its callbacks in one list, waiting on the length of
// that list between steps. Its steps therefore depend on each other: a callback added or removed
// shifts the counts that follow.
struct OpenedLog : TLUsageStatisticsReporter {
  void recordNotificationOpened(const nlohmann::json& id) override { ids.push_back(id); }
  std::vector<nlohmann::json> ids;
};

TEST(PushSection, ExtrasAndOpenedEventsComeOnlyFromSystemAndPushKinds) {
  const nlohmann::json ext = {{"k", "v"}};
  struct Row {
    std::string name;
    nlohmann::json payload;
    bool extra;
    bool opened;
  };
  // The two flags differ on purpose. An opened event needs only a PH or SYS kind, while an extra
  // also needs ext to be a dictionary, so "no ext" still records an event but yields no extra.
  const std::vector<Row> rows = {
      {"PH", {{"tl", {{"cType", "PH"}, {"id", "p1"}, {"ext", ext}}}}, true, true},
      {"SYS", {{"tl", {{"cType", "SYS"}, {"id", "p1"}, {"ext", ext}}}}, true, true},
      {"other kind", {{"tl", {{"cType", "MSG"}, {"id", "p1"}, {"ext", ext}}}}, false, false},
      {"no ext", {{"tl", {{"cType", "PH"}, {"id", "p1"}}}}, false, true},
      {"ext not a dictionary", {{"tl", {{"cType", "PH"}, {"id", "p1"}, {"ext", "x"}}}}, false, true},
      {"tl not a dictionary", {{"tl", "PH"}}, false, false},
      {"no tl", {{"aps", {{"alert", "hi"}}}}, false, false},
  };
  auto log = std::make_shared<OpenedLog>();
  TLIMClient& client = TLIMClient::sharedTLIMClient();
  // The client is shared by the whole process, so the reporter is taken off again at the end of
  // the test.
  client.setUsageStatisticsReporter(log);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto extra = TLIMClient::getPushExtraFromRemoteNotification(row.payload);
    EXPECT_EQ(extra.has_value(), row.extra);
    if (row.extra) {
      EXPECT_EQ(*extra, ext);
    }
    // Cleared for each row so that the count below belongs to this payload alone.
    log->ids.clear();
    client.recordRemoteNotificationEvent(row.payload);
    EXPECT_EQ(log->ids.size(), row.opened ? 1u : 0u);
    nlohmann::json launch = {{kTLLaunchOptionsRemoteNotificationKey, row.payload}};
    // Wrapping the payload as launch options must not change the result, including for rows that
    // have no extra.
    EXPECT_EQ(TLIMClient::getPushExtraFromLaunchOptions(launch), extra);
  }
  // Launch options without a remote notification give no extra.
  EXPECT_FALSE(TLIMClient::getPushExtraFromLaunchOptions(nlohmann::json::object()));

  log->ids.clear();
  // With both kinds present, the local notification is recorded before the remote one, although
  // the remote one is written first here.
  client.recordLaunchOptionsEvent({{kTLLaunchOptionsRemoteNotificationKey, {{"tl", {{"cType", "PH"}, {"id", "R"}}}}},
                                   {kTLLaunchOptionsLocalNotificationKey, {{"tl", {{"cType", "SYS"}, {"id", "L"}}}}}});
  EXPECT_EQ(log->ids, (std::vector<nlohmann::json>{"L", "R"}));
  client.setUsageStatisticsReporter(nullptr);
}

class Services : public FreshClient<SendingFixture> {};

// One connected session carries all the steps. Callbacks may arrive on other threads, so the list
// is reached through add and count, which take the lock.
TEST_F(Services, ForwardersReachThePeerAndStoredReadsAnswerNilOrErrorZero) {
  std::mutex mu;
  std::vector<std::string> calls;
  auto add = [&](const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(s);
  };
  auto count = [&] {
    std::lock_guard<std::mutex> g(mu);
    return calls.size();
  };
  auto profiles = [&](const std::string& name) {
    // The name is copied because the returned callback outlives this call. The list and its lock
    // are captured by reference and live until the test ends.
    return [&, name](std::vector<std::shared_ptr<TLPublicServiceProfile>>) { add(name + ":ok"); };
  };
  auto code = [&](const std::string& name) { return [&, name](int32_t c) { add(name + ":" + std::to_string(c)); }; };

  // Each search uses its own keyword, so a request can be matched to its call whatever order they
  // arrive in.
  Client().searchPublicServiceByType(TLConversationTypeAppPublicService, 0, "k7", profiles("s7"), code("s7"));
  Client().searchPublicServiceByType(TLConversationTypePublicService, 0, "k8", profiles("s8"), code("s8"));
  Client().searchPublicServiceByType(TLConversationTypeCustomerService, 0, "k5", profiles("s5"), code("s5"));
  Client().searchPublicService(0, "k", profiles("s"), code("s"));
  // Waits for both sides: four callbacks on the client and four requests at the peer.
  ASSERT_TRUE(Pump([&] { return count() == 4 && Requests("schMp").size() == 4; }));
  auto searches = Requests("schMp");
  std::map<std::string, int64_t> codes;
  for (const auto& r : searches) {
    auto in = service_->Parse("DownUserExtendOutput", r.payload.data(), r.payload.size());
    // The keyword travels in info and the search code in nothing. Keying the map by keyword makes
    // the comparison independent of arrival order.
    codes[in.GetString("info")] = in.GetInt("nothing");
  }
  // The service's search codes of kinds 1, 2, 0, 0.
  EXPECT_EQ(codes, (std::map<std::string, int64_t>{{"k7", 9}, {"k8", 6}, {"k5", 15}, {"k", 15}}));

  Client().subscribePublicService(TLConversationTypeAppPublicService, "p1", [&] { add("follow:ok"); }, code("follow"));
  Client().unsubscribePublicService(TLConversationTypePublicService, "p2", [&] { add("unfollow:ok"); },
                                    code("unfollow"));
  // Following the app service uses mcFollow and unfollowing the public one uses mpUnFollow, so the
  // kind and the action show in the topic.
  ASSERT_TRUE(Pump([&] { return count() == 6 && Requests("mpUnFollow").size() == 1; }));
  EXPECT_EQ(Requests("mcFollow").size(), 1u);
  EXPECT_EQ(Requests("mpUnFollow").size(), 1u);

  EXPECT_FALSE(Client().getPublicServiceProfile(TLConversationTypePublicService, "none"));
  // Written without a lock and checked right after the call, which holds only because this entry
  // answers before it returns. A profile that is not stored is reported as error 0.
  std::string stored;
  Client().getPublicServiceProfile(
      "none", TLConversationTypePublicService, [&](std::shared_ptr<TLPublicServiceProfile>) { stored = "ok"; },
      [&](int32_t c) { stored = "error:" + std::to_string(c); });
  EXPECT_EQ(stored, "error:0");
  EXPECT_FALSE(Client().getMessage(987654));
  EXPECT_FALSE(Client().getMessageByUId("no-such-uid"));
  SendLog sent;
  auto m = Client().sendMessage(TLConversationTypePrivate, "read", TLTextMessage::messageWithContent("a"),
                                std::nullopt, sent.Success(), sent.Error());
  ASSERT_TRUE(Pump([&] { return sent.Ended(); }));
  Flush();  // the returned message is updated on the main queue
  // Reads the message back by id and checks that the uid from the peer's answer reached the store,
  // not only the returned object.
  auto read = Client().getMessage(m->messageId);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->messageUId.value_or(""), "UID-1");
  EXPECT_EQ(std::dynamic_pointer_cast<TLTextMessage>(read->content)->content.value_or(""), "a");
  EXPECT_EQ(Client().getMessageCount(TLConversationTypePrivate, "read"), 1);

  server_.OnTopic("GuExtend", [this](const peer::RequestInfo&) {
    Teluma::PbMessage out = service_->New("DownUserExtendOutput");
    // An answer that arrives but cannot be parsed must end in the error callback with code 0, seen
    // below as "data:0".
    out.SetString("info", "not json");
    return peer::Answer{.payload = out.Serialize()};
  });
  Client().getUserData([&](std::shared_ptr<TLUserData>) { add("data:ok"); }, code("data"));
  ASSERT_TRUE(Pump([&] { return count() == 7; }));
  // Taken before the sync call, so a frame sent by it would push the total past the limit checked
  // below.
  const size_t frames = server_.FrameCount();
  // Null user data must send nothing and call neither callback, which is why no "sync" entry
  // appears in the final list.
  Client().syncUserData(nullptr, [&] { add("sync:ok"); }, code("sync"));

  // Makes the history query fail. The client reports its own code 33007, not the peer's status 1.
  server_.SetDefaultAnswer(peer::Answer{.status = 1});
  Client().getRemoteHistoryMessages(TLConversationTypePrivate, "read", 0, 10,
                                    [&](std::vector<std::shared_ptr<TLMessage>>) { add("history:ok"); },
                                    code("history"));
  ASSERT_TRUE(Pump([&] { return count() == 8; }));
  ASSERT_TRUE(server_.WaitIdle());
  // The history query and the client's acknowledgement of its answer only.
  EXPECT_LE(server_.FrameCount(), frames + 2);
  std::lock_guard<std::mutex> g(mu);
  // Skips the four searches and the two follow calls, whose order among themselves is not fixed.
  // The remaining two were waited for one after the other.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 6, calls.end()),
            (std::vector<std::string>{"data:0", "history:33007"}));
}

}  // namespace
}  // namespace imtest
