// URL loading over libcurl: one loader thread drives every transfer; each
// connection reports to its delegate on a queue of the caller's choice.
// Only http and https are loaded, for the request and for every redirect
// (at most 10). TLS peers are always verified against the system's
// certificate store. Time-outs run on plat::Clock: a connection fails when no
// byte has moved for its time-out. Nothing is cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace plat::url {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  std::string method = "GET";
  // Sent as given; only Host, and Content-Length when a body has none, are added.
  HeaderList headers;
  std::string body;
  double timeout_seconds = 60;
  // Web views: the page a load belongs to; the request's own URL for a
  // page's main document, the page's for a frame's load. Never sent.
  std::string main_document_url;
};

struct Response {
  int status = 0;
  std::string url;  // after redirects
  HeaderList headers;
  int64_t expected_length = -1;  // -1 when unknown
  // Case-insensitive; repeated fields joined with ", ".
  std::optional<std::string> Header(const std::string& name) const;
};

enum class ErrorCode {
  kTimedOut,
  kCannotConnect,
  kHostNotFound,
  kConnectionLost,
  kCertificateRefused,
  kUnsupportedUrl,
  kTooManyRedirects,
  kUnknown,
};

struct Error {
  ErrorCode code = ErrorCode::kUnknown;
  std::string message;
};
const char* ErrorName(ErrorCode code);

class Connection;

class ConnectionDelegate {
 public:
  virtual ~ConnectionDelegate() = default;
  virtual void DidReceiveResponse(Connection&, const Response&) {}
  virtual void DidReceiveData(Connection&, const std::string& /*data*/) {}
  virtual void DidSendBodyData(Connection&, int64_t /*written*/, int64_t /*total_written*/,
                               int64_t /*total_expected*/) {}
  virtual void DidFinishLoading(Connection&) {}
  virtual void DidFail(Connection&, const Error&) {}
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The connection holds the delegate until its last event or Cancel. Events
  // run on queue (the main queue when null) in the order they happen.
  static std::shared_ptr<Connection> Create(Request request, std::shared_ptr<ConnectionDelegate> delegate,
                                            dispatch::QueuePtr queue = nullptr, bool start_immediately = true);
  ~Connection();

  void Start();
  // From any thread: no event starts afterwards, the transfer stops and the
  // delegate is released.
  void Cancel();

  const Request& request() const { return request_; }

 private:
  friend class Loader;
  Connection(Request request, std::shared_ptr<ConnectionDelegate> delegate, dispatch::QueuePtr queue);
  // Queues an event; the last one releases the delegate.
  void Post(std::function<void(ConnectionDelegate&, Connection&)> event, bool last);

  // Runs the oldest queued event; one task per event.
  void RunNext();

  Request request_;
  dispatch::QueuePtr queue_;
  std::mutex mu_;
  std::shared_ptr<ConnectionDelegate> delegate_;
  // Events wait here in order: on a concurrent queue their tasks may start
  // in any order and at once, so each task takes the oldest event and runs
  // it alone (recursive: a delegate may pump its own queue).
  std::deque<std::pair<std::function<void(ConnectionDelegate&, Connection&)>, bool>> events_;
  std::recursive_mutex run_mu_;
  std::atomic<bool> cancelled_{false};
  bool started_ = false;
};

// A whole answer loaded while the caller waits (not on the main queue's
// thread when the main queue is not pumped elsewhere: events run on a queue
// of their own). The time-out is the connection's: no byte moved for that
// long on plat::Clock. A body beyond max_bytes fails the load.
struct FetchResult {
  bool ok = false;  // finished with a body of at most max_bytes
  int status = 0;
  std::string body;
  std::optional<Error> error;
};
FetchResult FetchSync(const std::string& url, double timeout_seconds = 60, size_t max_bytes = 16 << 20);

// Images by URL with a disk copy per URL, named by the MD5 of the URL, in
// <Caches>/images (or a folder given). Only a 200 answer with a body is kept.
class ImageCache {
 public:
  static ImageCache& Shared();
  explicit ImageCache(std::string folder);

  struct Result {
    bool ok = false;
    std::string data;  // the image file's bytes
    std::string path;  // the disk copy
    std::optional<Error> error;  // a failed load; none for a non-200 answer
    int status = 0;              // the HTTP status when one was loaded
  };
  using Callback = std::function<void(const Result&)>;
  // From the disk copy when there is one, else from the network; done runs on
  // queue (main when null).
  void Load(const std::string& url, Callback done, dispatch::QueuePtr queue = nullptr, double timeout_seconds = 60);
  // Forgets the copy of url, so that the next Load fetches it again.
  void Drop(const std::string& url);
  std::string PathFor(const std::string& url) const;

 private:
  std::string folder_;
};

}  // namespace plat::url
