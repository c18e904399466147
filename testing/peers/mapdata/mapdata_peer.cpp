/*
 * Turns incoming HTTP requests into routed, signature-checked service calls and builds the framed
 * answers that carry serialized messages. Services register handlers with Route, RouteAt and
 * RoutePath, or fixed answers with Serve and ServeFramed. The HTTP server's hook then passes each
 * request to Handle, which unwraps proxy requests, checks a signature if there is one, picks a
 * handler, records the request and tells the listener. Routes, listener and recorded requests
 * share one mutex, which is not held while a handler or the listener runs.
 */
#include "testing/peers/mapdata/mapdata_peer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/settings/settings.h"

namespace peer_mapdata {

namespace {

// The value the services and the kit share unless the setting says otherwise.
constexpr char kDefaultServiceKey[] = "5f0a3c9e81b24d67a9e0c3f1d8b27a46";

// Splits at "&", then at the first "=" of each part, so a value may itself contain "=". Parts
// without "=" are dropped. Names and values stay percent-encoded, which SignQuery relies on;
// Handle decodes the values itself.
std::vector<std::pair<std::string, std::string>> SplitQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = 0;
  // The last part sets at to size + 1, which ends the loop; at == size is still a valid start for
  // substr and gives an empty part.
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(at, amp - at);
    const size_t eq = part.find('=');
    if (eq != std::string::npos) pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    at = amp + 1;
  }
  return pairs;
}

void SplitTarget(const std::string& target, std::string* path, std::string* query) {
  std::string t = target;
  // An absolute URL keeps only its path and query.
  const size_t scheme = t.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = t.find('/', scheme + 3);
    t = slash == std::string::npos ? "/" : t.substr(slash);
  }
  const size_t q = t.find('?');
  *path = q == std::string::npos ? t : t.substr(0, q);
  *query = q == std::string::npos ? "" : t.substr(q + 1);
}

}  // namespace

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Decodes "%" followed by two hex digits; a cut-off or malformed escape such as "%4z" is copied
// unchanged. "+" stays "+", not a space.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex = text.substr(i + 1, 2);
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Signs the still-encoded pairs in name order, with the key appended directly behind the last
// value. "b=2&rg_x=1&a=1" is hashed as "a=1&b=2" plus the key: names starting with "rg_" do not
// count.
std::string SignQuery(const std::string& query, const std::string& key) {
  auto pairs = SplitQuery(query);
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.rfind("rg_", 0) == 0; }),
              pairs.end());
  // The stable sort keeps repeated names in their query order, so the hashed text depends on that
  // order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) text += "&";
    text += pairs[i].first + "=" + pairs[i].second;
  }
  return Md5Hex(text + key);
}

std::string ServiceSignKey() { return plat::settings::GetString("mapkit.url_sign_key", kDefaultServiceKey); }

bool CheckSignedQuery(const std::string& text) {
  std::string query = text;
  // A client's range-in-URL option appends "&Range=..." after signing.
  const size_t range = query.rfind("&Range=");
  // Cuts the range off only when it follows the sign; a "Range" before the sign belongs to the
  // signed text and stays.
  if (range != std::string::npos && range > query.rfind("&sign=")) query.resize(range);
  const size_t at = query.rfind("&sign=");
  if (at == std::string::npos) return false;
  const std::string sign = query.substr(at + 6);
  // The sign must be the last parameter: whatever else follows it makes the text longer than the
  // 32 hex digits of an MD5.
  return sign.size() == 32 && SignQuery(query.substr(0, at), ServiceSignKey()) == sign;
}

// Lays out a 4-byte head length, the serialized head, then the payloads back to back. Offsets
// count from the start of the body, not of the answer: payloads of 10 and 5 bytes get offsets 0
// and 10. The head's md5 covers the body alone.
std::string FrameAnswer(const RecordSchema& schema, const std::vector<std::pair<std::string, std::string>>& messages) {
  std::string body;
  auto head = schema.New("RepHead");
  Msg h(head.get());
  for (const auto& m : messages) {
    Msg e = h.AddSub("messagehead");
    e.Set("offset", static_cast<int32_t>(body.size()));
    e.Set("length", static_cast<int32_t>(m.second.size()));
    e.Set("name", m.first);
    body += m.second;
  }
  h.Set("md5", Md5Hex(body));
  const std::string headBytes = h.Serialize();
  const uint32_t n = static_cast<uint32_t>(headBytes.size());
  std::string out;
  // The length goes out most significant byte first: 300 is written as 00 00 01 2C.
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  return out + headBytes + body;
}

std::string ResultBytes(const RecordSchema& schema, int type, int error) {
  auto m = schema.New("ResultMessage");
  Msg(m.get()).Set("type", static_cast<int32_t>(type)).Set("error", static_cast<int32_t>(error));
  return Msg(m.get()).Serialize();
}

MapDataPeer::MapDataPeer() : schema_(std::make_unique<RecordSchema>()) {
  http_.SetHook([this](const peer_http::Request& req, peer_http::Answer& a) { Handle(req, a); });
}

// The hook holds this, so the server is stopped before the members go. After an explicit Stop this
// is a second call, which http_ has to accept.
MapDataPeer::~MapDataPeer() { Stop(); }

