/*
 * Runs non-blocking TCP connections over poll. One pass of Poll takes in added sockets, waits,
 * announces connects, then handles time-outs, close requests and removals. A socket opens its
 * descriptor first and is then passed to Add; readiness reaches it as OnReadable and OnWritable,
 * and received bytes go on to OnData. Send writes at once when it can and otherwise fills a queue
 * under io_mutex_, which the poll pass empties. Other threads work through atomic flags and Wake,
 * while the handler's containers carry no lock, so Add, Remove and Poll must not run at the same
 * time.
 */
#include "messaging/core/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock/clock.h"

namespace Teluma {

namespace {

// Gives each socket its own number. The system reuses descriptor numbers, so the handler compares
// serials to tell an old socket from a new one.
std::atomic<uint64_t> g_next_serial{1};

bool MakeNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// An interrupted call counts as "try later" too: the bytes stay where they are and a later pass
// tries again.
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

SocketAddress::SocketAddress(uint16_t port) {
  addr_.sin_family = AF_INET;
  addr_.sin_port = htons(port);
  addr_.sin_addr.s_addr = htonl(INADDR_ANY);
  valid_ = true;
}

SocketAddress::SocketAddress(const std::string& host, uint16_t port) {
  addr_.sin_family = AF_INET;
  addr_.sin_port = htons(port);
  valid_ = !host.empty() && ::inet_pton(AF_INET, host.c_str(), &addr_.sin_addr) == 1;
}

SocketAddress::SocketAddress(const sockaddr* raw, socklen_t len) {
  // The length is tested before the copy, since memcpy reads a whole sockaddr_in. Other families,
  // IPv6 included, leave the address invalid.
  if (raw && raw->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
    std::memcpy(&addr_, raw, sizeof(addr_));
    valid_ = true;
  }
}

// ---------------------------------------------------------------------------

TLSocket::TLSocket(ISocketHandler& handler) : handler_(handler), serial_(g_next_serial++) {}

TLSocket::~TLSocket() {
  // The handler holds plain pointers, so the socket must leave its containers before it goes. This
  // also means that the handler has to outlive its sockets.
  handler_.Remove(this);
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void TLSocket::Close() {
  int fd = fd_.exchange(-1);
  if (fd < 0) return;
  SetInterestFlags(false, false);
  ::close(fd);
}

void TLSocket::RequestClose() {
  // Nothing is closed here. Clearing connected_ lets the close step of Poll shut the descriptor on
  // the handler's thread, and the flags are set before Wake so that the woken pass finds them.
  close_requested_ = true;
  connected_ = false;
  close_time_ms_ = plat::Clock::MonotonicMs();
  handler_.SetClosePending(true);
  handler_.Wake();
}

void TLSocket::SetConnectNotify(bool flag) {
  connect_notify_ = flag;
  if (flag) handler_.SetConnectPending(true);
}

void TLSocket::SetTimeout(int seconds) {
  if (seconds > 0) {
    // The start is stored before the seconds, because HasTimeout and TimedOut go by the seconds: a
    // reader that sees a fresh time-out also sees when it began.
    timeout_start_ms_ = plat::Clock::MonotonicMs();
    timeout_seconds_ = seconds;
    handler_.SetTimeoutPending(true);
  } else {
    timeout_seconds_ = 0;
    timeout_start_ms_ = 0;
  }
}

bool TLSocket::TimedOut() const {
  int seconds = timeout_seconds_;
  // The limit itself has not yet expired: with 5 seconds, 5000 ms gives false and 5001 ms gives
  // true.
  return seconds > 0 && plat::Clock::MonotonicMs() - timeout_start_ms_ > int64_t(seconds) * 1000;
}

// ---------------------------------------------------------------------------

TcpSocket::TcpSocket(ISocketHandler& handler) : TLSocket(handler), receive_(kReceiveSize + 1, 0) {}

// Close has to run here, while the queue, the mutex and the TCP state still exist; the base
// destructor then finds fd_ at -1.
TcpSocket::~TcpSocket() { Close(); }

void TcpSocket::ApplyOptions(int fd) {
  // Linux has no SO_NOSIGPIPE; every send passes MSG_NOSIGNAL instead.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
}

int TcpSocket::CreateDescriptor(int family, int type, int protocol) {
  int fd = ::socket(family, type, protocol);
  if (fd < 0) return -1;
  ApplyOptions(fd);
  // The descriptor must be non-blocking before connect, or StartConnect would wait for the peer
  // instead of getting EINPROGRESS.
  if (!MakeNonBlocking(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void TcpSocket::ClearConnecting() {
  connecting_ = false;
  SetTimeout(0);
}

// On true the socket owns fd; on false the caller still does and must close it. An immediate
// connect skips the connecting state and goes straight to the notice that Poll announces.
bool TcpSocket::StartConnect(int fd, const sockaddr* addr, socklen_t len) {
  if (::connect(fd, addr, len) == 0) {
    Attach(fd);
    SetConnectNotify(true);
    return true;
  }
  if (errno == EINPROGRESS) {
    Attach(fd);
    connecting_ = true;
    SetTimeout(kConnectTimeoutSeconds);
    return true;
  }
  return false;
}

bool TcpSocket::Open(const std::string& host, uint16_t port, bool resolve_by_name) {
  return resolve_by_name ? OpenResolved(host, port) : OpenIpv4(host, port);
}

bool TcpSocket::OpenIpv4(const std::string& host, uint16_t port) {
  SocketAddress address(host, port);
  // SocketCount includes sockets still waiting to be added and those refused, so they use up the
  // limit as well.
  if (!address.IsValid() || Handler().SocketCount() >= Handler().SocketLimit()) {
    RequestClose();
    return false;
  }
  if (connecting_) ClearConnecting();
  int fd = CreateDescriptor(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    RequestClose();
    return false;
  }
  if (!StartConnect(fd, address.Raw(), address.Length())) {
    RequestClose();
    ::close(fd);
    return false;
  }
  return true;
}

bool TcpSocket::OpenResolved(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  std::string service = std::to_string(port);
  addrinfo* results = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &results) != 0) {
    RequestClose();
    return false;
  }
  // These texts only show which families were found; the connect loop walks the result list
  // itself. With several addresses of one family the last one is kept.
  std::string v4, v6;
  for (addrinfo* ai = results; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof(text));
      v4 = text;
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof(text));
      v6 = text;
    }
  }
  if (v4.empty() && v6.empty()) {
    ::freeaddrinfo(results);
    return false;
  }
  if (v4.empty()) {
    // Only IPv6: look the address text up again and connect with that.
    ::freeaddrinfo(results);
    results = nullptr;
    if (::getaddrinfo(v6.c_str(), service.c_str(), &hints, &results) != 0) {
      RequestClose();
      return false;
    }
  }
  if (connecting_) ClearConnecting();
  bool attached = false;
  // A connect in progress counts as attached and ends the loop. Later addresses are tried only
  // when an earlier one fails at once.
  for (addrinfo* ai = results; ai && !attached; ai = ai->ai_next) {
    int fd = CreateDescriptor(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    if (StartConnect(fd, ai->ai_addr, ai->ai_addrlen)) {
      attached = true;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(results);
  return attached;
}

void TcpSocket::Close() {
  // Send and the flush use the descriptor under the same lock, so it cannot be closed, and its
  // number reused, in the middle of a send. The mutex is not recursive: callers must not hold it.
  std::lock_guard<std::mutex> lock(io_mutex_);
  int fd = fd_;
  if (fd < 0) return;
  MakeNonBlocking(fd);
  // The orderly shutdown is for a direct Close of a live connection. After RequestClose connected_
  // is false, so this part is skipped.
  if (!peer_gone_ && IsConnected() && !shutdown_) {
    ::shutdown(fd, SHUT_WR);
    shutdown_ = true;
    char drain[1000];
    (void)::recv(fd, drain, sizeof(drain), 0);
  }
  SetInterestFlags(false, false);
  ::close(fd);
  fd_ = -1;
}

// Appends at the tail in blocks of 20480 bytes: 30000 bytes on an empty queue make one block of
// 20480 and one of 9520. If 5000 bytes of the first are then sent, its offset is 5000 and its
// count 15480; the sum is still 20480, so freed space at the front is not filled again. io_mutex_
// must be held.
void TcpSocket::QueueLocked(const uint8_t* data, size_t len) {
  while (len) {
    if (queue_.empty() || queue_.back().offset + queue_.back().count == kBlockSize) {
      queue_.emplace_back();
      queue_.back().data.resize(kBlockSize);
    }
    Block& b = queue_.back();
    size_t end = b.offset + b.count;
    size_t n = std::min(len, kBlockSize - end);
    std::memcpy(b.data.data() + end, data, n);
    b.count += n;
    queued_ += n;
    data += n;
    len -= n;
  }
}

bool TcpSocket::FlushLocked() {
  int fd = fd_;
  while (!queue_.empty() && fd >= 0) {
    Block& b = queue_.front();
    ssize_t n = ::send(fd, b.data.data() + b.offset, b.count, MSG_NOSIGNAL);
    if (n < 0 && !WouldBlock(errno)) return false;
    if (n <= 0) break;
    b.offset += size_t(n);
    b.count -= size_t(n);
    queued_ -= size_t(n);
    // A partial send means that the system's buffer is full. The rest waits for the next writable
    // event, and the result is still true.
    if (b.count > 0) break;
    queue_.pop_front();
  }
  return true;
}

size_t TcpSocket::QueuedBytes() const {
  std::lock_guard<std::mutex> lock(io_mutex_);
  return queued_;
}

bool TcpSocket::HasQueuedOutput() const { return QueuedBytes() > 0; }

int TcpSocket::Send(const void* data, size_t len) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    int fd = fd_;
    if ((fd < 0 || CloseRequested()) && !connecting_) return -2;
    // connected_ is set by Poll, not by the connect itself, so bytes sent before the announcement
    // are queued here and flushed by Poll just before OnConnected.
    if (!IsConnected()) {
      QueueLocked(bytes, len);
      return -3;
    }
    // New bytes go behind those already waiting; sending them directly would overtake the queue
    // and break the stream's order.
    if (queued_ > 0) {
      QueueLocked(bytes, len);
    } else if (len > 0) {
      ssize_t n = ::send(fd, bytes, len, MSG_NOSIGNAL);
      if (n >= 0) {
        if (size_t(n) < len) QueueLocked(bytes + n, len - size_t(n));
      } else if (WouldBlock(errno)) {
        QueueLocked(bytes, len);
      } else {
        failed = true;
      }
    }
    if (!failed) {
      Handler().SetInterest(this, true, queued_ > 0);
      // Queued bytes leave when the socket thread's poll sees the descriptor
      // writable: it must poll again with that interest now.
      if (queued_ > 0) Handler().Wake();
    }
  }
  // PeerLost runs after the lock is released, because it calls OnPeerClosed, and an override that
  // uses Send or Close would otherwise lock io_mutex_ twice.
  if (failed) {
    PeerLost(false);
    return -1;
  }
  return 0;
}

void TcpSocket::PeerLost(bool end_of_stream) {
  if (end_of_stream) shutdown_ = true;
  if (peer_lost_.exchange(true)) return;  // reported once, whichever thread saw it first
  OnPeerClosed();
  RequestClose();
  graceful_ = false;
  peer_gone_ = true;
}

void TcpSocket::OnReadable() {
  int fd = fd_;
  if (fd < 0) return;
  // Read no more than the input ring can take, so nothing is lost.
  // A full ring leaves the bytes with the system until frames are taken out.
  size_t room = std::min(kReceiveSize, Input().Free());
  // recv must not be called with a length of 0: it would return 0, which is read below as the end
  // of the stream.
  if (room == 0) return;
  ssize_t n = ::recv(fd, receive_.data(), room, 0);
  if (n > 0) {
    OnData(receive_.data(), size_t(n));
  } else if (n == 0) {
    PeerLost(true);
  } else if (!WouldBlock(errno)) {
    PeerLost(false);
  }
}

void TcpSocket::OnWritable() {
  // For a connecting socket, writable means only that the attempt has ended; SO_ERROR tells
  // whether it succeeded.
  if (connecting_) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      Handler().SetInterest(this, false, false);
      ClearConnecting();
      RequestClose();
      OnConnectError();
    } else {
      Handler().SetInterest(this, true, false);
      // connecting_ is cleared before the notice is set, so that the OnWritable call made by
      // Poll's connect step flushes the queue instead of taking this branch again.
      ClearConnecting();
      SetConnectNotify(true);
    }
    return;
  }
  bool ok;
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    ok = FlushLocked();
    if (ok) Handler().SetInterest(this, true, queued_ > 0);
  }
  if (!ok) PeerLost(false);
}

