#include "messaging/core/connection.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "messaging/core/core_utils.h"
#include "messaging/core/result_codes.h"
#include "messaging/core/socket.h"
#include "messaging/core/tmtp_packet.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"

namespace Teluma {

namespace {

// The current connection. A plain lock rather than an atomic shared_ptr:
// the library's lock-bit form of the latter is opaque to thread checkers.
class CurrentSlot {
 public:
  std::shared_ptr<CConnection> load() {
    std::lock_guard<std::mutex> g(mu_);
    return current_;
  }
  void store(std::shared_ptr<CConnection> c) {
    std::lock_guard<std::mutex> g(mu_);
    current_.swap(c);
  }
  // Empties the slot when it still holds c.
  void ClearIf(const CConnection* c) {
    std::shared_ptr<CConnection> gone;
    std::lock_guard<std::mutex> g(mu_);
    if (current_.get() == c) gone.swap(current_);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<CConnection> current_;
};

CurrentSlot g_current;

// A connect between its start and its connection: while it pauses for the
// replaced one, a disconnect of the client may end it.
struct StartingConnect {
  std::shared_ptr<ConnectSlot> slot;
  bool cancelled = false;
};
std::mutex g_starting_mu;
std::list<StartingConnect*> g_starting;
// Counts the disconnects of the client: a connect that began before one
// (while it prepared the user's store, before it reached the pause) ends too.
uint64_t g_disconnects = 0;

std::atomic<StatusHook> g_status_hook{nullptr};
std::atomic<ReceiveHook> g_receive_hook{nullptr};

constexpr int kKeepAliveSeconds = 180;
constexpr int kPingGapSeconds = 5;
constexpr int kPongWaitSeconds = 3;
constexpr int kConnackWaitSeconds = 10;
constexpr int kRequestTimeoutSeconds = 31;
constexpr int kOpenTimeoutSeconds = 30;
constexpr int kReuseSeconds = 2;
constexpr int64_t kPauseMs = 1000;
constexpr int kPollMs = 1000;
constexpr int kLargeAnswerPollMs = 10;
// Longest real wait inside one poll. Work handed over by other threads and
// moves of the clock wake the poll at once; this only bounds a real wait
// during virtual time.
constexpr int64_t kPollSliceMs = 1000;

int64_t NowSeconds() { return plat::Clock::NowMs() / 1000; }

void CallReceiveHook(const std::string& topic, const std::string& target, int qos, const uint8_t* payload, int len,
                     const PacketFacts& facts) {
  if (ReceiveHook hook = g_receive_hook.load()) hook(topic, target, qos, payload, len, facts);
}

}  // namespace

int SetStatusHook(StatusHook hook) {
  g_status_hook.store(hook);
  return 1;
}

int SetReceiveHook(ReceiveHook hook) {
  g_receive_hook.store(hook);
  return 1;
}

void ReportStatus(int code, const char* text) {
  if (StatusHook hook = g_status_hook.load()) hook(code, text);
}

// --- pending entry ---

void CTmtpSendWaitting::OnPayload(const uint8_t* data, int length) {
  for (ICallback* f : followers_) f->OnPayload(data, length);
  command_->OnPayload(data, length);
}

void CTmtpSendWaitting::OnResult(int status, const std::string& text) {
  for (ICallback* f : followers_) f->OnResult(status, text);
  command_->OnResult(status, text);
}

void CTmtpSendWaitting::OnText(const std::string& text) {
  for (ICallback* f : followers_) f->OnText(text);
  command_->OnText(text);
}

// --- the connect callback ---

ICallback* ConnectSlot::Take() {
  std::lock_guard<std::mutex> g(mu_);
  return std::exchange(callback_, nullptr);
}

bool ConnectSlot::Owed() const {
  std::lock_guard<std::mutex> g(mu_);
  return callback_ != nullptr;
}

// --- the connection's socket ---

class CTlSocket : public TcpSocket {
 public:
  using Entry = std::unique_ptr<CTmtpSendWaitting>;

