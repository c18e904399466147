/*
 * Runs live location sharing, with one session and one state machine per conversation. API calls,
 * received messages, location fixes and refresh ticks all become events; the current state's
 * handler updates participants and locations, sends messages and picks the next state. Tracking
 * and the refresh timer live on the main queue, observers are called on a work queue shared by the
 * sessions, and sessions reach the service through weak pointers. The service creates and keeps
 * the sessions, routes received messages to them and passes local messages to the application in
 * order.
 */
#include "messaging/client/location/real_time_location.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/im/im_client.h"
#include "platform/clock/clock.h"
#include "platform/device/device.h"
#include "platform/foundation/log.h"

namespace {

// Goes out with the start message only; join, quit and location messages pass no text.
constexpr char kStartPushContent[] = "你收到一条位置共享消息";

// Compares class identity, and a true result is what lets callers use static_pointer_cast. Null
// content gives false.
template <class T>
bool IsExactly(const TLMessageContentPtr& content) {
  return content && content->contentClass() == TLClassOf<T>();
}

// The pointer form of any_cast gives null instead of throwing, so an event without an object, or
// with one of another type, yields no message.
std::shared_ptr<TLMessage> MessageOf(const std::any& object) {
  if (auto p = std::any_cast<std::shared_ptr<TLMessage>>(&object)) return *p;
  return nullptr;
}

// An unknown sender becomes an empty string, which addParticipant and storeLocation ignore.
std::string SenderOf(const std::any& object) {
  auto m = MessageOf(object);
  return m && m->senderUserId ? *m->senderUserId : std::string();
}

bool Authorized(plat::location::Authorization s) {
  return s == plat::location::Authorization::kAuthorizedAlways ||
         s == plat::location::Authorization::kAuthorizedWhenInUse;
}

// iOS 8 and later ask for authorisation first.
bool SystemAsksAuthorization() { return std::strtod(plat::device::SystemVersion().c_str(), nullptr) > 7.99; }

}  // namespace

// --- session ---

TLRealTimeLocation::TLRealTimeLocation(uint32_t conversationType, std::string targetId)
    : targetId(std::move(targetId)), conversationType(conversationType) {}

std::shared_ptr<TLRealTimeLocation> TLRealTimeLocation::create(uint32_t conversationType, const std::string& targetId,
                                                               plat::dispatch::QueuePtr workQueue,
                                                               double refreshTimeInterval, double distanceFilter,
                                                               int64_t participantTimeroutSec,
                                                               std::weak_ptr<TLRealTimeLocationService> service) {
  std::shared_ptr<TLRealTimeLocation> s(new TLRealTimeLocation(conversationType, targetId));
  s->workQueue_ = std::move(workQueue);
  s->refreshTimeInterval_ = refreshTimeInterval;
  s->distanceFilter_ = distanceFilter;
  s->participantTimeroutSec_ = participantTimeroutSec;
  s->locationShareService_ = std::move(service);
  s->stateMachine_ = TLStateMachine::initWithObject({}, "tl_location_share_name");
  // Must follow the creation of the shared_ptr: the handlers capture weak_from_this(), which would
  // be empty inside the constructor.
  s->buildStates();
  // End is a child of idle: its enter and event handlers return false, leaving the status report
  // and later events such as a new start to idle.
  s->idleState_->addSubState(s->endState_);
  for (const auto& st : {s->idleState_, s->endState_, s->incommingState_, s->outGoingState_, s->connectedState_}) {
    s->stateMachine_->registerState(st);
  }
  s->stateMachine_->start();
  return s;
}

TLRealTimeLocation::~TLRealTimeLocation() {
  // Tracking stops with the session.
  auto manager = locationManager_;
  if (manager) {
    // The same condition as in stopUpdatingLocation, applied directly because weak pointers to the
    // session no longer lock here.
    if (!SystemAsksAuthorization() || Authorized(plat::location::LocationManager::AuthorizationStatus())) {
      manager->StopUpdatingLocation();
    }
  }
  // The timer's block holds only a weak pointer, so a running timer does not keep the session
  // alive and may still be active now.
  if (refreshTimer_) refreshTimer_->Invalidate();
}

std::string TLRealTimeLocation::me() const {
  return TLIMClient::sharedTLIMClient().currentUserId().value_or("");
}

// The refresh interval is read when a timer is created, so a running timer keeps its period until
// it is stopped and started again.
void TLRealTimeLocation::setIntervals(double refreshTimeInterval, double distanceFilter) {
  std::lock_guard<std::mutex> g(intervalMu_);
  refreshTimeInterval_ = refreshTimeInterval;
  distanceFilter_ = distanceFilter;
}

