/*
 * Runs page loads for a view, one at a time, and reports them to a weakly held delegate. Start
 * asks the delegate, stops the load in progress, records the request and opens a connection whose
 * Loader gathers status and body. The Loader answers through Finished or Failed on the main queue.
 * A generation number ties these steps together: starting or stopping raises it, and an answer
 * carrying an older number is dropped. The load-event injectors make the same delegate calls
 * without a connection, and HtmlTitle reduces a fetched body to its title.
 */
#include "platform/ui/web_view.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/codec.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

namespace {

// Pages are kept in memory only; a larger body fails the load.
constexpr size_t kMaxPageBytes = 8 * 1024 * 1024;

// Changes bytes one for one, so an offset found in the lowered copy is valid in the original too;
// HtmlTitle depends on that. The unsigned parameter keeps bytes above 127 from reaching tolower as
// negative values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A reference to nothing a page may hold becomes U+FFFD.
void AppendReference(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  plat::foundation::AppendUtf8(out, cp);
}

// Decodes the common named references and numeric ones; anything else
// stays as written.
std::string DecodeReferences(const std::string& s) {
  static const std::pair<const char*, const char*> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
  };
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const size_t semi = s.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i++];
      continue;
    }
    const std::string name = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits = name.substr(hex ? 2 : 1);
      // At most seven digits keep the number within 32 bits: 9999999 and 0xFFFFFFF both fit.
      // Checking each digit keeps out signs and blanks, which stoul would accept. "&#x41;" has the
      // digits "41" and gives 'A'.
      if (!digits.empty() && digits.size() <= 7 &&
          std::all_of(digits.begin(), digits.end(), [&](unsigned char c) { return hex ? std::isxdigit(c) : std::isdigit(c); })) {
        AppendReference(out, static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
        done = true;
      }
    } else {
      for (auto& [n, v] : kNamed) {
        if (name == n) {
          out += v;
          done = true;
        }
      }
    }
    if (done) {
      // Resumes after the semicolon, so decoded text is not decoded again: "&amp;lt;" gives
      // "&lt;".
      i = semi + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

std::string HtmlTitle(const std::string& html) {
  const std::string lower = Lower(html);
  size_t open = 0;
  while (true) {
    open = lower.find("<title", open);
    if (open == std::string::npos) return "";
    // The tag name must end here, so "<titlebar>" is passed over. At the end of the text '\0'
    // matches neither test and the next search finds nothing.
    const char next = open + 6 < lower.size() ? lower[open + 6] : '\0';
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) break;
    open += 6;
  }
  const size_t start = lower.find('>', open);
  if (start == std::string::npos) return "";
  const size_t end = lower.find("</title", start);
  const std::string raw = html.substr(start + 1, (end == std::string::npos ? html.size() : end) - start - 1);
  std::string collapsed;
  bool space = false;
  for (unsigned char c : DecodeReferences(raw)) {
    if (std::isspace(c)) {
      // A run of white space is only remembered, and written as one space once another character
      // follows. Leading and trailing runs therefore vanish: "  A \n B " becomes "A B".
      space = true;
      continue;
    }
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    collapsed += static_cast<char>(c);
  }
  return collapsed;
}

// Collects one load's answer and hands it back on the main queue.
class WebView::Loader : public url::ConnectionDelegate, public std::enable_shared_from_this<Loader> {
 public:
  // The view is held weakly: it owns the connection, which holds this loader, so a strong pointer
  // would close a cycle.
  Loader(std::weak_ptr<View> view, uint64_t generation) : view_(std::move(view)), generation_(generation) {}
  void DidReceiveResponse(url::Connection&, const url::Response& response) override { status_ = response.status; }
  void DidReceiveData(url::Connection& c, const std::string& data) override {
    if (body_.size() + data.size() > kMaxPageBytes) {
      auto keep = shared_from_this();  // the cancel lets the connection drop its delegate
      c.Cancel();
      Fail(url::Error{url::ErrorCode::kUnknown, "page larger than the web view keeps"});
      return;
    }
    body_ += data;
  }
  void DidFinishLoading(url::Connection&) override {
    if (auto v = std::static_pointer_cast<WebView>(view_.lock())) v->Finished(generation_, status_, body_);
  }
  void DidFail(url::Connection&, const url::Error& error) override { Fail(error); }

