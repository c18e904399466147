/*
 * Runs an HTTP/1.1 server on the loopback address, over plain TCP or TLS, that plays back stored
 * answers and can delay, stall, cut or drop them on demand. One thread accepts connections and
 * starts a thread for each; that thread parses requests in a loop and hands them to Respond, which
 * records the request, picks an answer and writes it. The answer table, the request record, the
 * counters and the list of open sockets are shared under one mutex. Stop wakes the accept thread,
 * joins it and then joins the connection threads, so the TLS context can be freed only after it
 * returns.
 */
#include "testing/peers/http/http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"

namespace peer_http {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// "bytes=a-b" or "bytes=a-"; false when it is not that form.
bool ParseRange(const std::string& v, int64_t* first, int64_t* last) {
  if (v.compare(0, 6, "bytes=") != 0) return false;
  std::string r = v.substr(6);
  size_t dash = r.find('-');
  // A suffix range such as "bytes=-5" has its dash at index 0 and is refused.
  if (dash == std::string::npos || dash == 0) return false;
  try {
    *first = std::stoll(r.substr(0, dash));
    // An open end is stored as -1: "bytes=100-" gives 100 and -1, "bytes=0-9" gives 0 and 9.
    std::string l = r.substr(dash + 1);
    *last = l.empty() ? -1 : std::stoll(l);
  } catch (...) {
    // stoll throws on text without digits and on overflow. By then *first may already be written,
    // so the caller resets both values on false.
    return false;
  }
  return *first >= 0;
}

// The TLS session of the connection this thread serves (null for plain TCP).
thread_local SSL* t_ssl = nullptr;

// Counts a sleep of the peer on the clock for its scope.
class CountedSleep {
 public:
  explicit CountedSleep(std::atomic<int>& n) : n_(n) { ++n_; }
  ~CountedSleep() { --n_; }
  CountedSleep(const CountedSleep&) = delete;
  CountedSleep& operator=(const CountedSleep&) = delete;

 private:
  // A reference to the peer's counter, atomic because several connection threads may sleep at
  // once.
  std::atomic<int>& n_;
};

}  // namespace

// The name must be given in lower case, since Serve stores the keys that way. A missing header and
// an empty one both give "".
std::string Request::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

HttpPeer::HttpPeer() = default;

HttpPeer::~HttpPeer() {
  // The connection threads create their sessions from the context, so they must be joined before
  // it is freed.
  Stop();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

bool HttpPeer::StartTls(const std::string& certPem, const std::string& keyPem, int port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return false;
  BIO* cb = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  BIO* kb = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  // The context takes its own references to the certificate and key, so the local ones are
  // released below whether or not this worked.
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cb);
  BIO_free(kb);
  if (!ok) {
    SSL_CTX_free(ctx);
    return false;
  }
  // Set before Start, because connection threads read tls_ without the lock to decide whether to
  // do a handshake. If Start fails, the destructor still frees the context.
  tls_ = ctx;
  return Start(port);
}

bool HttpPeer::MakeSelfSignedCertificate(std::string* certPem, std::string* keyPem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    // The value 2 means X.509 version 3, the version that allows extensions such as the
    // alternative name below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity begins an hour in the past, so a client whose clock runs slightly behind still
    // accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject, together with signing by its own key, makes the certificate
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // Clients that connect to an IP address match it against this extension, so the common name
    // alone would not be enough.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last because the signature covers all the fields set above. X509_add_ext
    // stores a copy, so the extension is freed here either way.
    ok = san && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    X509_EXTENSION_free(san);
  }
  if (ok) {
    BIO* cb = BIO_new(BIO_s_mem());
    BIO* kb = BIO_new(BIO_s_mem());
    ok = PEM_write_bio_X509(cb, cert) == 1 && PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char* p = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before BIO_free.
    long n = BIO_get_mem_data(cb, &p);
    certPem->assign(p, static_cast<size_t>(n));
    n = BIO_get_mem_data(kb, &p);
    keyPem->assign(p, static_cast<size_t>(n));
    BIO_free(cb);
    BIO_free(kb);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

bool HttpPeer::Start(int port) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) return false;
  int one = 1;
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0 ||
      pipe(wakePipe_) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // With port 0 the kernel chooses a free port; reading the address back gives the number that Url
  // uses.
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpPeer::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Does nothing when the peer never started listening or is already stopping, so the destructor
    // may call it after an explicit Stop.
    if (listenFd_ < 0 || stopping_) return;
    stopping_ = true;
    // Shutdown wakes threads blocked on a socket but leaves the descriptor open; Serve remains the
    // one that closes it.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  char b = 1;
  if (write(wakePipe_[1], &b, 1) < 0) {
  }
  // Once the accept thread has ended, no connection thread can be added, so the swap below catches
  // them all.
  acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    threads.swap(connThreads_);
  }
  // Joined without holding mu_, because each Serve takes the mutex to remove its socket before it
  // ends.
  for (auto& t : threads) t.join();
  close(listenFd_);
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  listenFd_ = -1;
}