void TLRealTimeLocation::buildStates() {
  // The session owns the states and the states own these handlers; strong pointers here would form
  // a cycle and the session would never be freed.
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  auto leave = [](TLStateMachine&) { return true; };
  using M = TLStateMachine;
  using A = const std::any&;

  idleState_ = TLState::stateWithName(
      "idleState",
      [weak](M&) {
        if (auto s = weak.lock()) s->notifyStatus(TLLocationShareStatusIdle);
        return true;
      },
      [weak](M& m, int64_t ev, A obj, A) {
        auto s = weak.lock();
        if (!s) return true;
        switch (ev) {
          // Nobody is sharing in idle, so joining means the same as starting: a start message goes
          // out and we are the first participant.
          case kStart:
          case kJoin:
            s->sendStartMessage();
            s->addParticipant(s->me(), true);
            m.switchTo(s->outGoingState_);
            return true;
          case kReceivedStart:
            // The first start from someone else is passed on to the application; the states with a
            // session under way delete it instead.
            if (auto msg = MessageOf(obj)) {
              if (auto service = s->locationShareService_.lock()) service->postReceivedMessage(msg, false);
            }
            [[fallthrough]];
          case kReceivedJoin:
          // Start, join and location all prove that the sender is sharing, so a session opens even
          // if the start itself was missed.
          case kReceivedLocation: {
            auto msg = MessageOf(obj);
            if (!msg) return true;
            const std::string sender = SenderOf(obj);
            // Only a status message carries a location. It is stored without an onReceiveLocation
            // call, unlike in the outgoing and connected states.
            if (IsExactly<TLRealTimeLocationStatusMessage>(msg->content)) {
              auto c = std::static_pointer_cast<TLRealTimeLocationStatusMessage>(msg->content);
              if (c->location) s->storeLocation(sender, *c->location);
            }
            s->addParticipant(sender, true);
            m.switchTo(s->incommingState_);
            return true;
          }
          // A fix that arrives here shows that tracking still runs, so it is dropped and tracking
          // is stopped on the main queue.
          case kLocationUpdated:
            plat::dispatch::Main()->Async([weak] {
              if (auto s = weak.lock()) s->stopUpdatingLocation();
            });
            return true;
          case kStartFailed:
            if (auto id = std::any_cast<int64_t>(&obj)) s->notifyStartFailed(*id);
            return true;
          // Likewise a tick left over from the previous state only stops the timer.
          case kRefresh:
            plat::dispatch::Main()->Async([weak] {
              if (auto s = weak.lock()) s->stopRefreshTimer();
            });
            return true;
          // Quits, our own or received, have nothing to end here.
          default:
            return false;
        }
      },
      leave);

  endState_ = TLState::stateWithName(
      "endState",
      [weak](M&) {
        if (auto s = weak.lock()) {
          // Entering this state marks the end of a session: the closing message is stored and
          // delivered, then tracking and timer stop on the main queue.
          s->insertFinishedMessage();
          plat::dispatch::Main()->Async([weak] {
            if (auto s = weak.lock()) {
              s->stopUpdatingLocation();
              s->stopRefreshTimer();
            }
          });
        }
        return false;  // idle's enter reports the status
      },
      [](M&, int64_t, A, A) { return false; }, leave);

  // We share and nobody else does yet.
  outGoingState_ = TLState::stateWithName(
      "onGoingState",
      [weak](M&) {
        if (auto s = weak.lock()) {
          // The location manager and the timer are touched on the main queue only, while the state
          // changes elsewhere.
          plat::dispatch::Main()->Async([weak] {
            if (auto s = weak.lock()) {
              s->startUpdatingLocation();
              s->startRefreshTimer();
            }
          });
          s->notifyStatus(TLLocationShareStatusOutgoing);
        }
        return true;
      },
      [weak](M& m, int64_t ev, A obj, A) {
        auto s = weak.lock();
        if (!s) return true;
        switch (ev) {
          case kQuit:
            s->sendQuitMessage();
            s->removeParticipant(s->me(), true);
            // With no one else sharing, our quit ends the whole session.
            m.switchTo(s->endState_);
            break;
          case kReceivedStart:
            // Both sides started at about the same time. Our own start already stands in the
            // conversation, so the other one is deleted and we count as connected.
            s->deleteReceivedStart(MessageOf(obj));
            s->addParticipant(SenderOf(obj), true);
            m.switchTo(s->connectedState_);
            break;
          case kReceivedJoin:
            s->addParticipant(SenderOf(obj), true);
            m.switchTo(s->connectedState_);
            break;
          // A location also counts as a join, which covers a join message that never arrived.
          case kReceivedLocation: {
            const std::string sender = SenderOf(obj);
            s->addParticipant(sender, true);
            s->storeReceivedLocation(obj, true);
            m.switchTo(s->connectedState_);
            break;
          }
          case kLocationUpdated:
            s->storeMyLocation(obj);
            break;
          case kStartFailed:
            if (auto id = std::any_cast<int64_t>(&obj)) s->notifyStartFailed(*id);
            // Without a start message the others know of no session, so it ends here.
            m.switchTo(s->endState_);
            break;
          case kRefresh:
            // Our position goes out on each tick rather than on each fix, so the timer sets the
            // sending rate.
            s->sendLocationMessage();
            s->checkParticipantStatus();
            break;
          case kLocationFailed:
            s->forwardLocationFailure(obj);
            break;
          default:
            break;
        }
        return true;
      },
      leave);

  // We share, and so does at least one other participant.
  connectedState_ = TLState::stateWithName(
      "connectedState",
      [weak](M&) {
        if (auto s = weak.lock()) {
          plat::dispatch::Main()->Async([weak] {
            if (auto s = weak.lock()) {
              s->startUpdatingLocation();
              s->startRefreshTimer();
            }
          });
          s->notifyStatus(TLLocationShareStatusConnected);
          // Gives the others our position at once instead of at the next tick; nothing is sent if
          // there is no fix yet.
          s->sendLocationMessage();
        }
        return true;
      },
      [weak](M& m, int64_t ev, A obj, A) {
        auto s = weak.lock();
        if (!s) return true;
        switch (ev) {
          case kQuit:
            s->sendQuitMessage();
            s->removeParticipant(s->me(), true);
            // The others go on sharing, so we fall back to watching them rather than ending the
            // session.
            m.switchTo(s->incommingState_);
            break;
          case kReceivedStart:
            s->deleteReceivedStart(MessageOf(obj));
            s->addParticipant(SenderOf(obj), true);
            // A newcomer has not seen our earlier positions, so the latest is sent right away.
            s->sendLocationMessage();
            break;
          case kReceivedJoin:
            s->addParticipant(SenderOf(obj), true);
            s->sendLocationMessage();
            break;
          case kReceivedQuit: {
            s->removeParticipant(SenderOf(obj), true);
            // From [me, a], a quit by a leaves us alone and the state returns to outgoing; from
            // [me, a, b] it stays connected.
            if (s->currentParticipants_.size() == 1 && s->currentParticipants_[0] == s->me()) {
              m.switchTo(s->outGoingState_);
            }
            break;
          }
          case kReceivedLocation: {
            const std::string sender = SenderOf(obj);
            // addParticipant returns true only for a new user, so known ones do not trigger an
            // extra send with each location.
            if (s->addParticipant(sender, true)) s->sendLocationMessage();
            s->storeReceivedLocation(obj, true);
            break;
          }
          case kLocationUpdated:
            s->storeMyLocation(obj);
            break;
          case kStartFailed:
            if (auto id = std::any_cast<int64_t>(&obj)) s->notifyStartFailed(*id);
            // Someone else began sharing before our start was reported as failed. We step out and
            // keep following them.
            s->removeParticipant(s->me(), true);
            m.switchTo(s->incommingState_);
            break;
          case kRefresh:
            s->sendLocationMessage();
            s->checkParticipantStatus();
            break;
          case kLocationFailed:
            s->forwardLocationFailure(obj);
            break;
          default:
            break;
        }
        return true;
      },
      leave);

  // Others share and we only watch.
  incommingState_ = TLState::stateWithName(
      "incommingState",
      [weak](M&) {
        if (auto s = weak.lock()) {
          plat::dispatch::Main()->Async([weak] {
            if (auto s = weak.lock()) {
              s->stopUpdatingLocation();
              // The timer is still needed to notice participants who fall silent; a tick in this
              // state sends nothing.
              s->startRefreshTimer();
            }
          });
          s->notifyStatus(TLLocationShareStatusIncoming);
        }
        return true;
      },
      [weak](M& m, int64_t ev, A obj, A) {
        auto s = weak.lock();
        if (!s) return true;
        switch (ev) {
          // A session already exists, so a start is sent as a join.
          case kStart:
          case kJoin:
            s->sendJoinMessage();
            s->addParticipant(s->me(), true);
            m.switchTo(s->connectedState_);
            break;
          case kReceivedStart:
            s->deleteReceivedStart(MessageOf(obj));
            s->addParticipant(SenderOf(obj), true);
            break;
          case kReceivedJoin:
            s->addParticipant(SenderOf(obj), true);
            break;
          case kReceivedQuit:
            s->removeParticipant(SenderOf(obj), true);
            // When the last participant leaves, the end state stores the closing message.
            if (s->currentParticipants_.empty()) m.switchTo(s->endState_);
            break;
          case kReceivedLocation: {
            const std::string sender = SenderOf(obj);
            s->addParticipant(sender, true);
            // Positions are kept for getLocation, but observers are not told of them while we only
            // watch.
            s->storeReceivedLocation(obj, false);
            break;
          }
          case kLocationUpdated:
            // A late fix is kept even though tracking stops, so a later join can send it on
            // entering the connected state.
            if (auto loc = std::any_cast<CLLocation>(&obj)) s->storeLocation(s->me(), *loc);
            plat::dispatch::Main()->Async([weak] {
              if (auto s = weak.lock()) s->stopUpdatingLocation();
            });
            break;
          case kStartFailed:
            if (auto id = std::any_cast<int64_t>(&obj)) s->notifyStartFailed(*id);
            break;
          case kRefresh:
            s->checkParticipantStatus();
            break;
          default:
            break;
        }
        return true;
      },
      leave);
}

