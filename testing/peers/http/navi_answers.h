// The discovery side of the messaging service: answers to POST "/navi.xml",
// as XML texts built here (apart from any reader of the client), and a hook
// that answers by the token of the form body.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "testing/peers/http/http_peer.h"

namespace peer_http {

struct NaviAnswer {
  std::optional<int64_t> code = 200;
  std::optional<std::string> server;        // "host:port"
  std::optional<std::string> uploadServer;
  std::optional<std::string> locationJson;  // written with &quot; for the quotes
  std::optional<std::string> voipJson;
};

// <?xml ...?><navi><code>..</code><server>..</server>...</navi>, each element
// only when given, texts escaped for XML.
std::string NaviSuccessXml(const NaviAnswer& answer);
// <error><code>N</code></error>
std::string NaviErrorXml(int64_t code);
// Not well-formed: the same elements, spread over lines with blanks, JSON
// quotes as &quot;, with a bare "&" and no closing root tag.
std::string NaviMalformedXml(const NaviAnswer& answer);

// The token of an "application/x-www-form-urlencoded" body ("token=...&v=..."),
// percent-decoded ("+" is a blank); none when absent.
std::optional<std::string> FormValue(const std::string& body, const std::string& name);

// Answers POST "/navi.xml" with answerFor(token); other requests keep the
// answer the peer looked up.
void InstallNaviHook(HttpPeer& peer, std::function<Answer(const std::string& token)> answerFor);

}  // namespace peer_http
