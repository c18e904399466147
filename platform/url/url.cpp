/*
 * Loads http and https URLs through libcurl and hands the results to delegates on dispatch queues.
 * One loader thread owns the curl multi handle and its transfers; Start and Cancel only put work
 * in its lists and wake it. Curl's callbacks turn headers, body bytes and upload counts into
 * events, which a Connection stores in order and runs one at a time on its queue. A second thread
 * wakes the loader when a time-out falls due on the platform clock. The image cache and the
 * blocking fetch are delegates built on the same connections.
 */
#include "platform/url/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/foundation/codec.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"

namespace plat::url {
namespace {

// Counts followed redirects: the tenth is still loaded, the eleventh fails the connection.
constexpr int kMaxRedirects = 10;

std::string Lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which a
  // plain char holds for bytes above 127 where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // An all-blank string has no first character to keep; without this return, substr would throw on
  // npos.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Only http and https may be loaded; decided before any I/O.
bool SchemeAllowed(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = Lower(url.substr(0, colon));
  return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0;
}

// The caller passes lowerName already in lower case; only the stored names are lowered here, so a
// mixed-case argument would not match.
bool HasHeader(const HeaderList& h, const std::string& lowerName) {
  for (auto& kv : h)
    if (Lower(kv.first) == lowerName) return true;
  return false;
}

Error MapError(CURLcode code, const char* detail) {
  Error e;
  // Curl's own buffer text is more specific than the general text for the code, but it can be
  // empty, so the general text is the fallback.
  e.message = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: e.code = ErrorCode::kTimedOut; break;
    case CURLE_COULDNT_CONNECT: e.code = ErrorCode::kCannotConnect; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: e.code = ErrorCode::kHostNotFound; break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: e.code = ErrorCode::kConnectionLost; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM: e.code = ErrorCode::kCertificateRefused; break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: e.code = ErrorCode::kUnsupportedUrl; break;
    case CURLE_TOO_MANY_REDIRECTS: e.code = ErrorCode::kTooManyRedirects; break;
    default: e.code = ErrorCode::kUnknown; break;
  }
  return e;
}

}  // namespace

const char* ErrorName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kTimedOut: return "timed out";
    case ErrorCode::kCannotConnect: return "cannot connect";
    case ErrorCode::kHostNotFound: return "host not found";
    case ErrorCode::kConnectionLost: return "connection lost";
    case ErrorCode::kCertificateRefused: return "certificate refused";
    case ErrorCode::kUnsupportedUrl: return "unsupported URL";
    case ErrorCode::kTooManyRedirects: return "too many redirects";
    // kUnknown shares the final return with any value outside the enumeration.
    case ErrorCode::kUnknown: break;
  }
  return "unknown error";
}

// Matches names without regard to case and joins repeated headers in arrival order: values "a" and
// "b" give "a, b". A header that is present but empty gives an empty string, and an absent one
// gives nullopt.
std::optional<std::string> Response::Header(const std::string& name) const {
  std::string want = Lower(name);
  std::optional<std::string> out;
  for (auto& kv : headers) {
    if (Lower(kv.first) != want) continue;
    out = out ? *out + ", " + kv.second : kv.second;
  }
  return out;
}

// ---- the loader thread

class Loader {
 public:
  static Loader& Get() {
    static Loader* loader = new Loader;  // outlives every connection and thread
    return *loader;
  }

  void Add(std::shared_ptr<Connection> c) {
    {
      std::lock_guard<std::mutex> g(mu_);
      adds_.push_back(std::move(c));
    }
    // The wakeup comes after the item is in the list. If the loader is not polling yet, curl
    // remembers the wakeup and the next poll returns at once, so the item does not wait out the
    // poll interval.
    curl_multi_wakeup(multi_);
  }

