// The store's operations on conversations.

#include <algorithm>
#include <utility>
#include <vector>

#include "messaging/core/message_store.h"
#include "messaging/core/store_sql.h"

namespace Teluma {

using store::Stmt;

namespace {

// Push-block status of these types lives with the user row, of the others
// with the group row.
bool BlockLivesWithUser(int32_t type) { return type == 1 || type == 5 || type == 7 || type == 8; }

// The conversation's time: its latest message's, or last_time without messages.
int64_t ConversationTime(const ConversationRecord& c) {
  return c.latest.message_id == -1 ? c.last_time : c.latest.sent_time;
}

// The starting values of a conversation that is being read.
ConversationRecord EmptyConversation() {
  ConversationRecord c;
  c.latest.message_id = -1;
  return c;
}

// Fills what the latest message leaves open once the conversation's row is read.
void Finish(ConversationRecord* c) {
  if (c->latest.message_id == -1) c->latest.sent_time = c->last_time;
  c->latest.content = CutAfterLastBrace(c->latest.content);
}

}  // namespace

int32_t CMessageStore::LoadBlockStatus(const std::string& target_id, int32_t type) {
  HandleUse use(*this);
  Stmt s(db_, BlockLivesWithUser(type) ? "SELECT block_push FROM TLT_USER WHERE user_id=? AND category_id=?"
                                       : "SELECT block_push FROM TLT_GROUP WHERE group_id=? AND category_id=?");
  return s.Bind(1, target_id).Bind(2, type).Row() ? s.Int(0) : 0;
}

void CMessageStore::LoadLatestMessage(const std::string& target_id, int32_t type, ConversationRecord* c) {
  HandleUse use(*this);
  // SQLite takes the bare columns from the row that gives MAX(send_time).
  Stmt s(db_,
         "SELECT IFNULL(content,''),IFNULL(clazz_name,''),IFNULL(sender_id,''),IFNULL(id,-1),"
         "IFNULL(message_direction,0),IFNULL(read_status,1),IFNULL(send_status,30),"
         "IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0),IFNULL(receive_time,0),"
         "IFNULL(MAX(send_time),0),IFNULL(extra_column5,'') FROM TLT_MESSAGE WHERE target_id=? AND "
         "category_id=?");
  if (!s.Bind(1, target_id).Bind(2, type).Row()) return;
  MessageRecord& m = c->latest;
  m.content = s.Text(0);
  m.object_name = s.Text(1);
  m.sender_user_id = s.Text(2);
  m.message_id = s.Int64(3);
  m.direction = s.Int(4) != 0;
  m.received_status = s.Int(5);
  m.sent_status = s.Int(6);
  c->unread_count = s.Int(7);
  m.received_time = s.Int64(8);
  m.sent_time = s.Int64(9);
  m.message_uid = s.Text(10);
}

bool CMessageStore::GetConversationList(const int32_t* types, int type_count, ConversationRecord** out,
                                        int* out_count) {
  HandleUse use(*this);
  if (!types || type_count < 1 || !out || !out_count) return false;
  std::vector<ConversationRecord> rows;
  {
    Stmt s(db_,
           "SELECT target_id,category_id,IFNULL(conversation_title,''),IFNULL(draft_message,''),"
           "IFNULL(is_top,0),IFNULL(last_time,?),IFNULL(extra_column5,'') FROM TLT_CONVERSATION WHERE "
           "category_id IN(SELECT value FROM json_each(?)) ORDER BY IFNULL(is_top,0) DESC");
    s.Bind(1, NowMilliseconds()).Bind(2, store::IntListJson(types, type_count));
    while (s.Row()) {
      ConversationRecord c = EmptyConversation();
      c.target_id = s.Text(0);
      c.conversation_type = s.Int(1);
      c.title = s.Text(2);
      c.draft = s.Text(3);
      c.top_flag = s.Int(4);
      c.last_time = s.Int64(5);
      c.extra_text = s.Text(6);
      rows.push_back(std::move(c));
    }
  }
  if (rows.empty()) return false;
  for (ConversationRecord& c : rows) {
    c.block_status = LoadBlockStatus(c.target_id, c.conversation_type);
    LoadLatestMessage(c.target_id, c.conversation_type, &c);
    Finish(&c);
  }
  std::erase_if(rows, [](const ConversationRecord& c) {
    return c.conversation_type == 3 && c.target_id == AggregateGroupId;
  });
  std::stable_sort(rows.begin(), rows.end(), [](const ConversationRecord& a, const ConversationRecord& b) {
    if (a.top_flag != b.top_flag) return a.top_flag > b.top_flag;
    return ConversationTime(a) > ConversationTime(b);
  });
  if (rows.empty()) {
    // Only the aggregate group row was there: an empty list, not a failure.
    *out = new ConversationRecord[0];
    *out_count = 0;
    return true;
  }
  return store::HandOut(rows, out, out_count);
}

bool CMessageStore::GetConversation(const char* target_id, int32_t type, ConversationRecord* out) {
  HandleUse use(*this);
  if (!target_id || !out) return false;
  ScopedLock hold(lock_);
  ConversationRecord c = EmptyConversation();
  {
    Stmt s(db_,
           "SELECT IFNULL(conversation_title,''),IFNULL(draft_message,''),IFNULL(is_top,0),"
           "IFNULL(last_time,?),IFNULL(extra_column5,'') FROM TLT_CONVERSATION WHERE target_id=? AND "
           "category_id=?");
    if (!s.Bind(1, NowMilliseconds()).Bind(2, target_id).Bind(3, type).Row()) return false;
    c.title = s.Text(0);
    c.draft = s.Text(1);
    c.top_flag = s.Int(2);
    c.last_time = s.Int64(3);
    c.extra_text = s.Text(4);
  }
  c.target_id = target_id;
  c.conversation_type = type;
  c.block_status = LoadBlockStatus(c.target_id, type);
  LoadLatestMessage(c.target_id, type, &c);
  Finish(&c);
  *out = std::move(c);
  return true;
}

bool CMessageStore::RemoveConversation(const char* target_id, int32_t type) {
  HandleUse use(*this);
  Stmt s(db_, "DELETE FROM TLT_CONVERSATION WHERE target_id=? AND category_id=?");
  const bool done = s.Bind(1, target_id).Bind(2, type).Done();
  ClearMessagesUnreadStatus(target_id, type);
  return done;
}

bool CMessageStore::ClearConversations(const int32_t* types, int count) {
  HandleUse use(*this);
  if (!types || count < 1) return false;
  const std::string list = store::IntListJson(types, count);
  if (!ExecuteForTypes("DELETE FROM TLT_CONVERSATION WHERE category_id IN(SELECT value FROM json_each(?))", list))
    return false;
  return ExecuteForTypes("DELETE FROM TLT_MESSAGE WHERE category_id IN(SELECT value FROM json_each(?))", list);
}

bool CMessageStore::SetConversationToTop(const char* target_id, int32_t type, bool top) {
  HandleUse use(*this);
  Stmt s(db_, std::string("UPDATE TLT_CONVERSATION SET is_top=?") + (top ? ",last_time=?,top_time=?" : "") +
                  " WHERE target_id=? AND category_id=?");
  s.Bind(1, static_cast<int64_t>(top ? 1 : 0));
  if (top) {
    const int64_t now = NowMilliseconds();
    s.Bind(2, now).Bind(3, now);
  }
  const int next = top ? 4 : 2;
  return s.Bind(next, target_id).Bind(next + 1, type).Done();
}

bool CMessageStore::GetTextMessageDraft(const char* target_id, int32_t type, std::string* out) {
  HandleUse use(*this);
  if (!out) return false;
  Stmt s(db_, "SELECT draft_message FROM TLT_CONVERSATION WHERE target_id=? AND category_id=?");
  if (!s.Bind(1, target_id).Bind(2, type).Row()) return false;
  *out = s.Text(0);
  return true;
}

bool CMessageStore::SaveTextMessageDraft(const char* target_id, int32_t type, const char* text) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_CONVERSATION SET draft_message=? WHERE target_id=? AND category_id=?");
  return s.Bind(1, text).Bind(2, target_id).Bind(3, type).Done();
}

