/*
 * Keeps the messaging client's session: it takes a token, opens the matching user's message store,
 * starts the connection and passes the outcome to the app's listeners. The connection reports back
 * through plain function hooks and a one-shot connect ticket, and an accepted login sets the user,
 * starts the pulls and marks the client connected. user_mu_ covers taking a token and opening a
 * user, state_mu_ covers the session's fields, and lock_ covers the rooms, echoes and registry.
 * Where both are needed, user_mu_ is taken before state_mu_. Init has to load the schema before
 * Schema() returns one.
 */
#include "messaging/core/core_client.h"

#include <cstdio>

#include "messaging/core/account_commands.h"
#include "messaging/core/connection.h"
#include "messaging/core/core_utils.h"
#include "messaging/core/message_store.h"
#include "messaging/core/result_codes.h"
#include "messaging/core/tmtp_packet.h"

namespace Teluma {

namespace {

// The hooks are plain function pointers that carry no context, so they find the client here. It is
// null before the first Instance() call and after Reset(), and events arriving then are dropped.
std::atomic<CCoreClient*> g_current_client{nullptr};

void StatusHookTarget(int code, const char* text) {
  if (CCoreClient* c = CCoreClient::Current()) c->OnStatus(code, text ? text : "");
}

void ReceiveHookTarget(const std::string& topic, const std::string& target_id, int qos, const uint8_t* payload,
                       int length, const PacketFacts& facts) {
  if (CCoreClient* c = CCoreClient::Current()) c->HandleDownstream(topic, target_id, qos, payload, length, facts);
}

}  // namespace

// --- ConnectCallback ---

namespace {

// The callback of one connect attempt. The attempts share one ConnectCallback, so the ticket
// carries what differs between them: the listener and the mark taken as the attempt began. It is
// heap-allocated and deletes itself in OnResult, so it must get exactly one result, and any
// payload must come before it.
class ConnectTicket final : public ICallback {
 public:
  ConnectTicket(ConnectCallback* owner, ConnectAckListener* listener, std::optional<uint64_t> begun_at)
      : owner_(owner), listener_(listener), begun_at_(begun_at) {}
  void OnPayload(const uint8_t* data, int length) override { owner_->OnPayload(data, length); }
  void OnResult(int status, const std::string&) override {
    ConnectCallback* owner = owner_;
    ConnectAckListener* listener = listener_;
    // A disconnect since this connect began has already left the client
    // disconnected; a connect begun after it may be logged in by now.
    const bool ended = begun_at_ && *begun_at_ != ConnectBeginning();
    // The members were copied to locals because they are gone after this line. The listener called
    // below may therefore start another connect without meeting this ticket.
    delete this;
    owner->OnResult(listener, status, ended);
  }
  void OnText(const std::string&) override {}