  void Remove(Connection* c) {
    {
      std::lock_guard<std::mutex> g(mu_);
      // The raw pointer serves only as a lookup key in transfers_ and is not dereferenced, since
      // the connection may be gone by the time the loader reads the list.
      removes_.push_back(c);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  struct Transfer {
    // Holds the connection alive while its transfer runs, which also keeps the raw pointer used as
    // the map key valid.
    std::shared_ptr<Connection> conn;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // Curl reads the body from this string without copying it, so it must stay unchanged while the
    // handle is in the multi. The method and URL start as the request's and may change on a
    // redirect.
    std::string url, method, body;
    int redirects = 0;
    int64_t timeout_ms = 60000;
    // Clock time in milliseconds of the last header, body or upload progress. The time-out counts
    // from here, so it limits silence and not the total length of a load.
    int64_t last_activity = 0;
    // The answer being read.
    int status = 0;
    HeaderList response_headers;
    bool redirecting = false;
    // Body bytes already reported to the delegate for the current hop; Configure sets it back to
    // zero, so a body sent again after a 307 is counted from the start.
    int64_t upload_reported = 0;
    curl_off_t seen_up = 0;
    char error[CURL_ERROR_SIZE] = {0};
    Loader* loader = nullptr;
  };

  Loader() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The multi handle must exist before the threads start, because both use it without a lock
    // around the pointer.
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { Run(); });
    watcher_ = std::thread([this] { Watch(); });
  }

