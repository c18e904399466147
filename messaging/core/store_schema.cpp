// The store's schema, its history and the start-up upgrade.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/core/message_store.h"
#include "messaging/core/store_sql.h"
#include "platform/settings/settings.h"

namespace Teluma {
namespace store {

namespace {

// The primary key allows one row per pair of target and category, so the same target_id may stand
// under two categories. SQLite does not enforce the VARCHAR lengths, here or in the other tables.
constexpr const char* kConversation =
    "CREATE TABLE TLT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,"
    "top_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,"
    "extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT,"
    "PRIMARY KEY (target_id, category_id));";
// AUTOINCREMENT keeps SQLite from reusing the id of a deleted message. The copies below carry the
// old ids over, so an id held elsewhere still names the same message after an upgrade.
constexpr const char* kMessage =
    "CREATE TABLE TLT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,"
    "category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,"
    "receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,"
    "send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024),"
    "extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,"
    "extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
constexpr const char* kSession =
    "CREATE TABLE TLT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "session_id VARCHAR (255),session_time TIMESTAMP,PRIMARY KEY (target_id,category_id));";
constexpr const char* kGroup =
    "CREATE TABLE TLT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,"
    "group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,"
    "member_names TEXT,portrait_urls TEXT,remark_names TEXT,invite_status INTEGER DEFAULT 1,"
    "block_push INTEGER DEFAULT 0,group_settings TEXT,create_time INTEGER,"
    "extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,"
    "extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
constexpr const char* kMember =
    "CREATE TABLE TLT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id VARCHAR (64) NOT NULL,"
    "PRIMARY KEY (user_id, group_id));";
constexpr const char* kSync =
    "CREATE TABLE TLT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER,PRIMARY KEY (user_id));";
constexpr const char* kUser =
    "CREATE TABLE TLT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),"
    "category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER,"
    "block_push INTEGER DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT 0,"
    "extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,"
    "extra_column5 TEXT,extra_column6 TEXT);";
constexpr const char* kVersion =
    "CREATE TABLE TLT_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT NULL,"
    "sdk_version VARCHAR(32) NOT NULL,create_time INTEGER)";

// Without IF NOT EXISTS this fails when tlt_mi is already there, so whoever runs it must allow for
// that.
constexpr const char* kIndex = "CREATE INDEX tlt_mi ON TLT_MESSAGE (target_id, category_id, send_time)";

// Older forms of the tables.
constexpr const char* kConversation1 =
    "CREATE TABLE TLT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,"
    "PRIMARY KEY (target_id, category_id));";
constexpr const char* kConversation2 =
    "CREATE TABLE TLT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,"
    "top_time INTEGER,PRIMARY KEY (target_id, category_id));";
constexpr const char* kMessage1 =
    "CREATE TABLE TLT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,"
    "category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,"
    "receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,"
    "send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024));";
constexpr const char* kGroup1 =
    "CREATE TABLE TLT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,"
    "group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,"
    "create_time INTEGER);";
constexpr const char* kUser1 =
    "CREATE TABLE TLT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),"
    "category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER);";

// Copies back from the "_back" tables. A "?" takes the time of the upgrade.
constexpr const char* kCopy1 =
    "INSERT INTO TLT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top) "
    "SELECT target_id,category_id,conversation_title,draft_message,is_top FROM TLT_CONVERSATION_back";
// last_time is filled from the parameter because the first form of the table has no such column.
// Columns missing from an INSERT list, here and in the other copies, take their default or NULL.
constexpr const char* kCopy2 =
    "INSERT INTO TLT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top,last_time) "
    "SELECT target_id,category_id,conversation_title,draft_message,is_top,? FROM TLT_CONVERSATION_back";
// Reads a file that has no version yet, where the columns are called object_name and
// sender_user_id. kCopy4 does the same job once they are clazz_name and sender_id, so the two
// cannot be swapped.
constexpr const char* kCopy3 =
    "INSERT INTO TLT_MESSAGE(id,target_id,category_id,message_direction,read_status,receive_time,"
    "send_time,clazz_name,content,send_status,sender_id,extra_content) SELECT id,target_id,category_id,"
    "message_direction,read_status,receive_time,send_time,object_name,content,send_status,"
    "sender_user_id,extra_content FROM TLT_MESSAGE_back";
constexpr const char* kCopy4 =
    "INSERT INTO TLT_MESSAGE(id,target_id,category_id,message_direction,read_status,receive_time,"
    "send_time,clazz_name,content,send_status,sender_id,extra_content) SELECT id,target_id,category_id,"
    "message_direction,read_status,receive_time,send_time,clazz_name,content,send_status,sender_id,"
    "extra_content FROM TLT_MESSAGE_back";
// The old session rows are read without a category, and each gets category 1 to satisfy the NOT
// NULL column that is part of the new primary key.
constexpr const char* kCopy5 =
    "INSERT INTO TLT_SESSION(target_id,category_id,session_id,session_time) "
    "SELECT target_id,1 AS category_id,session_id,session_time FROM TLT_SESSION_back";
constexpr const char* kCopy6 =
    "INSERT INTO TLT_GROUP(group_id,category_id,group_name,member_count,admin_id,member_ids,create_time) "
    "SELECT group_id,category_id,group_name,member_count,admin_id,member_ids,create_time FROM TLT_GROUP_back";
constexpr const char* kCopy7 =
    "INSERT INTO TLT_MEMBER(user_id,group_id) SELECT user_id,group_id FROM TLT_MEMBER_back";
constexpr const char* kCopy8 =
    "INSERT INTO TLT_SYNC(user_id,sync_time) SELECT user_id,last_sync_time FROM TLT_SYNC_back";
// For files without a version, whose category column is buddy_category. kCopy10 serves the later
// step, when that column is already category_id.
constexpr const char* kCopy9 =
    "INSERT INTO TLT_USER(user_id,user_name,category_id,portrait_url,remark_name,update_time) "
    "SELECT user_id,user_name,buddy_category,portrait_url,remark_name,update_time FROM TLT_USER_back";
constexpr const char* kCopy10 =
    "INSERT INTO TLT_USER(user_id,user_name,category_id,portrait_url,remark_name,update_time) "
    "SELECT user_id,user_name,category_id,portrait_url,remark_name,update_time FROM TLT_USER_back";

// Table names in the order every step walks them.
constexpr const char* kTables[] = {"TLT_CONVERSATION", "TLT_GROUP",   "TLT_MEMBER",
                                   "TLT_MESSAGE",      "TLT_SESSION", "TLT_SYNC",
                                   "TLT_USER",         "TLT_VERSION"};
constexpr int kTableCount = sizeof(kTables) / sizeof(kTables[0]);

// One upgrade step, named by the version it leads to. Slot i of create and copy belongs to
// kTables[i], so a table added or moved there shifts every row of kSteps.
struct Step {
  const char* version;
  const char* create[kTableCount];  // per table, null when the step leaves it alone
  // Runs whether or not the same slot of create is set, so it can hold any single statement. Step
  // 1.1000 uses it to empty TLT_SESSION without rebuilding the table.
  const char* copy[kTableCount];    // per table, in the same order
  const char* index;
};

constexpr Step kSteps[] = {
    {"1.0100",
     {kConversation1, kGroup1, kMember, kMessage1, kSession, kSync, kUser1, kVersion},
     {kCopy1, kCopy6, kCopy7, kCopy3, kCopy5, kCopy8, kCopy9, nullptr},
     nullptr},
    {"1.0200",
     {kConversation2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
     {kCopy2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
     nullptr},
    {"1.0300",
     {kConversation, kGroup, nullptr, kMessage, nullptr, nullptr, kUser, nullptr},
     {kCopy2, kCopy6, nullptr, kCopy4, nullptr, nullptr, kCopy10, nullptr},
     nullptr},
    {"1.1000",
     {},
     {nullptr, nullptr, nullptr, nullptr, "DELETE FROM TLT_SESSION", nullptr, nullptr, nullptr},
     nullptr},
    {"1.2000", {}, {}, kIndex},
};

// Compares the whole text, so "1.2" does not find "1.2000". An unknown version gives null, which
// UpgradeTo turns into a failure before it touches the file.
const Step* FindStep(const std::string& version) {
  for (const Step& s : kSteps)
    if (version == s.version) return &s;
  return nullptr;
}

bool Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Milliseconds of the current time in whole seconds.
int64_t NowWholeSecondsMs() { return NowMilliseconds() / 1000 * 1000; }

// Doubles each quote inside the name, so a"b becomes "a""b". Identifiers cannot be bound as
// parameters, and this keeps an unusual table name valid inside a statement.
std::string QuoteIdentifier(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

// A const array at namespace scope would be private to this file; the extern declaration in
// store_sql.h gives it outside linkage. The order matters, since kIndex needs TLT_MESSAGE to
// exist. There are nine texts: eight tables and one index.
const char* const kNewestSchema[] = {kConversation, kGroup, kMember, kMessage, kIndex,
                                     kSession,      kSync,  kUser,   kVersion};
const int kNewestSchemaCount = sizeof(kNewestSchema) / sizeof(kNewestSchema[0]);

// Threads that arrive during the first call wait until it is done, so none of them opens a
// connection on a half-configured library. sqlite3_config works only before sqlite3_initialize,
// which fixes the order inside.
void ConfigureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Refused (and harmless) when another part of the process initialised
    // SQLite first; every connection asks for its own full mutex anyway.
    sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    sqlite3_initialize();
  });
}

namespace {
constexpr int64_t kDefaultBusyTimeoutMs = 5000;

sqlite3* OpenWithFlags(const std::string& path, int flags) {
  ConfigureSqliteOnce();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must still be closed.
    // Closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  const int64_t busy = plat::settings::GetInt("messaging.store_busy_timeout_ms", kDefaultBusyTimeoutMs);
  // The setting is 64 bits wide but SQLite takes an int. Clamping turns 3000000000 into 2147483647
  // instead of a wrapped number, and -5 into 0, which means no waiting at all.
  sqlite3_busy_timeout(db, static_cast<int>(std::clamp<int64_t>(busy, 0, INT32_MAX)));
  return db;
}
}  // namespace

sqlite3* OpenDatabase(const std::string& path) {
  sqlite3* db = OpenWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (db) {
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  return db;
}

// extra_column5 first appears in the table made by step 1.0300, so this must not run on an older
// file. If the first index fails, the second is not tried.
bool EnsureLookupIndexes(sqlite3* db) {
  return Exec(db, "CREATE INDEX IF NOT EXISTS tlt_muid ON TLT_MESSAGE (extra_column5)") &&
         Exec(db, "CREATE INDEX IF NOT EXISTS tlt_mst ON TLT_MESSAGE (send_time)");
}

// The delete and the insert have no transaction of their own. UpgradeTo calls this inside its
// transaction, so a failed insert brings the old row back. A time of 1700000100123 is stored as
// 1700000100000.
bool WriteVersionRow(sqlite3* db, const std::string& version) {
  if (!Exec(db, "DELETE FROM TLT_VERSION")) return false;
  Stmt ins(db, "INSERT INTO TLT_VERSION(database_version,sdk_version,create_time) VALUES(?,'2000',?)");
  return ins.Bind(1, version).Bind(2, NowWholeSecondsMs()).Done();
}

sqlite3_stmt* StmtCache::Take(sqlite3* db, const char* sql) {
  for (Entry& e : entries_) {
    // The pointers are compared first because a repeated call from the same place usually passes
    // the same literal; strcmp catches equal texts at other addresses.
    if (e.sql != sql && std::strcmp(e.sql, sql) != 0) continue;
    if (e.taken) break;
    e.taken = true;
    return e.stmt;
  }
  // False only when the text has an entry that is in use. The new statement then stays out of
  // entries_, which is how Give recognises it as temporary.
  const bool keep = std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.sql == sql || std::strcmp(e.sql, sql) == 0;
  });
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr) != SQLITE_OK) {
    // Nothing is stored after a failed prepare, so the next Take of the same text tries again.
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (keep) entries_.push_back(Entry{sql, stmt, true});
  return stmt;
}

