/*
 * Stands in for the two share kits inside the process: nothing leaves it, and requests end up in a
 * list that can be read back. A send decides under the lock whether the kit is installed,
 * registered and given content, then copies the request and passes it to Keep, which stores it and
 * tells the observer. Refused requests are kept as well, marked as not accepted. All of this lives
 * in one process-wide State, so registration has to come before a send that should succeed.
 */
#include "platform/kits/kits.h"

#include <mutex>

namespace plat::kits {

namespace {

// mu guards the other fields. S() itself does not lock, so callers take mu before touching them.
struct State {
  std::mutex mu;
  bool wechat_installed = true;
  bool qq_installed = true;
  std::string wx_app_id;
  std::string qq_app_id;
  std::vector<SentRequest> sent;
  std::vector<std::string> registrations;
  std::vector<std::string> handed_urls;
  std::function<void(const SentRequest&)> observer;
};
State& S() {
  // Allocated once and never deleted, so it stays usable while other static objects are being
  // destroyed at exit.
  static auto* s = new State();
  return *s;
}

// Call this without holding mu: it locks it itself, and std::mutex is not recursive.
void Keep(SentRequest request) {
  std::function<void(const SentRequest&)> observer;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().sent.push_back(request);
    // The observer is copied out and run after the lock is released, so it can call SentRequests()
    // or SetSinkObserver() without deadlocking.
    observer = S().observer;
  }
  if (observer) observer(request);
}

// A copy that later changes of the caller's objects leave alone.
SendMessageToWXReq CopyOf(const SendMessageToWXReq& req) {
  // Plain assignment would share the message pointer, so the message and its web page object are
  // cloned below. A null message stays null.
  SendMessageToWXReq copy = req;
  if (req.message) {
    copy.message = std::make_shared<WXMediaMessage>(*req.message);
    if (req.message->mediaObject) copy.message->mediaObject = std::make_shared<WXWebpageObject>(*req.message->mediaObject);
  }
  return copy;
}

SendMessageToQQReq CopyOf(const SendMessageToQQReq& req) {
  SendMessageToQQReq copy = req;
  if (req.message) copy.message = std::make_shared<QQApiNewsObject>(*req.message);
  return copy;
}

QQApiSendResultCode SendQQ(const std::shared_ptr<SendMessageToQQReq>& req, const char* operation) {
  QQApiSendResultCode code = EQQAPISENDSUCESS;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The first failing check names the result: a missing QQ hides a missing registration, which
    // in turn hides empty content.
    if (!S().qq_installed) {
      code = EQQAPIQQNOTINSTALLED;
    } else if (S().qq_app_id.empty()) {
      code = EQQAPIAPPNOTREGISTED;
    } else if (!req || !req->message) {
      code = EQQAPIMESSAGECONTENTNULL;
    }
  }
  SentRequest kept;
  kept.kit = Kit::kQQ;
  kept.operation = operation;
  kept.accepted = code == EQQAPISENDSUCESS;
  // A null request is still recorded, with qq left unset.
  if (req) kept.qq = CopyOf(*req);
  Keep(std::move(kept));
  return code;
}

}  // namespace

const char* KitName(Kit kit) { return kit == Kit::kWeChat ? "WeChat" : "QQ"; }

void SetInstalled(Kit kit, bool installed) {
  std::lock_guard<std::mutex> lock(S().mu);
  (kit == Kit::kWeChat ? S().wechat_installed : S().qq_installed) = installed;
}

bool IsInstalled(Kit kit) {
  std::lock_guard<std::mutex> lock(S().mu);
  return kit == Kit::kWeChat ? S().wechat_installed : S().qq_installed;
}

bool WXApi::registerApp(const std::string& appId) {
  std::lock_guard<std::mutex> lock(S().mu);
  // Recorded before the checks, so failed attempts appear in the list too. A failure leaves an
  // earlier id in place.
  S().registrations.push_back("WXApi.registerApp");
  if (!S().wechat_installed || appId.empty()) return false;
  S().wx_app_id = appId;
  return true;
}

