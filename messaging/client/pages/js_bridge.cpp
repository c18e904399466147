/*
 * Carries calls from a page's script to native code and sends the answers back as script. The view
 * is its own navigation delegate: it cancels each bridge navigation, uses the id in the URL to
 * fetch the parked arguments from the page, translates them and hands them to the bridge delegate.
 * Other navigations and the load events are passed on to that delegate. The token handlers reply
 * through a weakly held screen delegate; the enabling one consults the stored consent, then the
 * data source, then the user, before it uploads the user's details and returns a token.
 * Asynchronous replies return to the main queue and are dropped if their target has gone.
 */
#include "messaging/client/pages/js_bridge.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "messaging/client/extension/internal_client.h"
#include "messaging/client/model/json_text.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/codec.h"
#include "platform/foundation/user_defaults.h"
#include "platform/graphics/image.h"

namespace {

using nlohmann::json;

// Says that the user does not agree. It goes out with code -1 only when a stored decision refuses
// the request; a refusal made just now gets the bare error status.
constexpr char kRefusedMessage[] = "用户不同意";

json Status(const char* status) { return json{{"status", status}}; }

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
// non-ASCII text can be where char is signed.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The page script sends each plain value as text, so 42 arrives as "42" with type "number" and
// normally takes the strtod path. Both paths yield a double.
std::optional<json> TranslateNumber(const json& value) {
  if (value.is_number()) return json(value.get<double>());
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // strtod would skip leading white space by itself, so " 5" has to be turned away beforehand.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The whole text must be consumed and the result finite: "12px" stops early, "1e999" sets
  // ERANGE, and "NaN" parses but is not finite.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return json(d);
}

std::optional<json> TranslateBoolean(const json& value) {
  if (value.is_boolean()) return value;
  // A number counts as true unless it is zero; texts are matched without regard to case, so "YES"
  // is true, while "2" or an empty text gives none.
  if (value.is_number()) return json(value.get<double>() != 0);
  if (!value.is_string()) return std::nullopt;
  const std::string text = Lower(value.get<std::string>());
  if (text == "true" || text == "yes" || text == "1") return json(true);
  if (text == "false" || text == "no" || text == "0") return json(false);
  return std::nullopt;
}

// Pages send canvas exports: no side above this is decoded.
constexpr uint32_t kMaxPageImageSide = 4096;

// Needs at + 3 to lie inside b. The step through uint8_t prevents sign extension of bytes above
// 0x7F; the bytes 00 00 01 00 give 256.
uint32_t BigEndian32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

// An image: the decoded PNG bytes, kept only when they hold a picture.
std::optional<json> TranslateImage(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = TLJSBridgeWebView::dataWithBase64EncodedString(value.get<std::string>());
  // The signature, then the header chunk's width and height.
  if (!bytes || bytes->size() < 24 || bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  // A PNG has 8 signature bytes, then the header chunk's 4-byte length and 4-byte type, so width
  // starts at 16 and height at 20, ending at the 24 bytes required above. Checking the sides
  // before decoding keeps a small file from claiming a huge picture.
  const uint32_t width = BigEndian32(*bytes, 16), height = BigEndian32(*bytes, 20);
  if (width == 0 || height == 0 || width > kMaxPageImageSide || height > kMaxPageImageSide) return std::nullopt;
  plat::graphics::Image picture;
  // The decoded picture serves only as proof that the bytes are an image; the caller receives the
  // PNG bytes themselves.
  if (!plat::graphics::DecodeImage(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), &picture)) {
    return std::nullopt;
  }
  return json::binary(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

void AppendEscape(std::string& out, unsigned code) {
  // Backslash, "u", four hex digits and the terminator take 7 bytes, so code must not exceed
  // 0xFFFF.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", code);
  out += buf;
}

}  // namespace

// --- the view ---

TLJSBridgeWebView::TLJSBridgeWebView(const plat::ui::Rect& frame) : plat::ui::WebView(frame) {}

std::shared_ptr<TLJSBridgeWebView> TLJSBridgeWebView::Create(const plat::ui::Rect& frame) {
  auto view = plat::ui::View::Make<TLJSBridgeWebView>(frame);
  // Done here rather than in the constructor because the delegate must be a shared pointer to the
  // view, and none exists until Make returns.
  view->SetDelegate(std::static_pointer_cast<plat::ui::WebViewDelegate>(view));
  return view;
}

// Compares the 11 characters of the scheme without regard to case, more loosely than
// getJSNotificationId. A URL that passes here but fails there is refused instead of being loaded
// as an ordinary page.
bool TLJSBridgeWebView::isBridgeURL(const std::string& url) { return Lower(url.substr(0, 11)) == "tljsbridge:"; }

std::optional<std::string> TLJSBridgeWebView::getJSNotificationId(const std::string& url) {
  const std::string prefix = kBridgePrefix;
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string id = url.substr(prefix.size());
  if (id.empty() || id.size() > kMaxNotificationIdDigits) return std::nullopt;
  // The id is later pasted unquoted into script text, so nothing but digits may pass.
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return id;
}

std::optional<std::string> TLJSBridgeWebView::dataWithBase64EncodedString(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '=' || std::isspace(c)) continue;
    if (!(std::isalnum(c) || c == '+' || c == '/')) return std::nullopt;
    kept += static_cast<char>(c);
  }
  if (kept.empty()) return std::string();
  // Four characters carry three bytes, so one left over holds just 6 bits, less than a byte. Two
  // or three left over are padded again below: 6 characters become 8.
  if (kept.size() % 4 == 1) return std::nullopt;
  while (kept.size() % 4 != 0) kept += '=';
  return plat::foundation::Base64Decode(kept);
}

