// The screen that shows a public service's web page with the script bridge,
// and the modal screen on which the user lets a service's page read their
// public information.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/client/pages/js_bridge.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

// The service a page screen is bound to.
struct TLPublicServiceBinding {
  // The type and the three strings have defaults, so a binding built without values has type 0 and
  // empty texts; that is not the same as an unbound controller, which holds no binding at all.
  uint64_t type = 0;
  std::string serviceId;
  std::string name;
  std::string portraitUrl;
};

// One object is the screen and the receiver of action sheet, page load and bridge events, so
// changes to its state can come from user taps, the page's loading or a script call.
class TLPublicServiceWebViewController : public plat::ui::ViewController,
                                         public plat::ui::ActionSheetDelegate,
                                         public TLJSBridgeWebViewDelegate,
                                         public TLPublicServiceWebViewDelegate {
 public:
  static constexpr double kHideProgressDelay = 0.3;

  // Unbound: token requests are always answered with an error.
  static std::shared_ptr<TLPublicServiceWebViewController> initWithURLString(const std::string& url);
  // Bound to one service: tokens name it, consent is asked for it.
  static std::shared_ptr<TLPublicServiceWebViewController> initWithURLString(const std::string& url,
                                                                            TLPublicServiceBinding service);

  bool isHideNavigationBar = false;
  // The shared pointers here start out null, so code that may run before they are assigned has to
  // check them.
  std::shared_ptr<TLJSBridgeWebView> webView;
  plat::ui::ViewPtr defaultContainer;
  std::shared_ptr<plat::ui::ProgressView> progress;
  std::string url;
  std::string currentUrl;
  std::shared_ptr<TLJSPublicServiceHandler> jsHandler;
  // The reference points into this controller and must not outlive it. The optional is empty for
  // an unbound controller, so test it before reading the binding.
  const std::optional<TLPublicServiceBinding>& service() const { return service_; }

  void LoadView() override;
  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;
  void ViewWillDisappear(bool animated) override;

  void onOptionButtonPressed();
  void hideProgress();
  // Installs an enabling handler for the page that sent the call.
  void configWithCallbackId(const std::string& callbackId, const nlohmann::json& appId,
                            const nlohmann::json& nonceStr, const nlohmann::json& signature,
                            const nlohmann::json& timestamp, const nlohmann::json& jsApiList);

  // ActionSheetDelegate
  void WillPresentActionSheet(plat::ui::ActionSheet& sheet) override;
  void ClickedButtonAtIndex(plat::ui::ActionSheet& sheet, long index) override;

  // TLJSBridgeWebViewDelegate
  bool ShouldStartLoadWithRequest(plat::ui::WebView& web, const plat::url::Request& request,
                                  plat::ui::WebViewNavigationType type) override;
  void DidStartLoad(plat::ui::WebView& web) override;
  void DidFinishLoad(plat::ui::WebView& web) override;
  void DidFailLoadWithError(plat::ui::WebView& web, const plat::url::Error& error) override;
  // The dictionary is free-form JSON, so nothing in its type promises that a key exists or holds
  // text; check before reading.
  void didReceiveJSNotificationWithDictionary(TLJSBridgeWebView& web, const nlohmann::json& dictionary,
                                              const std::string& notificationId) override;

  // TLPublicServiceWebViewDelegate
  void sendResultEventWithCallbackId(const std::string& callbackId, const nlohmann::json& result,
                                     bool doDelete) override;
  // The answer comes through the callback and not as a return value, so a caller must put whatever
  // depends on consent inside it.
  void presentAuthorizationViewControllerWithResult(std::function<void(bool)> completion) override;
  // The plain return types of these three getters cannot express that no service is bound;
  // service() can.
  uint64_t getPublicServiceType() override;
  std::string getPublicServiceId() override;
  std::string getPublicServiceName() override;

 private:
  // A weak pointer does not keep the controller alive, so its holder locks it for each use and
  // handles null. The controller owns webView and jsHandler through shared pointers; a strong
  // pointer back from either would form a cycle that frees neither.
  std::weak_ptr<TLPublicServiceWebViewDelegate> weakDelegate();
  std::optional<TLPublicServiceBinding> service_;
};

class TLPublicServiceAuthorizationViewController : public plat::ui::ViewController {
 public:
  static std::shared_ptr<TLPublicServiceAuthorizationViewController> initWithServiceName(
      const std::string& serviceName, const std::string& serviceProtialUrl, std::function<void(bool)> comletion);

  // Calling an empty std::function throws std::bad_function_call, so test it wherever it may be
  // unset.
  std::function<void(bool)> completion;
  std::string serviceName;
  std::string serviceProtialUrl;
  std::shared_ptr<plat::ui::ImageView> protialView;
  std::shared_ptr<plat::ui::Label> tipLabel;
  std::shared_ptr<plat::ui::Label> permissionLabel;
  std::shared_ptr<plat::ui::Button> confirmButton, cancelButton;

  void ViewDidLoad() override;
  void onConfirmed();
  void onCanceled();

 private:
  void finish(bool confirmed);
  bool done_ = false;
};
