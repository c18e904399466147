// Customer-service sessions against the messaging peer: the service's
// control answers pushed to a started session, and what the callbacks, the
// peer, the store and the receive delegate see.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <set>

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

// Keeps each received message as target/object name/text, for example svc1/TL:TxtMsg/hi. The text
// is filled in for text messages and stays empty for the rest, so a notification reads
// svc1/TL:InfoNtf/ whatever it says. The lock covers a delegate called on another thread than the
// one reading the list.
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
      // The slash belongs to the prefix: without it svc1 would also pick up what svc12 received.
      // rfind from position 0 matches at the start or not at all.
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

// One client against one peer. Start opens a session and logs its callbacks, PushAndSettle plays
// the service's side and waits until the answers have taken effect, and Sent, Stored and the
// delegate show the other places where an answer leaves traces. These are looked up by service id,
// so a test can run many sessions on one client without mixing them.
class CustomerService : public FreshClient<SendingFixture> {
 protected:
  void SetUp() override {
    FreshClient::SetUp();
    Client().setReceiveMessageDelegate(delivered_, nullptr);
  }

  // Each callback is logged behind who, so that rows can tell which start
  // heard it.
  void Start(const std::string& svc, const std::shared_ptr<CsLog>& log, const std::string& who = "") {
    auto info = std::make_shared<TLCustomerServiceInfo>();
    info->userId = "me";
    Client().startCustomerService(
        svc, info,
        [log, who](const TLCustomerServiceConfig& c) {
          // A missing company name leaves its place empty: success::0 is no name and no items,
          // success:Co:2 a name and two items. The @main of the expected texts is not written
          // here; the log adds the thread.
          log->Add(who + "success:" + c.companyName.value_or("") + ":" + std::to_string(c.humanEvaluateItems.size()));
        },
        [log, who](int32_t code, const std::string& text) {
          log->Add(who + "error:" + std::to_string(code) + ":" + text);
        },
        [log, who](TLCSModeType mode) { log->Add(who + "mode:" + std::to_string(mode)); },
        [log, who](const std::string& id) { log->Add(who + "pull:" + id); },
        [log, who](const std::string& text) { log->Add(who + "quit:" + text); });
  }

  // Pushes the answers from the service, then a plain text behind them:
  // once the delegate has that, every answer before it was handled, and
  // what they queued on the main queue runs here.
  void PushAndSettle(const std::string& svc, const std::vector<CsPush>& pushes) {
    for (const auto& p : pushes) {
      // The counter gives a push both its id and its time, so no two pushes of a test share an id
      // and a later push also has the later time.
      const int64_t n = ++uid_;
      Push(svc, 5, "U" + std::to_string(n), kStart + n, p.object, p.json);
    }
    // Takes the next number: after a single push U1 the marker is barrier-2. Being new in each
    // call, it can't be confused with an earlier marker that the delegate still lists.
    const std::string marker = "barrier-" + std::to_string(++uid_);
    Push(svc, 5, "U" + std::to_string(uid_), kStart + uid_, "TL:TxtMsg", "{\"content\":\"" + marker + "\"}");
    ASSERT_TRUE(Pump([&] {
      auto d = delivered_->For(svc);
      return std::find(d.begin(), d.end(), "TL:TxtMsg/" + marker) != d.end();
    }));
    // The order matters, as one stage feeds the next: work on the send queue may post to the main
    // queue, and what either of them publishes has to be through the peer before a test counts
    // requests.
    DrainMovingTheClock(Client().sendMessageQueue());
    plat::dispatch::RunUntilIdle();
    ASSERT_TRUE(server_.WaitIdle());
  }

  // Object names of what the client published to the service.
  std::vector<std::string> Sent(const std::string& svc) {
    std::vector<std::string> out;
    // Repeats are kept, so a test can count handshakes as well as see which requests went out.
    for (const auto& r : Published("pcMsgP", svc)) out.push_back(Up(r).GetString("classname"));
    return out;
  }

