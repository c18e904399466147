/*
 * Checks that a request reported as failed is sent again to another server root with its query
 * kept. A real client talks to a local peer, which answers each request; the failure is merely
 * announced by posting ServerFailoverMessage with the client as sender. The failover object takes
 * the client's last URL, builds the new one and sends it through the same client. What happened is
 * read from two records, the targets seen by the peer and the ids of finished requests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/services/com/VEngineMessages.h"
#include "mapkit/engine/services/net/VServerForwardFailover.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
using _zenmo_vi::CVMsg;
using _zenmo_vi::vi_map::CVHttpClient;
using _zenmo_vi::vi_map::CVHttpEventObserver;
using _zenmo_vi::vi_map::tagHttpEventExtra;

namespace {

// Request ids of the finished (1003) events.
class Finished : public CVHttpEventObserver {
 public:
  // May run while the test thread polls Ids, hence the lock. The extra pointer is cast only for
  // event 1003, the one whose payload is used here.
  int Update(CVHttpClient*, int eventId, void*, int, void* extra) override {
    std::lock_guard<std::mutex> g(mu_);
    if (eventId == 1003) ids_.push_back(static_cast<tagHttpEventExtra*>(extra)->requestId);
    return 0;
  }
  // Returns a copy made under the lock, so callers can inspect it while further events arrive.
  std::vector<unsigned> Ids() {
    std::lock_guard<std::mutex> g(mu_);
    return ids_;
  }

 private:
  std::mutex mu_;
  std::vector<unsigned> ids_;
};

// Wires the peer, client, message bus and failover object together. Both server roots point at the
// peer, and the path prefixes "/client" and "/api" tell which root was chosen.
class ServerFailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    peer_http::Answer ok;
    ok.body = "{\"status\":1}";
    // The answer is captured by value because the hook outlives this function.
    peer.SetHook([ok](const peer_http::Request&, peer_http::Answer& a) { a = ok; });
    // One root is given without a closing slash and one with it; the expected targets
    // "/client/?qt=s" and "/api/?q=1" both contain exactly one.
    plat::settings::Set("mapkit.client_endpoint_root", peer.Url("/client"));
    plat::settings::Set("mapkit.api_endpoint_root", peer.Url("/api/"));
    CVHttpClient::StartNetwork();
    ASSERT_EQ(CVMsg::GlobalInit(), 1);
    ASSERT_TRUE(client.CreateSockets(1, 204800));
    client.AttachHttpEventObserver(&finished);

    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    CVComRegistry::Register(kServerFailoverLibName, CVServerForwardFailover::CreateFunc);
    // The reference received here belongs to the fixture and is given back in TearDown.
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kServerFailoverLibName, kServerFailoverInterface, &out), VI_S_OK);
    failover = static_cast<IVServerForwardFailoverInterface*>(out);
    EXPECT_EQ(failover->Start(), 1);
  }
  void TearDown() override {
    // Null if SetUp ended early or the test has already released the object.
    if (failover) {
      failover->Stop();
      failover->Release();
    }
    client.CancelRequest();
    CVMsg::GlobalUnInit();
  }

  // Sends the failed request and waits for its answer.
  void Fail(const std::string& target) {
    // Counted before sending, so that a very quick answer is not missed.
    const size_t before = finished.Ids().size();
    ASSERT_EQ(client.RequestGet(peer.Url(target).c_str(), 5, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] { return finished.Ids().size() > before; }));
  }

  // Targets the peer saw after the first n requests.
  std::vector<std::string> TargetsAfter(size_t n) {
    // The request count noted earlier serves as the index of the first new entry.
    std::vector<std::string> out;
    const auto requests = peer.Requests();
    for (size_t i = n; i < requests.size(); ++i) out.push_back(requests[i].target);
    return out;
  }

  peer_http::HttpPeer peer;
  CVHttpClient client;
  Finished finished;
  IVServerForwardFailoverInterface* failover = nullptr;
};

TEST_F(ServerFailoverTest, ResendsTheQueryToTheRootOfItsPath) {
  // The part before "?" selects the root and is then dropped. "/apimap/v1/" adds "s" to the API
  // root, other "/apimap/" paths add nothing, and an unmarked path goes to "phpui2/" under the
  // client root. Without a query there is nothing to forward.
  const struct {
    const char* failed;
    const char* resent;  // null: nothing is sent
  } cases[] = {
      {"/phpui/s?qt=s", "/client/?qt=s"},
      {"/x/apimap/v1/search?q=1", "/api/s?q=1"},
      {"/apimap/x?q=1", "/api/?q=1"},
      {"/other?q=1&phpui=/apimap/", "/api/?q=1&phpui=/apimap/"},  // the query counts too
      {"/other?q=1", "/client/phpui2/?q=1"},
      {"/phpui/s", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed);
    Fail(c.failed);
    // Both counts are taken after the first request has finished, so they leave it out.
    const size_t seen = peer.RequestCount();
    const size_t done = finished.Ids().size();
    // The 77 travels as the message's last parameter and becomes the id of the request that is
    // sent again, which is checked below.
    ASSERT_TRUE(CVMsg::PostMessage(ServerFailoverMessage, 0, 77, &client));
    // Delivers the posted message; until then the failover object has not been called.
    plat::dispatch::RunUntilIdle();
    if (c.resent == nullptr) {
      // Nothing was queued: a request sent now is the next the peer sees.
      Fail("/marker?m=1");
      EXPECT_EQ(TargetsAfter(seen), std::vector<std::string>{"/marker?m=1"});
      continue;
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return finished.Ids().size() > done; }));
    EXPECT_EQ(TargetsAfter(seen), std::vector<std::string>{c.resent});
    EXPECT_EQ(finished.Ids().back(), 77u);
    CVString url;
    // The client now remembers the new URL, so a further failover would start from that one.
    client.GetRequestUrl(false, url);
    EXPECT_EQ(url.Compare(peer.Url(c.resent).c_str()), 0);
  }
}

TEST_F(ServerFailoverTest, OtherMessagesAndStoppedFailoverSendNothing) {
  Fail("/phpui/s?qt=s");
  // Called directly, without the bus, to see the return value: 0 stands for a message that was not
  // acted on.
  EXPECT_EQ(failover->OnMessage(&client, SearchEngineMessage, 0, 77), 0);
  EXPECT_EQ(failover->OnMessage(&client, ServerFailoverMessage + 1, 0, 77), 0);
  EXPECT_EQ(failover->OnMessage(nullptr, ServerFailoverMessage, 0, 77), 0);
  CVHttpClient fresh;  // no request yet: an empty URL
  EXPECT_EQ(failover->OnMessage(&fresh, ServerFailoverMessage, 0, 77), 0);

  EXPECT_EQ(failover->Stop(), 1);
  const size_t seen = peer.RequestCount();
  // Posting still succeeds with the failover stopped; there is just no resend.
  ASSERT_TRUE(CVMsg::PostMessage(ServerFailoverMessage, 0, 77, &client));
  plat::dispatch::RunUntilIdle();
  Fail("/marker?m=2");
  EXPECT_EQ(TargetsAfter(seen), std::vector<std::string>{"/marker?m=2"});

  // Started again, it answers; released to 0 it leaves the bus first.
  EXPECT_EQ(failover->Start(), 1);
  EXPECT_EQ(failover->Release(), 0);
  // The last reference is gone, so TearDown must not touch the object.
  failover = nullptr;
  // Counted afresh, since the marker request above has been recorded too.
  const size_t later = peer.RequestCount();
  ASSERT_TRUE(CVMsg::PostMessage(ServerFailoverMessage, 0, 77, &client));
  plat::dispatch::RunUntilIdle();
  Fail("/marker?m=3");
  EXPECT_EQ(TargetsAfter(later), std::vector<std::string>{"/marker?m=3"});
}

// Needs no bus, registry or client, because the URL is built by a static function. Neither scheme
// nor host of the failed URL is carried over, and an empty result means that there is nothing to
// send.
TEST(ServerFailoverUrlTest, DefaultRoots) {
  const struct {
    const char* failed;
    const char* resent;
  } cases[] = {
      {"http://h/phpui/s?qt=s&wd=a", "http://client.map.zenmo.com/?qt=s&wd=a"},
      {"https://h/apimap/v1/s?q=1", "http://api.map.zenmo.com/s?q=1"},
      {"http://h/apimap/v2/x?q=1", "http://api.map.zenmo.com/?q=1"},
      {"http://h/?q=1", "http://client.map.zenmo.com/phpui2/?q=1"},
      {"http://h/phpui/s", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CVServerForwardFailover::ForwardUrl(c.failed).Compare(c.resent), 0) << c.failed;
  }
}

}  // namespace
