// A small non-blocking TCP framework: a handler that runs one poll pass at a
// time over its sockets and turns readiness into events, the socket base and
// the TCP socket with its input ring and output queue.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/core/input_ring.h"

namespace Teluma {

class SocketAddress {
 public:
  // Any address, the given port.
  explicit SocketAddress(uint16_t port);
  // A dotted IPv4 address; no name lookup. Invalid when the text is not one.
  SocketAddress(const std::string& host, uint16_t port);
  SocketAddress(const sockaddr* raw, socklen_t len);

  uint16_t Port() const { return ntohs(addr_.sin_port); }
  int Family() const { return addr_.sin_family; }
  bool IsValid() const { return valid_; }
  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t Length() const { return sizeof(addr_); }

 private:
  sockaddr_in addr_{};
  bool valid_ = false;
};

class TLSocket;

class ISocketHandler {
 public:
  virtual ~ISocketHandler() = default;
  virtual void Add(TLSocket* socket) = 0;
  virtual void Remove(TLSocket* socket) = 0;
  virtual int SelectOnce(int timeout_ms) = 0;
  virtual void SetInterest(TLSocket* socket, bool read, bool write) = 0;
  virtual void Poll(long seconds, long microseconds) = 0;
  virtual bool Contains(TLSocket* socket) const = 0;
  virtual size_t SocketCount() const = 0;
  virtual size_t SocketLimit() const = 0;
  virtual void SetConnectPending(bool flag) = 0;
  virtual void SetTimeoutPending(bool flag) = 0;
  virtual void SetClosePending(bool flag) = 0;
  // Ends a wait of Poll at once (any thread).
  virtual void Wake() {}
};

class TLSocket {
 public:
  explicit TLSocket(ISocketHandler& handler);
  virtual ~TLSocket();
  TLSocket(const TLSocket&) = delete;
  TLSocket& operator=(const TLSocket&) = delete;

  virtual void Close();
  virtual bool IsReady() const { return fd_ >= 0 && !close_requested_; }
  // 0 sent or queued; -1 failed; -2 not usable; -3 queued until connected.
  virtual int Send(const void* /*data*/, size_t /*len*/) { return -1; }
  virtual void OnReadable() {}
  virtual void OnWritable() {}
  virtual void RequestClose();
  virtual void OnRemoved() {}
  virtual void OnConnected() {}
  virtual void OnConnectError() {}
  virtual void ApplyOptions(int fd) = 0;
  virtual void OnPeerClosed() {}
  virtual void OnTimer() {}
  virtual void OnConnectTimedOut() {}

  // What the handler asks of every socket.
  virtual bool IsConnectingTcp() const { return false; }
  virtual bool HasQueuedOutput() const { return false; }

  ISocketHandler& Handler() const { return handler_; }
  int Descriptor() const { return fd_; }
  uint64_t Serial() const { return serial_; }
  bool IsConnected() const { return connected_; }
  bool CloseRequested() const { return close_requested_; }
  bool PeerGone() const { return peer_gone_; }
  bool ConnectNotify() const { return connect_notify_; }
  void SetConnectNotify(bool flag);
  void SetConnected(bool flag) { connected_ = flag; }

  // Seconds; 0 clears. Runs on plat::Clock.
  void SetTimeout(int seconds);
  bool HasTimeout() const { return timeout_seconds_ > 0; }
  bool TimedOut() const;
  int64_t CloseRequestTimeMs() const { return close_time_ms_; }

  // Interest as the handler polls it.
  bool WantsRead() const { return want_read_; }
  bool WantsWrite() const { return want_write_; }
  void SetInterestFlags(bool read, bool write) {
    want_read_ = read;
    want_write_ = write;
  }

 protected:
  void Attach(int fd) { fd_ = fd; }

  std::atomic<int> fd_{-1};
  std::atomic<bool> peer_gone_{false};

