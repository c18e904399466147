/*
 * Puts one process-wide object in front of the messaging client and the user-information cache.
 * Set-up registers it with the client, which then hands it received messages and connection
 * changes; these go on to the application's delegates and, as notifications, to other observers.
 * Connecting also tells the cache whose data it holds. A key must be set before connecting, and
 * setting the same key again only warns. One mutex guards the key, the delegates, the data sources
 * and the compound settings, and is released before calls that lock it again.
 */
#include "messaging/ui/facade/tlim.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "messaging/ui/contents/kit_contents.h"
#include "platform/app/app.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace {

TLUserInfoCacheManager& Cache() { return TLUserInfoCacheManager::sharedManager(); }
TLIMClient& Client() { return TLIMClient::sharedTLIMClient(); }

// An unset text and an empty one count alike as nothing to show.
bool NonEmpty(const TLText& t) { return t && !t->empty(); }

// The notification carries the address of this parameter, which ends with the call. Observers must
// read the status while they are being notified and not keep the pointer.
void PostStatus(TLConnectionStatus status) {
  plat::foundation::NotificationCenter::Default().Post(TLKitDispatchConnectionStatusChangedNotification, &status);
}

}  // namespace

namespace {
// The one instance once made (never released); null before the first use.
std::atomic<std::shared_ptr<TLIM>*> g_instance{nullptr};
std::once_flag g_makeOnce;
}  // namespace

// Returns a reference that stays valid for the life of the process, since a reset changes the
// object in place and does not replace it.
TLIM& TLIM::sharedTLIM() {
  // Created once even under concurrent first calls.
  std::call_once(g_makeOnce, [] {
    auto* p = new std::shared_ptr<TLIM>(new TLIM());
    (*p)->Create();
    // Published only after Create has finished, so a reader of the pointer sees either null or a
    // complete kit. Create must not ask for the shared kit itself, as it runs inside the
    // call_once.
    g_instance = p;
  });
  return **g_instance.load();
}

TLIM::TLIM() = default;

void TLIM::Create() {
  conversationListRefreshQueue_ = plat::dispatch::CreateSerial("kit.conversationlist.refresh");
  ApplyDefaults();
  // Lets the call kit make its own singleton; the answer is not kept.
  sharedTLCallKit();
}

void TLIM::resetForTesting() {
  // Not made yet: the first use makes it fresh.
  if (std::shared_ptr<TLIM>* kit = g_instance.load()) (*kit)->Reset();
}

// Brings the existing object back to its first state, so references held elsewhere stay good. The
// client and the cache keep their own state, apart from what the setters pass on.
void TLIM::Reset() {
  {
    auto& center = plat::foundation::NotificationCenter::Default();
    std::lock_guard<std::mutex> g(mu_);
    for (auto t : lifeCycleObservers_) center.RemoveObserver(t);
    lifeCycleObservers_.clear();
    // With the key gone, the next set-up runs in full, even with the same key.
    appKey_.reset();
    connectionStatusDelegate_.reset();
  }
  // The switches a fresh object starts with off, which creation leaves alone.
  setEnableTypingStatus(false);
  // These run outside the block above because setters called from here, several of them through
  // ApplyDefaults, take the same non-recursive mutex.
  setEnableReadReceipt(false);
  setShowUnkownMessage(false);
  setShowUnkownMessageNotificaiton(false);
  ApplyDefaults();
}

// Shared by creation and reset. It goes through the setters, so their rules and side effects apply
// to the defaults too.
void TLIM::ApplyDefaults() {
  setUserInfoDataSource({});
  // An empty source clears the stored one but does not switch the cache's group-user information
  // off.
  setGroupUserInfoDataSource({});
  setGroupInfoDataSource({});
  setReceiveMessageDelegate({});
  setIsNotificationQuiet(false);
  setDisableMessageNotificaiton(false);
  // The setter writes the value back, so a key that was missing is stored as false from here on.
  setDisableMessageAlertSound(plat::foundation::UserDefaults::Standard().GetBool(kTLMessageBeepDefaultsKey, false));
  setEnableMessageAttachUserInfo(false);
  setGlobalMessagePortraitSize({40, 40});
  setGlobalConversationPortraitSize({46, 46});
  setGlobalMessageAvatarStyle(0);
  setGlobalConversationAvatarStyle(0);
  setGlobalNavigationBarTintColor(plat::ui::Color::WhiteColor());
  setPortraitImageViewCornerRadius(5.0);
  setMaxVoiceDuration(60);
  setEnablePersistentUserInfoCache(false);
}

