/*
 * Builds messages and conversations from row dictionaries, store records and archives, and writes
 * them to archives. The dictionary and record paths copy the plain fields, then hand the object
 * name and content bytes to TLMessageMapper, which picks the class and decodes; the archive path
 * restores the content as a whole object. Where a loader marks a content as received, it does so
 * after decoding. The encoder and decoder of a type share key texts that must change together.
 */
#include "messaging/client/model/message.h"

#include "messaging/client/model/coding.h"
#include "messaging/client/model/json_text.h"
#include "platform/clock/clock.h"

namespace {

// A named content goes through the registry and comes back null when the name is not registered.
// The received mark is set last because the mapper creates the object; for a sent message it keeps
// its default of false.
TLMessageContentPtr DecodeContent(const TLText& objectName, const TLBytes& bytes, bool received) {
  TLMessageContentPtr content;
  if (objectName && !objectName->empty()) {
    content = TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier(*objectName, bytes);
  } else {
    // No object name: a plain content that keeps the bytes.
    content = TLMessageMapper::messageContentWithClass(TLClassOf<TLMessageContent>(), bytes);
  }
  if (content && received) content->setReceived(true);
  return content;
}


// The cast yields null when the archived object is absent or is not a message content, so a wrong
// type under the key ends as a missing content.
TLMessageContentPtr DecodeContentObject(plat::archive::KeyedUnarchiver& coder, const char* key) {
  return std::dynamic_pointer_cast<TLMessageContent>(coder.DecodeObject(key));
}

}  // namespace

std::shared_ptr<TLMessage> TLMessage::initWithType(TLConversationType type, TLText targetId,
                                                   TLMessageDirection direction, int64_t messageId,
                                                   TLMessageContentPtr content) {
  auto m = std::make_shared<TLMessage>();
  m->conversationType = type;
  m->targetId = std::move(targetId);
  m->messageDirection = direction;
  m->messageId = messageId;
  // Must run before content is moved from on the next line. The name stays unset when there is no
  // content or when its class is not registered.
  if (content) m->objectName = TLMessageMapper::sharedMapper().messageTypeIdentifierForClass(content->contentClass());
  m->content = std::move(content);
  // Integer division cuts the clock to whole seconds while the unit stays milliseconds: 12345
  // becomes 12000.
  m->sentTime = plat::Clock::NowMs() / 1000 * 1000;
  return m;
}

std::shared_ptr<TLMessage> TLMessage::messageWithJSON(const nlohmann::json& json) {
  auto m = std::make_shared<TLMessage>();
  // A value that is no object gives a default message, not null; its messageDirection is 0, which
  // is neither Send nor Receive.
  if (!json.is_object()) return m;
  m->conversationType = static_cast<uint32_t>(tldirect::Integer(json, "conversation_category"));
  m->targetId = tldirect::Text(json, "target_id");
  m->messageId = tldirect::Integer(json, "id");
  // The row holds a flag, not the enum value: a stored 1 becomes Receive (2), while 0 or a missing
  // key becomes Send (1).
  m->messageDirection = tldirect::Truth(json, "message_direction") ? TLMessageDirectionReceive : TLMessageDirectionSend;
  m->senderUserId = tldirect::Text(json, "sender_user_id");
  m->receivedStatus = static_cast<uint32_t>(tldirect::Integer(json, "read_status"));
  m->sentStatus = static_cast<uint32_t>(tldirect::Integer(json, "send_status"));
  m->receivedTime = tldirect::Integer(json, "receive_time");
  m->sentTime = tldirect::Integer(json, "send_time");
  m->objectName = tldirect::Text(json, "object_name");
  m->extra = tldirect::Text(json, "extra");
  // Without an object name the content stays null here; FromRecord instead falls back to a plain
  // content that keeps the bytes.
  if (m->objectName) {
    m->content = TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier(
        *m->objectName, tldirect::Text(json, "content"));
    if (m->content && m->messageDirection == TLMessageDirectionReceive) m->content->setReceived(true);
  }
  return m;
}

