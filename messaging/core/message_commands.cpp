/*
 * Publishes outgoing messages and pulls incoming ones: the user's sync, a chat room's messages and
 * remote history pages. Sync and chat-room pulls share StoreAndDeliver, which converts the
 * entries, delivers them and returns the time the next pull starts from. History pages bypass the
 * store and go straight to the listener. Each command frees itself in Finish, except that a
 * history request of an unsupported type ends already in Execute.
 */
#include "messaging/core/message_commands.h"

#include <vector>

#include "messaging/core/command_payloads.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_utils.h"
#include "messaging/core/message_store.h"
#include "messaging/core/result_codes.h"
#include "messaging/core/store_records.h"

namespace Teluma {

namespace {

// Pause between two delivered messages of one pull answer.
constexpr int64_t kDeliveryPauseMs = 10;

// Stores the entries of a pull answer and delivers the ones the store took,
// in list order with the count still to come. Gives the answer's sync time.
int64_t StoreAndDeliver(CCoreClient* client, const uint8_t* data, int length, int source, bool offline) {
  PbMessage answer = ReadPayload(client, "HistoryMessagesOuput", data, length);
  if (!answer.Valid()) return 0;
  std::vector<MessageRecord> records;
  const int n = answer.Count("list");
  records.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    MessageRecord record;
    // Entries answered with -1 are dropped before the total is taken, so the remaining count below
    // still ends at 0.
    if (client->ConvertMessage(answer.Entry("list", i), &record, source) == -1) continue;
    records.push_back(std::move(record));
  }
  const int total = static_cast<int>(records.size());
  for (int i = 0; i < total; ++i) {
    // Three records are delivered with 2, 1 and 0 still to come.
    client->DeliverMessage(records[static_cast<size_t>(i)], total - 1 - i, offline);
    // Blocks the calling thread after every message, the last included: 100 messages take at least
    // a second.
    SleepMilliseconds(kDeliveryPauseMs);
  }
  // Returned only after the deliveries, so callers move the sync time forward once the messages
  // have been handed over.
  return answer.GetInt("syncTime");
}

}  // namespace

// Joins a base topic and a suffix for the send kind. Type 3 gives "pgMsgS" with QoS 0 for kind 1,
// "pgMsgN" for 2 and "pgMsgP" for the rest, both with QoS 1.
MessageRoute RouteMessage(int conversation_type, int send_kind) {
  std::string base;
  switch (conversation_type) {
    case 2: base = "pdMsg"; break;
    case 3: base = "pgMsg"; break;
    case 4: base = "chatMsg"; break;
    case 5: base = "pcMsg"; break;
    case 7: base = "pmcMsg"; break;
    case 8: base = "pmpMsg"; break;
    default: base = "ppMsg"; break;  // 1, 6 and anything outside 1-8
  }
  // This type has no N or P form: whatever is not kind 1 uses the bare topic.
  if (base == "chatMsg") {
    if (send_kind == 1) return {"chatMsgS", 0};
    return {base, 1};
  }
  // For types 7 and 8 the send kind is ignored.
  if (base == "pmcMsg" || base == "pmpMsg") return {base + "N", 1};
  switch (send_kind) {
    case 1: return {base + "S", 0};
    case 2: return {base + "N", 1};
    default: return {base + "P", 1};
  }
}

// Types 4, 7 and 8 fall to the empty topic, which makes CHistoryCommand refuse the request.
std::string HistoryTopic(int conversation_type) {
  switch (conversation_type) {
    case 1: return "qryPMsg";
    case 2: return "qryDMsg";
    case 3: return "qryGMsg";
    case 5: return "qryCMsg";
    case 6: return "qrySMsg";
    default: return "";
  }
}

// --- CMessageCommand ---

CMessageCommand::CMessageCommand(std::string target_id, int type, int send_kind, std::string object_name,
                                 std::string content, std::string push_content, std::string push_data,
                                 int registry_flags, int64_t local_id, PublishAckListener* listener)
    : target_id_(std::move(target_id)),
      type_(type),
      object_name_(std::move(object_name)),
      content_(std::move(content)),
      push_content_(std::move(push_content)),
      push_data_(std::move(push_data)),
      registry_flags_(registry_flags),
      local_id_(local_id),
      listener_(listener) {
  // The send kind is not kept; it survives only in the topic and QoS worked out here.
  MessageRoute route = RouteMessage(type, send_kind);
  topic_ = std::move(route.topic);
  qos_ = route.qos;
}

void CMessageCommand::Execute() {
  PbMessage m = NewPayload(client_, "UpStreamMessage");
  m.SetString("classname", object_name_);
  // "sessionId" carries the registry flags.
  m.SetInt("sessionId", registry_flags_);
  m.SetString("content", content_);
  if (!push_content_.empty()) m.SetString("pushText", push_content_);
  if (!push_data_.empty()) m.SetString("appData", push_data_);
  Publish(topic_, target_id_, qos_, m.Serialize());
}

