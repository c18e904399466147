/*
 * Turns display records into SQL statements on one database connection and rows back into records,
 * using a separate table for users, conversation members and conversations. Selects and writes
 * alike obtain the connection through Open, which answers null once workingDB has been dropped, so
 * a helper without a database goes quiet instead of crashing. Construction opens the file, records
 * the schema version and creates the tables before a statement can run. The conversation record at
 * the top converts to and from a group and builds the text key of a conversation.
 */
#include "messaging/ui/cache/user_info_db.h"

namespace {

constexpr int32_t kSchemaVersion = 1;

// SQLite integers are signed 64-bit, so the unsigned type is cast on the way in and
// ConversationFromRow casts it back on the way out.
tlkit::DBArg Type(uint64_t type) { return tlkit::DBArg(static_cast<int64_t>(type)); }

// Reads columns by name, so it serves USER_INFO and CONVERSATION_USER_INFO alike. A member row's
// conversation type and target id are not carried into the record, so the caller has to know which
// conversation it asked about.
std::shared_ptr<TLUserInfo> UserFromRow(const tlkit::DBResultSet& rs) {
  return std::make_shared<TLUserInfo>(rs.stringForColumn("user_id"), rs.stringForColumn("name"),
                                      rs.stringForColumn("portrait_uri"));
}

std::shared_ptr<TLConversationInfo> ConversationFromRow(const tlkit::DBResultSet& rs) {
  return TLConversationInfo::initWithConversationId(rs.stringForColumn("target_id"),
                                                    static_cast<uint64_t>(rs.intForColumn("conversation_type")),
                                                    rs.stringForColumn("name"), rs.stringForColumn("portrait_uri"));
}

// Two absent texts are equal, but an absent text differs from an empty one.
bool SameText(const TLText& a, const TLText& b) { return a == b; }

}  // namespace

TLConversationInfo::TLConversationInfo(TLText targetId_, uint64_t type, TLText name_, TLText portrait)
    : targetId(std::move(targetId_)), conversationType(type), name(std::move(name_)), portraitUri(std::move(portrait)) {}

std::shared_ptr<TLConversationInfo> TLConversationInfo::initWithConversationId(TLText targetId, uint64_t type,
                                                                               TLText name, TLText portraitUri) {
  return std::make_shared<TLConversationInfo>(std::move(targetId), type, std::move(name), std::move(portraitUri));
}

// The 3 written here is the type translateToGroupInfo accepts, so the two must change together.
// Only id, name and portrait survive the trip through this record.
std::shared_ptr<TLConversationInfo> TLConversationInfo::initWithGroupInfo(const TLGroup& group) {
  return initWithConversationId(group.groupId, 3, group.groupName, group.portraitUri);
}

std::shared_ptr<TLGroup> TLConversationInfo::translateToGroupInfo() const {
  if (conversationType != 3) return nullptr;
  return TLGroup::initWithGroupId(targetId, name, portraitUri);
}

// Type 3 with target "g1" gives "3;;;g1". Keeping the type in the key separates a group from
// another kind of conversation with the same target id.
TLText TLConversationInfo::getConversationGUID(uint64_t type, const TLText& targetId) {
  if (!targetId) return std::nullopt;
  return std::to_string(type) + ";;;" + *targetId;
}

bool TLConversationInfo::isEqual(const TLConversationInfo& other) const {
  if (!targetId || !other.targetId) return false;
  return *targetId == *other.targetId && conversationType == other.conversationType &&
         SameText(portraitUri, other.portraitUri) && SameText(name, other.name);
}

// The tables are created here, so a helper that still has its workingDB after construction has
// opened its file at least once.
TLUserInfoCacheDBHelper::TLUserInfoCacheDBHelper(const std::string& path)
    : workingDB(std::make_shared<tlkit::Database>(path)) {
  createDBTableIfNeed();
}

std::shared_ptr<TLUserInfoCacheDBHelper> TLUserInfoCacheDBHelper::initWithPath(const std::string& path) {
  return std::make_shared<TLUserInfoCacheDBHelper>(path);
}

TLUserInfoCacheDBHelper::~TLUserInfoCacheDBHelper() { closeDBIfNeed(); }