void StmtCache::Give(sqlite3_stmt* stmt) {
  if (!stmt) return;
  for (Entry& e : entries_) {
    if (e.stmt != stmt) continue;
    sqlite3_reset(stmt);
    // A reset keeps the bound values. Without this, the next user who leaves a parameter unbound
    // would run with the previous user's value.
    sqlite3_clear_bindings(stmt);
    e.taken = false;
    return;
  }
  sqlite3_finalize(stmt);
}

// Also finalizes statements still marked as taken. No Stmt may hold one at this point, since its
// destructor would hand Give a statement that is already gone and finalize it twice.
void StmtCache::Clear() {
  for (Entry& e : entries_) sqlite3_finalize(e.stmt);
  entries_.clear();
}

// Gives "[3,5]" for the values 3 and 5, and "[]" for a count of zero, which json_each reads as no
// rows. Numbers need no escaping.
template <class T>
static std::string ListJson(const T* values, int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    if (i) s += ',';
    s += std::to_string(values[i]);
  }
  return s + "]";
}
std::string IntListJson(const int32_t* values, int count) { return ListJson(values, count); }
std::string IntListJson(const int64_t* values, int count) { return ListJson(values, count); }

}  // namespace store

using store::Stmt;

CDatabase::~CDatabase() { Close(); }

