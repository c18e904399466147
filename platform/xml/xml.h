// An event-driven XML reader over expat. Input in UTF-8, UTF-16 with a byte
// order mark or ISO-8859-1 (as declared); every text handed out is UTF-8.
// Nothing outside the document is ever read: external entities and external
// DTDs are never loaded, whatever the options say, and expat's limit on entity
// amplification stays on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plat::xml {

enum Option : unsigned {
  kProcessNamespaces = 1,       // names split into local name and namespace URI
  kReportNamespacePrefixes = 2, // prefix mapping events
  kResolveExternalEntities = 4, // accepted for compatibility; nothing is loaded
};

using Attributes = std::vector<std::pair<std::string, std::string>>;  // qualified name -> value, in order

struct Error {
  int code = 0;  // expat's error code
  std::string message;
  int64_t line = 0;    // from 1
  int64_t column = 0;  // from 1
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Without namespace processing name is the name as written and the URI and
  // qualified name are empty; with it, name is the local name.
  virtual void StartElement(const std::string& /*name*/, const std::string& /*namespace_uri*/,
                            const std::string& /*qualified_name*/, const Attributes& /*attributes*/) {}
  virtual void Characters(const std::string& /*text*/) {}
  virtual void EndElement(const std::string& /*name*/, const std::string& /*namespace_uri*/,
                          const std::string& /*qualified_name*/) {}
  virtual void StartPrefixMapping(const std::string& /*prefix*/, const std::string& /*uri*/) {}
  virtual void EndPrefixMapping(const std::string& /*prefix*/) {}
  virtual void ParseError(const Error& /*error*/) {}
};

// Parses a whole document; false after a ParseError event.
bool Parse(const std::string& document, unsigned options, Handler& handler);

}  // namespace plat::xml
