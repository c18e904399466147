/*
 * Checks which URLs the link module asks the platform to open, and in what order. The fixture
 * replaces the platform's URL handler with one that records each URL and answers by scheme, so no
 * real application is needed. Scripts call openUri and openMap through a bridge, while the map
 * links are also built directly and compared as text. Install has to come before the script call,
 * since it also empties the record.
 */
#include "app/UriManager.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app/app.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

namespace uri_manager_test {

using nlohmann::json;

class Links : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::script::RegisterModuleClass("UriManager", [] { return std::make_shared<hejudao::UriManager>(); });
  }
  // Opening answers YES for the installed schemes; every URL is kept.
  void Install(std::set<std::string> schemes) {
    plat::app::UrlHandler h;
    // Records the URL before answering, so refused attempts are kept too. The scheme is the text
    // before the first colon; with no colon, as in an empty URL, the whole text is looked up and
    // the answer is no.
    h.open = [this, schemes](const std::string& url) {
      std::lock_guard<std::mutex> l(mu_);
      opened_.push_back(url);
      return schemes.count(url.substr(0, url.find(':'))) != 0;
    };
    h.can_open = [schemes](const std::string& url) { return schemes.count(url.substr(0, url.find(':'))) != 0; };
    plat::app::SetUrlHandler(h);
    std::lock_guard<std::mutex> l(mu_);
    opened_.clear();
  }
  // Waits for n URLs, then drains the queues so that a surplus one also lands in the result and
  // fails the comparison. The lock is not held while draining, because the handler takes the same
  // mutex.
  std::vector<std::string> Opened(size_t n) {
    EXPECT_TRUE(testsupport::Eventually([&] {
      std::lock_guard<std::mutex> l(mu_);
      return opened_.size() >= n;
    }));
    plat::dispatch::RunUntilIdle();
    std::lock_guard<std::mutex> l(mu_);
    return opened_;
  }
  // Guards opened_, which the handler fills while the test may be reading it.
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(Links, OpenUriEscapesWhatCannotStandInAURL) {
  auto bridge = plat::script::Bridge::Create();
  // An escape already present stays as it is: "%41" does not become "%2541". "禾" turns into its
  // three UTF-8 bytes, and an empty text is still passed on to be opened.
  const std::pair<std::string, std::string> rows[] = {
      {"http://example.org/a b?q=禾&x=1#f", "http://example.org/a%20b?q=%E7%A6%BE&x=1#f"},
      {"tel:10086", "tel:10086"},
      {"http://example.org/%41<{|}>", "http://example.org/%41%3C%7B%7C%7D%3E"},
      {"", ""},
  };
  Install({"http", "tel"});
  std::vector<std::string> expected;
  for (auto& [text, escaped] : rows) {
    ASSERT_TRUE(bridge->Evaluate("Native.modules.UriManager.openUri(" + json(text).dump() + ")"));
    expected.push_back(escaped);
  }
  EXPECT_EQ(Opened(expected.size()), expected);
}

TEST_F(Links, OpenMapTakesTheFirstInstalledApplicationElseTheWebPage) {
  // One position is a number and the other a string; both must appear in the links as plain
  // digits.
  const json place = {{"lat", 39.915}, {"lng", "116.404"}, {"title", "禾聚岛 站"}, {"addr", "北京"}};
  const auto links = hejudao::UriManager::MapLinks(place);
  ASSERT_EQ(links.size(), 3u);
  const std::string t = "%E7%A6%BE%E8%81%9A%E5%B2%9B%20%E7%AB%99";  // 禾聚岛 站
  const std::string src = "%E5%B2%9A%E6%A0%96%E7%A7%91%E5%88%9B%7C%E7%A6%BE%E8%81%9A%E5%B2%9B";
  EXPECT_EQ(links[0], "zenmomap://map/marker?location=39.915,116.404&title=" + t +
                          "&content=%E5%8C%97%E4%BA%AC&src=" + src);
  EXPECT_EQ(links[1], "iosamap://viewMap?sourceApplication=%E7%A6%BE%E8%81%9A%E5%B2%9B&poiname=" + t +
                          "&lat=39.915&lon=116.404&dev=1");
  EXPECT_EQ(links[2], "http://map.zenmo.com/marker?location=39.915,116.404&title=" + t +
                          "&content=%E5%8C%97%E4%BA%AC&output=html&src=" + src);

  struct Row {
    std::set<std::string> installed;
    std::vector<std::string> opened;
  };
  // Expected are the attempts, not the successes. With only "iosamap" and "http" installed,
  // links[0] is tried and refused, then links[1] opens and the search stops. With nothing
  // installed all three are tried.
  const Row rows[] = {
      {{"zenmomap", "iosamap", "http"}, {links[0]}},
      {{"iosamap", "http"}, {links[0], links[1]}},
      {{"http"}, {links[0], links[1], links[2]}},
      {{}, {links[0], links[1], links[2]}},
  };
  auto bridge = plat::script::Bridge::Create();
  for (const Row& row : rows) {
    Install(row.installed);
    ASSERT_TRUE(bridge->Evaluate("Native.modules.UriManager.openMap(" + place.dump() + ")"));
    EXPECT_EQ(Opened(row.opened.size()), row.opened);
  }
}

// Each value is a query component: "&", "=", "#", "+", "?" and "%" inside a
// title, an address or a position stay in that value.
TEST_F(Links, MapLinksEscapeEachValue) {
  // The "&x=1" in the latitude must come out as "%26x%3D1", or it would start a parameter of its
  // own. The comma between latitude and longitude belongs to the link and stays bare.
  const json place = {{"lat", "39.9&x=1"}, {"lng", 116.4}, {"title", "A&B=C#D"}, {"addr", "1+1?50%"}};
  const auto links = hejudao::UriManager::MapLinks(place);
  ASSERT_EQ(links.size(), 3u);
  const std::string src = "%E5%B2%9A%E6%A0%96%E7%A7%91%E5%88%9B%7C%E7%A6%BE%E8%81%9A%E5%B2%9B";
  EXPECT_EQ(links[0], "zenmomap://map/marker?location=39.9%26x%3D1,116.4&title=A%26B%3DC%23D&content=1%2B1%3F50%25"
                      "&src=" + src);
  EXPECT_EQ(links[1], "iosamap://viewMap?sourceApplication=%E7%A6%BE%E8%81%9A%E5%B2%9B&poiname=A%26B%3DC%23D"
                      "&lat=39.9%26x%3D1&lon=116.4&dev=1");
  EXPECT_EQ(links[2], "http://map.zenmo.com/marker?location=39.9%26x%3D1,116.4&title=A%26B%3DC%23D"
                      "&content=1%2B1%3F50%25&output=html&src=" + src);
}

}  // namespace uri_manager_test
