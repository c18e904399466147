// The client's synchronous reads and changes of the local store.
#include "messaging/client/im/im_client.h"

#include "messaging/client/model/json_text.h"
#include "messaging/core/core_interface.h"

namespace {

// A 32-bit integer array from an array of numbers; none when the array is
// missing, empty, too long or holds anything else.
std::optional<std::vector<int>> QueryTypes(const nlohmann::json& types) {
  // The size limit keeps the count well within an int for the core calls. An empty array is
  // refused, so it never stands for all types.
  if (!types.is_array() || types.empty() || types.size() > 300) return std::nullopt;
  std::vector<int> out;
  for (const auto& t : types) {
    // One item that is no number rejects the list; a partial list would answer a different
    // question than the one asked.
    if (!t.is_number()) return std::nullopt;
    // Reading through double accepts 3 and 3.0 alike; a fraction is cut off, so 1.9 gives 1.
    out.push_back(static_cast<int>(t.get<double>()));
  }
  return out;
}

// Shared guard for the target id: the methods below turn a missing target into their own plain
// failure value, without a core call.
bool NoTarget(const TLText& t) { return !t || t->empty(); }

std::shared_ptr<TLWatchKitStatusDelegate> QueryWatch() {
  return TLConnectionStatusReporter::shared().watchKitStatusDelegate();
}

}  // namespace

std::optional<std::vector<std::shared_ptr<TLConversation>>> TLIMClient::getConversationList(
    const nlohmann::json& types) {
  // An unusable type list gives no value at all, while a valid query without matches gives an
  // empty list. Callers can tell the two apart.
  auto list = QueryTypes(types);
  if (!list) return std::nullopt;
  Teluma::ConversationRecord* records = nullptr;
  int count = 0;
  Teluma::GetConversationList(list->data(), static_cast<int>(list->size()), &records, &count);
  std::vector<std::shared_ptr<TLConversation>> out;
  // The pointer is tested with the count, so a count without an array reads nothing.
  for (int i = 0; records && i < count; ++i) out.push_back(TLConversation::FromRecord(records[i]));
  // The array the core hands out belongs to this method and is freed once each record has been
  // turned into an object. Deleting a null pointer does nothing.
  delete[] records;
  return out;
}

std::shared_ptr<TLConversation> TLIMClient::getConversation(TLConversationType type, const TLText& targetId) {
  if (NoTarget(targetId)) return nullptr;
  Teluma::ConversationRecord record;
  // The record is read only after the core reports success; otherwise its fields would say nothing
  // about the target.
  if (!Teluma::GetConversation(targetId->c_str(), static_cast<int>(type), &record)) return nullptr;
  return TLConversation::FromRecord(record);
}

bool TLIMClient::removeConversation(TLConversationType type, const TLText& targetId) {
  if (NoTarget(targetId)) return false;
  return Teluma::RemoveConversation(targetId->c_str(), static_cast<int>(type)) != 0;
}

bool TLIMClient::setConversationToTop(TLConversationType type, const TLText& targetId, bool isTop) {
  if (NoTarget(targetId)) return false;
  return Teluma::SetConversationToTop(targetId->c_str(), static_cast<int>(type), isTop) != 0;
}

int TLIMClient::getTotalUnreadCount() { return Teluma::GetTotalUnreadCount(); }

int TLIMClient::getUnreadCount(TLConversationType type, const TLText& targetId) {
  if (NoTarget(targetId)) return 0;
  return Teluma::GetUnreadCount(targetId->c_str(), static_cast<int>(type));
}

int TLIMClient::getUnreadCount(const nlohmann::json& types) {
  auto list = QueryTypes(types);
  // Zero here may also mean that the type list was unusable; the result does not tell this from
  // having nothing unread.
  if (!list) return 0;
  return Teluma::GetUnreadCountByTypes(list->data(), static_cast<int>(list->size()));
}

std::optional<std::vector<std::shared_ptr<TLMessage>>> TLIMClient::getLatestMessages(TLConversationType type,
                                                                                     const TLText& targetId,
                                                                                     int64_t count) {
  // The test is on the narrowed count, the value the core will get: 4294967296 narrows to 0 and is
  // refused.
  if (NoTarget(targetId) || static_cast<int32_t>(count) < 1) return std::nullopt;
  // With -1 as the oldest id no message bounds the query, so it starts from the newest.
  return getHistoryMessages(type, targetId, -1, count);
}

std::optional<std::vector<std::shared_ptr<TLMessage>>> TLIMClient::getHistoryMessages(TLConversationType type,
                                                                                      const TLText& targetId,
                                                                                      int64_t oldestMessageId,
                                                                                      int64_t count) {
  // Without an object name the query goes out with an empty one, which does not narrow it to one
  // kind of message.
  return getHistoryMessages(type, targetId, std::nullopt, oldestMessageId, count);
}