// Each text passes Utf8Text, so a field with malformed bytes ends up unset while the rest of the
// record still loads.
std::shared_ptr<TLMessage> TLMessage::FromRecord(const Teluma::MessageRecord& r) {
  auto m = std::make_shared<TLMessage>();
  m->targetId = tljson::Utf8Text(r.target_id);
  m->senderUserId = tljson::Utf8Text(r.sender_user_id);
  m->objectName = tljson::Utf8Text(r.object_name);
  m->extra = tljson::Utf8Text(r.extra);
  m->conversationType = static_cast<uint32_t>(r.conversation_type);
  m->receivedStatus = static_cast<uint32_t>(r.received_status);
  m->sentStatus = static_cast<uint32_t>(r.sent_status);
  m->messageId = r.message_id;
  m->receivedTime = r.received_time;
  m->sentTime = r.sent_time;
  m->messageDirection = r.direction ? TLMessageDirectionReceive : TLMessageDirectionSend;
  // Needs objectName, which is set above. Content bytes that are not UTF-8 reach the decoder as
  // none, so the content object may exist with nothing filled in.
  m->content = DecodeContent(m->objectName, tljson::Utf8Text(r.content), r.direction);
  const TLContentClass* cls = m->content ? m->content->contentClass() : nullptr;
  // Tests the STATUS bit (16) of the content's class. A counted class has 3, and 3 & 16 is 0, so
  // its message keeps the UID; a status class has 16 and its message gets none. Without a content,
  // or without a flag, the message counts as no status and keeps the UID too.
  bool status = cls && cls->persistentFlag && (*cls->persistentFlag & MessagePersistent_STATUS);
  if (!status) m->messageUId = tljson::Utf8Text(r.message_uid);
  return m;
}

std::shared_ptr<TLMessage> TLMessage::copy() const {
  auto m = std::make_shared<TLMessage>();
  m->conversationType = conversationType;
  m->targetId = targetId;
  m->messageId = messageId;
  m->messageDirection = messageDirection;
  m->senderUserId = senderUserId;
  m->receivedStatus = receivedStatus;
  m->sentStatus = sentStatus;
  m->receivedTime = receivedTime;
  m->sentTime = sentTime;
  m->objectName = objectName;
  // Copies the pointer, not the content: a later change to the content, setReceived included,
  // shows in both messages.
  m->content = content;
  m->extra = extra;
  return m;
}

// Keys here must match initWithCoder letter for letter. The unsigned 32-bit fields go out as
// 64-bit so that their full range fits, and unset texts write no key at all. messageUId is left
// out, so a restored message has none.
void TLMessage::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  coder.EncodeInt64("conversationType", conversationType);
  tlcoding::EncodeText(coder, "targetId", targetId);
  coder.EncodeInt64("messageId", messageId);
  coder.EncodeInt32("messageDirection", static_cast<int32_t>(messageDirection));
  tlcoding::EncodeText(coder, "senderUserId", senderUserId);
  coder.EncodeInt64("receivedStatus", receivedStatus);
  coder.EncodeInt64("sentStatus", sentStatus);
  coder.EncodeInt64("receivedTime", receivedTime);
  coder.EncodeInt64("sentTime", sentTime);
  tlcoding::EncodeText(coder, "objectName", objectName);
  coder.EncodeObject("content", content);
  tlcoding::EncodeText(coder, "extra", extra);
}

std::shared_ptr<TLMessage> TLMessage::initWithCoder(plat::archive::KeyedUnarchiver* coder) {
  auto m = std::make_shared<TLMessage>();
  // A null coder gives a default message, so callers get an object either way.
  if (!coder) return m;
  m->conversationType = static_cast<uint32_t>(coder->DecodeInt64("conversationType").value_or(0));
  m->targetId = coder->DecodeString("targetId");
  m->messageId = coder->DecodeInt64("messageId").value_or(0);
  m->messageDirection = static_cast<uint32_t>(coder->DecodeInt32("messageDirection").value_or(0));
  m->senderUserId = coder->DecodeString("senderUserId");
  m->receivedStatus = static_cast<uint32_t>(coder->DecodeInt64("receivedStatus").value_or(0));
  m->sentStatus = static_cast<uint32_t>(coder->DecodeInt64("sentStatus").value_or(0));
  m->receivedTime = coder->DecodeInt64("receivedTime").value_or(0);
  m->sentTime = coder->DecodeInt64("sentTime").value_or(0);
  m->objectName = coder->DecodeString("objectName");
  m->content = DecodeContentObject(*coder, "content");
  // The message writes no key for the received mark, so it is derived again from the direction.
  // Both messageDirection and content must be decoded before this step.
  if (m->content && m->messageDirection == TLMessageDirectionReceive) m->content->setReceived(true);
  m->extra = coder->DecodeString("extra");
  return m;
}

