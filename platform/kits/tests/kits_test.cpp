/*
 * Exercises the share kits through their public calls and reads the outcome back from the sink.
 * One test runs both kits through combinations of installed and registered; the other checks that
 * kept requests are independent copies and that only URLs of the registered scheme reach the
 * delegate. The kits hold process-wide state, so both tests reset it before they start.
 */
#include "platform/kits/kits.h"

#include <gtest/gtest.h>

namespace kits = plat::kits;

namespace {

// Builds new objects on each call, so a test can alter one request without touching another.
kits::SendMessageToWXReq PageRequest(int scene) {
  auto page = kits::WXWebpageObject::object();
  page->webpageUrl = "http://example.org/p";
  auto message = kits::WXMediaMessage::message();
  message->title = "标题";
  message->mediaObject = page;
  kits::SendMessageToWXReq req;
  req.message = message;
  req.scene = scene;
  return req;
}

TEST(Kits, AMissingOrUnregisteredKitRefusesAndEveryRequestIsKept) {
  struct Row {
    bool installed;
    bool registered;
    bool wxAccepted;
    kits::QQApiSendResultCode qq;
  };
  const Row rows[] = {{true, true, true, kits::EQQAPISENDSUCESS},
                      {true, false, false, kits::EQQAPIAPPNOTREGISTED},
                      {false, true, false, kits::EQQAPIQQNOTINSTALLED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.installed << row.registered);
    // Without this, ids and sent requests of the previous row would carry over and the count of 2
    // below would fail.
    kits::ResetForTesting();
    kits::SetInstalled(kits::Kit::kWeChat, row.installed);
    kits::SetInstalled(kits::Kit::kQQ, row.installed);
    if (row.registered) {
      kits::WXApi::registerApp("wx0123456789abcdef");
      // The id outlives this local object, since the constructor stores it in the shared state. In
      // the third row it is stored although QQ is missing, so the expected code there is the one
      // for a missing app.
      kits::TencentOAuth login("1234567890", {});
    }
    EXPECT_EQ(kits::WXApi::sendReq(PageRequest(kits::WXSceneTimeline)), row.wxAccepted);
    auto qq = kits::SendMessageToQQReq::reqWithContent(
        kits::QQApiNewsObject::objectWithURL("http://example.org/q", "t", "d", "http://example.org/i.png"));
    EXPECT_EQ(kits::QQApiInterface::SendReqToQZone(qq), row.qq);
    auto sent = kits::SentRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].operation, "WXApi.sendReq");
    EXPECT_EQ(sent[0].accepted, row.wxAccepted);
    EXPECT_EQ(sent[0].wx->scene, 1);
    EXPECT_EQ(sent[0].wx->message->mediaObject->webpageUrl, "http://example.org/p");
    EXPECT_EQ(sent[1].operation, "QQApiInterface.SendReqToQZone");
    EXPECT_EQ(sent[1].qq->message->previewImageURL, "http://example.org/i.png");
  }
}

TEST(Kits, KeptRequestsAreCopiesAndOpenURLIsTheRegisteredScheme) {
  kits::ResetForTesting();
  kits::WXApi::registerApp("wx0123456789abcdef");
  auto req = PageRequest(0);
  kits::WXApi::sendReq(req);
  // req still points to the message that was sent, so this change would show in the sink if the
  // message were shared.
  req.message->title = "changed";
  EXPECT_EQ(kits::SentRequests()[0].wx->message->title, "标题");

  struct Heard : kits::WXApiDelegate {
    std::vector<std::string> urls;
    void onResp(const kits::BaseResp& r) override { urls.push_back(r.url); }
  };
  auto heard = std::make_shared<Heard>();
  EXPECT_TRUE(kits::WXApi::handleOpenURL("wx0123456789abcdef://pay/?ret=0", heard));
  // Differs from the registered id in its last character alone, so a looser prefix match would be
  // caught.
  EXPECT_FALSE(kits::WXApi::handleOpenURL("wx0123456789abcdeX://pay/", heard));
  EXPECT_FALSE(kits::WXApi::handleOpenURL("http://example.org", heard));
  EXPECT_EQ(heard->urls, std::vector<std::string>{"wx0123456789abcdef://pay/?ret=0"});
}

}  // namespace
