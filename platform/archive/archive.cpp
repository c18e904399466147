/*
 * Turns a tree of Codable objects into JSON text and back. When archiving, each object fills its
 * own values map through its own coder, and nested objects recurse through EncodeObject. When
 * unarchiving, the envelope is checked first, then Make finds a factory by class name, and that
 * factory pulls values and nested objects from its coder. The coders of one run share a State with
 * the first error, which voids the whole result. Classes must be registered before their archives
 * are read.
 */
#include "platform/archive/archive.h"

#include <limits>
#include <mutex>
#include <vector>

#include "platform/foundation/codec.h"

namespace plat::archive {
namespace {

constexpr char kFormatName[] = "hejudao.keyed-archive";

// Guards the map. Registry() takes no lock itself, so its callers hold this one.
std::mutex registry_mu;
std::map<std::string, Factory>& Registry() {
  static std::map<std::string, Factory> registry;
  return registry;
}

// Returns a copy, so the lock is free again before the factory runs: a factory that decodes a
// nested object comes back here, and the mutex is not recursive. An unknown name gives an empty
// Factory, which tests false.
Factory Lookup(const std::string& name) {
  std::lock_guard<std::mutex> lock(registry_mu);
  auto it = Registry().find(name);
  return it == Registry().end() ? Factory() : it->second;
}

// Keeps the first reason. A string that already holds text is left alone, so a caller who reuses
// one clears it between runs.
void Fail(std::string* error, const std::string& why) {
  if (error && error->empty()) *error = why;
}

}  // namespace

void RegisterClass(const std::string& name, Factory factory) {
  std::lock_guard<std::mutex> lock(registry_mu);
  Registry()[name] = std::move(factory);
}

// ---- archiving

struct KeyedArchiver::State {
  std::vector<const Codable*> path;  // objects being encoded, root first
  std::string error;
};

void KeyedArchiver::Put(const std::string& key, const char* kind, nlohmann::json value) {
  (*values_)[key] = nlohmann::json{{"kind", kind}, {"value", std::move(value)}};
}

void KeyedArchiver::EncodeString(const std::string& key, const std::string& value) { Put(key, "text", value); }
// Raw bytes need not be valid UTF-8, and the final dump replaces invalid sequences, so they travel
// as Base64.
void KeyedArchiver::EncodeBytes(const std::string& key, const std::string& bytes) {
  Put(key, "bytes", foundation::Base64Encode(bytes));
}
void KeyedArchiver::EncodeBool(const std::string& key, bool value) { Put(key, "bool", value); }
// Shares the kind "int" with EncodeInt64, so either width can be read back as the other if the
// number fits.
void KeyedArchiver::EncodeInt32(const std::string& key, int32_t value) { Put(key, "int", value); }
void KeyedArchiver::EncodeInt64(const std::string& key, int64_t value) { Put(key, "int", value); }
void KeyedArchiver::EncodeDouble(const std::string& key, double value) { Put(key, "double", value); }
void KeyedArchiver::EncodeJson(const std::string& key, const nlohmann::json& value) { Put(key, "json", value); }

void KeyedArchiver::EncodeObject(const std::string& key, const std::shared_ptr<const Codable>& object) {
  if (!object || !state_->error.empty()) return;
  // Only open ancestors count, so an object reached through two branches is written twice, not
  // refused. If a holds b and b holds a, path is [a, b] when a turns up again.
  for (const Codable* open : state_->path) {
    if (open == object.get()) {
      state_->error = "object graph has a cycle at class " + object->ClassName();
      return;
    }
  }
  // The root has depth 0, so depth 64 is the last one allowed and a chain can hold 65 objects.
  if (depth_ + 1 > kMaxDepth) {
    state_->error = "objects nested deeper than " + std::to_string(kMaxDepth);
    return;
  }
  nlohmann::json values = nlohmann::json::object();
  state_->path.push_back(object.get());
  KeyedArchiver child(state_, &values, depth_ + 1);
  object->EncodeWithCoder(child);
  state_->path.pop_back();
  Put(key, "object", nlohmann::json{{"class", object->ClassName()}, {"values", std::move(values)}});
}

std::optional<std::string> KeyedArchiver::ArchivedData(const Codable& root, std::string* error) {
  State state;
  nlohmann::json values = nlohmann::json::object();
  state.path.push_back(&root);
  KeyedArchiver coder(&state, &values, 0);
  root.EncodeWithCoder(coder);
  // EncodeWithCoder returns nothing, so a failure anywhere in the tree surfaces only here, and the
  // partly filled values are dropped.
  if (!state.error.empty()) {
    Fail(error, state.error);
    return std::nullopt;
  }
  nlohmann::json doc = {{"format", kFormatName},
                        {"version", kFormatVersion},
                        {"root", {{"class", root.ClassName()}, {"values", std::move(values)}}}};
  // Invalid UTF-8 in a string becomes the replacement character; the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- unarchiving

struct KeyedUnarchiver::State {
  std::string error;
};

// The result points into the document that UnarchiveObject holds, so it is valid only during that
// call.
const nlohmann::json* KeyedUnarchiver::Find(const std::string& key, const char* kind) const {
  auto it = values_->find(key);
  if (it == values_->end() || !it->is_object()) return nullptr;
  auto k = it->find("kind");
  auto v = it->find("value");
  if (k == it->end() || v == it->end() || !k->is_string() || *k != kind) return nullptr;
  return &*v;
}

bool KeyedUnarchiver::ContainsValue(const std::string& key) const { return values_->contains(key); }

std::optional<std::string> KeyedUnarchiver::DecodeString(const std::string& key) const {
  const nlohmann::json* v = Find(key, "text");
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> KeyedUnarchiver::DecodeBytes(const std::string& key) const {
  const nlohmann::json* v = Find(key, "bytes");
  if (!v || !v->is_string()) return std::nullopt;
  return foundation::Base64Decode(v->get<std::string>());
}

std::optional<bool> KeyedUnarchiver::DecodeBool(const std::string& key) const {
  const nlohmann::json* v = Find(key, "bool");
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<int64_t> KeyedUnarchiver::DecodeInt64(const std::string& key) const {
  const nlohmann::json* v = Find(key, "int");
  if (!v) return std::nullopt;
  // The parser stores non-negative integers as unsigned and negative ones as signed, hence two
  // branches. 9223372036854775808, one above the int64 maximum, gives nothing instead of wrapping
  // to a negative number.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v->get<uint64_t>());
  return std::nullopt;
}

std::optional<int32_t> KeyedUnarchiver::DecodeInt32(const std::string& key) const {
  auto v = DecodeInt64(key);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<double> KeyedUnarchiver::DecodeDouble(const std::string& key) const {
  const nlohmann::json* v = Find(key, "double");
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<nlohmann::json> KeyedUnarchiver::DecodeJson(const std::string& key) const {
  const nlohmann::json* v = Find(key, "json");
  if (!v) return std::nullopt;
  return *v;
}

// A malformed object or an unregistered class gives null without setting an error, so the parent's
// factory can go on without that child. Exceeding the depth sets the shared error and fails the
// whole run.
CodablePtr KeyedUnarchiver::Make(State* state, const nlohmann::json& object, int depth) {
  if (depth > kMaxDepth) {
    Fail(&state->error, "objects nested deeper than " + std::to_string(kMaxDepth));
    return nullptr;
  }
  if (!object.is_object()) return nullptr;
  auto cls = object.find("class");
  auto values = object.find("values");
  if (cls == object.end() || !cls->is_string() || values == object.end() || !values->is_object()) return nullptr;
  Factory make = Lookup(cls->get<std::string>());
  if (!make) return nullptr;
  KeyedUnarchiver coder(state, &*values, depth);
  CodablePtr made = make(coder);
  // A factory may ignore a null child and still return an object. Looking at the shared error
  // again drops that object at each level up to the root.
  return state->error.empty() ? made : nullptr;
}

CodablePtr KeyedUnarchiver::DecodeObject(const std::string& key) {
  const nlohmann::json* v = Find(key, "object");
  if (!v || !state_->error.empty()) return nullptr;
  return Make(state_, *v, depth_ + 1);
}

CodablePtr KeyedUnarchiver::UnarchiveObject(const std::string& data, std::string* error) {
  // Rejects nesting deeper than an archive within the depth limit can have
  // before the tree is built.
  const int kJsonDepth = 4 * kMaxDepth + 16;
  bool too_deep = false;
  nlohmann::json::parser_callback_t guard = [&](int d, nlohmann::json::parse_event_t, nlohmann::json&) {
    // The limit is 4 * 64 + 16 = 272. Each nested object takes three JSON levels (itself, its
    // values, the entry), so 64 of them need 192. Once set, the flag makes the parser discard
    // everything that follows.
    if (d > kJsonDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json doc = nlohmann::json::parse(data, guard, false);
  if (too_deep) {
    Fail(error, "archive nested too deeply");
    return nullptr;
  }
  if (doc.is_discarded() || !doc.is_object()) {
    Fail(error, "not an archive: unreadable JSON");
    return nullptr;
  }
  auto format = doc.find("format");
  auto version = doc.find("version");
  // The type is checked as well because a version of 1.0 would compare equal to 1.
  if (format == doc.end() || *format != kFormatName || version == doc.end() || !version->is_number_integer()) {
    Fail(error, "not a keyed archive");
    return nullptr;
  }
  if (*version != kFormatVersion) {
    Fail(error, "unsupported archive version " + version->dump());
    return nullptr;
  }
  auto root = doc.find("root");
  if (root == doc.end()) {
    Fail(error, "archive without a root object");
    return nullptr;
  }
  State state;
  CodablePtr made = Make(&state, *root, 0);
  if (!made) Fail(error, state.error.empty() ? "root object of an unknown class or form" : state.error);
  return made;
}

}  // namespace plat::archive
