// One connection of the core to the messaging service: its own socket thread
// opens the TCP link, logs in, keeps it alive, sends the commands' requests,
// matches and expires their answers and hands pushed messages to the receive
// hook.
//
// Records are shared: the socket thread, the process's current-connection
// pointer and the core client hold them, commands only weakly, so a record
// never goes away under a caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/core/command.h"

namespace Teluma {

// What the receive hook learns besides the payload.
struct PacketFacts {
  bool flag = false;
  uint16_t message_id = 0;
  int64_t date = 0;  // seconds; 0 for a PUBLISH, -1 for a refusing acknowledgement
  uint16_t millis = 0;
  std::string uid;
};

using StatusHook = void (*)(int code, const char* text);
using ReceiveHook = void (*)(const std::string& topic, const std::string& target_id, int qos, const uint8_t* payload,
                             int length, const PacketFacts& facts);

// Each replaces the process's hook and returns 1.
int SetStatusHook(StatusHook hook);
int SetReceiveHook(ReceiveHook hook);

// One pending request: the command and the merged followers that wait for
// the same answer. Calls reach the followers first, in order, then the
// command. Destroying it destroys none of them.
class CTmtpSendWaitting : public ICallback {
 public:
  CTmtpSendWaitting(int64_t send_time, ICallback* command, std::string query_key)
      : send_time_(send_time), command_(command), query_key_(std::move(query_key)) {}

  void OnPayload(const uint8_t* data, int length) override;
  void OnResult(int status, const std::string& text) override;
  void OnText(const std::string& text) override;

  int64_t send_time_;  // seconds
  ICallback* command_;
  std::string query_key_;  // empty for a PUBLISH
  std::list<ICallback*> followers_;
};

class CTlSocket;
class SocketHandler;

// The connect callback of one connection, shared by the record and its socket
// so that whichever takes it clears it for both: a connect is answered once.
class ConnectSlot {
 public:
  explicit ConnectSlot(ICallback* callback) : callback_(callback) {}
  ICallback* Take();
  bool Owed() const;

 private:
  mutable std::mutex mu_;
  ICallback* callback_;
};

class CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // The newest connection of the process, while its thread runs.
  static std::shared_ptr<CConnection> Current();

  // Asks the connection to end with the reason (2 keep push, 3 replaced or
  // login refused, 4 log out); a DISCONNECT goes out when the link is up. A
  // login still waiting for its outcome is answered 30001 "net unavailable."
  // before it returns.
  void Disconnect(int reason);
  bool IsDisconnecting() const { return disconnecting_.load(); }
  bool IsRunning() const { return running_.load(); }
  int64_t CreationTime() const { return creation_time_; }

  // The send operations of the commands. Without a usable connection the
  // command is completed before they return (30001 or 30002).
  static void Publish(const std::shared_ptr<CConnection>& record, const std::string& topic,
                      const std::string& target_id, int qos, const uint8_t* payload, size_t length,
                      ICallback* command);
  static void Query(const std::shared_ptr<CConnection>& record, const std::string& topic,
                    const std::string& target_id, int qos, const uint8_t* payload, size_t length,
                    ICallback* command);

  // Environment events of the client library: 101 network changed (link
  // marked down), 103 resumed and 105 chat-room heartbeat (ping), 107 delayed
  // suspend (disconnect with reason 2).
  void NotifyEnvironment(int event);

 private:
  friend class CTlSocket;
  friend std::shared_ptr<CConnection> StartConnection(
      const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, int,
      ICallback*, bool, const std::function<void(const std::shared_ptr<CConnection>&)>&, std::optional<uint64_t>);

  CConnection();
  static void Send(const std::shared_ptr<CConnection>& record, bool query, const std::string& topic,
                   const std::string& target_id, int qos, const uint8_t* payload, size_t length,
                   ICallback* command);
  void ThreadMain();
  void TearDown();

  int64_t creation_time_ = 0;  // seconds
  std::string bundle_id_, app_key_, token_, device_id_, host_;
  int port_ = 0;
  bool resolve_by_name_ = false;

  std::shared_ptr<ConnectSlot> connect_callback_;

  std::unique_ptr<SocketHandler> handler_;  // outlives the socket
  std::unique_ptr<CTlSocket> socket_;
  std::atomic<bool> running_{false};
  std::atomic<bool> disconnecting_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> poll_period_ms_{1000};
};

// Starts a connection, or reuses the current one when it is younger than
// 2 s (its callback then gets OnResult(0, "0") at once). An older current
// connection is disconnected with reason 3 first, 1000 ms before the new one
// starts. adopt, when given, receives the connection before anything can
// complete the callback, so the caller holds it when the outcome arrives.
// begun_at, when given, is ConnectBeginning() taken as the connect began: a
// CancelStartingConnections() since then ends this connect (answered 30001)
// before it opens anything.
std::shared_ptr<CConnection> StartConnection(
    const std::string& bundle_id, const std::string& device_id, const std::string& app_key,
    const std::string& token, const std::string& host, int port, ICallback* connect_callback, bool resolve_by_name,
    const std::function<void(const std::shared_ptr<CConnection>&)>& adopt = {},
    std::optional<uint64_t> begun_at = std::nullopt);

// The mark a connect takes as it begins, for StartConnection's begun_at.
uint64_t ConnectBeginning();

// Disconnects the process's current connection, if there is one.
void DisconnectCurrent(int reason);

// Ends every connect still waiting to start its connection (in the pause
// after replacing an older one): each is answered 30001 "net unavailable."
// now and opens none.
void CancelStartingConnections();

// Reports a code through the status hook.
void ReportStatus(int code, const char* text);

}  // namespace Teluma
