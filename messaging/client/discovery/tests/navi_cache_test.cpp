// The discovery cache in the user defaults: the timestamp, the freshness
// rule, ageing, clearing and the server lookups.
#include <gtest/gtest.h>

#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/discovery/tests/fresh_discovery.h"
#include "platform/foundation/user_defaults.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/navi_answers.h"
#include "testing/support/test_support.h"

namespace {

// Each case starts with an empty cache, a fixed clock and a fixed UTC offset, so stored timestamps
// can be checked as exact numbers.
class NaviCache : public ::testing::Test {
 protected:
  testsupport::VirtualTime time{1700000000000LL};
  TLNaviDataManager& m = TLNaviDataManager::sharedInstance();
  std::string xml = peer_http::NaviSuccessXml({.server = "127.0.0.1:7001", .uploadServer = "up.example:80"});
  void SetUp() override {
    // 480 minutes are 28800 s, the amount saveNavi takes off the clock.
    plat::settings::Set("device.utc_offset_minutes", 480);
    testsupport::ForgetDiscovery();
  }
  // Undone after each case so that the offset does not carry over to later ones.
  void TearDown() override { plat::settings::Set("device.utc_offset_minutes", nullptr); }
  bool Save(const std::string& text, const std::string& key = "key", const std::string& token = "tok") {
    return m.saveNavi(text, TLNaviDataInfo::decodeWithXmlString(text), key, token);
  }
};

TEST_F(NaviCache, FreshnessFollowsTheStoredTimestampKeyAndToken) {
  EXPECT_FALSE(m.isNaviDataFresh("key", "tok"));
  // With nothing stored the first save counts as a change; the same server again does not, and a
  // different port does.
  EXPECT_TRUE(Save(xml));
  EXPECT_FALSE(Save(xml));
  EXPECT_TRUE(Save(peer_http::NaviSuccessXml({.server = "127.0.0.1:7009", .uploadServer = "u:1"})));
  EXPECT_TRUE(Save(xml));
  // 1700000000 - 28800.
  EXPECT_EQ(m.getNaviTimestamp(), 1699971200);
  EXPECT_EQ(m.getNaviKey(), "key");
  EXPECT_TRUE(m.isNaviDataFresh("key", "tok"));
  EXPECT_FALSE(m.isNaviDataFresh("other", "tok"));
  EXPECT_FALSE(m.isNaviDataFresh("key", "tok2"));
  // An age of exactly 7200 s is still fresh, because the rule compares with ">"; the extra second
  // below makes it stale.
  time.Advance(7200 * 1000);
  EXPECT_TRUE(m.isNaviDataFresh("key", "tok"));
  time.Advance(1000);
  EXPECT_FALSE(m.isNaviDataFresh("key", "tok"));
}

TEST_F(NaviCache, AStoredTokenThatIsNoDigestNeverMatches) {
  Save(xml);
  auto& d = plat::foundation::UserDefaults::Standard();
  // Puts the plain token where the digest belongs. Three characters are no digest, so even the
  // very same token must not match.
  d.SetString(kTLNaviTokenKey, "tok");
  EXPECT_FALSE(m.isNaviToken("tok"));
  EXPECT_FALSE(m.isNaviDataFresh("key", "tok"));
  d.SetString(kTLNaviTokenKey, TLNaviDataManager::tokenDigest("tok"));
  EXPECT_TRUE(m.isNaviDataFresh("key", "tok"));
  // The SHA-256 of empty input, a fixed value that pins both the algorithm and the lower-case
  // digits.
  EXPECT_EQ(TLNaviDataManager::tokenDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(NaviCache, AgeingLowersOnlyTimestampsOfTwoHoursOrMore) {
  Save(xml);
  auto& d = plat::foundation::UserDefaults::Standard();
  // One second below the limit, so ageing leaves it alone; 7200 drops to 0 and then counts as
  // missing.
  d.SetInt(kTLNaviTimestampKey, 7199);
  m.setNaviDataOverTime();
  EXPECT_EQ(m.getNaviTimestamp(), 7199);
  d.SetInt(kTLNaviTimestampKey, 7200);
  m.setNaviDataOverTime();
  EXPECT_EQ(m.getNaviTimestamp(), 0);
  EXPECT_FALSE(m.isNaviDataFresh("key", "tok"));
  Save(xml);
  m.setNaviDataOverTime();
  // That is 1699964000, which gives an age of 1700000000 - 1699964000 - 28800 = 7200 s.
  EXPECT_EQ(m.getNaviTimestamp(), 1699971200 - 7200);
  // Aged by exactly the limit: stale from the next second on.
  time.Advance(1000);
  EXPECT_FALSE(m.isNaviDataFresh("key", "tok"));
}

TEST_F(NaviCache, ClearingKeepsTheAnswerInMemoryButNoServer) {
  Save(xml);
  EXPECT_TRUE(m.isServerAvailable("cmp"));
  EXPECT_EQ(m.getNaviServerInfo("cmp"), (TLServerInfo{"127.0.0.1", "7001"}));
  EXPECT_EQ(m.getNaviServerInfo("upload"), (TLServerInfo{"up.example", "80"}));
  EXPECT_EQ(m.getNaviServerInfo("other"), std::nullopt);
  EXPECT_EQ(TLNaviDataManager::getNaviServerInfo("cmp", ""), std::nullopt);
  // The lookup returns all the parts it finds; only isServerAvailable insists on two.
  EXPECT_EQ(TLNaviDataManager::getNaviServerInfo("cmp", peer_http::NaviSuccessXml({.server = "a:b:c"})),
            (TLServerInfo{"a", "b", "c"}));
  m.clearNaviData();
  // clearNaviData removes the stored entries but not the parsed copy, so this answer comes from
  // memory while the lookups below find nothing.
  ASSERT_TRUE(m.getNaviData());
  EXPECT_EQ(m.getNaviData()->server, "127.0.0.1:7001");
  EXPECT_FALSE(m.isServerAvailable("cmp"));
  EXPECT_EQ(m.getNaviTimestamp(), 0);
  EXPECT_EQ(m.getNaviKey(), std::nullopt);
  EXPECT_EQ(m.getNaviToken(), std::nullopt);
}

TEST_F(NaviCache, TheAnswerIsReadBackFromTheDefaultsAfterARestart) {
  Save(xml);
  m.resetForTesting();  // as in a new process
  auto info = m.getNaviData();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->uploadServer, "up.example:80");
  // Compares pointers: the second call must return the object parsed by the first, not parse
  // again.
  EXPECT_EQ(m.getNaviData(), info);
}

}  // namespace
