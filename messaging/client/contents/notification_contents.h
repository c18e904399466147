// Contents that report events: discussion, group, contact, profile and
// command notifications, the local information notice, the read receipt and
// the typing status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/client/model/message_content.h"
#include "platform/dispatch/dispatch.h"

// Carries a numeric event type with two texts. It overrides the archive writer besides the JSON
// pair, so a new member has to be added to encode, decodeWithData, EncodeWithCoder and the
// registered reader.
class TLDiscussionNotificationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLDiscussionNotificationMessage, "TL:DizNtf", MessagePersistent_ISPERSISTED)
 public:
  // A none text becomes the empty text.
  static std::shared_ptr<TLDiscussionNotificationMessage> notificationWithType(int64_t type, TLText operatorId,
                                                                                TLText extension);
  // Zero stands both for a real 0 and for a type that was missing or no number when decoded; the
  // two cannot be told apart.
  int64_t type = 0;
  // None and "" differ on the wire: none leaves the key out, "" writes an empty text.
  TLText operatorId;
  TLText extension;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
};

// JSON only: this class declares no archive writer, and TLRegisterNotificationArchiving registers
// no reader for it.
class TLGroupNotificationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLGroupNotificationMessage, "TL:GrpNtf", MessagePersistent_ISPERSISTED)
 public:
  static std::shared_ptr<TLGroupNotificationMessage> notificationWithOperation(TLText operation,
                                                                                TLText operatorUserId, TLText data,
                                                                                TLText message, TLText extra);
  // All are optional; one that is none is skipped by encode and set back to none by decoding an
  // object that lacks it.
  TLText operation, operatorUserId, data, message, extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

// Has both a JSON and an archive form. The archive form carries the texts below but no sender.
class TLContactNotificationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLContactNotificationMessage, "TL:ContactNtf", MessagePersistent_ISPERSISTED)
 public:
  // The arguments are all of one type, so the compiler does not notice swapped ones; source comes
  // before target.
  static std::shared_ptr<TLContactNotificationMessage> notificationWithOperation(TLText operation,
                                                                                  TLText sourceUserId,
                                                                                  TLText targetUserId,
                                                                                  TLText message, TLText extra);
  TLText operation, sourceUserId, targetUserId, message, extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
};

// The sender travels one way here: it is read when decoding but not written when encoding.
class TLProfileNotificationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLProfileNotificationMessage, "TL:ProfileNtf", MessagePersistent_ISPERSISTED)
 public:
  static std::shared_ptr<TLProfileNotificationMessage> notificationWithOperation(TLText operation, TLText data,
                                                                                  TLText extra);
  TLText operation, data, extra;
  // Writes no sender object.
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

// Pairs a name with free-form data. The data may arrive as a nested JSON object, in which case the
// member holds its JSON text.
class TLCommandNotificationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCommandNotificationMessage, "TL:CmdNtf", MessagePersistent_ISPERSISTED)
 public:
  static std::shared_ptr<TLCommandNotificationMessage> notificationWithName(TLText name, TLText data);
  TLText name, data;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

// Although it is a local notice, it has full JSON coding, and encode includes the sender when
// there is one.
class TLInformationNotificationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLInformationNotificationMessage, "TL:InfoNtf", MessagePersistent_ISPERSISTED)
 public:
  static std::shared_ptr<TLInformationNotificationMessage> notificationWithMessage(TLText message, TLText extra);
  TLText message, extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

// Numbers may arrive as numeric texts, and zero numbers are not written, so an object with nothing
// set adds none of its own keys.
class TLReadReceiptMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLReadReceiptMessage, "TL:ReadNtf", MessagePersistent_NONE)
 public:
  // type 1; the caller sets messageUId.
  static std::shared_ptr<TLReadReceiptMessage> notificationWithLastMessageSendTime(int64_t lastMessageSendTime);
  // 64 bits are needed: a value such as 1700000000123 does not fit in 32.
  int64_t lastMessageSendTime = 0;
  TLText messageUId;
  // Stays 0 on a default-constructed object; the factory sets it to 1.
  uint32_t type = 0;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

// Derives from TLStatusMessage rather than directly from TLMessageContent, and its
// persistentFlag() is MessagePersistent_STATUS.
class TLTypingStatusMessage : public TLStatusMessage {
  TL_CONTENT_CLASS(TLTypingStatusMessage, "TL:TypSts", MessagePersistent_STATUS)
 public:
  // Holds an object name such as "TL:TxtMsg". Decoding accepts a JSON text only, so a number gives
  // none.
  TLText typingContentType;
  TLText data;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

// One user shown as typing.
class TLIncomingTypingEvent {
 public:
  TLText objectName;
  // Shared ownership: the timer object lives at least as long as this event refers to it.
  std::shared_ptr<plat::dispatch::Timer> endTimer;
};

// Call before unarchiving a contact or discussion notice.
void TLRegisterNotificationArchiving();