// These three only raise events, and the state decides the effect: a start sends a start message
// from idle and a join from incoming, and changes nothing while we already share. A quit matters
// only in outgoing and connected.
void TLRealTimeLocation::startRealTimeLocation() { stateMachine_->onEvent(kStart); }
void TLRealTimeLocation::joinRealTimeLocation() { stateMachine_->onEvent(kJoin); }
void TLRealTimeLocation::quitRealTimeLocation() { stateMachine_->onEvent(kQuit); }

void TLRealTimeLocation::addRealTimeLocationObserver(TLRealTimeLocationObserverPtr observer) {
  if (!observer) return;
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  workQueue_->Async([weak, observer] {
    auto s = weak.lock();
    if (!s) return;
    auto& list = s->delegateArray_;
    // Removing first means that an observer added twice is called once, and moves to the end of
    // the list.
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    list.push_back(observer);
  });
}

void TLRealTimeLocation::removeRealTimeLocationObserver(TLRealTimeLocationObserverPtr observer) {
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  // The list is touched only on the work queue, so changes and notifications need no lock between
  // them.
  workQueue_->Async([weak, observer] {
    auto s = weak.lock();
    if (!s) return;
    auto& list = s->delegateArray_;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
  });
}

std::vector<std::string> TLRealTimeLocation::getParticipants() {
  std::vector<std::string> copy;
  // The copy is taken on the state machine's queue, so the caller's vector does not change with
  // later events.
  stateMachine_->workQueue()->Sync([&] { copy = currentParticipants_; });
  return copy;
}

