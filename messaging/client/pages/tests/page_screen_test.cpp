// The public-service page screen with a connected client: the bridge's
// configuration and token calls, the user's consent per service and page
// origin, the upload to the messaging peer, and the screens themselves.
#include <gtest/gtest.h>

#include "messaging/client/im/tests/sending_fixture.h"
#include "messaging/client/pages/tests/js_literal.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/core/message_store.h"
#include "platform/app/app.h"
#include "platform/foundation/user_defaults.h"
#include "platform/graphics/image.h"
#include "platform/ui/animation.h"
#include "platform/ui/text.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"

namespace pagetest {
namespace {

using nlohmann::json;

// Plays the application's data source. It answers inside the call, and its fields can be changed
// between calls to steer the next token request.
struct Source : TLPublicServiceDataSource {
  bool responds = true;
  bool needed = true;
  std::vector<std::string> asked;
  std::shared_ptr<TLDetailUserInfo> detail = std::make_shared<TLDetailUserInfo>(std::string("me"), "小明", std::nullopt);
  bool respondsToIsNeedAuthorization() const override { return responds; }
  void isNeedAuthorizationForPublicServiceType(uint32_t type, const std::string& id, const std::string& name,
                                               std::function<void(bool)> completion) override {
    asked.push_back(std::to_string(type) + id + ":" + name);
    completion(needed);
  }
  void getCurrentUserDetailInfoWithCompletion(std::function<void(std::shared_ptr<TLDetailUserInfo>)> c) override {
    c(detail);
  }
};

// Runs the page screen inside a navigation controller in a shown window, with a client whose peer
// and HTTP server belong to the fixture. Call sends a bridge call as a page would, and ResultOf
// waits for its answer and takes the user's part on the consent screen.
class PageScreen : public imtest::FreshClient<imtest::SendingFixture> {
 protected:
  void SetUp() override {
    FreshClient::SetUp();
    // The consent table and the animation mode are the process's: each case
    // starts with neither decision nor animation on the clock.
    plat::foundation::UserDefaults::Standard().Remove(TLJSPublicServiceEnableHandler::kAuthDictKey);
    plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
    Teluma::CMessageStore::Instance().SavePublicService("mp1", 8, 0, http_.Url("/portrait.png").c_str(), "新闻号", "{}");
    Teluma::CMessageStore::Instance().SavePublicService("mp2", 8, 0, "", "天气号", "{}");
    server_.OnTopic("upUExt", [this](const peer::RequestInfo& r) {
      auto in = service_->Parse("GetUserInfoOutput", r.payload.data(), r.payload.size());
      {
        // The list is shared between this handler and the test body, which reads it through
        // Uploads under the same lock.
        std::lock_guard<std::mutex> g(mu_);
        uploads_.push_back(in.GetString("userId") + "|" + in.GetString("userName"));
      }
      Teluma::PbMessage out = service_->New("AddUnpushPeriodInput");
      // The answer's startTime carries the token that Granted expects to reach the page.
      out.SetString("startTime", "tok-1");
      // The status is read at each request, so a test can have one upload refused and the next
      // accepted.
      return peer::Answer{.status = uploadStatus_.load(), .payload = out.Serialize()};
    });
    TLIMInternalClient::sharedTLIMInternalClient().setPublicServiceDataSource(source_);
    window_ = plat::ui::Window::Create();
    root_ = std::make_shared<plat::ui::ViewController>();
    nav_ = plat::ui::NavigationController::Create(root_);
    window_->SetRootViewController(nav_);
    window_->MakeKeyAndVisible();
  }
  void TearDown() override {
    // The shared client outlives the case, so the source is detached and queued main-queue work is
    // run off while the fixture's members still exist.
    TLIMInternalClient::sharedTLIMInternalClient().setPublicServiceDataSource(nullptr);
    plat::dispatch::RunUntilIdle();
    SendingFixture::TearDown();
    plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
    plat::foundation::UserDefaults::Standard().Remove(TLJSPublicServiceEnableHandler::kAuthDictKey);
  }