// Closes the previous connection first, so one object can be used for several files. After a
// failure path_ still holds the last path that opened. SQLite reads the file lazily, so true does
// not yet prove that it is a database.
bool CDatabase::Open(const std::string& path) {
  Close();
  // Only existing files: a folder whose store is missing is not a user's.
  db_ = store::OpenWithFlags(path, SQLITE_OPEN_READWRITE);
  if (db_) path_ = path;
  return db_ != nullptr;
}

// Can be called repeatedly. Statements on the handle must be finalized before, because
// sqlite3_close refuses while one remains.
void CDatabase::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

// The empty text stands for a closed database, a missing table and a table without rows alike. The
// table name is joined into the text because it cannot be bound, so pass fixed names only.
std::string CDatabase::ReadVersion(const char* table) {
  if (!db_ || !store::TableExists(db_, table)) return std::string();
  Stmt s(db_, std::string("SELECT database_version FROM ") + table);
  return s.Row() ? s.Text(0) : std::string();
}

// Performs one step in one transaction: move the old tables aside, create the new ones, copy the
// rows, write the version, drop the old tables. SQLite rolls back table changes too, so after a
// failure the file is as it was.
bool CDatabase::UpgradeTo(const std::string& version) {
  const store::Step* step = store::FindStep(version);
  if (!db_ || !step) return false;
  // IMMEDIATE takes the write lock at once. A file busy for longer than the timeout fails here,
  // before anything has changed, and no other connection can write between the checks and the
  // changes.
  if (!store::Exec(db_, "BEGIN IMMEDIATE")) return false;
  auto fail = [this] {
    store::Exec(db_, "ROLLBACK");
    return false;
  };

  for (int i = 0; i < store::kTableCount; ++i) {
    if (!step->create[i]) continue;
    const std::string name = store::kTables[i];
    const bool back_exists = store::TableExists(db_, name + "_back");
    const bool is_version = name == "TLT_VERSION";
    // An earlier, interrupted attempt already moved the old table aside.
    if (!back_exists && !(version == "1.0100" && is_version)) {
      if (!store::Exec(db_, "ALTER TABLE " + name + " RENAME TO " + name + "_back")) return fail();
    }
    // Creating may fail when a "_back" table was already there, as the earlier attempt may have
    // made the new table too, and for TLT_VERSION, which may exist without a row. Otherwise a
    // failure ends the step.
    if (!store::Exec(db_, step->create[i]) && !back_exists && !is_version) return fail();
  }

  // A copy that fails would lose the rows of its "_back" table once those are
  // dropped: the whole step goes back instead.
  for (int i = 0; i < store::kTableCount; ++i) {
    if (!step->copy[i]) continue;
    Stmt copy(db_, step->copy[i]);
    // Only kCopy2 has a parameter.
    if (copy.ParamCount() > 0) copy.Bind(1, store::NowWholeSecondsMs());
    // An INSERT or DELETE completes in a single step. A text that could not be prepared, for
    // instance because a column is missing, also gives false here.
    if (!copy.Done()) return fail();
  }
  // Written in the same transaction as the tables, so the recorded version and the actual schema
  // cannot drift apart after a crash.
  if (!store::WriteVersionRow(db_, version)) return fail();

  std::vector<std::string> backs;
  {
    // The inner block finalizes the query before the drops, because SQLite refuses to drop a table
    // while a read is open on the connection. The list also finds "_back" tables left by earlier
    // attempts.
    Stmt list(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TLT_%_back'");
    while (list.Row()) backs.push_back(list.Text(0));
  }
  for (const std::string& name : backs)
    if (!store::Exec(db_, "DROP TABLE " + store::QuoteIdentifier(name))) return fail();

  // An index left by an earlier attempt is fine.
  if (step->index) store::Exec(db_, step->index);
  if (!store::Exec(db_, "COMMIT")) return fail();
  return true;
}

// Each step commits on its own, so a failure leaves the file at the last version reached and a
// later call carries on from there. True means the file ends at exactly the target.
bool CDatabase::Upgrade(const std::string& target) {
  if (!db_) return false;
  std::string version = ReadVersion("TLT_VERSION");
  if (version == target) {
    // The result is ignored, as a missing index costs speed but no data.
    if (target == kStoreVersion) store::EnsureLookupIndexes(db_);
    return true;
  }
  if (version.empty()) version = ReadVersion("TLT_VERSION_back");
  // With no version in either table the file is taken for one from before versions were recorded,
  // and 1.0100 is built from it.
  if (version.empty()) {
    if (!UpgradeTo("1.0100")) return false;
    version = ReadVersion("TLT_VERSION");
    if (version.empty()) return false;
  }
  // The pairs must stay in ascending order because one pass walks them with the version read anew
  // after each step. A file at 1.0300 skips two pairs, then goes to 1.1000 and 1.2000. A version
  // that starts no pair changes nothing.
  static const char* const kPath[][2] = {
      {"1.0100", "1.0200"}, {"1.0200", "1.0300"}, {"1.0300", "1.1000"}, {"1.1000", "1.2000"}};
  for (const auto& step : kPath) {
    if (version != step[0]) continue;
    if (!UpgradeTo(step[1])) return false;
    version = ReadVersion("TLT_VERSION");
    if (version.empty()) return false;
  }
  if (version == target && target == kStoreVersion) store::EnsureLookupIndexes(db_);
  return version == target;
}

// A folder whose store does not open is skipped, and a failed upgrade does not stop the others.
// Each connection closes before the next one opens.
void CDatabase::UpgradeAll(const std::string& app_folder) {
  std::vector<std::string> users;
  if (!ListUserFolders(app_folder, &users)) return;
  for (const std::string& user : users) {
    CDatabase db;
    if (!db.Open(app_folder + "/" + user + "/storage")) continue;
    db.Upgrade(kStoreVersion);
  }
}

// Returns the name of the first folder, in listing order, whose TLT_SESSION holds the digest as
// session_id, not a full path. A store without that table counts as no match. Step 1.1000 empties
// the table, so older sessions are not found after it.
std::string CDatabase::FindUserFolder(const std::string& app_folder, const std::string& digest) {
  std::vector<std::string> users;
  if (!ListUserFolders(app_folder, &users)) return std::string();
  for (const std::string& user : users) {
    CDatabase db;
    if (!db.Open(app_folder + "/" + user + "/storage")) continue;
    if (store::Exists(db.db_, "SELECT 1 FROM TLT_SESSION WHERE session_id=?", digest)) return user;
  }
  return std::string();
}

}  // namespace Teluma