std::optional<CLLocation> TLRealTimeLocation::getLocation(const std::string& userId) {
  std::optional<CLLocation> copy;
  stateMachine_->workQueue()->Sync([&] {
    auto it = currentLocations_.find(userId);
    // Stays empty for a user who has sent no position or has quit, as removeParticipant drops the
    // position too.
    if (it != currentLocations_.end()) copy = it->second;
  });
  return copy;
}

TLLocationShareStatus TLRealTimeLocation::getStatus() {
  auto cur = stateMachine_->currentState();
  if (cur == outGoingState_) return TLLocationShareStatusOutgoing;
  if (cur == connectedState_) return TLLocationShareStatusConnected;
  if (cur == incommingState_) return TLLocationShareStatusIncoming;
  // The end state is reported as idle as well.
  return TLLocationShareStatusIdle;
}

// Turns a message into the matching event, choosing by exact class. The event object is the
// shared_ptr itself, the type MessageOf looks for; other contents are ignored.
void TLRealTimeLocation::onReceivedMessage(const std::shared_ptr<TLMessage>& message) {
  if (!message || !message->content) return;
  const auto& content = message->content;
  if (IsExactly<TLRealTimeLocationStatusMessage>(content)) {
    auto c = std::static_pointer_cast<TLRealTimeLocationStatusMessage>(content);
    if (c->location) {
      // Silence is measured from the moment of reception.
      CLLocation l;
      l.latitude = c->location->latitude;
      l.longitude = c->location->longitude;
      // Comes from the same clock that checkParticipantStatus reads, so a wrong clock on the
      // sender's device cannot make a participant look silent or fresh.
      l.timestamp_ms = plat::Clock::NowMs();
      c->location = l;
    }
    // Sent even without a location: the sender still counts as sharing, and storeReceivedLocation
    // then returns early.
    stateMachine_->onEvent(kReceivedLocation, message);
  } else if (IsExactly<TLRealTimeLocationQuitMessage>(content)) {
    stateMachine_->onEvent(kReceivedQuit, message);
  } else if (IsExactly<TLRealTimeLocationStartMessage>(content)) {
    stateMachine_->onEvent(kReceivedStart, message);
  } else if (IsExactly<TLRealTimeLocationJoinMessage>(content)) {
    stateMachine_->onEvent(kReceivedJoin, message);
  }
}

// Returns true only if the user was added. Empty and already listed ids change nothing and notify
// nobody.
bool TLRealTimeLocation::addParticipant(const std::string& userId, bool notify) {
  if (userId.empty()) return false;
  if (std::find(currentParticipants_.begin(), currentParticipants_.end(), userId) != currentParticipants_.end()) {
    return false;
  }
  currentParticipants_.push_back(userId);
  if (notify) notifyObservers([userId](TLRealTimeLocationObserver& o) { o.onParticipantsJoin(userId); });
  return true;
}

bool TLRealTimeLocation::removeParticipant(const std::string& userId, bool notify) {
  auto it = std::find(currentParticipants_.begin(), currentParticipants_.end(), userId);
  if (it == currentParticipants_.end()) return false;
  currentParticipants_.erase(it);
  // The position must go with the participant, or checkParticipantStatus would report the same
  // silent user at each tick.
  currentLocations_.erase(userId);
  if (notify) notifyObservers([userId](TLRealTimeLocationObserver& o) { o.onParticipantsQuit(userId); });
  return true;
}

void TLRealTimeLocation::storeLocation(const std::string& userId, const CLLocation& location) {
  if (!userId.empty()) currentLocations_[userId] = location;
}

void TLRealTimeLocation::storeReceivedLocation(const std::any& object, bool notify) {
  auto msg = MessageOf(object);
  auto c = msg ? std::dynamic_pointer_cast<TLRealTimeLocationStatusMessage>(msg->content) : nullptr;
  if (!c || !c->location) return;
  const std::string sender = SenderOf(object);
  // Copied because the observers run later, on another queue.
  const CLLocation loc = *c->location;
  storeLocation(sender, loc);
  if (notify) notifyObservers([loc, sender](TLRealTimeLocationObserver& o) { o.onReceiveLocation(loc, sender); });
}

// Only stores the fix and tells the observers; sending is left to the next refresh tick.
void TLRealTimeLocation::storeMyLocation(const std::any& object) {
  auto loc = std::any_cast<CLLocation>(&object);
  if (!loc) return;
  const std::string my = me();
  const CLLocation l = *loc;
  storeLocation(my, l);
  notifyObservers([l, my](TLRealTimeLocationObserver& o) { o.onReceiveLocation(l, my); });
}

