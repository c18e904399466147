// The schema environment: the payload schema loaded at run time, and dynamic
// messages that are built, read, serialised and parsed by type and field name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace Teluma {

// The schema built into the core (proto/messaging.proto).
const std::string& BuiltInSchemaText();

struct SchemaPool;

// One message of the schema, or nothing (a type the schema lacks). Copies
// share the message; an entry of a repeated field shares its parent. Field
// operations name fields as the schema does; a name the message lacks, or a
// value of the wrong kind, is ignored on writing and reads as absent.
class PbMessage {
 public:
  PbMessage() = default;

  bool Valid() const { return msg_ != nullptr; }
  std::string TypeName() const;

  // Integer, enum and bool fields take any integer; a value that does not fit
  // the field's width is cut as a cast would.
  bool SetInt(std::string_view field, int64_t value);
  bool SetString(std::string_view field, std::string_view value);
  bool AddString(std::string_view field, std::string_view value);
  // A new entry appended to a repeated message field.
  PbMessage AddEntry(std::string_view field);

  // True when a singular field is set, or a repeated one has entries.
  bool Has(std::string_view field) const;
  int64_t GetInt(std::string_view field, int64_t fallback = 0) const;
  std::string GetString(std::string_view field) const;
  int Count(std::string_view field) const;
  PbMessage Entry(std::string_view field, int index) const;
  std::string StringAt(std::string_view field, int index) const;

  std::string Serialize() const;

  google::protobuf::Message* Raw() const { return msg_; }

 private:
  friend class CSchemaEnv;
  std::shared_ptr<SchemaPool> pool_;  // keeps the descriptors alive
  std::shared_ptr<google::protobuf::Message> owner_;
  google::protobuf::Message* msg_ = nullptr;
};

class CSchemaEnv {
 public:
  // Parses a schema text; null (with the reason in *error) when it does not
  // parse or does not build.
  static std::unique_ptr<CSchemaEnv> Load(const std::string& text, std::string* error = nullptr);
  ~CSchemaEnv();

  bool HasType(std::string_view type) const;
  // A new empty message; an invalid one for a type the schema lacks.
  PbMessage New(std::string_view type) const;
  // Parses payload bytes as the type; invalid for an unknown type or bytes
  // that are not a message of it.
  PbMessage Parse(std::string_view type, const void* data, size_t length) const;

 private:
  explicit CSchemaEnv(std::shared_ptr<SchemaPool> pool);
  std::shared_ptr<SchemaPool> pool_;
};

}  // namespace Teluma