// Calls open before handing out the connection, so callers need only one null check for both a
// dropped database and one that will not open.
tlkit::Database* TLUserInfoCacheDBHelper::Open() {
  if (!workingDB || !workingDB->open()) return nullptr;
  return workingDB.get();
}

// The outcome of the statement is not passed on, so callers cannot tell a written row from a
// skipped one.
void TLUserInfoCacheDBHelper::Update(const char* sql, const tlkit::DBArgs& args) {
  if (auto* db = Open()) db->executeUpdate(sql, args);
}

void TLUserInfoCacheDBHelper::createDBTableIfNeed() {
  if (!Open()) {
    // Dropping the connection makes hasWorkingDB answer false and turns later selects and writes
    // into no-ops instead of retries on the file.
    workingDB = nullptr;
    return;
  }
  updateDBVersionIfNeed(kSchemaVersion);
  // Each INSERT OR REPLACE below relies on these primary keys to overwrite a row instead of adding
  // a second. IF NOT EXISTS leaves an existing table as it is, so editing a column list here does
  // not change files already on disk.
  Update("CREATE TABLE IF NOT EXISTS USER_INFO(user_id TEXT PRIMARY KEY, name TEXT, portrait_uri TEXT)");
  // The key spans conversation and user, so one user in two groups has two rows, each with its own
  // name and portrait.
  Update(
      "CREATE TABLE IF NOT EXISTS CONVERSATION_USER_INFO(conversation_type INTEGER, target_id TEXT, user_id TEXT, "
      "name TEXT, portrait_uri TEXT, PRIMARY KEY(conversation_type, target_id, user_id))");
  Update(
      "CREATE TABLE IF NOT EXISTS CONVERSATION_INFO(conversation_type INTEGER, target_id TEXT, name TEXT, "
      "portrait_uri TEXT, PRIMARY KEY(conversation_type, target_id))");
}

// Writes the version at each call without reading the stored one. As version is the primary key,
// recording 1 on a second opening replaces the same row.
void TLUserInfoCacheDBHelper::updateDBVersionIfNeed(int32_t version) {
  auto* db = Open();
  if (!db) return;
  db->executeUpdate("CREATE TABLE IF NOT EXISTS VERSION(version INTEGER PRIMARY KEY)");
  db->executeUpdate("INSERT OR REPLACE INTO VERSION (version) VALUES(?)", {static_cast<int64_t>(version)});
}

// Can be called repeatedly: the first call clears workingDB and later ones, the destructor's
// included, return at once. After it, Open answers null.
void TLUserInfoCacheDBHelper::closeDBIfNeed() {
  if (!workingDB) return;
  workingDB->close();
  workingDB = nullptr;
}

// Null means either no database or no such row; the caller cannot tell which.
std::shared_ptr<TLUserInfo> TLUserInfoCacheDBHelper::selectUserInfoFromDB(const TLText& userId) {
  auto* db = Open();
  if (!db) return nullptr;
  auto rs = db->executeQuery("SELECT * FROM USER_INFO WHERE user_id = ?", {tlkit::TextArg(userId)});
  return rs && rs->next() ? UserFromRow(*rs) : nullptr;
}

// None means there was no database, while an empty array means that no row was read, which
// includes a query that gave no result set.
std::optional<TLUserInfoArray> TLUserInfoCacheDBHelper::selectAllUserInfoFromDB() {
  auto* db = Open();
  if (!db) return std::nullopt;
  TLUserInfoArray out;
  if (auto rs = db->executeQuery("SELECT * FROM USER_INFO"))
    while (rs->next()) out.push_back(UserFromRow(*rs));
  return out;
}

// The row is keyed by the userId argument, not by the id inside info, and a later select returns
// the record under that key.
void TLUserInfoCacheDBHelper::replaceUserInfoFromDB(const TLUserInfo& info, const TLText& userId) {
  Update("INSERT OR REPLACE INTO USER_INFO (user_id, name, portrait_uri) VALUES(?, ?, ?)",
         {tlkit::TextArg(userId), info.name(), tlkit::TextArg(info.portraitUri)});
}

void TLUserInfoCacheDBHelper::deleteUserInfoFromDB(const TLText& userId) {
  Update("DELETE FROM USER_INFO WHERE user_id = ?", {tlkit::TextArg(userId)});
}

