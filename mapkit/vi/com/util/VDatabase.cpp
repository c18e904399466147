/*
 * Wraps an SQLite connection, its prepared statements and their rows in small classes that release
 * their handles when destroyed. CVDatabase compiles SQL into a CVStatement, which is bound and
 * then run with ExecUpdate or ExecQuery. ExecQuery lends the statement to a CVResultSet; both then
 * move the same SQLite cursor, so the statement has to outlive the result set and must not be run
 * again while rows are being read.
 */
#include "mapkit/vi/com/util/VDatabase.h"

#include <sqlite3.h>

#include <cstring>

namespace _zenmo_vi {
namespace {

const unsigned short kNoText[] = {0};

const unsigned short* Units(const CVString& s) { return s.GetString() ? s.GetString() : kNoText; }

int Exec(sqlite3* db, const char* sql) {
  if (!db) return SQLITE_MISUSE;
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace

CVStatement::~CVStatement() { Finalize(); }

int CVStatement::Finalize() {
  if (!m_hStmt) return kNoStatement;
  const int rc = sqlite3_finalize(m_hStmt);
  // Cleared whatever the code says: SQLite frees the statement even when finalize reports an error
  // from an earlier step.
  m_hStmt = nullptr;
  return rc;
}

int CVStatement::BindNull(int index) { return sqlite3_bind_null(m_hStmt, index); }

int CVStatement::BindString(int index, const CVString& value) {
  if (!value.GetString()) return sqlite3_bind_null(m_hStmt, index);
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so value may go away before the
  // statement runs. Parameter indexes start at 1.
  return sqlite3_bind_text16(m_hStmt, index, value.GetString(), -1, SQLITE_TRANSIENT);
}

int CVStatement::BindInt(int index, int value) { return sqlite3_bind_int(m_hStmt, index, value); }

int CVStatement::BindDouble(int index, double value) { return sqlite3_bind_double(m_hStmt, index, value); }

int CVStatement::BindBlob(int index, const void* data, int bytes) {
  if (!data) return sqlite3_bind_null(m_hStmt, index);
  return sqlite3_bind_blob(m_hStmt, index, data, bytes, SQLITE_TRANSIENT);
}

int CVStatement::ExecUpdate() {
  if (sqlite3_step(m_hStmt) != SQLITE_DONE) return 0;
  // Readies the statement for another run. Bindings survive a reset, so only the values that
  // change need binding again.
  sqlite3_reset(m_hStmt);
  return 1;
}

void CVStatement::ExecQuery(CVResultSet& result) {
  if (sqlite3_step(m_hStmt) != SQLITE_ROW) return;
  // The first step only finds out whether there is a row; the rewind lets the first Next deliver
  // it. Without a row the result set is not attached.
  sqlite3_reset(m_hStmt);
  result.m_pStatement = this;
}

CVResultSet::~CVResultSet() { Close(); }

void CVResultSet::Close() {
  // Only rewinds: the statement still belongs to its CVStatement, which finalizes it.
  if (m_pStatement) sqlite3_reset(m_pStatement->m_hStmt);
  m_pStatement = nullptr;
}

int CVResultSet::Next() {
  if (!m_pStatement) return 0;
  const int rc = sqlite3_step(m_pStatement->m_hStmt);
  if (rc == SQLITE_ROW) return 1;
  if (rc == SQLITE_DONE) sqlite3_reset(m_pStatement->m_hStmt);
  return 0;
}

int CVResultSet::GetRowCount() {
  if (!m_pStatement) return 0;
  // Counts by stepping through the rows and then rewinds, so the current position is lost. Call it
  // before reading, as IsColumnExist does.
  int rows = 0;
  while (Next()) ++rows;
  sqlite3_reset(m_pStatement->m_hStmt);
  return rows;
}

int CVResultSet::GetColumnCount() { return m_pStatement ? sqlite3_column_count(m_pStatement->m_hStmt) : 0; }

int CVResultSet::GetIntValue(int column) {
  return m_pStatement ? sqlite3_column_int(m_pStatement->m_hStmt, column) : 0;
}

double CVResultSet::GetDoubleValue(int column) {
  return m_pStatement ? sqlite3_column_double(m_pStatement->m_hStmt, column) : 0.0;
}

void CVResultSet::GetStringValue(int column, CVString& out) {
  if (!m_pStatement) return;
  const void* text = sqlite3_column_text16(m_pStatement->m_hStmt, column);
  if (text) out = static_cast<const unsigned short*>(text);
  else out.Empty();
}

void CVResultSet::GetBlobValue(int column, void* buffer, int* len) {
  // On entry len is the buffer's capacity, on return the blob's size. A 100 byte blob with a
  // capacity of 40 copies nothing and reports 100, so a null buffer serves to ask for the size.
  if (!m_pStatement || !len) return;
  const void* data = sqlite3_column_blob(m_pStatement->m_hStmt, column);
  const int size = sqlite3_column_bytes(m_pStatement->m_hStmt, column);
  if (buffer && *len >= size && size > 0) std::memcpy(buffer, data, static_cast<size_t>(size));
  *len = size;
}

CVDatabase::~CVDatabase() { Close(); }

int CVDatabase::Open(const CVString& path) {
  if (m_hDb) return 0;
  return sqlite3_open16(Units(path), &m_hDb);
}

int CVDatabase::Close() {
  if (!m_hDb) return kNotOpen;
  const int rc = sqlite3_close(m_hDb);
  // Statements still open keep the connection busy: it closes itself once
  // they are finalized instead of leaking, and the busy code goes back.
  if (rc != SQLITE_OK) sqlite3_close_v2(m_hDb);
  m_hDb = nullptr;
  return rc;
}

int CVDatabase::CompileStatement(const CVString& sql, CVStatement& statement) {
  if (sql.IsEmpty()) return SQLITE_OK;
  if (!m_hDb) return SQLITE_MISUSE;
  // The statement's handle is overwritten, so pass one that holds none or finalize it first.
  return sqlite3_prepare16_v2(m_hDb, sql.GetString(), -1, &statement.m_hStmt, nullptr);
}

int CVDatabase::BeginTransaction() { return Exec(m_hDb, "begin transaction"); }
int CVDatabase::CommitTransaction() { return Exec(m_hDb, "commit transaction"); }
int CVDatabase::RollbackTransaction() { return Exec(m_hDb, "rollback transaction"); }

bool CVDatabase::IsTableExist(const CVString& table) {
  // The name is bound, never spliced into the SQL.
  CVStatement statement;
  if (CompileStatement(CVString("select [sql] from sqlite_master where [type] = 'table' and name = ?"),
                       statement) != SQLITE_OK) {
    return false;
  }
  statement.BindString(1, table);
  // Declared after the statement and so destroyed before it: closing the rows resets a statement
  // that still exists.
  CVResultSet rows;
  statement.ExecQuery(rows);
  return rows.GetRowCount() > 0;
}

bool CVDatabase::IsColumnExist(const CVString& table, const CVString& column) {
  CVStatement statement;
  if (CompileStatement(CVString("select name from pragma_table_info(?)"), statement) != SQLITE_OK) return false;
  statement.BindString(1, table);
  CVResultSet rows;
  statement.ExecQuery(rows);
  if (rows.GetRowCount() <= 0) return false;
  while (rows.Next()) {
    CVString name;
    rows.GetStringValue(0, name);
    if (name == column) return true;
  }
  return false;
}

// Tells how the SQLite library was built, not how this connection was opened.
bool CVDatabase::IsThreadSafe() { return sqlite3_threadsafe() != 0; }

}  // namespace _zenmo_vi
