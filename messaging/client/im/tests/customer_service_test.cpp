// Customer-service sessions against the messaging peer: the service's
// control answers pushed to a started session, and what the callbacks, the
// peer, the store and the receive delegate see.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/tests/sending_fixture.h"
#include "messaging/client/utilities/tests/local_configuration_scope.h"
#include "platform/foundation/bundle.h"
#include "platform/plist/plist.h"
#include "platform/settings/sandbox.h"

namespace imtest {
namespace {

// Records every session callback with the thread it ran on.
using CsLog = ConnectOutcome;

struct Delivered : TLIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<TLMessage>& m, int32_t, void*) override {
    std::lock_guard<std::mutex> g(mu);
    std::string text;
    if (auto t = std::dynamic_pointer_cast<TLTextMessage>(m->content)) text = t->content.value_or("");
    list.push_back(m->targetId.value_or("") + "/" + m->objectName.value_or("") + "/" + text);
  }
  std::vector<std::string> For(const std::string& target) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    for (const auto& s : list) {
      if (s.rfind(target + "/", 0) == 0) out.push_back(s.substr(target.size() + 1));
    }
    return out;
  }
  std::mutex mu;
  std::vector<std::string> list;
};

struct CsPush {
  std::string object;
  std::string json;
};

class CustomerService : public FreshClient<SendingFixture> {
 protected:
  void SetUp() override {
    FreshClient::SetUp();
    Client().setReceiveMessageDelegate(delivered_, nullptr);
  }

  void Start(const std::string& svc, const std::shared_ptr<CsLog>& log) {
    auto info = std::make_shared<TLCustomerServiceInfo>();
    info->userId = "me";
    Client().startCustomerService(
        svc, info,
        [log](const TLCustomerServiceConfig& c) {
          log->Add("success:" + c.companyName.value_or("") + ":" + std::to_string(c.humanEvaluateItems.size()));
        },
        [log](int32_t code, const std::string& text) { log->Add("error:" + std::to_string(code) + ":" + text); },
        [log](TLCSModeType mode) { log->Add("mode:" + std::to_string(mode)); },
        [log](const std::string& id) { log->Add("pull:" + id); },
        [log](const std::string& text) { log->Add("quit:" + text); });
  }

  // Pushes the answers from the service, then a plain text behind them:
  // once the delegate has that, every answer before it was handled, and
  // what they queued on the main queue runs here.
  void PushAndSettle(const std::string& svc, const std::vector<CsPush>& pushes) {
    for (const auto& p : pushes) {
      const int64_t n = ++uid_;
      Push(svc, 5, "U" + std::to_string(n), kStart + n, p.object, p.json);
    }
    const std::string marker = "barrier-" + std::to_string(++uid_);
    Push(svc, 5, "U" + std::to_string(uid_), kStart + uid_, "TL:TxtMsg", "{\"content\":\"" + marker + "\"}");
    ASSERT_TRUE(Pump([&] {
      auto d = delivered_->For(svc);
      return std::find(d.begin(), d.end(), "TL:TxtMsg/" + marker) != d.end();
    }));
    DrainMovingTheClock(Client().sendMessageQueue());
    plat::dispatch::RunUntilIdle();
    ASSERT_TRUE(server_.WaitIdle());
  }

  // Object names of what the client published to the service.
  std::vector<std::string> Sent(const std::string& svc) {
    std::vector<std::string> out;
    for (const auto& r : Published("pcMsgP", svc)) out.push_back(Up(r).GetString("classname"));
    return out;
  }

