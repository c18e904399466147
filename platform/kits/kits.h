// The two messenger share kits. Requests are formed as the kits take them
// and kept, exactly as sent (thumbnail too), in a sink that a test or host
// reads. Each kit is installed or not; a missing kit, or one the application
// did not register with, refuses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/image.h"

namespace plat::kits {

enum class Kit { kWeChat, kQQ };
const char* KitName(Kit kit);

// Installed at start: both.
void SetInstalled(Kit kit, bool installed);
bool IsInstalled(Kit kit);

// ---- WeChat ----

struct WXWebpageObject {
  std::string webpageUrl;
  static std::shared_ptr<WXWebpageObject> object() { return std::make_shared<WXWebpageObject>(); }
};

struct WXMediaMessage {
  std::string title;
  std::string description;
  std::shared_ptr<ui::Image> thumbImage;  // none: no thumbnail
  std::shared_ptr<WXWebpageObject> mediaObject;
  static std::shared_ptr<WXMediaMessage> message() { return std::make_shared<WXMediaMessage>(); }
  void setThumbImage(std::shared_ptr<ui::Image> image) { thumbImage = std::move(image); }
};

// Scenes: 0 chat, 1 timeline.
enum WXScene { WXSceneSession = 0, WXSceneTimeline = 1 };

struct SendMessageToWXReq {
  bool bText = false;
  std::string text;
  std::shared_ptr<WXMediaMessage> message;
  int scene = WXSceneSession;
};

struct BaseResp {
  int errCode = 0;
  std::string url;
};

class WXApiDelegate {
 public:
  virtual ~WXApiDelegate() = default;
  virtual void onReq(const std::string& /*url*/) {}
  virtual void onResp(const BaseResp& /*resp*/) {}
};

class WXApi {
 public:
  // Registers the application; false when WeChat is missing or the id empty.
  static bool registerApp(const std::string& appId);
  static bool isWXAppInstalled();
  // True when WeChat took the request: installed and registered.
  static bool sendReq(const SendMessageToWXReq& req);
  // True for a URL of the registered application's scheme (WeChat answering);
  // the delegate hears the answer.
  static bool handleOpenURL(const std::string& url, const std::shared_ptr<WXApiDelegate>& delegate);
};

// ---- QQ ----

class TencentSessionDelegate {
 public:
  virtual ~TencentSessionDelegate() = default;
};

// The QQ login object; creating one registers the application id with the
// QQ kit.
class TencentOAuth {
 public:
  TencentOAuth(const std::string& appId, std::weak_ptr<TencentSessionDelegate> delegate);
  const std::string& appId() const { return appId_; }

 private:
  std::string appId_;
  std::weak_ptr<TencentSessionDelegate> delegate_;
};

struct QQApiNewsObject {
  std::string url;
  std::string title;
  std::string description;
  std::string previewImageURL;
  static std::shared_ptr<QQApiNewsObject> objectWithURL(const std::string& url, const std::string& title,
                                                        const std::string& description,
                                                        const std::string& previewImageURL);
};

struct SendMessageToQQReq {
  std::shared_ptr<QQApiNewsObject> message;
  static std::shared_ptr<SendMessageToQQReq> reqWithContent(std::shared_ptr<QQApiNewsObject> content);
};

enum QQApiSendResultCode {
  EQQAPISENDSUCESS = 0,
  EQQAPIQQNOTINSTALLED = 1,
  EQQAPIAPPNOTREGISTED = 6,
  EQQAPIMESSAGECONTENTNULL = 4,
};

class QQApiInterface {
 public:
  static QQApiSendResultCode sendReq(const std::shared_ptr<SendMessageToQQReq>& req);
  static QQApiSendResultCode SendReqToQZone(const std::shared_ptr<SendMessageToQQReq>& req);
  static bool isQQInstalled();
};

// ---- The sink ----

struct SentRequest {
  Kit kit = Kit::kWeChat;
  std::string operation;  // "WXApi.sendReq", "QQApiInterface.sendReq", "QQApiInterface.SendReqToQZone"
  bool accepted = false;  // what the kit answered
  std::optional<SendMessageToWXReq> wx;   // a copy of the request and its message
  std::optional<SendMessageToQQReq> qq;
};
std::vector<SentRequest> SentRequests();
// Registrations so far ("WXApi.registerApp", "TencentOAuth"), without ids.
std::vector<std::string> Registrations();
// The registered ids (tests only; never printed by a host).
std::string RegisteredWXAppId();
std::string RegisteredQQAppId();
// URLs handed to WXApi::handleOpenURL, in order.
std::vector<std::string> URLsHandedToWeChat();
// Called for every request as it is kept (a host's trace).
void SetSinkObserver(std::function<void(const SentRequest&)> observer);
// Forgets requests, registrations and installation changes.
void ResetForTesting();

}  // namespace plat::kits