 private:
  ConnectCallback* owner_;
  ConnectAckListener* listener_;
  std::optional<uint64_t> begun_at_;
};

}  // namespace

ICallback* ConnectCallback::Bind(ConnectAckListener* listener, std::optional<uint64_t> begun_at) {
  return new ConnectTicket(this, listener, begun_at);
}

std::string ConnectCallback::UserId() const {
  std::lock_guard<std::mutex> g(mu_);
  return user_id_;
}

void ConnectCallback::Forget() {
  std::lock_guard<std::mutex> g(mu_);
  user_id_.clear();
}

// Keeps the payload of the login answer as the user id, for OnResult to read. An empty payload
// leaves the stored id untouched.
void ConnectCallback::OnPayload(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  std::lock_guard<std::mutex> g(mu_);
  user_id_.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Turns the raw login status into the code the listener sees. Status 0 alone is not success: with
// no user id the result is kErrConnackToken, and with a store that won't open it is
// kErrUserOpenFailed, both of which also drop the connection. Any other status, such as 30001, is
// passed on unchanged.
void ConnectCallback::OnResult(ConnectAckListener* listener, int status, bool ended) {
  int code = status;
  std::string user_id = UserId();
  if (status != 0) {
    // The failure of an ended connect leaves the connected state (and the
    // sending messages) of the one after it alone.
    if (!ended) client_->SetConnected(false, false);
  } else if (user_id.empty()) {
    client_->SetConnected(false, true);
    code = kErrConnackToken;
  } else if (client_->OpenUser(user_id)) {
    // Runs before the listener is told, so the account command and the sync have been started by
    // the time the app hears of success.
    client_->SetConnected(true, false);
    code = kResultOk;
  } else {
    client_->SetConnected(false, true);
    code = kErrUserOpenFailed;
  }
  if (listener != nullptr) {
    listener->OnConnectAck(code, user_id.c_str());
  } else {
    // Without a listener only failures are heard of, because OnStatus ignores code 0.
    client_->OnStatus(code, kTextConnectException);
  }
}

// --- CCoreClient ---

CCoreClient::CCoreClient() = default;

CCoreClient* CCoreClient::Instance() {
  // Lives until the process ends: commands and hooks may still reach it late.
  static CCoreClient* client = new CCoreClient();
  // Stored on every call, not just the first, so that the hooks find the client again after a
  // Reset().
  g_current_client.store(client);
  return client;
}

CCoreClient* CCoreClient::Current() { return g_current_client.load(); }

// Sets the client up for one app. Stores on disk are upgraded first, before anything here can open
// one. When the schema fails to load it returns false, but the fields and hooks set before that
// stay in place.
bool CCoreClient::Init(const std::string& app_key, const std::string& bundle_id, const std::string& device_id,
                       const std::string& image_cache_dir, const std::string& documents_dir) {
  std::string app_folder = AppFolderPath(documents_dir, app_key);
  if (!app_folder.empty()) CDatabase::UpgradeAll(app_folder);
  {
    std::lock_guard<std::mutex> g(state_mu_);
    app_key_ = app_key;
    bundle_id_ = bundle_id;
    device_id_ = device_id;
    image_cache_dir_ = image_cache_dir;
    documents_dir_ = documents_dir;
  }
  SetStatusHook(&StatusHookTarget);
  SetReceiveHook(&ReceiveHookTarget);
  StartWorker();
  std::string error;
  std::shared_ptr<const CSchemaEnv> schema(CSchemaEnv::Load(BuiltInSchemaText(), &error).release());
  if (!schema) {
    std::fprintf(stderr, "messaging schema failed to load: %s\n", error.c_str());
    return false;
  }
  std::lock_guard<std::mutex> g(state_mu_);
  schema_ = std::move(schema);
  return true;
}

// Returns the client to its state before Init, apart from the registered message types, the token,
// the user id and the paths, which stay. The connection is only forgotten here, not disconnected.
void CCoreClient::Reset() {
  ForgetConnection();
  StopWorker();
  {
    std::lock_guard<std::mutex> g(lock_);
    chat_rooms_.clear();
    echo_.clear();
    queued_notification_times_.clear();
  }
  {
    std::lock_guard<std::mutex> g(state_mu_);
    schema_.reset();
  }
  delta_ms_ = 0;
  last_sync_time_ = 0;
  connected_ = false;
  sync_in_progress_ = false;
  accounts_known_ = false;
  message_listener_ = nullptr;
  exception_listener_ = nullptr;
  g_current_client.store(nullptr);
}

void CCoreClient::ResetForTesting() {
  CCoreClient* client = Instance();
  client->Reset();
  client->connect_callback_.Forget();
  std::lock_guard<std::mutex> g(client->state_mu_);
  client->user_id_.clear();
}

void CCoreClient::SetDeviceId(const std::string& device_id) {
  std::lock_guard<std::mutex> g(state_mu_);
  device_id_ = device_id;
}

void CCoreClient::SetDeviceInfo(const std::string& manufacturer, const std::string& model,
                                const std::string& system_version, const std::string& network,
                                const std::string& carrier) {
  SetDeviceInfoText(JoinDeviceInfo(manufacturer, model, system_version, network, carrier));
}

std::string CCoreClient::GetUserId() const {
  std::lock_guard<std::mutex> g(state_mu_);
  return user_id_;
}

std::string CCoreClient::AppKey() const {
  std::lock_guard<std::mutex> g(state_mu_);
  return app_key_;
}

// Bundle and device ids are not compared, so a change in those alone still counts as initialised.
bool CCoreClient::InitialisedFor(const std::string& app_key, const std::string& image_cache_dir,
                                 const std::string& documents_dir) const {
  std::lock_guard<std::mutex> g(state_mu_);
  return app_key_ == app_key && image_cache_dir_ == image_cache_dir && documents_dir_ == documents_dir;
}

std::string CCoreClient::Token() const {
  std::lock_guard<std::mutex> g(state_mu_);
  return token_;
}

std::shared_ptr<CConnection> CCoreClient::CurrentConnection() const {
  std::lock_guard<std::mutex> g(state_mu_);
  // The client holds the record weakly: this gives null once the connection is gone, and otherwise
  // keeps it alive for as long as the caller holds the result.
  return connection_.lock();
}

std::shared_ptr<const CSchemaEnv> CCoreClient::Schema() const {
  std::lock_guard<std::mutex> g(state_mu_);
  return schema_;
}

void CCoreClient::ForgetConnection() {
  std::lock_guard<std::mutex> g(state_mu_);
  connection_.reset();
}

// Makes the token the session's and clears the user id, so no earlier user shows until a store is
// opened for this one. Callers hold user_mu_, which keeps this from falling into the middle of
// another connect's OpenUserLocked.
std::string CCoreClient::TakeToken(const std::string& token) {
  std::lock_guard<std::mutex> g(state_mu_);
  user_id_.clear();
  token_ = token;
  return AppFolderPath(documents_dir_, app_key_);
}

// Opens the store of a token that has logged in before, without waiting for the server. The user
// is found by the token's MD5 digest, which OpenUserLocked saved at the earlier login, so a token
// never seen here returns false.
bool CCoreClient::OpenUserOfToken(const std::string& app_folder, const std::string& token,
                                  std::optional<uint64_t> begun_at) {
  if (app_folder.empty()) return false;
  // Searched outside user_mu_: other users' locked files may hold it up.
  std::string user = CDatabase::FindUserFolder(app_folder, Md5Digest::Hex(token));
  if (user.empty()) return false;
  std::lock_guard<std::mutex> u(user_mu_);
  // Ended by a disconnect while it searched: a newer connect may own the
  // user and the store by now.
  if (begun_at && ConnectBeginning() != *begun_at) return false;
  return OpenUserLocked(user, &token);
}

bool CCoreClient::PrepareUserStore(const std::string& token) {
  std::string app_folder;
  {
    std::lock_guard<std::mutex> u(user_mu_);
    app_folder = TakeToken(token);
  }
  return OpenUserOfToken(app_folder, token, std::nullopt);
}

bool CCoreClient::OpenUser(const std::string& user_id) {
  std::lock_guard<std::mutex> u(user_mu_);
  return OpenUserLocked(user_id, nullptr);
}

// Needs user_mu_ held. Makes the user current, creates the cache and store folders, opens the
// store and saves the token's digest for later lookups. With cache folder "/c" and user "u1" the
// cache path is "/c/u1/Cache/".
bool CCoreClient::OpenUserLocked(const std::string& user_id, const std::string* token) {
  std::string cache_dir, documents, app_key, session_token;
  {
    std::lock_guard<std::mutex> g(state_mu_);
    if (user_id != user_id_) user_id_ = user_id;
    cache_dir = image_cache_dir_;
    documents = documents_dir_;
    app_key = app_key_;
    // A caller that searched by token passes that same token, since token_ may have been replaced
    // by a newer connect in the meantime. After a login it is null and the session's token is
    // used.
    session_token = token ? *token : token_;
  }
  // The id names folders: one that could leave them is refused.
  if (!IsSafePathId(user_id)) return false;
  std::string cache = cache_dir + "/" + user_id + "/Cache/";
  if (!MakeDirectories(cache, kUserFolderMode)) return false;
  std::string folder = CreateUserFolder(documents, app_key, user_id);
  if (folder.empty()) return false;
  CMessageStore& store = CMessageStore::Instance();
  if (!store.Open(folder, user_id)) return false;
  store.SaveSession(Md5Digest::Hex(session_token));
  return true;
}

void CCoreClient::Connect(const std::string& token, const std::string& host, int port,
                          ConnectAckListener* listener, bool resolve_by_name) {
  uint64_t begun_at;
  std::string app_folder;
  {
    // The mark first: a disconnect while the store is prepared ends this
    // connect. Taken with the token, so a connect begun after that
    // disconnect sets its token after this one's.
    std::lock_guard<std::mutex> u(user_mu_);
    begun_at = ConnectBeginning();
    app_folder = TakeToken(token);
  }
  // The result is not needed: on a first login no folder matches, and the store is opened once the
  // login answer brings the user id.
  OpenUserOfToken(app_folder, token, begun_at);
  std::string bundle_id, device_id, app_key;
  {
    // Copied out so that state_mu_ is free during StartConnection, whose adopt function below
    // locks it again.
    std::lock_guard<std::mutex> g(state_mu_);
    bundle_id = bundle_id_;
    device_id = device_id_;
    app_key = app_key_;
  }
  // The connection is held before its thread can handle the CONNACK, so the
  // pulls that an accepted login starts find it.
  StartConnection(bundle_id, device_id, app_key, token, host, port, connect_callback_.Bind(listener, begun_at),
                  resolve_by_name, [this](const std::shared_ptr<CConnection>& connection) {
                    std::lock_guard<std::mutex> g(state_mu_);
                    connection_ = connection;
                  },
                  begun_at);
}

void CCoreClient::Disconnect(int reason) {
  // First, so that a connect still in its pause either ends here or has
  // already been adopted below.
  CancelStartingConnections();
  bool held;
  {
    std::lock_guard<std::mutex> g(state_mu_);
    held = !connection_.expired();
    connection_.reset();
  }
  // Called with state_mu_ released, because a login still waiting is answered before this returns
  // and its listener may call back into the client.
  if (held) DisconnectCurrent(reason);
  // The ticket of an ended connect leaves the connected state alone, so it is set here. It must
  // come before the guard below, as SetConnected locks lock_ itself.
  SetConnected(false, false);
  accounts_known_ = false;
  std::lock_guard<std::mutex> g(lock_);
  queued_notification_times_.clear();
  chat_rooms_.clear();
}

// Moves the client between connected and disconnected. Both ways reset the sync time and each
// room's last activity. Going down also fails the messages still being sent, and drop_connection
// ends a link whose login could not be used. connected_ changes last, so work run directly from
// here still sees the old value.
void CCoreClient::SetConnected(bool connected, bool drop_connection) {
  last_sync_time_ = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [id, room] : chat_rooms_) room.last_activity = 0;
  }
  if (connected) {
    Launch(new CAccountCommand());
    StartSync(true, true);
  } else {
    CMessageStore::Instance().FailSendingMessages();
    if (drop_connection) {
      ForgetConnection();
      DisconnectCurrent(3);
    }
  }
  connected_ = connected;
}