std::optional<std::vector<std::shared_ptr<TLMessage>>> TLIMClient::getHistoryMessages(
    TLConversationType type, const TLText& targetId, const TLText& objectName, int64_t oldestMessageId,
    int64_t count) {
  // -1 is the lowest id let through, because getLatestMessages uses it as its starting mark; -2 is
  // refused.
  if (NoTarget(targetId) || oldestMessageId < -1 || static_cast<int32_t>(count) < 1) return std::nullopt;
  std::string name = objectName.value_or("");
  Teluma::MessageRecord* records = nullptr;
  int n = 0;
  Teluma::GetHistoryMessages(targetId->c_str(), static_cast<int>(type), name.c_str(), oldestMessageId,
                             static_cast<int32_t>(count), &records, &n, true);
  std::vector<std::shared_ptr<TLMessage>> out;
  for (int i = 0; records && i < n; ++i) {
    // Contents that are not valid UTF-8 are left out, so the result can be shorter than what the
    // store returned: three records with one bad content give two messages. A short page therefore
    // does not prove that the history has ended.
    if (!tljson::IsUtf8(records[i].content)) continue;
    out.push_back(TLMessage::FromRecord(records[i]));
  }
  delete[] records;
  return out;
}

bool TLIMClient::deleteMessages(const nlohmann::json& messageIds) {
  if (!messageIds.is_array() || messageIds.empty()) return false;
  std::vector<int64_t> ids;
  for (const auto& id : messageIds) {
    // All ids are checked before the first deletion, so a list with one bad item deletes nothing.
    if (!id.is_number()) return false;
    // Whole numbers are read as integers, because a double is exact only up to 2 to the power 53:
    // 9007199254740993 would come out as 9007199254740992 and name another message.
    ids.push_back(id.is_number_float() ? static_cast<int64_t>(id.get<double>()) : id.get<int64_t>());
  }
  bool ok = Teluma::DeleteMessages(ids.data(), static_cast<int>(ids.size())) != 0;
  // The watch is told whether or not the deletion worked; only the return value carries the
  // result.
  if (auto w = QueryWatch()) w->notifyWatchKitDeleteMessages(messageIds);
  return ok;
}

bool TLIMClient::clearMessages(TLConversationType type, const TLText& targetId) {
  if (NoTarget(targetId)) return false;
  bool ok = Teluma::ClearMessages(targetId->c_str(), static_cast<int>(type)) != 0;
  // Observers in the process hear only of a clearing that worked, while the watch below is told in
  // either case.
  if (ok) {
    plat::foundation::NotificationCenter::Default().Post(
        KNotificationclearTheConversationMessages, nullptr,
        {{"conversationType", static_cast<int32_t>(type)}, {"targetId", *targetId}});
  }
  if (auto w = QueryWatch()) w->notifyWatchKitClearMessages(static_cast<int32_t>(type), *targetId);
  return ok;
}

bool TLIMClient::clearMessagesUnreadStatus(TLConversationType type, const TLText& targetId) {
  if (NoTarget(targetId)) return false;
  bool ok = Teluma::ClearMessagesUnreadStatus(targetId->c_str(), static_cast<int>(type)) != 0;
  if (auto w = QueryWatch()) w->notifyWatchKitClearUnReadStatus(static_cast<int32_t>(type), *targetId);
  return ok;
}

bool TLIMClient::clearConversations(const nlohmann::json& types) {
  auto list = QueryTypes(types);
  if (!list) return false;
  bool ok = Teluma::ClearConversations(list->data(), static_cast<int>(list->size())) != 0;
  // The watch gets the caller's own array, not the converted list.
  if (auto w = QueryWatch()) w->notifyWatchKitClearConversations(types);
  return ok;
}

bool TLIMClient::setMessageExtra(int64_t messageId, const TLText& value) {
  // An empty value is refused, so an extra once set cannot be emptied through this method.
  if (messageId <= 0 || !value || value->empty()) return false;
  return Teluma::SetMessageExtra(messageId, value->c_str()) != 0;
}

bool TLIMClient::setMessageReceivedStatus(int64_t messageId, TLReceivedStatus receivedStatus) {
  if (messageId <= 0) return false;
  return Teluma::SetMessageReceivedStatus(messageId, static_cast<int>(receivedStatus)) != 0;
}

bool TLIMClient::setMessageSentStatus(int64_t messageId, TLSentStatus sentStatus) {
  if (messageId <= 0) return false;
  return Teluma::SetMessageSentStatus(messageId, static_cast<int>(sentStatus)) != 0;
}

TLText TLIMClient::getTextMessageDraft(TLConversationType type, const TLText& targetId) {
  if (NoTarget(targetId)) return std::nullopt;
  std::string draft;
  Teluma::GetTextMessageDraft(targetId->c_str(), static_cast<int>(type), &draft);
  // An empty draft is reported as none. That is what makes saving an empty text work as clearing.
  if (draft.empty()) return std::nullopt;
  return draft;
}

bool TLIMClient::saveTextMessageDraft(TLConversationType type, const TLText& targetId, const TLText& content) {
  if (NoTarget(targetId)) return false;
  // An absent content is saved as an empty text and so has the same effect as
  // clearTextMessageDraft.
  std::string text = content.value_or("");
  return Teluma::SaveTextMessageDraft(targetId->c_str(), static_cast<int>(type), text.c_str()) != 0;
}

bool TLIMClient::clearTextMessageDraft(TLConversationType type, const TLText& targetId) {
  // The draft is overwritten with an empty text rather than removed by a call of its own;
  // getTextMessageDraft then reports none.
  return saveTextMessageDraft(type, targetId, std::string());
}

void TLIMClient::getUserInfo(const TLText& userId, TLUserInfoBlock success, TLResultCodeBlock error) {
  if (NoTarget(userId)) return;
  // The answer reaches the caller only through the listener, which takes over both blocks.
  Teluma::GetUserInfo(userId->c_str(), new TLUserInfoOutputListener(std::move(success), std::move(error)));
}
