// The platform's event-driven XML reader: the first byte picks the options,
// the rest is the document. Element events must nest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/xml/xml.h"

namespace {

// Keeps a stack of open elements: a start pushes its three names, and an end must match the top
// before it is popped.
class Checker : public plat::xml::Handler {
 public:
  std::vector<std::string> open;
  size_t text = 0;
  void StartElement(const std::string& name, const std::string& uri, const std::string& qname,
                    const plat::xml::Attributes& attrs) override {
    // The \x01 separator keeps the joined names apart: "a" with "bc" differs from "ab" with "c".
    open.push_back(name + '\x01' + uri + '\x01' + qname);
    // Summing the lengths touches every attribute the reader hands over.
    for (auto& a : attrs) text += a.first.size() + a.second.size();
  }
  void Characters(const std::string& t) override { text += t.size(); }
  void EndElement(const std::string& name, const std::string& uri, const std::string& qname) override {
    if (open.empty() || open.back() != name + '\x01' + uri + '\x01' + qname) __builtin_trap();
    open.pop_back();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The options byte must exist; one byte alone gives an empty document.
  if (size == 0 || size > (1u << 20)) return 0;
  unsigned options = data[0] & 7u;
  std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);
  Checker c;
  bool ok = plat::xml::Parse(doc, options, c);
  // Only a successful parse must have closed everything; a failed one may stop inside an element.
  if (ok && !c.open.empty()) __builtin_trap();
  return 0;
}
