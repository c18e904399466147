// What the core client does with messages that come from the service: pushed
// messages, notifications and echoes, the synchronisation and the chat-room
// pulls, and the worker thread that forces them when they stall.
#include <algorithm>
#include <cstdlib>

#include "messaging/core/command_payloads.h"
#include "messaging/core/connection.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_utils.h"
#include "messaging/core/message_commands.h"
#include "messaging/core/message_store.h"

namespace Teluma {

namespace {

// The comparison is strict and in whole seconds: with the last sync at second 1000, the worker
// forces a new one at 1181, not at 1180.
constexpr int64_t kForcedSyncSeconds = 180;
constexpr int64_t kStalledPullSeconds = 3;
constexpr int64_t kWorkerTickMs = 1000;
// Messages a notification-driven chat-room pull asks for besides those after
// its start time.
constexpr int kChatRoomPullCount = 0;

// Whole seconds, for last_sync_time_ and last_activity only. Message and notification times are in
// milliseconds, so the two must not be compared with each other.
int64_t NowSecondsClock() { return NowMilliseconds() / 1000; }

// Conversation type named by the text before "Msg" in an echo topic.
int EchoConversationType(const std::string& prefix) {
  // Example: the topic "pgMsg" arrives here as "pg" and gives 3. Any prefix not listed, the empty
  // one included, counts as type 1.
  if (prefix == "pd") return 2;
  if (prefix == "pg") return 3;
  if (prefix == "chat") return 4;
  if (prefix == "pc") return 5;
  if (prefix == "pmc") return 7;
  if (prefix == "pmp") return 8;
  return 1;
}

std::once_flag g_exit_hook;
// The handler given to atexit cannot capture anything, so it finds the client through this
// pointer.
CCoreClient* g_worker_owner = nullptr;

}  // namespace

// --- worker ---

void CCoreClient::StartWorker() {
  // The worker uses the store: make sure the store outlives it at exit.
  CMessageStore::Instance();
  // Exit handlers and the destructors of static objects run in reverse order of registration and
  // construction. Registering after the store was created therefore stops the worker before the
  // store goes away.
  std::call_once(g_exit_hook, [this] {
    g_worker_owner = this;
    std::atexit([] {
      if (g_worker_owner != nullptr) g_worker_owner->StopWorker();
    });
  });
  std::lock_guard<std::mutex> g(worker_mu_);
  // A second start while a worker exists changes nothing. After StopWorker the thread object is no
  // longer joinable, so a new start clears the stop flag and runs a fresh thread.
  if (worker_.joinable()) return;
  worker_stop_ = false;
  worker_ = std::thread([this] { WorkerMain(); });
}

void CCoreClient::StopWorker() {
  {
    std::lock_guard<std::mutex> g(worker_mu_);
    if (!worker_.joinable()) return;
    // Set under the mutex the worker waits with; otherwise the worker could test the flag, miss
    // the notification and sleep on for a whole tick.
    worker_stop_ = true;
  }
  worker_cv_.notify_all();
  // A thread cannot join itself. When the stop comes from within the worker's own turn, the thread
  // is detached and leaves its loop once it sees the flag.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
    return;
  }
  // Joined without holding worker_mu_, because WorkerMain takes that mutex again after each turn
  // and would otherwise never get to its end.
  worker_.join();
  std::lock_guard<std::mutex> g(worker_mu_);
  worker_ = std::thread();
}

void CCoreClient::WorkerMain() {
  std::unique_lock<std::mutex> lock(worker_mu_);
  while (!worker_stop_) {
    // The turn runs unlocked, so StopWorker can set its flag while a turn is busy with the store
    // or with launching commands.
    lock.unlock();
    if (IsConnected()) WorkerTurn();
    lock.lock();
    worker_cv_.wait_for(lock, kWorkerTickMs, [this] { return worker_stop_; });
  }
}

void CCoreClient::WorkerTurn() {
  const int64_t now = NowSecondsClock();
  // Forced, so it launches even when a sync is marked as running; a sync that never finished would
  // otherwise block all later ones.
  if (now - last_sync_time_.load() > kForcedSyncSeconds) StartSync(true, false);

  struct Stalled {
    std::string id;
    int64_t sync_time;
    int64_t first_queued;
  };
  // Stalled rooms are copied out first and pulled afterwards, because the pull reads the store and
  // visits the room again through WithChatRoom.
  std::vector<Stalled> stalled;
  ForEachChatRoom([&](const std::string& id, ChatRoomState& room) {
    // A room counts as stalled when notifications wait behind a pull that has shown no activity
    // for more than 3 seconds. With an empty queue nothing is known to be missing, so that pull is
    // left alone.
    if (!room.quit && !room.queued_times.empty() && room.pull_in_progress &&
        now - room.last_activity > kStalledPullSeconds) {
      stalled.push_back({id, room.sync_time, room.queued_times.front()});
    }
  });
  for (const Stalled& s : stalled) {
    int64_t since = std::max(s.sync_time, LatestRoomSendTime(s.id));
    // With no known time for the room, the pull starts at the notification that was queued first
    // rather than at 0.
    if (since == 0) since = s.first_queued;
    PullChatRoom(s.id, since, true);
  }
}

