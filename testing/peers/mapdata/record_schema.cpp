/*
 * Turns .proto text into message types at run time and reads or writes their fields by name
 * through protobuf reflection. RecordSchema parses the text into a file descriptor, builds it in
 * its own pool and creates dynamic messages from that pool. Msg wraps such a message; its
 * accessors look the field up with F, check label and kind, then call the matching reflection
 * method. Schema text that cannot be loaded raises std::runtime_error, whereas a wrong name or
 * kind in a caller raises std::logic_error through Fail.
 */
#include "testing/peers/mapdata/record_schema.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <fstream>
#include <sstream>

#include "platform/settings/build_tree.h"

namespace peer_mapdata {

namespace gp = google::protobuf;

namespace {

// Gathers messages from both the tokenizer and the parser, so one exception can report them
// together.
class Errors : public gp::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    text += std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message + "\n";
  }
  std::string text;
};

// Collects errors found after parsing, when the pool links the descriptors, for example a field
// whose type is not defined. These are reported by element name, as the descriptor carries no text
// positions here.
class PoolErrors : public gp::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& file, const std::string& element, const gp::Message*, ErrorLocation,
                const std::string& message) override {
    text += file + " " + element + ": " + message + "\n";
  }
  std::string text;
};

[[noreturn]] void Fail(const std::string& what) { throw std::logic_error(what); }

}  // namespace

std::string VectorRecordsProtoPath() {
  return plat::build_tree::SourcePath("mapkit/engine/vdata/proto/vector_records.proto");
}

