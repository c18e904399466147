/*
 * Runs the client's life cycle: start-up, sign-in, reconnection, chat room requests and the
 * reaction to background and network changes. connectWithToken leads through doConnect and
 * checkCmp to connect, with a discovery fetch in between when no server is cached; the answer
 * returns through the connect listener. Lost connections go from startRetry through a timer to
 * reconnect, which joins the same path. The stored connection status and the sign-in number decide
 * whether a step may go on, so they are set before the work they guard. mu_ protects tokens, user
 * and chat room data, while the timers are meant for the main thread.
 */
#include "messaging/client/im/im_client.h"
#include "messaging/client/location/real_time_location.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/customer_service_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/discovery/navi_thread.h"
#include "messaging/client/extension/extension_manager.h"
#include "messaging/client/utilities/local_configuration.h"
#include "messaging/client/utilities/utilities.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/result_codes.h"
#include "platform/app/app.h"
#include "platform/clock/clock.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/classes.h"
#include "platform/foundation/user_defaults.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"

namespace {

TLConnectionStatusReporter& ClientReporter() { return TLConnectionStatusReporter::shared(); }
TLConnectionStatus Status() { return ClientReporter().lastConnectionStatus(); }
void SetStatus(TLConnectionStatus s) { ClientReporter().storeStatus(s); }

// Waits for f, so callers may capture locals by reference. On the main thread f runs directly,
// because a synchronous dispatch to the queue already running would deadlock.
void OnMainSync(const std::function<void()>& f) {
  if (plat::dispatch::IsMainThread()) {
    f();
  } else {
    plat::dispatch::Main()->Sync(f);
  }
}

void Invalidate(plat::dispatch::TimerPtr& timer) {
  if (timer) timer->Invalidate();
  timer.reset();
}

// Text made only of whitespace gives an empty string. connectWithToken compares the result with
// the input to find tokens with blanks at either end.
std::string Trimmed(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Whether a version text compares not lower than another, part by part.
bool VersionAtLeast(const std::string& version, const std::string& floor) {
  // Splits at the dots and reads each part as a number; a part without digits counts as 0.
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    size_t i = 0;
    while (i <= v.size()) {
      size_t dot = v.find('.', i);
      out.push_back(std::strtol(v.substr(i, dot == std::string::npos ? std::string::npos : dot - i).c_str(),
                                nullptr, 10));
      if (dot == std::string::npos) break;
      i = dot + 1;
    }
    return out;
  };
  auto a = parts(version), b = parts(floor);
  size_t n = std::max(a.size(), b.size());
  // Padding with zeros makes lengths equal: "10" against "9.2" becomes {10,0} against {9,2} and is
  // higher, whereas a plain text comparison would put "10" first.
  a.resize(n, 0);
  b.resize(n, 0);
  return a >= b;
}

}  // namespace

namespace tladapters {
plat::dispatch::QueuePtr DiscussionQueue() { return TLIMClient::sharedTLIMClient().discussionQueue(); }
void ScheduleRetryAfterFailedSend() {
  plat::dispatch::Main()->Async([] {
    TLIMClient& c = TLIMClient::sharedTLIMClient();
    if (c.getCurrentNetworkStatus() != TLNotReachable) {
      // startRetry does nothing while a timer is pending, so the old one is removed first; this
      // also restarts the back-off at its first step.
      c.stopRetry();
      c.startRetry();
    }
  });
}
}  // namespace tladapters

// --- creation ---

std::shared_ptr<TLIMClient> TLIMClient::sharedPointer() {
  // Lives for the whole process; the adapters hold raw references to it.
  static auto* client = [] {
    // The pointer is allocated and never deleted, so no destructor runs at process exit. setClient
    // is called while the static is still being initialised, so it must not come back into
    // sharedPointer().
    auto* p = new std::shared_ptr<TLIMClient>(new TLIMClient());
    TLIMInternalClient::sharedTLIMInternalClient().setClient(*p);
    return p;
  }();
  return *client;
}

TLIMClient& TLIMClient::sharedTLIMClient() { return *sharedPointer(); }

TLIMClient::TLIMClient()
    : connectAck_(std::make_unique<TLConnectAckListener>()),
      receive_(std::make_unique<TLReceiveMessageListener>()),
      sendMessageQueue_(plat::dispatch::CreateSerial("com.hejudao.imlib.sendMessageQueue")),
      reconnectQueue_(plat::dispatch::CreateSerial("com.hejudao.imlib.reconnectQueue")),
      discussionQueue_(plat::dispatch::CreateSerial("com.hejudao.imlib.discussionQueue")) {}

TLIMClient::~TLIMClient() {
  for (auto t : observers_) plat::foundation::NotificationCenter::Default().RemoveObserver(t);
}

void TLIMClient::storeDefault(const char* key, const std::string& value) {
  plat::foundation::UserDefaults::Standard().SetString(key, value);
}

// --- start-up ---

void TLIMClient::initWithAppKey(const std::string& appKey) {
  // Blocks until set-up is done, whichever thread calls.
  OnMainSync([&] { doInit(appKey); });
}