// --- synchronisation ---

void CCoreClient::StartSync(bool force, bool after_connect) {
  // Set on each call, even one that launches nothing; ConvertMessage reads it to decide whether
  // live messages may move the sync time.
  after_connect_ = after_connect;
  if (force) {
    // The exchange in the other branch sets the flag and reads its old value in one step, so of
    // several unforced callers only one launches. A forced call ignores the old value.
    sync_in_progress_ = true;
  } else if (sync_in_progress_.exchange(true)) {
    // Joining a running sync also refreshes the time, which puts the worker's forced sync off by
    // another 180 seconds.
    last_sync_time_ = NowSecondsClock();
    return;
  }
  Launch(new CSyncMessageCommand(after_connect));
  last_sync_time_ = NowSecondsClock();
}

// Decides whether notifications that arrived during a sync need another one. Only the newest
// matters: with 100, 300 and 200 queued and a stored sync time of 250, 300 is taken out and a sync
// starts. Had the store reached 300, the others would be covered too and the queue is emptied. The
// unforced StartSync launches only if sync_in_progress_ is already clear, and nothing here clears
// it.
void CCoreClient::OnSyncFinished() {
  int64_t newest = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (queued_notification_times_.empty()) return;
    auto it = std::max_element(queued_notification_times_.begin(), queued_notification_times_.end());
    newest = *it;
    queued_notification_times_.erase(it);
  }
  int64_t stored = 0;
  CMessageStore::Instance().GetSyncTime(&stored);
  if (stored < newest) {
    StartSync(false, false);
  } else {
    std::lock_guard<std::mutex> g(lock_);
    queued_notification_times_.clear();
  }
}

int64_t CCoreClient::LatestRoomSendTime(const std::string& room_id) {
  int64_t t = 0;
  // A failed lookup counts as 0, meaning no known time; callers combine it with the room's
  // sync_time through std::max.
  if (!CMessageStore::Instance().GetLatestSendTime(&t, 4, room_id.c_str(), true)) t = 0;
  return t;
}

// Lets one pull per room run at a time. The decision is made inside the room visit and the launch
// follows after it. An unforced call during a running pull launches nothing but still renews
// last_activity, which restarts the stall count.
void CCoreClient::PullChatRoom(const std::string& room_id, int64_t since, bool force) {
  bool launch = false;
  WithChatRoom(room_id, [&](ChatRoomState& room) {
    // Drops the mark of a stalled pull, so that the test below launches a new one.
    if (force) room.pull_in_progress = false;
    if (!room.pull_in_progress) {
      room.pull_in_progress = true;
      launch = true;
    }
    room.last_activity = NowSecondsClock();
  });
  if (launch) Launch(new CChatMessageCommand(since, room_id, kChatRoomPullCount));
}

void CCoreClient::OnChatRoomPullFinished(const std::string& room_id) {
  if (ChatRoomCount() == 0) return;
  bool queued = false;
  // A first look at the queue avoids the store lookup for rooms with nothing waiting.
  WithChatRoom(room_id, [&](ChatRoomState& room) { queued = !room.queued_times.empty(); });
  if (!queued) return;
  const int64_t latest = LatestRoomSendTime(room_id);
  bool pull = false;
  int64_t known = 0;
  WithChatRoom(room_id, [&](ChatRoomState& room) {
    known = std::max(latest, room.sync_time);
    // Tested again because the queue may have changed between the two visits, while the store was
    // read.
    if (room.queued_times.empty()) return;
    auto it = std::max_element(room.queued_times.begin(), room.queued_times.end());
    const int64_t newest = *it;
    room.queued_times.erase(it);
    // Example: with 500 and 900 queued and 700 known, 900 is taken out and a pull from 700
    // follows, while 500 stays queued. With 900 already known, or the room quit, the whole queue
    // is dropped.
    if (known >= newest || room.quit) {
      room.queued_times.clear();
    } else {
      pull = true;
    }
  });
  if (pull) PullChatRoom(room_id, known, false);
}

