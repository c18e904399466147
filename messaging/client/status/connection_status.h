// How the client's link to the messaging service stands: the status values,
// the client's own error codes, the one mapping to statuses, the stored
// status and the one reporter that hands statuses to their receivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using TLConnectionStatus = int64_t;
inline constexpr TLConnectionStatus TLConnectionStatusUnknown = -1;
inline constexpr TLConnectionStatus TLConnectionStatusConnected = 0;
inline constexpr TLConnectionStatus TLConnectionStatusNetworkUnavailable = 1;
inline constexpr TLConnectionStatus TLConnectionStatusCellular = 4;
inline constexpr TLConnectionStatus TLConnectionStatusWiFi = 5;
inline constexpr TLConnectionStatus TLConnectionStatusKickedOffline = 6;
inline constexpr TLConnectionStatus TLConnectionStatusConnecting = 10;
inline constexpr TLConnectionStatus TLConnectionStatusUnconnected = 11;
inline constexpr TLConnectionStatus TLConnectionStatusSignedOut = 12;
inline constexpr TLConnectionStatus TLConnectionStatusTokenIncorrect = 31004;

// The client library's own error codes; the core's pass through unchanged.
using TLErrorCode = int32_t;
inline constexpr TLErrorCode TLErrorCodeSuccess = 0;
inline constexpr TLErrorCode TLErrorCodeConnectRefused = -1000;
inline constexpr TLErrorCode TLErrorCodeNaviNoAnswer = 30004;
inline constexpr TLErrorCode TLErrorCodeNaviHttpError = 30007;
inline constexpr TLErrorCode TLErrorCodeNaviDataError = 30008;
inline constexpr TLErrorCode TLErrorCodeTokenIncorrect = 31004;
inline constexpr char kTLNaviDataErrorText[] = "navi data error";
inline constexpr char kTLNoServerInfoText[] = "no server info found";

// Reachability statuses (0 to 2) and core exception codes (30001 and up) in,
// a status out.
TLConnectionStatus connectionStatusForCode(int64_t code);

class TLConnectionStatusChangeDelegate {
 public:
  virtual ~TLConnectionStatusChangeDelegate() = default;
  virtual void onConnectionStatusChanged(TLConnectionStatus status) = 0;
};

// The watch observer's one operation is optional: it is called only when
// respondsToNotifyWatchKitConnectionStatusChanged() says it is implemented.
class TLWatchKitStatusDelegate {
 public:
  virtual ~TLWatchKitStatusDelegate() = default;
  virtual bool respondsToNotifyWatchKitConnectionStatusChanged() const { return false; }
  virtual void notifyWatchKitConnectionStatusChanged(TLConnectionStatus) {}
  // The other operations: the defaults do nothing, as an observer that does
  // not implement them.
  virtual void notifyWatchKitReceivedMessage(const void* /*message*/) {}
  virtual void notifyWatchKitSendMessage(const void* /*message*/) {}
  virtual void notifyWatchKitSendMessageCompletion(int64_t /*messageId*/, int32_t /*status*/) {}
  virtual void notifyWatchKitCreateDiscussionSuccess(const std::string& /*discussionId*/) {}
  virtual void notifyWatchKitCreateDiscussionError(int32_t /*code*/) {}
  virtual void notifyWatchKitDiscussionOperationCompletion(int32_t /*kind*/, int32_t /*status*/) {}
  virtual void notifyWatchKitDeleteMessages(const nlohmann::json& /*messageIds*/) {}
  virtual void notifyWatchKitClearMessages(int32_t /*type*/, const std::string& /*targetId*/) {}
  virtual void notifyWatchKitClearUnReadStatus(int32_t /*type*/, const std::string& /*targetId*/) {}
  virtual void notifyWatchKitClearConversations(const nlohmann::json& /*types*/) {}
  virtual void notifyWatchKitCreateDiscussion(const std::string& /*name*/,
                                              const std::vector<std::string>& /*userIdList*/) {}
  virtual void notifyWatchKitAddMemberToDiscussion(const std::string& /*discussionId*/,
                                                   const std::vector<std::string>& /*userIdList*/) {}
  virtual void notifyWatchKitRemoveMemberFromDiscussion(const std::string& /*discussionId*/,
                                                        const std::string& /*userId*/) {}
  virtual void notifyWatchKitQuitDiscussion(const std::string& /*discussionId*/) {}
};

// The process-wide status state: the stored status (atomic, since the
// adapters, the client's queues and the reachability thread all touch it),
// the delegate, the watch observer and the background flag.
class TLConnectionStatusReporter {
 public:
  static TLConnectionStatusReporter& shared();

  // The stored status; 11 until something is stored.
  TLConnectionStatus lastConnectionStatus() const { return last_.load(); }
  // Stores status unless it is one that is only reported (1, 4, 5, 31004);
  // returns whether it was stored.
  bool storeStatus(TLConnectionStatus status);

  void setConnectionStatusDelegate(std::shared_ptr<TLConnectionStatusChangeDelegate> delegate);
  std::shared_ptr<TLConnectionStatusChangeDelegate> connectionStatusDelegate() const;
  void setWatchKitStatusDelegate(std::shared_ptr<TLWatchKitStatusDelegate> delegate);
  std::shared_ptr<TLWatchKitStatusDelegate> watchKitStatusDelegate() const;

  bool backgroundSuspended() const { return background_suspended_.load(); }
  void setBackgroundSuspended(bool v) { background_suspended_.store(v); }

  // Logs the report and hands status to the delegate (a no-op without one).
  void reportStatus(TLConnectionStatus status);
  // The watch observer hears the stored status when it implements its
  // operation.
  void notifyWatchKit();

  // Back to the state at process start (tests).
  void reset();

 private:
  std::atomic<TLConnectionStatus> last_{TLConnectionStatusUnconnected};
  std::atomic<bool> background_suspended_{false};
  mutable std::mutex mu_;
  std::shared_ptr<TLConnectionStatusChangeDelegate> delegate_;
  std::shared_ptr<TLWatchKitStatusDelegate> watch_;
};