// May run more than once. With an empty key it sets up observers, running mode and reachability
// only, and the core is not initialised.
void TLIMClient::doInit(const std::string& key) {
  // A delegate set before this call is lost, so it has to be set after initialisation.
  ClientReporter().setConnectionStatusDelegate(nullptr);
  auto& center = plat::foundation::NotificationCenter::Default();
  // The observers are added once; a second set would handle each notification twice.
  if (observers_.empty()) {
    observers_.push_back(center.AddObserver(plat::app::UIApplicationDidEnterBackgroundNotification, nullptr,
                                            [](const plat::foundation::Notification&) {
                                              TLIMClient::sharedTLIMClient().handleAppSuspend();
                                            }));
    observers_.push_back(center.AddObserver(plat::app::UIApplicationWillEnterForegroundNotification, nullptr,
                                            [](const plat::foundation::Notification&) {
                                              TLIMClient::sharedTLIMClient().handleAppResume();
                                            }));
    observers_.push_back(center.AddObserver(kTLNetworkReachabilityChangedNotification, nullptr,
                                            [](const plat::foundation::Notification& n) {
                                              TLIMClient::sharedTLIMClient().networkChanged(n);
                                            }));
  }
  if (plat::app::GetState() == plat::app::State::kBackground) {
    sdkRunningMode_ = 0;
    // A launch straight into the background gets no enter-background notification, so the suspend
    // steps are run by hand.
    handleAppSuspend();
  } else {
    sdkRunningMode_ = 1;
  }
  if (reachability_) reachability_->stopNotifier();
  // networkChanged accepts only this object as sender, so the previous notifier is stopped before
  // it is replaced.
  reachability_ = TLReachability::reachabilityForInternetConnection();
  reachability_->startNotifier();
  if (key.empty()) return;

  auto& defaults = plat::foundation::UserDefaults::Standard();
  {
    std::lock_guard<std::mutex> g(mu_);
    appKey_ = defaults.GetString(kTLAppKeyDefaultsKey).value_or("");
    if (appKey_ != key) {
      appKey_ = key;
      storeDefault(kTLAppKeyDefaultsKey, key);
    }
    // The tokens saved by an earlier run are loaded, so setDeviceToken with the same text later
    // causes no reconnect.
    deviceId_ = defaults.GetString(kTLDeviceTokenDefaultsKey).value_or("");
    voipDeviceToken_ = defaults.GetString(kTLVoIPDeviceTokenDefaultsKey).value_or("");
  }
  std::string documents = TLUtilities::applicationDocumentsDirectory();
  std::string imageCache = TLUtilities::teluImageCacheDirectory();
  plat::sandbox::MakeDirs(imageCache);
  std::string device = deviceId();
  Teluma::InitClient(key.c_str(), plat::foundation::MainBundle::Identifier().c_str(), device.c_str(),
                     imageCache.c_str(), documents.c_str());

  // Types are registered before the message listener is set, so a message that arrives at once
  // finds its class.
  registerMessageType(TLClassOf<TLTextMessage>());
  registerMessageType(TLClassOf<TLImageMessage>());
  registerMessageType(TLClassOf<TLVoiceMessage>());
  registerMessageType(TLClassOf<TLDiscussionNotificationMessage>());
  registerMessageType(TLClassOf<TLRichContentMessage>());
  registerMessageType(TLClassOf<TLGroupNotificationMessage>());
  registerMessageType(TLClassOf<TLContactNotificationMessage>());
  registerMessageType(TLClassOf<TLProfileNotificationMessage>());
  registerMessageType(TLClassOf<TLCommandNotificationMessage>());
  registerMessageType(TLClassOf<TLInformationNotificationMessage>());
  registerMessageType(TLClassOf<TLLocationMessage>());
  registerMessageType(TLClassOf<TLPublicServiceMultiRichContentMessage>());
  registerMessageType(TLClassOf<TLPublicServiceRichContentMessage>());
  registerMessageType(TLClassOf<TLPublicServiceCommandMessage>());
  registerMessageType(TLClassOf<TLReadReceiptMessage>());
  registerMessageType(TLClassOf<TLCommandMessage>());
  registerMessageType(TLClassOf<TLTypingStatusMessage>());
  registerMessageType(TLClassOf<TLCSChangeModeMessage>());
  registerMessageType(TLClassOf<TLCSChangeModeResponseMessage>());
  registerMessageType(TLClassOf<TLCSHandShakeMessage>());
  registerMessageType(TLClassOf<TLCSHandShakeResponseMessage>());
  registerMessageType(TLClassOf<TLCSSuspendMessage>());
  registerMessageType(TLClassOf<TLCSTerminateMessage>());
  registerMessageType(TLClassOf<TLCSUpdateMessage>());
  registerMessageType(TLClassOf<TLCSPullEvaluateMessage>());

  // The core gets a raw pointer; the client owns the listener and lives as long as the process.
  Teluma::SetMessageListener(receive_.get());
  installServiceHooks();

  auto navi = TLNaviDataManager::sharedInstance().getNaviData();
  // shared_from_this() works because sharedPointer() holds the client in a shared_ptr.
  TLNaviDataManager::sharedInstance().addNaviObserver(shared_from_this());
  auto location = TLRealTimeLocationService::sharedService();
  location->initWithReceiveMessageListener(receive_.get());
  // Cached data is passed on at once. The extensions below are told even when there is none, so
  // they must accept null.
  if (navi) location->OnNaviDataRefresh(navi);

  auto& extensions = TeluIMLibExtensionManager::sharedManager();
  extensions.loadAllExtensionModels();
  extensions.notifyAppKey(key);
  extensions.notifyConfiguration(navi);
}

// Registers the class in two places: with the mapper, which needs an object name, and with the
// core, which gets the persistence flag. A null class is ignored.
void TLIMClient::registerMessageType(const TLContentClass* cls) {
  if (!cls) return;
  if (cls->objectName) TLMessageMapper::sharedMapper().registerMessageType(cls, *cls->objectName);
  TLMessagePersistent flag = cls->persistentFlag.value_or(0);
  // A type with the status bit is announced to the core with no flags at all, whatever other bits
  // it has.
  if (flag & MessagePersistent_STATUS) flag = 0;
  Teluma::RegisterMessageType(cls->objectName ? cls->objectName->c_str() : nullptr, static_cast<int>(flag));
}

// --- tokens and user ---

