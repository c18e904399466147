// The message content model: the base of every content, the registry from
// object names to content classes, and the typed reader the decoders share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/client/model/user_objects.h"
#include "platform/archive/archive.h"

// Persistence flags of a content class.
using TLMessagePersistent = uint32_t;
inline constexpr TLMessagePersistent MessagePersistent_NONE = 0;
inline constexpr TLMessagePersistent MessagePersistent_ISPERSISTED = 1;
inline constexpr TLMessagePersistent MessagePersistent_ISCOUNTED = 3;
inline constexpr TLMessagePersistent MessagePersistent_STATUS = 16;

// Bytes travel as std::string.
using TLBytes = std::optional<std::string>;

class TLMessageContent;
using TLMessageContentPtr = std::shared_ptr<TLMessageContent>;

// A content class as the registry knows it: its name, its class-level values
// and how to make a plain instance.
struct TLContentClass {
  std::string className;
  std::optional<std::string> objectName;  // getObjectName; none when lacking
  std::optional<TLMessagePersistent> persistentFlag;
  bool coding = true;  // answers TLMessageCoding
  std::function<TLMessageContentPtr()> create;
};

// The class record of a content class T.
template <class T>
const TLContentClass* TLClassOf() {
  static const TLContentClass cls{T::kClassName, T::getObjectName(), T::persistentFlag(), true,
                                  [] { return std::static_pointer_cast<TLMessageContent>(std::make_shared<T>()); }};
  return &cls;
}

// Declares the class-level values of a content class.
#define TL_CONTENT_CLASS(Class, ObjectName, Flag)                                           \
 public:                                                                                    \
  static constexpr char kClassName[] = #Class;                                              \
  static std::string getObjectName() { return ObjectName; }                                 \
  static TLMessagePersistent persistentFlag() { return Flag; }                              \
  const TLContentClass* contentClass() const override { return TLClassOf<Class>(); }        \
  std::string ClassName() const override { return kClassName; }

// A typed reader over one parsed JSON object.
class TLDictionary {
 public:
  // None unless the value is an object.
  static std::optional<TLDictionary> initWithDictionary(const nlohmann::json& value);
  static std::optional<TLDictionary> initWithDictionary(const nlohmann::json* value);
  static std::optional<TLDictionary> initWithDictionary(nlohmann::json&& value);

  // A text as it is; an object as its compact JSON text; else none.
  std::optional<std::string> stringObjectForKey(const std::string& key) const;
  // A number or a boolean; else none.
  std::optional<nlohmann::json> numberObjectForKey(const std::string& key) const;
  // Whatever the key holds; null when missing.
  const nlohmann::json* objectForKey(const std::string& key) const;
  const nlohmann::json& dictionary() const { return dict_; }

 private:
  explicit TLDictionary(nlohmann::json dict) : dict_(std::move(dict)) {}
  nlohmann::json dict_;
};

// Reads of the direct decoding style, straight from a parsed object.
namespace tldirect {
// A text value; anything else is missing.
std::optional<std::string> Text(const nlohmann::json& object, const std::string& key);
// A number, or a text that begins with a number (after leading blanks);
// 0 when missing.
int64_t Integer(const nlohmann::json& object, const std::string& key);
// A boolean, a number (non-zero true) or a text that starts, after leading
// blanks, with 1-9, "Y", "y", "T" or "t"; false when missing.
bool Truth(const nlohmann::json& object, const std::string& key);
// A number or boolean as a 64-bit integer (fractions cut, saturating);
// 0 for anything else.
int64_t NumberToInteger(const nlohmann::json& value);
// A number, or the leading integer of a text; none for anything else.
std::optional<int64_t> NumberOrNumericText(const nlohmann::json* value);
// The leading integer of a text (0 when it begins with none), saturating.
int64_t LeadingInteger(const std::string& text);
// The parsed object of the bytes, or none (the style's "nothing is set").
std::optional<nlohmann::json> Parse(const TLBytes& data);
}  // namespace tldirect

