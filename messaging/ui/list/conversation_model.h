// One row of the conversation list: the conversation's identity, its newest
// message and the counts the row shows. The row writes back the title it
// shows so that the list can use the shown name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/client/model/message.h"
#include "messaging/client/model/user_objects.h"

// 1 an ordinary conversation, 2 a collection row for one conversation type,
// 3 a row the application draws, 4 a public-service conversation.
enum TLConversationModelType : int64_t {
  TLConversationModelTypeNormal = 1,
  TLConversationModelTypeCollection = 2,
  TLConversationModelTypeCustomization = 3,
  TLConversationModelTypePublicService = 4,
};

class TLConversationModel {
 public:
  int64_t conversationModelType = TLConversationModelTypeNormal;
  uint32_t conversationType = 0;
  std::string targetId;
  std::string conversationTitle;
  TLText draft;
  TLMessageContentPtr lastestMessage;
  int64_t lastestMessageId = 0;
  std::string senderUserId;
  int64_t sentTime = 0;  // ms
  uint32_t sentStatus = 0;
  bool isTop = false;
  int64_t unreadMessageCount = 0;

  bool hasDraft() const { return draft && !draft->empty(); }
};

using TLConversationModelPtr = std::shared_ptr<TLConversationModel>;
