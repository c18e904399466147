// A web view without a script engine. A load (asked by the host or
// injected as a page's own navigation) first asks the delegate whether it
// should start, then fetches the page through plat::url and tells the
// delegate it started, finished or failed. Only the page's title is read
// from it; nothing of it runs, and nothing reaches the disk. Scripts
// handed to it are recorded in order: "document.title" answers the loaded
// page's title and anything else is answered by a handler a test or host
// sets (empty without one). A frame's navigation is only asked about (its
// request names the page as main document). With fetching off, an allowed
// load becomes the page at once and a test injects its start, finish and
// failure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view.h"
#include "platform/url/url.h"

namespace plat::ui {

class WebView;

enum class WebViewNavigationType {
  kLinkClicked = 0,
  kFormSubmitted = 1,
  kBackForward = 2,
  kReload = 3,
  kFormResubmitted = 4,
  kOther = 5,
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool ShouldStartLoadWithRequest(WebView&, const url::Request&, WebViewNavigationType) { return true; }
  virtual void DidStartLoad(WebView&) {}
  virtual void DidFinishLoad(WebView&) {}
  virtual void DidFailLoadWithError(WebView&, const url::Error&) {}
};

class WebView : public View {
 public:
  using ScriptHandler = std::function<std::string(const std::string& script)>;

  explicit WebView(const Rect& frame = Rect{});
  ~WebView() override;
  static std::shared_ptr<WebView> Create(const Rect& frame = Rect{});

  void SetDelegate(std::weak_ptr<WebViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

  // A host's load (navigation type "other"). A load in progress stops.
  void LoadRequest(const url::Request& request);
  // What the page itself navigates to (a link, a script setting the
  // location): asked of the delegate with the type like any load. A
  // navigation of a frame (main_document false) carries the page's URL as
  // main document and loads nothing.
  void InjectNavigation(const std::string& url, WebViewNavigationType type = WebViewNavigationType::kLinkClicked,
                        bool main_document = true);
  // Off: allowed loads fetch nothing; the events below stand for them.
  void SetFetchesPages(bool on) { fetches_ = on; }
  void InjectLoadStart();
  // The page finished loading with that title.
  void InjectLoadFinish(const std::string& title);
  void InjectLoadFailure(const url::Error& error);
  // The URL of the page shown or loading; "" before any load.
  std::string mainDocumentURL() const { return request_ ? request_->url : std::string(); }
  void StopLoading();
  bool loading() const { return connection_ != nullptr; }
  // The request of the page shown or loading; none before a load starts.
  const std::optional<url::Request>& request() const { return request_; }

  // Records the script and answers it.
  std::string StringByEvaluatingJavaScriptFromString(const std::string& script);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  void SetScriptHandler(ScriptHandler handler) { script_handler_ = std::move(handler); }
  // The loaded page's title ("" when it has none).
  const std::string& documentTitle() const { return title_; }

  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  class Loader;
  void Start(const url::Request& request, WebViewNavigationType type);
  void Finished(uint64_t generation, int status, const std::string& body);
  void Failed(uint64_t generation, const url::Error& error);

  std::weak_ptr<WebViewDelegate> delegate_;
  std::optional<url::Request> request_;
  std::shared_ptr<url::Connection> connection_;
  uint64_t generation_ = 0;
  std::string title_;
  std::vector<std::string> scripts_;
  ScriptHandler script_handler_;
  bool fetches_ = true;
};

// The text of the first <title> element of an HTML page, with character
// references decoded and white space collapsed; "" when there is none.
std::string HtmlTitle(const std::string& html);

}  // namespace plat::ui
