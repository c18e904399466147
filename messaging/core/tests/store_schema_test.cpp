// The store's database: its folders, a new schema, opening, the start-up
// upgrade from every older version and the token lookup.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/core/message_store.h"
#include "messaging/core/tests/fresh_core.h"
#include "messaging/core/tests/store_test_util.h"
#include "testing/support/test_support.h"

namespace Teluma {
namespace {

using storetest::kNow;
using storetest::RawDb;

// The CREATE texts as the store issues them, newest first, then the older forms.
const char* const kConversation =
    "CREATE TABLE TLT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,conversation_title "
    "VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,extra_column1 "
    "INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 "
    "TEXT,extra_column5 TEXT,extra_column6 TEXT,PRIMARY KEY (target_id, category_id));";
// The column texts are compared character by character with what SQLite stored, so re-wrapping
// these adjacent literals must not add or drop a space. The odd spacing, such as "VARCHAR (64)"
// beside "VARCHAR(1024)", is part of the expected value.
const char* const kMessage =
    "CREATE TABLE TLT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id "
    "SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time "
    "INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR "
    "(64),extra_content VARCHAR(1024),extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT "
    "0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
const char* const kSession =
    "CREATE TABLE TLT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,session_id VARCHAR "
    "(255),session_time TIMESTAMP,PRIMARY KEY (target_id,category_id));";
const char* const kGroup =
    "CREATE TABLE TLT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,group_name "
    "VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,member_names "
    "TEXT,portrait_urls TEXT,remark_names TEXT,invite_status INTEGER DEFAULT 1,block_push INTEGER DEFAULT "
    "0,group_settings TEXT,create_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT "
    "0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
const char* const kMember =
    "CREATE TABLE TLT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id VARCHAR (64) NOT NULL,PRIMARY KEY (user_id, "
    "group_id));";
const char* const kSync = "CREATE TABLE TLT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER,PRIMARY KEY (user_id));";
const char* const kUser =
    "CREATE TABLE TLT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),category_id "
    "SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER,block_push INTEGER DEFAULT "
    "0,user_settings TEXT,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER "
    "DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
// Has no closing semicolon, unlike the other table texts. WithoutSemicolon leaves such a text as
// it is, so both forms can go through the same comparison.
const char* const kVersion =
    "CREATE TABLE TLT_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT NULL,sdk_version VARCHAR(32) NOT "
    "NULL,create_time INTEGER)";
// Must stay without a semicolon: the upgrade test compares it directly with sqlite_master, without
// passing it through WithoutSemicolon.
const char* const kIndex = "CREATE INDEX tlt_mi ON TLT_MESSAGE (target_id, category_id, send_time)";

// Lacks last_time and top_time, which kConversation2 adds, and the six extra columns, which come
// only with kConversation.
const char* const kConversation1 =
    "CREATE TABLE TLT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,conversation_title "
    "VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,PRIMARY KEY (target_id, category_id));";
const char* const kConversation2 =
    "CREATE TABLE TLT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,conversation_title "
    "VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,PRIMARY KEY "
    "(target_id, category_id));";
// The newest message table without its six extra columns; the remaining columns already carry
// their present names.
const char* const kMessage1 =
    "CREATE TABLE TLT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id "
    "SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time "
    "INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR "
    "(64),extra_content VARCHAR(1024));";
// Ends the member data at member_ids: member_names, portrait_urls, remark_names, invite_status,
// block_push, group_settings and the extra columns are still absent, so an upgrade has to supply
// their defaults.
const char* const kGroup1 =
    "CREATE TABLE TLT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,group_name "
    "VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,create_time INTEGER);";
const char* const kUser1 =
    "CREATE TABLE TLT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),category_id "
    "SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER);";

// Files from before versioning: the message table names the object name and
// the sender differently, the user table its type, the sync table its time.
const char* const kOldConversation =
    "CREATE TABLE TLT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT,conversation_title "
    "VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,PRIMARY KEY (target_id, category_id));";
const char* const kOldMessage =
    "CREATE TABLE TLT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id "
    "SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time "
    "INTEGER,object_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_user_id VARCHAR "
    "(64),extra_content VARCHAR(1024));";
// Keyed by target_id alone, with no category_id. That is why BuildFixture must leave the category
// out when it writes the session row of this form.
const char* const kOldSession =
    "CREATE TABLE TLT_SESSION(target_id VARCHAR (64) NOT NULL,session_id VARCHAR (255),session_time "
    "TIMESTAMP,PRIMARY KEY (target_id));";
const char* const kOldSync = "CREATE TABLE TLT_SYNC(user_id VARCHAR(64) NOT NULL,last_sync_time INTEGER,PRIMARY KEY (user_id));";
const char* const kOldUser =
    "CREATE TABLE TLT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),buddy_category "
    "SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER);";

// SQLite keeps a CREATE statement in sqlite_master without its closing semicolon, so the expected
// text loses it before the comparison. The argument is a copy, and an empty string passes through
// untouched because back() must not be called on it.
std::string WithoutSemicolon(std::string sql) {
  if (!sql.empty() && sql.back() == ';') sql.pop_back();
  return sql;
}

// ------------------------------------------------------------ folders

struct PathIdCase {
  std::string id;
  // The expected verdict. A false one also means that the path functions return an empty string
  // for this id.
  bool safe;
};

TEST(StoreFolderTest, IdsThatCannotNameAFolderAreRefused) {
  // The id with an embedded NUL needs the explicit length 3: built from the bare literal it would
  // stop at the NUL and become "a", a valid name. Ids such as "..a" and "a..b" show that only the
  // exact names "." and ".." are refused, not dots in general.
  const PathIdCase cases[] = {
      {"", false},     {"/", false},      {".", false},      {"..", false},     {"a/b", false},
      {"../up", false}, {std::string("a\0b", 3), false},     {"user42", true},  {"..a", true},
      {"a..b", true},  {".hidden", true}, {"用户", true},
  };
  const std::string docs = testsupport::FreshDir("docs");
  for (const auto& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    EXPECT_EQ(IsSafePathId(c.id), c.safe);
    // As application key and as user id alike.
    EXPECT_EQ(AppFolderPath(docs, c.id).empty(), !c.safe);
    // The other component is a fixed valid name, so an empty result can only come from the id
    // under test. The next line swaps the two roles.
    EXPECT_EQ(UserFolderPath(docs, "key", c.id).empty(), !c.safe);
    EXPECT_EQ(UserFolderPath(docs, c.id, "user").empty(), !c.safe);
    // For the accepted ids this really makes the folder under docs, so it also shows that the file
    // system takes these names.
    EXPECT_EQ(CreateUserFolder(docs, "key", c.id).empty(), !c.safe);
  }
  // A user folder path ends in a slash, so that a file name can be appended directly; an
  // application folder path does not. The second check shows that a slash already at the end of
  // the documents path is not doubled.
  EXPECT_EQ(UserFolderPath(docs, "key", "u1"), docs + "/key/u1/");
  EXPECT_EQ(AppFolderPath(docs + "/", "key"), docs + "/key");
}

TEST(StoreFolderTest, UserFoldersArePrivateAndStayUnderTheDocuments) {
  const std::string docs = testsupport::FreshDir("docs");
  const std::string folder = CreateUserFolder(docs, "key", "u1");
  ASSERT_EQ(folder, docs + "/key/u1/");
  // Both levels are checked because one call creates the application folder as well as the user
  // folder in it.
  for (const std::string& dir : {docs + "/key", docs + "/key/u1"}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    // The mask 0777 drops the file type bits that st_mode also holds, leaving the permissions.
    // 0700 gives access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // A link in place of a user folder must not lead outside.
  const std::string outside = testsupport::FreshDir("outside");
  // The link points to an existing directory, so a check that follows links would take it for a
  // user folder that is already there. The refusal shows as an empty path.
  ASSERT_EQ(symlink(outside.c_str(), (docs + "/key/intruder").c_str()), 0);
  EXPECT_EQ(CreateUserFolder(docs, "key", "intruder"), "");
}

// ------------------------------------------------------------ new databases

class NewStoreTest : public storetest::StoreTest {};

TEST_F(NewStoreTest, NewFolderGetsEveryTableTheIndexAndTheVersionRow) {
  RawDb raw(db_path());
  // Keyed by the name in sqlite_master, which lists tables and indexes side by side, so tlt_mi can
  // share the loop with the tables.
  std::map<std::string, std::string> want = {
      {"TLT_CONVERSATION", kConversation}, {"TLT_MESSAGE", kMessage}, {"TLT_SESSION", kSession},
      {"TLT_GROUP", kGroup},               {"TLT_MEMBER", kMember},   {"TLT_SYNC", kSync},
      {"TLT_USER", kUser},                 {"TLT_VERSION", kVersion}, {"tlt_mi", kIndex}};
  for (const auto& [name, sql] : want) {
    EXPECT_EQ(raw.Value("SELECT sql FROM sqlite_master WHERE name='" + name + "'"), WithoutSemicolon(sql)) << name;
  }
  auto version = raw.Rows("SELECT database_version,sdk_version,create_time FROM TLT_VERSION");
  ASSERT_EQ(version.size(), 1u);
  // Exactly one row is expected: the newest database version, the SDK version and the creation
  // time from the test clock. Rows returns column values as text, hence the to_string.
  EXPECT_EQ(version[0], (std::vector<std::string>{"1.2000", "2000", std::to_string(kNow)}));
}

// The lookup indexes: on a new file, and added to a file at the newest
// version that lacks them, by the start-up upgrade and by opening it.
TEST_F(NewStoreTest, LookupIndexesOnNewAndExistingNewestFiles) {
  // Counts by name, so "2" means both lookup indexes exist and "0" means neither does.
  const char* const kCount = "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN('tlt_muid','tlt_mst')";
  {
    RawDb raw(db_path());
    EXPECT_EQ(raw.Value(kCount), "2");
    EXPECT_EQ(raw.Value("SELECT sql FROM sqlite_master WHERE name='tlt_muid'"),
              "CREATE INDEX tlt_muid ON TLT_MESSAGE (extra_column5)");
  }
  // Each round starts from its own fresh folder and takes one of the two ways to bring the indexes
  // back, so neither can profit from the other's work.
  for (bool by_upgrade : {true, false}) {
    SCOPED_TRACE(by_upgrade ? "start-up upgrade" : "open");
    const std::string app = testsupport::FreshDir("app");
    const std::string folder = app + "/old/";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The first open creates a file at the newest version, which the test then strips of its two
    // indexes.
    ASSERT_TRUE(store().Open(folder, by_upgrade ? "old" : "old-open"));
    ASSERT_TRUE(store().Open(folder_, "me"));  // lets go of the file
    {
      RawDb raw(folder + "storage");
      // The version row stays at "1.2000", so the version number alone does not tell that
      // something is lacking; the indexes have to be restored even though no version step is due.
      ASSERT_TRUE(raw.Exec("DROP INDEX tlt_muid; DROP INDEX tlt_mst"));
      ASSERT_EQ(raw.Value(kCount), "0");
    }
    if (by_upgrade) {
      // Takes the folder above the user folders and finds "old" in it by itself, whereas the open
      // below names the user folder directly.
      CDatabase::UpgradeAll(app);
    } else {
      // The store was switched to folder_ in between, so this is a real open and not a repeat that
      // would return without touching the file.
      ASSERT_TRUE(store().Open(folder, "old-open"));
    }
    RawDb raw(folder + "storage");
    EXPECT_EQ(raw.Value(kCount), "2");
    // Adding the indexes does not change the version.
    EXPECT_EQ(raw.Value("SELECT database_version FROM TLT_VERSION"), "1.2000");
  }
}

// A message still being sent when its database was left can no longer finish, so a real open turns
// status 10 into 20. A repeated open by the same user must not do this, or it would fail messages
// that are still on their way.
TEST_F(NewStoreTest, SendingMessagesFailOnTheNextOpenButNotOnARepeatedOne) {
  const int64_t id = Send("peer", 1, 1000, 10);
  ASSERT_GT(id, 0);
  MessageRecord m;
  ASSERT_TRUE(store().Open(folder_, "me"));  // the same user: nothing happens
  ASSERT_TRUE(store().GetMessage(id, &m));
  EXPECT_EQ(m.sent_status, 10);

  const std::string other = testsupport::FreshDir("other") + "/";
  // Switching to another user closes the first database, which makes the later open of folder_ a
  // real one.
  ASSERT_TRUE(store().Open(other, "someone"));
  EXPECT_FALSE(store().GetMessage(id, &m)) << "the other user's database is open";
  ASSERT_TRUE(store().Open(folder_, "me"));
  ASSERT_TRUE(store().GetMessage(id, &m));
  EXPECT_EQ(m.sent_status, 20);
}

// The check for a repeated open must look at the folder as well as the user id. With the id alone,
// the second Open would return early and keep serving messages from the first folder.
TEST_F(NewStoreTest, TheSameUserInAnotherFolderOpensThatFoldersDatabase) {
  const int64_t id = Receive("peer", 1, 1000);
  ASSERT_GT(id, 0);
  const std::string other = testsupport::FreshDir("same-user") + "/";
  ASSERT_TRUE(store().Open(other, "me"));
  MessageRecord m;
  EXPECT_FALSE(store().GetMessage(id, &m)) << "the first folder's database is still open";
  RawDb raw(other + "storage");
  // Shows that the second folder received a database of its own with the tables in it, rather than
  // just a closed store.
  EXPECT_EQ(raw.Value("SELECT count(*) FROM sqlite_master WHERE name='TLT_MESSAGE'"), "1");
  ASSERT_TRUE(store().Open(folder_, "me"));
  EXPECT_TRUE(store().GetMessage(id, &m));
}

class StoreOpenTest : public testsupport::FreshCoreTest {};

TEST_F(StoreOpenTest, OperationsFailWithoutAnOpenDatabase) {
  CMessageStore& store = CMessageStore::Instance();
  // The checks below depend on starting with a closed store; since the store is one shared
  // instance, this is verified and not assumed.
  ASSERT_FALSE(store.IsOpen());
  // The id 0 reports that no database is open. On a file that opens but is not a database, the
  // same call gives -1, as the garbage case further down shows.
  EXPECT_EQ(store.SaveMessage("t", 1, "TL:TxtMsg", "s", "{}", nullptr, nullptr, 1, 30, 0, 0, 0, "", 0), 0);
  // The failure value is -1 because 0 is a valid count for a user with nothing unread.
  EXPECT_EQ(store.GetTotalUnreadCount(), -1);
  EXPECT_FALSE(store.Execute("SELECT 1"));
  EXPECT_FALSE(store.SetSyncTime(5));
  ConversationRecord c;
  EXPECT_FALSE(store.GetConversation("t", 1, &c));
  // A folder that cannot hold a file leaves the store closed.
  EXPECT_FALSE(store.Open(testsupport::FreshDir("x") + "/missing/", "u"));
  EXPECT_FALSE(store.IsOpen());
}

// Switching the store between users must act on its own connection only. Shutting down or
// reconfiguring SQLite for the whole process would break connections that other code holds, and
// this test keeps one busy to notice it.
TEST_F(StoreOpenTest, OtherDatabasesOfTheProcessKeepWorkingAcrossOpens) {
  // Another kit's database, open with a statement in flight.
  RawDb other(testsupport::FreshDir("kit") + "/kit.db");
  ASSERT_TRUE(other.Exec("CREATE TABLE t(v); INSERT INTO t VALUES(1),(2),(3);"));
  sqlite3_stmt* reading = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other.handle(), "SELECT v FROM t ORDER BY v", -1, &reading, nullptr), SQLITE_OK);
  // Stops on the first row and leaves the statement open across both store opens. The reads
  // afterwards must carry on from that point with 1 and then 2.
  ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);