 private:
  void Fail(const url::Error& error) {
    if (auto v = std::static_pointer_cast<WebView>(view_.lock())) v->Failed(generation_, error);
  }
  std::weak_ptr<View> view_;
  uint64_t generation_;
  int status_ = 0;
  std::string body_;
};

WebView::WebView(const Rect& frame) : View(frame) { SetBackgroundColor(Color::WhiteColor()); }

WebView::~WebView() {
  if (connection_) connection_->Cancel();
}

std::shared_ptr<WebView> WebView::Create(const Rect& frame) { return View::Make<WebView>(frame); }

void WebView::LoadRequest(const url::Request& request) {
  RequireMainThread("WebView::LoadRequest");
  Start(request, WebViewNavigationType::kOther);
}

void WebView::InjectNavigation(const std::string& url, WebViewNavigationType type, bool main_document) {
  RequireMainThread("WebView::InjectNavigation");
  url::Request request;
  request.url = url;
  if (!main_document) {
    request.main_document_url = mainDocumentURL();
    auto self = shared_from_this();
    if (auto d = delegate()) d->ShouldStartLoadWithRequest(*this, request, type);
    return;
  }
  Start(request, type);
}

void WebView::InjectLoadStart() {
  RequireMainThread("WebView::InjectLoadStart");
  auto self = shared_from_this();
  if (auto d = delegate()) d->DidStartLoad(*this);
}

void WebView::InjectLoadFinish(const std::string& title) {
  RequireMainThread("WebView::InjectLoadFinish");
  auto self = shared_from_this();
  title_ = title;
  if (auto d = delegate()) d->DidFinishLoad(*this);
}

void WebView::InjectLoadFailure(const url::Error& error) {
  RequireMainThread("WebView::InjectLoadFailure");
  auto self = shared_from_this();
  if (auto d = delegate()) d->DidFailLoadWithError(*this, error);
}

void WebView::Start(const url::Request& given, WebViewNavigationType type) {
  auto self = shared_from_this();
  url::Request request = given;
  request.main_document_url = request.url;
  if (auto d = delegate()) {
    // A refusal returns before StopLoading, so the load in progress and request_ stay as they
    // were.
    if (!d->ShouldStartLoadWithRequest(*this, request, type)) return;
  }
  StopLoading();
  request_ = request;
  if (!fetches_) return;
  // StopLoading has already raised the number once: from 4 it goes to 5 there and to 6 here. If
  // the delegate stops or restarts the view in DidStartLoad, generation_ moves past 6 and this
  // request gets no connection.
  const uint64_t generation = ++generation_;
  if (auto d = delegate()) d->DidStartLoad(*this);
  if (generation != generation_) return;  // the delegate started another load
  connection_ = url::Connection::Create(request, std::make_shared<Loader>(weak_from_this(), generation), dispatch::Main());
}

void WebView::StopLoading() {
  RequireMainThread("WebView::StopLoading");
  // Raised even when nothing is loading, so an answer already on its way no longer matches. The
  // delegate is not told, and request_ and title_ keep their values.
  ++generation_;
  if (connection_) connection_->Cancel();
  connection_.reset();
}

void WebView::Finished(uint64_t generation, int, const std::string& body) {
  if (generation != generation_) return;
  auto self = shared_from_this();
  // Cleared before the delegate runs: loading() is then false in DidFinishLoad, and a load started
  // there keeps its new connection. The status is not looked at, so a 404 page also finishes.
  connection_.reset();
  title_ = HtmlTitle(body);
  SetNeedsDisplay();
  if (auto d = delegate()) d->DidFinishLoad(*this);
}

void WebView::Failed(uint64_t generation, const url::Error& error) {
  if (generation != generation_) return;
  auto self = shared_from_this();
  connection_.reset();
  if (auto d = delegate()) d->DidFailLoadWithError(*this, error);
}

std::string WebView::StringByEvaluatingJavaScriptFromString(const std::string& script) {
  RequireMainThread("WebView::StringByEvaluatingJavaScriptFromString");
  // Recorded whatever the answer will be. The exact text "document.title" is answered first, so
  // the handler never sees it.
  scripts_.push_back(script);
  if (script == "document.title") return title_;
  if (script_handler_) return script_handler_(script);
  return "";
}

void WebView::DrawRect(GraphicsContext&, const Rect&) {}

}  // namespace plat::ui
