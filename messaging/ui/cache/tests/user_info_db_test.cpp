// The cache database: its schema word for word, reads and writes through the
// helper, and a helper whose file cannot be made.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "messaging/ui/cache/user_info_db.h"
#include "testing/support/test_support.h"

namespace user_info_db_test {

// Returns the CREATE statements through a read-only connection of its own, so the check does not
// rely on the helper under test. A file that cannot be opened gives an empty list.
std::vector<std::string> Schema(const std::string& path) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // Filtering on tables leaves out the indexes SQLite adds for primary keys. Ordering by rowid
    // lists the tables as they were created, which the expected list relies on.
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  // SQLite usually hands back a handle even when opening fails, so it is closed on both paths.
  // Closing a null handle does nothing.
  sqlite3_close(db);
  return out;
}

// Returns the first column of the first row, so it can read a stored number as well as a count.
// The result is -1 if the query fails or has no row, which keeps an error apart from a real zero.
int64_t Count(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

std::shared_ptr<TLUserInfo> User(TLText id, TLText name, TLText portrait) {
  return std::make_shared<TLUserInfo>(std::move(id), std::move(name), std::move(portrait));
}

// The helper is built twice on one path. The first block ends its life before the second opens the
// file, so the later checks read what was really kept on disk.
TEST(UserInfoDB, CreatesTheSchemaWordForWordAndKeepsRowsOnReopen) {
  const std::string path = testsupport::FreshDir("db") + "/IMKitUserInfoCache";
  {
    TLUserInfoCacheDBHelper db(path);
    ASSERT_TRUE(db.hasWorkingDB());
    // The record says x and the argument says u1 on purpose, so the read after reopening shows
    // which of the two became the key.
    db.replaceUserInfoFromDB(*User(std::string("x"), std::string("X"), {}), std::string("u1"));
  }
  // SQLite keeps the text of a CREATE statement, so even a changed space fails here. Comparing
  // whole lists also fixes the number of tables and their order.
  EXPECT_EQ(Schema(path),
            (std::vector<std::string>{
                "CREATE TABLE VERSION(version INTEGER PRIMARY KEY)",
                "CREATE TABLE USER_INFO(user_id TEXT PRIMARY KEY, name TEXT, portrait_uri TEXT)",
                "CREATE TABLE CONVERSATION_USER_INFO(conversation_type INTEGER, target_id TEXT, user_id TEXT, name "
                "TEXT, portrait_uri TEXT, PRIMARY KEY(conversation_type, target_id, user_id))",
                "CREATE TABLE CONVERSATION_INFO(conversation_type INTEGER, target_id TEXT, name TEXT, portrait_uri "
                "TEXT, PRIMARY KEY(conversation_type, target_id))"}));
  TLUserInfoCacheDBHelper again(path);
  // One row after the second opening shows that reopening does not insert the version again.
  EXPECT_EQ(Count(path, "SELECT COUNT(*) FROM VERSION"), 1);
  EXPECT_EQ(Count(path, "SELECT version FROM VERSION"), 1);
  // The key comes from the argument, not the record.
  auto u = again.selectUserInfoFromDB(std::string("u1"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->userId, std::string("u1"));
  EXPECT_EQ(u->storedName(), std::string("X"));
}

// The row counts build on each other from block to block, so a row added early in the test changes
// the sizes expected further down.
TEST(UserInfoDB, ReadsAndWritesEachTable) {
  const std::string path = testsupport::FreshDir("db") + "/IMKitUserInfoCache";
  TLUserInfoCacheDBHelper db(path);

  // The expected values are those read back from the table, which can differ from the record: a
  // record b without a name comes back with the stored name user<b>.
  struct Case {
    const char* what;
    std::shared_ptr<TLUserInfo> record;
    TLText name;     // stored
    TLText portrait;  // stored
  };
  const std::vector<Case> cases = {
      {"nil portrait reads back nil", User(std::string("a"), std::string("A"), {}), std::string("A"), {}},
      {"no name stores the reported one", User(std::string("b"), {}, std::string("p")), std::string("user<b>"),
       std::string("p")},
      {"injection text is only data", User(std::string("c"), std::string("'); DROP TABLE USER_INFO;--"), {}),
       std::string("'); DROP TABLE USER_INFO;--"), {}},
  };
  for (const auto& c : cases) {
    db.replaceUserInfoFromDB(*c.record, c.record->userId);
    auto got = db.selectUserInfoFromDB(c.record->userId);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->storedName(), c.name) << c.what;
    EXPECT_EQ(got->portraitUri, c.portrait) << c.what;
  }
  // Writing a key twice keeps one row with the second values.
  db.replaceUserInfoFromDB(*User({}, std::string("A2"), std::string("p2")), std::string("a"));
  // The keys are still a, b and c, so the second write of a replaced its row. Deleting a below
  // leaves two.
  EXPECT_EQ(db.selectAllUserInfoFromDB()->size(), 3u);
  EXPECT_EQ(db.selectUserInfoFromDB(std::string("a"))->portraitUri, std::string("p2"));
  EXPECT_FALSE(db.selectUserInfoFromDB(std::string("zz")));
  db.deleteUserInfoFromDB(std::string("a"));
  EXPECT_EQ(db.selectAllUserInfoFromDB()->size(), 2u);

  // Members of two groups come back as plain records.
  db.replaceUserInfoFromDB(*User({}, std::string("M1"), {}), std::string("m1"), 3, std::string("g1"));
  db.replaceUserInfoFromDB(*User({}, std::string("M2"), {}), std::string("m2"), 3, std::string("g2"));
  EXPECT_EQ(db.selectAllConversationUserInfoFromDB()->size(), 2u);
  EXPECT_EQ(db.selectUserInfoFromDB(std::string("m1"), 3, std::string("g1"))->storedName(), std::string("M1"));
  // The target id is part of the key, so m1 in g1 is not found under g2 although the user and the
  // type match.
  EXPECT_FALSE(db.selectUserInfoFromDB(std::string("m1"), 3, std::string("g2")));
  db.deleteConversationUserInfoFromDB(std::string("m1"), 3, std::string("g1"));
  EXPECT_EQ(db.selectAllConversationUserInfoFromDB()->size(), 1u);

  // The record has type 0 and no target, while the arguments say 3 and g1. The comparison below
  // passes only if the arguments were stored and read back.
  db.replaceConversationInfoFromDB(TLConversationInfo({}, 0, std::string("G"), std::string("gp")), 3,
                                   std::string("g1"));
  auto g = db.selectConversationInfoFromDB(3, std::string("g1"));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->isEqual(TLConversationInfo(std::string("g1"), 3, std::string("G"), std::string("gp"))));
  EXPECT_EQ(db.selectAllConversationInfoFromDB()->size(), 1u);

  db.deleteAllUserInfoFromDB();
  EXPECT_TRUE(db.selectAllUserInfoFromDB()->empty());
  // Clearing the plain users must not touch members: m1 was deleted above, and m2 of g2 remains.
  EXPECT_EQ(db.selectAllConversationUserInfoFromDB()->size(), 1u);
  db.deleteAllConversationUserInfoFromDB();
  db.deleteConversationInfoFromDB(3, std::string("g1"));
  EXPECT_TRUE(db.selectAllConversationUserInfoFromDB()->empty());
  EXPECT_TRUE(db.selectAllConversationInfoFromDB()->empty());
  db.closeDBIfNeed();
  EXPECT_FALSE(db.hasWorkingDB());
  // A closed helper returns a null list, whereas an empty table returns an empty list. Callers can
  // tell the two apart but must check for null before using the result.
  EXPECT_FALSE(db.selectAllUserInfoFromDB());
}