void TLRealTimeLocation::forwardLocationFailure(const std::any& object) {
  auto text = std::any_cast<std::string>(&object);
  if (!text) return;
  const std::string t = *text;
  notifyObservers([t](TLRealTimeLocationObserver& o) { o.onUpdateLocationFailed(t); });
}

void TLRealTimeLocation::sendStartMessage() {
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  // The send callbacks may outlive the service and the session, so they hold both weakly.
  std::weak_ptr<TLRealTimeLocationService> service = locationShareService_;
  TLIMClient& client = TLIMClient::sharedTLIMClient();
  // Stored as sending, and so shown to the application at once; the
  // service's answer follows as a second local message with the outcome.
  // Each is a copy. Once the send is under way the message changes on the
  // main queue only, so the outcome's copy is made there, after the send's
  // own update.
  auto message = client.insertMessage(static_cast<TLConversationType>(conversationType), targetId,
                                      client.currentUserId(), TLSentStatusSending,
                                      TLRealTimeLocationStartMessage::messageWithExtra(std::nullopt));
  auto tell = [service, message](uint32_t status) {
    auto shown = std::make_shared<TLMessage>(*message);
    shown->sentStatus = status;
    if (auto s = service.lock()) s->postReceivedMessage(shown, false);
  };
  auto tellOnMain = [tell](uint32_t status) { plat::dispatch::Main()->Async([tell, status] { tell(status); }); };
  // Runs before the send starts, while nothing else can change the message, so the copy may be
  // made on this thread.
  tell(TLSentStatusSending);
  client.sendSavedMessage(
      message, std::nullopt, std::string(kStartPushContent), std::nullopt,
      [tellOnMain](int64_t) { tellOnMain(TLSentStatusSent); },
      [weak, tellOnMain](int32_t, int64_t messageId) {
        tellOnMain(TLSentStatusFailed);
        // The id travels as int64_t, the exact type the kStartFailed handlers cast to; another
        // integer type would be ignored. The current state decides whether the session ends or we
        // only step out.
        if (auto s = weak.lock()) s->stateMachine_->onEvent(kStartFailed, messageId);
      });
}

// The result of the send is ignored. Other participants also take a location message as a join, so
// a lost join is made good by the next position.
void TLRealTimeLocation::sendJoinMessage() {
  TLIMClient::sharedTLIMClient().sendMessage(static_cast<TLConversationType>(conversationType), targetId,
                                             TLRealTimeLocationJoinMessage::messageWithExtra(std::nullopt),
                                             std::nullopt, std::nullopt, [](int64_t) {}, [](int32_t, int64_t) {});
}

// If this is lost, a participant running the same code drops us once our positions stop arriving.
void TLRealTimeLocation::sendQuitMessage() {
  TLIMClient::sharedTLIMClient().sendMessage(static_cast<TLConversationType>(conversationType), targetId,
                                             TLRealTimeLocationQuitMessage::messageWithExtra(std::nullopt),
                                             std::nullopt, std::nullopt, [](int64_t) {}, [](int32_t, int64_t) {});
}

// Sends the last known position even if it has not changed: the repeated messages also keep the
// others from counting us as silent. Without a fix nothing goes out.
void TLRealTimeLocation::sendLocationMessage() {
  auto it = currentLocations_.find(me());
  if (it == currentLocations_.end()) return;
  TLIMClient::sharedTLIMClient().sendMessage(static_cast<TLConversationType>(conversationType), targetId,
                                             TLRealTimeLocationStatusMessage::messageWithLocation(it->second),
                                             std::nullopt, std::nullopt, [](int64_t) {}, [](int32_t, int64_t) {});
}

void TLRealTimeLocation::insertFinishedMessage() {
  auto message = TLMessage::initWithType(static_cast<TLConversationType>(conversationType), targetId,
                                         TLMessageDirectionSend, 0,
                                         TLRealTimeLocationEndMessage::messageWithExtra(std::nullopt));
  message->sentStatus = TLSentStatusSent;
  // The message is not sent to anyone; the true asks the service to store it before delivering it.
  if (auto service = locationShareService_.lock()) service->postReceivedMessage(message, true);
}

// The id goes in a one-element JSON array, and an event without a message deletes nothing.
void TLRealTimeLocation::deleteReceivedStart(const std::shared_ptr<TLMessage>& message) {
  if (!message) return;
  TLIMClient::sharedTLIMClient().deleteMessages(nlohmann::json::array({message->messageId}));
}

// Treats silence as a quit. Only users with a stored position are checked, so one who joined but
// never sent a position does not time out here.
void TLRealTimeLocation::checkParticipantStatus() {
  const std::string my = me();
  const int64_t now = plat::Clock::NowMs();
  for (const auto& [user, location] : currentLocations_) {
    if (user == my) continue;
    // With a timeout of 30 s, for example, a silence of 30000 ms is still accepted and 30001 ms is
    // not.
    if (now - location.timestamp_ms > participantTimeroutSec_ * 1000) {
      // A message holding only the sender is enough, as the quit handlers read nothing else.
      // Raising an event gives a silent user the same transitions as one who quit.
      auto silent = std::make_shared<TLMessage>();
      silent->senderUserId = user;
      stateMachine_->onEvent(kReceivedQuit, silent);
    }
  }
}