  CMessageStore& store = CMessageStore::Instance();
  ASSERT_TRUE(store.Open(testsupport::FreshDir("a") + "/", "a"));
  ASSERT_TRUE(store.Open(testsupport::FreshDir("b") + "/", "b"));

  EXPECT_EQ(sqlite3_column_int(reading, 0), 1);
  EXPECT_EQ(sqlite3_step(reading), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(reading, 0), 2);
  // The statement is released before the connection goes out of scope, because SQLite does not
  // fully close a connection that still has open statements.
  sqlite3_finalize(reading);
  EXPECT_TRUE(other.Exec("INSERT INTO t VALUES(4)"));
  // Three rows from the start plus the one just inserted.
  EXPECT_EQ(other.Value("SELECT COUNT(*) FROM t"), "4");
  // SQLite stays in serialized mode for every connection.
  EXPECT_NE(sqlite3_db_mutex(other.handle()), nullptr);
}

// ------------------------------------------------------------ upgrades

// One stored user's file at some version, with rows in every table.
struct Fixture {
  // Shown in failure messages and, with its dots replaced, used as the name of the test instance.
  const char* name;
  const char* version;  // "" before versioning
  // Run in order on an empty file. The lookup and message indexes are in none of the lists, so the
  // upgrade has to create them whatever version it starts from.
  std::vector<const char*> creates;
  const char* object_column;  // object name column of the message table
  const char* sender_column;
  const char* user_type_column;
  const char* sync_column;
  // False when the session table has no category_id column, so the insert must omit both the
  // column and its value.
  bool session_has_type;
  bool conversation_has_time;
  // GoogleTest finds this by argument lookup and prints the name; without it, a failing parameter
  // would appear as raw bytes.
  friend void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }
};