// Recurses through arrays, with depth counting the arrays around the member. Unknown types and
// values that do not fit their type give none, which callers take as "leave it out".
std::optional<json> TLJSBridgeWebView::translateObject(const json& member, int depth) {
  if (!member.is_object()) return std::nullopt;
  auto v = member.find("value");
  auto t = member.find("type");
  if (v == member.end() || t == member.end() || !t->is_string()) return std::nullopt;
  const std::string& type = t->get_ref<const std::string&>();
  if (type == "string") {
    if (!v->is_string()) return std::nullopt;
    return *v;
  }
  if (type == "number") return TranslateNumber(*v);
  if (type == "boolean") return TranslateBoolean(*v);
  if (type == "image") return TranslateImage(*v);
  if (type == "array") {
    // Top-level members have depth 0, so arrays are accepted at depths 0 to 14 and their elements
    // reach depth 15 at most.
    if (!v->is_object() || depth + 1 >= kMaxArrayDepth) return std::nullopt;
    json array = json::array();
    // Looks elements up by index because the JSON object iterates in key order, where "obj10"
    // comes before "obj2".
    for (size_t i = 0; i < v->size(); ++i) {
      auto element = v->find("obj" + std::to_string(i));
      // Missing or untranslatable elements leave no gap: if "obj1" fails, "obj2" ends up at index
      // 1.
      if (element == v->end()) continue;
      if (auto translated = translateObject(*element, depth + 1)) array.push_back(std::move(*translated));
    }
    return array;
  }
  return std::nullopt;
}

json TLJSBridgeWebView::translateDictionary(const json& dictionary) {
  json out = json::object();
  if (!dictionary.is_object()) return out;
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
    if (auto translated = translateObject(it.value())) out[it.key()] = std::move(*translated);
  }
  return out;
}

std::string TLJSBridgeWebView::javaScriptStringLiteral(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Doubling the backslash lets escapes inside the JSON text survive the script's own
      // unescaping, so the page gets the JSON exactly as dumped.
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      // Escaping the angle brackets keeps "</script>" from appearing in the output; the script
      // engine turns them back into the same characters.
      case '<': AppendEscape(out, '<'); continue;
      case '>': AppendEscape(out, '>'); continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, c);
      continue;
    }
    // U+2028 and U+2029 end a line in older script engines.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      AppendEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      // Both characters are three bytes in UTF-8; the loop's own step covers the first, this the
      // other two.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += "'";
  return out;
}

// callbackId is inserted without quotes, so it must be digits, as getJSNotificationId returns
// them. With id 7, an empty result and doDelete set, the script is
// TLJSBridge_retResultForObjectWithId(7,1,''). The 1 makes the page forget the call, so a later
// answer to the same id is ignored.
std::string TLJSBridgeWebView::resultScript(const std::string& callbackId, const json& result, bool doDelete) {
  const std::string literal =
      result.is_null() || result.empty() ? std::string("''") : javaScriptStringLiteral(tljson::Dump(result));
  return "TLJSBridge_retResultForObjectWithId(" + callbackId + "," + (doDelete ? "1" : "0") + "," + literal + ")";
}

