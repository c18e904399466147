// Message contents from outside JSON: the first byte picks an object name
// (known, unknown or empty) and whether the message was received; the rest
// is decoded, every field and lazy getter read, and encoded again. The same
// bytes also go through the typed reader, the user data, the dictionary
// constructors of messages and conversations and both Base64 decoders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/model/message.h"
#include "platform/foundation/codec.h"

namespace {

const char* const kNames[] = {"TL:TxtMsg",  "TL:ImgMsg",   "TL:VcMsg",      "TL:LBSMsg",     "TL:ImgTextMsg",
                              "TL:CmdMsg",  "TL:TL",       "TL:DizNtf",     "TL:GrpNtf",     "TL:ContactNtf",
                              "TL:ProfileNtf", "TL:CmdNtf", "TL:InfoNtf",   "TL:ReadNtf",    "TL:TypSts",
                              "TL:Nobody",  ""};

void RegisterOnce() {
  static const bool done = [] {
    TLRegisterContent<TLTextMessage>();
    TLRegisterContent<TLImageMessage>();
    TLRegisterContent<TLVoiceMessage>();
    TLRegisterContent<TLLocationMessage>();
    TLRegisterContent<TLRichContentMessage>();
    TLRegisterContent<TLCommandMessage>();
    TLRegisterContent<TLRecallMessage>();
    TLRegisterContent<TLDiscussionNotificationMessage>();
    TLRegisterContent<TLGroupNotificationMessage>();
    TLRegisterContent<TLContactNotificationMessage>();
    TLRegisterContent<TLProfileNotificationMessage>();
    TLRegisterContent<TLCommandNotificationMessage>();
    TLRegisterContent<TLInformationNotificationMessage>();
    TLRegisterContent<TLReadReceiptMessage>();
    TLRegisterContent<TLTypingStatusMessage>();
    return true;
  }();
  (void)done;
}

size_t Touch(const TLText& t) { return t ? t->size() : 0; }

// Reads what each class can hand out, lazy fields included.
size_t ReadAll(const TLMessageContentPtr& c) {
  size_t n = 0;
  if (c->senderUserInfo) n += c->senderUserInfo->name().size() + Touch(c->senderUserInfo->portraitUri);
  n += Touch(c->rawJSONData);
  if (auto* m = dynamic_cast<TLImageMessage*>(c.get())) {
    if (auto t = m->thumbnailImage()) n += t->rgba.size();
    n += Touch(m->imageUrl()) + m->isFull();
  } else if (auto* v = dynamic_cast<TLVoiceMessage*>(c.get())) {
    n += Touch(v->amrBase64Content()) + Touch(v->wavAudioData()) + static_cast<size_t>(v->duration);
  } else if (auto* l = dynamic_cast<TLLocationMessage*>(c.get())) {
    n += l->description().size() + (l->thumbnailImage ? l->thumbnailImage->rgba.size() : 0);
  } else if (auto* t = dynamic_cast<TLTextMessage*>(c.get())) {
    n += Touch(t->content) + Touch(t->extra);
  } else if (auto* r = dynamic_cast<TLReadReceiptMessage*>(c.get())) {
    n += Touch(r->messageUId) + r->type;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 18)) return 0;
  RegisterOnce();
  const uint8_t pick = data[0];
  const std::string name = kNames[(pick & 0x7F) % (sizeof kNames / sizeof kNames[0])];
  const bool received = pick & 0x80;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  auto content = TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier(name, rest);
  if (content) {
    content->setReceived(received);
    volatile size_t sink = ReadAll(content);
    (void)sink;
    if (auto again = content->encode()) {
      // What the library writes is compact JSON it reads back.
      if (!tljson::ParseObject(*again)) __builtin_trap();
      auto twice = TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier(name, *again);
      if (!twice) __builtin_trap();
      (void)ReadAll(twice);
    }
  } else if (!name.empty() && name != "TL:Nobody") {
    __builtin_trap();  // a registered name always yields a content
  }

  if (auto parsed = tljson::Parse(rest)) {
    if (auto d = TLDictionary::initWithDictionary(*parsed)) {
      for (const char* key : {"content", "user", "extra", "type"}) {
        (void)d->stringObjectForKey(key);
        (void)d->numberObjectForKey(key);
      }
    }
    auto m = TLMessage::messageWithJSON(*parsed);
    if (m->content) (void)ReadAll(m->content);
    auto c = TLConversation::conversationWithProperties(*parsed);
    if (c->lastestMessage) (void)ReadAll(c->lastestMessage);
    (void)c->description();
  }
  (void)TLUserData::decodeWithJsonString(rest)->encode();

  if (auto bytes = TLUtilities::dataWithBase64EncodedString(rest)) {
    auto back = TLUtilities::dataWithBase64EncodedString(TLUtilities::base64EncodedStringFrom(*bytes));
    if (!back || *back != *bytes) __builtin_trap();
  }
  (void)plat::foundation::Base64DecodeSkippingUnknown(rest);
  return 0;
}
