// The store's database, its folders and its operations on messages.

#include "messaging/core/message_store.h"

#include <cstdlib>
#include <utility>

#include "messaging/core/store_sql.h"

namespace Teluma {

using store::Stmt;

namespace {

// Saved times below this (5 x 365 days after 1970) mean the corrected clock is
// not to be trusted.
constexpr int64_t kTimeThreshold = 157680000000LL;

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string out(resolved);
  free(resolved);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- folders

bool IsSafePathId(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

std::string AppFolderPath(const std::string& documents, const std::string& app_key) {
  if (documents.empty() || !IsSafePathId(app_key)) return std::string();
  return documents + (documents.back() == '/' ? "" : "/") + app_key;
}

std::string UserFolderPath(const std::string& documents, const std::string& app_key,
                           const std::string& user_id) {
  std::string app = AppFolderPath(documents, app_key);
  if (app.empty() || !IsSafePathId(user_id)) return std::string();
  return app + "/" + user_id + "/";
}

std::string CreateUserFolder(const std::string& documents, const std::string& app_key,
                             const std::string& user_id) {
  std::string folder = UserFolderPath(documents, app_key, user_id);
  if (folder.empty() || !MakeDirectories(folder, kUserFolderMode)) return std::string();
  // A link planted in place of a folder must not lead out of the documents.
  std::string root = RealPath(documents);
  std::string real = RealPath(folder);
  if (root.empty() || real.size() <= root.size() || real.compare(0, root.size(), root) != 0 ||
      real[root.size()] != '/')
    return std::string();
  return folder;
}

// ---------------------------------------------------------------- database

namespace {
// How deep the calling thread is inside store operations.
thread_local int t_handle_depth = 0;
}  // namespace

CMessageStore::HandleUse::HandleUse(const CMessageStore& store) {
  if (t_handle_depth++ == 0) {
    held_ = &store.handle_mu_;
    held_->lock();
  }
}

CMessageStore::HandleUse::~HandleUse() {
  --t_handle_depth;
  if (held_) held_->unlock();
}

bool CMessageStore::IsOpen() const {
  HandleUse use(*this);
  return db_ != nullptr;
}

std::string CMessageStore::UserId() const {
  HandleUse use(*this);
  return user_id_;
}

CMessageStore& CMessageStore::Instance() {
  static CMessageStore store;
  return store;
}

CMessageStore::CMessageStore() : cache_(std::make_unique<store::StmtCache>()) {}

CMessageStore::~CMessageStore() {
  HandleUse use(*this);
  Close();
}

void CMessageStore::Close() {
  cache_->Clear();  // a connection with statements left does not close
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

void CMessageStore::CloseForTesting() {
  HandleUse use(*this);
  Close();
  user_id_.clear();
  path_.clear();
}

bool CMessageStore::Open(const std::string& folder, const std::string& user_id) {
  HandleUse use(*this);
  // The same user in another folder (another app key) is another database.
  if (db_ && user_id == user_id_ && folder + "storage" == path_) return true;
  user_id_ = user_id;
  path_ = folder + "storage";
  Close();
  db_ = store::OpenDatabase(path_);
  if (!db_) return false;

  std::string version;
  if (store::TableExists(db_, "TLT_VERSION")) {
    Stmt s(db_, "SELECT database_version FROM TLT_VERSION");
    if (s.Row()) version = s.Text(0);
  }
  // A file from before versioning that start-up could not upgrade keeps its
  // old tables: stamping it new would strand its messages for good.
  const bool old_unversioned =
      version.empty() && store::Exists(db_,
                                       "SELECT 1 FROM sqlite_master WHERE type='table' AND name=? AND "
                                       "NOT EXISTS(SELECT 1 FROM pragma_table_info('TLT_MESSAGE') "
                                       "WHERE name='extra_column5')",
                                       "TLT_MESSAGE");
  if (version.empty() && !old_unversioned) {
    for (int i = 0; i < store::kNewestSchemaCount; ++i)
      sqlite3_exec(db_, store::kNewestSchema[i], nullptr, nullptr, nullptr);
    store::WriteVersionRow(db_, kStoreVersion);
    version = kStoreVersion;
  }
  if (version == kStoreVersion) store::EnsureLookupIndexes(db_);
  FailSendingMessages();
  return true;
}

bool CMessageStore::ExecuteUnlocked(const std::string& sql) {
  return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CMessageStore::Execute(const std::string& sql) {
  HandleUse use(*this);
  ScopedLock hold(lock_);
  return ExecuteUnlocked(sql);
}

bool CMessageStore::ExecuteForTypes(const char* sql, const std::string& types_json) {
  HandleUse use(*this);
  ScopedLock hold(lock_);
  Stmt s(db_, sql);
  return s.Bind(1, types_json).Done();
}

bool CMessageStore::FailSendingMessages() {
  HandleUse use(*this);
  return Execute("UPDATE TLT_MESSAGE SET send_status=20 WHERE send_status=10");
}

bool CMessageStore::SaveSession(const std::string& token_digest) {
  HandleUse use(*this);
  Stmt s(db_, "REPLACE INTO TLT_SESSION(target_id,category_id,session_id,session_time) VALUES(?,1,?,?)");
  return s.Bind(1, user_id_).Bind(2, token_digest).Bind(3, NowMilliseconds()).Done();
}

// ---------------------------------------------------------------- messages

int64_t CMessageStore::SaveMessage(const char* target_id, int32_t type, const char* object_name,
                                   const char* sender_id, const char* content,
                                   const char* push_content, const char* push_data,
                                   uint64_t direction_word, int32_t sent_status,
                                   int64_t received_time, int64_t sent_time, int64_t delta_ms,
                                   const char* message_uid, int32_t received_status) {
  HandleUse use(*this);
  if (!db_) return 0;
  const int64_t now = NowMilliseconds();
  const int64_t corrected = now - delta_ms;
  if (sent_time == 0) sent_time = corrected < kTimeThreshold ? now : corrected;
  if (received_time == 0) received_time = corrected >= kTimeThreshold ? corrected : now;

  const bool received = (direction_word & 1) != 0;
  int64_t unread_flag = 1;
  // user_id_ changes only under the handle lock, which this call holds.
  const char* sender = user_id_.c_str();
  if (received) {
    unread_flag = static_cast<int64_t>(direction_word >> 32);
    sender = sender_id ? sender_id : "";
  } else {
    received_status |= 1;
  }
  if (type == 4) {
    received_status |= 1;
    unread_flag = 1;
  }
  const char* const uid = message_uid ? message_uid : "";

  // The duplicate checks and the insert must not interleave with another save.
  ScopedLock hold(lock_);
  // One transaction for the save's statements: the file's locks are taken
  // once per save instead of once per statement, and the message and its
  // conversation rows reach the file together. The write lock is taken
  // first, so a busy file is waited for (busy time-out) before any check.
  const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
  if (own_transaction && !Stmt(*cache_, db_, "BEGIN IMMEDIATE").Done()) return -1;
  const int64_t id = SaveMessageRows(target_id, type, object_name, sender, content, push_content,
                                     push_data, received, received_status, sent_status, received_time,
                                     sent_time, unread_flag, uid);
  if (!own_transaction) return id;
  if (id < 0) {
    Stmt(*cache_, db_, "ROLLBACK").Done();
    return id;
  }
  // A failed commit (or an error that already rolled the save back) stores
  // nothing: never report an id for it.
  if (sqlite3_get_autocommit(db_) != 0 || !Stmt(*cache_, db_, "COMMIT").Done()) {
    if (sqlite3_get_autocommit(db_) == 0) Stmt(*cache_, db_, "ROLLBACK").Done();
    return -1;
  }
  return id;
}

int64_t CMessageStore::SaveMessageRows(const char* target_id, int32_t type, const char* object_name,
                                       const char* sender, const char* content, const char* push_content,
                                       const char* push_data, bool received, int32_t received_status,
                                       int32_t sent_status, int64_t received_time, int64_t sent_time,
                                       int64_t unread_flag, const char* uid) {
  if (*uid) {
    Stmt dup(*cache_, db_, "SELECT 1 FROM TLT_MESSAGE WHERE extra_column5=?");
    if (dup.Bind(1, uid).Row()) return -1;
  }
  {
    Stmt dup(*cache_, db_,
             "SELECT 1 FROM TLT_MESSAGE WHERE send_time=? AND sender_id=? AND target_id=? AND category_id=?");
    if (dup.Bind(1, sent_time).Bind(2, sender).Bind(3, target_id).Bind(4, type).Row()) return -1;
  }

  int64_t id = -1;
  {
    Stmt ins(*cache_, db_,
             "INSERT INTO TLT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
             "read_status,send_status,receive_time,send_time,extra_column1,extra_column4,extra_column6,"
             "extra_column5) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    ins.Bind(1, target_id).Bind(2, type).Bind(3, object_name).Bind(4, sender).Bind(5, content);
    ins.Bind(6, static_cast<int64_t>(received ? 1 : 0)).Bind(7, received_status).Bind(8, sent_status);
    ins.Bind(9, received_time).Bind(10, sent_time).Bind(11, unread_flag).Bind(12, push_content);
    ins.Bind(13, push_data).Bind(14, uid);
    if (!ins.Done()) return -1;
    // Every operation holds the handle lock, so no other insert ran on
    // this connection since.
    id = sqlite3_last_insert_rowid(db_);
  }

  auto insert_conversation = [&](const char* target, const char* title) {
    Stmt s(*cache_, db_,
           "INSERT INTO TLT_CONVERSATION(target_id,category_id,last_time,conversation_title) VALUES(?,?,?,?)");
    return s.Bind(1, target).Bind(2, type).Bind(3, sent_time).Bind(4, title).Done();
  };
  auto has_conversation = [&](const char* target) {
    Stmt s(*cache_, db_, "SELECT 1 FROM TLT_CONVERSATION WHERE target_id=? AND category_id=?");
    return s.Bind(1, target).Bind(2, type).Row();
  };
  if (!has_conversation(target_id)) {
    if (type == 7 || type == 8) {
      if (store::Exists(db_, "SELECT 1 FROM TLT_USER WHERE user_id=? AND category_id=?", target_id, type) &&
          insert_conversation(target_id, "")) {
        ExecuteUnlocked(
            "UPDATE TLT_CONVERSATION SET conversation_title=(SELECT user_name FROM TLT_USER WHERE "
            "TLT_CONVERSATION.target_id=user_id AND TLT_CONVERSATION.category_id=category_id) WHERE "
            "category_id IN(7,8)");
      }
    } else {
      insert_conversation(target_id, "");
    }
  }
  if (type == 3 && !has_conversation(AggregateGroupId)) insert_conversation(AggregateGroupId, "Group");
  return id;
}

namespace {

void ReadMessageTail(const Stmt& s, int first, MessageRecord* m) {
  m->extra = s.Text(first);
  m->push_content = s.Text(first + 1);
  m->push_data = s.Text(first + 2);
}

}  // namespace

bool CMessageStore::GetHistoryMessages(const char* target_id, int32_t type, const char* object_name,
                                       int64_t message_id, int count, MessageRecord** out,
                                       int* out_count, bool older) {
  HandleUse use(*this);
  if (!db_ || !out || !out_count) return false;
  int64_t anchor = 0;
  if (message_id == -1) {
    GetLatestSendTime(&anchor, 0, nullptr, false);
    anchor += 1;
  } else {
    anchor = GetMessageSendTime(message_id);
  }
  const bool by_name = object_name && *object_name;
  std::string sql =
      "SELECT id,content,message_direction,read_status,receive_time,send_time,clazz_name,send_status,"
      "sender_id,IFNULL(extra_content,''),IFNULL(extra_column4,''),IFNULL(extra_column6,''),"
      "IFNULL(extra_column5,'') FROM TLT_MESSAGE WHERE target_id=? AND category_id=? AND send_time";
  sql += older ? "<?" : ">?";
  if (by_name) sql += " AND clazz_name=?";
  sql += " ORDER BY send_time ";
  sql += older ? "DESC" : "ASC";
  sql += " LIMIT ?";
  Stmt s(db_, sql);
  s.Bind(1, target_id).Bind(2, type).Bind(3, anchor);
  if (by_name) s.Bind(4, object_name);
  s.Bind(by_name ? 5 : 4, static_cast<int64_t>(count));

  std::vector<MessageRecord> rows;
  while (s.Row()) {
    MessageRecord m;
    m.target_id = target_id ? target_id : "";
    m.conversation_type = type;
    m.message_id = s.Int64(0);
    m.content = CutAfterLastBrace(s.Text(1));
    m.direction = s.Int(2) != 0;
    m.received_status = s.Int(3);
    m.received_time = s.Int64(4);
    m.sent_time = s.Int64(5);
    m.object_name = s.Text(6);
    m.sent_status = s.Int(7);
    m.sender_user_id = s.Text(8);
    ReadMessageTail(s, 9, &m);
    m.message_uid = s.Text(12);
    rows.push_back(std::move(m));
  }
  return store::HandOut(rows, out, out_count);
}

bool CMessageStore::GetLatestSendTime(int64_t* out_time, int32_t type, const char* target_id,
                                      bool received_only) {
  HandleUse use(*this);
  if (!out_time) return false;
  std::string sql = "SELECT DISTINCT MAX(send_time) FROM TLT_MESSAGE";
  if (type != 0) {
    sql += " WHERE category_id=? AND target_id=? ";
    sql += received_only ? "AND message_direction=1" : "AND send_status=30";
  }
  Stmt s(db_, sql);
  if (type != 0) s.Bind(1, type).Bind(2, target_id);
  if (!s.Row()) return false;
  *out_time = s.Int64(0);
  return true;
}

int64_t CMessageStore::GetMessageSendTime(int64_t message_id) {
  HandleUse use(*this);
  if (message_id <= 0) return 0;
  Stmt s(db_, "SELECT send_time FROM TLT_MESSAGE WHERE id=?");
  return s.Bind(1, message_id).Row() ? s.Int64(0) : 0;
}

namespace {

constexpr const char* kSingleMessageColumns =
    "SELECT target_id, category_id,content,message_direction,read_status,receive_time,send_time,"
    "clazz_name,send_status,sender_id,IFNULL(extra_content,''),IFNULL(extra_column4,''),"
    "IFNULL(extra_column6,''),";

void ReadSingleMessage(const Stmt& s, MessageRecord* m) {
  m->target_id = s.Text(0);
  m->conversation_type = s.Int(1);
  m->content = CutAfterLastBrace(s.Text(2));
  m->direction = s.Int(3) != 0;
  m->received_status = s.Int(4);
  m->received_time = s.Int64(5);
  m->sent_time = s.Int64(6);
  m->object_name = s.Text(7);
  m->sent_status = s.Int(8);
  m->sender_user_id = s.Text(9);
  ReadMessageTail(s, 10, m);
}

}  // namespace

bool CMessageStore::GetMessage(int64_t message_id, MessageRecord* out) {
  HandleUse use(*this);
  if (!out) return false;
  Stmt s(db_, std::string(kSingleMessageColumns) + "IFNULL(extra_column5,'') FROM TLT_MESSAGE WHERE id=?");
  if (!s.Bind(1, message_id).Row()) return false;
  ReadSingleMessage(s, out);
  out->message_uid = s.Text(13);
  out->message_id = message_id;
  return true;
}

bool CMessageStore::GetMessageByUId(const char* message_uid, MessageRecord* out) {
  HandleUse use(*this);
  if (!out || !message_uid) return false;
  Stmt s(db_, std::string(kSingleMessageColumns) + "id FROM TLT_MESSAGE WHERE extra_column5=?");
  if (!s.Bind(1, message_uid).Row()) return false;
  ReadSingleMessage(s, out);
  out->message_id = s.Int64(13);
  out->message_uid = message_uid;
  return true;
}

bool CMessageStore::DeleteMessages(const int64_t* ids, int count) {
  HandleUse use(*this);
  if (!ids || count < 1) return false;
  Stmt s(db_, "DELETE FROM TLT_MESSAGE WHERE id IN(SELECT value FROM json_each(?))");
  return s.Bind(1, store::IntListJson(ids, count)).Done();
}

bool CMessageStore::DeleteMessagesByUId(const char* message_uid) {
  HandleUse use(*this);
  Stmt s(db_, "DELETE FROM TLT_MESSAGE WHERE extra_column5=?");
  return s.Bind(1, message_uid).Done();
}

bool CMessageStore::ClearMessages(const char* target_id, int32_t type) {
  HandleUse use(*this);
  Stmt s(db_, "DELETE FROM TLT_MESSAGE WHERE target_id=? AND category_id=?");
  return s.Bind(1, target_id).Bind(2, type).Done();
}

bool CMessageStore::ClearMessagesUnreadStatus(const char* target_id, int32_t type) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_MESSAGE SET extra_column1=1,read_status=read_status|1 WHERE target_id=? AND category_id=?");
  return s.Bind(1, target_id).Bind(2, type).Done();
}

bool CMessageStore::MarkSentMessagesRead(const char* target_id, int32_t type, int64_t send_time) {
  HandleUse use(*this);
  Stmt s(db_,
         "UPDATE TLT_MESSAGE SET send_status=50 WHERE send_status=30 AND target_id=? AND category_id=? AND "
         "send_time<=?");
  return s.Bind(1, target_id).Bind(2, type).Bind(3, send_time).Done();
}

bool CMessageStore::UpdateSentMessage(int64_t message_id, int64_t send_time, const char* message_uid) {
  HandleUse use(*this);
  const bool has_time = send_time > 0;
  Stmt s(db_, std::string("UPDATE TLT_MESSAGE SET extra_column5=?,send_status=") +
                  (has_time ? "30,send_time=?" : "20") + " WHERE id=?");
  int i = 1;
  s.Bind(i++, message_uid);
  if (has_time) s.Bind(i++, send_time);
  return s.Bind(i, message_id).Done();
}

bool CMessageStore::SetMessageExtra(int64_t message_id, const char* text) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_MESSAGE SET extra_content=? WHERE id=?");
  return s.Bind(1, text).Bind(2, message_id).Done();
}

bool CMessageStore::SetMessageReceivedStatus(int64_t message_id, int32_t bits) {
  HandleUse use(*this);
  Stmt s(db_, std::string("UPDATE TLT_MESSAGE SET read_status=read_status|?, extra_column1=") +
                  (bits > 0 ? "1" : "0") + " WHERE id=?");
  return s.Bind(1, bits).Bind(2, message_id).Done();
}

bool CMessageStore::SetMessageSentStatus(int64_t message_id, int32_t status) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_MESSAGE SET send_status=? WHERE id=?");
  return s.Bind(1, status).Bind(2, message_id).Done();
}

bool CMessageStore::UpdateMessageContent(int64_t message_id, const char* content) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_MESSAGE SET content=? WHERE id=?");
  return s.Bind(1, content).Bind(2, message_id).Done();
}

namespace {
int CountOf(Stmt& s) { return s.Row() ? s.Int(0) : -1; }
}  // namespace

int CMessageStore::GetTotalUnreadCount() {
  HandleUse use(*this);
  Stmt s(db_, "SELECT COUNT(*) FROM TLT_MESSAGE WHERE extra_column1=0 AND category_id != 5");
  return CountOf(s);
}

int CMessageStore::GetMessageCount(const char* target_id, int32_t type, bool unread_only) {
  HandleUse use(*this);
  Stmt s(db_, std::string("SELECT COUNT(*) FROM TLT_MESSAGE WHERE target_id=? AND category_id=?") +
                  (unread_only ? " AND extra_column1=0" : ""));
  s.Bind(1, target_id).Bind(2, type);
  return CountOf(s);
}

int CMessageStore::GetUnreadCountByTypes(const int32_t* types, int count) {
  HandleUse use(*this);
  if (!types || count < 1) return -1;
  Stmt s(db_,
         "SELECT COUNT(*) FROM TLT_MESSAGE WHERE extra_column1=0 AND category_id IN(SELECT value FROM "
         "json_each(?))");
  s.Bind(1, store::IntListJson(types, count));
  return CountOf(s);
}

}  // namespace Teluma
