/*
 * Turns the core's callbacks into client state and application callbacks. A connect answer, tagged
 * with the number of its sign-in, passes through resultOf to the main queue, where handleResult
 * drops it if that sign-in is over, and otherwise updates user, status, retry timer and discovery
 * data before the caller's callbacks are queued. Exception codes also move to the main queue and
 * either start a retry or change the stored status. Received messages are offered to several
 * handlers in a fixed order, and the delegate is last. The callbacks and the delegate are shared
 * between threads, so they are guarded by mu_ and invoked outside it.
 */
#include "messaging/client/im/core_adapters.h"

#include <cstdio>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/extension/extension_manager.h"
#include "messaging/client/im/im_client.h"
#include "messaging/core/core_interface.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {

TLConnectionStatusReporter& AckReporter() { return TLConnectionStatusReporter::shared(); }

void RefreshUserInfo(TLIMClient& client, const TLText& userId) { client.refreshCurrentUserInfo(userId); }

// One connect's listener: the core answers it once.
class SignInConnectListener final : public Teluma::ConnectAckListener {
 public:
  SignInConnectListener(TLConnectAckListener& owner, uint64_t signIn) : owner_(owner), signIn_(signIn) {}
  void OnConnectAck(int code, const char* text) override {
    // resultOf copies the text and queues a task that refers to the owner, not to this object, so
    // deleting right after it is allowed.
    owner_.resultOf(signIn_, code, text);
    delete this;
  }

 private:
  TLConnectAckListener& owner_;
  const uint64_t signIn_;
};

}  // namespace

// --- connect results ---

void TLConnectAckListener::setCallbacks(TLConnectSuccessBlock success, TLConnectErrorBlock error,
                                        TLTokenIncorrectBlock tokenIncorrect) {
  std::lock_guard<std::mutex> g(mu_);
  success_ = std::move(success);
  error_ = std::move(error);
  tokenIncorrect_ = std::move(tokenIncorrect);
  // Stays true until a result with code 0 arrives, so a failed attempt before the first success
  // does not use it up.
  firstResult_ = true;
  ++signIn_;
}

// Advancing the number here as well leaves a value that no connect was given. For example, a
// connect runs as sign-in 1, the logout moves to 2 and the next connect takes 3, so a late answer
// tagged 1 matches nothing.
void TLConnectAckListener::endSignIn() {
  std::lock_guard<std::mutex> g(mu_);
  success_ = nullptr;
  error_ = nullptr;
  tokenIncorrect_ = nullptr;
  ++signIn_;
}

Teluma::ConnectAckListener* TLConnectAckListener::listenerFor(uint64_t signIn) {
  return new SignInConnectListener(*this, signIn);
}

// A token-incorrect callback that no result has taken yet stays in place, and the first-result
// flag keeps its value. The number does not move either, so a late answer to an earlier attempt of
// the same sign-in still counts.
void TLConnectAckListener::setReconnectCallbacks(TLConnectSuccessBlock success, TLConnectErrorBlock error) {
  std::lock_guard<std::mutex> g(mu_);
  success_ = std::move(success);
  error_ = std::move(error);
}

bool TLConnectAckListener::firstResult() const {
  std::lock_guard<std::mutex> g(mu_);
  return firstResult_;
}

// The number is read when the answer arrives, so this counts for whichever sign-in is current by
// then. Listeners from listenerFor carry the number fixed at their connect instead.
void TLConnectAckListener::OnConnectAck(int code, const char* text) { resultOf(signIn(), code, text); }

void TLConnectAckListener::resultOf(uint64_t signIn, int code, const char* text) {
  // Signed out when it comes: the result of a connect asked before the
  // logout. By the time the main queue runs, the callbacks and the watchdog
  // may be a newer connect's, so it touches nothing.
  if (AckReporter().lastConnectionStatus() == TLConnectionStatusSignedOut) return;
  // The task runs after this call has returned, when the core's pointer may be gone, so the text
  // is copied; null becomes an empty string.
  std::string copy = text ? text : "";
  plat::dispatch::Main()->Async([this, signIn, code, copy] { handleResult(signIn, code, copy); });
}