  // A screen of the stored service on the page, pushed and shown.
  std::shared_ptr<TLPublicServiceWebViewController> Open(const std::string& serviceId,
                                                          const std::string& page = "https://news.example/a") {
    auto screen = serviceId.empty() ? Client().getPublicServiceWebViewController("")
                                    : Client().getPublicServiceWebViewController("", TLConversationTypePublicService,
                                                                                 serviceId);
    // The push comes first: the web view is created when the screen loads its view and is null
    // before that.
    nav_->PushViewController(screen, false);
    screen->webView->SetFetchesPages(false);
    screen->webView->InjectNavigation(page);
    return screen;
  }

  // The page sends a call; answers the result the page got for it.
  json Call(const std::shared_ptr<TLPublicServiceWebViewController>& screen, const json& page,
            int64_t waitMs = 5000) {
    // A fresh number per call, across all screens of the case, because evaluated scripts pile up
    // and an old answer must not pass for the new one.
    const std::string id = std::to_string(++calls_);
    screen->webView->SetScriptHandler([id, page](const std::string& script) -> std::string {
      return script == "TLJSBridge_getJsonStringForObjectWithId(" + id + ")" ? page.dump() : "";
    });
    screen->webView->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=" + id);
    return ResultOf(screen, id, waitMs);
  }
  json Config(const std::shared_ptr<TLPublicServiceWebViewController>& s) {
    return Call(s, {{"task", {{"value", "config"}, {"type", "string"}}},
                    {"appId", {{"value", "wx1"}, {"type", "string"}}},
                    {"signature", {{"value", "sig"}, {"type", "string"}}}});
  }
  json Token(const std::shared_ptr<TLPublicServiceWebViewController>& s) {
    return Call(s, {{"task", {{"value", "getToken"}, {"type", "string"}}}});
  }
  // The answer evaluated for a call, with its doDelete flag ("" when none
  // came); confirms or cancels an authorisation screen when one shows.
  json ResultOf(const std::shared_ptr<TLPublicServiceWebViewController>& screen, const std::string& id,
                int64_t waitMs) {
    // The comma after the id keeps call 1 from matching the answer to call 12.
    const std::string head = "TLJSBridge_retResultForObjectWithId(" + id + ",";
    std::string found;
    Pump([&] {
      if (auto auth = std::dynamic_pointer_cast<TLPublicServiceAuthorizationViewController>(
              nav_->presentedViewController());
          auth && decide_) {
        auto choice = *decide_;
        // One decision serves one screen. It is cleared before the button's method runs, and with
        // none set the screen stays up and the wait runs out.
        decide_.reset();
        screens_++;
        if (choice) {
          auth->onConfirmed();
        } else {
          auth->onCanceled();
        }
      }
      for (const auto& s : screen->webView->evaluatedScripts()) {
        if (s.rfind(head, 0) == 0) found = s;
      }
      return !found.empty();
    }, waitMs);
    if (found.empty()) return "";
    const std::string rest = found.substr(head.size());
    const std::string flag = rest.substr(0, rest.find(','));
    // For the rest "1,'')" the flag is "1" and the literal starts at 2 with length 5 - 1 - 2 = 2,
    // which drops the comma and the closing bracket.
    const std::string literal = rest.substr(flag.size() + 1, rest.size() - flag.size() - 2);
    auto text = ReadJsLiteral(literal);
    if (!text) return "unreadable";
    // An empty literal is the bridge's form of an empty result and is reported as null, since it
    // does not parse as JSON.
    return json{{"doDelete", flag}, {"result", text->empty() ? json() : json::parse(*text)}};
  }
  static json Error() { return json{{"doDelete", "1"}, {"result", {{"status", "error"}}}}; }
  static json Granted() {
    return json{{"doDelete", "1"}, {"result", {{"status", "success"}, {"data", {{"token", "tok-1"}}}}}};
  }
  json AuthDict() { return plat::foundation::UserDefaults::Standard().GetObject("tl_mp_auth_dict"); }
  std::vector<std::string> Uploads() {
    std::lock_guard<std::mutex> g(mu_);
    return uploads_;
  }

  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  std::shared_ptr<plat::ui::Window> window_;
  std::shared_ptr<plat::ui::ViewController> root_;
  std::shared_ptr<plat::ui::NavigationController> nav_;
  std::optional<bool> decide_;
  int screens_ = 0;
  int calls_ = 0;
  std::vector<std::string> uploads_;
  // Zero accepts the upload. The test writes it while the peer's handler may read it, hence the
  // atomic.
  std::atomic<uint16_t> uploadStatus_{0};
};

TEST_F(PageScreen, TokensNeedTheConfigurationAndTheUsersConsentPerServiceAndOrigin) {
  // Entries that were in the table before, one of them without an origin; both must survive the
  // handler's write.
  auto dict = json{{"8sdj", 1}, {"other", 7}};
  plat::foundation::UserDefaults::Standard().SetObject("tl_mp_auth_dict", dict);
  auto page = Open("mp1");
  // The navigation installed the handler for an unconfigured page, which refuses tokens.
  EXPECT_EQ(Token(page), Error()) << "before the configuration";
  EXPECT_EQ(Config(page), (json{{"doDelete", "1"}, {"result", {{"status", "success"}}}}));
  auto handler = std::dynamic_pointer_cast<TLJSPublicServiceEnableHandler>(page->jsHandler);
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->config().signature, "sig");
  EXPECT_EQ(handler->origin(), "https://news.example");

