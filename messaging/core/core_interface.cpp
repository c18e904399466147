/*
 * Checks the arguments of plain function calls and forwards them either to the current core client
 * or to the open user's message store. Nothing is kept here between calls: the client and the
 * store are looked up anew each time, so a call made before InitClient, or before a user's store
 * is open, ends in a failure value or does nothing. InitClient therefore comes first, and the
 * store becomes available once PrepareUserStore or a connect has opened a user. Mostly the answer
 * is 1 for success and 0 for failure, while counts and saved ids use -1 where 0 would be a real
 * result.
 */
#include "messaging/core/core_interface.h"

#include <sys/stat.h>

#include "messaging/core/core_client.h"
#include "messaging/core/message_store.h"
#include "messaging/core/result_codes.h"

namespace Teluma {

namespace {

// Uses stat, which follows symbolic links, so a link to a folder passes. A null path, a missing
// one or a plain file gives false.
bool IsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The open store, or null when no user's database is open.
CMessageStore* OpenStore() {
  // Callers test the returned pointer before using it; the null stands for "no store open", since
  // the instance itself is a reference and always exists.
  CMessageStore& store = CMessageStore::Instance();
  return store.IsOpen() ? &store : nullptr;
}

}  // namespace

// --- client and connection ---

CCoreClient* InitClient(const char* app_key, const char* bundle_id, const char* device_id,
                        const char* image_cache_dir, const char* documents_dir) {
  // Null has to be ruled out first, because the texts are turned into std::string further down,
  // which must not be built from a null pointer.
  if (!app_key || !bundle_id || !device_id || !image_cache_dir || !documents_dir) return nullptr;
  if (!IsDirectory(documents_dir) || !IsDirectory(image_cache_dir)) return nullptr;
  // A live client is reused only when key and both folders match. bundle_id and device_id are not
  // compared, so on reuse the values passed here are ignored and the client keeps its own.
  if (CCoreClient* live = CCoreClient::Current()) {
    // Another key or other folders: the live client's stores are not the
    // ones asked for.
    if (live->InitialisedFor(app_key, image_cache_dir, documents_dir)) return live;
    // Reset also drops the listeners and the message-type registry, so after a change of key or
    // folders the caller has to set and register them again.
    live->Reset();
  }
  CCoreClient* client = CCoreClient::Instance();
  if (!client->Init(app_key, bundle_id, device_id, image_cache_dir, documents_dir)) {
    // After a failed Init the client is no longer current, so later calls behave as if InitClient
    // had not run, for example Connect answers kErrClientUninitialized.
    client->Reset();
    return nullptr;
  }
  return client;
}

// The text goes to the client as its device id. Null text, or no client, changes nothing.
void SetDeviceToken(const char* token) {
  CCoreClient* c = CCoreClient::Current();
  if (token && c) c->SetDeviceId(token);
}

void SetDeviceInfo(const char* manufacturer, const char* model, const char* system_version, const char* network,
                   const char* carrier) {
  CCoreClient* c = CCoreClient::Current();
  if (!c) return;
  // Null texts become empty ones, as a std::string must not be constructed from null. One missing
  // detail thus does not hold back the others.
  auto s = [](const char* t) { return std::string(t ? t : ""); };
  c->SetDeviceInfo(s(manufacturer), s(model), s(system_version), s(network), s(carrier));
}

int PrepareUserStore(const char* token) {
  CCoreClient* c = CCoreClient::Current();
  if (!token || !c) return 0;
  return c->PrepareUserStore(token) ? 1 : 0;
}

// Without a listener there is nobody to answer, so no connect is started. Otherwise arguments are
// checked before the client: a null token with no client reports kErrParameterInvalid. Each
// failure returns straight after its answer, since the listener gets one call per connect and may
// destroy itself inside it.
void Connect(const char* token, const char* host, int port, ConnectAckListener* listener, bool resolve_by_name) {
  if (!listener) return;
  if (!token || !host) {
    listener->OnConnectAck(kErrParameterInvalid, kTextParameterInvalid);
    return;
  }
  CCoreClient* c = CCoreClient::Current();
  if (!c) {
    listener->OnConnectAck(kErrClientUninitialized, kTextClientUninitialized);
    return;
  }
  c->Connect(token, host, port, listener, resolve_by_name);
}

void Disconnect(int reason) {
  if (CCoreClient* c = CCoreClient::Current()) c->Disconnect(reason);
}

void NotifyEnvironmentChanged(int event, int extra) {
  if (CCoreClient* c = CCoreClient::Current()) c->NotifyEnvironment(event, extra);
}

// With a client, out is written even when no user is known: it becomes empty and the result is 0.
// Without a client, out stays untouched.
int GetCurrentUserId(std::string* out) {
  CCoreClient* c = CCoreClient::Current();
  if (!c || !out) return 0;
  *out = c->GetUserId();
  return out->empty() ? 0 : 1;
}

// In milliseconds. The 0 given without a client cannot be told from a real difference of 0.
int64_t GetDeltaTime() {
  CCoreClient* c = CCoreClient::Current();
  return c ? c->GetDeltaTime() : 0;
}

// Null is ignored, so a listener can be replaced here but not removed. The client keeps the bare
// pointer, so the listener must stay alive until it is replaced or the client is reset.
void SetMessageListener(MessageListener* listener) {
  CCoreClient* c = CCoreClient::Current();
  if (listener && c) c->SetMessageListener(listener);
}

void SetExceptionListener(ExceptionListener* listener) {
  CCoreClient* c = CCoreClient::Current();
  if (listener && c) c->SetExceptionListener(listener);
}

// For flags, 1 means stored only and 3 means stored and counted as unread. The 1 returned says
// only that the client was given the entry.
int RegisterMessageType(const char* object_name, int flags) {
  CCoreClient* c = CCoreClient::Current();
  if (!object_name || !c) return 0;
  c->RegisterMessageType(object_name, flags);
  return 1;
}

// --- store access ---

int64_t SaveMessage(const char* target_id, int type, const char* object_name, const char* sender_id,
                    const char* content, const char* push_content, const char* push_data, uint8_t direction,
                    uint64_t status_word) {
  // The client is needed besides the store, for its connection state and its time difference.
  // content, push_content and push_data are not checked and reach the store as given.
  CCoreClient* c = CCoreClient::Current();
  if (!target_id || !object_name || !sender_id || !c) return -1;
  CMessageStore* store = OpenStore();
  if (!store) return -1;
  // Splits the packed word: 0x0000000A00000001 gives sent status 10 and received status 1.
  int32_t sent_status = static_cast<int32_t>(status_word >> 32);
  int32_t received_status = static_cast<int32_t>(status_word & 0xffffffffu);
  // A sent status of 10 holds only while connected; otherwise the row is written with 20 from the
  // start. Other values are stored unchanged.
  if (sent_status == 10 && !c->IsConnected()) sent_status = 20;
  // Saved through here, a message never counts as unread.
  uint64_t direction_word = (uint64_t{1} << 32) | (direction & 1u);
  // direction_word carries bit 0 of direction in its low half and a 1 in its high half, so
  // direction 1 is passed as 0x100000001 and direction 2 counts as 0.
  return store->SaveMessage(target_id, type, object_name, sender_id, content, push_content, push_data,
                            direction_word, sent_status, 0, 0, c->GetDeltaTime(), "", received_status);
}

int GetMessage(int64_t message_id, MessageRecord* out) {
  CMessageStore* store = OpenStore();
  // && binds tighter than ?:, so the whole chain is the condition, and the store is called only
  // after the pointers have passed. The functions below use the same form.
  return out && store && store->GetMessage(message_id, out) ? 1 : 0;
}

int GetMessageByUId(const char* message_uid, MessageRecord* out) {
  CMessageStore* store = OpenStore();
  return message_uid && out && store && store->GetMessageByUId(message_uid, out) ? 1 : 0;
}

int GetHistoryMessages(const char* target_id, int type, const char* object_name, int64_t message_id, int count,
                       MessageRecord** out, int* out_count, bool older) {
  CMessageStore* store = OpenStore();
  if (!target_id || !out || !out_count || !store) return 0;
  return store->GetHistoryMessages(target_id, type, object_name ? object_name : "", message_id, count, out,
                                   out_count, older)
             ? 1
             : 0;
}

int DeleteMessages(const int64_t* message_ids, int count) {
  CMessageStore* store = OpenStore();
  // A count below 1 is a failure here, not an empty deletion that succeeds.
  return message_ids && count >= 1 && store && store->DeleteMessages(message_ids, count) ? 1 : 0;
}

int DeleteMessagesByUId(const char* message_uid) {
  CMessageStore* store = OpenStore();
  return message_uid && store && store->DeleteMessagesByUId(message_uid) ? 1 : 0;
}

int ClearMessages(const char* target_id, int type) {
  CMessageStore* store = OpenStore();
  return target_id && store && store->ClearMessages(target_id, type) ? 1 : 0;
}

int SetMessageExtra(int64_t message_id, const char* text) {
  CMessageStore* store = OpenStore();
  // Ids of 0 and below are refused, which covers the -1 that SaveMessage returns on failure. text
  // is passed on even when null.
  return message_id > 0 && store && store->SetMessageExtra(message_id, text) ? 1 : 0;
}

int SetMessageReceivedStatus(int64_t message_id, int bits) {
  CMessageStore* store = OpenStore();
  return message_id > 0 && store && store->SetMessageReceivedStatus(message_id, bits) ? 1 : 0;
}

int SetMessageSentStatus(int64_t message_id, int status) {
  CMessageStore* store = OpenStore();
  return message_id > 0 && store && store->SetMessageSentStatus(message_id, status) ? 1 : 0;
}

int UpdateMessageContent(int64_t message_id, const char* content) {
  CMessageStore* store = OpenStore();
  return message_id > 0 && content && store && store->UpdateMessageContent(message_id, content) ? 1 : 0;
}

int64_t GetMessageSendTime(int64_t message_id) {
  CMessageStore* store = OpenStore();
  // 0 also stands for "no store open".
  return store ? store->GetMessageSendTime(message_id) : 0;
}

int MarkSentMessagesRead(const char* target_id, int type, int64_t time) {
  CMessageStore* store = OpenStore();
  return target_id && store && store->MarkSentMessagesRead(target_id, type, time) ? 1 : 0;
}

int GetMessageCount(const char* target_id, int type) {
  CMessageStore* store = OpenStore();
  // -1 marks a missing target or store, so that 0 can mean a conversation without messages.
  // GetUnreadCount makes the same store call with the last argument true.
  return target_id && store ? store->GetMessageCount(target_id, type, false) : -1;
}

int GetUnreadCount(const char* target_id, int type) {
  CMessageStore* store = OpenStore();
  return target_id && store ? store->GetMessageCount(target_id, type, true) : -1;
}

int GetUnreadCountByTypes(const int* types, int count) {
  CMessageStore* store = OpenStore();
  if (!types || count < 1 || !store) return 0;
  int n = store->GetUnreadCountByTypes(types, count);
  // Unlike the counts above, a failure shows as 0 here, including a negative result from the
  // store, so callers can add the number up without a check.
  return n < 0 ? 0 : n;
}

int GetTotalUnreadCount() {
  CMessageStore* store = OpenStore();
  return store ? store->GetTotalUnreadCount() : -1;
}

int ClearMessagesUnreadStatus(const char* target_id, int type) {
  CMessageStore* store = OpenStore();
  return target_id && store && store->ClearMessagesUnreadStatus(target_id, type) ? 1 : 0;
}

int GetConversationList(const int* types, int count, ConversationRecord** out, int* out_count) {
  CMessageStore* store = OpenStore();
  if (!types || count < 1 || !out || !out_count || !store) return 0;
  return store->GetConversationList(types, count, out, out_count) ? 1 : 0;
}

int GetConversation(const char* target_id, int type, ConversationRecord* out) {
  CMessageStore* store = OpenStore();
  return target_id && out && store && store->GetConversation(target_id, type, out) ? 1 : 0;
}

int RemoveConversation(const char* target_id, int type) {
  CMessageStore* store = OpenStore();
  return target_id && store && store->RemoveConversation(target_id, type) ? 1 : 0;
}

int ClearConversations(const int* types, int count) {
  CMessageStore* store = OpenStore();
  if (!types || count < 1 || !store) return 0;
  return store->ClearConversations(types, count) ? 1 : 0;
}

int SetConversationToTop(const char* target_id, int type, bool top) {
  CMessageStore* store = OpenStore();
  return target_id && store && store->SetConversationToTop(target_id, type, top) ? 1 : 0;
}

int GetTextMessageDraft(const char* target_id, int type, std::string* out) {
  CMessageStore* store = OpenStore();
  return target_id && out && store && store->GetTextMessageDraft(target_id, type, out) ? 1 : 0;
}

int SaveTextMessageDraft(const char* target_id, int type, const char* text) {
  CMessageStore* store = OpenStore();
  // Null text is saved as an empty draft, not refused.
  return target_id && store && store->SaveTextMessageDraft(target_id, type, text ? text : "") ? 1 : 0;
}

int UpdateConversationTitle(const char* target_id, int type, const char* title, const char* extra) {
  CMessageStore* store = OpenStore();
  return target_id && store && store->UpdateConversationTitle(target_id, type, title, extra) ? 1 : 0;
}

int SetReadReceiptPending(const char* target_id, int type, int64_t time, const char* flag) {
  CCoreClient* c = CCoreClient::Current();
  CMessageStore* store = OpenStore();
  // Refused while disconnected, although only the local store is written: the result is 0 and no
  // row changes.
  if (!target_id || !flag || !store || !c || !c->IsConnected()) return 0;
  return store->SetReadReceiptPending(target_id, type, time, flag) ? 1 : 0;
}

int GetPendingReadReceipts(ReceiptPendingRecord** out, int* out_count) {
  CMessageStore* store = OpenStore();
  return out && out_count && store && store->GetPendingReadReceipts(out, out_count) ? 1 : 0;
}

int LoadConversationNotificationStatus(const char* target_id, int type, int* status) {
  CMessageStore* store = OpenStore();
  if (!target_id || !status || !store) return 0;
  int32_t value = 0;
  // Read into a local first, so that *status gets 0 rather than an old value when nothing is
  // found. The return value tells that 0 from a stored one. On a failed argument check *status is
  // left alone.
  const bool found = store->LoadConversationNotificationStatus(target_id, type, &value);
  *status = value;  // 0 when no row holds one
  return found ? 1 : 0;
}

int LoadDiscussion(const char* discussion_id, DiscussionRecord* out) {
  CMessageStore* store = OpenStore();
  return discussion_id && out && store && store->LoadDiscussion(discussion_id, out) ? 1 : 0;
}

int RemoveStoredDiscussionMembers(const char* discussion_id, const char* user_ids) {
  CMessageStore* store = OpenStore();
  return discussion_id && user_ids && store && store->RemoveDiscussionMembers(discussion_id, user_ids) ? 1 : 0;
}

int RemoveStoredGroupsExcept(const GroupRecord* groups, int count) {
  CMessageStore* store = OpenStore();
  // A count of 0 is valid, with or without an array, and means that no group is to be kept. A null
  // array with a positive count is refused before anything is deleted.
  if (!store || count < 0 || (count > 0 && !groups)) return 0;
  store->RemoveGroupsExcept(groups, count);
  // Reports that the store was asked; the outcome of the deletion is not passed back.
  return 1;
}

int RenameStoredDiscussion(const char* discussion_id, const char* name) {
  CMessageStore* store = OpenStore();
  // Discussions are renamed through the store's group call, with type 2 selecting them.
  return discussion_id && name && store && store->RenameGroup(discussion_id, 2, name) ? 1 : 0;
}

int LoadPublicServiceProfile(const char* account_id, int type, ServiceProfileRecord* out) {
  CMessageStore* store = OpenStore();
  // Types 1 to 8 are accepted, both ends included; 0 and 9 fail without a store lookup.
  if (!account_id || !out || type < 1 || type > 8 || !store) return 0;
  return store->LoadPublicServiceProfile(account_id, type, out) ? 1 : 0;
}

int GetPublicServiceList(AccountRecord** out, int* out_count) {
  CMessageStore* store = OpenStore();
  return out && out_count && store && store->GetPublicServiceList(out, out_count) ? 1 : 0;
}

}  // namespace Teluma