void TcpSocket::OnConnectTimedOut() {
  // Poll handles time-outs before close requests, so this request is taken up in the same pass.
  RequestClose();
  OnConnectError();
  ClearConnecting();
}

// ---------------------------------------------------------------------------

SocketHandler::SocketHandler() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SocketHandler::~SocketHandler() {
  // Sockets are closed but not deleted; they belong to whoever created them.
  for (auto& [fd, socket] : sockets_) socket->Close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void SocketHandler::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;  // a full counter already wakes the poll
}

void SocketHandler::Add(TLSocket* socket) {
  if (socket) add_.push_back(socket);
}

// Searches by pointer rather than by descriptor, since the socket may already be closed and its
// descriptor no longer match its key.
void SocketHandler::Remove(TLSocket* socket) {
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    it = it->second == socket ? sockets_.erase(it) : std::next(it);
  }
  std::erase(add_, socket);
  std::erase(reject_, socket);
  std::erase(removals_, socket);
  RecomputeHighest();
}

bool SocketHandler::Contains(TLSocket* socket) const {
  for (auto& [fd, s] : sockets_) {
    if (s == socket) return true;
  }
  return std::find(add_.begin(), add_.end(), socket) != add_.end() ||
         std::find(reject_.begin(), reject_.end(), socket) != reject_.end();
}