// --- incoming messages ---

void CCoreClient::DeliverMessage(const MessageRecord& record, int left, bool offline) {
  MessageListener* listener = message_listener_.load();
  // The pointer is loaded once, so the null test and the call see the same listener even if it is
  // replaced meanwhile. Without a connection the message is not handed over.
  if (listener != nullptr && IsConnected()) listener->OnReceived(&record, left, offline);
}

// Stores a received message when its type calls for it and fills record if one is given. Returns
// the local id, which is 0 for a message that was not stored; HandleDownstream takes -1 as a
// reason not to deliver.
int64_t CCoreClient::ConvertMessage(const PbMessage& message, MessageRecord* record, int source) {
  const std::string user_id = GetUserId();
  const int32_t type = static_cast<int32_t>(message.GetInt("type"));
  const std::string from = message.GetString("fromUserId");
  // Conversations of types 2, 3 and 4 are filed under the group id, all others under the sender.
  const std::string target = (type == 2 || type == 3 || type == 4) ? message.GetString("groupId") : from;
  const int64_t sent_time = message.GetInt("dataTime");
  const int32_t status = static_cast<int32_t>(message.GetInt("status"));
  CMessageStore& store = CMessageStore::Instance();

  // Moving the stored sync time makes HandleDownstream ignore later notifications up to that time.
  // This is held back while a sync started after connecting is running.
  if (source == 1 && (status & 0x01) != 0 && !(sync_in_progress_.load() && after_connect_.load())) {
    last_sync_time_ = NowSecondsClock();
    store.SetSyncTime(sent_time);
  }
  const std::string uid = message.Has("msgId") ? message.GetString("msgId") : "";
  const std::string object_name = message.GetString("classname");
  bool stored, counted;
  // Flags registered for the type win over the status bits of the message. With status 0x30 an
  // unregistered type is both stored and counted, while a type registered with flags 0x01 is
  // stored but not counted.
  if (auto flags = MessageTypeFlags(object_name)) {
    stored = (*flags & 0x01) != 0;
    counted = (*flags & 0x02) != 0;
  } else {
    stored = (status & 0x10) != 0;
    counted = (status & 0x20) != 0;
  }
  bool own = message.GetInt("direction") != 0;
  if (type == 4) {
    if (from == user_id) own = true;
    // Arriving messages count as activity, so the worker does not take a pull that still delivers
    // for a stalled one.
    WithChatRoom(target, [](ChatRoomState& room) { room.last_activity = NowSecondsClock(); });
  }
  const std::string sender = own ? user_id : from;
  if ((type == 7 || type == 8) && AccountsKnown() && stored) {
    ServiceProfileRecord profile;
    // Once the accounts are known, a message from a service without a stored profile is not saved;
    // it can still be delivered, with local id 0.
    stored = store.LoadPublicServiceProfile(target.c_str(), type, &profile);
  }
  int32_t received_status = 0;
  if ((status & 0x02) != 0) {
    received_status = 8;
  } else if (type == 4 || own) {
    received_status = 1;
  }
  const std::string content = message.GetString("content");
  int64_t local_id = 0;
  if (stored) {
    // Two values share one word: the low half is 1 for a received message, the high half is 1 when
    // it is not counted. So own gives 0, received and counted gives 1, received and not counted
    // gives 0x100000001.
    const uint64_t direction_word = own ? 0 : ((uint64_t{counted ? 0u : 1u} << 32) | 1u);
    local_id = store.SaveMessage(target.c_str(), type, object_name.c_str(), sender.c_str(), content.c_str(), nullptr,
                                 nullptr, direction_word, 30, 0, sent_time, GetDeltaTime(), uid.c_str(),
                                 received_status);
  }
  if (record != nullptr) {
    record->object_name = object_name;
    record->message_id = local_id;
    record->conversation_type = type;
    record->target_id = target;
    record->content = content;
    record->received_time = NowMilliseconds();
    record->sender_user_id = sender;
    record->sent_status = 30;
    record->message_uid = uid;
    // The record's flag is the reverse of own: true means received.
    record->direction = !own;
    record->received_status = received_status;
    record->sent_time = sent_time;
  }
  return local_id;
}

