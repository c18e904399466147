// The script bridge of public-service pages: a web view that takes a page's
// bridge calls out of its navigations and answers them, the two handlers
// of token requests, and the protocols between them and the page screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/web_view.h"

class TLJSBridgeWebView;

class TLJSBridgeWebViewDelegate : public plat::ui::WebViewDelegate {
 public:
  // The call's arguments, translated; an empty object for JSON that does
  // not parse.
  virtual void didReceiveJSNotificationWithDictionary(TLJSBridgeWebView& webView, const nlohmann::json& dictionary,
                                                      const std::string& notificationId) = 0;
};

class TLJSBridgeWebView : public plat::ui::WebView, public plat::ui::WebViewDelegate {
 public:
  static constexpr char kBridgePrefix[] = "tljsbridge://PUBLIC_SERVICE?operationId=";
  // Bridge ids are short decimal numbers.
  static constexpr size_t kMaxNotificationIdDigits = 9;
  // Arrays (and the page's nested "obj%d" members) nest at most this deep.
  static constexpr int kMaxArrayDepth = 16;

  explicit TLJSBridgeWebView(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLJSBridgeWebView> Create(const plat::ui::Rect& frame = plat::ui::Rect{});

  // Kept as the bridge delegate; the web view stays its own delegate.
  void setDelegate(std::weak_ptr<TLJSBridgeWebViewDelegate> delegate) { bridgeDelegate_ = std::move(delegate); }
  std::shared_ptr<TLJSBridgeWebViewDelegate> delegate() const { return bridgeDelegate_.lock(); }

  // Whether the URL is one of the bridge's (its scheme).
  static bool isBridgeURL(const std::string& url);
  // The id of a bridge call: 1 to 9 decimal digits after the prefix; none
  // for anything else.
  static std::optional<std::string> getJSNotificationId(const std::string& url);
  // A call's dictionary in native values; members that cannot be
  // translated are left out.
  static nlohmann::json translateDictionary(const nlohmann::json& dictionary);
  // One {"value","type"} member; none when it cannot be translated.
  static std::optional<nlohmann::json> translateObject(const nlohmann::json& member, int depth = 0);
  // Standard Base64; white space and "=" skipped; none for other characters
  // or a single character left over.
  static std::optional<std::string> dataWithBase64EncodedString(const std::string& text);
  // The text as a JavaScript string literal in single quotes, safe inside a
  // script and an HTML script element.
  static std::string javaScriptStringLiteral(const std::string& text);
  // The script that answers a call: the result's JSON as a string literal,
  // '' for an empty result.
  static std::string resultScript(const std::string& callbackId, const nlohmann::json& result, bool doDelete);

  // Answers a call; the script runs in the page on the main queue.
  void sendResultEventWithCallbackId(const std::string& callbackId, const nlohmann::json& result, bool doDelete);

  // plat::ui::WebViewDelegate (the view's own).
  bool ShouldStartLoadWithRequest(plat::ui::WebView& web, const plat::url::Request& request,
                                  plat::ui::WebViewNavigationType type) override;
  void DidStartLoad(plat::ui::WebView& web) override;
  void DidFinishLoad(plat::ui::WebView& web) override;
  void DidFailLoadWithError(plat::ui::WebView& web, const plat::url::Error& error) override;

 private:
  std::weak_ptr<TLJSBridgeWebViewDelegate> bridgeDelegate_;
};

// What the page screen gives the handlers.
class TLPublicServiceWebViewDelegate {
 public:
  virtual ~TLPublicServiceWebViewDelegate() = default;
  virtual void sendResultEventWithCallbackId(const std::string& callbackId, const nlohmann::json& result,
                                             bool doDelete) = 0;
  virtual void presentAuthorizationViewControllerWithResult(std::function<void(bool)> completion) = 0;
  virtual uint64_t getPublicServiceType() = 0;
  virtual std::string getPublicServiceId() = 0;
  virtual std::string getPublicServiceName() = 0;
};

class TLJSPublicServiceHandler {
 public:
  virtual ~TLJSPublicServiceHandler() = default;
  virtual void getToken(const std::string& callbackId) = 0;
};

// Answers every token request with an error.
class TLJSPublicServiceDisableHandler : public TLJSPublicServiceHandler {
 public:
  explicit TLJSPublicServiceDisableHandler(std::weak_ptr<TLPublicServiceWebViewDelegate> delegate)
      : delegate_(std::move(delegate)) {}
  void getToken(const std::string& callbackId) override;

 private:
  std::weak_ptr<TLPublicServiceWebViewDelegate> delegate_;
};

// The page's "config" call as it came.
struct TLJSBridgeConfig {
  nlohmann::json appId, nonceStr, signature, timestamp, jsApiList;
};

// Grants tokens after the user's consent for the service and the page's
// origin.
class TLJSPublicServiceEnableHandler : public TLJSPublicServiceHandler {
 public:
  // The user-defaults dictionary of consent decisions: 1 allowed, 2 refused.
  static constexpr char kAuthDictKey[] = "tl_mp_auth_dict";

  TLJSPublicServiceEnableHandler(std::weak_ptr<TLPublicServiceWebViewDelegate> delegate, TLJSBridgeConfig config,
                                 std::string origin)
      : delegate_(std::move(delegate)), config_(std::move(config)), origin_(std::move(origin)) {}
  void getToken(const std::string& callbackId) override;

  const TLJSBridgeConfig& config() const { return config_; }
  const std::string& origin() const { return origin_; }
  // "<type><id> <origin>".
  static std::string authorizationKey(uint64_t type, const std::string& serviceId, const std::string& origin);
  // scheme://host[:port] of a URL; "" when it has none.
  static std::string originOfURL(const std::string& url);

 private:
  void storeDecision(const std::string& key, int decision);
  void grant(const std::string& callbackId);

  std::weak_ptr<TLPublicServiceWebViewDelegate> delegate_;
  TLJSBridgeConfig config_;
  std::string origin_;
};

// The page side of the bridge, evaluated in every page the screen loads.
extern const char kTLJSBridgeScript[];
