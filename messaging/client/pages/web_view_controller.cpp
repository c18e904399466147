/*
 * Shows a service's web page with a loading bar and a browser menu, answers the page's config and
 * getToken calls, and presents the screen where the user allows or refuses access. A navigation of
 * the page itself installs the handler for an unconfigured page; a config call replaces it with
 * one bound to the page's origin, and getToken goes to whichever is current. Answers return
 * through the web view under the id of their call. The consent screen reports its result through a
 * completion that runs after its dismissal.
 */
#include "messaging/client/pages/web_view_controller.h"

#include <cstdio>

#include "platform/app/app.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"
#include "platform/url/url.h"

namespace {

using nlohmann::json;
using plat::ui::Color;
using plat::ui::Rect;

constexpr char kStringsTable[] = "TelumaKit";
constexpr double kFontSize = 16;
const Color kGreen = Color::RGB255(26, 173, 25);
const Color kGrey = Color::RGB255(204, 204, 204);

std::string Localized(const std::string& key) {
  return plat::foundation::MainBundle::LocalizedString(key, kStringsTable);
}

// A missing key becomes JSON null, so a partial configuration is kept instead of refused.
json Member(const json& dictionary, const char* key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? json() : *it;
}

// Collects the portrait's bytes and sets the picture on the main queue.
class PortraitLoader : public plat::url::ConnectionDelegate {
 public:
  // The weak reference lets the image view go while the download is still running.
  explicit PortraitLoader(std::weak_ptr<plat::ui::ImageView> view) : view_(std::move(view)) {}
  void DidReceiveResponse(plat::url::Connection&, const plat::url::Response& r) override { status_ = r.status; }
  void DidReceiveData(plat::url::Connection& c, const std::string& data) override {
    // Checked before appending, so the body can reach exactly 4,194,304 bytes and no more; a
    // larger portrait is given up.
    if (body_.size() + data.size() > kMaxBytes) {
      c.Cancel();
      return;
    }
    body_ += data;
  }
  void DidFinishLoading(plat::url::Connection&) override {
    if (status_ != 200 || body_.empty()) return;
    auto image = plat::ui::Image::WithData(std::vector<uint8_t>(body_.begin(), body_.end()));
    if (!image) return;
    // Decoding is done before this hop, and the view is looked up again on the main queue because
    // it may be gone by then.
    plat::dispatch::Main()->Async([view = view_, image] {
      if (auto v = view.lock()) v->SetImage(image);
    });
  }

 private:
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
  std::weak_ptr<plat::ui::ImageView> view_;
  int status_ = 0;
  std::string body_;
};

}  // namespace

// --- the page screen ---

std::shared_ptr<TLPublicServiceWebViewController> TLPublicServiceWebViewController::initWithURLString(
    const std::string& url) {
  auto c = std::make_shared<TLPublicServiceWebViewController>();
  c->url = url;
  return c;
}

std::shared_ptr<TLPublicServiceWebViewController> TLPublicServiceWebViewController::initWithURLString(
    const std::string& url, TLPublicServiceBinding service) {
  auto c = initWithURLString(url);
  // Without a binding, as from the overload above, a token request is answered with an error.
  c->service_ = std::move(service);
  return c;
}

// Handlers get a weak reference because the screen owns the current one through jsHandler; a
// strong one would form a cycle. The screen must already be held by a shared_ptr for
// shared_from_this to work.
std::weak_ptr<TLPublicServiceWebViewDelegate> TLPublicServiceWebViewController::weakDelegate() {
  return std::static_pointer_cast<TLPublicServiceWebViewController>(shared_from_this());
}

void TLPublicServiceWebViewController::LoadView() {
  const Rect screen = plat::ui::MainScreenBounds();
  auto root = plat::ui::View::Make<plat::ui::View>(screen);
  root->SetBackgroundColor(Color::WhiteColor());
  SetView(root);
  webView = TLJSBridgeWebView::Create(screen);
  webView->setDelegate(std::static_pointer_cast<TLPublicServiceWebViewController>(shared_from_this()));
  root->AddSubview(webView);
  const double barWidth = navigationController() ? navigationController()->navigationBar().bounds().width()
                                                 : screen.width();
  progress = plat::ui::View::Make<plat::ui::ProgressView>(Rect(0, 0, barWidth, 2));
  root->AddSubview(progress);
}

