// Payload bytes of received PUBLISH and QUERYACK frames, parsed as a type of
// the built-in schema (the first byte picks the type), written back and
// parsed again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "messaging/core/proto_schema.h"

using namespace Teluma;

namespace {

struct Schema {
  std::unique_ptr<CSchemaEnv> env;
  std::vector<std::string> types;
};

// Top-level message names, read from the schema text itself so that new
// types are fuzzed as soon as they are added.
const Schema& Loaded() {
  static const Schema schema = [] {
    Schema s;
    s.env = CSchemaEnv::Load(BuiltInSchemaText());
    if (!s.env) __builtin_trap();
    std::istringstream lines(BuiltInSchemaText());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("message ", 0) != 0) continue;
      std::string name = line.substr(8);
      name = name.substr(0, name.find_first_of(" {"));
      if (s.env->HasType(name)) s.types.push_back(name);
    }
    if (s.types.empty()) __builtin_trap();
    return s;
  }();
  return schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Schema& schema = Loaded();
  fuzzin::Cursor in(data, size);
  const std::string& type = schema.types[in.Byte() % schema.types.size()];
  PbMessage m = schema.env->Parse(type, in.Rest(), in.RestSize());
  if (!m.Valid()) return 0;
  const std::string bytes = m.Serialize();
  if (!schema.env->Parse(type, bytes.data(), bytes.size()).Valid()) __builtin_trap();  // what we write must read
  return 0;
}