  void Touch(Transfer* t) { t->last_activity = Clock::MonotonicMs(); }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    t->loader->Touch(t);
    std::string line(data, len);
    // A status line opens a new header block, so whatever an earlier block, such as a 100
    // Continue, left behind is dropped. For "HTTP/1.1 404 Not Found" the number is read after the
    // first space, giving 404.
    if (line.compare(0, 5, "HTTP/") == 0) {
      t->response_headers.clear();
      t->redirecting = false;
      size_t sp = line.find(' ');
      t->status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
      return len;
    }
    std::string trimmed = Trim(line);
    if (!trimmed.empty()) {
      size_t colon = trimmed.find(':');
      if (colon != std::string::npos)
        t->response_headers.emplace_back(Trim(trimmed.substr(0, colon)), Trim(trimmed.substr(colon + 1)));
      return len;
    }
    // End of a header block.
    if (t->status / 100 == 1) return len;
    Response r;
    r.status = t->status;
    r.headers = t->response_headers;
    bool redirect = (t->status == 301 || t->status == 302 || t->status == 303 || t->status == 307 ||
                     t->status == 308) &&
                    r.Header("location").has_value();
    if (redirect) {
      // The delegate hears nothing of a redirect answer. The flag makes OnData drop its body, and
      // Done starts the next hop once curl has finished this one.
      t->redirecting = true;
      return len;
    }
    // The remaining upload progress is posted first, so the delegate sees it before the response.
    t->loader->FlushUpload(t);
    r.url = t->url;
    auto cl = r.Header("content-length");
    if (cl && !r.Header("transfer-encoding")) {
      char* end = nullptr;
      long long v = std::strtoll(cl->c_str(), &end, 10);
      // The length is set only if the whole value is one non-negative number. Two Content-Length
      // headers of 5 arrive joined as "5, 5", parsing stops at the comma, and the length stays
      // unset.
      if (end != cl->c_str() && *end == '\0' && v >= 0) r.expected_length = v;
    }
    t->conn->Post([r](ConnectionDelegate& d, Connection& c) { d.DidReceiveResponse(c, r); }, false);
    return len;
  }

  static size_t OnData(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    t->loader->Touch(t);
    // Skipped bytes are still returned as consumed, since curl treats a smaller count as a write
    // error and ends the transfer.
    if (t->redirecting || len == 0) return len;
    // Curl's buffer is valid only during this call, while the event runs later on another queue,
    // so the bytes are copied.
    std::string chunk(data, len);
    t->conn->Post([chunk = std::move(chunk)](ConnectionDelegate& d, Connection& c) { d.DidReceiveData(c, chunk); },
                  false);
    return len;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // Received bytes are noted where they arrive (this report may come later);
    // sent bytes are seen only here.
    (void)dlnow;
    if (ulnow != t->seen_up) {
      t->seen_up = ulnow;
      t->loader->Touch(t);
    }
    t->loader->ReportUpload(t, ulnow);
    // A non-zero return makes curl abort the transfer. The failure that follows is posted as
    // usual, but RunNext drops it because the connection is cancelled.
    return t->conn->cancelled_.load() ? 1 : 0;
  }

  void ReportUpload(Transfer* t, int64_t sent) {
    int64_t total = static_cast<int64_t>(t->body.size());
    if (t->body.empty() || t->redirecting) return;
    // Progress is capped at the body size and only growth is reported. With a 100-byte body and 40
    // bytes reported, a count of 70 posts delta 30, sent 70, total 100; another 70 posts nothing.
    sent = std::min(sent, total);
    if (sent <= t->upload_reported) return;
    int64_t delta = sent - t->upload_reported;
    t->upload_reported = sent;
    t->conn->Post(
        [delta, sent, total](ConnectionDelegate& d, Connection& c) { d.DidSendBodyData(c, delta, sent, total); },
        false);
  }

  // Reports what curl has sent of the body before the answer comes.
  void FlushUpload(Transfer* t) {
    curl_off_t up = 0;
    curl_easy_getinfo(t->easy, CURLINFO_SIZE_UPLOAD_T, &up);
    ReportUpload(t, up);
  }

  // Sets up the easy handle for the current hop and clears the state of the previous answer.
  // Called for the first request and again for each redirect, while the handle is outside the
  // multi.
  void Configure(Transfer* t) {
    CURL* e = t->easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed in Done instead of by curl, so that each target's scheme and the
    // redirect count are checked there.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
    std::string method = t->method.empty() ? "GET" : t->method;
    if (method == "GET" && t->body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // A POST with a body gets its method from POSTFIELDS. Others need the method named: PUT with
      // a body sets both options, DELETE without one sets only the name, and an empty POST also
      // sets a body size of zero.
      if (method != "POST" || t->body.empty()) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (!t->body.empty() || method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
      }
    }
    // The old list is freed only after the reset above has made the handle forget it.
    if (t->headers) curl_slist_free_all(t->headers);
    t->headers = nullptr;
    const HeaderList& given = t->conn->request_.headers;
    for (auto& kv : given) {
      // A redirect that turned into a GET drops what described the body.
      if (t->body.empty() && !t->conn->request_.body.empty() &&
          (Lower(kv.first) == "content-length" || Lower(kv.first) == "content-type"))
        continue;
      // Curl takes "Name;" as a header with an empty value, whereas "Name:" would remove the
      // header.
      std::string line = kv.second.empty() ? kv.first + ";" : kv.first + ": " + kv.second;
      t->headers = curl_slist_append(t->headers, line.c_str());
    }
    // curl's own additions are removed: the request goes out as given.
    for (const char* name : {"Accept", "Expect", "Content-Type", "Transfer-Encoding"}) {
      if (!HasHeader(given, Lower(name))) t->headers = curl_slist_append(t->headers, (std::string(name) + ":").c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    t->status = 0;
    t->response_headers.clear();
    t->redirecting = false;
    t->upload_reported = 0;
    t->seen_up = 0;
    t->error[0] = 0;
  }

  // Ends a transfer with its closing event. The event is posted before Release, which destroys the
  // Transfer and with it this reference to the connection; t must not be used afterwards.
  void Finish(Transfer* t, std::function<void(ConnectionDelegate&, Connection&)> last) {
    curl_multi_remove_handle(multi_, t->easy);
    t->conn->Post(std::move(last), true);
    Release(t);
  }

  void Fail(Transfer* t, Error err) {
    Finish(t, [err](ConnectionDelegate& d, Connection& c) { d.DidFail(c, err); });
  }

  void Release(Transfer* t) {
    // The handle is cleaned up before the header list it points to is freed. The erase comes last
    // because it destroys t.
    curl_easy_cleanup(t->easy);
    if (t->headers) curl_slist_free_all(t->headers);
    transfers_.erase(t->conn.get());
  }

  void Begin(std::shared_ptr<Connection> c) {
    // Covers a Cancel whose removal was handled before this add: the removal found no transfer, so
    // the flag is what stops the load.
    if (c->cancelled_.load()) return;
    auto t = std::make_unique<Transfer>();
    t->loader = this;
    t->conn = c;
    t->url = c->request_.url;
    t->method = c->request_.method;
    t->body = c->request_.body;
    double s = c->request_.timeout_seconds;
    // Zero or negative means the default of 60 seconds; 2.5 becomes 2500 milliseconds.
    t->timeout_ms = s > 0 ? static_cast<int64_t>(s * 1000) : 60000;
    t->easy = curl_easy_init();
    Touch(t.get());
    Transfer* raw = t.get();
    // The map takes ownership, but the Transfer stays at the same heap address, so the pointers
    // given to curl in Configure remain valid.
    transfers_[c.get()] = std::move(t);
    Configure(raw);
    curl_multi_add_handle(multi_, raw->easy);
  }

  // Handles a transfer that curl reports complete: it fails it, starts the next hop on the same
  // handle, or finishes it. Except when a new hop starts, t is destroyed on return.
  void Done(Transfer* t, CURLcode code) {
    if (code != CURLE_OK) {
      Fail(t, MapError(code, t->error));
      return;
    }
    if (t->redirecting) {
      char* next = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next);
      if (next) {
        // Copied because the string belongs to the handle, which Configure resets before the next
        // hop.
        std::string target = next;
        if (!SchemeAllowed(target)) {
          Fail(t, {ErrorCode::kUnsupportedUrl, "redirect to a URL that is not http or https"});
          return;
        }
        if (++t->redirects > kMaxRedirects) {
          Fail(t, {ErrorCode::kTooManyRedirects, "more than 10 redirects"});
          return;
        }
        // Curl restarts a finished handle only after it has been removed from the multi and added
        // again.
        curl_multi_remove_handle(multi_, t->easy);
        // A 303, or a 301 or 302 answer to a POST, continues as a GET without a body. A 307 or 308
        // keeps both: a POST answered with 307 is sent again with its body.
        if (t->status == 303 || ((t->status == 301 || t->status == 302) && t->method == "POST")) {
          t->method = "GET";
          t->body.clear();
        }
        t->url = target;
        Configure(t);
        Touch(t);
        curl_multi_add_handle(multi_, t->easy);
        return;
      }
    }
    FlushUpload(t);
    Finish(t, [](ConnectionDelegate& d, Connection& c) { d.DidFinishLoading(c); });
  }

  void Run() {
    for (;;) {
      std::vector<std::shared_ptr<Connection>> adds;
      std::vector<Connection*> removes;
      {
        std::lock_guard<std::mutex> g(mu_);
        // Swapping the lists out keeps the lock short, so Add and Remove are not held up while
        // curl works.
        adds.swap(adds_);
        removes.swap(removes_);
      }
      // Removals first: a connection cancelled before it began is skipped by Begin.
      for (Connection* c : removes) {
        auto it = transfers_.find(c);
        if (it == transfers_.end()) continue;
        curl_multi_remove_handle(multi_, it->second->easy);
        // No event is posted here, since a cancelled connection delivers none.
        Release(it->second.get());
      }
      for (auto& c : adds) Begin(std::move(c));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
        // The result is passed by value before Done removes the handle, because the removal makes
        // m invalid.
        if (t) Done(t, m->data.result);
      }
      // Time-outs: no byte moved for the connection's interval of clock time.
      int64_t now = Clock::MonotonicMs();
      int64_t next = -1;
      std::vector<Transfer*> expired;
      for (auto& kv : transfers_) {
        Transfer* t = kv.second.get();
        int64_t due = t->last_activity + t->timeout_ms;
        if (now >= due) {
          // Collected first and failed after the loop, since Fail erases from transfers_ and would
          // break the iteration.
          expired.push_back(t);
        } else if (next < 0 || due < next) {
          next = due;
        }
      }
      for (Transfer* t : expired) Fail(t, {ErrorCode::kTimedOut, "no data moved within the time-out"});
      {
        std::lock_guard<std::mutex> g(watch_mu_);
        // Publishes the earliest due time, or -1 when nothing is running, and the notify makes the
        // watcher drop the time it was waiting for.
        deadline_ = next;
      }
      watch_cv_.notify_all();
      int wait = 1000;
      long curl_wait = -1;
      curl_multi_timeout(multi_, &curl_wait);
      // Curl reports -1 when it has no timer, which leaves the limit at one second; a timer of 20
      // ms shortens the poll to 20, and 0 makes it return at once.
      if (curl_wait >= 0 && curl_wait < wait) wait = static_cast<int>(curl_wait);
      curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
    }
  }

  // Wakes the loader when the earliest time-out falls due on the clock.
  void Watch() {
    std::unique_lock<std::mutex> lk(watch_mu_);
    for (;;) {
      if (deadline_ < 0) {
        watch_cv_.wait(lk);
        continue;
      }
      int64_t due = deadline_;
      if (Clock::MonotonicMs() >= due) {
        // Cleared so that the watcher sleeps instead of waking the loader repeatedly; the loader
        // sets a new value at the end of its next pass.
        deadline_ = -1;
        lk.unlock();
        curl_multi_wakeup(multi_);
        lk.lock();
        continue;
      }
      // Returns at the due time or on a notify. Either way the loop reads deadline_ again, as the
      // loader may have changed it.
      watch_cv_.wait_until(lk, due);
    }
  }

  CURLM* multi_ = nullptr;
  std::thread thread_, watcher_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> adds_;
  std::vector<Connection*> removes_;
  std::map<Connection*, std::unique_ptr<Transfer>> transfers_;  // loader thread only
  std::mutex watch_mu_;
  CondVar watch_cv_;
  int64_t deadline_ = -1;
};

