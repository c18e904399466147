/*
 * Turns parser events into a JSON tree. Parse drives a Reader, whose stack_ starts at root_ and
 * whose top is the dictionary being filled: StartElement hangs a new dictionary under the top and
 * pushes it, Characters gathers text, and EndElement stores that text and pops. When Parse reports
 * success, root_ is handed out.
 */
#include "messaging/client/discovery/xml_reader.h"

#include <vector>

#include "platform/xml/xml.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  // Works on the half-open range from b to e; for blank or empty input they meet and the result is
  // empty.
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

class Reader : public plat::xml::Handler {
 public:
  Reader() { stack_.push_back(&root_); }

  void StartElement(const std::string& name, const std::string&, const std::string&,
                    const plat::xml::Attributes& attributes) override {
    nlohmann::json child = nlohmann::json::object();
    for (const auto& [k, v] : attributes) child[k] = v;
    nlohmann::json& top = *stack_.back();
    nlohmann::json* placed = nullptr;
    auto it = top.find(name);
    if (it == top.end()) {
      placed = &(top[name] = std::move(child));
    } else if (it->is_array()) {
      it->push_back(std::move(child));
      placed = &it->back();
    } else {
      // Second use of a name: {"a": X} becomes {"a": [X, Y]}, and a third one is appended by the
      // branch above.
      nlohmann::json list = nlohmann::json::array();
      list.push_back(std::move(*it));
      list.push_back(std::move(child));
      *it = std::move(list);
      placed = &it->back();
    }
    // Pointers on the stack stay valid: a dictionary only changes while it
    // is the top, and then only by adding children below it.
    stack_.push_back(placed);
  }

  // Appends, since one run of text may come in several calls.
  void Characters(const std::string& text) override { text_ += text; }

  void EndElement(const std::string&, const std::string&, const std::string&) override {
    // Text of blanks alone still counts as text and is stored as an empty string.
    if (!text_.empty()) {
      (*stack_.back())["text"] = Trim(text_);
      text_.clear();
    }
    // Keeps root_ at the bottom, so stack_.back() is valid at any event.
    if (stack_.size() > 1) stack_.pop_back();
  }

  void ParseError(const plat::xml::Error& error) override { error_ = error; }

  nlohmann::json root_ = nlohmann::json::object();
  std::vector<nlohmann::json*> stack_;
  std::string text_;
  plat::xml::Error error_;
};

}  // namespace

std::optional<nlohmann::json> TLXMLReader::dictionaryForXMLData(const std::string& data, unsigned options) {
  Reader reader;
  if (!plat::xml::Parse(data, options, reader)) return std::nullopt;
  // The explicit move matters: returning a member of a local would otherwise copy the tree.
  return std::move(reader.root_);
}