void TLIMClient::setDeviceToken(const TLText& token) {
  std::string t = token.value_or("");
  // Angle brackets and blanks appear when the printed form of the token data, such as "<ab12
  // cd34>", is passed instead of plain hex digits.
  if (t.find_first_of("<> ") != std::string::npos) {
    std::fprintf(stderr, "deviceToken格式错误，参考demo的获取deviceToken的处理！\n");
  }
  Teluma::SetDeviceToken(t.c_str());
  {
    std::lock_guard<std::mutex> g(mu_);
    // The core has been told by now; an empty or unchanged token is neither saved nor a reason to
    // reconnect.
    if (t.empty() || t == deviceId_) return;
    deviceId_ = t;
  }
  storeDefault(kTLDeviceTokenDefaultsKey, t);
  TLConnectionStatus s = Status();
  if (s == TLConnectionStatusKickedOffline || s == TLConnectionStatusConnecting ||
      s == TLConnectionStatusSignedOut) {
    return;
  }
  // reconnect() returns while the status is Connected, so it is lowered first to let the new token
  // be used in a fresh connect 300 ms later.
  SetStatus(TLConnectionStatusUnconnected);
  plat::dispatch::After(300, plat::dispatch::Main(), [] { TLIMClient::sharedTLIMClient().reconnect(); });
}

// Unlike the device token this causes no reconnect; the stored value is uploaded after the next
// successful connect.
void TLIMClient::setVoIPDeviceToken(const TLText& token) {
  std::string t = token.value_or("");
  if (t.find_first_of("<> ") != std::string::npos) {
    std::fprintf(stderr, "VoIPDeviceToken格式错误，参考demo的获取deviceToken的处理！\n");
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    if (t.empty() || t == voipDeviceToken_) return;
    voipDeviceToken_ = t;
  }
  storeDefault(kTLVoIPDeviceTokenDefaultsKey, t);
}

void TLIMClient::uploadVoIPDeviceToken(TLVoidBlock success, TLCodeBlock error) {
  std::string token = voipDeviceToken();
  // Without a token neither callback is called.
  if (token.empty()) return;
  Teluma::UploadVoIPDeviceToken(token.c_str(), new TLUploadVoIPDeviceTokenListener(std::move(success),
                                                                                     std::move(error)));
}

void TLIMClient::setCurrentUserInfo(std::shared_ptr<TLUserInfo> info) {
  std::lock_guard<std::mutex> g(mu_);
  TLText id = info ? info->userId : std::nullopt;
  // Once a user id is known, info for another id is refused, and so is null info. With no id yet,
  // the info's own id becomes the current one.
  if (currentUserId_ && id != currentUserId_) {
    std::fprintf(stderr, "Warning：设置的currentUserInfo的userId与当前登录的userId不匹配！\n");
    return;
  }
  currentUserInfo_ = std::move(info);
  if (!currentUserId_) currentUserId_ = id;
}

std::shared_ptr<TLUserInfo> TLIMClient::currentUserInfo() const {
  std::lock_guard<std::mutex> g(mu_);
  return currentUserInfo_;
}

void TLIMClient::refreshCurrentUserInfo(const TLText& userId) {
  std::lock_guard<std::mutex> g(mu_);
  // Info already held for this user is kept with its other fields; only a different user gets a
  // bare new object.
  if (!currentUserInfo_ || currentUserInfo_->userId != userId) {
    currentUserInfo_ = TLUserInfo::initWithUserId(userId, std::nullopt, std::nullopt);
  }
}

// Token and chat room list change together. Each token set begins an empty list, and clearing it
// removes the list, which tells chatRoomAnswered's task that there is no session to add a room to.
void TLIMClient::setCurrentToken(const TLText& token) {
  std::lock_guard<std::mutex> g(mu_);
  currentToken_ = token;
  if (token) {
    chatRoomList_.emplace();
  } else {
    chatRoomList_.reset();
  }
}

void TLIMClient::clearCurrentToken() { setCurrentToken(std::nullopt); }

TLText TLIMClient::currentToken() const {
  std::lock_guard<std::mutex> g(mu_);
  return currentToken_;
}

// The token itself is not parsed. It only has to be present; the id is the one the core holds.
TLText TLIMClient::getUserIdByToken(const TLText& token) {
  if (!token || token->empty()) return std::nullopt;
  std::string id;
  Teluma::GetCurrentUserId(&id);
  if (id.empty()) return std::nullopt;
  return id;
}

TLText TLIMClient::getUserIdByCurrentToken() { return getUserIdByToken(currentToken()); }

TLText TLIMClient::currentUserId() {
  std::lock_guard<std::mutex> g(mu_);
  return currentUserId_;
}

void TLIMClient::setCurrentUserId(const TLText& userId) {
  std::lock_guard<std::mutex> g(mu_);
  currentUserId_ = userId;
}

std::string TLIMClient::appKey() const {
  std::lock_guard<std::mutex> g(mu_);
  return appKey_;
}

std::string TLIMClient::deviceId() const {
  std::lock_guard<std::mutex> g(mu_);
  return deviceId_;
}

std::string TLIMClient::voipDeviceToken() const {
  std::lock_guard<std::mutex> g(mu_);
  return voipDeviceToken_;
}

// Returns a copy, so a caller can loop over it without the lock while answers change the original.
std::set<std::string> TLIMClient::chatRoomList() const {
  std::lock_guard<std::mutex> g(mu_);
  return chatRoomList_.value_or(std::set<std::string>());
}