void TLJSBridgeWebView::sendResultEventWithCallbackId(const std::string& callbackId, const json& result,
                                                      bool doDelete) {
  // The result may hold a token: the log line names its size only.
  std::fprintf(stderr, "TLJSBridge_retResultForObjectWithId(%s,%d,<%zu bytes>)\n", callbackId.c_str(),
               doDelete ? 1 : 0, result.empty() ? size_t{0} : tljson::Dump(result).size());
  // The queued block may run after the view is gone, so it holds a weak pointer and then does
  // nothing.
  std::weak_ptr<plat::ui::View> weak = weak_from_this();
  const std::string script = resultScript(callbackId, result, doDelete);
  plat::dispatch::Main()->Async([weak, script] {
    if (auto view = std::static_pointer_cast<TLJSBridgeWebView>(weak.lock())) {
      view->StringByEvaluatingJavaScriptFromString(script);
    }
  });
}

bool TLJSBridgeWebView::ShouldStartLoadWithRequest(plat::ui::WebView&, const plat::url::Request& request,
                                                   plat::ui::WebViewNavigationType type) {
  auto bridge = delegate();
  if (!isBridgeURL(request.url)) return bridge ? bridge->ShouldStartLoadWithRequest(*this, request, type) : true;
  auto id = getJSNotificationId(request.url);
  if (!id) {
    std::fprintf(stderr, "TLJSBridgeWebView: refused a bridge URL without a valid call id\n");
    return false;
  }
  // Reading also clears the page's slot, so a second navigation with the same id yields "{}" and
  // an empty dictionary.
  const std::string text = StringByEvaluatingJavaScriptFromString("TLJSBridge_getJsonStringForObjectWithId(" + *id + ")");
  auto parsed = tljson::ParseObject(text);
  json dictionary = parsed ? translateDictionary(*parsed) : json::object();
  if (bridge) bridge->didReceiveJSNotificationWithDictionary(*this, dictionary, *id);
  // A bridge URL is a signal and not a place to go, so the navigation is cancelled even when no
  // delegate took the call.
  return false;
}

void TLJSBridgeWebView::DidStartLoad(plat::ui::WebView&) {
  if (auto d = delegate()) d->DidStartLoad(*this);
}
void TLJSBridgeWebView::DidFinishLoad(plat::ui::WebView&) {
  if (auto d = delegate()) d->DidFinishLoad(*this);
}
void TLJSBridgeWebView::DidFailLoadWithError(plat::ui::WebView&, const plat::url::Error& error) {
  if (auto d = delegate()) d->DidFailLoadWithError(*this, error);
}

// --- handlers ---

void TLJSPublicServiceDisableHandler::getToken(const std::string& callbackId) {
  if (auto d = delegate_.lock()) d->sendResultEventWithCallbackId(callbackId, Status("error"), true);
}

std::string TLJSPublicServiceEnableHandler::originOfURL(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  const size_t end = url.find_first_of("/?#", scheme + 3);
  std::string authority = url.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
  // User information is no part of the origin.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return "";
  return Lower(url.substr(0, scheme)) + "://" + Lower(authority);
}

std::string TLJSPublicServiceEnableHandler::authorizationKey(uint64_t type, const std::string& serviceId,
                                                             const std::string& origin) {
  return std::to_string(type) + serviceId + " " + origin;
}

void TLJSPublicServiceEnableHandler::storeDecision(const std::string& key, int decision) {
  auto& defaults = plat::foundation::UserDefaults::Standard();
  // The whole dictionary is read, changed and written back so that decisions under other keys
  // survive; a stored value of another kind is replaced by a fresh dictionary.
  json dict = defaults.GetObject(kAuthDictKey);
  if (!dict.is_object()) dict = json::object();
  dict[key] = decision;
  defaults.SetObject(kAuthDictKey, dict);
}

