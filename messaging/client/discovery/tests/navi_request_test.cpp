// Discovery against the loopback HTTP peer: the request, every kind of
// answer and what each leaves in the cache.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/discovery/navi_thread.h"
#include "messaging/client/discovery/tests/fresh_discovery.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/http/navi_answers.h"
#include "testing/support/test_support.h"

namespace {

using peer_http::Answer;
using peer_http::HttpPeer;
using peer_http::NaviAnswer;

// Written by the callbacks on the discovery thread and polled by the test, hence the mutex. Once
// Done has seen the flag under that mutex, a test can read the other fields, which were set under
// the same lock.
struct Outcome {
  std::mutex mu;
  bool done = false;
  bool success = false;
  bool changed = false;
  int64_t code = 0;
  std::string text;
  std::thread::id thread;
  int calls = 0;
};

std::shared_ptr<Outcome> Request(const std::string& url, const std::string& token = "tok",
                                 const std::string& key = "appkey") {
  // Shared with both callbacks, so one that arrives after the test has given up still writes to a
  // living object.
  auto o = std::make_shared<Outcome>();
  TLNaviThread::requestNavi(
      url, key, token, "2.6.2", 10,
      [o](bool changed) {
        std::lock_guard<std::mutex> g(o->mu);
        o->done = true, o->success = true, o->changed = changed, o->thread = std::this_thread::get_id();
        // Counted so that a request reporting twice can be noticed.
        ++o->calls;
      },
      [o](int64_t code, const std::string& text) {
        std::lock_guard<std::mutex> g(o->mu);
        o->done = true, o->code = code, o->text = text, o->thread = std::this_thread::get_id();
        ++o->calls;
      });
  return o;
}

bool Done(const std::shared_ptr<Outcome>& o) {
  return testsupport::Eventually([&] {
    // The lock is taken afresh for each poll, so the callback can get in between two looks.
    std::lock_guard<std::mutex> g(o->mu);
    return o->done;
  });
}

std::string Good(const std::string& server = "127.0.0.1:7001") {
  // The upload server is filled in because an answer without one is unsuccessful, whatever its
  // server.
  return peer_http::NaviSuccessXml({.server = server, .uploadServer = "127.0.0.1:7002"});
}

class Discovery : public ::testing::Test {
 protected:
  testsupport::VirtualTime time;
  HttpPeer peer;
  void SetUp() override {
    // The manager and the user defaults outlive a single case, so without this the first answer of
    // a case might not count as a change.
    testsupport::ForgetDiscovery();
    // A failed assertion here keeps the test body from running against a peer that is not there.
    ASSERT_TRUE(peer.Start());
  }
};

TEST_F(Discovery, TheRequestCarriesTheEscapedTokenAndRunsOnOneDiscoveryThread) {
  peer.Set("/navi.xml", {.body = Good()});
  // The token holds characters with a meaning in a form body, a space, and a letter of two UTF-8
  // bytes.
  auto first = Request(peer.Url("/navi.xml"), "a+b/c= é");
  ASSERT_TRUE(Done(first));
  // Sent only after the first has finished, so that both thread ids are known when they are
  // compared.
  auto second = Request(peer.Url("/navi.xml"), "a+b/c= é");
  ASSERT_TRUE(Done(second));

  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/navi.xml");
  EXPECT_EQ(r.body, "token=a%2Bb%2Fc%3D%20%C3%A9&v=2.6.2");
  // "token=" is 6 bytes, the escaped token 21, "&v=" 3 and the version 5. The header below must
  // give this same number, not the length of the unescaped token.
  EXPECT_EQ(r.body.size(), 35u);
  EXPECT_EQ(r.Header("content-length"), "35");
  EXPECT_EQ(r.Header("user-agent"), "Teluma");
  EXPECT_EQ(r.Header("appid"), "appkey");
  // Decoding the form value gives the original token back, so nothing was lost in the escaping.
  EXPECT_EQ(peer_http::FormValue(r.body, "token"), "a+b/c= é");

  EXPECT_TRUE(first->success);
  // Both callbacks ran on the one serial queue's thread, and the next check shows that it is not
  // the test's own.
  EXPECT_EQ(first->thread, second->thread);
  EXPECT_NE(first->thread, std::this_thread::get_id());
}

struct Stored {
  std::optional<std::string> xml, key, token;
  int64_t ts;
  // Compares all four entries, so a failed request that rewrote even the timestamp would be
  // noticed.
  bool operator==(const Stored&) const = default;
};
Stored ReadStored() {
  // Reads the defaults directly rather than through the manager; -1 stands for a missing
  // timestamp, which the manager would report as 0.
  auto& d = plat::foundation::UserDefaults::Standard();
  return {d.GetString(kTLNaviXmlKey), d.GetString(kTLNaviAppKeyKey), d.GetString(kTLNaviTokenKey),
          d.GetInt(kTLNaviTimestampKey, -1)};
}

TEST_F(Discovery, AnswersGiveTheirCallbacksAndOnlySuccessTouchesTheCache) {
  // A first answer fills the cache; the same server again is no change.
  peer.Set("/navi.xml", {.body = Good()});
  auto o = Request(peer.Url("/navi.xml"));
  ASSERT_TRUE(Done(o));
  EXPECT_TRUE(o->success);
  EXPECT_TRUE(o->changed);
  o = Request(peer.Url("/navi.xml"));
  ASSERT_TRUE(Done(o));
  EXPECT_TRUE(o->success);
  EXPECT_FALSE(o->changed);
  // The state after two good answers; each failure below must leave exactly this.
  const Stored before = ReadStored();
  ASSERT_TRUE(before.xml);

  struct Case {
    const char* what;
    Answer answer;
    int64_t code;  // 0: success
    std::string text;
  };
  const std::string malformed_ip = peer_http::NaviMalformedXml(
      {.server = "10.1.2.3:7001", .uploadServer = "up.example:80", .locationJson = R"({"configure":1})"});
  const std::string malformed_host =
      peer_http::NaviMalformedXml({.server = "im.example:7001", .uploadServer = "up.example:80"});
  // Failures by stage. A 200 that parses badly or lacks an upload server is a data error; a server
  // without exactly one colon gets its own text. The crossed 401 and 403 pairs give the token
  // error, and other statuses the HTTP error. The stalled 503 must end on its head alone, since
  // its body never completes.
  Case cases[] = {
      {"error root", {.body = peer_http::NaviErrorXml(200)}, 30008, "navi data error"},
      {"three parts", {.body = Good("a:b:c")}, 30008, "no server info found"},
      {"empty server", {.body = Good("")}, 30008, "no server info found"},
      {"no upload server", {.body = peer_http::NaviSuccessXml({.server = "127.0.0.1:1"})}, 30008, "navi data error"},
      {"empty 200 body", {.body = ""}, 30008, "navi data error"},
      {"malformed, host name", {.body = malformed_host}, 30008, "navi data error"},
      {"401 code 403", {.status = 401, .body = peer_http::NaviErrorXml(403)}, 31004, ""},
      {"403 code 401", {.status = 403, .body = peer_http::NaviErrorXml(401)}, 31004, ""},
      {"401 code 401", {.status = 401, .body = peer_http::NaviErrorXml(401)}, 30007, ""},
      {"404 with a body", {.status = 404, .body = peer_http::NaviErrorXml(403)}, 30007, ""},
      {"503 stalled body", {.status = 503, .body = "x", .stall = true}, 30007, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer.Set("/navi.xml", c.answer);
    auto r = Request(peer.Url("/navi.xml"));
    ASSERT_TRUE(Done(r));
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->text, c.text);
    // The 503 row matters most here: it cancels the connection itself and still has to report just
    // once.
    EXPECT_EQ(r->calls, 1);
    EXPECT_TRUE(ReadStored() == before);
  }

  // Nothing listens on this port, so the connection fails before any status arrives and gives the
  // no-answer code.
  auto r = Request("http://127.0.0.1:" + std::to_string(HttpPeer::ClosedPort()) + "/navi.xml");
  ASSERT_TRUE(Done(r));
  EXPECT_EQ(r->code, 30004);

  std::string cert, key;
  // A certificate that no authority has signed must be refused. The peer would answer with a valid
  // server, so accepting it would show up as a success.
  ASSERT_TRUE(HttpPeer::MakeSelfSignedCertificate(&cert, &key));
  HttpPeer tls;
  ASSERT_TRUE(tls.StartTls(cert, key));
  tls.Set("/navi.xml", {.body = Good("127.0.0.1:9")});
  r = Request(tls.Url("/navi.xml"));
  ASSERT_TRUE(Done(r));
  EXPECT_EQ(r->code, 30004);
  // The connection ended before the request was sent, so the token never reached this peer.
  EXPECT_EQ(tls.RequestCount(), 0u);
  EXPECT_TRUE(ReadStored() == before);

  // Successes last: a host name, and the fallback scan of a malformed answer.
  peer.Set("/navi.xml", {.body = Good("im.example:7001")});
  r = Request(peer.Url("/navi.xml"));
  ASSERT_TRUE(Done(r));
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(r->changed);
  peer.Set("/navi.xml", {.body = malformed_ip});
  r = Request(peer.Url("/navi.xml"));
  ASSERT_TRUE(Done(r));
  EXPECT_TRUE(r->success);
  auto info = TLNaviDataManager::sharedInstance().getNaviData();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->server, "10.1.2.3:7001");
  // The settings came through the fallback scan too, not just the server.
  EXPECT_TRUE(info->isOpenLocation);
}