// Other tests pick entries by position: kBroken uses 0 and 1, and later tests use 0 and 2, so new
// entries belong at the end. The last two entries have the same tables and differ only in the
// version, which isolates what the step to "1.1000" does to the rows.
const Fixture kFixtures[] = {
    {"unversioned", "", {kOldConversation, kOldMessage, kGroup1, kMember, kOldSession, kOldSync, kOldUser},
     "object_name", "sender_user_id", "buddy_category", "last_sync_time", false, false},
    {"1.0100", "1.0100", {kConversation1, kMessage1, kGroup1, kMember, kSession, kSync, kUser1, kVersion},
     "clazz_name", "sender_id", "category_id", "sync_time", true, false},
    {"1.0200", "1.0200", {kConversation2, kMessage1, kGroup1, kMember, kSession, kSync, kUser1, kVersion},
     "clazz_name", "sender_id", "category_id", "sync_time", true, true},
    {"1.0300", "1.0300", {kConversation, kMessage, kGroup, kMember, kSession, kSync, kUser, kVersion},
     "clazz_name", "sender_id", "category_id", "sync_time", true, true},
    {"1.1000", "1.1000", {kConversation, kMessage, kGroup, kMember, kSession, kSync, kUser, kVersion},
     "clazz_name", "sender_id", "category_id", "sync_time", true, true},
};

