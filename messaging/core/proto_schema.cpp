/*
 * Turns a schema text into live message types at run time, without generated classes. Load parses
 * the text into a file descriptor, builds it in a descriptor pool and sets a factory on top; New
 * and Parse then make messages from that factory. PbMessage reaches fields by name through
 * protobuf reflection, checking kind and repetition first, because reflection treats a wrong kind
 * as a fatal error. Environment and messages share the pool, so a message stays usable after its
 * CSchemaEnv is gone.
 */
#include "messaging/core/proto_schema.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

namespace Teluma {

namespace pb = google::protobuf;

struct SchemaPool {
  pb::DescriptorPool pool;
  // The factory must be destroyed before the pool it reads.
  std::unique_ptr<pb::DynamicMessageFactory> factory;
  ~SchemaPool() { factory.reset(); }
};

namespace {

class ParseErrors : public pb::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (text.empty()) text = std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
  }
  std::string text;
};

class BuildErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const pb::Message*,
                ErrorLocation, const std::string& message) override {
    if (text.empty()) text = filename + ": " + element_name + ": " + message;
  }
  std::string text;
};

// Also returns null for an empty PbMessage, so the null check in each accessor covers both a
// missing message and an unknown field name.
const pb::FieldDescriptor* Field(const pb::Message* m, std::string_view name) {
  if (m == nullptr) return nullptr;
  return m->GetDescriptor()->FindFieldByName(std::string(name));
}

bool IsInteger(pb::FieldDescriptor::CppType t) {
  using F = pb::FieldDescriptor;
  return t == F::CPPTYPE_INT32 || t == F::CPPTYPE_INT64 || t == F::CPPTYPE_UINT32 || t == F::CPPTYPE_UINT64 ||
         t == F::CPPTYPE_BOOL || t == F::CPPTYPE_ENUM;
}

}  // namespace

std::string PbMessage::TypeName() const { return msg_ ? msg_->GetDescriptor()->full_name() : std::string(); }

// The field's own type selects the setter, as reflection has one for each C++ type. Storing
// 4294967297 in a 32-bit field leaves 1; in a bool field any value but 0 is true.
bool PbMessage::SetInt(std::string_view name, int64_t v) {
  const auto* f = Field(msg_, name);
  if (f == nullptr || f->is_repeated() || !IsInteger(f->cpp_type())) return false;
  const auto* r = msg_->GetReflection();
  using F = pb::FieldDescriptor;
  switch (f->cpp_type()) {
    case F::CPPTYPE_INT32: r->SetInt32(msg_, f, static_cast<int32_t>(v)); break;
    case F::CPPTYPE_INT64: r->SetInt64(msg_, f, v); break;
    case F::CPPTYPE_UINT32: r->SetUInt32(msg_, f, static_cast<uint32_t>(v)); break;
    case F::CPPTYPE_UINT64: r->SetUInt64(msg_, f, static_cast<uint64_t>(v)); break;
    case F::CPPTYPE_BOOL: r->SetBool(msg_, f, v != 0); break;
    case F::CPPTYPE_ENUM: r->SetEnumValue(msg_, f, static_cast<int>(v)); break;
    default: return false;
  }
  return true;
}

