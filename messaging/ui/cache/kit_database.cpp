/*
 * Wraps a SQLite connection and its prepared statements. Updates and queries both go through
 * Prepare, which compiles the SQL and binds the arguments; an update then steps the statement once
 * and finalizes it, while a query passes it to a DBResultSet that owns it until destroyed. Nothing
 * can be prepared before open() succeeds, and a failure to open or prepare shows as false or null.
 */
#include "messaging/ui/cache/kit_database.h"

#include <sqlite3.h>

#include "messaging/core/store_sql.h"

namespace tlkit {

DBResultSet::~DBResultSet() { sqlite3_finalize(stmt_); }

bool DBResultSet::next() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }

int DBResultSet::ColumnIndex(const std::string& column) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    if (name && column == name) return i;
  }
  return -1;
}

int64_t DBResultSet::intForColumn(const std::string& column) const {
  const int i = ColumnIndex(column);
  return i < 0 ? 0 : sqlite3_column_int64(stmt_, i);
}

std::optional<std::string> DBResultSet::stringForColumn(const std::string& column) const {
  const int i = ColumnIndex(column);
  if (i < 0 || sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(stmt_, i);
  if (!text) return std::nullopt;
  // The byte count is read after the text, since fetching the text may convert the value; with it,
  // embedded zero bytes survive.
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, i));
}

Database::Database(std::string path) : path_(std::move(path)) {}

Database::~Database() { close(); }

bool Database::open() {
  if (db_) return true;
  Teluma::store::ConfigureSqliteOnce();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    sqlite3_close(db);
    return false;
  }
  // The write and the read connection share the file.
  sqlite3_busy_timeout(db, 5000);
  db_ = db;
  return true;
}

void Database::close() {
  if (!db_) return;
  // close_v2 lets a result set outlive the connection: SQLite frees it once the last statement is
  // finalized.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

sqlite3_stmt* Database::Prepare(const std::string& sql, const DBArgs& args) {
  if (!db_) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK || !stmt)
    return nullptr;
  // One argument per "?": two marks with one argument give null rather than a mark left NULL.
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(args.size())) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // SQLite counts parameters from 1, so args[0] goes to 1. SQLITE_TRANSIENT makes it copy text,
    // as a query is stepped after args may be gone.
    const int at = static_cast<int>(i) + 1;
    if (const auto* v = std::get_if<int64_t>(&args[i]))
      sqlite3_bind_int64(stmt, at, *v);
    else if (const auto* t = std::get_if<std::string>(&args[i]))
      sqlite3_bind_text(stmt, at, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(stmt, at);
  }
  return stmt;
}

bool Database::executeUpdate(const std::string& sql, const DBArgs& args) {
  sqlite3_stmt* stmt = Prepare(sql, args);
  if (!stmt) return false;
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

std::unique_ptr<DBResultSet> Database::executeQuery(const std::string& sql, const DBArgs& args) {
  sqlite3_stmt* stmt = Prepare(sql, args);
  if (!stmt) return nullptr;
  return std::unique_ptr<DBResultSet>(new DBResultSet(stmt));
}

}  // namespace tlkit