  decide_ = true;
  EXPECT_EQ(Token(page), Granted());
  EXPECT_EQ(screens_, 1);
  EXPECT_EQ(source_->asked, (std::vector<std::string>{"8mp1:新闻号"}));
  // The key joins type, service id, a space and the origin. 1 records consent; the refusal further
  // down is stored as 2.
  EXPECT_EQ(AuthDict(), (json{{"8sdj", 1}, {"other", 7}, {"8mp1 https://news.example", 1}}));
  // The upload names the service, not the user "me", and the details travel as JSON text without
  // the unset third one.
  EXPECT_EQ(Uploads(), (std::vector<std::string>{R"(8mp1|{"name":"小明"})"}));
  // Not asked again.
  EXPECT_EQ(Token(page), Granted());
  EXPECT_EQ(screens_, 1);
  // The stored consent settles the second request before the data source is consulted.
  EXPECT_EQ(source_->asked.size(), 1u);

  // A load of the page resets the bridge; another origin is asked again.
  page->webView->InjectNavigation("https://other.example:8443/x?y");
  // The consent for the first origin does not help here: the new page has not sent its
  // configuration.
  EXPECT_EQ(Token(page), Error());
  Config(page);
  decide_ = false;
  // A refusal made just now gives a bare error. The next request meets the stored refusal and gets
  // code -1 with a message, without another screen.
  EXPECT_EQ(Token(page), Error());
  EXPECT_EQ(screens_, 2);
  // A port belongs to the origin, while path and query do not.
  EXPECT_EQ(AuthDict()["8mp1 https://other.example:8443"], 2);
  EXPECT_EQ(Token(page), (json{{"doDelete", "1"},
                               {"result", {{"status", "error"}, {"data", {{"code", -1}, {"msg", "用户不同意"}}}}}}));
  EXPECT_EQ(screens_, 2);

  // A frame of another origin changes nothing of the page.
  page->webView->InjectNavigation("https://news.example/frame", plat::ui::WebViewNavigationType::kOther, false);
  EXPECT_EQ(page->currentUrl, "https://other.example:8443/x?y");
  EXPECT_TRUE(std::dynamic_pointer_cast<TLJSPublicServiceEnableHandler>(page->jsHandler));

