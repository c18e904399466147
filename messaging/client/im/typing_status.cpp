/*
 * Keeps two tables on one serial queue, so neither needs a lock: when a typing status last went
 * out to a conversation, and who is typing in each. Public calls check their arguments on the
 * caller's thread, then post the table work to the queue. An incoming status adds or refreshes an
 * entry with its own timer, and that timer or a persisted message from the same user takes the
 * entry out. Arrivals and removals end in postTypingStatusChanged, which copies the list on the
 * queue and hands it to the main queue.
 */
#include "messaging/client/im/typing_status.h"

#include "messaging/client/im/im_client.h"
#include "platform/clock/clock.h"

TLTypingStatusService& TLTypingStatusService::sharedService() {
  // The instance is never deleted, so queued blocks and timers can capture a plain this.
  static TLTypingStatusService* service = new TLTypingStatusService();
  return *service;
}

TLTypingStatusService::TLTypingStatusService()
    : queue_(plat::dispatch::CreateSerial("com.hejudao.imlib.typingStatusQueue")) {}

void TLTypingStatusService::setDelegate(std::weak_ptr<TLTypingStatusDelegate> delegate) {
  std::lock_guard<std::mutex> g(delegateMu_);
  delegate_ = std::move(delegate);
}

// The separator keeps type 1 with target "23" ("1;;;23") apart from type 12 with target "3"
// ("12;;;3").
std::string TLTypingStatusService::getConversationKey(uint32_t conversationType, const std::string& targetId) {
  return std::to_string(conversationType) + ";;;" + targetId;
}

bool TLTypingStatusService::isTypingStatusEnabled(uint32_t conversationType, const std::string&) {
  return conversationType == TLConversationTypePrivate;
}

void TLTypingStatusService::sendTypingStatus(uint32_t type, const std::string& targetId,
                                             const std::string& objectName) {
  if (!isTypingStatusEnabled(type, targetId)) return;
  queue_->Async([this, type, targetId, objectName] {
    const std::string key = getConversationKey(type, targetId);
    const int64_t now = plat::Clock::NowMs();
    auto it = sendTypingStatusDic_.find(key);
    // A status sent at 10000 ms blocks further ones up to and including 16000; a call at 16001
    // goes out.
    if (it != sendTypingStatusDic_.end() && now - it->second <= updateSeconds * 1000LL) return;
    auto content = std::make_shared<TLTypingStatusMessage>();
    content->typingContentType = objectName;
    sendTypingStatusDic_[key] = now;
    TLIMClient::sharedTLIMClient().sendMessage(static_cast<TLConversationType>(type), targetId, content,
                                               std::nullopt, std::nullopt, [](int64_t) {},
                                               [](int32_t, int64_t) {});
  });
}

void TLTypingStatusService::updateForSendOutMessage(uint32_t type, const std::string& targetId,
                                                    const TLMessageContentPtr& content) {
  if (!isTypingStatusEnabled(type, targetId) || !content) return;
  // A content without a persistent flag counts as 0 and leaves the throttle alone.
  if (!(content->contentClass()->persistentFlag.value_or(0) & MessagePersistent_ISPERSISTED)) return;
  // Forgetting the send time lets typing that follows a real message be announced at once instead
  // of waiting out the interval.
  queue_->Async([this, key = getConversationKey(type, targetId)] { sendTypingStatusDic_.erase(key); });
}

void TLTypingStatusService::insertOrUpdateTypingStatus(const std::shared_ptr<TLMessage>& message) {
  if (!message) return;
  auto typing = std::dynamic_pointer_cast<TLTypingStatusMessage>(message->content);
  if (!typing) return;
  const uint32_t type = message->conversationType;
  const std::string target = message->targetId.value_or("");
  const std::string sender = message->senderUserId.value_or("");
  if (!isTypingStatusEnabled(type, target)) return;
  // Our own statuses, for instance from another device of the same user, must not show us as
  // typing.
  if (sender == TLIMClient::sharedTLIMClient().currentUserId().value_or("")) return;
  const std::string objectName = typing->typingContentType.value_or("");
  queue_->Async([this, type, target, sender, objectName] {
    auto& table = receivedTypingStatusDic_[getConversationKey(type, target)];
    // Stays true only if the sender has no entry yet; a refresh swaps the event without telling
    // the delegate.
    bool changed = true;
    auto event = std::make_shared<TLIncomingTypingEvent>();
    event->objectName = objectName;
    event->endTimer = plat::dispatch::Timer::Schedule(
        updateSeconds * 1000LL, false, plat::dispatch::Main(),
        [this, type, target, sender] { removeTypingStatus(type, target, sender); });
    for (auto& entry : table) {
      if (entry.first == sender) {
        // The old timer has to go, or it would end the refreshed entry early: with statuses at 0 s
        // and 4 s it would fire at 6 s instead of 10 s.
        if (entry.second->endTimer) entry.second->endTimer->Invalidate();
        entry.second = event;
        changed = false;
        break;
      }
    }
    if (changed) {
      table.emplace_back(sender, event);
      postTypingStatusChanged(type, target);
    }
  });
}