// Settles the stored message first, then reports. The order matters on failure, where the time
// reported is read back from the store after the update.
void CMessageCommand::Finish() {
  const bool ok = status_ == 0;
  // Falls back to the local clock when no server time was received.
  const int64_t send_time = server_time_ != 0 ? server_time_ : NowMilliseconds();
  CMessageStore& store = CMessageStore::Instance();
  // A local id of 0 or less means there is no stored message to update.
  if (local_id_ > 0) store.UpdateSentMessage(local_id_, ok ? send_time : 0, text_.c_str());
  if (listener_ != nullptr) {
    const int64_t reported = ok ? send_time : (local_id_ > 0 ? store.GetMessageSendTime(local_id_) : 0);
    listener_->OnComplete(status_, text_.c_str(), reported);
  }
  delete this;
}

// --- CSyncMessageCommand ---

void CSyncMessageCommand::Execute() {
  int64_t sync_time = 0;
  // Without a saved time the pull starts from 0.
  if (!CMessageStore::Instance().GetSyncTime(&sync_time)) sync_time = 0;
  PbMessage m = NewPayload(client_, "SyncRequestMsg");
  m.SetInt("syncTime", sync_time);
  m.SetInt("ispolling", 0);
  m.SetInt("isPull", after_connect_ ? 1 : 0);
  Query("pullMsg", "", 1, m.Serialize());
}

void CSyncMessageCommand::Decode() {
  if (client_ == nullptr) return;
  // The last argument marks messages pulled after connecting as offline ones.
  const int64_t sync_time = StoreAndDeliver(client_, PayloadData(), PayloadLength(), 0, after_connect_);
  CMessageStore::Instance().SetSyncTime(sync_time);
  // Comes after the new sync time is saved, so a sync started from here would read the new value.
  client_->SyncAnswered();
}

void CSyncMessageCommand::Finish() {
  // Called whatever the status, so the client learns of failed syncs too.
  if (client_ != nullptr) client_->OnSyncFinished();
  delete this;
}

// --- CChatMessageCommand ---

void CChatMessageCommand::Execute() {
  PbMessage m = NewPayload(client_, "ChrmPullMsg");
  m.SetInt("syncTime", start_time_);
  m.SetInt("count", count_);
  Query("chrmPull", room_id_, 1, m.Serialize());
}

void CChatMessageCommand::Decode() {
  if (client_ == nullptr) return;
  const int64_t sync_time = StoreAndDeliver(client_, PayloadData(), PayloadLength(), 1, false);
  // Kept per room in the client, where CJoinChatroomCommand reads it to choose the start of its
  // pull.
  client_->SetChatRoomSyncTime(room_id_, sync_time);
}

void CChatMessageCommand::Finish() {
  if (client_ != nullptr) client_->OnChatRoomPullFinished(room_id_);
  delete this;
}

// --- CHistoryCommand ---

void CHistoryCommand::Execute() {
  const std::string topic = HistoryTopic(type_);
  if (topic.empty()) {
    // No query goes out, so no Finish will follow; the command reports and deletes itself here.
    // Callers must not touch it after Execute.
    if (listener_ != nullptr) listener_->OnError(kErrParameterInvalid);
    delete this;
    return;
  }
  PbMessage m = NewPayload(client_, "HistoryMessageInput");
  m.SetString("targetId", target_id_);
  m.SetInt("dataTime", record_time_);
  m.SetInt("size", count_);
  Query(topic, "", 1, m.Serialize());
}

void CHistoryCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "HistoryMessagesOuput", PayloadData(), PayloadLength());
  const int n = answer.Count("list");
  page_.reserve(static_cast<size_t>(n));
  const int64_t now = NowMilliseconds();
  for (int i = 0; i < n; ++i) {
    PbMessage e = answer.Entry("list", i);
    MessageRecord r;
    // Target and type are taken from the request, not from the entry.
    r.target_id = target_id_;
    r.conversation_type = type_;
    r.sender_user_id = e.GetString("fromUserId");
    r.object_name = e.GetString("classname");
    r.content = e.GetString("content");
    r.message_uid = e.Has("msgId") ? e.GetString("msgId") : "";
    r.sent_time = e.GetInt("dataTime");
    r.received_time = now;
    // Compares the sender with the user's own id, so a message the user sent, even from another
    // device, counts as sent.
    r.direction = r.sender_user_id != user_id_;  // true: received
    r.sent_status = 30;
    r.received_status = 1;
    page_.push_back(std::move(r));
  }
}

void CHistoryCommand::Finish() {
  if (listener_ != nullptr) {
    if (status_ != 0) {
      // Every failure is reported with this one code; the actual status is not passed on.
      listener_->OnError(kErrRemoteHistory);
    } else {
      // The records belong to the command and vanish with the delete below. An empty page is still
      // a success, with count 0.
      listener_->OnSuccess(page_.data(), static_cast<int>(page_.size()));
    }
  }
  delete this;
}

}  // namespace Teluma