// ---- set-up ----

void TLIM::initWithAppKey(const std::string& appKey) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // An unset key equals no string, so the first call passes. A different key also passes and
    // runs the whole set-up again.
    if (appKey_ == appKey) {
      std::fprintf(stderr, "Warning:请不要重复调用Init！！！\n");
      return;
    }
    // Stored before the slower steps, so an overlapping call with the same key stops at the check
    // above.
    appKey_ = appKey;
  }
  Client().initWithAppKey(appKey);
  registerMessageType(TLClassOf<TLOldMessageNotificationMessage>());
  // The client gets a weak reference here, so it does not own the kit. shared_from_this needs the
  // kit to be held by a shared_ptr, as sharedTLIM arranges.
  Client().setReceiveMessageDelegate(std::weak_ptr<TLIMClientReceiveMessageDelegate>(shared_from_this()), nullptr);
  Client().setTLConnectionStatusChangeDelegate(shared_from_this());
  {
    // Quiet hours are reloaded at every move to the background and back.
    auto& center = plat::foundation::NotificationCenter::Default();
    std::lock_guard<std::mutex> g(mu_);
    // A set-up with another key would otherwise leave two observers per name and reload the quiet
    // hours twice for each move.
    for (auto t : lifeCycleObservers_) center.RemoveObserver(t);
    lifeCycleObservers_.clear();
    for (const char* name :
         {plat::app::UIApplicationDidEnterBackgroundNotification, plat::app::UIApplicationWillEnterForegroundNotification})
      lifeCycleObservers_.push_back(center.AddObserver(
          name, nullptr, [](const plat::foundation::Notification&) { sharedTLIM().resetNotificationQuietStatus(); }));
  }
  registerMessageType(TLClassOf<TLUserInfoUpdateMessage>());
  Cache().setAppKey(appKey);
}

void TLIM::registerMessageType(const TLContentClass* cls) { Client().registerMessageType(cls); }

TLText TLIM::appKey() const {
  std::lock_guard<std::mutex> g(mu_);
  return appKey_;
}

// ---- connection ----

void TLIM::connectWithToken(const TLText& token, TLConnectSuccessBlock success, TLConnectErrorBlock error,
                            TLTokenIncorrectBlock tokenIncorrect) {
  // Wraps the caller's three callbacks, any of which may be empty. Success and error first bring
  // the cache's user up to date; a refused token leaves it as it is.
  Client().connectWithToken(
      token,
      [success](const std::string& userId) {
        // Done before the caller hears of the success, so its callback can already use the cache
        // for this user.
        Cache().setCurrentUserId(userId);
        if (success) success(userId);
      },
      [error](int32_t code) {
        // The last user's cache stays usable offline.
        if (auto me = Client().currentUserInfo(); me && me->userId) Cache().setCurrentUserId(me->userId);
        if (error) error(code);
      },
      [tokenIncorrect] {
        if (tokenIncorrect) tokenIncorrect();
      });
}

void TLIM::disconnect(bool keepPush) { Client().disconnect(keepPush); }
void TLIM::disconnect() { Client().disconnect(); }
void TLIM::logout() { Client().logout(); }
TLConnectionStatus TLIM::getConnectionStatus() const { return Client().getConnectionStatus(); }

// Beyond the plain setter, turning it on hands the client's current user to the cache at once,
// without waiting for the next connect. With no user known, the cache's user stays unchanged.
void TLIM::setenablePersistentUserInfoCache(bool enabled) {
  setEnablePersistentUserInfoCache(enabled);
  if (!enabled) return;
  if (auto me = Client().currentUserInfo(); me && me->userId) Cache().setCurrentUserId(me->userId);
}

// ---- receiving (the client's receiving thread) ----