  // Another service on the first origin is asked again.
  auto weather = Open("mp2");
  Config(weather);
  decide_ = true;
  // Consent for mp1 on this origin does not count for mp2, so the decision set above is used up by
  // a third screen.
  EXPECT_EQ(Token(weather), Granted());
  EXPECT_EQ(source_->asked.back(), "8mp2:天气号");
  EXPECT_EQ(Uploads().back().substr(0, 5), "8mp2|");
}

TEST_F(PageScreen, WhatAnswersAnErrorWithoutAsking) {
  // No service bound.
  auto unbound = Open("");
  Config(unbound);
  EXPECT_EQ(Token(unbound), Error());
  // A service that is not stored binds nothing either.
  auto unknown = Open("mp9");
  EXPECT_FALSE(unknown->service());
  Config(unknown);
  EXPECT_EQ(Token(unknown), Error());

  auto page = Open("mp1");
  Config(page);
  // No consent is needed from here on, so each failure below comes from one later condition: a
  // refused upload, missing user details or a missing data source.
  source_->needed = false;
  uploadStatus_ = 1;
  EXPECT_EQ(Token(page), Error()) << "upload refused";
  uploadStatus_ = 0;
  EXPECT_EQ(Token(page), Granted()) << "no consent needed";
  source_->detail = nullptr;
  EXPECT_EQ(Token(page), Error()) << "no details";
  // The fourth request finds no source to ask, which is why the list below holds three entries.
  TLIMInternalClient::sharedTLIMInternalClient().setPublicServiceDataSource(nullptr);
  EXPECT_EQ(Token(page), Error()) << "no data source";
  EXPECT_EQ(screens_, 0);
  // Asked each time, and each time no consent was needed.
  EXPECT_EQ(source_->asked, std::vector<std::string>(3, "8mp1:新闻号"));
  // A service that needs no consent is not recorded as consented, so the user could still be asked
  // if that changed.
  EXPECT_FALSE(AuthDict().contains("8mp1 https://news.example"));
  // An unknown task gets no answer.
  // (Answers come within a few main-queue turns; half a second is plenty.)
  EXPECT_EQ(Call(page, {{"task", {{"value", "share"}, {"type", "string"}}}}, 500), "");
}

TEST_F(PageScreen, ProgressTitleBarAndMenu) {
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kClock);
  peer_http::Answer html;
  html.headers = {{"Content-Type", "text/html"}};
  html.body = "<html><head><title>早报</title></head></html>";
  http_.Set("/page.html", html);
  nav_->SetNavigationBarHidden(true);
  // The address is passed in, so the load starts from the screen's own ViewDidLoad rather than
  // from an injected navigation.
  auto screen = Client().getPublicServiceWebViewController(http_.Url("/page.html"), TLConversationTypePublicService,
                                                           "mp1");
  nav_->PushViewController(screen, false);
  // The bar was hidden before the push: the screen shows it and remembers to hide it again when
  // popped.
  EXPECT_FALSE(nav_->navigationBarHidden());
  EXPECT_TRUE(screen->isHideNavigationBar);
  EXPECT_EQ(screen->webView->evaluatedScripts().at(0), kTLJSBridgeScript);
  // The load has started within the push, and a started load stands at a fixed 0.8.
  EXPECT_DOUBLE_EQ(screen->progress->progress(), 0.8);
  EXPECT_EQ(screen->progress->frame().size.height, 2);
  ASSERT_TRUE(Pump([&] { return screen->title() == "早报"; }));
  EXPECT_DOUBLE_EQ(screen->progress->progress(), 1.0);
  EXPECT_FALSE(screen->progress->hidden());
  // 290 ms are not enough and 10 more are, which puts the delay above 290 and at most 300 ms.
  vt_.Advance(290);
  Flush();
  EXPECT_FALSE(screen->progress->hidden());
  vt_.Advance(10);
  ASSERT_TRUE(Pump([&] { return screen->progress->hidden(); }));
  EXPECT_EQ(screen->currentUrl, http_.Url("/page.html"));

  screen->webView->SetFetchesPages(false);
  screen->webView->InjectNavigation("https://news.example/b");
  screen->webView->InjectLoadStart();
  EXPECT_FALSE(screen->progress->hidden());
  screen->webView->InjectLoadFailure(plat::url::Error{plat::url::ErrorCode::kCannotConnect, "no"});
  EXPECT_TRUE(screen->progress->hidden());

  std::vector<std::string> opened;
  bool canOpen = false;
  // The handlers capture locals by reference, so they are removed again before the test returns.
  plat::app::SetUrlHandler({[&](const std::string&) { return canOpen; },
                            [&](const std::string& u) {
                              opened.push_back(u);
                              return true;
                            }});
  // Presses the bar button and returns the first action sheet among the window's subviews, or
  // null.
  auto menu = [&] {
    screen->navigationItem().rightBarButtonItem->action();
    for (const auto& v : window_->subviews()) {
      if (auto sheet = std::dynamic_pointer_cast<plat::ui::ActionSheet>(v)) return sheet;
    }
    return std::shared_ptr<plat::ui::ActionSheet>();
  };
  auto sheet = menu();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->ButtonTitleAtIndex(0), "OpenURLInBrowser");
  EXPECT_EQ(sheet->ButtonTitleAtIndex(1), "CopyURL");
  EXPECT_EQ(sheet->ButtonTitleAtIndex(sheet->cancelButtonIndex()), "Cancel");
  EXPECT_EQ(sheet->actionSheetStyle(), plat::ui::ActionSheetStyle::kBlackOpaque);
  sheet->TapButtonAtIndex(0);
  EXPECT_TRUE(opened.empty());
  // Gives the tapped sheet time to leave the window, as menu would otherwise find it before the
  // new one.
  vt_.Advance(300);
  Flush();
  canOpen = true;
  menu()->TapButtonAtIndex(0);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://news.example/b"}));
  vt_.Advance(300);
  Flush();
  menu()->TapButtonAtIndex(1);
  EXPECT_EQ(plat::app::PasteboardString(), "https://news.example/b");
  plat::app::SetUrlHandler({});

  nav_->PopViewController(false);
  EXPECT_TRUE(nav_->navigationBarHidden());
}

