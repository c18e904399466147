/*
 * Builds the discovery answers as plain text and reads the form body that asks for them. The
 * success and the malformed answer share one element writer and differ in what surrounds it, so
 * both escape their texts alike. The hook ties the two sides together: it takes the token out of a
 * request and lets the caller's function supply the whole answer.
 */
#include "testing/peers/http/navi_answers.h"

namespace peer_http {

namespace {

// Works one character at a time on the input, so the ampersand of an entity just written is not
// escaped again.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + Escape(text) + "</" + name + ">";
}

// Puts sep before each element given, in a fixed order. A default NaviAnswer still yields a code
// element, as code starts at 200.
std::string Body(const NaviAnswer& a, const std::string& sep) {
  std::string out;
  if (a.code) out += sep + Element("code", std::to_string(*a.code));
  if (a.server) out += sep + Element("server", *a.server);
  if (a.uploadServer) out += sep + Element("uploadServer", *a.uploadServer);
  if (a.locationJson) out += sep + Element("location", *a.locationJson);
  if (a.voipJson) out += sep + Element("voipCallInfo", *a.voipJson);
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string NaviSuccessXml(const NaviAnswer& answer) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<navi>" + Body(answer, "") + "</navi>\n";
}

std::string NaviErrorXml(int64_t code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error><code>" + std::to_string(code) + "</code></error>\n";
}

std::string NaviMalformedXml(const NaviAnswer& answer) {
  return "<?xml version=\"1.0\"?>\r\n<navi>\r\n  <note>a & b</note>" + Body(answer, "\r\n\t ") + "\r\n";
}

std::optional<std::string> FormValue(const std::string& body, const std::string& name) {
  size_t b = 0;
  // The bound includes body.size(), so an empty last pair is looked at too; b then moves past the
  // end and the loop stops.
  while (b <= body.size()) {
    size_t e = body.find('&', b);
    if (e == std::string::npos) e = body.size();
    std::string pair = body.substr(b, e - b);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) {
      std::string out;
      for (size_t i = eq + 1; i < pair.size(); ++i) {
        if (pair[i] == '+') {
          out += ' ';
        } else if (pair[i] == '%' && i + 2 < pair.size() && Hex(pair[i + 1]) >= 0 && Hex(pair[i + 2]) >= 0) {
          // For %2F this gives 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits
          // after it is copied as it stands.
          out += static_cast<char>(Hex(pair[i + 1]) * 16 + Hex(pair[i + 2]));
          i += 2;
        } else {
          out += pair[i];
        }
      }
      return out;
    }
    b = e + 1;
  }
  return std::nullopt;
}

void InstallNaviHook(HttpPeer& peer, std::function<Answer(const std::string& token)> answerFor) {
  peer.SetHook([answerFor = std::move(answerFor)](const Request& req, Answer& answer) {
    if (req.method != "POST" || req.path != "/navi.xml") return;
    // Replaces the looked-up answer entirely; a body without a token reaches answerFor as an empty
    // string.
    answer = answerFor(FormValue(req.body, "token").value_or(""));
  });
}

}  // namespace peer_http