size_t SocketHandler::SocketCount() const { return sockets_.size() + add_.size() + reject_.size(); }

void SocketHandler::SetInterest(TLSocket* socket, bool read, bool write) {
  // The exceptional condition is always watched (POLLPRI in every pass).
  socket->SetInterestFlags(read, write);
}

std::vector<SocketHandler::Ref> SocketHandler::Snapshot() const {
  // Callbacks may destroy sockets or change the table, so passes walk this copy and fetch each
  // socket again with Lookup. If serial 7 on descriptor 12 is replaced by serial 9, the reference
  // {12, 7} finds nothing.
  std::vector<Ref> refs;
  refs.reserve(sockets_.size());
  for (auto& [fd, s] : sockets_) refs.push_back({fd, s->Serial()});
  return refs;
}

TLSocket* SocketHandler::Lookup(const Ref& ref) const {
  auto it = sockets_.find(ref.fd);
  return it != sockets_.end() && it->second->Serial() == ref.serial ? it->second : nullptr;
}

void SocketHandler::ScheduleRemoval(TLSocket* socket) {
  // A socket is listed once, however many reasons there are to remove it, so OnRemoved is not
  // repeated for it in one round.
  if (std::find(removals_.begin(), removals_.end(), socket) == removals_.end()) removals_.push_back(socket);
}