std::string ReadVectorRecordsProto() {
  std::ifstream in(VectorRecordsProtoPath(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + VectorRecordsProtoPath());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works on the text line by line, so a field is recognised when its label, type and semicolon
// share a line. "repeated int32 x = 3;" becomes "repeated int32 x = 3 [packed = true];". Strings,
// bytes and messages are absent from the list because protobuf cannot pack them.
std::string PackRepeatedScalars(const std::string& protoText) {
  static const char* const kScalars[] = {"int32",   "uint32",  "int64", "uint64", "sint32", "sint64",
                                         "fixed32", "fixed64", "bool",  "float",  "double"};
  std::istringstream in(protoText);
  std::string out, line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string label, type;
    words >> label >> type;
    bool scalar = false;
    for (const char* t : kScalars) scalar = scalar || type == t;
    const size_t semicolon = line.rfind(';');
    // A line that already has a bracket is left as it is, since a second option list would not
    // parse.
    if (label == "repeated" && scalar && semicolon != std::string::npos && line.find('[') == std::string::npos) {
      line.insert(semicolon, " [packed = true]");
    }
    out += line;
    out += '\n';
  }
  return out;
}

RecordSchema::RecordSchema() : RecordSchema(ReadVectorRecordsProto()) {}

// The factory builds on descriptors owned by the pool, so pool_ must stay declared before
// factory_: it is then constructed first and destroyed last.
RecordSchema::RecordSchema(const std::string& protoText) : factory_(&pool_) {
  gp::io::ArrayInputStream input(protoText.data(), static_cast<int>(protoText.size()));
  Errors errors;
  gp::io::Tokenizer tokenizer(&input, &errors);
  gp::compiler::Parser parser;
  parser.RecordErrorsTo(&errors);
  gp::FileDescriptorProto file;
  if (!parser.Parse(&tokenizer, &file)) throw std::runtime_error("schema does not parse:\n" + errors.text);
  // The parser does not fill in a file name, and the pool registers files by name.
  file.set_name("vector_records.proto");
  PoolErrors poolErrors;
  // The pool starts empty, so the text has to be self-contained: an import would find no file to
  // resolve to.
  if (!pool_.BuildFileCollectingErrors(file, &poolErrors)) {
    throw std::runtime_error("schema does not build:\n" + poolErrors.text);
  }
}

RecordSchema::~RecordSchema() = default;

// Takes the full name, including any package and enclosing message, and gives null for an unknown
// type; New turns that null into an exception.
const gp::Descriptor* RecordSchema::Find(const std::string& type) const { return pool_.FindMessageTypeByName(type); }

std::unique_ptr<gp::Message> RecordSchema::New(const std::string& type) const {
  const gp::Descriptor* d = Find(type);
  if (!d) Fail("no message type " + type);
  // The prototype stays with the factory and the caller owns the new copy. That message still
  // relies on the factory and pool, so it must be destroyed before this RecordSchema.
  return std::unique_ptr<gp::Message>(factory_.GetPrototype(d)->New());
}

// The common gate for field access: reflection calls below can rely on a non-null descriptor that
// belongs to this message's type.
const gp::FieldDescriptor* Msg::F(const std::string& field) const {
  const gp::FieldDescriptor* f = m_->GetDescriptor()->FindFieldByName(field);
  if (!f) Fail(m_->GetDescriptor()->full_name() + " has no field " + field);
  return f;
}

void Msg::SetNumber(const std::string& field, int64_t s, uint64_t u, bool isSigned) {
  PutNumber(field, s, u, isSigned, false);
}

void Msg::AddNumber(const std::string& field, int64_t s, uint64_t u, bool isSigned) {
  PutNumber(field, s, u, isSigned, true);
}

// The Set and Add templates pass a value in two forms: s is sign-extended for signed types and
// zero otherwise, u is the value converted to 64 unsigned bits. The field's type, not the
// argument's, decides which form is stored.
void Msg::PutNumber(const std::string& field, int64_t s, uint64_t u, bool isSigned, bool add) {
  const gp::FieldDescriptor* f = F(field);
  const gp::Reflection* r = m_->GetReflection();
  // Reflection treats a singular call on a repeated field, or the reverse, as a fatal usage error,
  // so the mismatch is turned into an exception first.
  if (f->is_repeated() != add) Fail(field + (add ? " is not repeated" : " is repeated"));
  // An unsigned argument arrives with s at zero, so its value has to come from u.
  const int64_t v = isSigned ? s : static_cast<int64_t>(u);
  switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32:
      add ? r->AddInt32(m_, f, static_cast<int32_t>(v)) : r->SetInt32(m_, f, static_cast<int32_t>(v));
      break;
    case gp::FieldDescriptor::CPPTYPE_INT64: add ? r->AddInt64(m_, f, v) : r->SetInt64(m_, f, v); break;
    case gp::FieldDescriptor::CPPTYPE_UINT32:
      // Narrowing keeps the low 32 bits: -1 is stored as 4294967295, and 4294967301 as 5.
      add ? r->AddUInt32(m_, f, static_cast<uint32_t>(u)) : r->SetUInt32(m_, f, static_cast<uint32_t>(u));
      break;
    case gp::FieldDescriptor::CPPTYPE_UINT64: add ? r->AddUInt64(m_, f, u) : r->SetUInt64(m_, f, u); break;
    case gp::FieldDescriptor::CPPTYPE_BOOL: add ? r->AddBool(m_, f, u != 0) : r->SetBool(m_, f, u != 0); break;
    default: Fail(field + " is not an integer field");
  }
}

Msg& Msg::Set(const std::string& field, const std::string& value) {
  const gp::FieldDescriptor* f = F(field);
  // CPPTYPE_STRING covers both string and bytes fields, so binary payloads go through here as
  // well.
  if (f->is_repeated() || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_STRING) Fail(field + " is no text field");
  m_->GetReflection()->SetString(m_, f, value);
  return *this;
}

Msg& Msg::Add(const std::string& field, const std::string& value) {
  const gp::FieldDescriptor* f = F(field);
  if (!f->is_repeated() || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_STRING) Fail(field + " is no text list");
  m_->GetReflection()->AddString(m_, f, value);
  return *this;
}

Msg Msg::Sub(const std::string& field) {
  const gp::FieldDescriptor* f = F(field);
  if (f->is_repeated() || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) Fail(field + " is no sub-message");
  // MutableMessage creates the sub-message when absent, so merely calling Sub makes Has true. The
  // returned view points into the parent and is valid only while the parent keeps it.
  return Msg(m_->GetReflection()->MutableMessage(m_, f));
}

