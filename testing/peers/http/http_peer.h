// A loopback HTTP/1.1 server that tests script: canned answers by path (and
// query), byte ranges, chunked and gzip bodies, redirects, errors, dropped and
// stalled connections. Every request is recorded. It has its own small parser
// so that it shares no mistake with the client under test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"

namespace peer_http {

struct Answer {
  int status = 200;
  std::string reason = "OK";  // empty: the status line ends after the code
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool ranges = true;          // honour "Range" with 206 and "Content-Range"
  bool chunked = false;        // "Transfer-Encoding: chunked", chunks of chunkSize
  int chunkSize = 4096;
  // Gzip the whole body, "Content-Encoding: gzip"; a range is cut from the
  // compressed bytes and "Content-Range" counts them.
  bool gzip = false;
  bool contentLength = true;   // false: no length, the close ends the body
  int64_t delayMs = 0;         // plat::Clock delay before the answer
  // Close the connection after this many body bytes, for the next dropTimes
  // requests that match (dropRangeStart: only ranges starting there).
  int64_t dropAfter = -1;
  int dropTimes = 1;
  int64_t dropRangeStart = -1;
  bool stall = false;          // send the head and no body until Stop
  int64_t cutHead = -1;        // send this many bytes of the head, then close
  bool stallHead = false;      // send nothing at all until Stop
  int64_t stallAfter = -1;     // send the head and this many body bytes, then nothing until Stop
  // Send the head and this many body bytes, wait pauseMs of plat::Clock,
  // then send the rest.
  int64_t pauseAfter = -1;
  int64_t pauseMs = 0;
};

struct Request {
  std::string method;
  std::string target;  // as on the request line
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
  int64_t rangeFirst = -1, rangeLast = -1;     // from "Range", -1 when absent
  std::string Header(const std::string& lowerName) const;
};

class HttpPeer {
 public:
  HttpPeer();
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // Listens on 127.0.0.1 (port 0: any free port). False when it cannot.
  bool Start(int port = 0);
  // The same over TLS with the given PEM certificate and key; a connection
  // whose handshake fails is closed without a request.
  bool StartTls(const std::string& certPem, const std::string& keyPem, int port = 0);
  // A fresh self-signed certificate (and its key) for the address 127.0.0.1.
  static bool MakeSelfSignedCertificate(std::string* certPem, std::string* keyPem);
  void Stop();
  int Port() const { return port_; }
  std::string Url(const std::string& target) const;  // https:// in TLS mode

  // Answer for a target: "path?query" is looked up first, then "path".
  // Unknown targets get 404.
  void Set(const std::string& target, const Answer& answer);
  // Called for every request after the lookup; may change the answer.
  void SetHook(std::function<void(const Request&, Answer&)> hook);

  std::vector<Request> Requests() const;
  size_t RequestCount() const;
  int64_t BodyBytesSent() const;
  int ConnectionsAccepted() const;
  // The peer's threads asleep on the clock now (a delay or a pause in an
  // answer). Counted from before each sleep begins until after it ends, so it
  // is never less than those of them that the clock counts as asleep: a test
  // that settles the clock on this many sleepers plus its own never takes a
  // thread of its own that is awake for one of the peer's.
  int ClockSleepers() const { return clockSleepers_.load(); }

  static std::string Gzip(const std::string& data);
  // A loopback port on which nothing listens (bound, then closed).
  static int ClosedPort();
  // Deterministic test content of n bytes.
  static std::string Pattern(size_t n, uint32_t seed = 1);

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool Respond(int fd, const Request& req, bool* keepOpen);
  bool SendAll(int fd, const char* data, size_t len);
  long Receive(int fd, char* buf, size_t len);
  void WaitForStop();

  void* tls_ = nullptr;  // SSL_CTX in TLS mode
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  // Clock-following, so a delayed answer waits on the (virtual) clock and a
  // stop still ends the wait.
  plat::CondVar stopCv_;
  bool stopping_ = false;
  std::vector<std::thread> connThreads_;
  std::vector<int> openFds_;
  // Bodies are kept apart so that a request copies only what it sends.
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::shared_ptr<const std::string>> bodies_;
  std::function<void(const Request&, Answer&)> hook_;
  std::vector<Request> requests_;
  int64_t bodyBytesSent_ = 0;
  int accepted_ = 0;
  std::atomic<int> clockSleepers_{0};
};

}  // namespace peer_http
