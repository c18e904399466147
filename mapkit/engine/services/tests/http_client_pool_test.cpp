#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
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
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), 31);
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
  EXPECT_EQ(old.Ids(), std::vector<int>{1010});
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
  EXPECT_EQ(old.Ids(), std::vector<int>{1010});
}

TEST_F(HttpClientPoolTest, ForeignAndNullClientsAreRefused) {
  CVHttpClient* c = pool->GetClient();
  ASSERT_EQ(CVHttpClientPool::GetUseCount(), 1);
  EXPECT_EQ(pool->ReleaseClient(nullptr), 0);
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), 1);
  CVHttpClient foreign;
  Events heard;
  foreign.AttachHttpEventObserver(&heard);
  EXPECT_EQ(pool->ReleaseClient(&foreign), 0);
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), 0);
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
