// Keyed archives in an own versioned JSON form:
//   {"format": "hejudao.keyed-archive", "version": 1, "root": <object>}
//   <object> = {"class": name, "values": {key: {"kind": kind, "value": v}}}
// Kinds: text, bytes (Base64), bool, int (64-bit), double, json, object.
// Objects are made again through a registry of class names. An object that
// contains itself is refused, and so is nesting deeper than kMaxDepth.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plat::archive {

constexpr int kFormatVersion = 1;
constexpr int kMaxDepth = 64;

class KeyedArchiver;
class KeyedUnarchiver;

class Codable {
 public:
  virtual ~Codable() = default;
  virtual std::string ClassName() const = 0;
  virtual void EncodeWithCoder(KeyedArchiver& coder) const = 0;
};
using CodablePtr = std::shared_ptr<Codable>;

// Makes an object of a class from its archived values; null refuses them.
using Factory = std::function<CodablePtr(KeyedUnarchiver& coder)>;
void RegisterClass(const std::string& name, Factory factory);

class KeyedArchiver {
 public:
  void EncodeString(const std::string& key, const std::string& value);
  void EncodeBytes(const std::string& key, const std::string& bytes);
  void EncodeBool(const std::string& key, bool value);
  void EncodeInt32(const std::string& key, int32_t value);
  void EncodeInt64(const std::string& key, int64_t value);
  void EncodeDouble(const std::string& key, double value);
  void EncodeJson(const std::string& key, const nlohmann::json& value);
  // A null object encodes nothing.
  void EncodeObject(const std::string& key, const std::shared_ptr<const Codable>& object);

  // The archive of root; nullopt with the reason for a cycle or too deep a tree.
  static std::optional<std::string> ArchivedData(const Codable& root, std::string* error = nullptr);

 private:
  struct State;
  KeyedArchiver(State* state, nlohmann::json* values, int depth) : state_(state), values_(values), depth_(depth) {}
  void Put(const std::string& key, const char* kind, nlohmann::json value);
  State* state_;
  nlohmann::json* values_;
  int depth_;
};

class KeyedUnarchiver {
 public:
  bool ContainsValue(const std::string& key) const;
  // Each answers nothing when the key is missing or holds another kind.
  std::optional<std::string> DecodeString(const std::string& key) const;
  std::optional<std::string> DecodeBytes(const std::string& key) const;
  std::optional<bool> DecodeBool(const std::string& key) const;
  // Nothing also when the value does not fit 32 bits.
  std::optional<int32_t> DecodeInt32(const std::string& key) const;
  std::optional<int64_t> DecodeInt64(const std::string& key) const;
  std::optional<double> DecodeDouble(const std::string& key) const;
  std::optional<nlohmann::json> DecodeJson(const std::string& key) const;
  // Null for a missing key, another kind or a class nobody registered.
  CodablePtr DecodeObject(const std::string& key);

  // The root object; null with the reason for text that is no archive of this
  // form and version, an unknown root class or too deep a tree.
  static CodablePtr UnarchiveObject(const std::string& data, std::string* error = nullptr);

 private:
  struct State;
  KeyedUnarchiver(State* state, const nlohmann::json* values, int depth)
      : state_(state), values_(values), depth_(depth) {}
  const nlohmann::json* Find(const std::string& key, const char* kind) const;
  static CodablePtr Make(State* state, const nlohmann::json& object, int depth);
  State* state_;
  const nlohmann::json* values_;
  int depth_;
};

}  // namespace plat::archive