TEST_F(PageScreen, TheAuthorisationScreenLaysOutFetchesThePortraitAndCancels) {
  std::vector<uint8_t> png;
  plat::graphics::Image picture;
  picture.width = picture.height = 4;
  picture.rgba.assign(4 * 4 * 4, 200);
  ASSERT_TRUE(plat::graphics::EncodePng(picture, &png));
  peer_http::Answer portrait;
  portrait.headers = {{"Content-Type", "image/png"}};
  portrait.body.assign(png.begin(), png.end());
  http_.Set("/portrait.png", portrait);

  auto page = Open("mp1");
  std::vector<std::string> events;
  // The entry notes whether a screen is still presented when the completion runs, which pins the
  // order of dismissal and result.
  page->presentAuthorizationViewControllerWithResult([&](bool yes) {
    events.push_back(std::string("completion:") + (yes ? "yes" : "no") +
                     (nav_->presentedViewController() ? ":shown" : ":gone"));
  });
  auto auth = std::dynamic_pointer_cast<TLPublicServiceAuthorizationViewController>(nav_->presentedViewController());
  ASSERT_TRUE(auth);
  auth->view();
  ASSERT_EQ(auth->view()->bounds().width(), 375);
  auto frame = [](const plat::ui::ViewPtr& v) { return v->frame(); };
  EXPECT_EQ(frame(auth->protialView), plat::ui::Rect(162.5, 82, 50, 50));
  plat::ui::TextAttributes attributes;
  attributes.font = plat::ui::Font::SystemFont(16);
  const plat::ui::Rect measured = plat::ui::BoundingRectWithSize(
      auth->tipLabel->text(), {315, plat::ui::kUnlimited}, plat::ui::kUsesLineFragmentOrigin | plat::ui::kUsesFontLeading,
      attributes);
  EXPECT_EQ(auth->tipLabel->text(), "该网页由新闻号开发，向其提供以下权限即可继续操作");
  EXPECT_EQ(frame(auth->tipLabel), plat::ui::Rect((375 - measured.width()) / 2, 152, measured.width(), measured.height()));
  EXPECT_LE(measured.width(), 315);
  const double headerBottom = measured.height() + 152 + 20;
  EXPECT_EQ(frame(auth->permissionLabel), plat::ui::Rect(20, headerBottom + 20, 335, 30));
  // The gap is (375 - 240) / 4 = 33.75 and the left edge (375 - 240 - 33.75) / 2 = 50.625, so the
  // second button starts at 50.625 + 120 + 33.75 = 204.375. Vertically, 20 + 30 + 40 puts both 90
  // below the header.
  EXPECT_EQ(frame(auth->confirmButton), plat::ui::Rect(50.625, headerBottom + 90, 120, 36));
  EXPECT_EQ(frame(auth->cancelButton), plat::ui::Rect(204.375, headerBottom + 90, 120, 36));
  EXPECT_EQ(auth->confirmButton->TitleForState(plat::ui::kStateNormal), "确认登陆");
  EXPECT_EQ(auth->cancelButton->TitleForState(plat::ui::kStateNormal), "取消登陆");
  ASSERT_TRUE(Pump([&] { return auth->protialView->image() != nullptr; }));

  window_->LayoutIfNeeded();
  auto* cancel = auth->cancelButton.get();
  // The tap goes through the window at the button's centre, so hit testing and the button's action
  // are covered too.
  plat::ui::InjectTap(*window_, cancel->ConvertPointToView(cancel->bounds().Center(), nullptr));
  ASSERT_TRUE(Pump([&] { return !events.empty(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"completion:no:gone"}));
}

}  // namespace
}  // namespace pagetest
