/*
 * Splits a form upload body into its parts in one forward pass: a single position moves past the
 * opening delimiter, a part's header lines, its bytes and the delimiter after them. The result is
 * all or nothing, since a step that meets another shape returns none even when earlier parts were
 * already read.
 */
#include "testing/peers/http/multipart.h"

namespace peer_http {
namespace {

// The quoted value of key="..." in a header value.
std::optional<std::string> Quoted(const std::string& value, const std::string& key) {
  const std::string needle = key + "=\"";
  size_t at = value.find(needle);
  // The text name=" also occurs inside filename=", so a hit counts only at the very start or after
  // a blank or semicolon. In form-data; filename="K"; name="f" the first hit follows the e of
  // "file" and is passed over.
  while (at != std::string::npos && at > 0 && value[at - 1] != ' ' && value[at - 1] != ';') {
    at = value.find(needle, at + 1);
  }
  if (at == std::string::npos) return std::nullopt;
  size_t begin = at + needle.size();
  size_t end = value.find('"', begin);
  if (end == std::string::npos) return std::nullopt;
  return value.substr(begin, end - begin);
}

}  // namespace

std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0) return std::nullopt;
  std::vector<MultipartPart> parts;
  size_t pos = delimiter.size() + 2;
  for (;;) {
    MultipartPart part;
    bool named = false;
    // Header lines up to the empty one.
    for (;;) {
      size_t eol = body.find("\r\n", pos);
      if (eol == std::string::npos) return std::nullopt;
      std::string line = body.substr(pos, eol - pos);
      pos = eol + 2;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::string field = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (field == "Content-Disposition") {
        if (value.compare(0, 10, "form-data;") != 0) return std::nullopt;
        if (auto n = Quoted(value, "name")) {
          part.name = *n;
          named = true;
        }
        part.filename = Quoted(value, "filename");
      } else if (field == "Content-Type") {
        part.contentType = value;
      }
    }
    if (!named) return std::nullopt;
    // The line end before a delimiter belongs to the delimiter, so it is not part of the bytes;
    // line ends inside the content stay.
    size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) return std::nullopt;
    part.bytes = body.substr(pos, next - pos);
    parts.push_back(std::move(part));
    pos = next + 2 + delimiter.size();
    if (body.compare(pos, 2, "--") == 0) {
      // The closing delimiter ends the body; anything after it is refused.
      if (pos + 2 != body.size()) return std::nullopt;
      return parts;
    }
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
  }
}

}  // namespace peer_http
