/*
 * Turns event contents into JSON text and back, and archives two of them. A factory or the caller
 * fills the members; encode then copies them into a JSON object, adds the sender except for the
 * profile notice, and dumps the result. decodeWithData goes the other way: ParseTypedKeepingRaw
 * yields a dictionary or nothing, and with nothing the method returns before touching a member.
 * With a dictionary, the members are overwritten from their keys, so a missing key also clears an
 * old value, and "user" goes to decodeUserInfo. Archiving is a separate path with its own keys,
 * and its writers and the readers registered at the end must agree on them.
 */
#include "messaging/client/contents/notification_contents.h"

#include "messaging/client/model/coding.h"

namespace {

// A text value only; anything else counts as missing.
TLText UncheckedText(const TLDictionary& d, const char* key) {
  // Stricter than stringObjectForKey, which can turn a JSON object into its text. Here
  // {"messageUId":{"a":1}} and {"messageUId":5} both give none.
  const nlohmann::json* v = d.objectForKey(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// ---- discussion

std::shared_ptr<TLDiscussionNotificationMessage> TLDiscussionNotificationMessage::notificationWithType(
    int64_t type, TLText operatorId, TLText extension) {
  auto m = std::make_shared<TLDiscussionNotificationMessage>();
  m->type = type;
  // Because none turns into "", PutText has a value to write and the key appears in the JSON. An
  // object built without this factory keeps none and its "operator" key is left out.
  m->operatorId = operatorId.value_or("");
  m->extension = extension.value_or("");
  return m;
}

std::optional<std::string> TLDiscussionNotificationMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  // Written even when 0, unlike the type of the read receipt, so a reader finds this key in every
  // encoded discussion notice.
  o["type"] = type;
  // The JSON key is "operator" while the archive key for the same member is "operatorId"; the two
  // formats must not be mixed up.
  tlcoding::PutText(o, "operator", operatorId);
  tlcoding::PutText(o, "extension", extension);
  WriteSender(o);
  return Dump(o);
}

void TLDiscussionNotificationMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTypedKeepingRaw(data);
  // Bytes that are no JSON object end here. The members keep what they held, and the input stays
  // available in rawJSONData.
  if (!d) return;
  auto n = d->numberObjectForKey("type");
  // Only a JSON number counts: {"type":4} gives 4, while {"type":"4"} or no type at all gives 0.
  type = n ? tldirect::NumberToInteger(*n) : 0;
  operatorId = d->stringObjectForKey("operator");
  extension = d->stringObjectForKey("extension");
  decodeUserInfo(d->objectForKey("user"));
}

// These key names are read back by the reader in TLRegisterNotificationArchiving, so rename them
// in both places. The sender is not written here, and an unarchived notice comes back without one.
void TLDiscussionNotificationMessage::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "operatorId", operatorId);
  tlcoding::EncodeText(coder, "extension", extension);
  coder.EncodeInt64("type", type);
}

// ---- group

std::shared_ptr<TLGroupNotificationMessage> TLGroupNotificationMessage::notificationWithOperation(
    TLText operation, TLText operatorUserId, TLText data, TLText message, TLText extra) {
  auto m = std::make_shared<TLGroupNotificationMessage>();
  // Unlike the discussion factory, none is kept as none, so encode leaves out the key instead of
  // writing an empty text.
  m->operation = std::move(operation);
  m->operatorUserId = std::move(operatorUserId);
  m->data = std::move(data);
  m->message = std::move(message);
  m->extra = std::move(extra);
  return m;
}

// Members that are none add no key: with extra unset, the object has no "extra" at all, and
// decoding it gives none again.
std::optional<std::string> TLGroupNotificationMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "operation", operation);
  tlcoding::PutText(o, "operatorUserId", operatorUserId);
  tlcoding::PutText(o, "data", data);
  tlcoding::PutText(o, "message", message);
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

