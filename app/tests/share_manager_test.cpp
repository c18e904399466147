/*
 * Drives the share module through a script bridge: a script literal goes into the module's share
 * call, its callbacks push into the script's answers array, and the tests compare that array with
 * the requests the kits recorded. A local HTTP peer serves a good thumbnail, an undecodable one
 * and one that stalls. Answers and recorded requests pile up within a test, so the row loops
 * compare against a count taken before the share. The last test needs none of this and calls the
 * static type reader directly.
 */
#include "app/ShareManager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/kits/kits.h"
#include "platform/script/script.h"
#include "platform/settings/sandbox.h"
#include "platform/url/url.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

namespace share_manager_test {

using nlohmann::json;
namespace kits = plat::kits;

// A PNG of one flat colour, every byte 200. Only its size matters: the tests recognise an image by
// its width.
std::string Png(int w, int h) {
  plat::graphics::Image image;
  image.width = w;
  image.height = h;
  image.rgba.assign(static_cast<size_t>(w) * h * 4, 200);
  std::vector<uint8_t> out;
  EXPECT_TRUE(plat::graphics::EncodePng(image, &out));
  return std::string(out.begin(), out.end());
}

class Share : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::script::RegisterModuleClass("ShareManager", [] { return std::make_shared<hejudao::ShareManager>(); });
  }
  void SetUp() override {
    kits::ResetForTesting();
    kits::WXApi::registerApp("wx0123456789abcdef");
    kits::TencentOAuth login("1234567890", {});
    ASSERT_TRUE(peer_.Start());
    // 30 wide, against 12 for the bundle's logo below, so the width alone tells which of the two
    // became the thumbnail.
    peer_.Set("/thumb.png", {.headers = {{"Content-Type", "image/png"}}, .body = Png(30, 20)});
    peer_.Set("/garbage.png", {.body = "not an image"});
    peer_.Set("/stall.png", {.stallHead = true});
    std::string logo = Png(12, 12);
    plat::sandbox::WriteFileAtomically(plat::foundation::BundleResourceDir() + "/hjd_logo.png", logo);
    // libcurl and OpenSSL start on the main thread, as in a host: OpenSSL's
    // per-thread state of a queue thread still alive at exit reads as a leak.
    ASSERT_TRUE(plat::url::FetchSync(peer_.Url("/thumb.png")).ok);
    bridge_ = plat::script::Bridge::Create();
    ASSERT_TRUE(bridge_->Evaluate("var answers = [];"));
  }
  void TearDown() override {
    bridge_->Invalidate();
    peer_.Stop();
  }
  // Shares data (a script literal); the answer as "ok <text>" or "error <text>".
  void Start(const std::string& data) {
    // The error callback comes before the success one. Both push into the same array, so a share
    // that answered twice, or both ways, shows up as an extra entry.
    ASSERT_TRUE(bridge_->Evaluate("Native.modules.ShareManager.share(" + data +
                                  ", function (e) { answers.push('error ' + e); },"
                                  " function (t) { answers.push('ok ' + t); });"));
  }
  json Answers() {
    json a;
    bridge_->Evaluate("answers", "t", &a);
    return a;
  }
  // Shares data and returns its answer by waiting for the array to outgrow its earlier size. The
  // bridge lasts for the whole test, so on the third row the count before is 2 and the wait ends
  // at 3.
  std::string AnswerOf(const std::string& data) {
    const size_t before = Answers().size();
    Start(data);
    json a;
    EXPECT_TRUE(testsupport::Eventually([&] {
      a = Answers();
      return a.size() > before;
    }));
    // One answer only, also after the other queues ran.
    plat::dispatch::RunUntilIdle();
    // An empty block run synchronously returns once the script queue has reached it, so a callback
    // queued earlier has already pushed its answer.
    bridge_->scriptQueue()->Sync([] {});
    a = Answers();
    EXPECT_EQ(a.size(), before + 1) << a.dump();
    return a.back();
  }

  peer_http::HttpPeer peer_;
  std::shared_ptr<plat::script::Bridge> bridge_;
};