void TLConnectAckListener::handleResult(uint64_t signIn, int code, const std::string& text) {
  // Its sign-in is over: the callbacks, the watchdog and the status are a
  // later one's.
  if (signIn != signIn_.load()) return;
  TLIMClient& client = TLIMClient::sharedTLIMClient();
  // An answer has come, so the watchdog must not fire later and start a retry over it.
  client.clearConnectTimer();
  TLConnectSuccessBlock success;
  TLConnectErrorBlock error;
  TLTokenIncorrectBlock tokenIncorrect;
  bool first;
  {
    // Every result takes the callbacks, so a later result finds none.
    std::lock_guard<std::mutex> g(mu_);
    success = std::move(success_);
    error = std::move(error_);
    tokenIncorrect = std::move(tokenIncorrect_);
    // A moved-from std::function has an unspecified value, so the explicit null is what leaves the
    // member empty.
    success_ = nullptr;
    error_ = nullptr;
    tokenIncorrect_ = nullptr;
    first = firstResult_;
    if (code == 0) firstResult_ = false;
  }
  auto global = plat::dispatch::Global();
  // Signed out: an accept of a connect that was under way is dropped.
  if (code == 0 && AckReporter().lastConnectionStatus() == TLConnectionStatusSignedOut) return;
  if (code == 0) {
    // User id and status are set before the success callback is queued, so code in that callback
    // can already read them from the client.
    client.setCurrentUserId(text);
    RefreshUserInfo(client, text);
    TeluIMLibExtensionManager::sharedManager().notifyUserId(text);
    AckReporter().reportStatus(TLConnectionStatusConnected);
    AckReporter().storeStatus(TLConnectionStatusConnected);
    // This also zeroes the back-off count, so the next lost connection starts again from the
    // shortest delay.
    client.stopRetry();
    if (success) global->Async([success, text] { success(text); });
    client.uploadVoIPDeviceToken([] {}, [](int32_t) {});
    // Asks discovery only if the cached data is no longer fresh; changed data then leads to a
    // reconnect.
    if (first) client.updateCmp(false);
    AckReporter().notifyWatchKit();
    return;
  }
  std::fprintf(stderr, "TLConnectAckListener status ==>%d\n", code);
  if (AckReporter().lastConnectionStatus() == TLConnectionStatusSignedOut) return;
  // Decides how to go on after a failure: the first group arms no retry, the second drops the
  // discovery data so that the next attempt must fetch it, and the rest call setNaviDataOverTime.
  // startRetry only arms a timer on the main queue, so it cannot fire before the status is stored
  // below; reconnect would give up on a status still Connecting.
  switch (code) {
    case 31001: case 31002: case 31004: case 31005: case 31008: case 31009: case 31010: case 33001: case -1000:
      break;
    case 31006: case 33003:
      TLNaviDataManager::sharedInstance().clearNaviData();
      client.startRetry();
      break;
    default:
      TLNaviDataManager::sharedInstance().setNaviDataOverTime();
      client.startRetry();
      break;
  }
  if (code == TLErrorCodeTokenIncorrect) {
    // Without a token reconnect() gives up, so automatic attempts end here, and connectWithToken
    // no longer refuses the same text as a repeat.
    client.clearCurrentToken();
    if (tokenIncorrect) {
      // The caller's callback replaces the status report; the delegate hears of the bad token only
      // when there is no callback.
      global->Async([tokenIncorrect] { tokenIncorrect(); });
    } else {
      plat::dispatch::Main()->Async([] { AckReporter().reportStatus(TLConnectionStatusTokenIncorrect); });
    }
  } else {
    if (error) global->Async([error, code] { error(code); });
    AckReporter().reportStatus(TLConnectionStatusUnconnected);
    // Takes the user id the core still holds, so the client can have a user although the connect
    // failed. With no token or no such id, the current id is cleared.
    TLText userId = client.getUserIdByCurrentToken();
    client.setCurrentUserId(userId);
    RefreshUserInfo(client, userId);
    if (first && code == 31006) client.updateCmp(false);
  }
  AckReporter().storeStatus(TLConnectionStatusUnconnected);
  AckReporter().notifyWatchKit();
}