// Routes one packet in a fixed order: first the acknowledgement of a parked echo, then a pushed
// message, then a notification, and last an echo from another device. An unreadable payload ends
// the call without any effect.
void CCoreClient::HandleDownstream(const std::string& topic, const std::string& target_id, int qos,
                                   const uint8_t* payload, int length, const PacketFacts& facts) {
  CMessageStore& store = CMessageStore::Instance();
  // The acknowledgement of a message echoed from another device.
  if (facts.flag && facts.date != 0) {
    std::optional<MessageRecord> echo = TakeEcho(facts.message_id);
    if (!echo) return;
    // A negative date withdraws the echoed message: its stored row is deleted and the listener
    // hears nothing.
    if (facts.date < 0) {
      store.DeleteMessages(&echo->message_id, 1);
      return;
    }
    // The date is in seconds: date 5 with millis 20 gives 5020. This time replaces the local clock
    // value the echo was saved with.
    const int64_t time = facts.date * 1000 + facts.millis;
    echo->sent_time = time;
    echo->received_time = time;
    echo->message_uid = facts.uid;
    store.UpdateSentMessage(echo->message_id, time, facts.uid.c_str());
    DeliverMessage(*echo, 0, false);
    return;
  }

  if (topic == "s_msg") {
    PbMessage message = ReadPayload(this, "DownStreamMessage", payload, length);
    if (!message.Valid()) return;
    MessageRecord record;
    // The qos goes in as the source, so only packets with qos 1 can move the sync time.
    if (ConvertMessage(message, &record, qos) != -1) DeliverMessage(record, 0, false);
    return;
  }

  if (topic == "s_ntf") {
    PbMessage notice = ReadPayload(this, "NotifyMsg", payload, length);
    if (!notice.Valid()) return;
    const int64_t time = notice.GetInt("time");
    if (notice.GetInt("type") == 1) {
      int64_t stored = 0;
      store.GetSyncTime(&stored);
      if (stored >= time) return;
      if (sync_in_progress_.load()) {
        std::lock_guard<std::mutex> g(lock_);
        // Not lost but postponed: OnSyncFinished compares the queued times with what the running
        // sync brought.
        queued_notification_times_.push_back(time);
      } else {
        StartSync(false, false);
      }
      return;
    }
    if (!notice.Has("chrmId")) return;
    const std::string room_id = notice.GetString("chrmId");
    const int64_t latest = LatestRoomSendTime(room_id);
    bool pull = false;
    int64_t since = 0;
    WithChatRoom(room_id, [&](ChatRoomState& room) {
      const int64_t known = std::max(latest, room.sync_time);
      if (room.quit || time <= known) return;
      if (room.pull_in_progress) {
        room.queued_times.push_back(time);
      } else {
        pull = true;
        // Starts from the newest known time, or from the notification's own time when nothing is
        // known yet. The pull itself waits until the visit is over, as PullChatRoom visits the
        // room again.
        since = known != 0 ? known : time;
      }
    });
    if (pull) PullChatRoom(room_id, since, false);
    return;
  }

  // A message the user sent from another device, echoed by the service.
  const size_t at = topic.find("Msg");
  if (at == std::string::npos) return;
  const int type = EchoConversationType(topic.substr(0, at));
  PbMessage message = ReadPayload(this, "UpStreamMessage", payload, length);
  if (!message.Valid()) return;
  const std::string user_id = GetUserId();
  const std::string object_name = message.GetString("classname");
  const std::string content = message.GetString("content");
  const int64_t now = NowMilliseconds();
  int64_t local_id = 0;
  auto flags = MessageTypeFlags(object_name);
  // Unlike ConvertMessage, there is no fallback to status bits: an echo of an unregistered type is
  // not saved and keeps local id 0.
  if (flags && (*flags & 0x01) != 0) {
    local_id = store.SaveMessage(target_id.c_str(), type, object_name.c_str(), user_id.c_str(), content.c_str(),
                                 nullptr, nullptr, 0, 30, now, now, GetDeltaTime(), "", 0);
  }
  MessageRecord record;
  record.message_id = local_id;
  record.target_id = target_id;
  record.conversation_type = type;
  record.sender_user_id = user_id;
  record.object_name = object_name;
  record.content = content;
  record.push_content = message.GetString("pushText");
  record.push_data = message.GetString("appData");
  record.direction = false;
  record.received_status = 1;
  record.sent_status = 30;
  record.sent_time = now;
  record.received_time = now;
  if (facts.flag && facts.message_id != 0) {
    // Delivery waits for the acknowledgement, which brings the final time and uid; TakeEcho
    // fetches the record again by this packet id. An echo without an id is delivered at once,
    // unless saving it gave -1.
    PutEcho(facts.message_id, record);
  } else if (local_id != -1) {
    DeliverMessage(record, 0, false);
  }
}

}  // namespace Teluma
