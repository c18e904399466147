// The vector record schema of the map engine, loaded at run time from its
// .proto text (libprotobuf's parser into a descriptor pool, dynamic
// messages), with field access by name. Written apart from the engine's
// nanopb codec so that a mistake in one cannot hide in the other.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace peer_mapdata {

// Path of the engine's .proto text, and the text itself.
std::string VectorRecordsProtoPath();
std::string ReadVectorRecordsProto();
// The same text with every repeated scalar field marked [packed = true].
std::string PackRepeatedScalars(const std::string& protoText);

class RecordSchema {
 public:
  // Throws std::runtime_error when the text does not parse or build.
  explicit RecordSchema(const std::string& protoText);
  RecordSchema();  // the engine's text as it is
  ~RecordSchema();
  RecordSchema(const RecordSchema&) = delete;
  RecordSchema& operator=(const RecordSchema&) = delete;

  // A new empty message of a type ("RepHead.MessageHead" for nested ones).
  std::unique_ptr<google::protobuf::Message> New(const std::string& type) const;
  const google::protobuf::Descriptor* Find(const std::string& type) const;

 private:
  google::protobuf::DescriptorPool pool_;
  mutable google::protobuf::DynamicMessageFactory factory_;
};

// A non-owning view of a message with access by field name; unknown names
// and wrong kinds throw std::logic_error.
class Msg {
 public:
  explicit Msg(google::protobuf::Message* message) : m_(message) {}
  google::protobuf::Message* get() const { return m_; }

  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  Msg& Set(const std::string& field, T value) {
    SetNumber(field, std::is_signed_v<T> ? static_cast<int64_t>(value) : 0,
              static_cast<uint64_t>(value), std::is_signed_v<T>);
    return *this;
  }
  Msg& Set(const std::string& field, const std::string& value);
  Msg& Set(const std::string& field, const char* value) { return Set(field, std::string(value)); }
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  Msg& Add(const std::string& field, T value) {
    AddNumber(field, std::is_signed_v<T> ? static_cast<int64_t>(value) : 0, static_cast<uint64_t>(value),
              std::is_signed_v<T>);
    return *this;
  }
  Msg& Add(const std::string& field, const std::string& value);
  Msg Sub(const std::string& field);     // mutable optional sub-message
  Msg AddSub(const std::string& field);  // appends an element

  bool Has(const std::string& field) const;
  int Count(const std::string& field) const;
  // Numbers of any integer kind; index -1 for a singular field.
  uint64_t U(const std::string& field, int index = -1) const;
  int64_t I(const std::string& field, int index = -1) const;
  std::string S(const std::string& field, int index = -1) const;
  Msg At(const std::string& field, int index) const;
  Msg Get(const std::string& field) const;  // optional sub-message (default when absent)

  std::string Serialize() const;
  bool Parse(const std::string& bytes);

 private:
  const google::protobuf::FieldDescriptor* F(const std::string& field) const;
  void SetNumber(const std::string& field, int64_t s, uint64_t u, bool isSigned);
  void AddNumber(const std::string& field, int64_t s, uint64_t u, bool isSigned);
  void PutNumber(const std::string& field, int64_t s, uint64_t u, bool isSigned, bool add);

  google::protobuf::Message* m_;
};

}  // namespace peer_mapdata
