// The page side of the bridge is outside input: a navigation URL (is it a
// call, and which), the call's JSON with nested "obj%d" arrays and images,
// Base64, and the answer script built from what the page sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/pages/js_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzin::Cursor in(data, size);
  const size_t urlLength = in.Byte();
  const std::string url = in.Take(urlLength);
  const std::string rest = in.Take(in.RestSize());
  (void)TLJSBridgeWebView::isBridgeURL(url);
  if (auto id = TLJSBridgeWebView::getJSNotificationId(url)) {
    if (id->empty() || id->size() > TLJSBridgeWebView::kMaxNotificationIdDigits) __builtin_trap();
    for (char c : *id) {
      if (c < '0' || c > '9') __builtin_trap();
    }
  }
  (void)TLJSBridgeWebView::dataWithBase64EncodedString(rest);
  auto parsed = tljson::ParseObject(rest);
  nlohmann::json dictionary = parsed ? TLJSBridgeWebView::translateDictionary(*parsed) : nlohmann::json::object();
  // The answer never leaves its string literal.
  const std::string script = TLJSBridgeWebView::resultScript("1", {{"echo", tljson::Dump(dictionary)}}, true);
  for (char c : script) {
    if (c == '\n' || c == '\r' || c == '<') __builtin_trap();
  }
  return 0;
}