std::string HttpPeer::Url(const std::string& target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

void HttpPeer::Set(const std::string& target, const Answer& answer) {
  std::lock_guard<std::mutex> g(mu_);
  Answer stored = answer;
  // The body is kept apart behind a shared pointer, so Respond need not copy a large body under
  // the lock, and an answer already being sent keeps its old body when Set replaces it.
  bodies_[target] = std::make_shared<const std::string>(std::move(stored.body));
  stored.body.clear();
  answers_[target] = stored;
}

void HttpPeer::SetHook(std::function<void(const Request&, Answer&)> hook) {
  std::lock_guard<std::mutex> g(mu_);
  hook_ = std::move(hook);
}

std::vector<Request> HttpPeer::Requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

size_t HttpPeer::RequestCount() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_.size();
}

int64_t HttpPeer::BodyBytesSent() const {
  std::lock_guard<std::mutex> g(mu_);
  return bodyBytesSent_;
}

int HttpPeer::ConnectionsAccepted() const {
  std::lock_guard<std::mutex> g(mu_);
  return accepted_;
}

std::string HttpPeer::Gzip(const std::string& data) {
  z_stream zs{};
  // A window of 15 bits plus 16 makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can take in the
  // whole input.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Binds to a port the kernel picks, notes its number and closes the socket without listening, so a
// connection there is refused as long as nobody else takes the port. Gives -1 on failure.
int HttpPeer::ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// A linear congruential generator: the same seed always gives the same bytes, and a shorter result
// is a prefix of a longer one. The unsigned arithmetic wraps by design.
std::string HttpPeer::Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the lowest bits of such a generator repeat after short periods.
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

void HttpPeer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so a stop wins over connections still waiting. The byte
    // is never read; readiness is the signal.
    if (fds[1].revents != 0) return;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> g(mu_);
    // Stop may have run since poll returned and already shut down the listed sockets. One added
    // now would be missed, and joining its thread could hang.
    if (stopping_) {
      close(fd);
      return;
    }
    ++accepted_;
    openFds_.push_back(fd);
    connThreads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpPeer::WaitForStop() {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is tested before sleeping, so a stop announced earlier is not lost.
  stopCv_.wait(lock, [this] { return stopping_; });
}

long HttpPeer::Receive(int fd, char* buf, size_t len) {
  if (t_ssl) return SSL_read(t_ssl, buf, static_cast<int>(len));
  return recv(fd, buf, len, 0);
}

// Loops because one write may take only part of the data. On plain TCP, MSG_NOSIGNAL turns a
// client's disconnect into an error return instead of a SIGPIPE.
bool HttpPeer::SendAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    // Slices of at most 1 MiB keep the length within the int that SSL_write takes.
    ssize_t n = t_ssl ? SSL_write(t_ssl, data, static_cast<int>(std::min<size_t>(len, 1 << 20)))
                      : send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void HttpPeer::Serve(int fd) {
  if (tls_) {
    t_ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(t_ssl, fd);
    if (SSL_accept(t_ssl) != 1) {
      // A refused handshake: the connection ends before any request.
      SSL_free(t_ssl);
      t_ssl = nullptr;
      ERR_clear_error();
      std::lock_guard<std::mutex> g(mu_);
      // Removed and closed under one lock, so Stop can't shut down a descriptor number that has
      // since been reused.
      openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
      close(fd);
      return;
    }
  }
  // Lives across requests: bytes read beyond one request are kept as the start of the next.
  std::string in;
  char buf[16384];
  bool open = true;
  while (open) {
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = Receive(fd, buf, sizeof buf);
      if (n <= 0) {
        open = false;
        break;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    if (!open) break;
    Request req;
    std::string head = in.substr(0, headEnd);
    in.erase(0, headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    // "GET /a?x=1 HTTP/1.1" splits at its first and last space into method "GET" and target
    // "/a?x=1", then path "/a" and query "x=1". A line with fewer than two spaces ends the
    // connection without an answer.
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) break;
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string h = head.substr(pos, e - pos);
      size_t c = h.find(':');
      // Keys are lowered for Header's lookup; when a header is repeated, the last value stays.
      if (c != std::string::npos) req.headers[Lower(Trim(h.substr(0, c)))] = Trim(h.substr(c + 1));
      pos = e + 2;
    }
    size_t bodyLen = 0;
    if (!req.Header("content-length").empty()) bodyLen = std::stoul(req.Header("content-length"));
    while (in.size() < bodyLen) {
      ssize_t n = Receive(fd, buf, sizeof buf);
      if (n <= 0) {
        open = false;
        break;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    if (!open) break;
    req.body = in.substr(0, bodyLen);
    in.erase(0, bodyLen);
    if (!ParseRange(req.Header("range"), &req.rangeFirst, &req.rangeLast)) req.rangeFirst = req.rangeLast = -1;
    bool keep = false;
    if (!Respond(fd, req, &keep)) break;
    open = keep;
  }
  if (t_ssl) {
    SSL_free(t_ssl);
    t_ssl = nullptr;
  }
  std::lock_guard<std::mutex> g(mu_);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  close(fd);
}

bool HttpPeer::Respond(int fd, const Request& req, bool* keepOpen) {
  Answer a;
  bool found = false;
  std::shared_ptr<const std::string> stored;
  int64_t due = -1;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A delay counts from the moment the request is on record, read before
    // the record or the hook lets a test see it: a test that sees it and
    // moves the clock has moved it past this start.
    const int64_t arrived = plat::Clock::MonotonicMs();
    requests_.push_back(req);
    auto it = answers_.find(req.target);
    // The full target with its query is tried first, then the bare path, so one entry can serve
    // every query of a path.
    if (it == answers_.end()) it = answers_.find(req.path);
    if (it != answers_.end()) {
      found = true;
      a = it->second;
      stored = bodies_[it->first];
      // A drop applies to the next dropTimes matching requests only.
      Answer& stored = it->second;
      // A negative dropRangeStart matches any request; otherwise the request's range must start
      // exactly there.
      bool matches = stored.dropAfter >= 0 && (stored.dropRangeStart < 0 || stored.dropRangeStart == req.rangeFirst);
      if (matches && stored.dropTimes > 0) {
        // The count goes down in the table while the copy keeps its dropAfter. With dropTimes 2,
        // two matching requests are cut and the third is answered whole.
        --stored.dropTimes;
      } else {
        a.dropAfter = -1;
      }
    }
    // Runs with mu_ held, so a hook that calls Set, Requests or another locking method of this
    // peer would deadlock.
    if (hook_) hook_(req, a);
    if (a.delayMs > 0) due = arrived + a.delayMs;
  }
  // The hook may give a body of its own; else the stored one is sent.
  const std::string& full = !a.body.empty() || !stored ? a.body : *stored;
  // Applies only if the hook left an unknown target untouched. Nothing is stored in that case, so
  // full refers to a.body and the text assigned below is what gets sent.
  if (!found && full.empty() && a.status == 200 && a.headers.empty()) {
    a.status = 404;
    a.reason = "Not Found";
    a.body = "not found";
  }
  if (due >= 0) {
    bool stopped = false;
    {
      CountedSleep counted(clockSleepers_);
      // A stop must not wait for a clock that may never move again.
      plat::ClockSleep asleep(due);  // counted as SleepUntil counts itself
      std::unique_lock<std::mutex> lock(mu_);
      stopCv_.wait_until(lock, due, [this] { return stopping_; });
      stopped = stopping_;
    }
    if (stopped) return false;
  }
  if (a.stallHead) {
    WaitForStop();
    return false;
  }

  // A gzip answer is one compressed representation of the whole body: a
  // range and its "Content-Range" count the compressed bytes.
  std::string zipped;
  if (a.gzip) zipped = Gzip(full);
  const std::string& sent = a.gzip ? zipped : full;
  std::string body;
  int status = a.status;
  std::string contentRange;
  if (a.ranges && req.rangeFirst >= 0 && status == 200) {
    int64_t total = static_cast<int64_t>(sent.size());
    // An open or too distant end is clamped: with 10 bytes, both "bytes=4-" and "bytes=4-99" give
    // last 9, six bytes and "bytes 4-9/10".
    int64_t last = req.rangeLast < 0 || req.rangeLast >= total ? total - 1 : req.rangeLast;
    // An empty body has no valid first byte, so even "bytes=0-" gets 416.
    if (req.rangeFirst >= total || last < req.rangeFirst) {
      status = 416;
      contentRange = "bytes */" + std::to_string(total);
    } else {
      status = 206;
      contentRange = "bytes " + std::to_string(req.rangeFirst) + "-" + std::to_string(last) + "/" + std::to_string(total);
      body = sent.substr(static_cast<size_t>(req.rangeFirst), static_cast<size_t>(last - req.rangeFirst + 1));
    }
  } else {
    body = sent;
  }

  std::string head = "HTTP/1.1 " + std::to_string(status);
  if (!a.reason.empty()) head += " " + (status == 206 ? std::string("Partial Content") : a.reason);
  head += "\r\n";
  for (auto& h : a.headers) head += h.first + ": " + h.second + "\r\n";
  if (!contentRange.empty()) head += "Content-Range: " + contentRange + "\r\n";
  if (a.gzip && status != 416) head += "Content-Encoding: gzip\r\n";
  if (a.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (a.contentLength) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // The connection is reused only when the client asks for it by header and the answer isn't due
  // to be dropped. Without a length, closing is what marks the end of an unchunked body.
  bool keep = a.contentLength && Lower(req.Header("connection")) == "keep-alive" && a.dropAfter < 0;
  head += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "\r\n";
  if (a.cutHead >= 0) {
    SendAll(fd, head.data(), static_cast<size_t>(std::min<int64_t>(a.cutHead, static_cast<int64_t>(head.size()))));
    shutdown(fd, SHUT_RDWR);
    return false;
  }
  if (a.stall) {
    SendAll(fd, head.data(), head.size());
    WaitForStop();
    return false;
  }

  std::string wire;
  if (a.chunked) {
    // At least 1, since a step of 0 would never advance the loop.
    size_t step = static_cast<size_t>(std::max(1, a.chunkSize));
    for (size_t p = 0; p < body.size(); p += step) {
      size_t n = std::min(step, body.size() - p);
      char size[32];
      // Chunk sizes are hexadecimal: 40 bytes in steps of 16 go out as "10", "10" and "8",
      // followed by the closing "0".
      snprintf(size, sizeof size, "%zx\r\n", n);
      wire += size;
      wire.append(body, p, n);
      wire += "\r\n";
    }
    wire += "0\r\n\r\n";
  } else {
    wire = body;
  }
  if (a.stallAfter >= 0) {
    std::string out = head + wire.substr(0, static_cast<size_t>(std::min<int64_t>(a.stallAfter, wire.size())));
    SendAll(fd, out.data(), out.size());
    WaitForStop();
    return false;
  }
  size_t limit = wire.size();
  // The limit counts wire bytes, chunk framing included. A dropAfter at or beyond the end cuts
  // nothing.
  if (a.dropAfter >= 0 && static_cast<size_t>(a.dropAfter) < limit) limit = static_cast<size_t>(a.dropAfter);
  // The head goes out with the first body bytes, in one write.
  const size_t kSlice = 65536;
  size_t p = 0;
  // Runs at least once, so an answer with an empty body still sends its head.
  do {
    size_t n = std::min(kSlice, limit - p);
    const bool pauseHere = a.pauseAfter >= 0 && p < static_cast<size_t>(a.pauseAfter);
    // Shortens the slice to end exactly at the pause: with pauseAfter 100000 the slices are 65536
    // and 34464 bytes, then the sleep. A pauseAfter of 0 never pauses.
    if (pauseHere) n = std::min(n, static_cast<size_t>(a.pauseAfter) - p);
    std::string out = p == 0 ? head + wire.substr(0, n) : wire.substr(p, n);
    // The pause counts from before its first bytes leave, for the same
    // reason as the delay.
    const int64_t sentAt = plat::Clock::MonotonicMs();
    if (!SendAll(fd, out.data(), out.size())) return false;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Adds body bytes only, not the head, and only after the slice was written in full.
      bodyBytesSent_ += static_cast<int64_t>(n);
    }
    p += n;
    if (pauseHere && p == static_cast<size_t>(a.pauseAfter)) {
      CountedSleep counted(clockSleepers_);
      plat::Clock::SleepUntil(sentAt + a.pauseMs);
    }
  } while (p < limit);
  // Shuts the connection before the announced end, so the client sees a truncated body.
  if (limit < wire.size()) {
    shutdown(fd, SHUT_RDWR);
    return false;
  }
  *keepOpen = keep;
  return keep;
}

}  // namespace peer_http