void TLIMClient::setReceiveMessageDelegate(std::weak_ptr<TLIMClientReceiveMessageDelegate> delegate, void* object) {
  // Only a warning: the new delegate replaces the old one in either case.
  if (receive_->hasDelegate() && plat::foundation::ClassExists("TLIM")) {
    std::fprintf(stderr, "error:请不要直接设置TLIMClient的setReceiveMessageDelegate函数，请设置TLIM的代理！！！\n");
    std::fprintf(stderr, "error:如果您只使用IMLib库，不使用IMKit库，请手动删除掉IMKit库，可以有效减小包的尺寸！！！\n");
  }
  receive_->setDelegate(std::move(delegate), object);
}

void TLIMClient::setTLConnectionStatusChangeDelegate(std::shared_ptr<TLConnectionStatusChangeDelegate> delegate) {
  std::shared_ptr<TLConnectionStatusChangeListener> listener;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Created once and then reused. The client keeps ownership, because the core is given a raw
    // pointer below.
    if (!statusListener_) statusListener_ = std::make_shared<TLConnectionStatusChangeListener>();
    listener = statusListener_;
  }
  if (ClientReporter().connectionStatusDelegate() && plat::foundation::ClassExists("TLIM")) {
    std::fprintf(stderr,
                 "error:请不要直接设置TLIMClient的setTLConnectionStatusChangeDelegate函数，请设置TLIM的代理！！！\n");
  }
  ClientReporter().setConnectionStatusDelegate(std::move(delegate));
  // The exception listener is installed here and not in doInit, and a null delegate does not
  // prevent it.
  Teluma::SetExceptionListener(listener.get());
}

std::shared_ptr<TLConnectionStatusChangeDelegate> TLIMClient::connectionStatusDelegate() const {
  return ClientReporter().connectionStatusDelegate();
}

TLConnectionStatusChangeListener* TLIMClient::statusListener() const {
  std::lock_guard<std::mutex> g(mu_);
  return statusListener_.get();
}

TLConnectionStatus TLIMClient::getConnectionStatus() const { return Status(); }

TLNetworkStatus TLIMClient::getCurrentNetworkStatus() const {
  // Does not use reachability_, so it can be asked before initialisation.
  return TLReachability::reachabilityForInternetConnection()->currentReachabilityStatus();
}

int64_t TLIMClient::getDeltaTime() { return Teluma::GetDeltaTime(); }

bool TLIMClient::backgroundSuspended() const { return ClientReporter().backgroundSuspended(); }

void TLIMClient::setEnviromentChangedListener(int event) { Teluma::NotifyEnvironmentChanged(event, 0); }

void TLIMClient::setDeviceInfo() {
  Teluma::SetDeviceInfo("Apple", TLUtilities::currentDeviceModel().c_str(),
                        TLUtilities::currentSystemVersion().c_str(), TLUtilities::currentNetWork().c_str(),
                        TLUtilities::currentCarrier().c_str());
}

void TLIMClient::OnNaviDataRefresh(const std::shared_ptr<TLNaviDataInfo>& info) {
  TeluIMLibExtensionManager::sharedManager().notifyConfiguration(info);
}

// --- connecting ---

void TLIMClient::connectWithToken(const TLText& token, TLConnectSuccessBlock success, TLConnectErrorBlock error,
                                  TLTokenIncorrectBlock tokenIncorrect) {
  // The refusals of a bad or repeated token answer on the caller's thread.
  if (!token || token->empty() || Trimmed(*token) != *token) {
    if (error) error(TLErrorCodeConnectRefused);
    OnMainSync([this] {
      ClientReporter().reportStatus(TLConnectionStatusUnconnected);
      SetStatus(TLConnectionStatusUnconnected);
      setCurrentToken(std::nullopt);
    });
    return;
  }
  OnMainSync([this] { setDeviceInfo(); });
  TLConnectionStatus s = Status();
  // The same token is accepted again only after a kick or a token error. After a logout the
  // current token is empty, so the comparison does not match and the connect goes ahead.
  if (token == currentToken() && s != TLConnectionStatusKickedOffline && s != TLConnectionStatusTokenIncorrect) {
    if (error) error(TLErrorCodeConnectRefused);
    std::fprintf(stderr, "Warning: 不要用同一个token多次connect，sdk会自动做好重连工作！！！\n");
    return;
  }
  std::string t = *token;
  // The callbacks are moved from this frame, which is sound because OnMainSync returns only when
  // doConnect has finished.
  OnMainSync([&] { doConnect(t, std::move(success), std::move(error), std::move(tokenIncorrect)); });
}

void TLIMClient::doConnect(const std::string& token, TLConnectSuccessBlock success, TLConnectErrorBlock error,
                           TLTokenIncorrectBlock tokenIncorrect) {
  // Checked again on the main thread, since another connect may have begun meanwhile. The new
  // callbacks are not stored, so those of the running attempt survive.
  if (Status() == TLConnectionStatusConnecting) {
    std::fprintf(stderr, "Warning: connect只能调用一次，仅当token无效时才会再次调用connect。\n");
    if (error) plat::dispatch::Global()->Async([error] { error(TLErrorCodeConnectRefused); });
    return;
  }
  ClientReporter().reportStatus(TLConnectionStatusConnecting);
  // The status has to leave SignedOut before an answer can arrive, because resultOf drops
  // everything in that state.
  SetStatus(TLConnectionStatusConnecting);
  setCurrentToken(token);
  // A new sign-in: the watchdog of the last one's reconnect is over.
  Invalidate(connectTimer_);
  connectAck_->setCallbacks(std::move(success), std::move(error), std::move(tokenIncorrect));
  TeluIMLibExtensionManager::sharedManager().notifyCurrentToken(token);
  auto& navi = TLNaviDataManager::sharedInstance();
  // Discovery data fetched for another token is dropped, which makes checkCmp fetch it anew.
  if (navi.getNaviToken() && !navi.isNaviToken(token)) navi.clearNaviData();
  // setCallbacks has just advanced the number, so it must be read after that call.
  checkCmp(connectAck_->signIn());
}