  CTlSocket(ISocketHandler& handler, CConnection* record, std::shared_ptr<ConnectSlot> slot)
      : TcpSocket(handler), slot_(std::move(slot)), record_(record) {}
  ~CTlSocket() override { CompleteAll(TakeAll()); }

  void OnRemoved() override {
    {
      std::lock_guard<std::mutex> g(table_mu_);
      message_id_ = 0;
    }
    pong_ = true;
    established_ = false;
  }

  void OnConnected() override {
    CompleteAll(TakeAll());
    CConnection* record = Record();
    if (record == nullptr) {
      Complete(TakeCallback(), kErrNoConnection, kTextNetUnavailableDot);
      return;
    }
    CTmtpConnect packet(record->bundle_id_.empty() ? kDefaultWillTopic : record->bundle_id_, record->device_id_,
                        record->app_key_, record->token_, 2, 1);
    packet.Prepare();
    // Noted before the bytes leave: a CONNACK or a clock move may follow at
    // once.
    connect_sent_ = NowSeconds();
    awaiting_connack_ = true;
    closing_ = false;
    if (!SendBytes(packet)) {
      awaiting_connack_ = false;
      Complete(TakeCallback(), kErrSendFailed, kTextConnectSendFail);
    }
  }

  void OnConnectError() override {
    RequestClose();
    LinkLost(kErrNetUnavailable, kTextConnectFailed);
  }

  void OnPeerClosed() override {
    established_ = false;
    // A send that fails under the request-table lock reports after the lock
    // is released, so that whoever hears it may send again.
    if (sending_thread_.load() == std::this_thread::get_id()) {
      peer_closed_deferred_ = true;
      return;
    }
    LinkLost(kErrSocketDisconnect, kTextSocketDisconnect);
  }

  void OnData(const uint8_t* data, size_t len) override {
    size_t offset = 0;
    for (;;) {
      size_t taken = Input().Append(data + offset, len - offset);
      offset += taken;
      bool progressed = taken > 0;
      std::unique_ptr<ReceivedFrame> frame;
      int partial_id = -1;
      bool framing_error = false;
      while (Input().NextFrame(&frame, &partial_id, &framing_error)) {
        progressed = true;
        if (!closing_) Dispatch(*frame);
        frame.reset();
      }
      if (partial_id >= 0) StartLargeAnswer(static_cast<uint16_t>(partial_id));
      if (framing_error) {
        // The frame that was arriving in pieces is gone with the input.
        ClearLargeAnswer(false);
        Input().Reset();
        return;
      }
      if (offset >= len || !progressed) return;
    }
  }

  // Sends PINGREQ unless one went out 5 s ago or less.
  void Ping() {
    int64_t now = NowSeconds();
    int64_t last = last_ping_.load();
    if (last != 0 && now - last <= kPingGapSeconds) return;
    last_ping_ = now;
    pong_ = false;
    CTmtpPingReq ping;
    if (!SendBytes(ping)) ReportStatus(kErrPingSendFailed, kTextPingSendFailed);
  }

  void PongCheck() {
    int64_t last = last_ping_.load();
    if (pong_ || last == 0 || NowSeconds() - last < kPongWaitSeconds) return;
    established_ = false;
    ClearLargeAnswer(false);
    ReportStatus(kErrPingNoResponse, kTextPingNoResponse);
    RequestClose();
    Detach();
  }

  void ConnackCheck() {
    if (!awaiting_connack_ || NowSeconds() - connect_sent_ < kConnackWaitSeconds) return;
    awaiting_connack_ = false;
    Complete(TakeCallback(), kErrConnackTimeout, kTextConnackTimeout);
    RequestClose();
  }