 private:
  ISocketHandler& handler_;
  std::atomic<bool> close_requested_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int64_t> close_time_ms_{0};
  std::atomic<int64_t> timeout_start_ms_{0};
  std::atomic<int> timeout_seconds_{0};
  const uint64_t serial_;
  std::atomic<bool> connect_notify_{false};
  std::atomic<bool> want_read_{false};
  std::atomic<bool> want_write_{false};
};

class TcpSocket : public TLSocket {
 public:
  static constexpr size_t kReceiveSize = 20480;
  static constexpr size_t kBlockSize = 20480;
  static constexpr int kConnectTimeoutSeconds = 5;

  explicit TcpSocket(ISocketHandler& handler);
  ~TcpSocket() override;

  // Connects without blocking; resolve_by_name looks the host up with
  // getaddrinfo (IPv4 or IPv6), else it must be a dotted IPv4 address.
  bool Open(const std::string& host, uint16_t port, bool resolve_by_name);

  void Close() override;
  // Safe from any thread: one lock covers this and the flush, so the bytes of
  // one call are never interleaved with another's.
  int Send(const void* data, size_t len) override;
  void OnReadable() override;
  void OnWritable() override;
  void ApplyOptions(int fd) override;
  void OnConnectTimedOut() override;
  virtual void OnData(const uint8_t* /*data*/, size_t /*len*/) {}

  bool IsConnectingTcp() const override { return connecting_; }
  bool HasQueuedOutput() const override;
  size_t QueuedBytes() const;

  InputRing& Input() { return input_; }
  bool Graceful() const { return graceful_; }
  bool ShutDown() const { return shutdown_; }

 private:
  struct Block {
    size_t offset = 0;
    size_t count = 0;
    std::vector<uint8_t> data;
  };

  bool OpenIpv4(const std::string& host, uint16_t port);
  bool OpenResolved(const std::string& host, uint16_t port);
  int CreateDescriptor(int family, int type, int protocol);
  void ClearConnecting();
  // Returns true when connect succeeded or is in progress.
  bool StartConnect(int fd, const sockaddr* addr, socklen_t len);
  void QueueLocked(const uint8_t* data, size_t len);
  // Sends what the queue holds; false on a hard send error.
  bool FlushLocked();
  void PeerLost(bool end_of_stream);

  InputRing input_;
  std::vector<uint8_t> receive_;
  std::atomic<bool> connecting_{false};
  std::atomic<bool> graceful_{true};
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> peer_lost_{false};

  mutable std::mutex io_mutex_;  // descriptor use for sending, and the queue
  std::deque<Block> queue_;
  size_t queued_ = 0;
};

class SocketHandler : public ISocketHandler {
 public:
  static constexpr size_t kSocketLimit = 1024;

  SocketHandler();
  ~SocketHandler() override;

  void Add(TLSocket* socket) override;
  void Remove(TLSocket* socket) override;
  int SelectOnce(int timeout_ms) override;
  void SetInterest(TLSocket* socket, bool read, bool write) override;
  void Poll(long seconds, long microseconds) override;
  bool Contains(TLSocket* socket) const override;
  size_t SocketCount() const override;
  size_t SocketLimit() const override { return kSocketLimit; }
  void SetConnectPending(bool flag) override { connect_pending_ = flag; }
  void SetTimeoutPending(bool flag) override { timeout_pending_ = flag; }
  void SetClosePending(bool flag) override { close_pending_ = flag; }
  // An event descriptor that every poll watches, so that another thread's
  // work (bytes queued, a close, a stop) is taken up without waiting.
  void Wake() override;

  int HighestDescriptor() const { return highest_; }

 private:
  struct Ref {
    int fd;
    uint64_t serial;
  };
  std::vector<Ref> Snapshot() const;
  TLSocket* Lookup(const Ref& ref) const;
  void ScheduleRemoval(TLSocket* socket);
  void RunRemovals();
  void RecomputeHighest();

  std::map<int, TLSocket*> sockets_;
  std::deque<TLSocket*> add_;
  std::deque<TLSocket*> reject_;
  std::vector<TLSocket*> removals_;
  std::vector<uint64_t> erase_;
  int highest_ = -1;
  std::atomic<bool> connect_pending_{false};
  std::atomic<bool> timeout_pending_{false};
  std::atomic<bool> close_pending_{false};
  int wake_fd_ = -1;
};

}  // namespace Teluma