TEST_F(Discovery, AStalledHeadFailsAfterTenSecondsOfClock) {
  peer.Set("/navi.xml", {.stallHead = true});
  auto o = Request(peer.Url("/navi.xml"));
  // The clock may move only once the request is under way; moved earlier, the time would pass
  // before the timeout began to count.
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.RequestCount() == 1; }));
  // One second short of the timeout of 10 that Request passes, so the callback must still be
  // waiting.
  time.Advance(9000);
  {
    std::lock_guard<std::mutex> g(o->mu);
    EXPECT_FALSE(o->done);
  }
  time.Advance(1000);
  ASSERT_TRUE(Done(o));
  EXPECT_EQ(o->code, 30004);
  EXPECT_EQ(o->text, "");
  EXPECT_FALSE(ReadStored().xml);
}

TEST_F(Discovery, TheHookAnswersByTokenAndTheTokenIsNeverStoredInClear) {
  peer_http::InstallNaviHook(peer, [](const std::string& token) {
    // The hook gets the decoded token, with the space and the plus sign restored, and can compare
    // it as plain text.
    if (token == "good token+1") return Answer{.body = Good()};
    return Answer{.status = 401, .body = peer_http::NaviErrorXml(403)};
  });
  // The refused token goes first, so the digest checked below can only come from the good one.
  auto bad = Request(peer.Url("/navi.xml"), "bad");
  ASSERT_TRUE(Done(bad));
  EXPECT_EQ(bad->code, 31004);
  auto good = Request(peer.Url("/navi.xml"), "good token+1");
  ASSERT_TRUE(Done(good));
  ASSERT_TRUE(good->success);

  auto& m = TLNaviDataManager::sharedInstance();
  EXPECT_EQ(m.getNaviToken(), TLNaviDataManager::tokenDigest("good token+1"));
  EXPECT_EQ(m.getNaviToken()->size(), 64u);
  EXPECT_TRUE(m.isNaviToken("good token+1"));
  EXPECT_FALSE(m.isNaviToken("bad"));
  // Looks into the file behind the defaults, because the token must be absent from disk and not
  // just from what the getters return.
  std::ifstream in(plat::foundation::UserDefaults::Standard().path());
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Proves that the token entry really is in the file; without it the two searches below would
  // also pass on an empty one.
  EXPECT_NE(file.find("TL_NAVIDATAINFO_TOKEN"), std::string::npos);
  EXPECT_EQ(file.find("good token"), std::string::npos);
  // The escaped form is looked for as well, in case the request body had been stored.
  EXPECT_EQ(file.find("good%20token"), std::string::npos);
}