std::shared_ptr<TLConversation> TLConversation::conversationWithProperties(const nlohmann::json& p) {
  auto c = std::make_shared<TLConversation>();
  if (!p.is_object()) return c;
  // Keeps the whole row, including keys that have no field of their own. FromRecord fills jsonDict
  // differently, with the latest message's content.
  c->jsonDict = p;
  c->conversationType = static_cast<uint32_t>(tldirect::Integer(p, "conversation_category"));
  c->targetId = tldirect::Text(p, "target_id");
  c->conversationTitle = tldirect::Text(p, "conversation_title");
  c->unreadMessageCount = static_cast<int32_t>(tldirect::Integer(p, "unread_count"));
  c->isTop = tldirect::Truth(p, "is_top");
  c->receivedStatus = static_cast<uint32_t>(tldirect::Integer(p, "read_status"));
  c->sentStatus = static_cast<uint32_t>(tldirect::Integer(p, "send_status"));
  c->receivedTime = tldirect::Integer(p, "receive_time");
  c->sentTime = tldirect::Integer(p, "send_time");
  c->draft = tldirect::Text(p, "draft_message");
  c->objectName = tldirect::Text(p, "object_name");
  c->senderUserId = tldirect::Text(p, "sender_user_id");
  c->lastestMessageId = tldirect::Integer(p, "last_message_id");
  if (c->objectName) {
    c->lastestMessage =
        TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier(*c->objectName, tldirect::Text(p, "content"));
    // The conversation has no direction field; the row's flag serves only to mark the content as
    // received.
    if (c->lastestMessage && tldirect::Truth(p, "message_direction")) c->lastestMessage->setReceived(true);
  }
  return c;
}

std::shared_ptr<TLConversation> TLConversation::FromRecord(const Teluma::ConversationRecord& r) {
  auto c = std::make_shared<TLConversation>();
  c->targetId = tljson::Utf8Text(r.target_id);
  c->conversationTitle = tljson::Utf8Text(r.title);
  c->draft = tljson::Utf8Text(r.draft);
  c->conversationType = static_cast<uint32_t>(r.conversation_type);
  c->isTop = r.top_flag != 0;
  c->unreadMessageCount = r.unread_count;
  // The sender, statuses, times and object name of a conversation are those of its latest message,
  // nested in the record.
  const Teluma::MessageRecord& m = r.latest;
  c->senderUserId = tljson::Utf8Text(m.sender_user_id);
  c->receivedStatus = static_cast<uint32_t>(m.received_status);
  c->sentStatus = static_cast<uint32_t>(m.sent_status);
  // The id -1 stands for no latest message. It is kept as it is, and the same test picks sentTime
  // below: with last_time 5000 the result is 5000, whatever sent_time holds.
  c->lastestMessageId = m.message_id;
  c->receivedTime = m.received_time;
  // Without a message the conversation's own time stands in.
  c->sentTime = m.message_id == -1 ? r.last_time : m.sent_time;
  c->objectName = tljson::Utf8Text(m.object_name);
  c->lastestMessageUId = tljson::Utf8Text(m.message_uid);
  TLText content = tljson::Utf8Text(m.content);
  // Holds the parsed content of the latest message, or none when that content is not a JSON
  // object.
  if (content) c->jsonDict = tljson::ParseObject(*content);
  // An empty name leaves lastestMessage null; unlike DecodeContent, no plain content takes its
  // place, though jsonDict may still hold the parsed bytes.
  if (c->objectName && !c->objectName->empty()) {
    c->lastestMessage = TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier(*c->objectName, content);
    if (c->lastestMessage && m.direction) c->lastestMessage->setReceived(true);
  }
  return c;
}