void TLIM::onReceived(const std::shared_ptr<TLMessage>& m, int32_t left, void*) {
  // The steps below run from the cache to the screen: what the message says about users is stored
  // first, so the delegate and the observers can already look it up.
  if (!m) return;
  const auto me = Client().currentUserInfo();
  // Without a current user this stays unset and differs from every id that is set, so the checks
  // below exclude nobody as oneself.
  const TLText myId = me ? me->userId : std::nullopt;
  const auto& content = m->content;

  // 1. The sender's information, only under the id that sent the message:
  // a claim for another user would rename that user.
  if (content && content->senderUserInfo) {
    // For example, a message from "eve" carrying the information of "ann" fails the comparison
    // with the sender and is not stored, while the message itself is still delivered.
    const auto& s = content->senderUserInfo;
    if (s->userId && s->userId != myId && s->userId == m->senderUserId &&
        (NonEmpty(s->storedName()) || NonEmpty(s->portraitUri)))
      Cache().updateUserInfo(s, s->userId);
  }

  // 2. User-information updates are cached and go no further.
  if (content && content->contentClass() == TLClassOf<TLUserInfoUpdateMessage>()) {
    // The cast relies on the class comparison just made.
    const auto& update = static_cast<const TLUserInfoUpdateMessage&>(*content);
    if (update.userInfoList) {
      for (const auto& u : *update.userInfoList) {
        if (!u || !u->userId || u->userId == myId) continue;
        // An update only fills gaps: a user the cache already knows keeps the stored information.
        if (Cache().getUserInfo(u->userId)) continue;
        if (NonEmpty(u->storedName()) || NonEmpty(u->portraitUri)) Cache().updateUserInfo(u, u->userId);
      }
    }
    // Leaves even when the list is missing or had nothing to store, so neither the delegate nor
    // the observers get to see such a message.
    return;
  }

  // 3-4.
  const nlohmann::json info = {{"left", left}};
  // The delegate is held by a strong reference during the call, so it cannot be destroyed halfway
  // through.
  if (auto d = receiveMessageDelegate()) d->onTLIMReceiveMessage(m, left);

  // 5-6.
  auto callKit = sharedTLCallKit();
  // A message held by the call kit has reached the delegate by now, but is neither posted nor
  // alerted.
  if (callKit && callKit->didHoldReceivedMessageForKitUpdate(m)) return;
  plat::foundation::NotificationCenter::Default().Post(TLKitDispatchMessageNotification, m.get(), info);

  // 7. Sent by this user from another device.
  if (m->messageDirection == TLMessageDirectionSend) return;
  // Reached only by messages from others that the call kit did not hold.
  Alert(m, left);
}

// ---- connection status ----

void TLIM::onConnectionStatusChanged(TLConnectionStatus status) {
  // Only -1 and 11 wait; status 1 takes the other branch and is posted at once. Waits are not
  // cancelled, so -1 at 0 s and 11 at 1 s lead to re-checks at 5 s and 6 s.
  if (status == -1 || status == 11) {
    // Held: a link that comes back within 5 s is never announced as lost.
    plat::dispatch::After(5000, plat::dispatch::Main(), [] { TLIM::sharedTLIM().delayNotifyUnConnectedStatus(); });
  } else {
    PostStatus(status);
  }
  // The delegate is told of every change at once, including those held back from the observers.
  if (auto d = connectionStatusDelegate()) d->onTLIMConnectionStatusChanged(status);
}

// Asks for the status as it is now, not the one that started the wait. If the link is back (0) or
// connecting (10) by then, nothing is posted.
void TLIM::delayNotifyUnConnectedStatus() {
  const TLConnectionStatus current = Client().getConnectionStatus();
  if (current == -1 || current == 1 || current == 11) PostStatus(current);
}

// ---- delegates and data sources ----