Msg Msg::AddSub(const std::string& field) {
  const gp::FieldDescriptor* f = F(field);
  if (!f->is_repeated() || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) Fail(field + " is no message list");
  return Msg(m_->GetReflection()->AddMessage(m_, f));
}

bool Msg::Has(const std::string& field) const {
  const gp::FieldDescriptor* f = F(field);
  // HasField does not accept repeated fields, so for them presence means at least one element.
  if (f->is_repeated()) return m_->GetReflection()->FieldSize(*m_, f) > 0;
  return m_->GetReflection()->HasField(*m_, f);
}

int Msg::Count(const std::string& field) const {
  const gp::FieldDescriptor* f = F(field);
  if (!f->is_repeated()) Fail(field + " is not repeated");
  return m_->GetReflection()->FieldSize(*m_, f);
}

uint64_t Msg::U(const std::string& field, int index) const { return static_cast<uint64_t>(I(field, index)); }

int64_t Msg::I(const std::string& field, int index) const {
  const gp::FieldDescriptor* f = F(field);
  const gp::Reflection* r = m_->GetReflection();
  // A repeated field needs an index of zero or more and a singular one needs the default -1.
  // Callers keep the index below Count(field).
  if (f->is_repeated() != (index >= 0)) Fail(field + ": index does not fit the label");
  switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32:
      return index >= 0 ? r->GetRepeatedInt32(*m_, f, index) : r->GetInt32(*m_, f);
    case gp::FieldDescriptor::CPPTYPE_INT64:
      return index >= 0 ? r->GetRepeatedInt64(*m_, f, index) : r->GetInt64(*m_, f);
    case gp::FieldDescriptor::CPPTYPE_UINT32:
      return index >= 0 ? r->GetRepeatedUInt32(*m_, f, index) : r->GetUInt32(*m_, f);
    case gp::FieldDescriptor::CPPTYPE_UINT64:
      return static_cast<int64_t>(index >= 0 ? r->GetRepeatedUInt64(*m_, f, index) : r->GetUInt64(*m_, f));
    case gp::FieldDescriptor::CPPTYPE_BOOL:
      return index >= 0 ? r->GetRepeatedBool(*m_, f, index) : r->GetBool(*m_, f);
    default: Fail(field + " is not an integer field");
  }
}

std::string Msg::S(const std::string& field, int index) const {
  const gp::FieldDescriptor* f = F(field);
  if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_STRING) Fail(field + " is no text field");
  if (f->is_repeated() != (index >= 0)) Fail(field + ": index does not fit the label");
  const gp::Reflection* r = m_->GetReflection();
  return index >= 0 ? r->GetRepeatedString(*m_, f, index) : r->GetString(*m_, f);
}

Msg Msg::At(const std::string& field, int index) const {
  const gp::FieldDescriptor* f = F(field);
  if (!f->is_repeated() || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) Fail(field + " is no message list");
  // Msg holds a non-const pointer, hence the cast; writing through the view would change the
  // element inside this message.
  return Msg(const_cast<gp::Message*>(&m_->GetReflection()->GetRepeatedMessage(*m_, f, index)));
}

Msg Msg::Get(const std::string& field) const {
  const gp::FieldDescriptor* f = F(field);
  if (f->is_repeated() || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) Fail(field + " is no sub-message");
  // For an absent field GetMessage returns the type's shared default instance, so this view is for
  // reading. Use Sub to write, which gives the parent its own sub-message.
  return Msg(const_cast<gp::Message*>(&m_->GetReflection()->GetMessage(*m_, f)));
}

std::string Msg::Serialize() const {
  std::string out;
  if (!m_->SerializeToString(&out)) Fail("message does not serialise");
  return out;
}

// Replaces the current contents rather than merging into them. Malformed bytes, or a missing
// required field, give false instead of an exception.
bool Msg::Parse(const std::string& bytes) { return m_->ParseFromString(bytes); }

}  // namespace peer_mapdata