void SocketHandler::RecomputeHighest() { highest_ = sockets_.empty() ? -1 : sockets_.rbegin()->first; }

int SocketHandler::SelectOnce(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<uint64_t> serials;
  for (auto& [fd, s] : sockets_) {
    // The descriptor changes when a socket is closed outside the pass. Such an entry must not be
    // polled, as its number may by now belong to something else.
    if (s->Descriptor() != fd || s->PeerGone()) {
      ScheduleRemoval(s);
      continue;
    }
    short events = POLLPRI;
    if (s->WantsRead()) events |= POLLIN;
    if (s->WantsWrite()) events |= POLLOUT;
    fds.push_back({fd, events, 0});
    serials.push_back(s->Serial());
  }
  const size_t socket_count = fds.size();
  // The wake descriptor goes last, so that the other indexes match serials and the resize below
  // can cut it off.
  if (wake_fd_ >= 0) fds.push_back({wake_fd_, POLLIN, 0});
  int count = ::poll(fds.data(), fds.size(), timeout_ms);
  // A signal during the wait counts as a pass with no events, not as an error.
  if (count <= 0) return count < 0 && errno == EINTR ? 0 : count;
  if (wake_fd_ >= 0 && (fds.back().revents & POLLIN)) {
    uint64_t drained;
    ssize_t n = ::read(wake_fd_, &drained, sizeof drained);
    (void)n;
    --count;
  }
  fds.resize(socket_count);
  for (size_t i = 0; i < fds.size(); ++i) {
    short rev = fds[i].revents;
    if (!rev) continue;
    Ref ref{fds[i].fd, serials[i]};
    TLSocket* s = Lookup(ref);
    if (!s) continue;
    if (rev & POLLNVAL) {
      ScheduleRemoval(s);
      continue;
    }
    // An error or hang-up wakes the waiting side, as it does under select.
    const short failure = POLLERR | POLLHUP;
    if ((rev & (POLLIN | failure)) && s->WantsRead()) s->OnReadable();
    // OnReadable may have destroyed the socket, so the pointer is fetched again before its next
    // use.
    if (!(s = Lookup(ref))) continue;
    if ((rev & (POLLOUT | failure)) && s->WantsWrite()) s->OnWritable();
    if (!(s = Lookup(ref))) continue;
    if (rev & POLLPRI) s->RequestClose();
  }
  return count;
}

