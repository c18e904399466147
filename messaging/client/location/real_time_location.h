// Live location sharing: a session per conversation, driven by a state
// machine, exchanging the live-location contents as ordinary messages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/im/core_adapters.h"
#include "messaging/client/location/state_machine.h"
#include "messaging/client/model/message.h"
#include "platform/dispatch/dispatch.h"
#include "platform/location/location.h"

using CLLocation = plat::location::Location;

// Declares live position sharing between the members of a conversation. A service keeps the
// sessions in a string-keyed map and hands them to callers as proxies; user actions, received
// messages and position fixes have event codes for the session's state machine, and results go out
// to observers. Session data is split by queue rather than by one lock: participants and positions
// belong to the machine queue, observers to the work queue, the location manager and timer to the
// main queue. Code that crosses from one group to another has to dispatch.
enum TLLocationShareStatus : int64_t {
  TLLocationShareStatusIdle = 0,
  TLLocationShareStatusIncoming = 1,
  TLLocationShareStatusOutgoing = 2,
  TLLocationShareStatusConnected = 3,
};

// Zero is a real error here, so a value of this type can't be tested for truth to learn whether
// something failed.
enum TLLocationShareError : int64_t {
  TLLocationShareErrorNotConfigured = 0,
  TLLocationShareErrorConversationTypeNotAllowed = 1,
  TLLocationShareErrorTooManyParticipants = 2,
  TLLocationShareErrorDiscussionUnavailable = 3,
};

// The callbacks have empty bodies, so a subclass overrides just the ones it needs.
class TLRealTimeLocationObserver {
 public:
  virtual ~TLRealTimeLocationObserver() = default;
  virtual void onRealTimeLocationStatusChange(TLLocationShareStatus) {}
  virtual void onReceiveLocation(const CLLocation&, const std::string& /*userId*/) {}
  virtual void onParticipantsJoin(const std::string&) {}
  virtual void onParticipantsQuit(const std::string&) {}
  virtual void onUpdateLocationFailed(const std::string&) {}
  virtual void onStartRealTimeLocationFailed(int64_t) {}
};
using TLRealTimeLocationObserverPtr = std::shared_ptr<TLRealTimeLocationObserver>;

// What callers hold instead of the session class: it leaves out the machine, the message entry
// point and the interval setter, so those can change without touching callers.
class TLRealTimeLocationProxy {
 public:
  virtual ~TLRealTimeLocationProxy() = default;
  virtual void startRealTimeLocation() = 0;
  virtual void joinRealTimeLocation() = 0;
  virtual void quitRealTimeLocation() = 0;
  virtual void addRealTimeLocationObserver(TLRealTimeLocationObserverPtr observer) = 0;
  virtual void removeRealTimeLocationObserver(TLRealTimeLocationObserverPtr observer) = 0;
  // Copies, read on the session's machine queue.
  virtual std::vector<std::string> getParticipants() = 0;
  virtual TLLocationShareStatus getStatus() = 0;
  // The optional lets a user without a known position be told apart from one at coordinates 0, 0.
  virtual std::optional<CLLocation> getLocation(const std::string& userId) = 0;
};
using TLRealTimeLocationProxyPtr = std::shared_ptr<TLRealTimeLocationProxy>;

class TLRealTimeLocationService;