bool MapDataPeer::Start(int port) { return http_.Start(port); }

void MapDataPeer::OnRequest(std::function<void(const ServiceRequest&)> listener) {
  std::lock_guard<std::mutex> g(mu_);
  listener_ = std::move(listener);
}
void MapDataPeer::Stop() { http_.Stop(); }

std::string MapDataPeer::Root() const { return "http://127.0.0.1:" + std::to_string(http_.Port()); }

void MapDataPeer::Route(const std::string& qt, Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  routes_[qt] = std::move(handler);
}

void MapDataPeer::RouteAt(const std::string& path, const std::string& qt, Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  pathKindRoutes_[{path, qt}] = std::move(handler);
}

void MapDataPeer::RoutePath(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  pathRoutes_[path] = std::move(handler);
}

// The handler keeps its own copy of the answer, so later changes to the caller's object have no
// effect.
void MapDataPeer::Serve(const std::string& qt, const peer_http::Answer& answer) {
  Route(qt, [answer](const ServiceRequest&, peer_http::Answer& a) { a = answer; });
}

// Puts a "Result" message ahead of the payloads. The frame is built once, here, and repeated for
// each request of this kind.
void MapDataPeer::ServeFramed(const std::string& qt, int type, int error,
                              const std::vector<std::pair<std::string, std::string>>& payloads) {
  std::vector<std::pair<std::string, std::string>> messages;
  messages.emplace_back("Result", ResultBytes(*schema_, type, error));
  messages.insert(messages.end(), payloads.begin(), payloads.end());
  peer_http::Answer a;
  a.body = FrameAnswer(*schema_, messages);
  Serve(qt, a);
}

std::vector<ServiceRequest> MapDataPeer::Requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

void MapDataPeer::Handle(const peer_http::Request& req, peer_http::Answer& answer) {
  ServiceRequest s;
  s.http = req;
  std::string target = req.target;
  // Unwraps nested proxy requests until the target is no longer one. Each level removes one layer
  // of percent-encoding, and the inner url is always shorter than the target that held it, so the
  // loop ends.
  for (;;) {
    SplitTarget(target, &s.path, &s.query);
    std::map<std::string, std::string> params;
    // emplace keeps the first value of a repeated name.
    for (const auto& p : SplitQuery(s.query)) params.emplace(p.first, PercentDecode(p.second));
    // Copied before the lookups below, because operator[] on params adds empty entries for missing
    // names.
    s.params = params;
    const bool proxy = s.path == "/" && params["qt"] == "rg" && params["mmproxyver"] == "1" && !params["url"].empty();
    if (!proxy) break;
    // rc comes from the outermost proxy request; deeper levels only raise the count.
    if (s.proxyLevels++ == 0) s.rc = params["rc"];
    target = params["url"];
  }
  s.url = s.path + (s.query.empty() ? "" : "?" + s.query);
  s.qt = s.params.count("qt") ? s.params["qt"] : "";
  s.signedQuery = s.query.find("&sign=") != std::string::npos;
  // Checks the innermost query as it was sent, before its values are decoded. The signature of an
  // outer proxy query is not looked at.
  s.signatureValid = s.signedQuery && CheckSignedQuery(s.query);

  answer = peer_http::Answer();
  Handler handler;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The most specific route wins: path with qt, then qt alone. Path routes apply only when qt is
    // empty, an exact path before a prefix; among several matching prefixes the first one iterated
    // wins, not the longest.
    auto at = pathKindRoutes_.find({s.path, s.qt});
    if (at != pathKindRoutes_.end()) handler = at->second;
    auto it = routes_.find(s.qt);
    if (!handler && it != routes_.end()) handler = it->second;
    auto byPath = pathRoutes_.find(s.path);
    if (!handler && s.qt.empty() && byPath != pathRoutes_.end()) handler = byPath->second;
    // A path route ending in "/" (not the root) also takes the paths below it.
    for (auto& [prefix, h] : pathRoutes_)
      if (!handler && s.qt.empty() && prefix.size() > 1 && prefix.back() == '/' &&
          s.path.compare(0, prefix.size(), prefix) == 0)
        handler = h;
  }
  // A bad signature is answered before a missing route, so it gives 403 even for an unknown qt. A
  // query without a sign goes on to its handler.
  if (s.signedQuery && !s.signatureValid) {
    answer.status = 403;
    answer.reason = "Forbidden";
    answer.body = "bad sign";
  } else if (!handler) {
    answer.status = 404;
    answer.reason = "Not Found";
    answer.body = "unknown qt";
  } else {
    // Runs on a copy of the handler with the mutex released, so it may register routes or call
    // Requests() without deadlock. The current request is not in that list yet.
    handler(s, answer);
  }
  s.status = answer.status;
  std::function<void(const ServiceRequest&)> listener;
  {
    std::lock_guard<std::mutex> g(mu_);
    listener = listener_;
    // Stored after the handler so the record carries the final status, and before the listener
    // runs, so the listener already finds it in Requests().
    requests_.push_back(s);
  }
  if (listener) listener(s);
}

}  // namespace peer_mapdata