// Several recorders write to one log under one mutex, so the log shows the order of the calls
// across observers.
struct Recorder : TLNaviObserver {
  Recorder(std::vector<std::string>* log, std::string name, std::mutex* mu) : log(log), name(std::move(name)), mu(mu) {}
  std::vector<std::string>* log;
  std::string name;
  std::mutex* mu;
  std::thread::id thread;
  void OnNaviDataRefresh(const std::shared_ptr<TLNaviDataInfo>& info) override {
    std::lock_guard<std::mutex> g(*mu);
    log->push_back(name + " " + info->server);
    // Kept to compare with the thread that ran the request's callback.
    thread = std::this_thread::get_id();
  }
};

TEST_F(Discovery, ObserversHearNewAnswersInOrderOnTheDiscoveryThread) {
  std::mutex mu;
  std::vector<std::string> log;
  auto a = std::make_shared<Recorder>(&log, "a", &mu);
  auto b = std::make_shared<Recorder>(&log, "b", &mu);
  auto c = std::make_shared<Recorder>(&log, "c", &mu);
  auto& m = TLNaviDataManager::sharedInstance();
  m.addNaviObserver(a);
  m.addNaviObserver(b);
  m.addNaviObserver(c);
  // Taken out from the middle, so the remaining two must keep their order.
  m.removeNaviObserver(b);
  peer.Set("/navi.xml", {.body = Good()});
  auto o = Request(peer.Url("/navi.xml"));
  // Waiting for the request is enough: the observers are called before the success callback that
  // sets the flag.
  ASSERT_TRUE(Done(o));
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(log, (std::vector<std::string>{"a 127.0.0.1:7001", "c 127.0.0.1:7001"}));
  EXPECT_EQ(a->thread, o->thread);
  EXPECT_NE(a->thread, std::this_thread::get_id());
}

TEST_F(Discovery, AnExternalEntityIsNeverRead) {
  std::string dir = testsupport::FreshDir("entity");
  std::string secret = dir + "/secret.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // XML is parsed. Its content would pass as a server, so an expanded entity would turn the
  // failure below into a success.
  std::ofstream(secret) << "10.9.9.9:7001";
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE navi [<!ENTITY s SYSTEM \"file://" + secret +
                    "\">]>\n<navi><code>200</code><server>&s;</server><uploadServer>u:1</uploadServer></navi>";
  auto parsed = TLNaviDataInfo::decodeWithXmlString(xml);
  // Checks the parser on its own first; the request below takes the same answer through the
  // network path.
  EXPECT_EQ(parsed->server.find("10.9.9.9"), std::string::npos);
  peer.Set("/navi.xml", {.body = xml});
  auto o = Request(peer.Url("/navi.xml"));
  ASSERT_TRUE(Done(o));
  // The answer fails as bad data, and nothing of it reaches the cache.
  EXPECT_EQ(o->code, 30008);
  EXPECT_FALSE(ReadStored().xml);
}

}  // namespace