  // Stored local messages of the conversation, oldest first, without the
  // barriers.
  std::vector<std::string> Stored(const std::string& svc) {
    std::vector<std::string> out;
    auto list = Client().getLatestMessages(TLConversationTypeCustomerService, svc, 50);
    if (!list) return out;
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      const auto& m = *it;
      std::string s = m->objectName.value_or("") + ":";
      if (auto t = std::dynamic_pointer_cast<TLTextMessage>(m->content)) {
        if (t->content.value_or("").rfind("barrier-", 0) == 0) continue;
        s += t->content.value_or("");
        if (t->senderUserInfo) {
          s += ":" + t->senderUserInfo->userId.value_or("") + "/" + t->senderUserInfo->storedName().value_or("") +
               "/" + t->senderUserInfo->portraitUri.value_or("");
        }
      } else if (auto n = std::dynamic_pointer_cast<TLInformationNotificationMessage>(m->content)) {
        s += n->message.value_or("");
      }
      s += m->messageDirection == TLMessageDirectionReceive ? ":in" : ":out";
      out.push_back(s);
    }
    return out;
  }

  // A human-only handshake answer for session cid.
  static CsPush Answer(const std::string& cid, const std::string& company) {
    return CsPush{"TL:CsHsR", R"({"status":1,"data":{"sid":")" + cid + R"(","uid":"u-)" + cid + R"(","pid":"p-)" +
                                  cid + R"(","serviceType":2,"companyName":")" + company + R"("}})"};
  }
  static CsPush End(const std::string& cid) { return CsPush{"TL:CsEnd", R"({"code":0,"sid":")" + cid + R"("})"}; }

  // A start, a stop, or pushes from the service.
  struct Step {
    std::string op;
    std::vector<CsPush> pushes;
  };
  struct StepsRow {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> callbacks;
    TLText cid;
    bool quited;
  };
  // Runs each row on a service of its own and checks what the callbacks
  // heard and where the session ends.
  void RunSteps(const std::string& prefix, const std::vector<StepsRow>& rows) {
    int n = 0;
    for (const StepsRow& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string svc = prefix + std::to_string(++n);
      auto log = std::make_shared<CsLog>();
      size_t sent = 0;
      for (const Step& step : row.steps) {
        if (step.op == "start") {
          Start(svc, log);
          ++sent;
        } else if (step.op == "stop") {
          Client().stopCustomerService(svc);
          ++sent;
        } else {
          PushAndSettle(svc, step.pushes);
        }
        ASSERT_TRUE(Pump([&] { return Sent(svc).size() >= sent; }));
        sent = Sent(svc).size();
      }
      EXPECT_EQ(log->Calls(), row.callbacks);
      auto session = Client().customerServiceSession(svc);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->cid, row.cid);
      EXPECT_EQ(session->isQuited, row.quited);
    }
  }

  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  int64_t uid_ = 0;
};

