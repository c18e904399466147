// The messaging core's one client: the application's identity, the connected
// user, the current connection, the loaded schema, the message-type registry
// and the chat-room bookkeeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/core/command.h"
#include "messaging/core/core_listeners.h"
#include "messaging/core/proto_schema.h"
#include "messaging/core/store_records.h"
#include "platform/clock/clock.h"

namespace Teluma {

class CConnection;
class CCoreClient;
struct PacketFacts;

struct ChatRoomState {
  int64_t sync_time = 0;  // newest service time known for the room (ms)
  std::vector<int64_t> queued_times;
  int64_t last_activity = 0;  // seconds
  bool pull_in_progress = false;
  bool quit = false;
};

// Receives the outcome of every connect and hands it to that connect's
// listener. One per process, bound to the client for good; each connect gets
// a one-shot callback of its own from Bind, so an outcome that arrives after
// a newer connect still reaches the listener it belongs to.
class ConnectCallback {
 public:
  explicit ConnectCallback(CCoreClient* client) : client_(client) {}
  // The callback to hand to the connection; it deletes itself once answered.
  // begun_at: the connect's ConnectBeginning() mark, when it has one.
  ICallback* Bind(ConnectAckListener* listener, std::optional<uint64_t> begun_at = std::nullopt);
  std::string UserId() const;
  // Drops the kept user id, so that the next login names its own.
  void Forget();

  // A non-empty text becomes the user id.
  void OnPayload(const uint8_t* data, int length);
  // Opens the user on success and answers the listener (without one, the
  // code goes to the status handling as "connect exception"). ended: a
  // disconnect came after the connect began.
  void OnResult(ConnectAckListener* listener, int status, bool ended = false);

 private:
  CCoreClient* client_;
  mutable std::mutex mu_;
  std::string user_id_;
};

class CCoreClient {
 public:
  // The process's client, created on first use; also makes it the current one.
  static CCoreClient* Instance();
  // The current client, or null before the first Instance and after Reset.
  static CCoreClient* Current();

  // Upgrades the stored user databases, keeps the identity, installs the
  // connection's hooks and loads the schema. False when the schema does not
  // load.
  bool Init(const std::string& app_key, const std::string& bundle_id, const std::string& device_id,
            const std::string& image_cache_dir, const std::string& documents_dir);
  // Back to created: tables, schema, flags and listeners cleared; the
  // current connection is forgotten, not disconnected.
  void Reset();
  // Reset, and also the user id and the one the connect callback keeps
  // across logins forgotten: as the process started. For test binaries that
  // run many cases in one process.
  static void ResetForTesting();

  void SetDeviceId(const std::string& device_id);
  void SetDeviceInfo(const std::string& manufacturer, const std::string& model, const std::string& system_version,
                     const std::string& network, const std::string& carrier);

  // Opens the store of the user who last connected with this token.
  bool PrepareUserStore(const std::string& token);
  void Connect(const std::string& token, const std::string& host, int port, ConnectAckListener* listener,
               bool resolve_by_name);
  void Disconnect(int reason);
  // Creates the user's folders and opens the user's store.
  bool OpenUser(const std::string& user_id);
  void SetConnected(bool connected, bool drop_connection);
  // Target of the status hook.
  void OnStatus(int code, const std::string& text);
  void NotifyEnvironment(int event, int extra);

  bool IsConnected() const { return connected_.load(); }
  int64_t GetDeltaTime() const { return delta_ms_.load(); }
  void SetDeltaTime(int64_t delta_ms) { delta_ms_.store(delta_ms); }
  std::string GetUserId() const;
  std::string AppKey() const;
  // Whether Init ran with this key and these folders.
  bool InitialisedFor(const std::string& app_key, const std::string& image_cache_dir,
                      const std::string& documents_dir) const;
  std::string Token() const;

  void SetMessageListener(MessageListener* listener) { message_listener_.store(listener); }
  void SetExceptionListener(ExceptionListener* listener) { exception_listener_.store(listener); }
  MessageListener* GetMessageListener() const { return message_listener_.load(); }
  ExceptionListener* GetExceptionListener() const { return exception_listener_.load(); }

  // The connection this client started, while it lives.
  std::shared_ptr<CConnection> CurrentConnection() const;
  // The schema environment; null before Init and after Reset. Shared so that
  // a payload being read survives a Reset on another thread.
  std::shared_ptr<const CSchemaEnv> Schema() const;

  // Attaches the command to this client and executes it.
  void Launch(CCommand* command);

