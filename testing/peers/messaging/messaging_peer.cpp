/*
 * Plays the server side of the messaging protocol on a loopback TCP socket. One thread, in Run,
 * accepts connections, reads and records frames, and sends replies; calls from other threads
 * change settings or queue bytes under mu_, which also guards the client list and the frame
 * history. Outgoing bytes first wait in a client's pending list as timed pieces, then move to its
 * out buffer and the socket. Calls that need the thread's attention at once also write to an
 * eventfd that interrupts its poll. Waiting calls poll the shared state until it matches or time
 * runs out.
 */
#include "testing/peers/messaging/messaging_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "platform/clock/clock.h"

namespace peer {

namespace {

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

MessagingPeer::MessagingPeer(uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("messaging peer: cannot listen on loopback");
  }
  // With port 0 the kernel picks a free port, so the real number has to be read back.
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Run accepts while holding mu_, so an accept that blocked on a vanished connection would stall
  // every caller that needs the lock.
  NonBlocking(listen_fd_);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK);
  // The thread starts last because Run uses both descriptors straight away.
  thread_ = std::thread([this] { Run(); });
}

MessagingPeer::~MessagingPeer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  Wake();
  // Joining comes before the closes, since Run polls these descriptors until it sees stop_.
  thread_.join();
  for (auto& c : clients_) ::close(c->fd);
  ::close(listen_fd_);
  ::close(wake_fd_);
}

// Eventfd writes add up in one counter, so several wakes before the thread looks cost it a single
// read.
void MessagingPeer::Wake() {
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof(one));
}

void MessagingPeer::SetConnack(uint16_t code, std::optional<std::string> user_id) {
  std::lock_guard<std::mutex> lock(mu_);
  connack_code_ = code;
  connack_user_ = std::move(user_id);
}

void MessagingPeer::SetAnswerConnect(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_connect_ = on;
}

void MessagingPeer::SetPingResponse(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  ping_response_ = on;
}

void MessagingPeer::SetDefaultAnswer(const Answer& answer) {
  std::lock_guard<std::mutex> lock(mu_);
  default_answer_ = answer;
}

// A second handler for the same topic replaces the first. Handlers run on the peer thread with mu_
// held, so one that calls a locking method of this peer would deadlock.
void MessagingPeer::OnTopic(const std::string& topic, TopicHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[topic] = std::move(handler);
}

// The cuts apply to bytes queued from now on; pieces already pending keep theirs.
void MessagingPeer::SetSplit(const Split& split) {
  std::lock_guard<std::mutex> lock(mu_);
  split_ = split;
}

// Set on the listener because accepted sockets inherit its buffer sizes; connections already open
// keep their own.
void MessagingPeer::SetSocketBuffers(int bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

void MessagingPeer::PauseReading(bool paused) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    paused_ = paused;
  }
  // A poll already under way still has the old event mask, so it must be interrupted for the
  // change to take hold.
  Wake();
}

// The caller must hold mu_ for as long as it uses the pointer, because Run may erase the client
// once the lock is free. Null means no open connection, and the senders then drop their bytes
// silently.
MessagingPeer::Client* MessagingPeer::NewestLocked() {
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
    if (!(*it)->closing) return it->get();
  }
  return nullptr;
}

void MessagingPeer::QueueLocked(Client& c, const Bytes& bytes, int64_t delay_ms) {
  int64_t due = plat::Clock::MonotonicMs() + delay_ms;
  // Pieces keep their order: none goes out before the one queued earlier.
  if (!c.pending.empty()) due = std::max(due, c.pending.back().due_ms);
  size_t start = 0;
  for (size_t cut : split_.offsets) {
    // Cuts must rise and lie inside the bytes; others are skipped. Offsets {3, 10} over 12 bytes
    // with a 50 ms delay give pieces of 3, 7 and 2 bytes, due at t, t+50 and t+100.
    if (cut <= start || cut >= bytes.size()) continue;
    c.pending.push_back({due, Bytes(bytes.begin() + start, bytes.begin() + cut)});
    start = cut;
    due += split_.delay_ms;
  }
  c.pending.push_back({due, Bytes(bytes.begin() + start, bytes.end())});
}

void MessagingPeer::SendFrame(int type, const Bytes& plain_body, int qos, bool flag) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (Client* c = NewestLocked()) QueueLocked(*c, EncodeFrame(type, plain_body, qos, flag), 0);
  }
  Wake();
}

void MessagingPeer::SendPublish(const std::string& topic, const std::string& target_id, uint16_t message_id,
                                const std::string& payload, int qos, bool flag) {
  BodyWriter w;
  w.Raw(std::string(8, '0')).U32(0).Str(topic).Str(target_id).U16(message_id).Raw(payload);
  SendFrame(kPublish, w.bytes(), qos, flag);
}

void MessagingPeer::SendDisconnect(uint16_t reason) { SendFrame(kDisconnect, BodyWriter().U16(reason).bytes()); }

