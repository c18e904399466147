// Who is typing in private conversations: outgoing typing statuses at most
// one per conversation per 6 s, incoming ones tracked per user with a 6 s
// expiry and reported to a delegate on the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/message.h"
#include "platform/dispatch/dispatch.h"

class TLUserTypingStatus {
 public:
  TLUserTypingStatus(std::string userId, std::string contentType)
      : userId(std::move(userId)), contentType(std::move(contentType)) {}
  std::string userId;
  std::string contentType;
};
using TLTypingStatusList = std::optional<std::vector<TLUserTypingStatus>>;

class TLTypingStatusDelegate {
 public:
  virtual ~TLTypingStatusDelegate() = default;
  virtual void onTypingStatusChanged(uint32_t conversationType, const std::string& targetId,
                                     const TLTypingStatusList& status) = 0;
};

class TLTypingStatusService {
 public:
  static TLTypingStatusService& sharedService();

  void setDelegate(std::weak_ptr<TLTypingStatusDelegate> delegate);
  void sendTypingStatus(uint32_t conversationType, const std::string& targetId, const std::string& objectName);
  void updateForSendOutMessage(uint32_t conversationType, const std::string& targetId,
                               const TLMessageContentPtr& content);
  void insertOrUpdateTypingStatus(const std::shared_ptr<TLMessage>& message);
  void updateForReceiveMessage(const std::shared_ptr<TLMessage>& message);
  // Read on the typing queue (callers on any thread but that queue).
  TLTypingStatusList getCurrentTypingStatus(uint32_t conversationType, const std::string& targetId);

  void removeTypingStatus(uint32_t conversationType, const std::string& targetId, const std::string& userId);
  static std::string getConversationKey(uint32_t conversationType, const std::string& targetId);
  static bool isTypingStatusEnabled(uint32_t conversationType, const std::string& targetId);

  plat::dispatch::QueuePtr typingStatusQueue() const { return queue_; }
  // Forgets both tables (tests).
  void resetForTesting();

  const int updateSeconds = 6;

 private:
  TLTypingStatusService();
  // On the queue.
  TLTypingStatusList currentLocked(uint32_t conversationType, const std::string& targetId);
  void postTypingStatusChanged(uint32_t conversationType, const std::string& targetId);
  void removeOnQueue(uint32_t conversationType, const std::string& targetId, const std::string& userId);

  plat::dispatch::QueuePtr queue_;
  std::mutex delegateMu_;
  std::weak_ptr<TLTypingStatusDelegate> delegate_;
  // Touched on queue_ only; a vector per conversation keeps arrival order.
  std::map<std::string, std::vector<std::pair<std::string, std::shared_ptr<TLIncomingTypingEvent>>>>
      receivedTypingStatusDic_;
  std::map<std::string, int64_t> sendTypingStatusDic_;  // ms of the last status sent
};
