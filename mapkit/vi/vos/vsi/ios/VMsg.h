// The engine's message bus: integer messages above 16 with a pointer and two
// parameters, sent to observers at once on the sender's thread or posted to
// the main queue. Also the kit's private notification centre, on which the
// background and navigation marks arrive, and the network-state observable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/foundation/notification_center.h"

namespace _zenmo_vi {
namespace vi_map {

class CVMsgObserver {
 public:
  virtual ~CVMsgObserver() = default;
  // Non-zero stops the delivery of this message to the observers after it.
  virtual int Update(void* ptr, unsigned msgId, int wParam, long lParam) = 0;
};

}  // namespace vi_map

enum : unsigned {
  kVMsgAll = 16,         // an attachment for every id; valid ids are above it
  kVMsgTimerExpired = 17,  // wParam timer id, lParam the timer argument's low 32 bits
};

// The parameter record of one message in transit; the bus owns it until
// delivery has finished.
struct VMsgParam {
  void* ptr;
  int wParam;
};

// The boxed form of a posted message: the lParam travels as 32 bits.
struct VPostedMsg {
  unsigned msgId;
  VMsgParam* param;
  int lParam;
};

class CVMsg {
 public:
  // Creates the bus once; 1 when it is ready.
  static int GlobalInit();
  static void GlobalUnInit();

  // 0 when the id is not above 16, the observer is null, or it already has
  // an entry for this id or for all ids.
  static int AttachMsgObserver(unsigned msgId, vi_map::CVMsgObserver* observer);
  // Replaces every entry of the observer by one for all ids, at the end.
  static int AttachAllMsgsObserver(vi_map::CVMsgObserver* observer);
  static int DetachMsgObserver(unsigned msgId, vi_map::CVMsgObserver* observer);
  static int DetachAllMsgsObserver(vi_map::CVMsgObserver* observer);
  static int RemoveAllObservers();

  // Delivers at once on the calling thread; 1 when an observer was called.
  static int SendMessage(unsigned msgId, int wParam, long lParam, void* ptr);
  // Queues the message for the main thread; lParam is cut to 32 bits.
  static bool PostMessage(unsigned msgId, int wParam, long lParam, void* ptr);
  // Drops the posted messages naming ptr that are not yet delivered: called
  // by a sender that goes, so that none reaches an object made later at its
  // address.
  static void ForgetSender(void* ptr);

  // Runs the observers for a message whose record the bus owns, then frees
  // the record. 1 when an observer was called.
  static int Deliver(unsigned msgId, VMsgParam* param, long lParam);
};

// The kit's private notification centre.
class ZMKNotificationCenter {
 public:
  static ZMKNotificationCenter* sharedInstance();
  plat::foundation::NotificationCenter& defaultCenter() { return *center; }

  std::shared_ptr<plat::foundation::NotificationCenter> center;

 private:
  ZMKNotificationCenter();
};

// Names of the marks that hold back posted messages.
extern const char* const kZMKNotificationDidEnterBackground;
extern const char* const kZMKNotificationDidEnterForeground;
extern const char* const kZMKNotificationEnterNavi;
extern const char* const kZMKNotificationExitNavi;

// Carries posted messages to the main queue. Posted messages are dropped
// while the application is in the background and navigation is off.
class EnvPostMsg : public std::enable_shared_from_this<EnvPostMsg> {
 public:
  // Registers for the four marks on the kit's notification centre.
  EnvPostMsg();
  ~EnvPostMsg();
  EnvPostMsg(const EnvPostMsg&) = delete;
  EnvPostMsg& operator=(const EnvPostMsg&) = delete;

  void appBackground() { appRunBackGround = true; }
  void appForground() { appRunBackGround = false; }
  void enterNavi() { bEnterNavi = true; }
  void exitNavi() { bEnterNavi = false; }

  // Boxes the message and queues its delivery on the main queue; true.
  bool PostMessage(unsigned msgId, VMsgParam* param, int lParam);
  // Delivers a boxed message unless it is held back; always 0.
  int onUserCommand(const VPostedMsg& msg);
  // onUserCommand on the main thread, without waiting.
  void userCommandThreadProcess(const VPostedMsg& msg);

  // Written by the notification handlers on the posting thread, read on the
  // main thread.
  std::atomic<bool> appRunBackGround{false};
  std::atomic<bool> bEnterNavi{false};

 private:
  plat::foundation::NotificationCenter::Token m_tokens[4] = {};
};

// Observer of the network state: any object with an argument-less Update.
class CVNetStateObserver {
 public:
  virtual void Update() = 0;

 protected:
  ~CVNetStateObserver() = default;
};

class CVObservable {
 public:
  virtual ~CVObservable();
  // Pushes the observer at the front; no duplicate check.
  virtual void Attach(CVNetStateObserver* observer);
  // Removes the first node holding the observer.
  virtual void Detach(CVNetStateObserver* observer);
  virtual void DetachAll();
  // Calls every observer, newest first.
  virtual void Notify();

 private:
  struct Node {
    CVNetStateObserver* observer;
    Node* next;
  };
  Node* m_pHead = nullptr;
};

class CVNetStateObservable : public CVObservable {
 public:
  static CVNetStateObservable* GetInstance();
};

// Forwards reachability changes to the network-state observable.
class CVNetworkStatusMonitor {
 public:
  static CVNetworkStatusMonitor* sharedInstance();
  void reachabilityChanged(const plat::foundation::Notification& notification);

 private:
  CVNetworkStatusMonitor() = default;
};

}  // namespace _zenmo_vi
