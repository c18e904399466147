/*
 * Reads loosely typed JSON into contents and maps object names to content classes. TLDictionary
 * refuses values of the wrong kind, while the tldirect functions convert numbers, booleans and
 * texts into each other. The mapper finds a class by name, creates an instance and passes it the
 * bytes through decodeWithData. Its lookup map and ordered list hold the same pairs and change
 * together under one lock.
 */
#include "messaging/client/model/message_content.h"

#include <cctype>
#include <climits>
#include <stdexcept>

#include "messaging/client/model/json_text.h"

std::optional<TLDictionary> TLDictionary::initWithDictionary(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  return TLDictionary(value);
}

std::optional<TLDictionary> TLDictionary::initWithDictionary(nlohmann::json&& value) {
  if (!value.is_object()) return std::nullopt;
  return TLDictionary(std::move(value));
}

// Accepts null so that the result of objectForKey can be passed on without a check.
std::optional<TLDictionary> TLDictionary::initWithDictionary(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  return initWithDictionary(*value);
}

// Numbers, booleans and arrays give none: a stored 5 does not become "5".
std::optional<std::string> TLDictionary::stringObjectForKey(const std::string& key) const {
  const nlohmann::json* v = objectForKey(key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_object()) return tljson::Dump(*v);
  return std::nullopt;
}

std::optional<nlohmann::json> TLDictionary::numberObjectForKey(const std::string& key) const {
  const nlohmann::json* v = objectForKey(key);
  if (!v || !(v->is_number() || v->is_boolean())) return std::nullopt;
  return *v;
}

// The pointer leads into dict_, so it is valid only while this reader lives unchanged. A key
// holding JSON null gives a non-null pointer.
const nlohmann::json* TLDictionary::objectForKey(const std::string& key) const {
  auto it = dict_.find(key);
  return it == dict_.end() ? nullptr : &*it;
}

namespace tldirect {

std::optional<std::string> Text(const nlohmann::json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Stops at the first non-digit: " -12ab" gives -12 and "abc" gives 0.
int64_t LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  __int128 value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at 2^63, one above INT64_MAX, keeps any number of digits from overflowing and still
    // lets a negated value reach INT64_MIN; the positive case is cut to INT64_MAX below.
    if (value > static_cast<__int128>(INT64_MAX) + 1) value = static_cast<__int128>(INT64_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT64_MAX) return INT64_MAX;
  return static_cast<int64_t>(value);
}

int64_t NumberToInteger(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (!v.is_number()) return 0;
  // Must come before is_number_integer, which is also true for unsigned values; those above
  // INT64_MAX would turn negative there.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  double d = v.get<double>();
  // Only NaN differs from itself; casting it to an integer would be undefined.
  if (!(d == d)) return 0;
  // The bound is 2^63, the first double too large for int64_t, so equality must saturate too.
  // Smaller values lose their fraction toward zero: -2.7 gives -2.
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Unlike Integer, tells a missing value (none) from zero, but a text without digits still gives 0.
std::optional<int64_t> NumberOrNumericText(const nlohmann::json* v) {
  if (!v) return std::nullopt;
  if (v->is_number() || v->is_boolean()) return NumberToInteger(*v);
  if (v->is_string()) return LeadingInteger(v->get_ref<const std::string&>());
  return std::nullopt;
}

int64_t Integer(const nlohmann::json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number() || it->is_boolean()) return NumberToInteger(*it);
  if (it->is_string()) return LeadingInteger(it->get_ref<const std::string&>());
  return 0;
}

// For a text, one character decides: "Yes" and "10" are true, "0", "on" and blanks alone are
// false.
bool Truth(const nlohmann::json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i == s.size()) return false;
    char c = s[i];
    return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
  }
  return false;
}

std::optional<nlohmann::json> Parse(const TLBytes& data) {
  if (!data) return std::nullopt;
  return tljson::ParseObject(*data);
}

}  // namespace tldirect

void TLMessageContent::decodeWithData(const TLBytes& data) { rawJSONData = data; }

// An object replaces the whole sender, so keys it lacks end up unset instead of keeping earlier
// values.
void TLMessageContent::decodeUserInfo(const nlohmann::json* value) {
  auto dict = TLDictionary::initWithDictionary(value);
  if (!dict) return;
  auto user = std::make_shared<TLUserInfo>();
  user->userId = dict->stringObjectForKey("id");
  user->setName(dict->stringObjectForKey("name"));
  user->portraitUri = dict->stringObjectForKey("portrait");
  // "portrait" wins when both keys hold a usable value; "icon" is the key that WriteSender writes.
  if (!user->portraitUri) user->portraitUri = dict->stringObjectForKey("icon");
  senderUserInfo = std::move(user);
}

