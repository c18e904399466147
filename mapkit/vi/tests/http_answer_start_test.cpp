#include <gtest/gtest.h>

#include <string>

#include "mapkit/vi/com/http/VHttpClient.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/kit_fetch.h"
#include "testing/support/test_support.h"

namespace vm = _zenmo_vi::vi_map;

namespace {

using testsupport::KitDownload;

class AnswerStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    vm::CVHttpClient::StartNetwork();
  }
  peer_http::HttpPeer peer;
};

// A plain answer cut after K body bytes and then answered whole reads as the
// answer alone, for a GET on one record, a GET with range download off over
// three records, and a POST (always plain) on a client with ranges on.
TEST_F(AnswerStartTest, PlainAnswerCutAndAskedAgainReadsAsTheRetryAlone) {
  const std::string body = peer_http::HttpPeer::Pattern(200003, 7);
  const int64_t size = static_cast<int64_t>(body.size());
  struct Shape {
    const char* name;
    int records;
    bool rangeOn;
    bool post;
  } shapes[] = {{"one record", 1, false, false}, {"ranges off", 3, false, false}, {"post", 3, true, true}};
  int n = 0;
  for (const Shape& s : shapes) {
    for (int64_t k : {int64_t{1}, size / 2, size - 1}) {
      SCOPED_TRACE(std::string(s.name) + " K=" + std::to_string(k));
      peer_http::Answer a;
      a.body = body;
      a.ranges = false;
      a.dropAfter = k;
      a.dropTimes = 1;
      const std::string target = "/cut" + std::to_string(n++);
      peer.Set(target, a);
      KitDownload g;
      vm::CVHttpClient c;
      ASSERT_TRUE(c.CreateSockets(s.records, 204800));
      c.SetRangeDownload(s.rangeOn, 204800);
      c.AttachHttpEventObserver(&g);
      const size_t before = peer.RequestCount();
      const _zenmo_vi::CVString url(peer.Url(target).c_str());
      ASSERT_EQ(s.post ? c.RequestPost(url, 5, true) : c.RequestGet(url, 5, 1, true), 1);
      ASSERT_TRUE(testsupport::Eventually([&] { return g.Ended() != 0; }, 30000));
      EXPECT_EQ(g.Ended(), vm::kHttpFinished);
      EXPECT_EQ(g.Endings(), 1);
      EXPECT_TRUE(g.Gathered() == body) << g.Gathered().size() << " bytes for " << body.size();
      EXPECT_EQ(peer.RequestCount() - before, 2u);
      EXPECT_EQ(g.Starts(), 4);  // 1000 and 1001 of each attempt
    }
  }
}

// Range mode: a part cut mid-way is asked again from where it stopped and
// nothing is handed on twice, so no part's start drops what came before.
TEST_F(AnswerStartTest, RangeDownloadWithACutPartDropsNothing) {
  const std::string body = peer_http::HttpPeer::Pattern(700000, 8);
  peer_http::Answer a;
  a.body = body;
  a.dropAfter = 1000;
  a.dropTimes = 1;
  a.dropRangeStart = 204800;
  peer.Set("/ranges", a);
  KitDownload g;
  vm::CVHttpClient c;
  ASSERT_TRUE(c.CreateSockets(3, 204800));
  c.AttachHttpEventObserver(&g);
  ASSERT_EQ(c.RequestGet(_zenmo_vi::CVString(peer.Url("/ranges").c_str()), 9, 1, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return g.Ended() != 0; }, 30000));
  EXPECT_EQ(g.Ended(), vm::kHttpFinished);
  EXPECT_TRUE(g.Gathered() == body) << g.Gathered().size() << " bytes for " << body.size();
  EXPECT_EQ(g.Starts(), 0);
  EXPECT_GE(peer.RequestCount(), 5u);  // four parts and the one asked again
}

}  // namespace