class TLMessageContent : public plat::archive::Codable {
 public:
  TLMessageContent() = default;
  TLMessageContent(const TLMessageContent&) = delete;
  TLMessageContent& operator=(const TLMessageContent&) = delete;
  ~TLMessageContent() override = default;

  static constexpr char kClassName[] = "TLMessageContent";
  static std::string getObjectName() { return "TL:UdfMsg"; }
  static TLMessagePersistent persistentFlag() { return MessagePersistent_ISCOUNTED; }
  virtual const TLContentClass* contentClass() const { return TLClassOf<TLMessageContent>(); }
  std::string ClassName() const override { return kClassName; }

  // The content as compact UTF-8 JSON; none for what the library only receives.
  virtual std::optional<std::string> encode() const { return std::nullopt; }
  // Fills the content from JSON bytes; the base keeps them in rawJSONData.
  virtual void decodeWithData(const TLBytes& data);
  // Reads a sender object ({"id","name","portrait"/"icon"}) into
  // senderUserInfo; a value that is no object changes nothing.
  void decodeUserInfo(const nlohmann::json* value);
  // TLMessageContentView: a text for the conversation list, when answered.
  virtual std::optional<std::string> conversationDigest() const { return std::nullopt; }

  std::shared_ptr<TLUserInfo> senderUserInfo;
  TLBytes rawJSONData;

  // Set by the message conversions on contents of received messages: their
  // addresses are remote only.
  bool isReceived() const { return received_.load(); }
  void setReceived(bool received) { received_.store(received); }

  void EncodeWithCoder(plat::archive::KeyedArchiver&) const override {}

 protected:
  // Adds "user" when a sender is set.
  void WriteSender(nlohmann::json& object) const;
  // The typed style: the reader over the bytes' object, or none.
  static std::optional<TLDictionary> ParseTyped(const TLBytes& data);
  // Typed, keeping raw bytes: on bytes that are no JSON object they go to
  // rawJSONData and none is answered.
  std::optional<TLDictionary> ParseTypedKeepingRaw(const TLBytes& data);
  static std::string Dump(const nlohmann::json& object);

 private:
  std::atomic<bool> received_{false};
};

// A content that is only ever a status (never stored).
class TLStatusMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLStatusMessage, "TL:UdfMsg", MessagePersistent_STATUS)
};

class TLUnknownMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLUnknownMessage, "TL:UnknownMsg", MessagePersistent_ISCOUNTED)
};

class TLMessageMapper {
 public:
  static TLMessageMapper& sharedMapper();
  TLMessageMapper(const TLMessageMapper&) = delete;
  TLMessageMapper& operator=(const TLMessageMapper&) = delete;
  // Refused: the registry is a singleton. Throws std::logic_error with the
  // name and reason of the platform's exception.
  [[noreturn]] static void init();

  // Adds the pair; false (and no change) when the name is already present.
  bool registerMessageType(const TLContentClass* cls, const std::string& identifier);
  // The object name of the first registered class with the same class name.
  std::optional<std::string> messageTypeIdentifierForClass(const TLContentClass* cls) const;
  const TLContentClass* messageClassWithTypeIdenfifier(const std::string& identifier) const;
  TLMessageContentPtr messageContentWithTypeIdentifier(const std::string& identifier, const TLBytes& data) const;
  static TLMessageContentPtr messageContentWithClass(const TLContentClass* cls, const TLBytes& data);

  // A snapshot of the mapping, in registration order.
  std::vector<std::pair<std::string, const TLContentClass*>> messageTypeIdentifierMapping() const;
  void setMessageTypeIdentifierMapping(std::vector<std::pair<std::string, const TLContentClass*>> mapping);

 private:
  TLMessageMapper() = default;  // initWithNil: an empty mapping
  // Registrations arrive late (live location) while socket threads look up.
  mutable std::shared_mutex mu_;
  std::vector<std::pair<std::string, const TLContentClass*>> order_;
  std::unordered_map<std::string, const TLContentClass*> byName_;
};

// Registers a content class under its own object name.
template <class T>
bool TLRegisterContent() {
  return TLMessageMapper::sharedMapper().registerMessageType(TLClassOf<T>(), T::getObjectName());
}