void TLPublicServiceWebViewController::ViewDidLoad() {
  // The button belongs to this screen's own navigation item, so a strong capture in its action
  // would keep the screen alive.
  std::weak_ptr<plat::ui::ViewController> weak = weak_from_this();
  navigationItem().rightBarButtonItem =
      plat::ui::BarButtonItem::WithImage(plat::ui::Image::Named("Setting", "Teluma.bundle"), [weak] {
        if (auto self = std::static_pointer_cast<TLPublicServiceWebViewController>(weak.lock())) {
          self->onOptionButtonPressed();
        }
      });
  webView->StringByEvaluatingJavaScriptFromString(kTLJSBridgeScript);
  if (!url.empty()) {
    progress->SetProgress(0);
    plat::url::Request request;
    request.url = url;
    webView->LoadRequest(request);
  }
}

void TLPublicServiceWebViewController::ViewWillAppear(bool) {
  auto* nav = navigationController();
  if (nav && nav->navigationBarHidden()) {
    // Set when the bar was hidden on arrival, so that ViewWillDisappear hides it again; a bar that
    // was visible is left alone.
    isHideNavigationBar = true;
    nav->SetNavigationBarHidden(false);
  }
}

void TLPublicServiceWebViewController::ViewWillDisappear(bool) {
  auto* nav = navigationController();
  if (nav && isHideNavigationBar) nav->SetNavigationBarHidden(true);
}

void TLPublicServiceWebViewController::onOptionButtonPressed() {
  // The order of the two titles fixes the indexes that ClickedButtonAtIndex tests: 0 opens the
  // browser, 1 copies the address.
  auto sheet = plat::ui::View::Make<plat::ui::ActionSheet>(
      "", std::static_pointer_cast<TLPublicServiceWebViewController>(shared_from_this()), Localized("Cancel"),
      std::nullopt, std::vector<std::string>{Localized("OpenURLInBrowser"), Localized("CopyURL")});
  sheet->SetActionSheetStyle(plat::ui::ActionSheetStyle::kBlackOpaque);
  sheet->ShowInView(*view());
}

void TLPublicServiceWebViewController::WillPresentActionSheet(plat::ui::ActionSheet& sheet) {
  for (long i = 0; i < sheet.numberOfButtons(); ++i) {
    std::fprintf(stderr, "button text is %s\n", sheet.ButtonTitleAtIndex(i).c_str());
  }
}

void TLPublicServiceWebViewController::ClickedButtonAtIndex(plat::ui::ActionSheet& sheet, long index) {
  if (index == sheet.cancelButtonIndex()) return;
  if (index == 0) {
    if (plat::app::CanOpenUrl(currentUrl)) plat::app::OpenUrl(currentUrl);
  } else if (index == 1) {
    plat::app::SetPasteboardString(currentUrl);
  }
}

void TLPublicServiceWebViewController::hideProgress() { progress->SetHidden(true); }

// Treats a request as the page's own when it names no main document or is that document itself. A
// frame's request names a different main document, so it leaves the current address and handler
// alone. The load is allowed in either case.
bool TLPublicServiceWebViewController::ShouldStartLoadWithRequest(plat::ui::WebView&,
                                                                  const plat::url::Request& request,
                                                                  plat::ui::WebViewNavigationType) {
  std::fprintf(stderr, "Should page load?. %s\n", request.url.c_str());
  // A frame's load leaves the page, and so its bridge, as it is.
  if (request.main_document_url.empty() || request.main_document_url == request.url) {
    currentUrl = request.url;
    // A new page loses the earlier configuration: token requests meet this handler until the page
    // sends config.
    jsHandler = std::make_shared<TLJSPublicServiceDisableHandler>(weakDelegate());
  }
  return true;
}

void TLPublicServiceWebViewController::DidStartLoad(plat::ui::WebView&) {
  // A hide still pending from an earlier load would otherwise take the bar away in the middle of
  // this one.
  plat::ui::CancelPreviousPerformRequests(this);
  progress->SetHidden(false);
  progress->SetProgress(0.8, true);
}

