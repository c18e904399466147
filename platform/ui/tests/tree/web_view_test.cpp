/*
 * Tests a web view by the exact sequence of delegate calls it makes. A recorder turns each call
 * into a line of text, and the fixture joins it with a web view and a local HTTP peer that serves
 * one page. Loads begin either with a request or with an injected navigation, pass through the
 * delegate's decision, and end in a finish or a failure that the tests wait for. The peer's
 * request count shows whether a navigation reached the network.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/web_view.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/peers/http/http_peer.h"

namespace webview {

using namespace plat::ui;

// Records a web view's delegate calls; refuses bridge URLs after reading
// the call out of the page, as a script bridge does.
class Recorder : public WebViewDelegate {
 public:
  bool ShouldStartLoadWithRequest(WebView& web, const plat::url::Request& request,
                                  WebViewNavigationType type) override {
    // Written down before the decision, so that refused navigations show up too. The number at the
    // end is the navigation type's enum value.
    calls.push_back("should " + request.url + " " + std::to_string(static_cast<int>(type)));
    const std::string bridge = "tljsbridge://PUBLIC_SERVICE?operationId=";
    // A search backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (request.url.rfind(bridge, 0) == 0) {
      const std::string id = request.url.substr(bridge.size());
      // Runs a script while the web view is still waiting for this decision, so the view has to
      // allow being called again from within its own delegate call.
      bridge_calls.push_back(web.StringByEvaluatingJavaScriptFromString("TLJSBridge_getJsonStringForObjectWithId(" + id + ")"));
      return false;
    }
    return true;
  }
  void DidStartLoad(WebView&) override { calls.push_back("start"); }
  void DidFinishLoad(WebView& web) override {
    calls.push_back("finish " + web.StringByEvaluatingJavaScriptFromString("document.title"));
  }
  void DidFailLoadWithError(WebView&, const plat::url::Error& error) override {
    calls.push_back(std::string("fail ") + plat::url::ErrorName(error.code));
  }
  // Looks at the last entry only: a finish or failure from an earlier load counts as done until a
  // newer call follows it or the list is cleared.
  bool Done() const {
    return !calls.empty() && (calls.back().rfind("finish", 0) == 0 || calls.back().rfind("fail", 0) == 0);
  }
  std::vector<std::string> calls;
  std::vector<std::string> bridge_calls;
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    peer_http::Answer page;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // The title has upper-case tags, line breaks, an entity and text outside ASCII, so a finish
    // line also shows how the title is read. The script is there to be left alone: no test expects
    // a navigation from it.
    page.body = "<html><head><TITLE>\n 特璐 &amp; 测试\n</TITLE><script>location='x'</script></head><body></body></html>";
    peer.Set("/page.html", page);
    web = WebView::Create(Rect(0, 0, 320, 480));
    recorder = std::make_shared<Recorder>();
    web->SetDelegate(recorder);
  }
  peer_http::HttpPeer peer;
  std::shared_ptr<WebView> web;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(WebViewTest, LoadsThroughTheDelegateAndReadsTheTitle) {
  plat::url::Request request;
  request.url = peer.Url("/page.html");
  web->LoadRequest(request);
  EXPECT_TRUE(web->loading());
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder->Done(); }));
  // A load started by request is reported with type 5, the value that kOther also gives further
  // down.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should " + request.url + " 5", "start", "finish 特璐 & 测试"}));
  EXPECT_FALSE(web->loading());
  EXPECT_EQ(web->request()->url, request.url);
  EXPECT_EQ(peer.RequestCount(), 1u);
  EXPECT_EQ(web->documentTitle(), "特璐 & 测试");
}

TEST_F(WebViewTest, ABridgeNavigationNeverLoadsAndReachesTheDelegateOnce) {
  // Only the exact call for id 3 gets the JSON, so the recorded answer proves that the id was cut
  // out of the URL correctly.
  web->SetScriptHandler([](const std::string& script) -> std::string {
    if (script == "TLJSBridge_getJsonStringForObjectWithId(3)") return R"({"task":{"type":"string","value":"getToken"}})";
    return "";
  });
  web->StringByEvaluatingJavaScriptFromString("var bridge = 1;");
  web->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=3");
  // There is no finish or failure to wait for after a refusal, so the queue is drained instead. A
  // wrongly started load would then have had its chance to show.
  uitree::Settle();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should tljsbridge://PUBLIC_SERVICE?operationId=3 0"}));
  EXPECT_EQ(recorder->bridge_calls, (std::vector<std::string>{R"({"task":{"type":"string","value":"getToken"}})"}));
  EXPECT_FALSE(web->loading());
  EXPECT_FALSE(web->request().has_value());
  EXPECT_EQ(peer.RequestCount(), 0u);
  // Scripts in the order given, the bridge's own included.
  web->StringByEvaluatingJavaScriptFromString("TLJSBridge_retResultForObjectWithId(3,1,'')");
  EXPECT_EQ(web->evaluatedScripts(),
            (std::vector<std::string>{"var bridge = 1;", "TLJSBridge_getJsonStringForObjectWithId(3)",
                                      "TLJSBridge_retResultForObjectWithId(3,1,'')"}));
  // An ordinary link the page follows is asked with its type, then loads.
  web->InjectNavigation(peer.Url("/page.html"), WebViewNavigationType::kLinkClicked);
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder->Done(); }));
  // Four entries in all: the refused bridge question, then the question, start and finish of the
  // page.
  EXPECT_EQ(recorder->calls.size(), 4u);
  EXPECT_EQ(recorder->calls[1], "should " + peer.Url("/page.html") + " 0");
  EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST_F(WebViewTest, ARefusedPortFailsTheLoadAndAnOversizedPageFailsToo) {
  plat::url::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort()) + "/page.html";
  web->LoadRequest(request);
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder->Done(); }));
  EXPECT_EQ(recorder->calls.back(), "fail cannot connect");
  EXPECT_EQ(recorder->calls[1], "start");
  EXPECT_EQ(web->StringByEvaluatingJavaScriptFromString("document.title"), "");

  // Clears the earlier failure, which would otherwise still be there for Done to find.
  recorder->calls.clear();
  peer_http::Answer huge;
  // A body of 9 MiB is more than the web view accepts, and the failure has no name of its own.
  huge.body = std::string(9 * 1024 * 1024, 'a');
  peer.Set("/huge.html", huge);
  request.url = peer.Url("/huge.html");
  web->LoadRequest(request);
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder->Done(); }));
  EXPECT_EQ(recorder->calls.back(), "fail unknown error");
}

TEST_F(WebViewTest, ANewLoadReplacesOneInProgress) {
  peer_http::Answer slow;
  // The first answer never gets as far as its headers, so that load is sure to be in progress when
  // the second begins.
  slow.stallHead = true;
  peer.Set("/slow.html", slow);
  plat::url::Request first;
  first.url = peer.Url("/slow.html");
  web->LoadRequest(first);
  plat::url::Request second;
  second.url = peer.Url("/page.html");
  web->LoadRequest(second);
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder->Done(); }));
  // Gives the replaced load time to report. The list below must hold neither a finish nor a
  // failure for it.
  uitree::Settle();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should " + first.url + " 5", "start",
                                                       "should " + second.url + " 5", "start", "finish 特璐 & 测试"}));
  peer.Stop();
}

TEST_F(WebViewTest, FramesAreOnlyAskedAndInjectedLoadsStandForFetches) {
  std::vector<std::string> mains;
  // Notes the main document URL of each request, then leaves the decision and the recording to the
  // base class.
  class Mains : public Recorder {
   public:
    explicit Mains(std::vector<std::string>* out) : out_(out) {}
    bool ShouldStartLoadWithRequest(WebView& web, const plat::url::Request& request,
                                    WebViewNavigationType type) override {
      out_->push_back(request.main_document_url);
      return Recorder::ShouldStartLoadWithRequest(web, request, type);
    }
    std::vector<std::string>* out_;
  };
  auto mainsRecorder = std::make_shared<Mains>(&mains);
  web->SetDelegate(mainsRecorder);
  // With fetching off an accepted navigation starts nothing by itself. The test plays the
  // network's part with the injected start, finish and failure.
  web->SetFetchesPages(false);
  web->InjectNavigation("https://news.example/a", WebViewNavigationType::kLinkClicked);
  EXPECT_EQ(web->mainDocumentURL(), "https://news.example/a");
  EXPECT_FALSE(web->loading());
  web->InjectNavigation("https://ads.example/frame", WebViewNavigationType::kOther, false);
  EXPECT_EQ(web->mainDocumentURL(), "https://news.example/a");
  // The frame's request carries the URL of the page around it, not its own, so both entries are
  // the same.
  EXPECT_EQ(mains, (std::vector<std::string>{"https://news.example/a", "https://news.example/a"}));
  web->InjectLoadStart();
  web->InjectLoadFinish("新闻");
  web->InjectLoadFailure(plat::url::Error{plat::url::ErrorCode::kTimedOut, "late"});
  EXPECT_EQ(mainsRecorder->calls, (std::vector<std::string>{"should https://news.example/a 0",
                                                            "should https://ads.example/frame 5", "start",
                                                            "finish 新闻", "fail timed out"}));
  EXPECT_EQ(peer.RequestCount(), 0u);
}

TEST(HtmlTitleTest, ReadsTheFirstTitleElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"<html><title>Hello</title></html>", "Hello"},
      {"<TITLE lang=\"zh\">  a \n\t b </TITLE>", "a b"},
      {"<title>&lt;x&gt; &#20320;&#x597D; &bogus; &#xFFFFFFFFF;</title>", "<x> 你好 &bogus; &#xFFFFFFFFF;"},
      {"<titlex>no</titlex>", ""},
      {"<html>no title</html>", ""},
      {"<title>unterminated", "unterminated"},
      {"<title", ""},
      {"<title>&#0;</title>", "\xEF\xBF\xBD"},
      {"", ""},
  };
  // The numeric entities 20320 and 597D are the two characters of the greeting. A name that is not
  // known, or a number past the Unicode range, stays as written, while a zero becomes U+FFFD. A
  // missing end tag takes the text up to the end, but an unclosed start tag gives nothing.
  for (auto& [html, title] : cases) EXPECT_EQ(HtmlTitle(html), title) << html;
}

}  // namespace webview