// A cached server connects at once. Otherwise a forced fetch goes first, and its outcome either
// continues to connect or is reported as the connect's result.
void TLIMClient::checkCmp(uint64_t signIn) {
  if (TLNaviDataManager::sharedInstance().isServerAvailable("cmp")) {
    connect(signIn);
  } else {
    updateCmp(true, signIn);
  }
}

void TLIMClient::connect(uint64_t signIn) {
  // A sign-in that is over connects nothing.
  if (signIn != connectAck_->signIn()) return;
  auto& navi = TLNaviDataManager::sharedInstance();
  auto server = navi.isServerAvailable("cmp") ? navi.getNaviServerInfo("cmp") : std::nullopt;
  // The entry must hold a host and a port. A missing one takes the same way as a refusal by the
  // core, so watchdog, callbacks and retry are handled in one place.
  if (!server || server->size() < 2) {
    connectAck_->resultOf(signIn, TLErrorCodeNaviDataError, kTLNoServerInfoText);
    return;
  }
  // Without a token (signed out meanwhile) the core refuses the connect
  // rather than log in with an empty one.
  const TLText token = currentToken();
  // Version "9.1.3" gives false, as {9,1,3} is below {9,2,0}; "10.1" gives true.
  bool ipv6 = VersionAtLeast(TLUtilities::currentSystemVersion(), "9.2");
  // Each attempt gets a new listener, because a listener deletes itself after its one answer.
  Teluma::Connect(token ? token->c_str() : nullptr, (*server)[0].c_str(),
                  static_cast<int>(std::strtol((*server)[1].c_str(), nullptr, 10)), connectAck_->listenerFor(signIn),
                  ipv6);
}

// Works in two modes. Forced, it is a step of a connect and has to end in connect or in an error
// result. Unforced, it refreshes stale data behind a working connection, and signIn is not used.
void TLIMClient::updateCmp(bool force, uint64_t signIn) {
  std::string key = appKey();
  std::string token = currentToken().value_or("");
  if (!force && !TLFileUtility::needRequestNavi(key, token)) return;
  std::string url = plat::settings::GetString(kTLNaviUrlSetting, kTLNaviUrlDefault);
  TLNaviThread::requestNavi(
      url, key, token, kTLSDKVersion, 10.0,
      [force, signIn](bool changed) {
        plat::dispatch::Main()->Async([force, signIn, changed] {
          TLIMClient& c = TLIMClient::sharedTLIMClient();
          if (force) {
            c.connect(signIn);
          } else if (changed && Status() != TLConnectionStatusKickedOffline &&
                     Status() != TLConnectionStatusSignedOut) {
            SetStatus(TLConnectionStatusUnconnected);
            c.stopRetry();
            c.reconnect();
          }
        });
      },
      [force, signIn](int64_t code, const std::string& text) {
        // A failed unforced fetch is ignored, and the present connection goes on.
        if (force) TLIMClient::sharedTLIMClient().connectAck_->resultOf(signIn, static_cast<int>(code), text.c_str());
      });
}

void TLIMClient::disconnect(bool keepPush) { OnMainSync([&] { doDisconnect(keepPush ? 2 : 4); }); }

// Same as disconnect(false): both pass reason 4, while keeping push passes 2.
void TLIMClient::logout() { OnMainSync([&] { doDisconnect(4); }); }

void TLIMClient::doDisconnect(int reason) {
  // Comes first, so that an answer arriving during the steps below is already dropped by resultOf.
  SetStatus(TLConnectionStatusSignedOut);
  // The sign-in ends: what its connects still answer is dropped, and its
  // callbacks and watchdog never reach a later one.
  connectAck_->endSignIn();
  Invalidate(connectTimer_);
  TeluIMLibExtensionManager::sharedManager().notifyLogoutEvent();
  Teluma::Disconnect(reason);
  std::vector<std::pair<uint64_t, std::function<void(uint64_t)>>> held;
  {
    // The held requests are moved out under the lock and sent after it. An answer calls
    // chatRoomAnswered, which takes the same mutex and would deadlock if it came during send.
    std::lock_guard<std::mutex> g(mu_);
    currentToken_.reset();
    chatRoomList_.reset();
    currentUserId_.reset();
    currentUserInfo_.reset();
    for (auto& [room, requests] : chatRoomRequests_) {
      for (auto& r : requests.held) held.emplace_back(r.id, std::move(r.send));
    }
    // With the entries gone, a late join answer finds no room and cannot add one to the next
    // session's list.
    chatRoomRequests_.clear();
  }
  // Requests held back go to the core now, while it is disconnected, so
  // their callers get its answer and none goes out in a later session.
  for (auto& [id, send] : held) send(id);
}

// --- back-off and reconnection ---

void TLIMClient::startRetry() {
  // The retry timer and count have no lock; moving to the main thread keeps their changes in one
  // place.
  if (!plat::dispatch::IsMainThread()) {
    plat::dispatch::Main()->Async([] { TLIMClient::sharedTLIMClient().startRetry(); });
    return;
  }
  // Arms at most one timer, and none while in the background or without a token. handleAppResume
  // reconnects when the app returns.
  if (retryTimer_ || backgroundSuspended() || !currentToken() || sdkRunningMode_ != 1) return;
  static const int64_t kTable[] = {1, 2, 4, 8, 16, 32};
  int64_t delay = static_cast<int64_t>(TLLocalConfiguration::sharedInstance().maxReconnectTimer);
  // With a maximum of 10 s the delays are 1, 2, 4, 8, 10, 10 and so on. From the seventh attempt
  // the table is no longer read, which keeps the index within its six entries.
  if (retryCount_ <= 5) delay = std::min(delay, kTable[retryCount_]);
  retryTimer_ = plat::dispatch::Timer::Schedule(delay * 1000, false, plat::dispatch::Main(),
                                                [] { TLIMClient::sharedTLIMClient().reconnect(); });
  // Grows only when a timer is really armed. reconnect() removes the timer but keeps the count, so
  // repeated failures wait longer until stopRetry zeroes it.
  ++retryCount_;
}