// Conversation last_time stored in the fixtures that have the column.
constexpr int64_t kOldLastTime = 1600000000000LL;

// Writes the same logical rows whatever the columns are called, so one set of expectations serves
// each version. It returns void because the ASSERT macros need that; a failed one leaves this
// helper but not the calling test.
void BuildFixture(const std::string& path, const Fixture& f) {
  RawDb raw(path);
  for (const char* sql : f.creates) ASSERT_TRUE(raw.Exec(sql)) << sql;
  const std::string msg = std::string("INSERT INTO TLT_MESSAGE(id,target_id,category_id,message_direction,") +
                          "read_status,receive_time,send_time," + f.object_column + ",content,send_status," +
                          f.sender_column + ",extra_content) VALUES";
  // The ids 5, 9 and 42 have gaps, so a copy that renumbered the rows would show. The
  // extra_content values are a text, an empty string and NULL, to check that the last two are kept
  // apart.
  ASSERT_TRUE(raw.Exec(msg + "(5,'peer',1,1,1,1000,1001,'TL:TxtMsg','{\"content\":\"a\"}',30,'peer','x')," +
                       "(9,'peer',1,0,1,2000,2001,'TL:ImgMsg','{\"content\":\"b\"}',30,'me','')," +
                       "(42,'g1',3,1,0,3000,3001,'TL:TxtMsg','{\"content\":\"c\"}',30,'peer2',NULL)"));
  // When the table has last_time, the column name and a value for each of the two rows are spliced
  // in together; otherwise the three pieces are empty and the statement still holds together.
  ASSERT_TRUE(raw.Exec(
      std::string("INSERT INTO TLT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top") +
      (f.conversation_has_time ? ",last_time" : "") + ") VALUES('peer',1,'Peer','draft',1" +
      (f.conversation_has_time ? "," + std::to_string(kOldLastTime) : "") + "),('g1',3,'G','',0" +
      (f.conversation_has_time ? "," + std::to_string(kOldLastTime) : "") + ")"));
  ASSERT_TRUE(raw.Exec(std::string("INSERT INTO TLT_USER(user_id,user_name,") + f.user_type_column +
                       ",portrait_url,update_time) VALUES('acc',"
                       "'Account',7,'http://p',77),('peer','Peer',1,'',0)"));
  ASSERT_TRUE(raw.Exec("INSERT INTO TLT_GROUP(group_id,category_id,group_name,member_count,admin_id,member_ids,"
                       "create_time) VALUES('d1',2,'D',2,'me','me\npeer',5)"));
  ASSERT_TRUE(raw.Exec("INSERT INTO TLT_MEMBER(user_id,group_id) VALUES('peer','d1')"));
  ASSERT_TRUE(raw.Exec(std::string("INSERT INTO TLT_SYNC(user_id,") + f.sync_column + ") VALUES('me',123456)"));
  // The session belongs to 'me', which is also the folder name the tests use, so a lookup by this
  // session id can be checked against that folder.
  ASSERT_TRUE(raw.Exec(std::string("INSERT INTO TLT_SESSION(target_id,") + (f.session_has_type ? "category_id," : "") +
                       "session_id,session_time) VALUES('me'," + (f.session_has_type ? "1," : "") +
                       "'0123456789abcdef0123456789abcdef',7)"));
  // An unversioned file has no TLT_VERSION table, so there is nothing to insert into.
  if (*f.version) {
    ASSERT_TRUE(raw.Exec(std::string("INSERT INTO TLT_VERSION VALUES('") + f.version + "','2000',0)"));
  }
}