// Twelve rows run twice, first with both applications installed and then with neither. An
// unsupported type must answer with the error and send nothing in either pass.
TEST_F(Share, EveryTypeGivesItsRequestAndOneAnswerWithKitsInstalledAndNot) {
  struct Row {
    const char* type;  // script literal; empty: no "share_type"
    const char* operation;  // empty: nothing is sent
    // Compared for WeChat requests only; -1 fills the rows that have no such request.
    int scene;
    const char* installed;
    const char* missing;
  };
  // A missing type acts as 0, and a numeric string as its number. 2147483648 is one more than a
  // 32-bit integer holds and must be refused, not wrapped.
  const Row rows[] = {
      {"", "WXApi.sendReq", 1, "ok 分享朋友圈成功!", "error 分享出错!"},
      {"0", "WXApi.sendReq", 1, "ok 分享朋友圈成功!", "error 分享出错!"},
      {"1", "WXApi.sendReq", 0, "ok 分享微信好友成功!", "error 分享出错!"},
      {"2", "QQApiInterface.sendReq", -1, "ok 分享QQ好友成功!", "error 分享出错!"},
      {"3", "QQApiInterface.SendReqToQZone", -1, "ok 分享QQ空间成功!", "error 分享出错!"},
      {"'3'", "QQApiInterface.SendReqToQZone", -1, "ok 分享QQ空间成功!", "error 分享出错!"},
      {"4", "", -1, "error 分享出错!", "error 分享出错!"},
      {"5", "", -1, "error 分享出错!", "error 分享出错!"},
      {"-1", "", -1, "error 分享出错!", "error 分享出错!"},
      {"'abc'", "", -1, "error 分享出错!", "error 分享出错!"},
      {"2147483648", "", -1, "error 分享出错!", "error 分享出错!"},
      {"true", "", -1, "error 分享出错!", "error 分享出错!"},
  };
  for (bool installed : {true, false}) {
    kits::SetInstalled(kits::Kit::kWeChat, installed);
    kits::SetInstalled(kits::Kit::kQQ, installed);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string("type ") + row.type + (installed ? " installed" : " missing"));
      const size_t before = kits::SentRequests().size();
      std::string data = "{share_title: '禾聚岛', share_desc: '描述', share_url: 'http://example.org/page'";
      if (*row.type) data += std::string(", share_type: ") + row.type;
      data += "}";
      EXPECT_EQ(AnswerOf(data), installed ? row.installed : row.missing);
      auto sent = kits::SentRequests();
      if (!*row.operation) {
        EXPECT_EQ(sent.size(), before);
        continue;
      }
      // The kits record a request even when the application is missing, so the count grows by one
      // in both passes and only "accepted" differs.
      ASSERT_EQ(sent.size(), before + 1);
      const auto& r = sent.back();
      EXPECT_EQ(r.operation, row.operation);
      EXPECT_EQ(r.accepted, installed);
      // A request carries either the WeChat part or the QQ part; without the first, the second has
      // to be there.
      if (r.wx) {
        EXPECT_FALSE(r.wx->bText);
        EXPECT_EQ(r.wx->scene, row.scene);
        EXPECT_EQ(r.wx->message->title, "禾聚岛");
        EXPECT_EQ(r.wx->message->description, "描述");
        EXPECT_EQ(r.wx->message->mediaObject->webpageUrl, "http://example.org/page");
      } else {
        ASSERT_TRUE(r.qq);
        EXPECT_EQ(r.qq->message->url, "http://example.org/page");
        EXPECT_EQ(r.qq->message->title, "禾聚岛");
        EXPECT_EQ(r.qq->message->description, "描述");
      }
    }
  }
}