std::string TLConversation::description() const {
  // The ordered type keeps the pairs in the order they are added; a plain json object would sort
  // them by key.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Each missing text ends the output early. A title "A" without a target gives
  // {"conversationTitle":"A"}; with a target the counts and times follow, zeros included, even if
  // the object name is unset.
  if (!conversationTitle) return tljson::Dump(out);
  out["conversationTitle"] = *conversationTitle;
  if (!targetId) return tljson::Dump(out);
  out["targetId"] = *targetId;
  out["unreadMessageCount"] = unreadMessageCount;
  out["receivedTime"] = receivedTime;
  out["sentTime"] = sentTime;
  out["lastestMessageId"] = lastestMessageId;
  if (!objectName) return tljson::Dump(out);
  out["objectName"] = *objectName;
  if (!senderUserId) return tljson::Dump(out);
  out["senderUserId"] = *senderUserId;
  return tljson::Dump(out);
}

// Several keys differ from their field names, such as "senderId" for senderUserId and "lastestMsg"
// for lastestMessage, so renaming a field must not touch its key. lastestMessageUId is not
// archived.
void TLConversation::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  coder.EncodeInt64("conversationType", conversationType);
  tlcoding::EncodeText(coder, "targetId", targetId);
  tlcoding::EncodeText(coder, "conversationTitle", conversationTitle);
  coder.EncodeInt32("unreadMsgCount", unreadMessageCount);
  coder.EncodeBool("isTop", isTop);
  coder.EncodeInt64("receivedStatus", receivedStatus);
  coder.EncodeInt64("sentStatus", sentStatus);
  coder.EncodeInt64("receivedTime", receivedTime);
  coder.EncodeInt64("sentTime", sentTime);
  tlcoding::EncodeText(coder, "draft", draft);
  tlcoding::EncodeText(coder, "objectName", objectName);
  tlcoding::EncodeText(coder, "senderId", senderUserId);
  tlcoding::EncodeText(coder, "senderName", senderUserName);
  coder.EncodeInt64("lastestMsgId", lastestMessageId);
  coder.EncodeObject("lastestMsg", lastestMessage);
  if (jsonDict) coder.EncodeJson("jsonDict", *jsonDict);
}

// Reads the keys that EncodeWithCoder writes; a number or flag that is missing falls back to 0 or
// false, which equals the field's default.
std::shared_ptr<TLConversation> TLConversation::initWithCoder(plat::archive::KeyedUnarchiver* coder) {
  auto c = std::make_shared<TLConversation>();
  if (!coder) return c;
  c->conversationType = static_cast<uint32_t>(coder->DecodeInt64("conversationType").value_or(0));
  c->targetId = coder->DecodeString("targetId");
  c->conversationTitle = coder->DecodeString("conversationTitle");
  c->unreadMessageCount = coder->DecodeInt32("unreadMsgCount").value_or(0);
  c->isTop = coder->DecodeBool("isTop").value_or(false);
  c->receivedStatus = static_cast<uint32_t>(coder->DecodeInt64("receivedStatus").value_or(0));
  c->sentStatus = static_cast<uint32_t>(coder->DecodeInt64("sentStatus").value_or(0));
  c->receivedTime = coder->DecodeInt64("receivedTime").value_or(0);
  c->sentTime = coder->DecodeInt64("sentTime").value_or(0);
  c->draft = coder->DecodeString("draft");
  c->objectName = coder->DecodeString("objectName");
  c->senderUserId = coder->DecodeString("senderId");
  c->senderUserName = coder->DecodeString("senderName");
  c->lastestMessageId = coder->DecodeInt64("lastestMsgId").value_or(0);
  c->lastestMessage = DecodeContentObject(*coder, "lastestMsg");
  c->jsonDict = coder->DecodeJson("jsonDict");
  return c;
}

// Registers each decoder under the same kClassName text that ClassName() answers, so both
// directions agree on the name. The lambdas turn the coder reference into the pointer that
// initWithCoder takes.
void TLRegisterModelArchiving() {
  plat::archive::RegisterClass(TLMessage::kClassName, [](plat::archive::KeyedUnarchiver& coder) {
    return TLMessage::initWithCoder(&coder);
  });
  plat::archive::RegisterClass(TLConversation::kClassName, [](plat::archive::KeyedUnarchiver& coder) {
    return TLConversation::initWithCoder(&coder);
  });
  TLUserInfo::RegisterArchiving();
  TLGroup::RegisterArchiving();
}