void TLPublicServiceWebViewController::DidFinishLoad(plat::ui::WebView&) {
  progress->SetProgress(1.0, true);
  const std::string title = webView->StringByEvaluatingJavaScriptFromString("document.title");
  std::fprintf(stderr, "the title is %s\n", title.c_str());
  SetTitle(title);
  std::weak_ptr<plat::ui::ViewController> weak = weak_from_this();
  // Leaves the full bar visible for a moment. The call is keyed by this, which is how a new load
  // or a failure cancels it.
  plat::ui::PerformAfter(this, kHideProgressDelay, [weak] {
    if (auto self = std::static_pointer_cast<TLPublicServiceWebViewController>(weak.lock())) self->hideProgress();
  });
}

void TLPublicServiceWebViewController::DidFailLoadWithError(plat::ui::WebView&, const plat::url::Error&) {
  plat::ui::CancelPreviousPerformRequests(this);
  hideProgress();
}

void TLPublicServiceWebViewController::configWithCallbackId(const std::string& callbackId, const json& appId,
                                                            const json& nonceStr, const json& signature,
                                                            const json& timestamp, const json& jsApiList) {
  // No signature scheme is known for any service: the values are kept with
  // the handler for the check a service's settings may one day name.
  TLJSBridgeConfig config{appId, nonceStr, signature, timestamp, jsApiList};
  // The handler is replaced before the answer goes out, so a page that asks for a token on seeing
  // success meets the new one. The origin is taken from the web view's main document, not from
  // anything the page sent.
  jsHandler = std::make_shared<TLJSPublicServiceEnableHandler>(
      weakDelegate(), std::move(config), TLJSPublicServiceEnableHandler::originOfURL(webView->mainDocumentURL()));
  sendResultEventWithCallbackId(callbackId, json{{"status", "success"}}, true);
}

void TLPublicServiceWebViewController::didReceiveJSNotificationWithDictionary(TLJSBridgeWebView&,
                                                                              const json& dictionary,
                                                                              const std::string& notificationId) {
  auto task = dictionary.find("task");
  // A call without a readable task gets no answer, and neither does one with an unknown task
  // below.
  if (task == dictionary.end() || !task->is_string()) return;
  if (*task == "config") {
    configWithCallbackId(notificationId, Member(dictionary, "appId"), Member(dictionary, "nonceStr"),
                         Member(dictionary, "signature"), Member(dictionary, "timestamp"),
                         Member(dictionary, "jsApiList"));
  } else if (*task == "getToken") {
    // The check comes before the handler is asked, so a configured page without a service is
    // refused too.
    if (!service_) {
      sendResultEventWithCallbackId(notificationId, json{{"status", "error"}}, true);
      return;
    }
    if (jsHandler) jsHandler->getToken(notificationId);
  }
}

void TLPublicServiceWebViewController::sendResultEventWithCallbackId(const std::string& callbackId,
                                                                     const json& result, bool doDelete) {
  // The web view does not exist until LoadView has run; an answer before that is dropped.
  if (webView) webView->sendResultEventWithCallbackId(callbackId, result, doDelete);
}

void TLPublicServiceWebViewController::presentAuthorizationViewControllerWithResult(
    std::function<void(bool)> completion) {
  auto screen = TLPublicServiceAuthorizationViewController::initWithServiceName(
      getPublicServiceName(), service_ ? service_->portraitUrl : std::string(), std::move(completion));
  plat::ui::ViewController* presenter = navigationController();
  if (!presenter) presenter = this;
  presenter->PresentViewController(screen, true);
}

uint64_t TLPublicServiceWebViewController::getPublicServiceType() { return service_ ? service_->type : 0; }
std::string TLPublicServiceWebViewController::getPublicServiceId() { return service_ ? service_->serviceId : ""; }
std::string TLPublicServiceWebViewController::getPublicServiceName() { return service_ ? service_->name : ""; }

// --- the authorisation screen ---

std::shared_ptr<TLPublicServiceAuthorizationViewController>
TLPublicServiceAuthorizationViewController::initWithServiceName(const std::string& serviceName,
                                                                const std::string& serviceProtialUrl,
                                                                std::function<void(bool)> comletion) {
  auto c = std::make_shared<TLPublicServiceAuthorizationViewController>();
  c->serviceName = serviceName;
  c->serviceProtialUrl = serviceProtialUrl;
  c->completion = std::move(comletion);
  return c;
}