void TLIMClient::stopRetry() {
  if (!plat::dispatch::IsMainThread()) {
    plat::dispatch::Main()->Async([] { TLIMClient::sharedTLIMClient().stopRetry(); });
    return;
  }
  retryCount_ = 0;
  Invalidate(retryTimer_);
}

void TLIMClient::reconnect() {
  // A fired timer still fills retryTimer_, and startRetry would refuse to arm another after the
  // next failure.
  Invalidate(retryTimer_);
  TLConnectionStatus s = Status();
  // The state may have changed while the timer ran, so everything is checked again.
  if (backgroundSuspended() || s == TLConnectionStatusConnected || s == TLConnectionStatusKickedOffline ||
      s == TLConnectionStatusSignedOut || s == 31011 || !currentToken()) {
    return;
  }
  reconnect([](const std::string&) {}, [](int32_t) {});
}

// Goes ahead even when Connected, unlike the overload without arguments, which filters that status
// out before it calls this one.
void TLIMClient::reconnect(TLConnectSuccessBlock success, TLConnectErrorBlock error) {
  TLConnectionStatus s = Status();
  if (s == TLConnectionStatusKickedOffline || s == TLConnectionStatusConnecting || s == TLConnectionStatusSignedOut) {
    return;
  }
  // Set before the 100 ms wait, so a second reconnect in that time returns above.
  SetStatus(TLConnectionStatusConnecting);
  ClientReporter().reportStatus(TLConnectionStatusConnecting);
  if (currentToken()) {
    Invalidate(connectTimer_);
    // If no answer comes within 120 s, connectTimerExpired lowers the status. Left at Connecting,
    // it would block all further reconnects.
    connectTimer_ = plat::dispatch::Timer::Schedule(120000, false, plat::dispatch::Main(),
                                                    [] { TLIMClient::sharedTLIMClient().connectTimerExpired(); });
    connectAck_->setReconnectCallbacks(
        [success](const std::string& userId) {
          // The rooms are joined again before the caller hears of the success.
          TLIMClient::sharedTLIMClient().rejoinChatRoomList();
          if (success) success(userId);
        },
        std::move(error));
    // A logout or a new sign-in within the 0.1 s ends this reconnect.
    plat::dispatch::After(100, reconnectQueue_, [token = currentToken(), signIn = connectAck_->signIn()] {
      TLIMClient& c = TLIMClient::sharedTLIMClient();
      if (Status() == TLConnectionStatusSignedOut || c.currentToken() != token) return;
      c.checkCmp(signIn);
    });
  } else {
    // Without a token no attempt can succeed, so the back-off stops, the caller gets an error and
    // the status returns from Connecting to Unconnected.
    plat::dispatch::Main()->Async([] { TLIMClient::sharedTLIMClient().stopRetry(); });
    if (error) plat::dispatch::Global()->Async([error] { error(TLErrorCodeTokenIncorrect); });
    ClientReporter().reportStatus(TLConnectionStatusUnconnected);
    SetStatus(TLConnectionStatusUnconnected);
  }
}

void TLIMClient::connectTimerExpired() {
  // Also when called before the timer fired: the watchdog ends once.
  Invalidate(connectTimer_);
  connectTimer_.reset();
  // Any other status means the attempt has already ended. The sign-in number is unchanged, so a
  // late answer of this attempt is still accepted.
  if (Status() == TLConnectionStatusConnecting) {
    SetStatus(TLConnectionStatusUnconnected);
    startRetry();
  }
}

void TLIMClient::clearConnectTimer() {
  if (!plat::dispatch::IsMainThread()) {
    plat::dispatch::Main()->Async([] { TLIMClient::sharedTLIMClient().clearConnectTimer(); });
    return;
  }
  Invalidate(connectTimer_);
}

// Cancels the timers and empties session data. The stored connection status and the connect
// listener's number and callbacks are left as they are.
void TLIMClient::resetForTesting() {
  for (auto* timer : {&retryTimer_, &connectTimer_, &delaySuspendTimer_, &delayEndBackgroundTaskTimer_,
                      &chatRoomHeartBeatTimer_}) {
    Invalidate(*timer);
    timer->reset();
  }
  retryCount_ = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    currentToken_.reset();
    currentUserId_.reset();
    currentUserInfo_.reset();
    chatRoomList_.reset();
    chatRoomRequests_.clear();
  }
  std::lock_guard<std::mutex> g(csMu_);
  customerServiceSessions_.clear();
}

// --- chat rooms ---

void TLIMClient::startChatRoomHeartBeatTimer() {
  // Each join restarts the 15 s period instead of adding a second timer.
  stopChatRoomHeartBeatTimer();
  chatRoomHeartBeatTimer_ = plat::dispatch::Timer::Schedule(
      15000, true, plat::dispatch::Main(), [] { TLIMClient::sharedTLIMClient().sendChatRoomHeartBeat(); });
}

void TLIMClient::stopChatRoomHeartBeatTimer() { Invalidate(chatRoomHeartBeatTimer_); }

void TLIMClient::sendChatRoomHeartBeat() {
  // While disconnected a beat is skipped but the timer keeps running, so beats resume by
  // themselves after a reconnect.
  if (Status() == TLConnectionStatusConnected) Teluma::NotifyEnvironmentChanged(kTLEventChatRoomHeartBeat, 0);
}