// ---- connections

Connection::Connection(Request request, std::shared_ptr<ConnectionDelegate> delegate, dispatch::QueuePtr queue)
    : request_(std::move(request)), queue_(queue ? std::move(queue) : dispatch::Main()), delegate_(std::move(delegate)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::Create(Request request, std::shared_ptr<ConnectionDelegate> delegate,
                                               dispatch::QueuePtr queue, bool start_immediately) {
  std::shared_ptr<Connection> c(new Connection(std::move(request), std::move(delegate), std::move(queue)));
  // Start uses shared_from_this, so the object must already belong to a shared_ptr here.
  if (start_immediately) c->Start();
  return c;
}

void Connection::Start() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // A connection starts at most once, and not after Cancel; a second Start does nothing.
    if (started_ || cancelled_.load()) return;
    started_ = true;
  }
  if (!SchemeAllowed(request_.url)) {
    // The refusal is posted like any other failure, so the delegate hears of it through the queue
    // and not inside Start.
    Post([](ConnectionDelegate& d, Connection& c) {
      d.DidFail(c, {ErrorCode::kUnsupportedUrl, "only http and https URLs are loaded"});
    }, true);
    return;
  }
  Loader::Get().Add(shared_from_this());
}

void Connection::Cancel() {
  bool was_started;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The exchange lets only the first Cancel go on. Events still stored are dropped by RunNext,
    // but one that has already copied the delegate may still be running on another thread when
    // this returns.
    if (cancelled_.exchange(true)) return;
    was_started = started_;
    delegate_.reset();
  }
  if (was_started) Loader::Get().Remove(this);
}