  // Message-type registry: bit 0 stored, bit 1 counted as unread.
  void RegisterMessageType(const std::string& object_name, int flags);
  std::optional<int> MessageTypeFlags(const std::string& object_name) const;

  // Messages sent from this device and echoed by the service, waiting for
  // their acknowledgement.
  void PutEcho(uint16_t message_id, const MessageRecord& record);
  std::optional<MessageRecord> TakeEcho(uint16_t message_id);

  // Chat-room bookkeeping; an entry is created the first time an id is used.
  int64_t GetChatRoomSyncTime(const std::string& room_id);
  // Also clears the room's pull-in-progress flag.
  void SetChatRoomSyncTime(const std::string& room_id, int64_t time);
  // Runs fn on the room's entry under the client lock; fn must not call back
  // into the client.
  void WithChatRoom(const std::string& room_id, const std::function<void(ChatRoomState&)>& fn);
  // Runs fn on every entry under the client lock.
  void ForEachChatRoom(const std::function<void(const std::string&, ChatRoomState&)>& fn);
  size_t ChatRoomCount() const;

  bool AccountsKnown() const { return accounts_known_.load(); }
  void SetAccountsKnown(bool known) { accounts_known_.store(known); }

  // --- incoming messages, synchronisation and the worker (core_sync.cpp) ---
  void StartSync(bool force, bool after_connect);
  // A synchronisation read its answer.
  void SyncAnswered() { sync_in_progress_ = false; }
  void OnSyncFinished();
  void PullChatRoom(const std::string& room_id, int64_t since, bool force);
  void OnChatRoomPullFinished(const std::string& room_id);
  // Stores one decoded message; the local id (-1 refused, 0 not stored).
  int64_t ConvertMessage(const PbMessage& message, MessageRecord* record, int source);
  void DeliverMessage(const MessageRecord& record, int left, bool offline);
  // Target of the receive hook.
  void HandleDownstream(const std::string& topic, const std::string& target_id, int qos, const uint8_t* payload,
                        int length, const PacketFacts& facts);
  bool SyncInProgress() const { return sync_in_progress_.load(); }
  int64_t LastSyncTime() const { return last_sync_time_.load(); }

 private:
  CCoreClient();
  void ForgetConnection();
  // Sets the token and clears the user id; answers the application folder.
  // Called under user_mu_.
  std::string TakeToken(const std::string& token);
  // Opens the user whose store knows the token. begun_at, for a connect, is
  // its ConnectBeginning(): a disconnect since then leaves everything as it is.
  bool OpenUserOfToken(const std::string& app_folder, const std::string& token, std::optional<uint64_t> begun_at);
  // OpenUser under user_mu_; the session is saved for token, or for the
  // client's token when none is given.
  bool OpenUserLocked(const std::string& user_id, const std::string* token);
  void StartWorker();
  void StopWorker();
  void WorkerMain();
  // The worker's one-second turn.
  void WorkerTurn();
  // The newest stored send time of a room's received messages.
  int64_t LatestRoomSendTime(const std::string& room_id);

  // Orders a connect's start (its mark and its token) after the user opens
  // that came before it, so that a connect a disconnect has ended cannot open
  // its user over a newer connect's, nor set its token over that one's.
  std::mutex user_mu_;
  mutable std::mutex state_mu_;  // the texts below and the connection pointer
  std::string user_id_;
  std::weak_ptr<CConnection> connection_;
  std::string bundle_id_, app_key_, device_id_, token_;
  std::string image_cache_dir_, documents_dir_;
  std::shared_ptr<const CSchemaEnv> schema_;

  std::atomic<int64_t> last_sync_time_{0};
  std::atomic<bool> sync_in_progress_{false};
  std::atomic<int64_t> delta_ms_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> accounts_known_{false};
  std::atomic<bool> after_connect_{false};
  std::atomic<MessageListener*> message_listener_{nullptr};
  std::atomic<ExceptionListener*> exception_listener_{nullptr};

  // The client lock: registry, echo table, chat rooms and queued times.
  mutable std::mutex lock_;
  std::vector<int64_t> queued_notification_times_;
  std::map<std::string, int> registry_;
  std::map<uint16_t, MessageRecord> echo_;
  std::map<std::string, ChatRoomState> chat_rooms_;

  ConnectCallback connect_callback_{this};

  std::mutex worker_mu_;
  plat::CondVar worker_cv_;
  std::thread worker_;
  bool worker_stop_ = false;
};

}  // namespace Teluma
