// One row of the conversation list: a copy of a conversation record taken
// when the list loads, the row kind that tells the list and the cell how to
// present it, and a free slot for the application. The row writes back the
// title it shows so that the list can use the shown name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

class TLConversationModel;
using TLConversationModelPtr = std::shared_ptr<TLConversationModel>;

class TLConversationModel {
 public:
  // init:exntend: - only the kind and the payload; every other field stays
  // zero or empty.
  static TLConversationModelPtr init(int64_t modelType, std::shared_ptr<void> extend);
  // init:conversation:extend: - the record's fields copied, except its
  // received status, dictionary and message UID.
  static TLConversationModelPtr init(int64_t modelType, const std::shared_ptr<TLConversation>& conversation,
                                     std::shared_ptr<void> extend);

  int64_t conversationModelType = TLConversationModelTypeNormal;
  std::shared_ptr<void> extend;  // the application's; the kit passes none
  uint32_t conversationType = 0;
  std::string targetId;
  std::string conversationTitle;
  int64_t unreadMessageCount = 0;
  bool isTop = false;
  uint64_t receivedStatus = 0;
  uint32_t sentStatus = 0;
  int64_t receivedTime = 0;  // ms
  int64_t sentTime = 0;      // ms
  TLText draft;
  std::string objectName;
  std::string senderUserId;
  std::string senderUserName;
  int64_t lastestMessageId = 0;
  TLMessageContentPtr lastestMessage;
  std::optional<nlohmann::json> jsonDict;

  bool hasDraft() const { return draft && !draft->empty(); }
};