// Stores the event and queues one RunNext for it. A true value in last marks the closing event,
// after which the delegate is released. The captured pointer keeps the connection alive until the
// event has had its turn.
void Connection::Post(std::function<void(ConnectionDelegate&, Connection&)> event, bool last) {
  {
    std::lock_guard<std::mutex> g(mu_);
    events_.emplace_back(std::move(event), last);
  }
  auto self = shared_from_this();
  queue_->Async([self] { self->RunNext(); });
}

void Connection::RunNext() {
  // Held while the event runs, so events do not overlap even if the queue runs tasks in parallel.
  // It is recursive so that a RunNext reached from inside an event on the same thread does not
  // deadlock.
  std::lock_guard<std::recursive_mutex> run(run_mu_);
  std::function<void(ConnectionDelegate&, Connection&)> event;
  std::shared_ptr<ConnectionDelegate> d;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (events_.empty()) return;
    event = std::move(events_.front().first);
    const bool last = events_.front().second;
    events_.pop_front();
    if (cancelled_.load()) return;
    d = delegate_;
    // The local copy still serves this event, while later ones find no delegate and do nothing.
    if (last) delegate_.reset();
  }
  // Called without mu_, so a delegate can call Cancel from inside its event.
  if (d) event(*d, *this);
}

// ---- image cache

ImageCache& ImageCache::Shared() {
  static ImageCache* cache = new ImageCache(foundation::CachesDir() + "/images");
  return *cache;
}

ImageCache::ImageCache(std::string folder) : folder_(std::move(folder)) { sandbox::MakeDirs(folder_); }

// The hash gives a file name free of the slashes and other characters a URL may contain. The same
// URL must give the same name, as Load and Drop both find the file this way.
std::string ImageCache::PathFor(const std::string& url) const { return folder_ + "/" + foundation::Md5Hex(url); }

void ImageCache::Drop(const std::string& url) { std::remove(PathFor(url).c_str()); }