// SQLite can create a file but not its parent folder, so opening fails. Writes then do nothing and
// reads return null, and the last check makes sure the helper did not create the folder.
TEST(UserInfoDB, AHelperOnAMissingFolderStaysInert) {
  const std::string dir = testsupport::FreshDir("db") + "/missing";
  TLUserInfoCacheDBHelper db(dir + "/IMKitUserInfoCache");
  EXPECT_FALSE(db.hasWorkingDB());
  db.replaceUserInfoFromDB(*User(std::string("a"), std::string("A"), {}), std::string("a"));
  EXPECT_FALSE(db.selectUserInfoFromDB(std::string("a")));
  EXPECT_FALSE(db.selectAllUserInfoFromDB());
  EXPECT_FALSE(db.selectAllConversationInfoFromDB());
  EXPECT_FALSE(db.selectConversationInfoFromDB(3, std::string("g")));
  EXPECT_EQ(access(dir.c_str(), F_OK), -1);
}

TEST(ConversationInfo, KeysEqualityAndGroups) {
  // The key is the type, three semicolons and the target id, so 3 and g01 give 3;;;g01. Without a
  // target there is no key.
  EXPECT_EQ(TLConversationInfo::getConversationGUID(3, std::string("g01")), std::string("3;;;g01"));
  EXPECT_FALSE(TLConversationInfo::getConversationGUID(3, std::nullopt));
  TLConversationInfo none({}, 3, std::string("n"), {});
  // A record without a target id is not equal even to itself, so isEqual() cannot be used as an
  // identity test for such records.
  EXPECT_FALSE(none.isEqual(none));
  TLConversationInfo a(std::string("g"), 3, std::string("n"), {});
  EXPECT_TRUE(a.isEqual(TLConversationInfo(std::string("g"), 3, std::string("n"), {})));
  // An absent portrait and an empty one count as different values.
  EXPECT_FALSE(a.isEqual(TLConversationInfo(std::string("g"), 3, std::string("n"), std::string(""))));
  EXPECT_FALSE(a.isEqual(TLConversationInfo(std::string("g"), 1, std::string("n"), {})));
  EXPECT_FALSE(TLConversationInfo(std::string("u"), 1, std::string("n"), {}).translateToGroupInfo());
  auto group = a.translateToGroupInfo();
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->isEqual(TLGroup(std::string("g"), std::string("n"), {})));
  // Equality includes the type, so this round trip holds only if building from a group sets type 3
  // again.
  auto back = TLConversationInfo::initWithGroupInfo(*group);
  EXPECT_TRUE(back->isEqual(a));
}

}  // namespace user_info_db_test
