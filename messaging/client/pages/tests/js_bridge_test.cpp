// The bridge web view on its own: which navigations are calls, how a call's
// JSON becomes native values, Base64, and the answer script.
#include <gtest/gtest.h>

#include "messaging/client/model/json_text.h"
#include "messaging/client/pages/js_bridge.h"
#include "messaging/client/pages/tests/js_literal.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/codec.h"
#include "platform/graphics/image.h"
#include "testing/support/test_support.h"

namespace bridge_test {

using nlohmann::json;

// Writes the callbacks into one ordered log, so a test can compare page loads and bridge calls as
// a single sequence. A navigation that the bridge takes as a call is expected to leave no "should"
// entry.
struct Calls : TLJSBridgeWebViewDelegate {
  bool ShouldStartLoadWithRequest(plat::ui::WebView&, const plat::url::Request& r,
                                  plat::ui::WebViewNavigationType) override {
    log.push_back("should " + r.url);
    return true;
  }
  void didReceiveJSNotificationWithDictionary(TLJSBridgeWebView&, const json& d, const std::string& id) override {
    log.push_back("call " + id + " " + d.dump());
  }
  void DidStartLoad(plat::ui::WebView&) override { log.push_back("start"); }
  std::vector<std::string> log;
};

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    web = TLJSBridgeWebView::Create(plat::ui::Rect(0, 0, 320, 480));
    web->setDelegate(calls);
    web->SetFetchesPages(false);
  }
  std::shared_ptr<TLJSBridgeWebView> web;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
};

// Seven navigations go in and three log entries come out: the plain page, call 7 and call 8. The
// rest carry the call scheme but are malformed, and are dropped without a load or a log entry.
TEST_F(Bridge, OnlyWellFormedCallsAreReadAndNoCallEverLoads) {
  web->SetScriptHandler([](const std::string& script) -> std::string {
    if (script == "TLJSBridge_getJsonStringForObjectWithId(7)") {
      return R"({"task":{"value":"getToken","type":"string"}})";
    }
    // Unreadable JSON does not cancel the call: it is still delivered under id 8, with an empty
    // object.
    if (script == "TLJSBridge_getJsonStringForObjectWithId(8)") return "{not json";
    return "";
  });
  web->InjectNavigation("https://news.example/a");
  web->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=7");
  // The id ends up inside the text of an evaluated script, so one that goes on after its digits
  // must be refused before it gets there.
  web->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=7);x(");
  web->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=");
  web->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=1234567890");
  web->InjectNavigation("TLJSBRIDGE://other");
  web->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=8");
  EXPECT_EQ(calls->log, (std::vector<std::string>{"should https://news.example/a", R"(call 7 {"task":"getToken"})",
                                                  "call 8 {}"}));
  // Two evaluations in all: a refused id is not even looked up in the page.
  EXPECT_EQ(web->evaluatedScripts(), (std::vector<std::string>{"TLJSBridge_getJsonStringForObjectWithId(7)",
                                                               "TLJSBridge_getJsonStringForObjectWithId(8)"}));
  EXPECT_EQ(web->mainDocumentURL(), "https://news.example/a");
}