// Column name, type, not-null flag, default and key position of every column.
std::vector<std::vector<std::string>> Columns(RawDb& raw, const std::string& table) {
  // Compares the columns and not the CREATE text, so an upgraded table may have reached its shape
  // by another route. The name notnull is quoted because it is an SQL keyword in SQLite.
  return raw.Rows("SELECT name,type,\"notnull\",dflt_value,pk FROM pragma_table_info('" + table + "')");
}

class StoreUpgradeTest : public ::testing::TestWithParam<Fixture> {
 protected:
  // The 999 extra milliseconds show that the time is cut down to whole seconds: rounding would
  // give kNow + 1000 and fail the last_time check.
  testsupport::VirtualTime time_{kNow + 999};  // the upgrade time in whole seconds is kNow
};

// Upgrades one fixture through the start-up path, then compares the file with a newly created
// store for its shape and with the values from BuildFixture for its content.
TEST_P(StoreUpgradeTest, ReachesTheNewestSchemaKeepingTheRows) {
  const Fixture& f = GetParam();
  const std::string app = testsupport::FreshDir("app");
  ASSERT_EQ(mkdir((app + "/me").c_str(), 0700), 0);
  BuildFixture(app + "/me/storage", f);

  CDatabase::UpgradeAll(app);

  RawDb raw(app + "/me/storage");
  EXPECT_EQ(raw.Value("SELECT database_version FROM TLT_VERSION"), "1.2000");
  // The version text is the table's primary key, so rows for two versions could stand side by
  // side. The count shows that the old one was replaced.
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_VERSION"), "1");
  EXPECT_EQ(raw.Value("SELECT sql FROM sqlite_master WHERE name='tlt_mi'"), kIndex);
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM sqlite_master WHERE name IN('tlt_muid','tlt_mst')"), "2");
  // No table used during the upgrade may be left behind. In LIKE the underscore matches any single
  // character, so this covers each name that ends in "back" after at least one other character.
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_back'"), "0");

  // Every table has the shape of a new database's.
  const std::string fresh_folder = testsupport::FreshDir("fresh") + "/";
  // The reference comes from the store itself, so a later schema change is followed here without
  // editing the list of columns.
  ASSERT_TRUE(CMessageStore::Instance().Open(fresh_folder, "fresh"));
  RawDb fresh(fresh_folder + "storage");
  for (const char* table : {"TLT_CONVERSATION", "TLT_MESSAGE", "TLT_SESSION", "TLT_GROUP", "TLT_MEMBER",
                            "TLT_SYNC", "TLT_USER", "TLT_VERSION"})
    EXPECT_EQ(Columns(raw, table), Columns(fresh, table)) << table;

  // Local ids and the message columns survive, whatever they were called.
  EXPECT_EQ(raw.Rows("SELECT id,target_id,category_id,message_direction,read_status,receive_time,send_time,"
                     "clazz_name,content,send_status,sender_id,IFNULL(extra_content,'-') FROM TLT_MESSAGE ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"5", "peer", "1", "1", "1", "1000", "1001", "TL:TxtMsg", "{\"content\":\"a\"}", "30", "peer", "x"},
                {"9", "peer", "1", "0", "1", "2000", "2001", "TL:ImgMsg", "{\"content\":\"b\"}", "30", "me", ""},
                {"42", "g1", "3", "1", "0", "3000", "3001", "TL:TxtMsg", "{\"content\":\"c\"}", "30", "peer2", "-"}}));
  // A new message continues after the largest id.
  ASSERT_TRUE(raw.Exec("INSERT INTO TLT_MESSAGE(target_id) VALUES('n')"));
  // The largest copied id is 42, so the next is 43. Had the copy given out new ids, the three rows
  // would have ended at 3.
  EXPECT_EQ(raw.Value("SELECT MAX(id) FROM TLT_MESSAGE"), "43");

  // The steps to "1.0200" and "1.0300" stamp every conversation with the
  // upgrade time; the step to "1.1000" forgets the token sessions.
  const bool restamped = std::string(f.version) < "1.0300";
  // Comparing as text works because the version strings have equal length, and the empty string
  // sorts first. Of the fixtures only "1.1000" keeps its session, while "1.0300" and "1.1000" keep
  // their last_time.
  const bool sessions_cleared = std::string(f.version) < "1.1000";
  // The "1.0200" fixture already has a stored last_time, yet kNow is expected there too, because
  // the step to "1.0300" stamps it again.
  const std::string last = std::to_string(restamped ? kNow : kOldLastTime);
  EXPECT_EQ(raw.Rows("SELECT target_id,category_id,conversation_title,draft_message,is_top,last_time FROM "
                     "TLT_CONVERSATION ORDER BY target_id"),
            (std::vector<std::vector<std::string>>{{"g1", "3", "G", "", "0", last},
                                                   {"peer", "1", "Peer", "draft", "1", last}}));
  EXPECT_EQ(raw.Rows("SELECT user_id,user_name,category_id,portrait_url,update_time FROM TLT_USER ORDER BY user_id"),
            (std::vector<std::vector<std::string>>{{"acc", "Account", "7", "http://p", "77"},
                                                   {"peer", "Peer", "1", "", "0"}}));
  EXPECT_EQ(raw.Rows("SELECT group_id,category_id,group_name,member_count,admin_id,member_ids FROM TLT_GROUP"),
            (std::vector<std::vector<std::string>>{{"d1", "2", "D", "2", "me", "me\npeer"}}));
  EXPECT_EQ(raw.Value("SELECT sync_time FROM TLT_SYNC WHERE user_id='me'"), "123456");
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_SESSION"), sessions_cleared ? "0" : "1");
  // The lookup returns the bare folder name and not a path. Once the sessions are cleared, the
  // digest that BuildFixture stored leads nowhere and the result is empty.
  EXPECT_EQ(CDatabase::FindUserFolder(app, "0123456789abcdef0123456789abcdef"), sessions_cleared ? "" : "me");
}