void TLJSPublicServiceEnableHandler::getToken(const std::string& callbackId) {
  auto d = delegate_.lock();
  if (!d) return;
  const std::string serviceId = d->getPublicServiceId();
  if (serviceId.empty() || origin_.empty()) {
    d->sendResultEventWithCallbackId(callbackId, Status("error"), true);
    return;
  }
  const std::string key = authorizationKey(d->getPublicServiceType(), serviceId, origin_);
  json dict = plat::foundation::UserDefaults::Standard().GetObject(kAuthDictKey);
  auto stored = dict.is_object() ? dict.find(key) : dict.end();
  if (dict.is_object() && stored != dict.end()) {
    // Only 1 grants. Any other stored value counts as a refusal and is answered without asking the
    // user again.
    if (stored->is_number() && stored->get<double>() == 1) {
      grant(callbackId);
    } else {
      d->sendResultEventWithCallbackId(
          callbackId, json{{"status", "error"}, {"data", {{"code", -1}, {"msg", kRefusedMessage}}}}, true);
    }
    return;
  }
  auto source = TLIMInternalClient::sharedTLIMInternalClient().publicServiceDataSource();
  if (!source) {
    d->sendResultEventWithCallbackId(callbackId, Status("error"), true);
    return;
  }
  // A source that does not take the question is treated as needing no consent, and nothing is
  // stored.
  if (!source->respondsToIsNeedAuthorization()) {
    grant(callbackId);
    return;
  }
  // The reply may come after this handler is destroyed, so the callback captures copies and a weak
  // delegate instead of this, and builds a new handler from them.
  std::weak_ptr<TLPublicServiceWebViewDelegate> weak = delegate_;
  const TLJSBridgeConfig config = config_;
  const std::string origin = origin_;
  source->isNeedAuthorizationForPublicServiceType(
      static_cast<uint32_t>(d->getPublicServiceType()), serviceId, d->getPublicServiceName(),
      [weak, config, origin, key, callbackId](bool needed) {
        plat::dispatch::Main()->Async([weak, config, origin, key, callbackId, needed] {
          auto delegate = weak.lock();
          if (!delegate) return;
          auto handler = std::make_shared<TLJSPublicServiceEnableHandler>(weak, config, origin);
          if (!needed) {
            handler->grant(callbackId);
            return;
          }
          delegate->presentAuthorizationViewControllerWithResult([handler, weak, key, callbackId](bool confirmed) {
            // Stored before the answer goes out, so the next request for this key finds the
            // decision. The "not needed" branch above stores nothing, and the source is asked
            // again next time.
            handler->storeDecision(key, confirmed ? 1 : 2);
            if (confirmed) {
              handler->grant(callbackId);
            } else if (auto dl = weak.lock()) {
              dl->sendResultEventWithCallbackId(callbackId, Status("error"), true);
            }
          });
        });
      });
}

// Expects consent to be settled by the caller. It fetches the user's details, uploads their JSON
// and answers with the token; a failed step answers with the error status, and a vanished delegate
// gets no answer.
void TLJSPublicServiceEnableHandler::grant(const std::string& callbackId) {
  auto d = delegate_.lock();
  if (!d) return;
  auto source = TLIMInternalClient::sharedTLIMInternalClient().publicServiceDataSource();
  if (!source) {
    d->sendResultEventWithCallbackId(callbackId, Status("error"), true);
    return;
  }
  // Type and id without the origin, such as "1abc": the upload is named for the service, not for
  // the page's site.
  const std::string name = std::to_string(d->getPublicServiceType()) + d->getPublicServiceId();
  std::weak_ptr<TLPublicServiceWebViewDelegate> weak = delegate_;
  source->getCurrentUserDetailInfoWithCompletion([weak, name, callbackId](std::shared_ptr<TLDetailUserInfo> detail) {
    // Shared by the outcomes below, so each reply hops to the main queue and checks that the
    // delegate still exists, whichever thread the callbacks use.
    auto answer = [weak, callbackId](json result) {
      plat::dispatch::Main()->Async([weak, callbackId, result] {
        if (auto dl = weak.lock()) dl->sendResultEventWithCallbackId(callbackId, result, true);
      });
    };
    if (!detail) {
      answer(Status("error"));
      return;
    }
    TLIMInternalClient::sharedTLIMInternalClient().uploadUserInfoWithName(
        name, detail->jsonString(),
        [answer](const std::string& token) {
          answer(json{{"status", "success"}, {"data", {{"token", token}}}});
        },
        [answer](int32_t, const std::string&) { answer(Status("error")); });
  });
}