  // Stored local messages of the conversation, oldest first, without the
  // barriers.
  std::vector<std::string> Stored(const std::string& svc) {
    std::vector<std::string> out;
    // The list is walked from its end because it comes newest first. Fifty is far above what a row
    // stores with its barriers, and a null list counts as nothing stored.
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

  // Object names of what the client published to the service, each with
  // the session it names, when it names one.
  std::vector<std::string> SentNamed(const std::string& svc) {
    std::vector<std::string> out;
    for (const auto& r : Published("pcMsgP", svc)) {
      auto up = Up(r);
      std::string s = up.GetString("classname");
      // With exceptions turned off, text that isn't JSON gives a discarded value, for which
      // is_object() is false, and the entry stays the bare object name. A suspend of c2 reads
      // TL:CsSp:c2, while one sent before an answer was taken is plain TL:CsSp.
      auto content = nlohmann::json::parse(up.GetString("content"), nullptr, false);
      if (content.is_object() && content.contains("sid") && content["sid"].is_string()) {
        s += ":" + content["sid"].get<std::string>();
      }
      out.push_back(s);
    }
    return out;
  }

  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  // Counts pushes and markers together over the whole test, whichever service they are for.
  int64_t uid_ = 0;
};

// Takes one session per row through the service's control answers and compares callbacks,
// requests, store and delegate. Afterwards some sessions are looked up by names such as svc6 and
// svc16, which are positions in the table: a row inserted before them moves those checks onto
// other sessions.
TEST_F(CustomerService, ControlAnswersDriveTheSession) {
  // The two entries of evaluateList are the 2 in success:Co:2; robotName and robotIcon come back
  // as the sender of the stored greeting.
  const std::string robotFirst =
      R"({"status":1,"data":{"sid":"c1","uid":"u1","pid":"p1","serviceType":3,"companyName":"Co",
          "robotName":"Bot","robotIcon":"http://logo","robotWelcome":"你好",
          "evaluateList":[{"description":"a","value":1},{"description":"b","value":2}]}})";
  // extra is pasted behind the service type, still inside data, so it has to bring its own leading
  // comma.
  auto handshake = [](int type, const std::string& extra = "") {
    return R"({"status":1,"data":{"sid":"c1","uid":"u1","pid":"p1","robotWelcome":"hi","serviceType":)" +
           std::to_string(type) + extra + "}}";
  };
  struct Row {
    std::string name;
    std::vector<CsPush> first;   // before an optional stop
    // Also decides whether the pushes in then are made: without a stop they are not.
    bool stop;
    std::vector<CsPush> then;
    std::vector<std::string> callbacks;
    std::vector<std::string> sent;
    // SVC stands for the row's service id, which is not known before the loop runs.
    std::vector<std::string> stored;
    std::vector<std::string> delivered;  // besides the barriers
  };
  // Types 2 and 4 both start in mode 2 but part when a TL:CsChaR brings a false or zero code: type
  // 4 falls back to mode 3 and brings the robot's greeting, type 2 goes to mode 0 without one. In
  // the last row serviceStatus 1 gives mode 3, 3 gives mode 0, and 9 is passed over without a
  // callback.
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
    // The handshake has to be out before its answer is pushed.
    ASSERT_TRUE(Pump([&] { return Sent(svc).size() == 1; }));
    PushAndSettle(svc, row.first);
    if (row.stop) {
      // The stop falls between the two batches, so the end in then meets a session the user has
      // already left: the stop's suspend is sent, but no quit is heard and the end's text is not
      // stored.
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
    // Unlike Stored, the delegate's list still holds the markers, so they are dropped here.
    for (const auto& d : delivered_->For(svc)) {
      if (d.find("barrier-") == std::string::npos) delivered.push_back(d);
    }
    EXPECT_EQ(delivered, row.delivered);
  }
  // The session ids travel in every later request; an update replaced the id.
  auto change = Published("pcMsgP", "svc2");
  // Stops the test unless both the handshake and the request for an agent are there, as index 1 is
  // read next.
  ASSERT_EQ(change.size(), 2u);
  // Parsed before comparing, so the order of the keys does not matter, while an extra or missing
  // key does.
  EXPECT_EQ(nlohmann::json::parse(Up(change[1]).GetString("content")),
            (nlohmann::json{{"uid", "u1"}, {"sid", "c1"}, {"pid", "p1"}}));
  auto status = Client().customerServiceSession("svc16");
  ASSERT_TRUE(status);
  // The handshake had given c1; the first update named c5.
  EXPECT_EQ(status->cid, "c5");
  auto fallback = Client().customerServiceSession("svc6");
  ASSERT_TRUE(fallback);
  // Opened as type 4. The fallback changes the type kept in the session and not just the mode told
  // to the caller.
  EXPECT_EQ(fallback->type, 3);
  auto refused = Client().customerServiceSession("svc4");
  ASSERT_TRUE(refused);
  // This refusal carried the sid c9, which must not be taken over from an answer with status 0.
  EXPECT_FALSE(refused->cid);
  auto ended = Client().customerServiceSession("svc12");
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->isQuited);
  // The quit callback is let go once the end has been told, so a further end has nobody to reach.
  EXPECT_FALSE(ended->quitBlock);
}