void TLPublicServiceAuthorizationViewController::ViewDidLoad() {
  auto root = view();
  const double W = root->bounds().width();
  const plat::ui::Font font = plat::ui::Font::SystemFont(kFontSize);

  protialView = plat::ui::ImageView::Create();
  protialView->SetFrame(Rect((W - 50) / 2, 82, 50, 50));
  if (!serviceProtialUrl.empty()) {
    plat::url::Request request;
    request.url = serviceProtialUrl;
    plat::url::Connection::Create(request, std::make_shared<PortraitLoader>(protialView), plat::dispatch::Global());
  }

  const std::string tip = "该网页由" + serviceName + "开发，向其提供以下权限即可继续操作";
  plat::ui::TextAttributes attributes;
  attributes.font = font;
  // Measured with the label's own font and width limit, so the frame fits the wrapped text; the
  // label's line count of 0 lifts the limit on lines.
  const Rect measured =
      plat::ui::BoundingRectWithSize(tip, {W - 60, plat::ui::kUnlimited}, plat::ui::kUsesLineFragmentOrigin | plat::ui::kUsesFontLeading, attributes);
  tipLabel = plat::ui::Label::Create(Rect((W - measured.width()) / 2, 152, measured.width(), measured.height()));
  tipLabel->SetText(tip);
  tipLabel->SetFont(font);
  tipLabel->SetNumberOfLines(0);
  tipLabel->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  tipLabel->SetTextColor(Color::WhiteColor());

  // The tip starts at 152, so a text 40 high gives a header of 40 + 152 + 20 = 212, and the
  // positions below follow from it.
  auto header = plat::ui::View::Make<plat::ui::View>(Rect(0, 0, W, measured.height() + 152 + 20));
  header->SetBackgroundColor(kGreen);
  header->AddSubview(protialView);
  header->AddSubview(tipLabel);
  root->AddSubview(header);

  permissionLabel = plat::ui::Label::Create(Rect(20, header->frame().MaxY() + 20, W - 40, 30));
  permissionLabel->SetText("获取你的公开信息（昵称，头像等)");
  permissionLabel->SetFont(font);
  root->AddSubview(permissionLabel);

  // For W = 320 the gap is 80 / 4 = 20 and left is (80 - 20) / 2 = 30. The buttons then cover 30
  // to 150 and 170 to 290, with 30 free on the right as well.
  const double gap = (W - 240) / 4;
  const double left = (W - 240 - gap) / 2;
  const double y = permissionLabel->frame().MaxY() + 40;
  std::weak_ptr<plat::ui::ViewController> weak = weak_from_this();
  // The lambda borrows locals by reference, as it is used up within this method. The action
  // outlives it and so copies the weak reference and the choice.
  auto make = [&](const std::string& title, double x, Color color, bool confirm) {
    auto b = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect(x, y, 120, 36));
    b->SetTitle(title, plat::ui::kStateNormal);
    b->SetTitleColor(Color::WhiteColor(), plat::ui::kStateNormal);
    b->SetBackgroundColor(color);
    b->layer().SetCornerRadius(5);
    b->AddAction(
        [weak, confirm](plat::ui::Control&, unsigned) {
          auto self = std::static_pointer_cast<TLPublicServiceAuthorizationViewController>(weak.lock());
          if (!self) return;
          if (confirm) {
            self->onConfirmed();
          } else {
            self->onCanceled();
          }
        },
        plat::ui::kTouchUpInside);
    root->AddSubview(b);
    return b;
  };
  confirmButton = make("确认登陆", left, kGreen, true);
  cancelButton = make("取消登陆", left + 120 + gap, kGrey, false);
  root->SetBackgroundColor(Color::WhiteColor());
}

void TLPublicServiceAuthorizationViewController::finish(bool confirmed) {
  // A second tap during the dismissal is ignored, so the completion runs at most once.
  if (done_) return;
  done_ = true;
  // The strong reference keeps the screen and its completion alive until the dismissal has ended.
  // The result is reported after that, so the receiver finds the screen gone.
  auto self = std::static_pointer_cast<TLPublicServiceAuthorizationViewController>(shared_from_this());
  DismissViewController(true, [self, confirmed] {
    if (self->completion) self->completion(confirmed);
  });
}

void TLPublicServiceAuthorizationViewController::onConfirmed() { finish(true); }
void TLPublicServiceAuthorizationViewController::onCanceled() { finish(false); }