// GoogleTest accepts only letters, digits and underscores in these names, so "1.0100" becomes
// "1_0100".
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, StoreUpgradeTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

// A copy that fails takes its whole step back; the old rows stay readable.
struct BrokenCase {
  const char* name;
  // Points into kFixtures, so the entry's position there matters.
  const Fixture* fixture;
  const char* damage;             // run on the fixture before the upgrade
  // The last version whose step completed. Steps are kept or taken back one at a time, so a later
  // failure does not undo an earlier step.
  const char* version_after;      // "" when the file stays unversioned
  // Names only columns that exist both before and after the failed upgrade, since the same query
  // runs at both times and its results are compared.
  const char* messages_query;     // reads every message with the file's own columns
  friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};

// SQLite accepts NULL in a primary key column of this kind unless it is declared NOT NULL, so the
// first damage succeeds on the old table and fails only when the row is copied.
const BrokenCase kBroken[] = {
    // Before versioning the type column took NULL; the first step's table does not.
    {"unversioned_conversation_without_type", &kFixtures[0],
     "INSERT INTO TLT_CONVERSATION(target_id,category_id) VALUES('lost',NULL)", "",
     "SELECT id,object_name,sender_user_id,content FROM TLT_MESSAGE ORDER BY id"},
    // A message table that lost a column fails the copy of the "1.0300" step,
    // after the "1.0200" step went through.
    {"message_table_without_extra", &kFixtures[1],
     "ALTER TABLE TLT_MESSAGE DROP COLUMN extra_content", "1.0200",
     "SELECT id,clazz_name,sender_id,content FROM TLT_MESSAGE ORDER BY id"},
};

