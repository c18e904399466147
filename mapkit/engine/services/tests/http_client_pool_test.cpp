#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <set>
#include <vector>

#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
using _zenmo_vi::vi_map::CVHttpEventObserver;

namespace {

class Events : public CVHttpEventObserver {
 public:
  int Update(CVHttpClient*, int eventId, void*, int, void*) override {
    std::lock_guard<std::mutex> g(mu_);
    ids_.push_back(eventId);
    return 0;
  }
  std::vector<int> Ids() {
    std::lock_guard<std::mutex> g(mu_);
    return ids_;
  }
  bool Has(int id) {
    auto ids = Ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

 private:
  std::mutex mu_;
  std::vector<int> ids_;
};

class HttpClientPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &out), VI_S_OK);
    pool = static_cast<CVHttpClientPool*>(out);
  }
  void TearDown() override {
    if (pool) pool->Release();
  }

  peer_http::HttpPeer peer;
  CVHttpClientPool* pool = nullptr;
};

TEST_F(HttpClientPoolTest, GrowsByTenAndHandsOutNeverUsedClientsFirst) {
  const int uses = CVHttpClientPool::GetUseCount();  // the process's count
  EXPECT_EQ(pool->GetSize(), 30);
  std::vector<CVHttpClient*> lent;
  for (int i = 0; i < 30; ++i) lent.push_back(pool->GetClient());
  EXPECT_EQ(std::set<CVHttpClient*>(lent.begin(), lent.end()).size(), 30u);
  EXPECT_EQ(pool->GetSize(), 30);
  CVHttpClient* extra = pool->GetClient();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(std::count(lent.begin(), lent.end(), extra), 0);
  EXPECT_EQ(pool->GetSize(), 40);
  EXPECT_EQ(extra->GetSocketCount(), 3);
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), uses + 31);
}

TEST_F(HttpClientPoolTest, ReturnedClientsGoBehindTheOthers) {
  CVHttpClient* a = pool->GetClient();
  CVHttpClient* b = pool->GetClient();
  ASSERT_EQ(pool->ReleaseClient(a), 1);
  CVHttpClient* third = pool->GetClient();
  EXPECT_NE(third, a);
  EXPECT_NE(third, b);
  // The 27 other never-used clients come before the returned one.
  std::set<CVHttpClient*> seen{a, b, third};
  for (int i = 0; i < 27; ++i) {
    CVHttpClient* c = pool->GetClient();
    EXPECT_TRUE(seen.insert(c).second);
  }
  EXPECT_EQ(pool->GetClient(), a);
  EXPECT_EQ(pool->GetSize(), 30);
}

TEST_F(HttpClientPoolTest, ReturnedClientCarriesNothingOfItsBorrower) {
  peer_http::Answer answer;
  answer.body = "body";
  peer.Set("/tile", answer);

  CVHttpClient* c = pool->GetClient();
  Events old;
  c->AttachHttpEventObserver(&old);
  c->SetUseGzip(true);
  c->SetKeepAlive(true);
  c->SetUseServerProxy(true);
  c->AddHeader("X-Borrower", "first");
  ASSERT_EQ(pool->ReleaseClient(c), 1);
  // The socket thread's first pass of the process may tell this borrower,
  // the first client, that the network is up (1100): before the release or
  // from a pass the release waits out, so on either side of its 1010.
  std::vector<int> told = old.Ids();
  told.erase(std::remove(told.begin(), told.end(), 1100), told.end());
  EXPECT_EQ(told, std::vector<int>{1010});
  const size_t toldAtRelease = old.Ids().size();
  EXPECT_FALSE(c->GetUseGzip());

  // Borrow until the returned client comes back, then send with it.
  for (int i = 0; i < 29; ++i) ASSERT_NE(pool->GetClient(), c);
  ASSERT_EQ(pool->GetClient(), c);
  Events next;
  c->AttachHttpEventObserver(&next);
  ASSERT_EQ(c->RequestGet(peer.Url("/tile").c_str(), 5, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return next.Has(1003) || next.Has(1004); }));
  EXPECT_TRUE(next.Has(1003));
  const auto requests = peer.Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    EXPECT_EQ(r.path, "/tile");  // not through the map service proxy
    EXPECT_EQ(r.Header("accept-encoding"), "");
    EXPECT_EQ(r.Header("x-borrower"), "");
    EXPECT_EQ(r.Header("connection").find("Keep-Alive"), std::string::npos);
  }
  EXPECT_EQ(old.Ids().size(), toldAtRelease);
}