// The user left before the service answered the handshake: the late answer
// neither asks for an agent nor greets, and the session stays stopped.
TEST_F(CustomerService, AHandshakeAnswerAfterAStopIsIgnored) {
  struct Row {
    std::string name;
    std::string answer;
  };
  // In a live session each of these answers would set something going: the first a request for an
  // agent, the other two a stored and delivered greeting.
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
    // Waits for the suspend as well, so that the answer is pushed after the stop has gone out.
    ASSERT_TRUE(Pump([&] { return Sent(svc).size() == 2; }));
    PushAndSettle(svc, {{"TL:CsHsR", row.answer}});
    // Not even the success of the handshake is told.
    EXPECT_TRUE(log->Calls().empty());
    EXPECT_EQ(Sent(svc), (std::vector<std::string>{"TL:CsHs", "TL:CsSp"}));
    EXPECT_TRUE(Stored(svc).empty());
    // The texts are checked rather than their number, because the marker of PushAndSettle is bound
    // to be in the list.
    for (const auto& d : delivered_->For(svc)) EXPECT_NE(d.find("barrier-"), std::string::npos) << d;
    auto session = Client().customerServiceSession(svc);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isQuited);
    // The c1 of the late answer is not taken over.
    EXPECT_FALSE(session->cid);
  }
}