// --- exception codes ---

void TLConnectionStatusChangeListener::OnException(int code, const char* /*text*/) {
  plat::dispatch::Main()->Async([this, code] { handleException(code); });
}

void TLConnectionStatusChangeListener::handleException(int code) {
  TLConnectionStatus status = AckReporter().lastConnectionStatus();
  std::fprintf(stderr, "TLConnectionStatusChangeListener ==>%d\n__global_last_connection_status : %ld\n", code,
               static_cast<long>(status));
  // While suspended in the background nothing is retried; handleAppResume reconnects later.
  if (AckReporter().backgroundSuspended()) return;
  TLIMClient& client = TLIMClient::sharedTLIMClient();
  bool busy = status == TLConnectionStatusKickedOffline || status == TLConnectionStatusConnecting ||
              status == TLConnectionStatusSignedOut;
  // 30002 and 30011 ask for a retry whatever the status. After a logout startRetry still refuses,
  // since the token is gone; after a kick the timer may be armed, but reconnect() returns when it
  // fires.
  if (code == 30002 || code == 30011 || ((code == 30001 || code == 30013 || code == 30014) && !busy)) {
    client.startRetry();
  }
  if (status == TLConnectionStatusKickedOffline || status == TLConnectionStatusSignedOut) {
    AckReporter().notifyWatchKit();
    return;
  }
  // The pending connect's own result will set the status, so the exception must not overwrite it.
  if (status == TLConnectionStatusConnecting) {
    std::fprintf(stderr, "is connecting, wait response\n");
    return;
  }
  TLConnectionStatus mapped = connectionStatusForCode(code);
  AckReporter().storeStatus(mapped);
  AckReporter().reportStatus(mapped);
  AckReporter().notifyWatchKit();
}

// --- receiving ---

void TLReceiveMessageListener::setDelegate(std::weak_ptr<TLIMClientReceiveMessageDelegate> delegate, void* object) {
  std::lock_guard<std::mutex> g(mu_);
  delegate_ = std::move(delegate);
  object_ = object;
}

bool TLReceiveMessageListener::hasDelegate() const {
  std::lock_guard<std::mutex> g(mu_);
  // A delegate that has been destroyed counts as none.
  return !delegate_.expired();
}

void TLReceiveMessageListener::setInterceptor(std::shared_ptr<TLRealTimeLocationReceiveMessageDelegate> interceptor) {
  std::lock_guard<std::mutex> g(mu_);
  interceptor_ = std::move(interceptor);
}