TEST_F(CustomerService, ControlAnswersDriveTheSession) {
  const std::string robotFirst =
      R"({"status":1,"data":{"sid":"c1","uid":"u1","pid":"p1","serviceType":3,"companyName":"Co",
          "robotName":"Bot","robotIcon":"http://logo","robotWelcome":"你好",
          "evaluateList":[{"description":"a","value":1},{"description":"b","value":2}]}})";
  auto handshake = [](int type, const std::string& extra = "") {
    return R"({"status":1,"data":{"sid":"c1","uid":"u1","pid":"p1","robotWelcome":"hi","serviceType":)" +
           std::to_string(type) + extra + "}}";
  };
  struct Row {
    std::string name;
    std::vector<CsPush> first;   // before an optional stop
    bool stop;
    std::vector<CsPush> then;
    std::vector<std::string> callbacks;
    std::vector<std::string> sent;
    std::vector<std::string> stored;
    std::vector<std::string> delivered;  // besides the barriers
  };
  const std::vector<Row> rows = {
      {"robot first with a greeting", {{"TL:CsHsR", robotFirst}}, false, {},
       {"success:Co:2@main", "mode:3@main"}, {"TL:CsHs"},
       {"TL:TxtMsg:你好:SVC/Bot/http://logo:in"}, {"TL:TxtMsg/你好"}},
      {"human only asks for an agent at once", {{"TL:CsHsR", handshake(2, R"(,"notAutoCha":true)")}}, false, {},
       {"success::0@main", "mode:2@main"}, {"TL:CsHs", "TL:CSCha"}, {}, {}},
      {"refused with a text", {{"TL:CsHsR", R"({"status":0,"msg":"忙"})"}}, false, {}, {"error:0:忙@main"},
       {"TL:CsHs"}, {}, {}},
      {"refused without a text", {{"TL:CsHsR", R"({"status":0,"data":{"sid":"c9"}})"}}, false, {},
       {"error:0:连接客服失败!@main"}, {"TL:CsHs"}, {}, {}},
      {"blacklisted", {{"TL:CsHsR", R"({"status":1,"data":{"isblack":1,"serviceType":1}})"}}, false, {},
       {"error:1:你已被加入黑名单@main"}, {"TL:CsHs"}, {}, {}},
      {"human first falls back to the robot",
       {{"TL:CsHsR", handshake(4)}, {"TL:CsChaR", R"({"code":false,"msg":"none"})"}}, false, {},
       {"success::0@main", "mode:2@main", "mode:3@main"}, {"TL:CsHs"}, {"TL:TxtMsg:hi:in"}, {"TL:TxtMsg/hi"}},
      {"human only without agents", {{"TL:CsHsR", handshake(2)}, {"TL:CsChaR", R"({"code":0})"}}, false, {},
       {"success::0@main", "mode:2@main", "mode:0@main"}, {"TL:CsHs"}, {}, {}},
      {"agent connected", {{"TL:CsHsR", handshake(3)}, {"TL:CsChaR", R"({"code":1,"data":{"status":4}})"}}, false,
       {}, {"success::0@main", "mode:3@main", "mode:2@main"}, {"TL:CsHs"}, {"TL:TxtMsg:hi:in"}, {"TL:TxtMsg/hi"}},
      {"blacklisted on a change", {{"TL:CsHsR", handshake(2)}, {"TL:CsChaR", R"({"code":1,"data":{"status":3}})"}},
       false, {}, {"success::0@main", "mode:2@main"}, {"TL:CsHs"}, {"TL:InfoNtf:你已被拉黑:in"}, {"TL:InfoNtf/"}},
      {"end for another session", {{"TL:CsHsR", handshake(2)}, {"TL:CsEnd", R"({"code":0,"cid":"c2"})"}}, false, {},
       {"success::0@main", "mode:2@main"}, {"TL:CsHs"}, {}, {}},
      {"end after a stop", {{"TL:CsHsR", handshake(2)}}, true, {{"TL:CsEnd", R"({"code":0,"msg":"x"})"}},
       {"success::0@main", "mode:2@main"}, {"TL:CsHs", "TL:CsSp"}, {}, {}},
      {"end of the session", {{"TL:CsHsR", handshake(2)}, {"TL:CsEnd", R"({"code":0,"sid":"c1"})"}}, false, {},
       {"success::0@main", "mode:2@main", "quit:客服会话已结束!@main"}, {"TL:CsHs", "TL:CsSp"}, {}, {}},
      {"end with a text", {{"TL:CsHsR", handshake(2)}, {"TL:CsEnd", R"({"code":0,"msg":"再见"})"}}, false, {},
       {"success::0@main", "mode:2@main", "quit:再见@main"}, {"TL:CsHs", "TL:CsSp"}, {"TL:InfoNtf:再见:in"},
       {"TL:InfoNtf/"}},
      {"back to the robot", {{"TL:CsHsR", handshake(2)}, {"TL:CsEnd", R"({"code":1})"}}, false, {},
       {"success::0@main", "mode:2@main", "mode:3@main"}, {"TL:CsHs"}, {}, {}},
      {"evaluation asked", {{"TL:CsHsR", handshake(2)}, {"TL:CsPullEva", R"({"msgId":"e1"})"}}, false, {},
       {"success::0@main", "mode:2@main", "pull:e1@main"}, {"TL:CsHs"}, {}, {"TL:CsPullEva/"}},
      {"service status", {{"TL:CsHsR", handshake(4)}, {"TL:CsUpdate", R"({"sid":"c5","serviceStatus":1})"},
                          {"TL:CsUpdate", R"({"serviceStatus":3})"}, {"TL:CsUpdate", R"({"serviceStatus":9})"}},
       false, {}, {"success::0@main", "mode:2@main", "mode:3@main", "mode:0@main"}, {"TL:CsHs"}, {}, {}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string svc = "svc" + std::to_string(++n);
    auto log = std::make_shared<CsLog>();
    Start(svc, log);
    ASSERT_TRUE(Pump([&] { return Sent(svc).size() == 1; }));
    PushAndSettle(svc, row.first);
    if (row.stop) {
      Client().stopCustomerService(svc);
      PushAndSettle(svc, row.then);
    }
    EXPECT_EQ(log->Calls(), row.callbacks);
    EXPECT_EQ(Sent(svc), row.sent);
    std::vector<std::string> stored;
    for (std::string s : row.stored) {
      auto at = s.find("SVC");
      if (at != std::string::npos) s.replace(at, 3, svc);
      stored.push_back(s);
    }
    EXPECT_EQ(Stored(svc), stored);
    std::vector<std::string> delivered;
    for (const auto& d : delivered_->For(svc)) {
      if (d.find("barrier-") == std::string::npos) delivered.push_back(d);
    }
    EXPECT_EQ(delivered, row.delivered);
  }
  // The session ids travel in every later request; an update replaced the id.
  auto change = Published("pcMsgP", "svc2");
  ASSERT_EQ(change.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(Up(change[1]).GetString("content")),
            (nlohmann::json{{"uid", "u1"}, {"sid", "c1"}, {"pid", "p1"}}));
  auto status = Client().customerServiceSession("svc16");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->cid, "c5");
  auto fallback = Client().customerServiceSession("svc6");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->type, 3);
  auto refused = Client().customerServiceSession("svc4");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->cid);
  auto ended = Client().customerServiceSession("svc12");
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->isQuited);
  EXPECT_FALSE(ended->quitBlock);
}