// --- tracking and timer (main queue) ---

void TLRealTimeLocation::startUpdatingLocation() {
  // Created at the first start and reused while tracking runs, so moving from outgoing to
  // connected does not replace it.
  if (!locationManager_) {
    locationManager_ = plat::location::LocationManager::Create();
    locationManager_->SetDelegate(weak_from_this());
    locationManager_->SetDesiredAccuracy(-1);  // best
  }
  if (SystemAsksAuthorization()) {
    startTrackingAuthorized();
  } else {
    locationManager_->StartUpdatingLocation();
  }
}

void TLRealTimeLocation::startTrackingAuthorized() {
  if (!locationManager_) return;
  auto status = plat::location::LocationManager::AuthorizationStatus();
  if (status == plat::location::Authorization::kNotDetermined) {
    // Tracking does not start yet. The user's answer arrives in DidChangeAuthorization, which
    // calls this method again; a refusal leaves tracking off.
    locationManager_->RequestWhenInUseAuthorization();
  } else if (Authorized(status)) {
    locationManager_->StartUpdatingLocation();
  }
}

void TLRealTimeLocation::stopUpdatingLocation() {
  if (!locationManager_) return;
  if (!SystemAsksAuthorization() || Authorized(plat::location::LocationManager::AuthorizationStatus())) {
    locationManager_->StopUpdatingLocation();
  }
  // Later calls become harmless, and the next start builds a new manager.
  locationManager_.reset();
}

void TLRealTimeLocation::startRefreshTimer() {
  double interval;
  {
    std::lock_guard<std::mutex> g(intervalMu_);
    // Copied under the lock because configure can change it from another thread.
    interval = refreshTimeInterval_;
  }
  // An interval below one second, such as the 0 of an unconfigured service, gets no timer.
  if (interval < 1) {
    plat::foundation::Log("error, refresh timer is not initialized!");
    return;
  }
  // Outgoing, connected and incoming all call this on entry; a timer already running is kept, so
  // changing state does not delay the next tick.
  if (refreshTimer_ && refreshTimer_->IsValid()) return;
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  // Seconds become milliseconds, so 2.5 gives 2500.
  refreshTimer_ = plat::dispatch::Timer::Schedule(static_cast<int64_t>(interval * 1000), true,
                                                  plat::dispatch::Main(), [weak] {
                                                    if (auto s = weak.lock()) s->stateMachine_->onEvent(kRefresh);
                                                  });
}

void TLRealTimeLocation::stopRefreshTimer() {
  if (refreshTimer_ && refreshTimer_->IsValid()) refreshTimer_->Invalidate();
  refreshTimer_.reset();
}

void TLRealTimeLocation::DidUpdateToLocation(plat::location::LocationManager&, const CLLocation& fix,
                                             const CLLocation*) {
  // Wrapped as a CLLocation, the type the kLocationUpdated handlers cast to.
  stateMachine_->onEvent(kLocationUpdated, fix);
}

void TLRealTimeLocation::DidFailWithError(plat::location::LocationManager&, const plat::location::Error& error) {
  // Domain "loc" with code 1 gives "Error Domain=loc Code=1". The text stays a std::string because
  // forwardLocationFailure accepts nothing else.
  std::string description = "Error Domain=" + error.domain + " Code=" + std::to_string(error.code);
  stateMachine_->onEvent(kLocationFailed, description);
}

void TLRealTimeLocation::DidChangeAuthorization(plat::location::LocationManager&,
                                                plat::location::Authorization status) {
  // Told on the feeding thread; the manager lives on the main queue.
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  plat::dispatch::Main()->Async([weak, status] {
    auto s = weak.lock();
    // Tracking may have been stopped before this block runs; an answer must not start it again.
    if (!s || !s->locationManager_) return;
    if (status == plat::location::Authorization::kNotDetermined) {
      s->locationManager_->RequestWhenInUseAuthorization();
    } else if (Authorized(status)) {
      s->startTrackingAuthorized();
    }
  });
}

// --- notifications ---

void TLRealTimeLocation::notifyObservers(std::function<void(TLRealTimeLocationObserver&)> call) {
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  workQueue_->Async([weak, call = std::move(call)] {
    auto s = weak.lock();
    if (!s) return;
    // Adding and removing are blocks on this same serial queue, so a change made from inside a
    // callback takes effect from the next notification.
    auto list = s->delegateArray_;
    for (auto& o : list) call(*o);
  });
}

// The status is fixed at the time of the call and told at least 500 ms later, so participant
// notices, which are not delayed, can come first and getStatus may already have moved on.
void TLRealTimeLocation::notifyStatus(TLLocationShareStatus status) {
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  plat::dispatch::After(500, plat::dispatch::Main(), [weak, status] {
    if (auto s = weak.lock()) {
      s->notifyObservers([status](TLRealTimeLocationObserver& o) { o.onRealTimeLocationStatusChange(status); });
    }
  });
}