// The static cast relies on OnReceived having matched the content class first. The needed fields
// are copied out, and the store is changed on the serial discussion queue, so notices are applied
// in the order they came.
void TLReceiveMessageListener::handleDiscussionNotice(const std::shared_ptr<TLMessage>& message) {
  auto notice = std::static_pointer_cast<TLDiscussionNotificationMessage>(message->content);
  std::string target = message->targetId.value_or("");
  int64_t type = notice->type;
  TLText operatorId = notice->operatorId;
  std::string extension = notice->extension.value_or("");
  TLIMClient& client = TLIMClient::sharedTLIMClient();
  client.discussionQueue()->Async([target, type, operatorId, extension] {
    fetchDiscussion(
        target,
        [](std::shared_ptr<TLDiscussion> discussion) {
          plat::foundation::NotificationCenter::Default().Post(kTLNeedReloadDiscussionListNotification,
                                                               discussion.get());
        },
        nullptr);
    // Removals made by the current user are not applied to the store here.
    if (type == 4 && operatorId != TLIMClient::sharedTLIMClient().currentUserId()) {
      // The notice lists the removed ids joined by ","; the store removes
      // one id per call.
      size_t start = 0;
      // For "a,b," the passes give "a", "b" and an empty id, which is skipped. An empty extension
      // makes one pass and removes nobody.
      while (start <= extension.size()) {
        size_t comma = extension.find(',', start);
        std::string id = extension.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!id.empty()) Teluma::RemoveStoredDiscussionMembers(target.c_str(), id.c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (type == 3) {
      Teluma::RenameStoredDiscussion(target.c_str(), extension.c_str());
    }
  });
}

// Offers the message to the interceptor, customer service and the extensions in turn; the first to
// take it ends the delivery. Typing statuses also stop here, while read receipts go on to the
// delegate after the sent messages are marked.
void TLReceiveMessageListener::OnReceived(const Teluma::MessageRecord* record, int left, bool offline) {
  if (!record) return;
  std::shared_ptr<TLMessage> message = TLMessage::FromRecord(*record);
  if (message->content && message->content->contentClass() == TLClassOf<TLDiscussionNotificationMessage>()) {
    handleDiscussionNotice(message);
  }
  if (auto w = AckReporter().watchKitStatusDelegate()) w->notifyWatchKitReceivedMessage(message.get());
  std::shared_ptr<TLRealTimeLocationReceiveMessageDelegate> interceptor;
  std::shared_ptr<TLIMClientReceiveMessageDelegate> delegate;
  void* object;
  {
    // The handlers are copied under the lock and called outside it, so a handler may call
    // setDelegate or setInterceptor without deadlock. The locked weak pointer also keeps the
    // delegate alive for the call.
    std::lock_guard<std::mutex> g(mu_);
    interceptor = interceptor_;
    delegate = delegate_.lock();
    object = object_;
  }
  TLIMClient& client = TLIMClient::sharedTLIMClient();
  TLClientServiceHooks& hooks = client.hooks();
  if (interceptor && interceptor->onReceived(message)) return;
  if (client.onCustomerServiceMessageReceived(message)) return;
  if (TeluIMLibExtensionManager::sharedManager().didHoldReceivedMessage(message, offline)) return;
  if (std::dynamic_pointer_cast<TLTypingStatusMessage>(message->content)) {
    if (hooks.insertOrUpdateTypingStatus) hooks.insertOrUpdateTypingStatus(message);
    return;
  }
  if (hooks.updateForReceiveMessage) hooks.updateForReceiveMessage(message);
  if (auto receipt = std::dynamic_pointer_cast<TLReadReceiptMessage>(message->content); receipt && receipt->type == 1) {
    std::string target = message->targetId.value_or("");
    Teluma::MarkSentMessagesRead(target.c_str(), static_cast<int>(message->conversationType),
                                 receipt->lastMessageSendTime);
    nlohmann::json info = {{"cType", static_cast<int64_t>(message->conversationType)},
                           {"messageTime", receipt->lastMessageSendTime},
                           {"tId", target}};
    plat::foundation::NotificationCenter::Default().Post(kTLLibDispatchReadReceiptNotification, nullptr, info);
  }
  if (delegate) delegate->onReceived(message, left, object);
}

// Goes straight to the delegate, past the interceptor, customer service and extensions, with 0
// messages left.
void TLReceiveMessageListener::deliverLocalMessage(std::shared_ptr<TLMessage> message, bool save) {
  if (save) {
    auto& insert = TLIMClient::sharedTLIMClient().hooks().insertMessage;
    if (insert) {
      // If the store returns nothing, the unsaved message is still delivered.
      if (auto stored = insert(message)) message = stored;
    }
  }
  std::shared_ptr<TLIMClientReceiveMessageDelegate> delegate;
  void* object;
  {
    std::lock_guard<std::mutex> g(mu_);
    delegate = delegate_.lock();
    object = object_;
  }
  if (delegate) delegate->onReceived(message, 0, object);
}