void TLIMClient::rejoinChatRoomList() {
  // Asks for -1 messages in each room and ignores the answers; chatRoomAnswered still does its
  // bookkeeping.
  for (const auto& id : chatRoomList()) rejoinChatRoom(id, -1, [] {}, [](int32_t) {});
}

bool TLIMClient::ChatRoomRequests::mergesOnSend(bool quit) const {
  // The core answers an identical request still unanswered for both; that
  // is sound unless an opposite request went out between them.
  for (const Request& r : sent) {
    // lastSent is indexed by kind, so !quit picks the opposite one. With join 1 and quit 2 sent, a
    // join 3 finds join 1 unanswered and 1 < 2, so it must wait. Without quit 2 it could share the
    // answer to join 1 and go out at once.
    if (r.quit == quit && r.id < lastSent[!quit]) return true;
  }
  return false;
}

// Gives the request its id and either sends it or holds it until chatRoomAnswered releases it. Ids
// grow across all rooms, so comparing two of them tells which was asked first.
void TLIMClient::chatRoomRequest(const std::string& roomId, bool quit, std::function<void(uint64_t)> send) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(mu_);
    id = ++chatRoomRequestIds_;
    ChatRoomRequests& room = chatRoomRequests_[roomId];
    // Noted even if the quit is then held, because what the user asked last decides whether a join
    // is listed.
    if (quit) room.lastQuitAsked = id;
    // Once one request waits, later ones queue behind it, so they reach the core in the order they
    // were asked.
    if (!room.held.empty() || room.mergesOnSend(quit)) {
      room.held.push_back({id, quit, std::move(send)});
      return;
    }
    // Recorded before the send, so an answer that comes during the call finds its entry.
    room.sent.push_back({id, quit, nullptr});
    room.lastSent[quit] = id;
  }
  send(id);
}

// Settles one answer: removes the request, decides whether the room is listed, and releases held
// requests that can now go out. An id already answered is ignored.
void TLIMClient::chatRoomAnswered(const std::string& roomId, uint64_t id, bool joined) {
  std::vector<std::pair<uint64_t, std::function<void(uint64_t)>>> release;
  bool list = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = chatRoomRequests_.find(roomId);
    // Unknown after a sign-out: that session's join lists nothing.
    if (it == chatRoomRequests_.end()) return;
    ChatRoomRequests& room = it->second;
    auto r = std::find_if(room.sent.begin(), room.sent.end(), [id](const auto& e) { return e.id == id; });
    if (r == room.sent.end()) return;
    room.sent.erase(r);
    // A quit asked for after the join wins over its late answer.
    list = joined && room.lastQuitAsked < id;
    // Releases from the front and stops at the first request that would still merge, which keeps
    // the order. Each one released is recorded as sent before the next is tested. In the example
    // of join 1, quit 2 and held join 3, the answer to join 1 lets join 3 out.
    while (!room.held.empty() && !room.mergesOnSend(room.held.front().quit)) {
      ChatRoomRequests::Request next = std::move(room.held.front());
      room.held.pop_front();
      room.sent.push_back({next.id, next.quit, nullptr});
      room.lastSent[next.quit] = next.id;
      release.emplace_back(next.id, std::move(next.send));
    }
    // Idle rooms are removed so the map does not grow. Forgetting the last quit is harmless, since
    // later joins get higher ids.
    if (room.sent.empty() && room.held.empty()) chatRoomRequests_.erase(it);
  }
  if (list) {
    plat::dispatch::Main()->Async([roomId] {
      TLIMClient& c = TLIMClient::sharedTLIMClient();
      {
        std::lock_guard<std::mutex> g(c.mu_);
        // A logout may have removed the list since the answer came; then nothing is added.
        if (c.chatRoomList_) c.chatRoomList_->insert(roomId);
      }
      c.startChatRoomHeartBeatTimer();
    });
  }
  // Sent outside the lock, as an immediate answer comes back into this method.
  for (auto& [next, send] : release) send(next);
}

size_t TLIMClient::chatRoomsWithRequests() const {
  std::lock_guard<std::mutex> g(mu_);
  return chatRoomRequests_.size();
}

void TLIMClient::joinChatRoomRequest(const std::string& roomId,
                                     std::function<void(Teluma::PublishAckListener*)> send, TLVoidBlock success,
                                     TLCodeBlock error) {
  chatRoomRequest(roomId, false,
                  [this, roomId, send = std::move(send), success = std::move(success),
                   error = std::move(error)](uint64_t request) {
                    send(new TLChatRoomOperationListener(
                        [this, roomId, request, success] {
                          // The bookkeeping runs before the caller's callback, so a new request
                          // made from that callback sees this one as answered.
                          chatRoomAnswered(roomId, request, true);
                          if (success) success();
                        },
                        [this, roomId, request, error](int32_t code) {
                          chatRoomAnswered(roomId, request, false);
                          if (error) error(code);
                        }));
                  });
}

void TLIMClient::rejoinChatRoom(const std::string& roomId, int32_t messageCount, TLVoidBlock success,
                                TLCodeBlock error) {
  if (roomId.empty()) return;
  // Any negative count becomes -1 and larger ones are capped: -7 gives -1, 0 stays 0 and 80 gives
  // 50.
  int32_t count = messageCount < 0 ? -1 : std::min(messageCount, 50);
  joinChatRoomRequest(
      roomId,
      [roomId, count](Teluma::PublishAckListener* adapter) {
        Teluma::JoinChatRoom(roomId.c_str(), TLConversationTypeChatRoom, count, adapter, true);
      },
      std::move(success), std::move(error));
}

// --- environment ---