class TLRealTimeLocation : public TLRealTimeLocationProxy,
                           public plat::location::LocationManagerDelegate,
                           public std::enable_shared_from_this<TLRealTimeLocation> {
 public:
  // A plain enum with the int64_t base converts implicitly to the event argument of
  // TLStateMachine::onEvent. The machine passes on only the number, so a new event needs a value
  // not used here; 9 is free.
  enum Event : int64_t {
    kStart = 0,
    kJoin = 1,
    kQuit = 2,
    kReceivedStart = 3,
    kReceivedJoin = 4,
    kReceivedQuit = 5,
    kReceivedLocation = 6,
    kLocationUpdated = 7,
    kStartFailed = 8,
    kRefresh = 10,
    kLocationFailed = 11,
  };

  // The only way in from outside, since the constructor is private. shared_from_this can't be used
  // while a constructor runs, so setup that needs it has to wait until a shared_ptr owns the
  // object.
  static std::shared_ptr<TLRealTimeLocation> create(uint32_t conversationType, const std::string& targetId,
                                                    plat::dispatch::QueuePtr workQueue, double refreshTimeInterval,
                                                    double distanceFilter, int64_t participantTimeroutSec,
                                                    std::weak_ptr<TLRealTimeLocationService> service);
  ~TLRealTimeLocation() override;

  void startRealTimeLocation() override;
  void joinRealTimeLocation() override;
  void quitRealTimeLocation() override;
  void addRealTimeLocationObserver(TLRealTimeLocationObserverPtr observer) override;
  void removeRealTimeLocationObserver(TLRealTimeLocationObserverPtr observer) override;
  std::vector<std::string> getParticipants() override;
  TLLocationShareStatus getStatus() override;
  std::optional<CLLocation> getLocation(const std::string& userId) override;

  // A received live-location message turned into its event.
  void onReceivedMessage(const std::shared_ptr<TLMessage>& message);
  void setIntervals(double refreshTimeInterval, double distanceFilter);

  // Location manager callbacks (main queue).
  void DidUpdateToLocation(plat::location::LocationManager&, const CLLocation& fix, const CLLocation* old) override;
  void DidFailWithError(plat::location::LocationManager&, const plat::location::Error& error) override;
  void DidChangeAuthorization(plat::location::LocationManager&, plat::location::Authorization status) override;

  // Both identifying fields are const, so any thread may read them without a lock or a queue hop.
  const std::string targetId;
  const uint32_t conversationType;
  // Returns a reference to the member, valid only while the session lives; copy the pointer to
  // keep the machine longer.
  const TLStateMachinePtr& stateMachine() const { return stateMachine_; }

 private:
  TLRealTimeLocation(uint32_t conversationType, std::string targetId);
  void buildStates();
  std::string me() const;

  // On the machine's queue.
  bool addParticipant(const std::string& userId, bool notify);
  bool removeParticipant(const std::string& userId, bool notify);
  void storeLocation(const std::string& userId, const CLLocation& location);
  // The std::any is the form in which onEvent carries its object. It must be cast to exactly the
  // type that was posted: the pointer form of any_cast gives null on a mismatch, the reference
  // form throws.
  void storeReceivedLocation(const std::any& object, bool notify);
  void storeMyLocation(const std::any& object);
  void forwardLocationFailure(const std::any& object);
  void sendStartMessage();
  void sendJoinMessage();
  void sendQuitMessage();
  void sendLocationMessage();
  void insertFinishedMessage();
  void checkParticipantStatus();
  void deleteReceivedStart(const std::shared_ptr<TLMessage>& message);

  // Main queue.
  void startUpdatingLocation();
  void stopUpdatingLocation();
  void startTrackingAuthorized();
  void startRefreshTimer();
  void stopRefreshTimer();

  void notifyStatus(TLLocationShareStatus status);
  void notifyStartFailed(int64_t messageId);
  // Taken by value so the callable can be moved into a block that runs on the work queue after the
  // caller has returned.
  void notifyObservers(std::function<void(TLRealTimeLocationObserver&)> call);

  double refreshTimeInterval_ = 0;
  double distanceFilter_ = 0;
  // Weak because the service's map owns the sessions; a strong link back would keep both alive for
  // good.
  std::weak_ptr<TLRealTimeLocationService> locationShareService_;
  int64_t participantTimeroutSec_ = 15;
  // Strong references: an observer stays alive while listed, and one that itself owns the session
  // forms a cycle until it is removed.
  std::vector<TLRealTimeLocationObserverPtr> delegateArray_;  // work queue only
  std::map<std::string, CLLocation> currentLocations_;        // machine queue only
  // Separate from the positions, so a user can be listed here before any position is stored.
  std::vector<std::string> currentParticipants_;              // machine queue only
  std::shared_ptr<plat::location::LocationManager> locationManager_;  // main queue only
  plat::dispatch::TimerPtr refreshTimer_;                             // main queue only
  // The machine refers to its object weakly, so owning it makes no cycle, as long as the state
  // callbacks don't capture the session strongly.
  TLStateMachinePtr stateMachine_;
  // Direct handles for switchTo and pushToSubstate, which take a state and not a name.
  TLStatePtr idleState_, endState_, incommingState_, outGoingState_, connectedState_;
  plat::dispatch::QueuePtr workQueue_;
  std::mutex intervalMu_;
};