TEST_F(Share, TheThumbnailIsThePeersImageOrNoneAndTheLogoWithoutAnImage) {
  struct Row {
    // Holds its own quotes because it is pasted into the script as it stands; an empty one leaves
    // "share_img" out altogether.
    std::string img;  // script literal
    int width;        // 0: no thumbnail
  };
  const Row rows[] = {
      {"'" + peer_.Url("/thumb.png") + "'", 30},
      {"'" + peer_.Url("/missing.png") + "'", 0},
      {"'" + peer_.Url("/garbage.png") + "'", 0},
      {"'not a url'", 0},
      {"", 12},  // the bundle's hjd_logo
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.img);
    std::string data = "{share_type: 0, share_url: 'http://example.org/p'";
    if (!row.img.empty()) data += ", share_img: " + row.img;
    data += "}";
    // The same success is expected on every row: an image that is missing, undecodable or has a
    // bad address costs the thumbnail, not the share.
    EXPECT_EQ(AnswerOf(data), "ok 分享朋友圈成功!");
    const auto message = kits::SentRequests().back().wx->message;
    if (row.width == 0) {
      EXPECT_EQ(message->thumbImage, nullptr);
    } else {
      ASSERT_NE(message->thumbImage, nullptr);
      EXPECT_EQ(message->thumbImage->bitmap().width, row.width);
    }
  }
}

TEST_F(Share, AStalledThumbnailEndsAfterSixtySecondsOfTheClockAndTheShareGoesOn) {
  // In place before the share starts, so that the download's time-out runs on this clock.
  testsupport::VirtualTime time;
  Start("{share_type: 1, share_url: 'http://example.org/p', share_img: '" + peer_.Url("/stall.png") + "'}");
  // The clock may move only once the request has reached the peer; advanced earlier, the 60
  // seconds would not be measured from a download under way.
  ASSERT_TRUE(testsupport::Eventually([&] { return peer_.RequestCount() == 2; }));  // the warm-up, then the stall
  // One millisecond short of 60000. The queues are then drained, so an answer given too early
  // would be seen in the empty-array check.
  time.Advance(59999);
  plat::dispatch::RunUntilIdle();
  bridge_->scriptQueue()->Sync([] {});
  EXPECT_EQ(Answers(), json::array());
  time.Advance(1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Answers().size() == 1; }));
  EXPECT_EQ(Answers(), json({"ok 分享微信好友成功!"}));
  EXPECT_EQ(kits::SentRequests().back().wx->message->thumbImage, nullptr);
}

TEST(ShareType, ReadAsA32BitInteger) {
  // Absent and null read as 0, and a fraction is cut, 2.9 to 2. 4294967299 is 2^32 + 3 and would
  // become 3 if merely cut to 32 bits, so it must give no value. Strings count only as plain
  // decimal integers: "0x3", "1e10", a blank and an empty string are all refused.
  const std::pair<json, std::optional<int32_t>> rows[] = {
      {json::object(), 0},
      {{{"share_type", nullptr}}, 0},
      {{{"share_type", 3}}, 3},
      {{{"share_type", "3"}}, 3},
      {{{"share_type", 2.9}}, 2},
      {{{"share_type", -2147483648LL}}, INT32_MIN},
      {{{"share_type", 2147483648LL}}, std::nullopt},
      {{{"share_type", 4294967299ULL}}, std::nullopt},
      {{{"share_type", "0x3"}}, std::nullopt},
      {{{"share_type", " "}}, std::nullopt},
      {{{"share_type", ""}}, std::nullopt},
      {{{"share_type", "1e10"}}, std::nullopt},
      {{{"share_type", true}}, std::nullopt},
      {{{"share_type", json::array({1})}}, std::nullopt},
  };
  for (auto& [data, type] : rows) {
    EXPECT_EQ(hejudao::ShareManager::ReadShareType(data), type) << data.dump();
  }
}

}  // namespace share_manager_test