bool WXApi::isWXAppInstalled() { return IsInstalled(Kit::kWeChat); }

bool WXApi::sendReq(const SendMessageToWXReq& req) {
  bool accepted;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // A text request (bText) needs no message; other requests do.
    accepted = S().wechat_installed && !S().wx_app_id.empty() && (req.bText || req.message);
  }
  SentRequest kept;
  kept.kit = Kit::kWeChat;
  kept.operation = "WXApi.sendReq";
  kept.accepted = accepted;
  kept.wx = CopyOf(req);
  Keep(std::move(kept));
  return accepted;
}

bool WXApi::handleOpenURL(const std::string& url, const std::shared_ptr<WXApiDelegate>& delegate) {
  std::string app_id;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    app_id = S().wx_app_id;
    S().handed_urls.push_back(url);
  }
  // The +3 covers "://": for an id of 4 characters the first 7 of the URL are compared. A shorter
  // URL simply fails to match. Without the empty check, an unregistered kit would accept a URL
  // starting with "://".
  if (app_id.empty() || url.compare(0, app_id.size() + 3, app_id + "://") != 0) return false;
  // Runs outside the lock, so the delegate may call back into the kits. The result is true even
  // without a delegate.
  if (delegate) delegate->onResp({0, url});
  return true;
}

TencentOAuth::TencentOAuth(const std::string& appId, std::weak_ptr<TencentSessionDelegate> delegate)
    : appId_(appId), delegate_(std::move(delegate)) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().registrations.push_back("TencentOAuth");
  // Unlike WXApi::registerApp, this stores the id even when the kit is not installed. An empty id
  // leaves the earlier one.
  if (!appId.empty()) S().qq_app_id = appId;
}

std::shared_ptr<QQApiNewsObject> QQApiNewsObject::objectWithURL(const std::string& url, const std::string& title,
                                                                const std::string& description,
                                                                const std::string& previewImageURL) {
  auto object = std::make_shared<QQApiNewsObject>();
  object->url = url;
  object->title = title;
  object->description = description;
  object->previewImageURL = previewImageURL;
  return object;
}

std::shared_ptr<SendMessageToQQReq> SendMessageToQQReq::reqWithContent(std::shared_ptr<QQApiNewsObject> content) {
  auto req = std::make_shared<SendMessageToQQReq>();
  // The content is shared here, not cloned; the copy is made when the request is sent.
  req->message = std::move(content);
  return req;
}

QQApiSendResultCode QQApiInterface::sendReq(const std::shared_ptr<SendMessageToQQReq>& req) {
  return SendQQ(req, "QQApiInterface.sendReq");
}

QQApiSendResultCode QQApiInterface::SendReqToQZone(const std::shared_ptr<SendMessageToQQReq>& req) {
  return SendQQ(req, "QQApiInterface.SendReqToQZone");
}

bool QQApiInterface::isQQInstalled() { return IsInstalled(Kit::kQQ); }

std::vector<SentRequest> SentRequests() {
  std::lock_guard<std::mutex> lock(S().mu);
  // The copy is made before the lock is released, so the caller gets a snapshot that later sends
  // don't alter.
  return S().sent;
}

std::vector<std::string> Registrations() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().registrations;
}

std::vector<std::string> URLsHandedToWeChat() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().handed_urls;
}

std::string RegisteredWXAppId() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().wx_app_id;
}

std::string RegisteredQQAppId() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().qq_app_id;
}

void SetSinkObserver(std::function<void(const SentRequest&)> observer) {
  std::lock_guard<std::mutex> lock(S().mu);
  // A send that has already copied the previous observer may still call it after this returns.
  S().observer = std::move(observer);
}

void ResetForTesting() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().wechat_installed = S().qq_installed = true;
  S().wx_app_id.clear();
  S().qq_app_id.clear();
  S().sent.clear();
  S().registrations.clear();
  S().handed_urls.clear();
  S().observer = nullptr;
}

}  // namespace plat::kits