  // Expired entries leave the table under its lock and are completed after
  // it is released, so that a completion may send again.
  void ExpireRequests() {
    std::vector<Entry> expired;
    {
      std::lock_guard<std::mutex> g(table_mu_);
      int64_t now = NowSeconds();
      for (auto it = pending_.begin(); it != pending_.end();) {
        bool expire = !established_ ||
                      (!large_in_progress_ && now - std::max(it->second->send_time_, large_done_) >= kRequestTimeoutSeconds);
        if (expire) {
          expired.push_back(std::move(it->second));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (expired.empty()) return;
    CompleteAll(std::move(expired));
    Ping();
  }

  void Disconnect(int reason) {
    if (established_ && IsConnected()) {
      CTmtpDisconnect packet(static_cast<uint16_t>(reason));
      SendBytes(packet);
      closing_ = true;
      if (reason == 3) RequestClose();
    }
    established_ = false;
    ClearLargeAnswer(false);
    Detach();
  }

  void MarkDown() {
    established_ = false;
    Handler().Wake();  // the pending requests expire at the next check
  }

  // Sends a request, or completes it at once when the link is not up.
  void SendRequest(bool query, const std::string& topic, const std::string& target, int qos, const uint8_t* payload,
                   size_t len, ICallback* command) {
    std::string key;
    if (query) {
      std::string joined = topic + target;
      joined.append(reinterpret_cast<const char*>(payload), len);
      key = Md5Digest::Hex(joined);
    }
    bool sent = false;
    {
      std::unique_lock<std::mutex> g(table_mu_);
      if (!established_ || !IsConnected() || torn_down_) {
        g.unlock();
        command->OnResult(kErrNetUnavailable, kTextNetUnavailableDot);
        return;
      }
      if (query) {
        for (auto& [id, entry] : pending_) {
          if (entry->query_key_ == key) {
            entry->followers_.push_back(command);
            return;
          }
        }
      }
      // The counter wraps; an id whose request is still pending is skipped.
      uint16_t id = ++message_id_;
      for (int tries = 0; pending_.count(id) != 0 && tries < 65536; ++tries) id = ++message_id_;
      if (pending_.count(id) != 0) {
        g.unlock();
        command->OnResult(kErrNetUnavailable, kTextNetUnavailableDot);
        return;
      }
      CCommand* cmd = dynamic_cast<CCommand*>(command);
      std::unique_ptr<CTmtpPackage> packet;
      if (query) {
        packet = std::make_unique<CTmtpQuery>(id, payload, len, topic, target, qos, cmd);
      } else {
        packet = std::make_unique<CTmtpPublish>(id, payload, len, topic, target, qos, cmd);
      }
      pending_[id] = std::make_unique<CTmtpSendWaitting>(NowSeconds(), command, key);
      packet->Prepare();
      sending_thread_ = std::this_thread::get_id();
      sent = SendBytes(*packet);
      sending_thread_ = std::thread::id();
    }
    if (!sent) ReportStatus(kErrSendFailed, "");
    if (peer_closed_deferred_.exchange(false)) LinkLost(kErrSocketDisconnect, kTextSocketDisconnect);
  }

  // Completes every pending request; later requests fail at once.
  void TearDown() {
    std::vector<Entry> all;
    {
      std::lock_guard<std::mutex> g(table_mu_);
      torn_down_ = true;
      established_ = false;
      for (auto& [id, e] : pending_) all.push_back(std::move(e));
      pending_.clear();
      large_in_progress_ = false;
    }
    CompleteAll(std::move(all));
  }

  bool Established() const { return established_; }

 private:
  CConnection* Record() {
    std::lock_guard<std::mutex> g(conn_mu_);
    return record_;
  }

  // The socket keeps its own hold of the callback, so one that has lost its
  // record still answers.
  ICallback* TakeCallback() { return slot_->Take(); }

  // The connect outcome while one is owed, else the status hook; then the
  // socket detaches itself.
  void LinkLost(int code, const char* text) {
    if (ICallback* cb = TakeCallback()) {
      cb->OnResult(code, text);
    } else {
      ReportStatus(code, text);
    }
    Detach();
  }

  static void Complete(ICallback* cb, int status, const char* text) {
    if (cb) cb->OnResult(status, text);
  }

  std::vector<Entry> TakeAll() {
    std::lock_guard<std::mutex> g(table_mu_);
    std::vector<Entry> all;
    for (auto& [id, e] : pending_) all.push_back(std::move(e));
    pending_.clear();
    return all;
  }

  static void CompleteAll(std::vector<Entry> entries) {
    for (auto& e : entries) e->OnResult(kErrResponseTimeout, kTextResponseTimeout);
  }

  Entry TakeEntry(uint16_t id) {
    std::lock_guard<std::mutex> g(table_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return nullptr;
    Entry e = std::move(it->second);
    pending_.erase(it);
    return e;
  }

  // The record's stop flag is set and the back-pointer cleared; the socket
  // thread leaves its loop after this pass. A connect outcome still owed
  // stays owed: the thread answers it when it ends.
  void Detach() {
    std::lock_guard<std::mutex> g(conn_mu_);
    if (record_ != nullptr) record_->stop_ = true;
    record_ = nullptr;
    Handler().Wake();
  }

  bool SendBytes(CTmtpPackage& packet) {
    int r = Send(packet.Data(), packet.Size());
    return r == 0 || r == -3;
  }

  // Acknowledgements go out only while the link is up.
  void SendAck(CTmtpPackage& packet) {
    if (!established_ || !IsConnected()) {
      ReportStatus(kErrNetUnavailable, kTextNetUnavailable);
      return;
    }
    SendBytes(packet);
  }

  void StartLargeAnswer(uint16_t id) {
    {
      std::lock_guard<std::mutex> g(table_mu_);
      large_id_ = id;
      large_done_ = 0;
      large_in_progress_ = true;
    }
    SetPollPeriod(kLargeAnswerPollMs);
  }

  // completed: the large answer arrived whole (its time restarts the
  // requests' clocks); otherwise it was dropped with the link or the input.
  void ClearLargeAnswer(bool completed) {
    {
      std::lock_guard<std::mutex> g(table_mu_);
      if (!large_in_progress_ && large_id_ == 0) return;
      large_id_ = 0;
      large_in_progress_ = false;
      if (completed) large_done_ = NowSeconds();
    }
    SetPollPeriod(kPollMs);
  }

  void AnswerCompleted(uint16_t id) {
    bool match;
    {
      std::lock_guard<std::mutex> g(table_mu_);
      match = large_in_progress_ && large_id_ == id;
    }
    if (match) ClearLargeAnswer(true);
  }

  void SetPollPeriod(int ms) {
    std::lock_guard<std::mutex> g(conn_mu_);
    if (record_ != nullptr) record_->poll_period_ms_ = ms;
  }

  void Dispatch(const ReceivedFrame& f) {
    switch (f.type) {
      case CONNACK: OnConnAck(f); break;
      case PUBLISH: OnPublish(f); break;
      case PUBACK: OnPubAck(f); break;
      case QUERYACK: OnQueryAck(f); break;
      case PINGRESP:
        pong_ = true;
        last_ping_ = 0;
        break;
      case DISCONNECT: {
        awaiting_connack_ = false;
        CodeText outcome = DisconnectOutcome(ReadDisconnectReason(f));
        if (outcome.code != 0) ReportStatus(outcome.code, outcome.text);
        // A login cut off by the service is answered, not dropped.
        if (ICallback* cb = TakeCallback()) {
          if (outcome.code != 0) {
            cb->OnResult(outcome.code, outcome.text);
          } else {
            cb->OnResult(kErrSocketDisconnect, kTextSocketDisconnect);
          }
        }
        break;
      }
      default: break;
    }
  }

  void OnConnAck(const ReceivedFrame& f) {
    ConnAckBody body = ReadConnAck(f);
    // A code the protocol does not know is left to the CONNACK time-out.
    if (body.code > 9) return;
    awaiting_connack_ = false;
    ICallback* cb = TakeCallback();
    if (body.code == 0) {
      established_ = true;
      if (cb && body.user_id) cb->OnPayload(reinterpret_cast<const uint8_t*>(body.user_id->data()),
                                            static_cast<int>(body.user_id->size()));
      Complete(cb, kResultOk, "0");
      return;
    }
    CodeText outcome = ConnackOutcome(body.code, false);
    Complete(cb, outcome.code, outcome.text);
    if (body.code == 6) RequestClose();
  }

  void OnPublish(const ReceivedFrame& f) {
    PublishBody body = ReadPublish(f);
    if (f.qos > 0 && !f.flag) {
      CTmtpPublishAck ack(body.message_id);
      SendAck(ack);
    }
    if (body.payload.empty()) return;
    PacketFacts facts;
    facts.flag = f.flag;
    facts.message_id = body.message_id;
    CallReceiveHook(body.topic, body.target_id, f.qos, reinterpret_cast<const uint8_t*>(body.payload.data()),
                    static_cast<int>(body.payload.size()), facts);
  }

  void OnPubAck(const ReceivedFrame& f) {
    PubAckBody body = ReadPubAck(f);
    AnswerCompleted(body.message_id);
    if (f.flag) {
      if (Record() == nullptr) return;
      PacketFacts facts;
      facts.flag = true;
      facts.message_id = body.message_id;
      facts.date = body.status != 0 ? -1 : static_cast<int64_t>(body.date);
      facts.millis = body.millis;
      facts.uid = body.uid.value_or("");
      CallReceiveHook("", "", f.qos, nullptr, 0, facts);
      return;
    }
    Entry e = TakeEntry(body.message_id);
    if (!e) return;
    if (body.uid) e->OnText(*body.uid);
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03u", static_cast<unsigned>(body.millis % 1000));
    e->OnResult(body.status, std::to_string(body.date) + millis);
  }

  void OnQueryAck(const ReceivedFrame& f) {
    QueryAckBody body = ReadQueryAck(f);
    AnswerCompleted(body.message_id);
    Entry e = TakeEntry(body.message_id);
    if (!e) return;
    if (f.qos > 0) {
      CTmtpQueryCon con(body.message_id);
      SendAck(con);
    }
    if (!body.payload.empty()) {
      e->OnPayload(reinterpret_cast<const uint8_t*>(body.payload.data()), static_cast<int>(body.payload.size()));
    }
    e->OnResult(body.status, std::to_string(body.date));
  }

  std::atomic<int64_t> last_ping_{0};  // seconds, 0 when none is unanswered
  int64_t connect_sent_ = 0;           // socket thread only
  std::atomic<bool> pong_{true};
  std::atomic<bool> awaiting_connack_{false};
  std::atomic<bool> established_{false};
  std::atomic<bool> closing_{false};

  std::mutex table_mu_;  // the request table and the large-answer state
  std::map<uint16_t, Entry> pending_;
  uint16_t message_id_ = 0;
  bool torn_down_ = false;
  uint16_t large_id_ = 0;
  int64_t large_done_ = 0;  // seconds
  bool large_in_progress_ = false;

  // The thread inside SendRequest's locked send, and a peer loss it saw.
  std::atomic<std::thread::id> sending_thread_{};
  std::atomic<bool> peer_closed_deferred_{false};

  std::shared_ptr<ConnectSlot> slot_;
  std::mutex conn_mu_;  // the back-pointer
  CConnection* record_;
};

// --- the connection record ---

CConnection::CConnection() = default;
CConnection::~CConnection() = default;

std::shared_ptr<CConnection> CConnection::Current() { return g_current.load(); }

void CConnection::Disconnect(int reason) {
  if (disconnecting_.exchange(true)) return;
  if (socket_) socket_->Disconnect(reason);
  // The socket has left its record: a login still owed its outcome gets the
  // answer of a socket without a record now, since no later step would.
  if (ICallback* cb = connect_callback_->Take()) cb->OnResult(kErrNoConnection, kTextNetUnavailableDot);
}

void CConnection::NotifyEnvironment(int event) {
  if (disconnecting_ || !socket_) return;
  switch (event) {
    case 101: socket_->MarkDown(); break;
    case 103:
    case 105: socket_->Ping(); break;
    case 107: Disconnect(2); break;
    default: break;
  }
}

void CConnection::Publish(const std::shared_ptr<CConnection>& record, const std::string& topic,
                          const std::string& target_id, int qos, const uint8_t* payload, size_t length,
                          ICallback* command) {
  Send(record, false, topic, target_id, qos, payload, length, command);
}

void CConnection::Query(const std::shared_ptr<CConnection>& record, const std::string& topic,
                        const std::string& target_id, int qos, const uint8_t* payload, size_t length,
                        ICallback* command) {
  Send(record, true, topic, target_id, qos, payload, length, command);
}

void CConnection::Send(const std::shared_ptr<CConnection>& record, bool query, const std::string& topic,
                       const std::string& target_id, int qos, const uint8_t* payload, size_t length,
                       ICallback* command) {
  if (!g_current.load() || !record || record->disconnecting_ || !record->socket_) {
    command->OnResult(kErrNoConnection, "");
    return;
  }
  record->socket_->SendRequest(query, topic, target_id, qos, payload, length, command);
}

void CConnection::ThreadMain() {
  if (running_) return;
  socket_->SetTimeout(kOpenTimeoutSeconds);
  if (!socket_->Open(host_, static_cast<uint16_t>(port_), resolve_by_name_)) {
    if (ICallback* cb = connect_callback_->Take()) cb->OnResult(kErrConnectServerFailed, kTextConnectServerFailed);
    TearDown();
    return;
  }
  handler_->Add(socket_.get());
  // A move of the clock reaches the time checks at once.
  SocketHandler* handler = handler_.get();
  const int wake_hook = plat::AddClockWakeHook([handler] { handler->Wake(); });
  int64_t keepalive_mark = NowSeconds();
  running_ = true;
  handler_->Poll(0, 0);
  int64_t pass_start = plat::Clock::MonotonicMs();
  while (!stop_) {
    const int64_t deadline = pass_start + poll_period_ms_.load();
    plat::ClockSleep asleep(deadline);
    for (;;) {
      int64_t left = deadline - plat::Clock::MonotonicMs();
      if (left <= 0 || stop_) break;
      handler_->Poll(0, static_cast<long>(std::min(left, kPollSliceMs) * 1000));
    }
    // What arrived before the clock passed the deadline is read before the
    // checks below judge anything late, however late this thread ran.
    if (!stop_) handler_->Poll(0, 0);
    // The next pass counts from before these checks read the clock: a move
    // of the clock that lands while they run ends that pass at once instead
    // of being taken into its deadline unchecked.
    pass_start = plat::Clock::MonotonicMs();
    // The checks end the pass even when it stops the loop, so that requests
    // of a link that just went down expire now.
    if (NowSeconds() - keepalive_mark >= kKeepAliveSeconds) {
      socket_->Ping();
      keepalive_mark = NowSeconds();
    }
    socket_->PongCheck();
    socket_->ConnackCheck();
    socket_->ExpireRequests();
  }
  plat::RemoveClockWakeHook(wake_hook);
  if (!disconnecting_ && connect_callback_->Owed()) {
    plat::Clock::SleepMs(kPauseMs);
    if (ICallback* cb = connect_callback_->Take()) cb->OnResult(kErrNetUnavailable, kTextNetworkUnavaliable);
  }
  running_ = false;
  TearDown();
}

void CConnection::TearDown() {
  // Nothing should be owed by now; should it be, the socket without a record
  // answers.
  if (ICallback* cb = connect_callback_->Take()) cb->OnResult(kErrNoConnection, kTextNetUnavailableDot);
  socket_->Close();
  plat::Clock::SleepMs(kPauseMs);
  handler_->Remove(socket_.get());
  socket_->TearDown();
  // Held so the record outlives its own slot's reference.
  std::shared_ptr<CConnection> self = shared_from_this();
  g_current.ClearIf(this);
}

std::shared_ptr<CConnection> StartConnection(
    const std::string& bundle_id, const std::string& device_id, const std::string& app_key,
    const std::string& token, const std::string& host, int port, ICallback* connect_callback, bool resolve_by_name,
    const std::function<void(const std::shared_ptr<CConnection>&)>& adopt, std::optional<uint64_t> begun_at) {
  StartingConnect starting{std::make_shared<ConnectSlot>(connect_callback)};
  {
    std::lock_guard<std::mutex> g(g_starting_mu);
    starting.cancelled = begun_at && *begun_at != g_disconnects;
    if (!starting.cancelled) g_starting.push_back(&starting);
  }
  if (starting.cancelled) {
    if (ICallback* cb = starting.slot->Take()) cb->OnResult(kErrNoConnection, kTextNetUnavailableDot);
    return nullptr;
  }
  std::shared_ptr<CConnection> reused = g_current.load();
  if (reused) {
    if (NowSeconds() - reused->creation_time_ > kReuseSeconds) {
      if (!reused->disconnecting_) {
        reused->Disconnect(3);
        plat::Clock::SleepMs(kPauseMs);
      }
      reused.reset();
    } else if (reused->disconnecting_ || reused->stop_) {
      // Shared only while its socket is still its own: a connection lost
      // moments ago stays current during its pause on the way down, and a
      // login handed it would be told "connected" over no link.
      reused.reset();
    }
  }
  // Decided and adopted under the lock: a disconnect of the client either
  // ends this connect before it has a connection or finds it adopted.
  std::unique_lock<std::mutex> lock(g_starting_mu);
  g_starting.remove(&starting);
  // Answered by a disconnect during the pause: it must not log in.
  if (starting.cancelled) return nullptr;
  if (reused) {
    if (adopt) adopt(reused);
    lock.unlock();
    if (ICallback* cb = starting.slot->Take()) cb->OnResult(0, "0");
    return reused;
  }
  std::shared_ptr<CConnection> record(new CConnection());
  record->creation_time_ = NowSeconds();
  record->bundle_id_ = bundle_id;
  record->app_key_ = app_key;
  record->token_ = token;
  record->device_id_ = device_id;
  record->host_ = host;
  record->port_ = port;
  record->resolve_by_name_ = resolve_by_name;
  record->connect_callback_ = starting.slot;
  record->handler_ = std::make_unique<SocketHandler>();
  record->socket_ = std::make_unique<CTlSocket>(*record->handler_, record.get(), record->connect_callback_);
  g_current.store(record);
  if (adopt) adopt(record);
  lock.unlock();
  std::thread([record] { record->ThreadMain(); }).detach();
  return record;
}

uint64_t ConnectBeginning() {
  std::lock_guard<std::mutex> g(g_starting_mu);
  return g_disconnects;
}

void CancelStartingConnections() {
  std::vector<ICallback*> owed;
  {
    std::lock_guard<std::mutex> g(g_starting_mu);
    ++g_disconnects;
    for (StartingConnect* s : g_starting) {
      s->cancelled = true;
      if (ICallback* cb = s->slot->Take()) owed.push_back(cb);
    }
  }
  // As a connection disconnected before its outcome answers.
  for (ICallback* cb : owed) cb->OnResult(kErrNoConnection, kTextNetUnavailableDot);
}

void DisconnectCurrent(int reason) {
  if (auto current = g_current.load()) current->Disconnect(reason);
}

}  // namespace Teluma