// The last answer goes with its borrower: the next one is not told that an
// answer came gzipped, nor its status, nor the URL it came from.
TEST_F(HttpClientPoolTest, TheLastAnswerGoesWithItsBorrower) {
  peer_http::Answer zipped;
  zipped.body = "zipped";
  zipped.gzip = true;
  peer.Set("/zipped", zipped);
  CVHttpClient* c = pool->GetClient();
  Events first;
  c->AttachHttpEventObserver(&first);
  c->SetUseGzip(true);
  ASSERT_EQ(c->RequestGet(peer.Url("/zipped").c_str(), 3, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return first.Has(1003) || first.Has(1004); }));
  ASSERT_TRUE(first.Has(1003));
  ASSERT_TRUE(c->IsGzipResponse());
  CVString asked;
  c->GetRequestUrl(false, asked);
  ASSERT_FALSE(asked.IsEmpty());
  ASSERT_EQ(pool->ReleaseClient(c), 1);

  for (int i = 0; i < 29; ++i) ASSERT_NE(pool->GetClient(), c);
  ASSERT_EQ(pool->GetClient(), c);
  EXPECT_FALSE(c->IsGzipResponse());
  EXPECT_EQ(c->GetResponseCode(), 0);
  // Nor the URL it asked for, which a failover takes to send again.
  CVString url, redirect;
  c->GetRequestUrl(false, url);
  c->GetRequestUrl(true, redirect);
  EXPECT_TRUE(url.IsEmpty());
  EXPECT_TRUE(redirect.IsEmpty());
}

// A client given back while the socket thread is in a pass (here held by
// another client's observer) is reset only after that pass: a step of the
// cancelled request may still read the settings the reset writes.
TEST_F(HttpClientPoolTest, ReleaseWaitsOutTheSocketThreadsPassBeforeTheReset) {
  peer_http::Answer stall;
  stall.stall = true;
  stall.body = "never";
  peer.Set("/stall", stall);
  peer_http::Answer quick;
  quick.body = "quick";
  peer.Set("/quick", quick);
  CVHttpClient* lent = pool->GetClient();
  ASSERT_EQ(lent->RequestGet(peer.Url("/stall").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.RequestCount() == 1; }, 20000));

  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, letGo = false;
  struct Holder : CVHttpEventObserver {
    std::function<void(int)> on;
    int Update(CVHttpClient*, int eventId, void*, int, void*) override {
      on(eventId);
      return 0;
    }
  } holder;
  holder.on = [&](int eventId) {
    if (eventId != 1001) return;
    std::unique_lock<std::mutex> lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return letGo; });
  };
  CVHttpClient other;
  ASSERT_TRUE(other.CreateSockets(1, 204800));
  other.AttachHttpEventObserver(&holder);
  ASSERT_EQ(other.RequestGet(peer.Url("/quick").c_str(), 2, 0, true), 1);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
  }
  _zenmo_vi::CVSocketMan* man = _zenmo_vi::vi_map::CVHttpSocket::GetSocketMan(false);
  ASSERT_NE(man, nullptr);
  std::atomic<int> released{-1};
  std::thread giver([&] { released = pool->ReleaseClient(lent); });
  ASSERT_TRUE(testsupport::Eventually([&] { return released >= 0 || man->GetPassWaiters() == 1; }, 20000));
  EXPECT_EQ(released, -1);
  {
    std::lock_guard<std::mutex> g(mu);
    letGo = true;
  }
  cv.notify_all();
  giver.join();
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(lent->IsBusy());
  other.DetachHttpEventObserver(&holder);
  peer.Stop();
}

TEST_F(HttpClientPoolTest, ForeignAndNullClientsAreRefused) {
  // The count is the process's (every pool's borrowings), so it is read
  // against where this case found it.
  const int uses = CVHttpClientPool::GetUseCount();
  CVHttpClient* c = pool->GetClient();
  ASSERT_EQ(CVHttpClientPool::GetUseCount(), uses + 1);
  EXPECT_EQ(pool->ReleaseClient(nullptr), 0);
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), uses + 1);
  CVHttpClient foreign;
  Events heard;
  foreign.AttachHttpEventObserver(&heard);
  EXPECT_EQ(pool->ReleaseClient(&foreign), 0);
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), uses);
  EXPECT_TRUE(heard.Ids().empty());  // not reset either
  EXPECT_EQ(pool->GetSize(), 30);
  EXPECT_EQ(pool->ReleaseClient(c), 1);
  EXPECT_EQ(pool->ReleaseClient(c), 1);  // idle already: still one of the pool's
  EXPECT_EQ(pool->GetSize(), 30);
}

TEST_F(HttpClientPoolTest, LastReleaseFreesThePoolAndTheNextCreateBuildsAFreshOne) {
  for (int i = 0; i < 31; ++i) pool->GetClient();
  ASSERT_EQ(pool->GetSize(), 40);
  EXPECT_EQ(pool->Release(), 0);
  pool = nullptr;
  EXPECT_EQ(CVSharedInstance<CVHttpClientPool>::Current(), nullptr);
  IVInterface* out = nullptr;
  ASSERT_EQ(CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &out), VI_S_OK);
  pool = static_cast<CVHttpClientPool*>(out);
  EXPECT_EQ(pool->GetSize(), 30);
}

}  // namespace