TEST(BridgeTranslation, EveryTypeAndWhatIsLeftOut) {
  std::vector<uint8_t> png;
  plat::graphics::Image picture;
  picture.width = 2;
  picture.height = 1;
  picture.rgba = {255, 0, 0, 255, 0, 0, 255, 255};
  ASSERT_TRUE(plat::graphics::EncodePng(picture, &png));
  const std::string png64 = plat::foundation::Base64Encode(std::string(png.begin(), png.end()));

  // The page's nested array: element 1 is missing, element 3 cannot be read.
  json nested = {{"obj0", {{"value", "a"}, {"type", "string"}}},
                 {"obj2", {{"value", {{"obj0", {{"value", "1.5"}, {"type", "number"}}}}}, {"type", "array"}}},
                 {"obj3", {{"value", "x"}, {"type", "number"}}}};
  struct Row {
    std::string name;
    json member;
    // Unset means that the member is expected to be missing from the result, not present as null.
    std::optional<json> out;
  };
  const std::vector<Row> rows = {
      {"string", {{"value", "hi"}, {"type", "string"}}, json("hi")},
      {"two strings", {{"value", {{"obj0", {{"value", "a"}, {"type", "string"}}}, {"obj1", {{"value", "b"}, {"type", "string"}}}}},
                       {"type", "array"}}, json{"a", "b"}},
      {"number", {{"value", "3.25"}, {"type", "number"}}, json(3.25)},
      {"number not a number", {{"value", "3x"}, {"type", "number"}}, std::nullopt},
      {"boolean", {{"value", "true"}, {"type", "boolean"}}, json(true)},
      {"boolean false", {{"value", "false"}, {"type", "boolean"}}, json(false)},
      {"boolean unreadable", {{"value", "maybe"}, {"type", "boolean"}}, std::nullopt},
      {"Base64 PNG", {{"value", png64}, {"type", "image"}}, json::binary(png)},
      {"Base64 not a picture", {{"value", "aGVsbG8="}, {"type", "image"}}, std::nullopt},
      {"unknown type", {{"value", "x"}, {"type", "function"}}, std::nullopt},
      {"missing value", {{"type", "string"}}, std::nullopt},
      {"nested with gaps", {{"value", nested}, {"type", "array"}}, json{"a", json::array({1.5})}},
  };
  // The "nested with gaps" row shows how holes close up: obj0 gives "a", obj1 is absent, obj2
  // gives [1.5] and obj3 is unreadable, so the result has two elements, not four.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The task member beside each row's argument shows that an unreadable member takes nothing
    // else with it.
    json dict = TLJSBridgeWebView::translateDictionary({{"arg", row.member}, {"task", {{"value", "t"}, {"type", "string"}}}});
    EXPECT_EQ(dict.contains("arg"), row.out.has_value());
    // Indexing a missing key would insert a null, so the value is compared only when one is
    // expected.
    if (row.out) {
      EXPECT_EQ(dict["arg"], *row.out);
    }
    EXPECT_EQ(dict["task"], "t");
  }
  EXPECT_EQ(TLJSBridgeWebView::translateDictionary(json::array()), json::object());

  // Arrays nest at most 16 deep; deeper entries are left out.
  auto deep = [](int levels) {
    json m = {{"value", "leaf"}, {"type", "string"}};
    for (int i = 0; i < levels; ++i) m = {{"value", {{"obj0", m}}}, {"type", "array"}};
    return m;
  };
  json at15 = *TLJSBridgeWebView::translateObject(deep(15));
  for (int i = 0; i < 15; ++i) at15 = at15.at(0);
  EXPECT_EQ(at15, "leaf");
  // With sixteen arrays, fourteen steps lead to the fifteenth, and it is empty: the sixteenth was
  // dropped whole, leaf included. With fifteen the leaf was still reached.
  json at16 = *TLJSBridgeWebView::translateObject(deep(16));
  for (int i = 0; i < 14; ++i) at16 = at16.at(0);
  EXPECT_EQ(at16, json::array());
  EXPECT_TRUE(TLJSBridgeWebView::translateObject(deep(100)));
}

TEST(BridgeBase64, TheRowsOfTheBridge) {
  struct Row {
    std::string in;
    // Unset means refused, which differs from the empty string that "" and "====" decode to.
    std::optional<std::string> out;
  };
  // The rows expect whitespace and "=" to be skipped and missing padding to be accepted:
  // "aGVs=bG8=" reads as "aGVsbG8", so "hello". A single character left over after the groups of
  // four, as in "a" or "aGVsb", holds six bits and cannot make a byte, so the input is refused. So
  // is a character outside the standard alphabet, such as "*" or "-".
  for (const Row& r : std::vector<Row>{{"", ""},
                                       {"aGk=", "hi"},
                                       {" aG\nk= ", "hi"},
                                       {"aGVsbG8", "hello"},
                                       {"====", ""},
                                       {"a", std::nullopt},
                                       {"aGVsb", std::nullopt},
                                       {"aGVs=bG8=", "hello"},
                                       {"aGk*", std::nullopt},
                                       {"aGk-", std::nullopt}}) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(TLJSBridgeWebView::dataWithBase64EncodedString(r.in), r.out);
  }
}

TEST_F(Bridge, AnswersAreFullyEscapedStringLiterals) {
  // Holds characters that could end a quoted literal, a line or a script element, along with a raw
  // control byte.
  const std::string token = "a'b\"c\\d\ne\u2028f\u2029</script><!--\x01";
  const json result = {{"status", "success"}, {"data", {{"token", token}}}};
  web->sendResultEventWithCallbackId("4", result, true);
  web->sendResultEventWithCallbackId("5", json::object(), false);
  ASSERT_TRUE(testsupport::Eventually([&] { return web->evaluatedScripts().size() == 2; }));
  const std::string script = web->evaluatedScripts()[0];
  const std::string head = "TLJSBridge_retResultForObjectWithId(4,1,";
  ASSERT_EQ(script.rfind(head, 0), 0u) << script;
  ASSERT_EQ(script.back(), ')');
  const std::string literal = script.substr(head.size(), script.size() - head.size() - 1);
  EXPECT_EQ(literal.find("</"), std::string::npos);
  EXPECT_EQ(literal.find('<'), std::string::npos);
  EXPECT_EQ(pagetest::ReadJsLiteral(literal), tljson::Dump(result));
  EXPECT_EQ(json::parse(*pagetest::ReadJsLiteral(literal))["data"]["token"], token);
  // An empty object goes out as an empty literal, not as "{}", and the flag 0 stands for doDelete
  // false.
  EXPECT_EQ(web->evaluatedScripts()[1], "TLJSBridge_retResultForObjectWithId(5,0,'')");
}

}  // namespace bridge_test