bool CMessageStore::SetConversationTitle(const char* target_id, int32_t type, const char* title) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_CONVERSATION SET conversation_title=? WHERE target_id=? AND category_id=?");
  return s.Bind(1, title).Bind(2, target_id).Bind(3, type).Done();
}

bool CMessageStore::UpdateConversationTitle(const char* target_id, int32_t type, const char* title,
                                            const char* extra_text) {
  HandleUse use(*this);
  Stmt s(db_,
         "UPDATE TLT_CONVERSATION SET conversation_title=?,extra_column5=? WHERE target_id=? AND category_id=?");
  return s.Bind(1, title).Bind(2, extra_text).Bind(3, target_id).Bind(4, type).Done();
}

bool CMessageStore::SetReadReceiptPending(const char* target_id, int32_t type, int64_t receipt_time,
                                          const char* flag) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_CONVERSATION SET extra_column2=?,extra_column4=? WHERE target_id=? AND category_id=?");
  return s.Bind(1, receipt_time).Bind(2, flag).Bind(3, target_id).Bind(4, type).Done();
}

bool CMessageStore::GetPendingReadReceipts(ReceiptPendingRecord** out, int* out_count) {
  HandleUse use(*this);
  if (!out || !out_count) return false;
  Stmt s(db_, "SELECT target_id,extra_column2,category_id FROM TLT_CONVERSATION WHERE extra_column4=1");
  std::vector<ReceiptPendingRecord> rows;
  while (s.Row()) {
    ReceiptPendingRecord r;
    r.target_id = s.Text(0);
    r.receipt_time = s.Int64(1);
    r.conversation_type = s.Int(2);
    rows.push_back(std::move(r));
  }
  return store::HandOut(rows, out, out_count);
}