bool PbMessage::SetString(std::string_view name, std::string_view v) {
  const auto* f = Field(msg_, name);
  if (f == nullptr || f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return false;
  msg_->GetReflection()->SetString(msg_, f, std::string(v));
  return true;
}

bool PbMessage::AddString(std::string_view name, std::string_view v) {
  const auto* f = Field(msg_, name);
  if (f == nullptr || !f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return false;
  msg_->GetReflection()->AddString(msg_, f, std::string(v));
  return true;
}

// The entry points into its parent's message and shares its owner, so writing to it changes the
// parent, and it stays valid when the parent's PbMessage goes away.
PbMessage PbMessage::AddEntry(std::string_view name) {
  PbMessage out;
  const auto* f = Field(msg_, name);
  if (f == nullptr || !f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return out;
  out.pool_ = pool_;
  out.owner_ = owner_;
  out.msg_ = msg_->GetReflection()->AddMessage(msg_, f);
  return out;
}

bool PbMessage::Has(std::string_view name) const {
  const auto* f = Field(msg_, name);
  if (f == nullptr) return false;
  const auto* r = msg_->GetReflection();
  return f->is_repeated() ? r->FieldSize(*msg_, f) > 0 : r->HasField(*msg_, f);
}

int64_t PbMessage::GetInt(std::string_view name, int64_t fallback) const {
  const auto* f = Field(msg_, name);
  if (f == nullptr || f->is_repeated() || !IsInteger(f->cpp_type())) return fallback;
  const auto* r = msg_->GetReflection();
  // An unset field gives the caller's fallback, not the schema's default; GetString, by contrast,
  // returns the default. A uint64 above the int64 maximum comes back negative.
  if (!r->HasField(*msg_, f)) return fallback;
  using F = pb::FieldDescriptor;
  switch (f->cpp_type()) {
    case F::CPPTYPE_INT32: return r->GetInt32(*msg_, f);
    case F::CPPTYPE_INT64: return r->GetInt64(*msg_, f);
    case F::CPPTYPE_UINT32: return r->GetUInt32(*msg_, f);
    case F::CPPTYPE_UINT64: return static_cast<int64_t>(r->GetUInt64(*msg_, f));
    case F::CPPTYPE_BOOL: return r->GetBool(*msg_, f) ? 1 : 0;
    case F::CPPTYPE_ENUM: return r->GetEnumValue(*msg_, f);
    default: return fallback;
  }
}

std::string PbMessage::GetString(std::string_view name) const {
  const auto* f = Field(msg_, name);
  if (f == nullptr || f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return {};
  return msg_->GetReflection()->GetString(*msg_, f);
}

int PbMessage::Count(std::string_view name) const {
  const auto* f = Field(msg_, name);
  if (f == nullptr || !f->is_repeated()) return 0;
  return msg_->GetReflection()->FieldSize(*msg_, f);
}

PbMessage PbMessage::Entry(std::string_view name, int index) const {
  PbMessage out;
  const auto* f = Field(msg_, name);
  if (f == nullptr || !f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return out;
  const auto* r = msg_->GetReflection();
  // The range is checked here because reflection does not report a bad index as an error; callers
  // get an invalid message instead.
  if (index < 0 || index >= r->FieldSize(*msg_, f)) return out;
  out.pool_ = pool_;
  out.owner_ = owner_;
  // Reading through a const message; the entry shares its parent's ownership.
  out.msg_ = const_cast<pb::Message*>(&r->GetRepeatedMessage(*msg_, f, index));
  return out;
}

std::string PbMessage::StringAt(std::string_view name, int index) const {
  const auto* f = Field(msg_, name);
  if (f == nullptr || !f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return {};
  const auto* r = msg_->GetReflection();
  if (index < 0 || index >= r->FieldSize(*msg_, f)) return {};
  return r->GetRepeatedString(*msg_, f, index);
}

// An invalid message gives an empty text, but so does a valid one with no fields set; Valid()
// tells them apart.
std::string PbMessage::Serialize() const {
  std::string out;
  if (msg_ != nullptr) msg_->SerializeToString(&out);
  return out;
}

std::unique_ptr<CSchemaEnv> CSchemaEnv::Load(const std::string& text, std::string* error) {
  pb::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  ParseErrors parse_errors;
  pb::io::Tokenizer tokenizer(&input, &parse_errors);
  pb::compiler::Parser parser;
  parser.RecordErrorsTo(&parse_errors);
  pb::FileDescriptorProto file;
  // Both conditions are needed: the collector may hold an error from the tokenizer or parser, and
  // a failed parse may leave no text, hence the fixed message.
  if (!parser.Parse(&tokenizer, &file) || !parse_errors.text.empty()) {
    if (error) *error = parse_errors.text.empty() ? "schema does not parse" : parse_errors.text;
    return nullptr;
  }
  // Parsing does not name the file, but the pool registers it by name, and BuildErrors puts that
  // name in front of its text.
  file.set_name("messaging.proto");
  auto pool = std::make_shared<SchemaPool>();
  BuildErrors build_errors;
  // The pool is new and holds no other file, so a schema that imports one does not build; the text
  // must be complete in itself.
  if (pool->pool.BuildFileCollectingErrors(file, &build_errors) == nullptr) {
    if (error) *error = build_errors.text;
    return nullptr;
  }
  pool->factory = std::make_unique<pb::DynamicMessageFactory>(&pool->pool);
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<CSchemaEnv>(new CSchemaEnv(std::move(pool)));
}

CSchemaEnv::CSchemaEnv(std::shared_ptr<SchemaPool> pool) : pool_(std::move(pool)) {}
CSchemaEnv::~CSchemaEnv() = default;

bool CSchemaEnv::HasType(std::string_view type) const {
  return pool_->pool.FindMessageTypeByName(std::string(type)) != nullptr;
}

// The prototype belongs to the factory; New() on it makes a separate message that owner_ frees.
// Its descriptors live in the pool, which is why pool_ is handed over as well.
PbMessage CSchemaEnv::New(std::string_view type) const {
  PbMessage out;
  const auto* d = pool_->pool.FindMessageTypeByName(std::string(type));
  if (d == nullptr) return out;
  out.pool_ = pool_;
  out.owner_.reset(pool_->factory->GetPrototype(d)->New());
  out.msg_ = out.owner_.get();
  return out;
}

PbMessage CSchemaEnv::Parse(std::string_view type, const void* data, size_t length) const {
  PbMessage out = New(type);
  if (!out.Valid()) return out;
  // ParseFromArray takes an int, so larger lengths are refused before the cast. Null data with
  // length 0 is accepted and parsed as an empty payload.
  if (length > static_cast<size_t>(INT32_MAX) || (length > 0 && data == nullptr) ||
      !out.msg_->ParseFromArray(data, static_cast<int>(length))) {
    return PbMessage();
  }
  return out;
}

}  // namespace Teluma