void TLTypingStatusService::updateForReceiveMessage(const std::shared_ptr<TLMessage>& message) {
  if (!message || !message->content) return;
  if (!(message->content->contentClass()->persistentFlag.value_or(0) & MessagePersistent_ISPERSISTED)) return;
  // A persisted message from a user means the typing is over, so the entry goes before its timer
  // fires.
  removeTypingStatus(message->conversationType, message->targetId.value_or(""),
                     message->senderUserId.value_or(""));
}

void TLTypingStatusService::removeTypingStatus(uint32_t type, const std::string& targetId,
                                               const std::string& userId) {
  if (!isTypingStatusEnabled(type, targetId)) return;
  queue_->Async([this, type, targetId, userId] { removeOnQueue(type, targetId, userId); });
}

void TLTypingStatusService::removeOnQueue(uint32_t type, const std::string& targetId, const std::string& userId) {
  auto it = receivedTypingStatusDic_.find(getConversationKey(type, targetId));
  if (it == receivedTypingStatusDic_.end()) return;
  auto& table = it->second;
  for (auto e = table.begin(); e != table.end(); ++e) {
    if (e->first != userId) continue;
    if (e->second->endTimer) e->second->endTimer->Invalidate();
    table.erase(e);
    // The erase has invalidated the iterator, so the loop must not go on; a user has one entry at
    // most.
    postTypingStatusChanged(type, targetId);
    return;
  }
}

void TLTypingStatusService::postTypingStatusChanged(uint32_t type, const std::string& targetId) {
  std::shared_ptr<TLTypingStatusDelegate> delegate;
  {
    std::lock_guard<std::mutex> g(delegateMu_);
    // The lock covers only the upgrade to a strong pointer, which the posted block then holds so
    // that the delegate outlives the call.
    delegate = delegate_.lock();
  }
  if (!delegate) return;
  TLTypingStatusList list = currentLocked(type, targetId);
  plat::dispatch::Main()->Async(
      [delegate, type, targetId, list] { delegate->onTypingStatusChanged(type, targetId, list); });
}

TLTypingStatusList TLTypingStatusService::currentLocked(uint32_t type, const std::string& targetId) {
  if (!isTypingStatusEnabled(type, targetId)) return std::nullopt;
  auto it = receivedTypingStatusDic_.find(getConversationKey(type, targetId));
  // Removing the last user leaves an empty vector behind, reported like an unknown conversation.
  if (it == receivedTypingStatusDic_.end() || it->second.empty()) return std::nullopt;
  std::vector<TLUserTypingStatus> out;
  for (const auto& [user, event] : it->second) out.emplace_back(user, event->objectName.value_or(""));
  return out;
}

TLTypingStatusList TLTypingStatusService::getCurrentTypingStatus(uint32_t type, const std::string& targetId) {
  if (!isTypingStatusEnabled(type, targetId)) return std::nullopt;
  TLTypingStatusList out;
  queue_->Sync([&] { out = currentLocked(type, targetId); });
  return out;
}

void TLTypingStatusService::resetForTesting() {
  queue_->Sync([this] {
    for (auto& [key, table] : receivedTypingStatusDic_) {
      for (auto& entry : table) {
        if (entry.second->endTimer) entry.second->endTimer->Invalidate();
      }
    }
    receivedTypingStatusDic_.clear();
    sendTypingStatusDic_.clear();
  });
}