void TLGroupNotificationMessage::decodeWithData(const TLBytes& bytes) {
  auto d = ParseTypedKeepingRaw(bytes);
  if (!d) return;
  // Each assignment replaces the old value, so decoding into a used object does not mix two
  // messages once the bytes have parsed.
  operation = d->stringObjectForKey("operation");
  operatorUserId = d->stringObjectForKey("operatorUserId");
  data = d->stringObjectForKey("data");
  message = d->stringObjectForKey("message");
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

// ---- contact

std::shared_ptr<TLContactNotificationMessage> TLContactNotificationMessage::notificationWithOperation(
    TLText operation, TLText sourceUserId, TLText targetUserId, TLText message, TLText extra) {
  auto m = std::make_shared<TLContactNotificationMessage>();
  m->operation = std::move(operation);
  m->sourceUserId = std::move(sourceUserId);
  m->targetUserId = std::move(targetUserId);
  m->message = std::move(message);
  m->extra = std::move(extra);
  return m;
}

// The JSON keys match the archive keys of this class, but the sender goes into the JSON only.
std::optional<std::string> TLContactNotificationMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "operation", operation);
  tlcoding::PutText(o, "sourceUserId", sourceUserId);
  tlcoding::PutText(o, "targetUserId", targetUserId);
  tlcoding::PutText(o, "message", message);
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

void TLContactNotificationMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTypedKeepingRaw(data);
  if (!d) return;
  operation = d->stringObjectForKey("operation");
  sourceUserId = d->stringObjectForKey("sourceUserId");
  targetUserId = d->stringObjectForKey("targetUserId");
  message = d->stringObjectForKey("message");
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

// The contact reader in TLRegisterNotificationArchiving looks up exactly these keys; a key changed
// on one side alone would lose that text on unarchiving.
void TLContactNotificationMessage::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "operation", operation);
  tlcoding::EncodeText(coder, "sourceUserId", sourceUserId);
  tlcoding::EncodeText(coder, "targetUserId", targetUserId);
  tlcoding::EncodeText(coder, "message", message);
  tlcoding::EncodeText(coder, "extra", extra);
}

// ---- profile

std::shared_ptr<TLProfileNotificationMessage> TLProfileNotificationMessage::notificationWithOperation(
    TLText operation, TLText data, TLText extra) {
  auto m = std::make_shared<TLProfileNotificationMessage>();
  m->operation = std::move(operation);
  m->data = std::move(data);
  m->extra = std::move(extra);
  return m;
}

// Leaving out WriteSender means that a sender set on the object is lost when the notice is encoded
// and decoded again.
std::optional<std::string> TLProfileNotificationMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "operation", operation);
  tlcoding::PutText(o, "data", data);
  tlcoding::PutText(o, "extra", extra);
  return Dump(o);
}

void TLProfileNotificationMessage::decodeWithData(const TLBytes& bytes) {
  auto d = ParseTypedKeepingRaw(bytes);
  if (!d) return;
  operation = d->stringObjectForKey("operation");
  data = d->stringObjectForKey("data");
  extra = d->stringObjectForKey("extra");
  // A sender is still accepted on input: {"operation":"o","user":{"id":"u"}} sets senderUserInfo,
  // although encode does not produce "user".
  decodeUserInfo(d->objectForKey("user"));
}

// ---- command notification

std::shared_ptr<TLCommandNotificationMessage> TLCommandNotificationMessage::notificationWithName(TLText name,
                                                                                                 TLText data) {
  auto m = std::make_shared<TLCommandNotificationMessage>();
  m->name = std::move(name);
  m->data = std::move(data);
  return m;
}

std::optional<std::string> TLCommandNotificationMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "name", name);
  tlcoding::PutText(o, "data", data);
  WriteSender(o);
  return Dump(o);
}

void TLCommandNotificationMessage::decodeWithData(const TLBytes& bytes) {
  auto d = ParseTypedKeepingRaw(bytes);
  if (!d) return;
  name = d->stringObjectForKey("name");
  // A nested object is accepted and kept as JSON text: {"data":{"k":[1]}} gives the text
  // {"k":[1]}.
  data = d->stringObjectForKey("data");
  decodeUserInfo(d->objectForKey("user"));
}

// ---- information