void TLUserInfoCacheDBHelper::deleteAllUserInfoFromDB() { Update("DELETE FROM USER_INFO"); }

std::shared_ptr<TLUserInfo> TLUserInfoCacheDBHelper::selectUserInfoFromDB(const TLText& userId, uint64_t type,
                                                                          const TLText& targetId) {
  auto* db = Open();
  if (!db) return nullptr;
  auto rs = db->executeQuery(
      "SELECT * FROM CONVERSATION_USER_INFO WHERE conversation_type = ? AND target_id = ? AND user_id = ?",
      {Type(type), tlkit::TextArg(targetId), tlkit::TextArg(userId)});
  return rs && rs->next() ? UserFromRow(*rs) : nullptr;
}

// Collects the members of all conversations in one array, so a user stored for two groups appears
// twice.
std::optional<TLUserInfoArray> TLUserInfoCacheDBHelper::selectAllConversationUserInfoFromDB() {
  auto* db = Open();
  if (!db) return std::nullopt;
  TLUserInfoArray out;
  if (auto rs = db->executeQuery("SELECT * FROM CONVERSATION_USER_INFO"))
    while (rs->next()) out.push_back(UserFromRow(*rs));
  return out;
}

void TLUserInfoCacheDBHelper::replaceUserInfoFromDB(const TLUserInfo& info, const TLText& userId, uint64_t type,
                                                    const TLText& targetId) {
  Update(
      "INSERT OR REPLACE INTO CONVERSATION_USER_INFO (conversation_type, target_id, user_id, name, portrait_uri) "
      "VALUES(?, ?, ?, ?, ?)",
      {Type(type), tlkit::TextArg(targetId), tlkit::TextArg(userId), info.name(), tlkit::TextArg(info.portraitUri)});
}

void TLUserInfoCacheDBHelper::deleteConversationUserInfoFromDB(const TLText& userId, uint64_t type,
                                                               const TLText& targetId) {
  Update("DELETE FROM CONVERSATION_USER_INFO WHERE conversation_type = ? AND target_id = ? AND user_id = ?",
         {Type(type), tlkit::TextArg(targetId), tlkit::TextArg(userId)});
}

void TLUserInfoCacheDBHelper::deleteAllConversationUserInfoFromDB() { Update("DELETE FROM CONVERSATION_USER_INFO"); }

std::shared_ptr<TLConversationInfo> TLUserInfoCacheDBHelper::selectConversationInfoFromDB(uint64_t type,
                                                                                          const TLText& targetId) {
  auto* db = Open();
  if (!db) return nullptr;
  auto rs = db->executeQuery("SELECT * FROM CONVERSATION_INFO WHERE conversation_type = ? AND target_id = ?",
                             {Type(type), tlkit::TextArg(targetId)});
  return rs && rs->next() ? ConversationFromRow(*rs) : nullptr;
}

std::optional<TLConversationInfoArray> TLUserInfoCacheDBHelper::selectAllConversationInfoFromDB() {
  auto* db = Open();
  if (!db) return std::nullopt;
  TLConversationInfoArray out;
  if (auto rs = db->executeQuery("SELECT * FROM CONVERSATION_INFO"))
    while (rs->next()) out.push_back(ConversationFromRow(*rs));
  return out;
}

// The key comes from the type and targetId arguments; only the name and portrait are taken from
// info.
void TLUserInfoCacheDBHelper::replaceConversationInfoFromDB(const TLConversationInfo& info, uint64_t type,
                                                            const TLText& targetId) {
  Update("INSERT OR REPLACE INTO CONVERSATION_INFO (conversation_type, target_id, name, portrait_uri) "
         "VALUES(?, ?, ?, ?)",
         {Type(type), tlkit::TextArg(targetId), tlkit::TextArg(info.name), tlkit::TextArg(info.portraitUri)});
}

void TLUserInfoCacheDBHelper::deleteConversationInfoFromDB(uint64_t type, const TLText& targetId) {
  Update("DELETE FROM CONVERSATION_INFO WHERE conversation_type = ? AND target_id = ?",
         {Type(type), tlkit::TextArg(targetId)});
}

void TLUserInfoCacheDBHelper::deleteAllConversationInfoFromDB() { Update("DELETE FROM CONVERSATION_INFO"); }