class StoreBrokenUpgradeTest : public ::testing::TestWithParam<BrokenCase> {
 protected:
  testsupport::VirtualTime time_{kNow};
};

TEST_P(StoreBrokenUpgradeTest, FailingCopyKeepsTheOldDataComplete) {
  const BrokenCase& c = GetParam();
  const std::string app = testsupport::FreshDir("app");
  ASSERT_EQ(mkdir((app + "/me").c_str(), 0700), 0);
  const std::string path = app + "/me/storage";
  BuildFixture(path, *c.fixture);
  {
    RawDb raw(path);
    // The block closes this connection before the upgrade opens the file.
    ASSERT_TRUE(raw.Exec(c.damage));
  }
  const char* const kTargets = "SELECT target_id FROM TLT_CONVERSATION ORDER BY target_id";
  std::vector<std::vector<std::string>> before, targets_before;
  {
    RawDb raw(path);
    before = raw.Rows(c.messages_query);
    targets_before = raw.Rows(kTargets);
  }
  // Guards the later comparison: a query that failed and returned nothing both before and after
  // would otherwise look like preserved data.
  ASSERT_EQ(before.size(), 3u);

  CDatabase db;
  ASSERT_TRUE(db.Open(path));
  // Calls Upgrade directly because its result matters here. It is false even when some steps went
  // through, as in the second case, which gets from "1.0100" to "1.0200".
  EXPECT_FALSE(db.Upgrade("1.2000"));
  db.Close();

  RawDb raw(path);
  EXPECT_EQ(raw.Rows(c.messages_query), before);
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_back'"), "0");
  // In the unversioned case this includes 'lost', the very row that stopped the copy.
  EXPECT_EQ(raw.Rows(kTargets), targets_before);
  if (*c.version_after) {
    EXPECT_EQ(raw.Value("SELECT database_version FROM TLT_VERSION"), c.version_after);
  } else {
    // The version table must be absent altogether, not just empty: creating it belongs to the step
    // that was taken back.
    EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM sqlite_master WHERE name='TLT_VERSION'"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Damaged, StoreBrokenUpgradeTest, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreUpgradeRecoveryTest, OpeningAnUnupgradedOldFileLeavesItForTheNextStart) {
  testsupport::VirtualTime time(kNow);
  const std::string app = testsupport::FreshDir("app");
  ASSERT_EQ(mkdir((app + "/me").c_str(), 0700), 0);
  const std::string path = app + "/me/storage";
  BuildFixture(path, kFixtures[0]);
  {
    RawDb raw(path);
    ASSERT_TRUE(raw.Exec("INSERT INTO TLT_CONVERSATION(target_id,category_id) VALUES('bad',NULL)"));
  }
  CDatabase::UpgradeAll(app);
  // The open succeeds although the upgrade did not. If it added a version row at this point, the
  // next start would take the old tables for the newest ones and skip their upgrade.
  ASSERT_TRUE(CMessageStore::Instance().Open(app + "/me/", "me"));
  {
    RawDb raw(path);
    EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM sqlite_master WHERE name='TLT_VERSION'"), "0")
        << "an old file must not be stamped as new";
    ASSERT_TRUE(raw.Exec("DELETE FROM TLT_CONVERSATION WHERE category_id IS NULL"));
  }
  // Once the bad row is gone, the next start upgrades it.
  CDatabase::UpgradeAll(app);
  RawDb raw(path);
  EXPECT_EQ(raw.Value("SELECT database_version FROM TLT_VERSION"), "1.2000");
  // The three fixture messages went through the failed attempt, the open and the second attempt.
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"), "3");
}

// No upgrade step starts from "1.5000", so Upgrade must report failure and change neither the
// tables nor the version row. The fixture underneath is a plain "1.0200" file, which would upgrade
// normally under its own number.
TEST(StoreUpgradeUnknownTest, UnknownVersionIsLeftUnchanged) {
  const std::string app = testsupport::FreshDir("app");
  ASSERT_EQ(mkdir((app + "/me").c_str(), 0700), 0);
  const std::string path = app + "/me/storage";
  BuildFixture(path, kFixtures[2]);
  {
    RawDb raw(path);
    ASSERT_TRUE(raw.Exec("UPDATE TLT_VERSION SET database_version='1.5000'"));
  }
  std::vector<std::vector<std::string>> schema_before;
  {
    RawDb raw(path);
    // Sorted by name so that the two snapshots can be compared row by row.
    schema_before = raw.Rows("SELECT name,sql FROM sqlite_master ORDER BY name");
  }
  CDatabase db;
  ASSERT_TRUE(db.Open(path));
  EXPECT_FALSE(db.Upgrade("1.2000"));
  db.Close();
  RawDb raw(path);
  EXPECT_EQ(raw.Rows("SELECT name,sql FROM sqlite_master ORDER BY name"), schema_before);
  EXPECT_EQ(raw.Value("SELECT database_version FROM TLT_VERSION"), "1.5000");
}

TEST(StoreUpgradeUnknownTest, FoldersWithoutAStoreAreIgnored) {
  const std::string app = testsupport::FreshDir("app");
  ASSERT_EQ(mkdir((app + "/empty").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((app + "/dirstore").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((app + "/dirstore/storage").c_str(), 0700), 0);  // not a file
  std::ofstream(app + "/loose-file") << "x";
  // A store that is not a database at all is left as it is.
  ASSERT_EQ(mkdir((app + "/garbage").c_str(), 0700), 0);
  // SQLite reads a file's header only when the first statement needs it, so a file like this can
  // be opened and fails later, not necessarily in Open.
  const std::string junk(3000, '\x5a');
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // UpgradeAll looks at them.
  std::ofstream(app + "/garbage/storage") << junk;
  CDatabase::UpgradeAll(app);
  EXPECT_NE(access((app + "/empty/storage").c_str(), F_OK), 0) << "no store is created where none was";
  // The lookup walks the same folders and must also get past the ones without a usable store.
  EXPECT_EQ(CDatabase::FindUserFolder(app, "0123456789abcdef0123456789abcdef"), "");
  std::ifstream in(app + "/garbage/storage");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
  // Opened as the store, it fails every operation without harm.
  CMessageStore& store = CMessageStore::Instance();
  // The result is left unchecked on purpose: what counts is how the operations behave afterwards.
  store.Open(app + "/garbage/", "garbage");
  EXPECT_EQ(store.GetTotalUnreadCount(), -1);
  // Here -1 and not 0, which separates a failed write from a store with no open database.
  EXPECT_EQ(store.SaveMessage("t", 1, "TL:TxtMsg", "s", "{}", nullptr, nullptr, 1, 30, 0, 5, 0, "", 0), -1);
}

// ------------------------------------------------------------ token lookup

TEST(StoreSessionTest, TokenDigestFindsTheFirstUserFolderThatHoldsIt) {
  testsupport::VirtualTime time(kNow);
  const std::string app = testsupport::FreshDir("app");
  const std::string digest = Md5Digest::Hex(std::string("token-1"));
  CMessageStore& store = CMessageStore::Instance();
  for (const char* user : {"u1", "u2", "u3"}) {
    const std::string folder = CreateUserFolder(app, "key", user);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(store.Open(folder, user));
    // u2 gets a store without a session, so the lookup has to pass over a valid database that does
    // not hold the digest.
    if (std::string(user) != "u2") {
      // Writes to whichever user's database is open at this moment, so it has to follow that
      // user's Open.
      ASSERT_TRUE(store.SaveSession(digest));
    }
  }
  std::vector<std::string> listed;
  // The order in which a directory lists its entries is not fixed, so the expected folder is
  // worked out from the same listing and not taken to be u1.
  ASSERT_TRUE(ListUserFolders(app + "/key", &listed));
  std::string first_holder;
  for (const auto& name : listed) {
    if (name != "u2") {
      first_holder = name;
      break;
    }
  }
  EXPECT_EQ(CDatabase::FindUserFolder(app + "/key", digest), first_holder);
  EXPECT_EQ(CDatabase::FindUserFolder(app + "/key", Md5Digest::Hex(std::string("other"))), "");
  // The digest is a value, never part of the query's text.
  EXPECT_EQ(CDatabase::FindUserFolder(app + "/key", "x' OR '1'='1"), "");

  RawDb raw(app + "/key/u3/storage");
  // SaveSession files the digest under the user the store was opened for, with category 1 and the
  // time of the test clock.
  EXPECT_EQ(raw.Rows("SELECT target_id,category_id,session_id,session_time FROM TLT_SESSION"),
            (std::vector<std::vector<std::string>>{{"u3", "1", digest, std::to_string(kNow)}}));
}

}  // namespace
}  // namespace Teluma