void TLRealTimeLocation::notifyStartFailed(int64_t messageId) {
  std::weak_ptr<TLRealTimeLocation> weak = weak_from_this();
  // Shorter than the status delay, so a failed start is normally reported before the change to
  // idle that it causes.
  plat::dispatch::After(200, plat::dispatch::Main(), [weak, messageId] {
    if (auto s = weak.lock()) {
      s->notifyObservers([messageId](TLRealTimeLocationObserver& o) { o.onStartRealTimeLocationFailed(messageId); });
    }
  });
}

// --- service ---

std::shared_ptr<TLRealTimeLocationService> TLRealTimeLocationService::sharedService() {
  static std::shared_ptr<TLRealTimeLocationService> service = [] {
    std::shared_ptr<TLRealTimeLocationService> s(new TLRealTimeLocationService);
    // Done here and not in the constructor, because the observer is registered through its
    // shared_ptr.
    TLNaviDataManager::sharedInstance().addNaviObserver(s);
    return s;
  }();
  return service;
}

// One queue runs the observers of all sessions and the other delivers local messages, so storing a
// message does not hold up observers.
TLRealTimeLocationService::TLRealTimeLocationService()
    : workQueue_(plat::dispatch::CreateSerial("tl_location_share_statemachine_queue")),
      deliveryQueue_(plat::dispatch::CreateSerial("tl_location_share_delivery_queue")) {}

void TLRealTimeLocationService::initWithReceiveMessageListener(TLReceiveMessageListener* listener) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Kept as a plain pointer and captured by queued deliveries, so the listener must outlive
    // them.
    receiveMessageListener_ = listener;
  }
  if (listener) listener->setInterceptor(shared_from_this());
  // Discovery observers may have been forgotten since creation.
  auto& navi = TLNaviDataManager::sharedInstance();
  // Removing first avoids a second registration when the service is still on the list.
  navi.removeNaviObserver(shared_from_this());
  navi.addNaviObserver(shared_from_this());
}

void TLRealTimeLocationService::configure(bool configured, const std::vector<int64_t>& conversationTypes,
                                          int64_t maxParticipants, double refreshInterval, double distanceFilter) {
  std::vector<std::shared_ptr<TLRealTimeLocation>> sessions;
  {
    std::lock_guard<std::mutex> g(mu_);
    configured_ = configured;
    allowedConversationTypes_ = conversationTypes;
    maxParticipantsCount_ = maxParticipants;
    timeInterval_ = refreshInterval;
    distanceFilter_ = distanceFilter;
    // The sessions are copied so that setIntervals, which takes each session's own lock, runs
    // without mu_ held.
    for (auto& [key, s] : locationShareDictionary_) sessions.push_back(s);
  }
  for (auto& s : sessions) s->setIntervals(refreshInterval, distanceFilter);
  TLIMClient& client = TLIMClient::sharedTLIMClient();
  client.registerMessageType(TLClassOf<TLRealTimeLocationStartMessage>());
  client.registerMessageType(TLClassOf<TLRealTimeLocationQuitMessage>());
  client.registerMessageType(TLClassOf<TLRealTimeLocationStatusMessage>());
  client.registerMessageType(TLClassOf<TLRealTimeLocationJoinMessage>());
  client.registerMessageType(TLClassOf<TLRealTimeLocationEndMessage>());
}

void TLRealTimeLocationService::OnNaviDataRefresh(const std::shared_ptr<TLNaviDataInfo>& info) {
  if (!info) return;
  std::vector<int64_t> types;
  // Anything but an array leaves the list empty, which refuses every conversation type. Entries
  // that are not integers are skipped: [1, "2", 3] gives 1 and 3.
  if (info->locationSupportConversationTypes.is_array()) {
    for (const auto& t : info->locationSupportConversationTypes) {
      if (t.is_number_integer()) types.push_back(t.get<int64_t>());
    }
  }
  configure(info->isOpenLocation, types, info->locationMaxParticipant,
            static_cast<double>(info->locationRefreshInterval), 50);
}

// Checks configuration, then conversation type, then the maximum, and reports the first failure.
// Except for discussions, the callback runs before this returns.
void TLRealTimeLocationService::getRealTimeLocation(uint32_t conversationType, const std::string& targetId,
                                                    SuccessBlock success, ErrorBlock error) {
  bool configured;
  bool allowed;
  int64_t maximum;
  {
    // The settings are copied so that the callbacks run without the lock; the success path takes
    // mu_ again in the other overload.
    std::lock_guard<std::mutex> g(mu_);
    configured = configured_;
    allowed = std::find(allowedConversationTypes_.begin(), allowedConversationTypes_.end(),
                        static_cast<int64_t>(conversationType)) != allowedConversationTypes_.end();
    maximum = maxParticipantsCount_;
  }
  auto fail = [&error](TLLocationShareError code) {
    if (error) error(code);
  };
  if (!configured) return fail(TLLocationShareErrorNotConfigured);
  if (!allowed) return fail(TLLocationShareErrorConversationTypeNotAllowed);
  // A maximum below 1 makes live location unusable: the caller is told
  // rather than left waiting.
  if (maximum < 1) return fail(TLLocationShareErrorNotConfigured);
  if (conversationType == TLConversationTypeDiscussion) {
    std::weak_ptr<TLRealTimeLocationService> weak = shared_from_this();
    TLIMClient::sharedTLIMClient().getDiscussion(
        targetId,
        [weak, conversationType, targetId, maximum, success, error](std::shared_ptr<TLDiscussion> discussion) {
          auto self = weak.lock();
          // If the service is gone when the answer comes, neither callback is called.
          if (!self) return;
          if (!discussion) {
            // The member count has to be fetched first. With a maximum of 5, a discussion of 5
            // members passes and one of 6 is refused.
            if (error) error(TLLocationShareErrorDiscussionUnavailable);
          } else if (static_cast<int64_t>(discussion->memberIdList.size()) > maximum) {
            if (error) error(TLLocationShareErrorTooManyParticipants);
          } else if (success) {
            success(self->getRealTimeLocation(conversationType, targetId));
          }
        },
        [error](int32_t) {
          if (error) error(TLLocationShareErrorDiscussionUnavailable);
        });
    return;
  }
  if (success) success(getRealTimeLocation(conversationType, targetId));
}