void TLMessageContent::WriteSender(nlohmann::json& object) const {
  if (!senderUserInfo) return;
  nlohmann::json user = nlohmann::json::object();
  if (senderUserInfo->storedName()) user["name"] = *senderUserInfo->storedName();
  if (senderUserInfo->portraitUri) user["icon"] = *senderUserInfo->portraitUri;
  if (senderUserInfo->userId) user["id"] = *senderUserInfo->userId;
  object["user"] = std::move(user);
}

std::optional<TLDictionary> TLMessageContent::ParseTyped(const TLBytes& data) {
  if (!data) return std::nullopt;
  auto parsed = tljson::ParseObject(*data);
  if (!parsed) return std::nullopt;
  return TLDictionary::initWithDictionary(std::move(*parsed));
}

std::optional<TLDictionary> TLMessageContent::ParseTypedKeepingRaw(const TLBytes& data) {
  if (!data) return std::nullopt;
  auto dict = ParseTyped(data);
  // Only bytes that fail to parse are kept; after a success rawJSONData is left as it was.
  if (!dict) rawJSONData = data;
  return dict;
}

std::string TLMessageContent::Dump(const nlohmann::json& object) { return tljson::Dump(object); }

TLMessageMapper& TLMessageMapper::sharedMapper() {
  // Allocated once and not deleted, so the registry stays usable while other static objects are
  // destroyed at exit.
  static TLMessageMapper* mapper = new TLMessageMapper();
  return *mapper;
}

void TLMessageMapper::init() {
  throw std::logic_error(
      "Illegal designated initialization method: [TLMessageMapper init] is forbiden to use, use singleton!");
}

// Check and insert share one exclusive lock, so two threads cannot both claim a name. The pointer
// is stored, not the record, so cls must outlive the registry, as the static from TLClassOf does.
bool TLMessageMapper::registerMessageType(const TLContentClass* cls, const std::string& identifier) {
  if (!cls) return false;
  std::unique_lock lock(mu_);
  if (byName_.count(identifier)) return false;
  byName_.emplace(identifier, cls);
  order_.emplace_back(identifier, cls);
  return true;
}

std::optional<std::string> TLMessageMapper::messageTypeIdentifierForClass(const TLContentClass* cls) const {
  if (!cls) return std::nullopt;
  std::shared_lock lock(mu_);
  for (const auto& [name, registered] : order_) {
    // Compares names, not addresses, so a separate record of the same class matches. A class
    // registered under two names answers with the earlier one.
    if (registered->className == cls->className) return name;
  }
  return std::nullopt;
}

const TLContentClass* TLMessageMapper::messageClassWithTypeIdenfifier(const std::string& identifier) const {
  std::shared_lock lock(mu_);
  auto it = byName_.find(identifier);
  return it == byName_.end() ? nullptr : it->second;
}

TLMessageContentPtr TLMessageMapper::messageContentWithTypeIdentifier(const std::string& identifier,
                                                                      const TLBytes& data) const {
  // The lookup releases its lock before the content is created and decoded, so a decoder may use
  // the mapper itself.
  const TLContentClass* cls = messageClassWithTypeIdenfifier(identifier);
  if (!cls) return nullptr;
  return messageContentWithClass(cls, data);
}

TLMessageContentPtr TLMessageMapper::messageContentWithClass(const TLContentClass* cls, const TLBytes& data) {
  if (!cls || !cls->create) return nullptr;
  TLMessageContentPtr content = cls->create();
  // A class without coding still gives an instance, but the bytes are not handed to it.
  if (content && cls->coding) content->decodeWithData(data);
  return content;
}

std::vector<std::pair<std::string, const TLContentClass*>> TLMessageMapper::messageTypeIdentifierMapping() const {
  std::shared_lock lock(mu_);
  return order_;
}

// Replaces both containers under one exclusive lock, so readers see the old mapping or the new
// one, not a mix. Null classes are skipped, and the first of two equal names wins.
void TLMessageMapper::setMessageTypeIdentifierMapping(
    std::vector<std::pair<std::string, const TLContentClass*>> mapping) {
  std::unique_lock lock(mu_);
  order_.clear();
  byName_.clear();
  for (auto& [name, cls] : mapping) {
    if (!cls || byName_.count(name)) continue;
    byName_.emplace(name, cls);
    order_.emplace_back(std::move(name), cls);
  }
}