// The user left before the service answered the handshake: the late answer
// neither asks for an agent nor greets, and the session stays stopped.
TEST_F(CustomerService, AHandshakeAnswerAfterAStopIsIgnored) {
  struct Row {
    std::string name;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"human first, asking for an agent",
       R"({"status":1,"data":{"sid":"c1","uid":"u1","pid":"p1","serviceType":4,"notAutoCha":true}})"},
      {"robot first with a greeting",
       R"({"status":1,"data":{"sid":"c1","uid":"u1","pid":"p1","serviceType":3,"robotWelcome":"hi"}})"},
      {"robot only with a greeting",
       R"({"status":1,"data":{"sid":"c1","uid":"u1","pid":"p1","serviceType":1,"robotWelcome":"hi"}})"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string svc = "left" + std::to_string(++n);
    auto log = std::make_shared<CsLog>();
    Start(svc, log);
    ASSERT_TRUE(Pump([&] { return Sent(svc).size() == 1; }));
    Client().stopCustomerService(svc);
    ASSERT_TRUE(Pump([&] { return Sent(svc).size() == 2; }));
    PushAndSettle(svc, {{"TL:CsHsR", row.answer}});
    EXPECT_TRUE(log->Calls().empty());
    EXPECT_EQ(Sent(svc), (std::vector<std::string>{"TL:CsHs", "TL:CsSp"}));
    EXPECT_TRUE(Stored(svc).empty());
    for (const auto& d : delivered_->For(svc)) EXPECT_NE(d.find("barrier-"), std::string::npos) << d;
    auto session = Client().customerServiceSession(svc);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isQuited);
    EXPECT_FALSE(session->cid);
  }
}

