// XML as nested dictionaries over the platform's event parser: each element
// a dictionary of its attributes, children under their names (a repeated name
// becomes an array), the element's text under "text".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class TLXMLReader {
 public:
  enum Options : unsigned {
    kProcessNamespaces = 1,
    kReportNamespacePrefixes = 2,
    kResolveExternalEntities = 4,  // accepted; the platform parser never loads an entity
  };

  // The root dictionary, or none when the text is no well-formed XML. The
  // parser's error stays inside the reader.
  static std::optional<nlohmann::json> dictionaryForXMLData(const std::string& data, unsigned options = 0);
  static std::optional<nlohmann::json> dictionaryForXMLString(const std::string& text, unsigned options = 0) {
    return dictionaryForXMLData(text, options);
  }
};