bool CMessageStore::LoadConversationNotificationStatus(const char* target_id, int32_t type,
                                                       int32_t* status) {
  HandleUse use(*this);
  if (!status) return false;
  *status = 0;
  Stmt s(db_, BlockLivesWithUser(type) ? "SELECT block_push FROM TLT_USER WHERE category_id=? AND user_id=?"
                                       : "SELECT block_push FROM TLT_GROUP WHERE category_id=? AND group_id=?");
  if (!s.Bind(1, type).Bind(2, target_id).Row()) return false;
  const int32_t stored = s.Int(0);
  *status = stored == 1 ? 0 : stored;
  return true;
}

bool CMessageStore::SaveConversationNotificationStatus(const char* target_id, int32_t type, int32_t status) {
  HandleUse use(*this);
  const bool user = BlockLivesWithUser(type);
  const bool found = store::Exists(db_,
                                   user ? "SELECT 1 FROM TLT_USER WHERE user_id=? AND category_id=?"
                                        : "SELECT 1 FROM TLT_GROUP WHERE group_id=? AND category_id=?",
                                   target_id, type);
  const char* sql = found ? (user ? "UPDATE TLT_USER SET block_push=? WHERE user_id=? AND category_id=?"
                                  : "UPDATE TLT_GROUP SET block_push=? WHERE group_id=? AND category_id=?")
                          : (user ? "INSERT INTO TLT_USER(block_push,user_id,category_id) VALUES(?,?,?)"
                                  : "INSERT INTO TLT_GROUP(block_push,group_id,category_id) VALUES(?,?,?)");
  Stmt s(db_, sql);
  return s.Bind(1, status).Bind(2, target_id).Bind(3, type).Done();
}

}  // namespace Teluma