void SocketHandler::RunRemovals() {
  std::vector<TLSocket*> removals;
  // The list is swapped out first, so a removal scheduled by a callback waits for the next round
  // instead of changing the list being walked.
  removals.swap(removals_);
  for (TLSocket* s : removals) {
    // The serial is noted before OnRemoved, which may destroy the socket.
    erase_.push_back(s->Serial());
    s->OnRemoved();
  }
  if (erase_.empty()) return;
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    bool erase = std::find(erase_.begin(), erase_.end(), it->second->Serial()) != erase_.end();
    it = erase ? sockets_.erase(it) : std::next(it);
  }
  erase_.clear();
  RecomputeHighest();
}

void SocketHandler::Poll(long seconds, long microseconds) {
  // 1. Take in the sockets handed over since the last pass.
  while (!add_.empty() && sockets_.size() < kSocketLimit) {
    TLSocket* s = add_.front();
    add_.pop_front();
    int fd = s->Descriptor();
    if (fd < 0) {
      reject_.push_back(s);
      continue;
    }
    auto it = sockets_.find(fd);
    if (it != sockets_.end()) {
      if (it->second == s) continue;
      // When two sockets claim one descriptor number, the higher serial is the newer socket and
      // keeps it; the older one is refused or removed.
      if (it->second->Serial() > s->Serial()) {
        reject_.push_back(s);
        continue;
      }
      // Scheduled before it is erased, so the displaced socket still gets its OnRemoved although
      // the table no longer holds it.
      ScheduleRemoval(it->second);
      sockets_.erase(it);
    }
    sockets_[fd] = s;
    if (s->CloseRequested()) {
      ScheduleRemoval(s);
      s->Close();
      continue;
    }
    // An earlier pass may have cleared the pending flags before this socket was in the table, so
    // they are raised again for it.
    if (s->ConnectNotify()) connect_pending_ = true;
    if (s->HasTimeout()) timeout_pending_ = true;
    if (s->IsConnectingTcp()) {
      SetInterest(s, false, true);
    } else {
      SetInterest(s, true, s->HasQueuedOutput());
    }
  }
  RecomputeHighest();

  // 2. Wait for readiness.
  long timeout_ms = seconds * 1000 + (microseconds + 999) / 1000;
  // Microseconds are rounded up, so 500 becomes 1 ms rather than a wait of zero. Negative totals
  // become 0, since poll would take them as endless.
  SelectOnce(int(std::max(0L, timeout_ms)));

  // 3. Announce completed connects.
  if (connect_pending_.exchange(false)) {
    for (const Ref& ref : Snapshot()) {
      TLSocket* s = Lookup(ref);
      if (!s || !s->ConnectNotify()) continue;
      s->SetConnected(true);
      // Bytes queued while connecting leave before OnConnected runs, so they come ahead of what
      // that callback sends.
      if (s->HasQueuedOutput()) s->OnWritable();
      if (!(s = Lookup(ref))) continue;
      s->OnConnected();
      if ((s = Lookup(ref))) s->SetConnectNotify(false);
    }
  }

  // 4. Time-outs.
  if (timeout_pending_.exchange(false)) {
    for (const Ref& ref : Snapshot()) {
      TLSocket* s = Lookup(ref);
      if (!s || !s->HasTimeout()) continue;
      if (!s->TimedOut()) {
        // The flag was cleared above; without raising it again, a time-out still running would not
        // be looked at in later passes.
        timeout_pending_ = true;
        continue;
      }
      // Cleared before the callback, so that OnTimer can set a new time-out that lasts.
      s->SetTimeout(0);
      if (s->IsConnectingTcp()) {
        s->OnConnectTimedOut();
      } else {
        s->OnTimer();
      }
    }
  }

  // 5. Close requests.
  if (close_pending_.exchange(false)) {
    for (const Ref& ref : Snapshot()) {
      TLSocket* s = Lookup(ref);
      if (!s || !s->CloseRequested()) continue;
      if (s->PeerGone()) {
        // With the peer gone, the socket is only taken out of the table; its descriptor stays open
        // until Close or the destructor.
        ScheduleRemoval(s);
      } else if (!s->IsConnected()) {
        SetInterest(s, false, false);
        s->Close();
        ScheduleRemoval(s);
      } else {
        close_pending_ = true;
      }
    }
  }

  // 6 and 7. Removals and refused sockets.
  RunRemovals();
  std::deque<TLSocket*> rejected;
  // Refused sockets get OnRemoved as well. The swap keeps the loop intact when a callback leads to
  // Remove, which edits reject_.
  rejected.swap(reject_);
  for (TLSocket* s : rejected) s->OnRemoved();
}

}  // namespace Teluma