void TLIM::setConnectionStatusDelegate(std::weak_ptr<TLIMConnectionStatusDelegate> d) {
  // The delegates and data sources are kept as weak references, so the application must own them.
  std::lock_guard<std::mutex> g(mu_);
  connectionStatusDelegate_ = std::move(d);
}
std::shared_ptr<TLIMConnectionStatusDelegate> TLIM::connectionStatusDelegate() const {
  std::lock_guard<std::mutex> g(mu_);
  // Yields null once the owner has dropped the delegate, which callers have to check.
  return connectionStatusDelegate_.lock();
}
void TLIM::setReceiveMessageDelegate(std::weak_ptr<TLIMReceiveMessageDelegate> d) {
  std::lock_guard<std::mutex> g(mu_);
  receiveMessageDelegate_ = std::move(d);
}
std::shared_ptr<TLIMReceiveMessageDelegate> TLIM::receiveMessageDelegate() const {
  std::lock_guard<std::mutex> g(mu_);
  return receiveMessageDelegate_.lock();
}
void TLIM::setUserInfoDataSource(std::weak_ptr<TLIMUserInfoDataSource> d) {
  std::lock_guard<std::mutex> g(mu_);
  userInfoDataSource_ = std::move(d);
}
std::shared_ptr<TLIMUserInfoDataSource> TLIM::userInfoDataSource() const {
  std::lock_guard<std::mutex> g(mu_);
  return userInfoDataSource_.lock();
}
void TLIM::setGroupInfoDataSource(std::weak_ptr<TLIMGroupInfoDataSource> d) {
  std::lock_guard<std::mutex> g(mu_);
  groupInfoDataSource_ = std::move(d);
}
std::shared_ptr<TLIMGroupInfoDataSource> TLIM::groupInfoDataSource() const {
  std::lock_guard<std::mutex> g(mu_);
  return groupInfoDataSource_.lock();
}
void TLIM::setGroupUserInfoDataSource(std::weak_ptr<TLIMGroupUserInfoDataSource> d) {
  // Read before the move below empties the argument.
  const bool set = !d.expired();
  {
    std::lock_guard<std::mutex> g(mu_);
    groupUserInfoDataSource_ = std::move(d);
  }
  // Called after the lock is released, and only for a live source. Clearing the source later
  // leaves the cache's switch on.
  if (set) Cache().setGroupUserInfoEnabled(true);
}
std::shared_ptr<TLIMGroupUserInfoDataSource> TLIM::groupUserInfoDataSource() const {
  std::lock_guard<std::mutex> g(mu_);
  return groupUserInfoDataSource_.lock();
}

// ---- settings ----

void TLIM::setDisableMessageAlertSound(bool v) {
  disableMessageAlertSound_ = v;
  // Written to the user defaults at each call, which is how the choice reaches the next process.
  plat::foundation::UserDefaults::Standard().SetBool(kTLMessageBeepDefaultsKey, v);
}

void TLIM::setMaxVoiceDuration(uint64_t seconds) {
  // Values outside 5 to 60 are ignored, not clamped: after 5, a call with 61 leaves 5 in place.
  if (seconds >= 5 && seconds <= 60) maxVoiceDuration_ = seconds;
}

plat::ui::Color TLIM::globalNavigationBarTintColor() const {
  std::lock_guard<std::mutex> g(mu_);
  return globalNavigationBarTintColor_;
}
void TLIM::setGlobalNavigationBarTintColor(plat::ui::Color c) {
  std::lock_guard<std::mutex> g(mu_);
  globalNavigationBarTintColor_ = c;
}
plat::ui::Size TLIM::globalConversationPortraitSize() const {
  std::lock_guard<std::mutex> g(mu_);
  return globalConversationPortraitSize_;
}
void TLIM::setGlobalConversationPortraitSize(plat::ui::Size s) {
  // Raises only the height: {50, 20} becomes {50, 36}. The argument is a copy, so the caller's
  // size is untouched.
  if (s.height < 36) s.height = 36;
  std::lock_guard<std::mutex> g(mu_);
  globalConversationPortraitSize_ = s;
}
plat::ui::Size TLIM::globalMessagePortraitSize() const {
  std::lock_guard<std::mutex> g(mu_);
  return globalMessagePortraitSize_;
}
void TLIM::setGlobalMessagePortraitSize(plat::ui::Size s) {
  std::lock_guard<std::mutex> g(mu_);
  // Unlike the conversation portrait, this size has no minimum, so {50, 20} is kept as given.
  globalMessagePortraitSize_ = s;
}
double TLIM::portraitImageViewCornerRadius() const {
  std::lock_guard<std::mutex> g(mu_);
  return portraitImageViewCornerRadius_;
}
void TLIM::setPortraitImageViewCornerRadius(double r) {
  std::lock_guard<std::mutex> g(mu_);
  portraitImageViewCornerRadius_ = r;
}