void CCoreClient::OnStatus(int code, const std::string& text) {
  if (code == 0) return;
  // The listener hears of the code before the client's own state changes.
  if (ExceptionListener* l = exception_listener_.load()) l->OnException(code, text.c_str());
  if (IsDisconnectingException(code)) SetConnected(false, false);
}

void CCoreClient::NotifyEnvironment(int event, int) {
  // Uses the process's connection rather than connection_. Without one, the error goes out through
  // the status hook, which leads back to OnStatus.
  auto current = CConnection::Current();
  if (!current) {
    ReportStatus(kErrNoConnection, "");
    return;
  }
  current->NotifyEnvironment(event);
}

void CCoreClient::Launch(CCommand* command) {
  command->Attach(this);
  command->Execute();
}

void CCoreClient::RegisterMessageType(const std::string& object_name, int flags) {
  std::lock_guard<std::mutex> g(lock_);
  registry_[object_name] = flags;
}

// An empty result means the type was never registered, which differs from one registered with
// flags 0.
std::optional<int> CCoreClient::MessageTypeFlags(const std::string& object_name) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = registry_.find(object_name);
  if (it == registry_.end()) return std::nullopt;
  return it->second;
}

void CCoreClient::PutEcho(uint16_t message_id, const MessageRecord& record) {
  std::lock_guard<std::mutex> g(lock_);
  echo_[message_id] = record;
}