std::shared_ptr<TLRealTimeLocation> TLRealTimeLocationService::getRealTimeLocation(uint32_t conversationType,
                                                                                   const std::string& targetId) {
  const std::string key = std::to_string(conversationType) + targetId;
  // Held from lookup to insertion, so two threads asking at once get the same session. The mutex
  // is not recursive: nothing that create runs, including the first state's enter handler, may
  // call back into a method that locks it.
  std::lock_guard<std::mutex> g(mu_);
  auto it = locationShareDictionary_.find(key);
  if (it != locationShareDictionary_.end()) return it->second;
  auto s = TLRealTimeLocation::create(conversationType, targetId, workQueue_, timeInterval_, distanceFilter_,
                                      participantTimeroutSec, weak_from_this());
  // The service holds the session strongly, so it lasts beyond the end of one round of sharing and
  // can start again from idle.
  locationShareDictionary_[key] = s;
  return s;
}

// Returns true if a session took the message, creating the session if needed. End messages are not
// among the four types, as they are only made locally.
bool TLRealTimeLocationService::onReceived(const std::shared_ptr<TLMessage>& message) {
  if (!message) return false;
  const auto& c = message->content;
  if (!IsExactly<TLRealTimeLocationStatusMessage>(c) && !IsExactly<TLRealTimeLocationQuitMessage>(c) &&
      !IsExactly<TLRealTimeLocationStartMessage>(c) && !IsExactly<TLRealTimeLocationJoinMessage>(c)) {
    return false;
  }
  getRealTimeLocation(message->conversationType, message->targetId.value_or(""))->onReceivedMessage(message);
  return true;
}

void TLRealTimeLocationService::postReceivedMessage(const std::shared_ptr<TLMessage>& message, bool save) {
  TLReceiveMessageListener* listener;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Copied so that the listener is called without mu_ held and may use the service itself.
    listener = receiveMessageListener_;
  }
  if (!listener || !message) return;
  // One serial queue, so the application hears local messages in the order
  // they were posted (a start before its outcome).
  deliveryQueue_->Async([listener, message, save] {
    auto m = message;
    if (save) {
      auto stored = TLIMClient::sharedTLIMClient().insertMessage(
          static_cast<TLConversationType>(m->conversationType), m->targetId, m->senderUserId, m->sentStatus,
          m->content);
      // The stored copy replaces the original for delivery; if storing gives nothing, the
      // application still gets the unsaved message.
      if (stored) m = stored;
    }
    listener->deliverLocalMessage(m, false);
  });
}

bool TLRealTimeLocationService::configured() const {
  std::lock_guard<std::mutex> g(mu_);
  return configured_;
}
std::vector<int64_t> TLRealTimeLocationService::allowedConversationTypes() const {
  std::lock_guard<std::mutex> g(mu_);
  // Returned by value, since configure may replace the list as soon as the lock is released.
  return allowedConversationTypes_;
}
int64_t TLRealTimeLocationService::maxParticipantsCount() const {
  std::lock_guard<std::mutex> g(mu_);
  return maxParticipantsCount_;
}
double TLRealTimeLocationService::timeInterval() const {
  std::lock_guard<std::mutex> g(mu_);
  return timeInterval_;
}
double TLRealTimeLocationService::distanceFilter() const {
  std::lock_guard<std::mutex> g(mu_);
  return distanceFilter_;
}

void TLRealTimeLocationService::resetForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  configured_ = false;
  // Drops the service's hold on the sessions, and a session with no other owner stops its tracking
  // and timer in its destructor. The listener and distanceFilter_ keep their values.
  locationShareDictionary_.clear();
  allowedConversationTypes_.clear();
  maxParticipantsCount_ = 0;
  timeInterval_ = 0;
}

// --- manager ---

TLRealTimeLocationManager& TLRealTimeLocationManager::sharedManager() {
  static TLRealTimeLocationManager* m = new TLRealTimeLocationManager;
  return *m;
}

// A thin entry point: the checks, the session lookup and the callbacks are all the service's.
void TLRealTimeLocationManager::getRealTimeLocationProxy(uint32_t conversationType, const std::string& targetId,
                                                         TLRealTimeLocationService::SuccessBlock success,
                                                         TLRealTimeLocationService::ErrorBlock error) {
  TLRealTimeLocationService::sharedService()->getRealTimeLocation(conversationType, targetId, std::move(success),
                                                                  std::move(error));
}