// Starts, stops, handshake answers and the service's ends in the orders the
// service may give them: its answers name no handshake, it may answer an
// earlier handshake after a later one, or never, and a service keeping one
// session per user ends the older session when a newer handshake reaches it.
// Each row runs on a service of its own; what was published is compared in
// any order (a suspend after an end goes out from the main queue, an
// automatic switch at once).
TEST_F(CustomerService, EveryStartEndsOnTheSessionOfItsLatestAnswer) {
  // The next publish to a service named here fails.
  struct Failing {
    // Guards the set between the test, which adds to it, and the peer's handler, which takes from
    // it.
    std::mutex mu;
    std::set<std::string> services;
  };
  // The handler holds a share of its own, so the set lives as long as the handler is registered.
  auto failing = std::make_shared<Failing>();
  server_.OnTopic("pcMsgP", [failing](const peer::RequestInfo& r) {
    std::lock_guard<std::mutex> g(failing->mu);
    // erase tests and resets in one step: it returns 1 for a service in the set and takes it out,
    // so one publish fails and the next passes. With start+start the first handshake is the one
    // that fails.
    const bool fail = failing->services.erase(r.target_id) > 0;
    return peer::Answer{.status = static_cast<uint16_t>(fail ? 1 : 0), .uid = std::string("UID-1")};
  });

  // A successful handshake answer for session cid, of service type 2 (human
  // only), 1 (robot only) or 3 (robot first); ask: the service wants the
  // agent asked for at once.
  auto answer = [](const std::string& cid, const std::string& company, int type = 2, bool ask = false) {
    // Ids and greeting are built from cid, so a trace tells which answer left it: hi-c1 in the
    // store comes from the answer for c1.
    return CsPush{"TL:CsHsR", R"({"status":1,"data":{"sid":")" + cid + R"(","uid":"u-)" + cid + R"(","pid":"p-)" +
                                  cid + R"(","serviceType":)" + std::to_string(type) +
                                  (ask ? R"(,"notAutoCha":true)" : "") + R"(,"robotWelcome":"hi-)" + cid +
                                  R"(","companyName":")" + company + R"("}})"};
  };
  auto end = [](const std::string& cid) { return CsPush{"TL:CsEnd", R"({"code":0,"sid":")" + cid + R"("})"}; };
  // With no sid to compare, this end applies to whatever session is current.
  const CsPush endOfAny{"TL:CsEnd", R"({"code":0})"};
  const CsPush endWithText{"TL:CsEnd", R"({"code":0,"sid":"c1","msg":"再见"})"};
  const CsPush c1 = answer("c1", "First"), c2 = answer("c2", "Second"), c3 = answer("c3", "Third");
  // When the session takes one of these over, the client asks for an agent with that session's id,
  // as in TL:CSCha:c1.
  const CsPush h1 = answer("c1", "First", 2, true), h2 = answer("c2", "Second", 2, true);
  const CsPush robot1 = answer("c1", "First", 1), robotFirst2 = answer("c2", "Second", 3);
  const CsPush refused{"TL:CsHsR", R"({"status":0,"msg":"忙"})"};
  // Carries the sid c2, so the row that pushes it to a session live on c1 also shows that a
  // refusal leaves the id alone.
  const CsPush blacklisted{"TL:CsHsR", R"({"status":1,"data":{"isblack":1,"sid":"c2"}})"};
  // The company name tells whose answer was reported, which matters because a second answer can
  // change the session without a second success.
  const std::string first = "success:First:0@main", second = "success:Second:0@main", third = "success:Third:0@main";
  const std::string quit = "quit:客服会话已结束!@main", busy = "error:0:忙@main";
  auto mode = [](int m) { return "mode:" + std::to_string(m) + "@main"; };

  // "start", "stop"; "start B": a start whose callbacks log behind "B:";
  // "start+start" and "start+stop": both asked for before the send queue
  // sends either; "fail": the next publish fails; "await error": until an
  // error is heard; "push": the service's pushes.
  struct Step {
    std::string op;
    // Filled for push and empty for the other steps.
    std::vector<CsPush> pushes;
  };
  const Step start{"start"}, stop{"stop"}, startB{"start B"};
  const std::string quitB = "B:quit:客服会话已结束!@main";
  auto push = [](std::vector<CsPush> pushes) { return Step{"push", std::move(pushes)}; };
  struct Row {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> callbacks;
    std::vector<std::string> sent;
    // Empty when no answer was taken, as after a stop that came before the first one.
    TLText cid;
    // False for a session the service merely refused: it was neither stopped nor ended.
    bool quited;
    std::vector<std::string> stored;
  };
  // The first row, step by step: c1's answer reports success and mode 2. c2's moves the session to
  // c2 without a callback, the type being the same. The end of c1 now names another session and is
  // ignored; the end of c2 gives the quit and the suspend TL:CsSp:c2. Where the type does change,
  // the new mode is told but no second success: robot only then human asking gives mode 1, then
  // mode 2.
  const std::vector<Row> rows = {
      // Both answered, in either order: the last answer's session, whose end
      // the caller hears.
      {"twice, c1 then c2", {start, start, push({c1, c2}), push({end("c1")}), push({end("c2")})},
       {first, mode(2), quit}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c2"}, "c2", true, {}},
      {"twice, c2 then c1", {start, start, push({c2, c1}), push({end("c2")}), push({end("c1")})},
       {second, mode(2), quit}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c1"}, "c1", true, {}},
      {"start, stop, start, c1 then c2", {start, stop, start, push({c1}), push({c2, end("c2")})},
       {first, mode(2), quit}, {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsSp:c2"}, "c2", true, {}},
      {"start, stop, start, c2 then c1", {start, stop, start, push({c2, c1, end("c1")})},
       {second, mode(2), quit}, {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsSp:c1"}, "c1", true, {}},
      {"start, stop, answered, start", {start, stop, push({c1}), start, push({c2, end("c2")})},
       {second, mode(2), quit}, {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsSp:c2"}, "c2", true, {}},
      {"answered, started again, answered", {start, push({c1}), start, push({c2, end("c1")})},
       {first, mode(2), second, mode(2)}, {"TL:CsHs", "TL:CsHs"}, "c2", false, {}},
      // An unanswered handshake never blocks a later start.
      {"start, stop, start answered c2", {start, stop, start, push({c2}), push({end("c2")})},
       {second, mode(2), quit}, {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsSp:c2"}, "c2", true, {}},
      {"a third start answered c3", {start, stop, start, push({c2}), start, push({c3}), push({end("c3")})},
       {second, mode(2), third, mode(2), quit}, {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsHs", "TL:CsSp:c3"}, "c3",
       true, {}},
      {"a third start after the service ended c2",
       {start, stop, start, push({c2, end("c2")}), start, push({c3, end("c3")})},
       {second, mode(2), quit, third, mode(2), quit},
       {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsSp:c2", "TL:CsHs", "TL:CsSp:c3"}, "c3", true, {}},
      {"two unanswered", {start, stop, start, stop, start, push({c3, end("c3")})}, {third, mode(2), quit},
       {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CsSp:c3"}, "c3", true, {}},
      {"twice, stopped before any answer", {start, start, stop, push({c1, c2, end("c2")})}, {},
       {"TL:CsHs", "TL:CsHs", "TL:CsSp"}, std::nullopt, true, {}},
      {"twice, the second unanswered, c1 ended", {start, start, push({c1, end("c1")})}, {first, mode(2), quit},
       {"TL:CsHs", "TL:CsHs", "TL:CsSp:c1"}, "c1", true, {}},
      // The agent is asked for the session the client ends on, and the mode
      // told last is that of its type.
      {"twice, human only asking", {start, start, push({h1, h2})}, {first, mode(2)},
       {"TL:CsHs", "TL:CsHs", "TL:CSCha:c1", "TL:CSCha:c2"}, "c2", false, {}},
      {"start, stop, start, human only asking", {start, stop, start, push({h1}), push({h2})}, {first, mode(2)},
       {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CSCha:c1", "TL:CSCha:c2"}, "c2", false, {}},
      {"twice, robot only then human asking", {start, start, push({robot1, h2})}, {first, mode(1), mode(2)},
       {"TL:CsHs", "TL:CsHs", "TL:CSCha:c2"}, "c2", false, {"TL:TxtMsg:hi-c1:in"}},
      {"start, stop, start, robot only then human asking", {start, stop, start, push({robot1}), push({h2})},
       {first, mode(1), mode(2)}, {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CSCha:c2"}, "c2", false,
       {"TL:TxtMsg:hi-c1:in"}},
      {"twice, human asking then robot first", {start, start, push({h1, robotFirst2})}, {first, mode(2), mode(3)},
       {"TL:CsHs", "TL:CsHs", "TL:CSCha:c1"}, "c2", false, {}},
      {"the same session answered twice", {start, start, push({h1, h1})}, {first, mode(2)},
       {"TL:CsHs", "TL:CsHs", "TL:CSCha:c1"}, "c1", false, {}},
      // The service ends c1, then answers the later handshake: live on c2,
      // with nobody left to tell.
      {"twice, c1, end of c1, then c2", {start, start, push({h1}), push({end("c1")}), push({h2})},
       {first, mode(2), quit}, {"TL:CsHs", "TL:CsHs", "TL:CSCha:c1", "TL:CsSp:c1", "TL:CSCha:c2"}, "c2", false, {}},
      {"start, stop, start, c1, end of c1, then c2",
       {start, stop, start, push({h1}), push({end("c1")}), push({h2})}, {first, mode(2), quit},
       {"TL:CsHs", "TL:CsSp", "TL:CsHs", "TL:CSCha:c1", "TL:CsSp:c1", "TL:CSCha:c2"}, "c2", false, {}},
      {"twice, c1, end of c1 and c2 at once", {start, start, push({h1, end("c1"), h2})}, {first, mode(2), quit},
       {"TL:CsHs", "TL:CsHs", "TL:CSCha:c1", "TL:CsSp:c1", "TL:CSCha:c2"}, "c2", false, {}},
      {"twice, c1, end of c1, c2, end of c2",
       {start, start, push({h1}), push({end("c1")}), push({h2}), push({end("c2")})}, {first, mode(2), quit},
       {"TL:CsHs", "TL:CsHs", "TL:CSCha:c1", "TL:CsSp:c1", "TL:CSCha:c2", "TL:CsSp:c2"}, "c2", true, {}},
      // Started again while live on c1 and not answered: c1 stays the
      // session the service holds open, and its end is that session's end,
      // heard by the latest start; a later answer makes the start live,
      // telling nobody.
      {"live on c1, started again unanswered, end of c1", {start, push({c1}), startB, push({end("c1")})},
       {first, mode(2), quitB}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c1"}, "c1", true, {}},
      {"live on c1, started again unanswered, an end naming no session", {start, push({c1}), startB, push({endOfAny})},
       {first, mode(2), quitB}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c1"}, "c1", true, {}},
      {"live on c1, started again unanswered, end of c1 with a text", {start, push({c1}), startB, push({endWithText})},
       {first, mode(2), "B:quit:再见@main"}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c1"}, "c1", true,
       {"TL:InfoNtf:再见:in"}},
      {"live on c1, started again, end of c1, then c2",
       {start, push({h1}), startB, push({end("c1")}), push({h2})}, {first, mode(2), quitB},
       {"TL:CsHs", "TL:CSCha:c1", "TL:CsHs", "TL:CsSp:c1", "TL:CSCha:c2"}, "c2", false, {}},
      {"live on c1, started twice more, end of c1, then c2",
       {start, push({h1}), start, startB, push({end("c1")}), push({h2})}, {first, mode(2), quitB},
       {"TL:CsHs", "TL:CSCha:c1", "TL:CsHs", "TL:CsHs", "TL:CsSp:c1", "TL:CSCha:c2"}, "c2", false, {}},
      {"live on c1, started again unanswered, back to the robot",
       {start, push({c1}), startB, push({{"TL:CsEnd", R"({"code":1,"sid":"c1"})"}})}, {first, mode(2), "B:mode:3@main"},
       {"TL:CsHs", "TL:CsHs"}, "c1", false, {}},
      // Still ignored while the later start waits: an end of another
      // session, a second end, an end after a stop.
      {"live on c1, started again, end of c9", {start, push({c1}), startB, push({end("c9")})}, {first, mode(2)},
       {"TL:CsHs", "TL:CsHs"}, "c1", false, {}},
      {"live on c1, started again, c1 ended twice", {start, push({c1}), startB, push({end("c1")}), push({end("c1")})},
       {first, mode(2), quitB}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c1"}, "c1", true, {}},
      {"live on c1, stopped, started again, end of c1", {start, push({c1}), stop, startB, push({end("c1")})},
       {first, mode(2)}, {"TL:CsHs", "TL:CsSp:c1", "TL:CsHs"}, "c1", true, {}},
      // A refusal is told while no session is live, once.
      {"refused before any success", {start, push({refused})}, {busy}, {"TL:CsHs"}, std::nullopt, false, {}},
      {"an earlier handshake refused, the latest answered", {start, start, push({refused, c2, end("c2")})},
       {busy, second, mode(2), quit}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c2"}, "c2", true, {}},
      {"refused after a success", {start, start, push({c1, blacklisted})}, {first, mode(2)},
       {"TL:CsHs", "TL:CsHs"}, "c1", false, {}},
      {"refused after the service ended c1", {start, start, push({c1, end("c1"), refused})},
       {first, mode(2), quit}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c1"}, "c1", true, {}},
      // A failed handshake send is told to its own start only.
      {"an earlier handshake's send failed", {{"fail"}, {"start+start"}, push({c2, end("c2")})},
       {second, mode(2), quit}, {"TL:CsHs", "TL:CsHs", "TL:CsSp:c2"}, "c2", true, {}},
      {"the latest handshake's send failed", {{"fail"}, start, {"await error"}, push({c1})},
       {"error:1:连接客服失败!@main"}, {"TL:CsHs", "TL:CsSp"}, std::nullopt, true, {}},
      {"the send failed after a stop", {{"fail"}, {"start+stop"}, push({c1})}, {}, {"TL:CsHs", "TL:CsSp"},
       std::nullopt, true, {}},
  };

  // Runs f before the send queue sends anything asked for in it.
  auto held = [&](const std::function<void()>& f) {
    // A task waiting on the gate blocks the queue, f adds its work behind it, and setting the
    // value lets it run. f must not wait for that queue itself, or it would wait forever. The
    // future is shared because the lambda holding it may be copied, which a plain future does not
    // allow.
    auto gate = std::make_shared<std::promise<void>>();
    Client().sendMessageQueue()->Async([opened = gate->get_future().share()] { opened.wait(); });
    f();
    gate->set_value();
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A service of its own, so neither a session nor a request count carries over from the row
    // before.
    const std::string svc = "rule" + std::to_string(++n);
    auto log = std::make_shared<CsLog>();
    // How many requests must have reached the peer before the next step. Starts and stops add to
    // it directly; requests set off by a push are picked up by reading the count again after the
    // step.
    size_t sent = 0;
    for (const Step& step : row.steps) {
      if (step.op == "start" || step.op == "start B") {
        Start(svc, log, step.op == "start B" ? "B:" : "");
        // A start sends its handshake even when an earlier one is unanswered or the session is
        // live.
        ++sent;
      } else if (step.op == "stop") {
        Client().stopCustomerService(svc);
        // A stop sends a suspend even when no answer has come yet.
        ++sent;
      } else if (step.op == "start+start" || step.op == "start+stop") {
        // Holding the queue fixes the order: the second call is made before the first handshake
        // can fail, so the failure meets a session already started again or stopped.
        held([&] {
          Start(svc, log);
          if (step.op == "start+start") {
            Start(svc, log);
          } else {
            Client().stopCustomerService(svc);
          }
        });
        // Both requests count, even if the peer answers one of them with a failure, because it
        // records that one too.
        sent += 2;
      } else if (step.op == "fail") {
        std::lock_guard<std::mutex> g(failing->mu);
        // Has to come before the start it is meant for, as the next publish to this service uses
        // it up.
        failing->services.insert(svc);
      } else if (step.op == "await error") {
        // The answer pushed next has to find a failed send already dealt with; arriving earlier it
        // could be taken for a success.
        ASSERT_TRUE(Pump([&] {
          auto calls = log->Calls();
          return !calls.empty() && calls.back().rfind("error:", 0) == 0;
        }));
      } else {
        PushAndSettle(svc, step.pushes);
      }
      // At least, not exactly, because a push can make the client publish by itself. In the row
      // with a third start after the end of c2, the first three steps give 3, the suspend of c2
      // makes it 4, and the next start waits for 5.
      ASSERT_TRUE(Pump([&] { return Sent(svc).size() >= sent; }));
      sent = Sent(svc).size();
    }
    // Whatever the last step set going has played out.
    PushAndSettle(svc, {});
    // Short of them, the comparison below says what is missing.
    Pump([&] { return Sent(svc).size() >= row.sent.size(); }, 1000);
    // The order counts here, and so does who heard it: a quit told to the older start would lack
    // the B: and fail the row.
    EXPECT_EQ(log->Calls(), row.callbacks);
    EXPECT_EQ(sorted(SentNamed(svc)), sorted(row.sent));
    EXPECT_EQ(Stored(svc), row.stored);
    auto session = Client().customerServiceSession(svc);
    ASSERT_TRUE(session);
    // Read together with isQuited: c2 and false is a session live on c2, c2 and true one that has
    // ended, its last id being kept.
    EXPECT_EQ(session->cid, row.cid);
    EXPECT_EQ(session->isQuited, row.quited);
  }
}

// Covers calls and answers that meet no session: evaluations, control answers for an unknown
// service, and notices the client puts into a conversation itself. Neither service is started
// here, so what is sent or stored comes from these calls alone.
TEST_F(CustomerService, EvaluationsAndNoticesWithoutASession) {
  Client().evaluateCustomerServiceKnownledgeId("svc", std::string("k7"), true, std::nullopt);
  Client().evaluateCustomerServiceDialogId("svc", std::nullopt, 4, std::string("好"));
  ASSERT_TRUE(Pump([&] { return Sent("svc").size() == 2; }));
  auto sent = Published("pcMsgP", "svc");
  EXPECT_EQ(Up(sent[0]).GetString("classname"), "TL:CsEva");
  // The knowledge id goes out as sid, the missing suggestion as an empty text, and true as
  // isresolve 1.
  EXPECT_EQ(nlohmann::json::parse(Up(sent[0]).GetString("content")),
            (nlohmann::json{{"sid", "k7"}, {"source", 0}, {"suggest", ""}, {"isresolve", 1}, {"type", "0"}}));
  // A missing dialog id leaves the sid key out altogether instead of sending it empty. The 4 goes
  // out as source, and the type 1 sets this evaluation apart from the one above.
  EXPECT_EQ(nlohmann::json::parse(Up(sent[1]).GetString("content")),
            (nlohmann::json{{"source", 4}, {"suggest", "好"}, {"isresolve", 0}, {"type", "1"}}));

  // Answers for a service without a session are taken silently.
  PushAndSettle("nobody", {{"TL:CsHsR", R"({"status":1,"data":{"serviceType":1,"robotWelcome":"x"}})"},
                           {"TL:CsEnd", R"({"code":0,"msg":"m"})"},
                           {"TL:CsChaR", R"({"code":1,"data":{"status":3}})"}});
  // The greeting, the end's text and the blacklist notice are things a live session would have
  // stored.
  EXPECT_TRUE(Stored("nobody").empty());

  // The last argument decides about the store and not about the delegate: kept is stored and
  // delivered, shown is just delivered.
  Client().notifyCustomerService("svc", std::string("kept"), true);
  Client().notifyCustomerService("svc", std::string("shown"), false);
  // Also shows that the two evaluations sent above left nothing in the store.
  EXPECT_EQ(Stored("svc"), (std::vector<std::string>{"TL:InfoNtf:kept:in"}));
  EXPECT_EQ(delivered_->For("svc"), (std::vector<std::string>{"TL:InfoNtf/", "TL:InfoNtf/"}));
}

TEST_F(CustomerService, ARefusedHandshakeSendStopsTheSession) {
  // Set before the start, since it has to hold for the handshake. It fails the suspend that
  // follows as well, and the single entry expected in the log shows that this second failure is
  // not told.
  server_.SetDefaultAnswer(peer::Answer{.status = 1});
  auto log = std::make_shared<CsLog>();
  Start("svc", log);
  ASSERT_TRUE(Pump([&] { return !log->Calls().empty(); }));
  // The error callback doesn't prove that the suspend has reached the peer, so that is waited for
  // separately.
  ASSERT_TRUE(Pump([&] { return Sent("svc").size() == 2; }));
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"error:1:连接客服失败!@main"}));
  EXPECT_EQ(Sent("svc"), (std::vector<std::string>{"TL:CsHs", "TL:CsSp"}));
  auto s = Client().customerServiceSession("svc");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isQuited);
  // The error callback is let go with the stop, so it can't be told a second failure.
  EXPECT_FALSE(s->errorBlock);
}

class CustomerServiceStaying : public CustomerService {
 protected:
  void SetUp() override {
    // Comes before the base SetUp, so the setting is in place by the time the client is set up.
    config_.emplace(nlohmann::json{{"CustomerService", {{"SuspendWhenLeave", false}}}});
    CustomerService::SetUp();
  }
  // Optional, so that the scope can begin in SetUp instead of with the fixture object; it ends
  // when the fixture is destroyed.
  std::optional<testsupport::LocalConfigurationScope> config_;
};

TEST_F(CustomerServiceStaying, StoppingSendsNothingAndOnlyClearsTheCallbacks) {
  auto log = std::make_shared<CsLog>();
  Start("svc", log);
  PushAndSettle("svc", {{"TL:CsHsR", R"({"status":1,"data":{"sid":"c1","serviceType":2}})"}});
  Client().stopCustomerService("svc");
  // A live session hears a change of status as a mode. After the stop nobody is left to hear it,
  // so the log keeps its two entries.
  PushAndSettle("svc", {{"TL:CsUpdate", R"({"serviceStatus":2})"}});
  // The suspend TL:CsSp, which a stop sends in the tests above, is missing here because of the
  // setting.
  EXPECT_EQ(Sent("svc"), (std::vector<std::string>{"TL:CsHs"}));
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success::0@main", "mode:2@main"}));
  auto s = Client().customerServiceSession("svc");
  ASSERT_TRUE(s);
  // The session counts as left all the same, although the service was not told.
  EXPECT_TRUE(s->isQuited);
}

}  // namespace
}  // namespace imtest