// Started again before the service answered: the service answers each
// handshake in turn, so the session ends with the latest answer's ids and
// the service's end of that session reaches the application.
TEST_F(CustomerService, OnlyTheAnswerToTheLatestHandshakeStartsTheSession) {
  const CsPush first = Answer("c1", "First"), second = Answer("c2", "Second");
  const CsPush endFirst = End("c1"), endSecond = End("c2");
  RunSteps("again", {
      {"started twice",
       {{"start"}, {"start"}, {"", {first, second}}, {"", {endFirst}}, {"", {endSecond}}},
       {"success:First:0@main", "mode:2@main", "quit:客服会话已结束!@main"}, "c2", true},
      {"start, stop, start, both answers after",
       {{"start"}, {"stop"}, {"start"}, {"", {first}}, {"", {second, endSecond}}},
       {"success:First:0@main", "mode:2@main", "quit:客服会话已结束!@main"}, "c2", true},
      {"start, stop, answer, start",
       {{"start"}, {"stop"}, {"", {first}}, {"start"}, {"", {second, endSecond}}},
       {"success:Second:0@main", "mode:2@main", "quit:客服会话已结束!@main"}, "c2", true},
      {"answered, then started again",
       {{"start"}, {"", {first}}, {"start"}, {"", {second, endFirst}}},
       {"success:First:0@main", "mode:2@main", "success:Second:0@main", "mode:2@main"}, "c2", false},
      {"started twice, the second still unanswered",
       {{"start"}, {"start"}, {"", {first, endFirst}}},
       {"success:First:0@main", "mode:2@main", "quit:客服会话已结束!@main"}, "c1", true},
      {"started twice and stopped before any answer",
       {{"start"}, {"start"}, {"stop"}, {"", {first, second, endSecond}}}, {}, std::nullopt, true},
      {"an earlier handshake refused, the latest answered",
       {{"start"}, {"start"}, {"", {{"TL:CsHsR", R"({"status":0,"msg":"忙"})"}, second, endSecond}}},
       {"error:0:忙@main", "success:Second:0@main", "mode:2@main", "quit:客服会话已结束!@main"}, "c2", true},
      {"a refusal after the start's success",
       {{"start"}, {"start"}, {"", {first, {"TL:CsHsR", R"({"status":1,"data":{"isblack":1,"sid":"c2"}})"}}}},
       {"success:First:0@main", "mode:2@main"}, "c1", false},
  });
}

// The service never answered a handshake: every later start is still
// answered, told once, and ended by the service.
TEST_F(CustomerService, AnUnansweredHandshakeNeverBlocksALaterStart) {
  const CsPush second = Answer("c2", "Second"), third = Answer("c3", "Third");
  RunSteps("lost", {
      {"start, stop, start",
       {{"start"}, {"stop"}, {"start"}, {"", {second}}, {"", {End("c2")}}},
       {"success:Second:0@main", "mode:2@main", "quit:客服会话已结束!@main"}, "c2", true},
      {"and a third start",
       {{"start"}, {"stop"}, {"start"}, {"", {second}}, {"start"}, {"", {third}}, {"", {End("c3")}}},
       {"success:Second:0@main", "mode:2@main", "success:Third:0@main", "mode:2@main", "quit:客服会话已结束!@main"},
       "c3", true},
      {"a third start after the service ended the second",
       {{"start"}, {"stop"}, {"start"}, {"", {second, End("c2")}}, {"start"}, {"", {third, End("c3")}}},
       {"success:Second:0@main", "mode:2@main", "quit:客服会话已结束!@main", "success:Third:0@main", "mode:2@main",
        "quit:客服会话已结束!@main"},
       "c3", true},
      {"two unanswered",
       {{"start"}, {"stop"}, {"start"}, {"stop"}, {"start"}, {"", {third, End("c3")}}},
       {"success:Third:0@main", "mode:2@main", "quit:客服会话已结束!@main"}, "c3", true},
  });
}

// Started twice, and the first handshake's send fails once the second is
// out: that failure belongs to a start the second replaced, so it neither
// reports nor stops the session, which the second answer then starts.
TEST_F(CustomerService, TheFailedSendOfAnEarlierHandshakeLeavesTheLatestSession) {
  auto published = std::make_shared<std::atomic<int>>(0);
  server_.OnTopic("pcMsgP", [published](const peer::RequestInfo&) {
    return peer::Answer{.status = static_cast<uint16_t>(++*published == 1 ? 1 : 0)};
  });
  // Both starts are asked for before the send queue sends either.
  auto gate = std::make_shared<std::promise<void>>();
  Client().sendMessageQueue()->Async([opened = gate->get_future().share()] { opened.wait(); });
  auto log = std::make_shared<CsLog>();
  Start("svc", log);
  Start("svc", log);
  gate->set_value();
  ASSERT_TRUE(Pump([&] { return Sent("svc").size() >= 2; }));
  // The peer acknowledged both before it pushes the answer.
  PushAndSettle("svc", {{"TL:CsHsR", R"({"status":1,"data":{"sid":"c2","serviceType":2,"companyName":"Co"}})"},
                        {"TL:CsEnd", R"({"code":0,"sid":"c2"})"}});
  EXPECT_EQ(log->Calls(),
            (std::vector<std::string>{"success:Co:0@main", "mode:2@main", "quit:客服会话已结束!@main"}));
  EXPECT_EQ(Sent("svc"), (std::vector<std::string>{"TL:CsHs", "TL:CsHs", "TL:CsSp"}));
}