void TLIMClient::handleAppSuspend() {
  sdkRunningMode_ = 0;
  Teluma::NotifyEnvironmentChanged(kTLEventEnterBackground, 0);
  // Asks the system for time to keep running until the suspend timer fires. If that time runs out
  // first, the handler must end the task, or iOS terminates the app.
  backgroundTaskIdentifier_ = plat::app::BeginBackgroundTask([] {
    TLIMClient& c = TLIMClient::sharedTLIMClient();
    plat::app::EndBackgroundTask(c.backgroundTaskIdentifier_);
    c.backgroundTaskIdentifier_ = plat::app::kInvalidTask;
  });
  Invalidate(delaySuspendTimer_);
  // With forceKeepAlive no suspend timer is started, so delaySuspend does not follow from this.
  if (!TLLocalConfiguration::sharedInstance().forceKeepAlive) {
    delaySuspendTimer_ = plat::dispatch::Timer::Schedule(120000, false, plat::dispatch::Main(),
                                                         [] { TLIMClient::sharedTLIMClient().delaySuspend(); });
  }
}

void TLIMClient::delaySuspend() {
  Invalidate(delaySuspendTimer_);
  stopRetry();
  stopChatRoomHeartBeatTimer();
  // The app is in the foreground again, so only the background task is ended and the connection
  // stays as it is.
  if (sdkRunningMode_ == 1) {
    plat::app::EndBackgroundTask(backgroundTaskIdentifier_);
    backgroundTaskIdentifier_ = plat::app::kInvalidTask;
    ClientReporter().setBackgroundSuspended(false);
    return;
  }
  Teluma::NotifyEnvironmentChanged(kTLEventSuspend, 0);
  // While this is set, startRetry and reconnect() do nothing and exception codes are ignored.
  ClientReporter().setBackgroundSuspended(true);
  TLConnectionStatus s = Status();
  // Lowered so that reconnect() does not return early when the app resumes; a kick or logout must
  // stay recorded.
  if (s != TLConnectionStatusKickedOffline && s != TLConnectionStatusSignedOut) SetStatus(TLConnectionStatusUnconnected);
  // Leaves one more second of background time after the suspend event before the task ends.
  delayEndBackgroundTaskTimer_ = plat::dispatch::Timer::Schedule(
      1000, false, plat::dispatch::Main(), [] { TLIMClient::sharedTLIMClient().delayEndBackgroundTask(); });
}

void TLIMClient::delayEndBackgroundTask() {
  Invalidate(delayEndBackgroundTaskTimer_);
  plat::app::EndBackgroundTask(backgroundTaskIdentifier_);
  backgroundTaskIdentifier_ = plat::app::kInvalidTask;
}

// Undoes handleAppSuspend at whatever stage it has reached: both timers are cancelled and the
// background task is ended.
void TLIMClient::handleAppResume() {
  sdkRunningMode_ = 1;
  Teluma::NotifyEnvironmentChanged(kTLEventEnterForeground, 0);
  Invalidate(delaySuspendTimer_);
  Invalidate(delayEndBackgroundTaskTimer_);
  // Clears the back-off, so a failure after the return is retried with the shortest delay.
  stopRetry();
  plat::app::EndBackgroundTask(backgroundTaskIdentifier_);
  backgroundTaskIdentifier_ = plat::app::kInvalidTask;
  // Must come before reconnect(), which returns while the flag is set. After a short stay in the
  // background the status may still be Connected, and then reconnect() does nothing.
  ClientReporter().setBackgroundSuspended(false);
  reconnect();
}

void TLIMClient::networkChanged(const plat::foundation::Notification& notification) {
  // A notification from an unknown sender is treated as if WiFi were reachable, so it still leads
  // to a new connection.
  TLNetworkStatus network = TLReachableViaWiFi;
  if (reachability_ && notification.sender == reachability_.get()) {
    network = reachability_->currentReachabilityStatus();
    TLConnectionStatus told = connectionStatusForCode(network);
    ClientReporter().reportStatus(told);
  } else {
    std::fprintf(stderr, "Error unknown reachabily obj\n");
  }
  TLConnectionStatus s = Status();
  if (s == TLConnectionStatusKickedOffline || s == TLConnectionStatusSignedOut) return;
  // The old connection belongs to the previous network. Connected or Connecting would make
  // reconnect() give up, so either is replaced.
  SetStatus(TLConnectionStatusUnconnected);
  stopRetry();
  if (network == TLNotReachable) {
    Teluma::NotifyEnvironmentChanged(kTLEventNetworkUnavailable, 0);
  } else if (sdkRunningMode_ != 0) {
    reconnect();
  }
}

// --- internal client forwarding ---

void TLIMClient::receiveFakeMessage(const std::shared_ptr<TLMessage>& message) {
  // The message is not stored and goes directly to the receive delegate.
  receive_->deliverLocalMessage(message, false);
}


void TLIMClient::uploadUserInfoWithName(const std::string& name, const std::string& data, TLTextBlock success,
                                        TLCodeTextBlock error) {
  Teluma::UploadUserInfo(name.c_str(), data.c_str(), 1,
                         new TLUploadUserInfoResultListener(std::move(success), std::move(error)));
}

void TLIMClient::getVoIPMediaChannelInfo(int64_t kind, const std::string& channelId, const std::string& channelExtra,
                                         TLTextBlock success, TLCodeBlock error) {
  // The core would drop a request without a channel and never answer.
  if (channelId.empty()) {
    if (error) error(Teluma::kErrParameterInvalid);
    return;
  }
  Teluma::GetVoIPMediaChannelInfo(static_cast<int>(kind), channelId.c_str(), channelExtra.c_str(),
                                  new TLGetVoIPMediaChannelInfoListener(std::move(success), std::move(error)));
}