// Hands the record out once: it is removed as it is returned, so a second call with the same id
// finds nothing.
std::optional<MessageRecord> CCoreClient::TakeEcho(uint16_t message_id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = echo_.find(message_id);
  if (it == echo_.end()) return std::nullopt;
  MessageRecord r = std::move(it->second);
  echo_.erase(it);
  return r;
}

int64_t CCoreClient::GetChatRoomSyncTime(const std::string& room_id) {
  std::lock_guard<std::mutex> g(lock_);
  // Looking up an unknown room creates its entry, which ChatRoomCount then counts.
  return chat_rooms_[room_id].sync_time;
}

void CCoreClient::SetChatRoomSyncTime(const std::string& room_id, int64_t time) {
  std::lock_guard<std::mutex> g(lock_);
  ChatRoomState& room = chat_rooms_[room_id];
  room.sync_time = time;
  // Storing the time also marks the room's pull as finished.
  room.pull_in_progress = false;
}

// fn runs with lock_ held, so it must not call client methods that take lock_, or it deadlocks.
// The reference is good only during the call, since Disconnect clears the map. An unknown room is
// created first.
void CCoreClient::WithChatRoom(const std::string& room_id, const std::function<void(ChatRoomState&)>& fn) {
  std::lock_guard<std::mutex> g(lock_);
  fn(chat_rooms_[room_id]);
}

// Visits only existing rooms, under the same limits on fn as WithChatRoom.
void CCoreClient::ForEachChatRoom(const std::function<void(const std::string&, ChatRoomState&)>& fn) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& [id, room] : chat_rooms_) fn(id, room);
}

size_t CCoreClient::ChatRoomCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return chat_rooms_.size();
}

}  // namespace Teluma