namespace {

// Collects one answer in memory and writes it to the cache only when it is complete, so a failed
// or cancelled load leaves no partial image behind.
class ImageLoad : public ConnectionDelegate {
 public:
  ImageLoad(std::string path, ImageCache::Callback done) : path_(std::move(path)), done_(std::move(done)) {}
  void DidReceiveResponse(Connection&, const Response& r) override {
    status_ = r.status;
    data_.clear();
  }
  void DidReceiveData(Connection&, const std::string& d) override { data_ += d; }
  void DidFinishLoading(Connection&) override {
    ImageCache::Result r;
    r.status = status_;
    if (status_ == 200 && !data_.empty()) {
      // If the write fails, ok is false but the data and path are still passed on. Any status
      // other than 200, or an empty body, stores nothing and reports only the status.
      r.ok = sandbox::WriteFileAtomically(path_, data_);
      r.path = path_;
      r.data = std::move(data_);
    }
    done_(r);
  }
  void DidFail(Connection&, const Error& e) override {
    ImageCache::Result r;
    r.error = e;
    done_(r);
  }

 private:
  std::string path_;
  ImageCache::Callback done_;
  int status_ = 0;
  std::string data_;
};

}  // namespace

// Answers from the cached file if it opens, otherwise fetches. A hit is read on the calling thread
// and reported as status 200 without asking the server, so a stored image is used until Drop
// removes it. In both cases the callback runs through the queue.
void ImageCache::Load(const std::string& url, Callback done, dispatch::QueuePtr queue, double timeout_seconds) {
  if (!queue) queue = dispatch::Main();
  std::string path = PathFor(url);
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    Result r;
    r.ok = true;
    r.status = 200;
    r.path = path;
    r.data = ss.str();
    queue->Async([done = std::move(done), r = std::move(r)] { done(r); });
    return;
  }
  Request req;
  req.url = url;
  req.timeout_seconds = timeout_seconds;
  Connection::Create(std::move(req), std::make_shared<ImageLoad>(path, std::move(done)), queue);
}

namespace {

// Fills a result that lives on the stack of the waiting FetchSync, so its pointers are good only
// until that function returns.
class SyncFetch : public ConnectionDelegate {
 public:
  SyncFetch(size_t max_bytes, FetchResult* out, dispatch::Semaphore* done)
      : max_(max_bytes), out_(out), done_(done) {}
  void DidReceiveResponse(Connection&, const Response& r) override {
    out_->status = r.status;
    out_->body.clear();
  }
  void DidReceiveData(Connection& c, const std::string& d) override {
    if (finished_) return;
    // Checked before appending, so the body does not exceed the limit: with a limit of 10 and 8
    // bytes held, a chunk of 2 is kept and a chunk of 3 fails the fetch.
    if (out_->body.size() + d.size() > max_) {
      out_->body.clear();
      out_->error = Error{ErrorCode::kUnknown, "answer larger than " + std::to_string(max_) + " bytes"};
      Finish();
      c.Cancel();
      return;
    }
    out_->body += d;
  }
  void DidFinishLoading(Connection&) override {
    if (finished_) return;
    // Means that the transfer completed, whatever the status: a 404 also sets ok, so callers must
    // look at status as well.
    out_->ok = true;
    Finish();
  }
  void DidFail(Connection&, const Error& e) override {
    if (finished_) return;
    out_->error = e;
    Finish();
  }

 private:
  void Finish() {
    // Set before the signal, so that later events leave the result alone and the semaphore is
    // signalled once.
    finished_ = true;
    done_->Signal();
  }
  size_t max_;
  FetchResult* out_;
  dispatch::Semaphore* done_;
  bool finished_ = false;
};

}  // namespace

FetchResult FetchSync(const std::string& url, double timeout_seconds, size_t max_bytes) {
  FetchResult result;
  dispatch::Semaphore done;
  // A private queue lets the events run while the caller is blocked; on the caller's own serial
  // queue the wait below would never end.
  auto queue = dispatch::CreateSerial("plat.url.fetch");
  Request req;
  req.url = url;
  req.timeout_seconds = timeout_seconds;
  auto connection = Connection::Create(std::move(req), std::make_shared<SyncFetch>(max_bytes, &result, &done), queue);
  done.Wait();
  // Does nothing if the size limit already cancelled the connection. After a normal end it asks
  // the loader to remove a transfer that is already gone, which the loader ignores.
  connection->Cancel();
  // Every event of the connection ran on this queue: an empty task behind
  // them means none still touches result.
  queue->Sync([] {});
  return result;
}

}  // namespace plat::url