void MessagingPeer::SendRaw(const Bytes& bytes, const Split& split) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (Client* c = NewestLocked()) {
      // The swap and its undoing happen under one lock, so no other frame is cut by this split.
      // The bytes go out without EncodeFrame, which lets a caller send malformed frames.
      Split saved = split_;
      split_ = split;
      QueueLocked(*c, bytes, 0);
      split_ = saved;
    }
  }
  Wake();
}

void MessagingPeer::CloseClient() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (Client* c = NewestLocked()) {
      // The descriptor stays open here: shutdown makes poll report a hangup, and Run closes it
      // when recv returns 0. While reading is paused that step waits.
      c->closing = true;
      ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  Wake();
}

void MessagingPeer::ResetClient() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (Client* c = NewestLocked()) {
      // Lingering for zero seconds makes close discard unsent data and reset the connection.
      linger lg{1, 0};  // close with RST
      ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
      c->closing = true;
      ::close(c->fd);
      // The client object stays in the list until Run meets the -1 and drops it.
      c->fd = -1;
    }
  }
  Wake();
}

std::vector<ReceivedFrameRecord> MessagingPeer::Frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy, so the caller can walk it without the lock while new frames arrive.
  return frames_;
}

std::vector<Frame> MessagingPeer::FramesOfType(int type) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Frame> out;
  for (auto& r : frames_) {
    if (r.frame.type == type) out.push_back(r.frame);
  }
  return out;
}

size_t MessagingPeer::FrameCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_.size();
}

int MessagingPeer::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  // This is the last id handed out. Closed clients do not lower it, and connections turned away
  // while the peer is down take no id.
  return next_id_ - 1;
}

int MessagingPeer::FramingErrors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return framing_errors_;
}

size_t MessagingPeer::BytesReceived() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_received_;
}

bool MessagingPeer::WaitFor(const std::function<bool(const std::vector<ReceivedFrameRecord>&)>& pred,
                            int64_t timeout_ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The predicate runs under mu_ and so must not call this peer's locking methods. It is tried
      // at least once, even with a zero timeout, and the sleep happens outside the lock so that
      // Run can add frames.
      if (pred(frames_)) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Counts over the whole history, so frames that arrived before the call count too.
bool MessagingPeer::WaitForFrames(int type, size_t count, int64_t timeout_ms) const {
  return WaitFor(
      [&](const std::vector<ReceivedFrameRecord>& frames) {
        return size_t(std::count_if(frames.begin(), frames.end(),
                                    [&](const ReceivedFrameRecord& r) { return r.frame.type == type; })) >= count;
      },
      timeout_ms);
}

// While down, new connections are accepted and closed at once, with the time noted; clients
// already connected are left alone.
void MessagingPeer::SetDown(bool down) {
  std::lock_guard<std::mutex> g(mu_);
  down_ = down;
}

std::vector<int64_t> MessagingPeer::DownAccepts() const {
  std::lock_guard<std::mutex> g(mu_);
  return down_accepts_;
}

Teluma::PbMessage& FillDownMessage(Teluma::PbMessage& entry, const std::string& from, int type,
                                   const std::string& uid, int64_t time, int status, const std::string& object,
                                   const std::optional<std::string>& content) {
  entry.SetString("fromUserId", from);
  entry.SetInt("type", type);
  if (type == 2 || type == 3 || type == 4) entry.SetString("groupId", "grp-" + from);
  entry.SetString("classname", object);
  // Without content the uid becomes the text: "m1" gives {"content":"m1"}. The uid is pasted in
  // unescaped, so it must hold no quotes or backslashes.
  entry.SetString("content", content ? *content : "{\"content\":\"" + uid + "\"}");
  entry.SetInt("dataTime", time);
  entry.SetInt("status", status);
  if (!uid.empty()) entry.SetString("msgId", uid);
  return entry;
}

// Pieces due later do not count as work, nor do unread bytes on a paused or closing client. Run
// holds mu_ from recv through Handle, so a frame is never caught here between being read and being
// answered.
bool MessagingPeer::Idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = plat::Clock::MonotonicMs();
  for (const auto& c : clients_) {
    if (!c->out.empty() || (!c->pending.empty() && c->pending.front().due_ms <= now)) return false;
    int unread = 0;
    if (!paused_ && !c->closing && c->fd >= 0 && ::ioctl(c->fd, FIONREAD, &unread) == 0 && unread > 0) return false;
  }
  return true;
}

