/*
 * Runs CVDatabase, CVStatement and CVResultSet against a real SQLite file. The fixture gives each
 * case a fresh folder and an empty table kv. Work flows from an open connection to a compiled
 * statement, through bound values, to ExecUpdate or ExecQuery, and a result set reads its rows
 * through the statement that filled it. Clean-up therefore runs the other way: result set,
 * statement, connection.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "mapkit/vi/com/util/VDatabase.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/tests/text_helpers.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using vitest::FromUtf8;
using vitest::ToUtf8;
const auto& U = vitest::FromUtf8;

namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = U(testsupport::FreshDir("db") + "/store.db");
    ASSERT_EQ(db_.Open(path_), SQLITE_OK);
    Exec("CREATE TABLE kv (k TEXT PRIMARY KEY, n INTEGER, d REAL, b BLOB)");
  }

  // ExecUpdate gives 1 on success, not an SQLite code. A failed ASSERT leaves only this helper,
  // and the calling test goes on.
  void Exec(const std::string& sql) {
    CVStatement st;
    ASSERT_EQ(db_.CompileStatement(U(sql), st), SQLITE_OK) << sql;
    ASSERT_EQ(st.ExecUpdate(), 1) << sql;
  }

  void Insert(const std::string& key, int n) {
    CVStatement st;
    ASSERT_EQ(db_.CompileStatement(U("INSERT INTO kv (k, n) VALUES (?, ?)"), st), SQLITE_OK);
    ASSERT_EQ(st.BindString(1, U(key)), SQLITE_OK);
    ASSERT_EQ(st.BindInt(2, n), SQLITE_OK);
    ASSERT_EQ(st.ExecUpdate(), 1);
  }

  // Returns a value, so it can only use EXPECT; ASSERT needs a void function. Locals are destroyed
  // in reverse order, so rs goes before the statement it reads from.
  int Count(CVDatabase& db) {
    CVStatement st;
    EXPECT_EQ(db.CompileStatement(U("SELECT count(*) FROM kv"), st), SQLITE_OK);
    CVResultSet rs;
    st.ExecQuery(rs);
    EXPECT_EQ(rs.Next(), 1);
    return rs.GetIntValue(0);
  }

  CVString path_;
  CVDatabase db_;
};

TEST_F(DatabaseTest, OpenCloseAndFinalizeCodes) {
  sqlite3* first = db_.m_hDb;
  // This path could not be opened, so the 0, which is also SQLITE_OK, shows that it was not tried.
  EXPECT_EQ(db_.Open(U("/nonexistent/other.db")), 0);  // already open: nothing changes
  EXPECT_EQ(db_.m_hDb, first);
  EXPECT_EQ(db_.Close(), SQLITE_OK);
  EXPECT_EQ(db_.m_hDb, nullptr);
  EXPECT_EQ(db_.Close(), 1001);
  CVStatement st;
  EXPECT_EQ(st.Finalize(), 1002);
  EXPECT_TRUE(CVDatabase::IsThreadSafe());
}

TEST_F(DatabaseTest, EmptySqlPreparesNothing) {
  CVStatement st;
  // SQLite accepts text without a statement and hands back a null handle, so SQLITE_OK here does
  // not mean there is something to run.
  EXPECT_EQ(db_.CompileStatement(CVString(), st), SQLITE_OK);
  EXPECT_EQ(st.m_hStmt, nullptr);
  EXPECT_EQ(st.ExecUpdate(), 0);
  CVStatement broken;
  EXPECT_NE(db_.CompileStatement(U("SELEC nonsense"), broken), SQLITE_OK);
  EXPECT_EQ(broken.m_hStmt, nullptr);
  CVResultSet rs;
  broken.ExecQuery(rs);
  EXPECT_EQ(rs.m_pStatement, nullptr);
}

TEST_F(DatabaseTest, WritesAndReadsEveryKind) {
  CVStatement st;
  ASSERT_EQ(db_.CompileStatement(U("INSERT INTO kv VALUES (?, ?, ?, ?)"), st), SQLITE_OK);
  // Zero bytes at both ends show that the given length counts, not a terminator.
  const unsigned char blob[] = {0, 1, 2, 0xFF, 0};
  ASSERT_EQ(st.BindString(1, U("地图")), SQLITE_OK);
  ASSERT_EQ(st.BindInt(2, -42), SQLITE_OK);
  ASSERT_EQ(st.BindDouble(3, 2.5), SQLITE_OK);
  ASSERT_EQ(st.BindBlob(4, blob, sizeof(blob)), SQLITE_OK);
  ASSERT_EQ(st.ExecUpdate(), 1);
  // Reused after the reset: a string without a buffer and a null blob bind NULL.
  CVString emptied("x");
  emptied.Empty();
  // SQLite keeps bindings across a reset, so all four parameters are bound again to keep the first
  // row's values out.
  ASSERT_EQ(st.BindString(1, U("second")), SQLITE_OK);
  ASSERT_EQ(st.BindNull(2), SQLITE_OK);
  ASSERT_EQ(st.BindString(3, emptied), SQLITE_OK);
  ASSERT_EQ(st.BindBlob(4, nullptr, 3), SQLITE_OK);
  ASSERT_EQ(st.ExecUpdate(), 1);
  // A constraint failure gives 0.
  ASSERT_EQ(st.BindString(1, U("second")), SQLITE_OK);
  EXPECT_EQ(st.ExecUpdate(), 0);
  st.Finalize();

  CVStatement q;
  // The IS NULL columns tell a stored NULL from a 0 or an empty value. Columns count from 0, while
  // bound parameters count from 1.
  ASSERT_EQ(db_.CompileStatement(U("SELECT k, n, d, b, d IS NULL, b IS NULL FROM kv ORDER BY rowid"), q), SQLITE_OK);
  CVResultSet rs;
  q.ExecQuery(rs);
  ASSERT_EQ(rs.GetRowCount(), 2);
  EXPECT_EQ(rs.GetColumnCount(), 6);
  ASSERT_EQ(rs.Next(), 1);
  CVString text;
  rs.GetStringValue(0, text);
  EXPECT_EQ(ToUtf8(text), "地图");
  EXPECT_EQ(rs.GetIntValue(1), -42);
  EXPECT_DOUBLE_EQ(rs.GetDoubleValue(2), 2.5);
  // len holds the capacity on the way in and the blob size on the way out. A null buffer asks for
  // the size alone, and a buffer that is too small is left untouched.
  int len = 0;
  rs.GetBlobValue(3, nullptr, &len);
  EXPECT_EQ(len, 5);
  unsigned char small[2] = {9, 9};
  len = 2;
  rs.GetBlobValue(3, small, &len);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(small[0], 9);  // too small: only the size
  unsigned char big[16] = {0};
  len = 16;
  rs.GetBlobValue(3, big, &len);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(0, std::memcmp(big, blob, 5));

  ASSERT_EQ(rs.Next(), 1);
  EXPECT_EQ(rs.GetIntValue(4), 1);
  EXPECT_EQ(rs.GetIntValue(5), 1);
  text = "stale";
  rs.GetStringValue(2, text);
  EXPECT_TRUE(text.IsEmpty());  // NULL reads as the empty string
  EXPECT_EQ(rs.Next(), 0);
}

TEST_F(DatabaseTest, RowCountsAndDetachedResults) {
  // A query without rows leaves the result set detached. Numbers then read as 0, but strings and
  // blob lengths keep the caller's old value, unlike a NULL column, which empties the string.
  CVStatement none;
  ASSERT_EQ(db_.CompileStatement(U("SELECT k FROM kv"), none), SQLITE_OK);
  CVResultSet empty;
  none.ExecQuery(empty);
  EXPECT_EQ(empty.m_pStatement, nullptr);
  EXPECT_EQ(empty.GetRowCount(), 0);
  EXPECT_EQ(empty.Next(), 0);
  EXPECT_EQ(empty.GetColumnCount(), 0);
  EXPECT_EQ(empty.GetIntValue(0), 0);
  CVString untouched("keep");
  empty.GetStringValue(0, untouched);
  EXPECT_EQ(ToUtf8(untouched), "keep");
  int len = 7;
  empty.GetBlobValue(0, nullptr, &len);
  EXPECT_EQ(len, 7);

  Insert("a", 1);
  Insert("b", 2);
  Insert("c", 3);
  CVStatement q;
  ASSERT_EQ(db_.CompileStatement(U("SELECT n FROM kv ORDER BY n"), q), SQLITE_OK);
  CVResultSet rs;
  q.ExecQuery(rs);
  ASSERT_EQ(rs.GetRowCount(), 3);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(rs.Next(), 1);
    EXPECT_EQ(rs.GetIntValue(0), i);
  }
  EXPECT_EQ(rs.Next(), 0);
  rs.Close();
  EXPECT_EQ(rs.Next(), 0);
}

TEST_F(DatabaseTest, TransactionsCommitAndRollBack) {
  ASSERT_EQ(db_.BeginTransaction(), SQLITE_OK);
  Insert("gone", 1);
  EXPECT_EQ(Count(db_), 1);
  ASSERT_EQ(db_.RollbackTransaction(), SQLITE_OK);
  EXPECT_EQ(Count(db_), 0);

  ASSERT_EQ(db_.BeginTransaction(), SQLITE_OK);
  for (int i = 0; i < 50; ++i) Insert("k" + std::to_string(i), i);
  // A second connection does not see uncommitted rows.
  CVDatabase other;
  ASSERT_EQ(other.Open(path_), SQLITE_OK);
  // Count ends its read before it returns. In SQLite's rollback journal mode, a read still open on
  // this connection would make the commit below fail as busy.
  EXPECT_EQ(Count(other), 0);
  ASSERT_EQ(db_.CommitTransaction(), SQLITE_OK);
  EXPECT_EQ(Count(other), 50);
  EXPECT_EQ(db_.CommitTransaction(), SQLITE_ERROR);  // none open

  // Committed rows survive closing and opening again.
  ASSERT_EQ(db_.Close(), SQLITE_OK);
  CVDatabase again;
  ASSERT_EQ(again.Open(path_), SQLITE_OK);
  EXPECT_EQ(Count(again), 50);
}

TEST_F(DatabaseTest, TableAndColumnChecksBindTheirNames) {
  Exec("CREATE TABLE \"it's\" (\"wei'rd\" INTEGER, plain TEXT)");
  // Names are compared as values: pasted into the SQL text, "it's" would end the string early and
  // "x' or '1'='1" would change the condition.
  const struct {
    const char* table;
    bool exists;
  } tables[] = {{"kv", true},
                {"KV2", false},
                {"it's", true},
                {"no'such", false},
                {"x' or '1'='1", false},
                {"kv' --", false},
                {"", false}};
  for (const auto& t : tables) EXPECT_EQ(db_.IsTableExist(U(t.table)), t.exists) << t.table;

  // "K" is not found although SQLite ignores case in column names, so callers must pass the exact
  // spelling.
  const struct {
    const char* table;
    const char* column;
    bool exists;
  } columns[] = {{"kv", "k", true},        {"kv", "b", true},       {"kv", "K", false},
                 {"kv", "missing", false}, {"it's", "wei'rd", true}, {"it's", "plain", true},
                 {"nosuch", "k", false},   {"kv') --", "k", false}};
  for (const auto& c : columns) EXPECT_EQ(db_.IsColumnExist(U(c.table), U(c.column)), c.exists) << c.table << "." << c.column;
  // The checks leave the database usable and unchanged.
  EXPECT_EQ(Count(db_), 0);
}

TEST_F(DatabaseTest, CloseWithAnOpenStatementReportsBusyWithoutLeaking) {
  CVStatement st;
  ASSERT_EQ(db_.CompileStatement(U("SELECT 1"), st), SQLITE_OK);
  // Busy is reported, yet the handle is dropped, so calling Close again is no way to retry.
  EXPECT_EQ(db_.Close(), SQLITE_BUSY);
  EXPECT_EQ(db_.m_hDb, nullptr);
  // The statement still works until it is finalized; then the connection goes
  // (the leak checker would report it otherwise).
  CVResultSet rs;
  st.ExecQuery(rs);
  ASSERT_EQ(rs.Next(), 1);
  EXPECT_EQ(rs.GetIntValue(0), 1);
  rs.Close();
  EXPECT_EQ(st.Finalize(), SQLITE_OK);
}

}  // namespace