TEST_F(CustomerService, EvaluationsAndNoticesWithoutASession) {
  Client().evaluateCustomerServiceKnownledgeId("svc", std::string("k7"), true, std::nullopt);
  Client().evaluateCustomerServiceDialogId("svc", std::nullopt, 4, std::string("好"));
  ASSERT_TRUE(Pump([&] { return Sent("svc").size() == 2; }));
  auto sent = Published("pcMsgP", "svc");
  EXPECT_EQ(Up(sent[0]).GetString("classname"), "TL:CsEva");
  EXPECT_EQ(nlohmann::json::parse(Up(sent[0]).GetString("content")),
            (nlohmann::json{{"sid", "k7"}, {"source", 0}, {"suggest", ""}, {"isresolve", 1}, {"type", "0"}}));
  EXPECT_EQ(nlohmann::json::parse(Up(sent[1]).GetString("content")),
            (nlohmann::json{{"source", 4}, {"suggest", "好"}, {"isresolve", 0}, {"type", "1"}}));

  // Answers for a service without a session are taken silently.
  PushAndSettle("nobody", {{"TL:CsHsR", R"({"status":1,"data":{"serviceType":1,"robotWelcome":"x"}})"},
                           {"TL:CsEnd", R"({"code":0,"msg":"m"})"},
                           {"TL:CsChaR", R"({"code":1,"data":{"status":3}})"}});
  EXPECT_TRUE(Stored("nobody").empty());

  Client().notifyCustomerService("svc", std::string("kept"), true);
  Client().notifyCustomerService("svc", std::string("shown"), false);
  EXPECT_EQ(Stored("svc"), (std::vector<std::string>{"TL:InfoNtf:kept:in"}));
  EXPECT_EQ(delivered_->For("svc"), (std::vector<std::string>{"TL:InfoNtf/", "TL:InfoNtf/"}));
}

TEST_F(CustomerService, ARefusedHandshakeSendStopsTheSession) {
  server_.SetDefaultAnswer(peer::Answer{.status = 1});
  auto log = std::make_shared<CsLog>();
  Start("svc", log);
  ASSERT_TRUE(Pump([&] { return !log->Calls().empty(); }));
  ASSERT_TRUE(Pump([&] { return Sent("svc").size() == 2; }));
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"error:1:连接客服失败!@main"}));
  EXPECT_EQ(Sent("svc"), (std::vector<std::string>{"TL:CsHs", "TL:CsSp"}));
  auto s = Client().customerServiceSession("svc");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isQuited);
  EXPECT_FALSE(s->errorBlock);
}

class CustomerServiceStaying : public CustomerService {
 protected:
  void SetUp() override {
    config_.emplace(nlohmann::json{{"CustomerService", {{"SuspendWhenLeave", false}}}});
    CustomerService::SetUp();
  }
  std::optional<testsupport::LocalConfigurationScope> config_;
};

TEST_F(CustomerServiceStaying, StoppingSendsNothingAndOnlyClearsTheCallbacks) {
  auto log = std::make_shared<CsLog>();
  Start("svc", log);
  PushAndSettle("svc", {{"TL:CsHsR", R"({"status":1,"data":{"sid":"c1","serviceType":2}})"}});
  Client().stopCustomerService("svc");
  PushAndSettle("svc", {{"TL:CsUpdate", R"({"serviceStatus":2})"}});
  EXPECT_EQ(Sent("svc"), (std::vector<std::string>{"TL:CsHs"}));
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success::0@main", "mode:2@main"}));
  auto s = Client().customerServiceSession("svc");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isQuited);
}

}  // namespace
}  // namespace imtest
