// A message and a conversation as the client library hands them out, with
// their dictionary, archive and store-record forms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "messaging/client/model/message_content.h"
#include "messaging/core/store_records.h"
#include "platform/archive/archive.h"

enum TLConversationType : uint32_t {
  TLConversationTypePrivate = 1,
  TLConversationTypeDiscussion = 2,
  TLConversationTypeGroup = 3,
  TLConversationTypeChatRoom = 4,
  TLConversationTypeCustomerService = 5,
  TLConversationTypeSystem = 6,
  TLConversationTypeAppPublicService = 7,
  TLConversationTypePublicService = 8,
};

enum TLMessageDirection : uint32_t {
  TLMessageDirectionSend = 1,
  TLMessageDirectionReceive = 2,
};

enum TLSentStatus : uint32_t {
  TLSentStatusSending = 10,
  TLSentStatusFailed = 20,
  TLSentStatusSent = 30,
  TLSentStatusRead = 50,
};

// Bits.
using TLReceivedStatus = uint32_t;
inline constexpr TLReceivedStatus TLReceivedStatusUnread = 0;
inline constexpr TLReceivedStatus TLReceivedStatusRead = 1;
inline constexpr TLReceivedStatus TLReceivedStatusListened = 2;

class TLMessage : public plat::archive::Codable {
 public:
  TLMessage() = default;
  // objectName from the mapper for the content's class; sentTime now (ms).
  static std::shared_ptr<TLMessage> initWithType(TLConversationType type, TLText targetId,
                                                 TLMessageDirection direction, int64_t messageId,
                                                 TLMessageContentPtr content);
  // From the dictionary keys of a stored message row.
  static std::shared_ptr<TLMessage> messageWithJSON(const nlohmann::json& json);
  // From the core's record.
  static std::shared_ptr<TLMessage> FromRecord(const Teluma::MessageRecord& record);
  // Every property by reference except messageUId.
  std::shared_ptr<TLMessage> copy() const;

  uint32_t conversationType = 0;
  TLText targetId;
  int64_t messageId = 0;
  uint32_t messageDirection = 0;
  TLText senderUserId;
  TLReceivedStatus receivedStatus = 0;
  uint32_t sentStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  TLText objectName;
  TLMessageContentPtr content;
  TLText extra;
  TLText messageUId;

  static constexpr char kClassName[] = "TLMessage";
  std::string ClassName() const override { return kClassName; }
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<TLMessage> initWithCoder(plat::archive::KeyedUnarchiver* coder);
};

class TLConversation : public plat::archive::Codable {
 public:
  // From the dictionary keys of a stored conversation row; jsonDict is the
  // dictionary itself.
  static std::shared_ptr<TLConversation> conversationWithProperties(const nlohmann::json& properties);
  static std::shared_ptr<TLConversation> FromRecord(const Teluma::ConversationRecord& record);

  uint32_t conversationType = 0;
  TLText targetId;
  TLText conversationTitle;
  int32_t unreadMessageCount = 0;
  bool isTop = false;
  TLReceivedStatus receivedStatus = 0;
  uint32_t sentStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  TLText draft;
  TLText objectName;
  TLText senderUserId;
  TLText senderUserName;
  int64_t lastestMessageId = 0;
  TLMessageContentPtr lastestMessage;
  std::optional<nlohmann::json> jsonDict;
  TLText lastestMessageUId;

  // Compact JSON of the fixed pairs, ending at the first unset one.
  std::string description() const;

  static constexpr char kClassName[] = "TLConversation";
  std::string ClassName() const override { return kClassName; }
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<TLConversation> initWithCoder(plat::archive::KeyedUnarchiver* coder);
};

// Registers the archiving of messages, conversations, users and groups.
void TLRegisterModelArchiving();
