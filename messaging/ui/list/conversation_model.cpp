#include "messaging/ui/list/conversation_model.h"

TLConversationModelPtr TLConversationModel::init(int64_t modelType, std::shared_ptr<void> extend) {
  auto m = std::make_shared<TLConversationModel>();
  m->conversationModelType = modelType;
  m->extend = std::move(extend);
  return m;
}

TLConversationModelPtr TLConversationModel::init(int64_t modelType,
                                                 const std::shared_ptr<TLConversation>& conversation,
                                                 std::shared_ptr<void> extend) {
  auto m = std::make_shared<TLConversationModel>();
  m->extend = std::move(extend);
  m->conversationModelType = modelType;
  if (!conversation) return m;
  const TLConversation& c = *conversation;
  m->targetId = c.targetId.value_or("");
  m->conversationTitle = c.conversationTitle.value_or("");
  m->unreadMessageCount = c.unreadMessageCount;
  m->isTop = c.isTop;
  m->sentStatus = c.sentStatus;
  m->receivedTime = c.receivedTime;
  m->sentTime = c.sentTime;
  m->draft = c.draft;
  m->objectName = c.objectName.value_or("");
  m->senderUserId = c.senderUserId.value_or("");
  m->senderUserName = c.senderUserName.value_or("");
  m->lastestMessageId = c.lastestMessageId;
  m->lastestMessage = c.lastestMessage;
  m->conversationType = c.conversationType;
  return m;
}