class TLRealTimeLocationService : public TLNaviObserver,
                                  public TLRealTimeLocationReceiveMessageDelegate,
                                  public std::enable_shared_from_this<TLRealTimeLocationService> {
 public:
  using SuccessBlock = std::function<void(TLRealTimeLocationProxyPtr)>;
  using ErrorBlock = std::function<void(TLLocationShareError)>;

  static std::shared_ptr<TLRealTimeLocationService> sharedService();

  void initWithReceiveMessageListener(TLReceiveMessageListener* listener);
  void configure(bool configured, const std::vector<int64_t>& conversationTypes, int64_t maxParticipants,
                 double refreshInterval, double distanceFilter);
  void OnNaviDataRefresh(const std::shared_ptr<TLNaviDataInfo>& info) override;
  void getRealTimeLocation(uint32_t conversationType, const std::string& targetId, SuccessBlock success,
                           ErrorBlock error);
  // Picked when no callbacks are passed. It returns the concrete session, which gives access to
  // onReceivedMessage and the machine, but has no channel for an error code.
  std::shared_ptr<TLRealTimeLocation> getRealTimeLocation(uint32_t conversationType, const std::string& targetId);
  bool onReceived(const std::shared_ptr<TLMessage>& message) override;
  void postReceivedMessage(const std::shared_ptr<TLMessage>& message, bool save);

  bool configured() const;
  // Returns a copy, so a later configure can't change the list while a caller walks it.
  std::vector<int64_t> allowedConversationTypes() const;
  int64_t maxParticipantsCount() const;
  double timeInterval() const;
  double distanceFilter() const;
  // Const and therefore readable without mu_.
  const int64_t participantTimeroutSec = 15;
  // Reads the pointer without taking mu_, which relies on the queue not being replaced once other
  // threads can call this.
  const plat::dispatch::QueuePtr& workQueue() const { return workQueue_; }

  // Forgets the sessions and the configuration (tests).
  void resetForTesting();

 private:
  TLRealTimeLocationService();

  // Mutable so const getters can lock it. It isn't recursive: code holding it must not call a
  // method that locks it again.
  mutable std::mutex mu_;  // every field below; sessions are reached from the socket thread and callers
  bool configured_ = false;
  // Owns the sessions, so one outlives the caller's proxy until its entry is erased.
  std::map<std::string, std::shared_ptr<TLRealTimeLocation>> locationShareDictionary_;
  double timeInterval_ = 0;
  // A raw pointer without ownership: the listener has to outlive its use here.
  TLReceiveMessageListener* receiveMessageListener_ = nullptr;
  std::vector<int64_t> allowedConversationTypes_;
  int64_t maxParticipantsCount_ = 0;
  double distanceFilter_ = 50;
  plat::dispatch::QueuePtr workQueue_;
  plat::dispatch::QueuePtr deliveryQueue_;  // local messages to the receive delegate
};

// Keeps no data of its own; its method mirrors the service's callback overload, so callers get a
// proxy or an error code.
class TLRealTimeLocationManager {
 public:
  static TLRealTimeLocationManager& sharedManager();
  void getRealTimeLocationProxy(uint32_t conversationType, const std::string& targetId,
                                TLRealTimeLocationService::SuccessBlock success,
                                TLRealTimeLocationService::ErrorBlock error);
};