bool MessagingPeer::WaitIdle(int64_t timeout_ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Idle()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs on the peer thread with mu_ held.
void MessagingPeer::Handle(Client& c, const Frame& f) {
  // Recorded before an answer is chosen, so frames that get no reply or fail to parse still show
  // up in the history.
  frames_.push_back({c.id, f});
  switch (f.type) {
    case kConnect: {
      if (!answer_connect_) break;
      BodyWriter w;
      w.U16(connack_code_);
      if (connack_code_ == 0 && connack_user_) w.Str(*connack_user_);
      QueueLocked(c, EncodeFrame(kConnack, w.bytes()), 0);
      break;
    }
    case kPingreq:
      if (ping_response_) QueueLocked(c, EncodeFrame(kPingresp, {}), 0);
      break;
    case kPublish:
    case kQuery: {
      auto request = ParseRequest(f);
      if (!request) break;
      auto it = handlers_.find(request->topic);
      // A handler's answer fully replaces the default one. Its delay also holds back whatever is
      // queued after it on this connection, as QueueLocked keeps the order.
      Answer a = it != handlers_.end() ? it->second(*request) : default_answer_;
      if (!a.reply) break;
      BodyWriter w;
      w.U16(request->message_id).U32(a.date).U16(a.status);
      if (f.type == kPublish) {
        w.U16(a.millis);
        if (a.uid) w.Str(*a.uid);
        QueueLocked(c, EncodeFrame(kPuback, w.bytes()), a.delay_ms);
      } else {
        w.Raw(a.payload);
        QueueLocked(c, EncodeFrame(kQueryack, w.bytes()), a.delay_ms);
      }
      break;
    }
    default:
      break;
  }
}

// Erasing shifts later clients down, so the caller must look at the same index again. The caller
// holds mu_.
void MessagingPeer::DropClient(size_t index) {
  if (clients_[index]->fd >= 0) ::close(clients_[index]->fd);
  clients_.erase(clients_.begin() + index);
}

// Each pass prepares the poll list under mu_, polls without it so that other threads can queue and
// change settings, then takes it again to act on the results.
void MessagingPeer::Run() {
  std::vector<uint8_t> buf(65536);
  while (true) {
    std::vector<pollfd> fds;
    bool delayed = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
      int64_t now = plat::Clock::MonotonicMs();
      for (size_t i = 0; i < clients_.size();) {
        Client& c = *clients_[i];
        // Clients are erased only here, so the event loop below never removes one from the list it
        // is searching.
        if (c.fd < 0) {
          DropClient(i);
          continue;
        }
        // Due pieces move to the socket's buffer; one piece per pass, so a
        // split frame really leaves in several sends.
        if (c.out.empty() && !c.pending.empty() && c.pending.front().due_ms <= now) {
          c.out = std::move(c.pending.front().bytes);
          c.pending.erase(c.pending.begin());
        }
        // No descriptor signals that a piece has come due, so pending pieces shorten the poll from
        // 100 ms to 2 ms.
        if (!c.pending.empty()) delayed = true;
        ++i;
      }
      fds.push_back({wake_fd_, POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      for (auto& c : clients_) {
        short ev = 0;
        if (!paused_ && !c->closing) ev |= POLLIN;
        if (!c->out.empty()) ev |= POLLOUT;
        fds.push_back({c->fd, ev, 0});
      }
    }
    ::poll(fds.data(), fds.size(), delayed ? 2 : 100);

    std::lock_guard<std::mutex> lock(mu_);
    if (fds[0].revents & POLLIN) {
      // Reading resets the eventfd counter; otherwise each later poll would return at once.
      uint64_t v;
      (void)!::read(wake_fd_, &v, sizeof(v));
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0 && down_) {
        down_accepts_.push_back(plat::Clock::NowMs());
        ::close(fd);
      } else if (fd >= 0) {
        NonBlocking(fd);
        auto c = std::make_unique<Client>();
        c->id = next_id_++;
        c->fd = fd;
        clients_.push_back(std::move(c));
      }
    }
    // Entries 0 and 1 are the eventfd and the listener. Clients are found again by descriptor
    // because the list may have changed while the lock was free.
    for (size_t i = 2; i < fds.size(); ++i) {
      Client* c = nullptr;
      for (auto& cl : clients_) {
        if (cl->fd == fds[i].fd && cl->fd >= 0) c = cl.get();
      }
      if (!c || !fds[i].revents) continue;
      if (fds[i].revents & POLLOUT && !c->out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process.
        ssize_t n = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
        // A short send leaves the rest in out, and the next pending piece waits until out is
        // empty.
        if (n > 0) c->out.erase(c->out.begin(), c->out.begin() + n);
      }
      // Hangups and errors also go through recv, whose result tells whether data is left or the
      // connection is over.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR) && !paused_) {
        ssize_t n = ::recv(c->fd, buf.data(), buf.size(), 0);
        if (n > 0) {
          bytes_received_ += size_t(n);
          // The reader keeps a running total, so only the increase is added; the sum then outlives
          // the client.
          int errors_before = c->reader.errors();
          c->reader.Feed(buf.data(), size_t(n));
          Frame f;
          while (c->reader.Next(&f)) Handle(*c, f);
          framing_errors_ += c->reader.errors() - errors_before;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(c->fd);
          c->fd = -1;
          c->closing = true;
        }
      }
    }
  }
}

}  // namespace peer