std::shared_ptr<TLInformationNotificationMessage> TLInformationNotificationMessage::notificationWithMessage(
    TLText message, TLText extra) {
  auto m = std::make_shared<TLInformationNotificationMessage>();
  m->message = std::move(message);
  m->extra = std::move(extra);
  return m;
}

std::optional<std::string> TLInformationNotificationMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "message", message);
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

void TLInformationNotificationMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTypedKeepingRaw(data);
  if (!d) return;
  // For input such as "not json" this line is not reached: message stays none and the caller can
  // look at rawJSONData.
  message = d->stringObjectForKey("message");
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

// ---- read receipt

std::shared_ptr<TLReadReceiptMessage> TLReadReceiptMessage::notificationWithLastMessageSendTime(
    int64_t lastMessageSendTime) {
  auto m = std::make_shared<TLReadReceiptMessage>();
  m->type = 1;
  m->lastMessageSendTime = lastMessageSendTime;
  return m;
}

std::optional<std::string> TLReadReceiptMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  // Zero means unset and is left out, so a receipt made with time 0 encodes as {"type":1}.
  // Decoding restores the 0 through value_or.
  if (lastMessageSendTime != 0) o["lastMessageSendTime"] = lastMessageSendTime;
  if (type != 0) o["type"] = type;
  tlcoding::PutText(o, "messageUId", messageUId);
  WriteSender(o);
  return Dump(o);
}

void TLReadReceiptMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTypedKeepingRaw(data);
  if (!d) return;
  // Accepts a number or a text holding one: 1700000000123 and "1700000000123" give the same time.
  // A missing key gives 0.
  lastMessageSendTime = tldirect::NumberOrNumericText(d->objectForKey("lastMessageSendTime")).value_or(0);
  type = static_cast<uint32_t>(tldirect::NumberOrNumericText(d->objectForKey("type")).value_or(0));
  // Must be a real text; a number or object gives none here, while the time and the type above
  // also take numeric texts.
  messageUId = UncheckedText(*d, "messageUId");
  decodeUserInfo(d->objectForKey("user"));
}

// ---- typing status

std::optional<std::string> TLTypingStatusMessage::encode() const {
  // There is no factory for this content, so the caller sets the members directly; one left at
  // none adds no key.
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "data", data);
  tlcoding::PutText(o, "typingContentType", typingContentType);
  WriteSender(o);
  return Dump(o);
}

void TLTypingStatusMessage::decodeWithData(const TLBytes& bytes) {
  auto d = ParseTypedKeepingRaw(bytes);
  if (!d) return;
  // The two keys are judged separately: {"typingContentType":7,"data":"d"} drops the type but
  // keeps "d".
  data = UncheckedText(*d, "data");
  typingContentType = UncheckedText(*d, "typingContentType");
  decodeUserInfo(d->objectForKey("user"));
}

// Has to run before an archive holding one of these two classes is read, since the registered
// function is what rebuilds the object from its class name.
void TLRegisterNotificationArchiving() {
  using plat::archive::KeyedUnarchiver;
  plat::archive::RegisterClass(TLContactNotificationMessage::kClassName, [](KeyedUnarchiver& coder) {
    auto m = std::make_shared<TLContactNotificationMessage>();
    // Decoding goes key by key, mirroring EncodeWithCoder of the class, so the order of the lines
    // does not matter but the key names do.
    m->operation = coder.DecodeString("operation");
    m->sourceUserId = coder.DecodeString("sourceUserId");
    m->targetUserId = coder.DecodeString("targetUserId");
    m->message = coder.DecodeString("message");
    m->extra = coder.DecodeString("extra");
    return m;
  });
  plat::archive::RegisterClass(TLDiscussionNotificationMessage::kClassName, [](KeyedUnarchiver& coder) {
    auto m = std::make_shared<TLDiscussionNotificationMessage>();
    m->operatorId = coder.DecodeString("operatorId");
    m->extension = coder.DecodeString("extension");
    // An archive without "type" gives 0, the same default as the member and the JSON decoder.
    m->type = coder.DecodeInt64("type").value_or(0);
    return m;
  });
}
