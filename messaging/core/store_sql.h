// Statement handling shared by the store's operations: prepare, bind, step and
// finalize within one call. Internal to the store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Teluma::store {

// Configures SQLite for serialized use once per process and never shuts it
// down: other parts of the process keep databases of their own open.
void ConfigureSqliteOnce();
// Opens (creating when missing) a database for use from any thread, in WAL
// journal mode with synchronous NORMAL: a committed save survives a crash of
// the process and readers never block the writer. Every connection the store
// opens waits for a busy file up to the setting "messaging.store_busy_timeout_ms"
// (default 5000) before a statement fails.
sqlite3* OpenDatabase(const std::string& path);

// The indexes beside tlt_mi that the save and history paging need: the
// message UID (duplicate check, lookups by UID) and the send time (the
// newest message of all, the anchor of paging from the newest). Files at the
// newest version get them on open and after an upgrade; older readers ignore
// an index, so the stored format stays the same.
bool EnsureLookupIndexes(sqlite3* db);

// Statements kept prepared on one connection for the paths that run the same
// few texts many times (the save runs up to six per message). Used only under
// the store's handle lock; Clear before the connection closes.
class StmtCache {
 public:
  StmtCache() = default;
  ~StmtCache() { Clear(); }
  StmtCache(const StmtCache&) = delete;
  StmtCache& operator=(const StmtCache&) = delete;

  // The statement for sql, prepared on first use; null when it cannot be
  // prepared. A text already taken and not yet given back gets a statement
  // of its own, which Give finalizes.
  sqlite3_stmt* Take(sqlite3* db, const char* sql);
  // Resets the statement, so that no read stays open, and keeps it.
  void Give(sqlite3_stmt* stmt);
  void Clear();

 private:
  struct Entry {
    const char* sql;  // static texts only
    sqlite3_stmt* stmt;
    bool taken;
  };
  std::vector<Entry> entries_;
};

class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) {
    if (db) sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  // A statement of the cache, given back when this goes out of scope.
  Stmt(StmtCache& cache, sqlite3* db, const char* sql) : cache_(&cache) {
    if (db) stmt_ = cache.Take(db, sql);
  }
  ~Stmt() {
    if (cache_)
      cache_->Give(stmt_);
    else
      sqlite3_finalize(stmt_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  int ParamCount() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

  // Parameters count from 1. A null text binds SQL NULL.
  Stmt& Bind(int i, const char* text) {
    if (stmt_) {
      if (text)
        sqlite3_bind_text(stmt_, i, text, -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(stmt_, i);
    }
    return *this;
  }
  Stmt& Bind(int i, const std::string& text) {
    if (stmt_) sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, int32_t v) { return Bind(i, static_cast<int64_t>(v)); }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
  bool Row() { return Step() == SQLITE_ROW; }
  bool Done() { return Step() == SQLITE_DONE; }

  // A NULL column reads as the empty text.
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  int64_t Int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  int32_t Int(int col) const { return sqlite3_column_int(stmt_, col); }

 private:
  StmtCache* cache_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// True when the query (with one text parameter) gives a row. The statement is
// finalized at once, so that no read stays open across a following write.
inline bool Exists(sqlite3* db, const char* sql, const std::string& arg) {
  Stmt s(db, sql);
  return s.Bind(1, arg).Row();
}

// The same for an id and a conversation type.
inline bool Exists(sqlite3* db, const char* sql, const char* id, int32_t type) {
  Stmt s(db, sql);
  return s.Bind(1, id).Bind(2, type).Row();
}

inline bool TableExists(sqlite3* db, const std::string& name) {
  return Exists(db, "SELECT name FROM sqlite_master WHERE type='table' AND name=?", name);
}

// Hands rows out as a new array owned by the caller; false (and nothing
// handed out) when there are none.
template <class T>
bool HandOut(std::vector<T>& rows, T** out, int* out_count) {
  if (rows.empty()) return false;
  T* array = new T[rows.size()];
  for (size_t i = 0; i < rows.size(); ++i) array[i] = std::move(rows[i]);
  *out = array;
  *out_count = static_cast<int>(rows.size());
  return true;
}

// Integer lists reach SQL as one bound JSON array: "... IN(SELECT value FROM json_each(?))".
std::string IntListJson(const int32_t* values, int count);
std::string IntListJson(const int64_t* values, int count);

// Replaces the version row: the version text, the constant '2000' and the
// current time in whole seconds as milliseconds.
bool WriteVersionRow(sqlite3* db, const std::string& version);

// The CREATE texts of the newest schema, in the order of the table names,
// with the index right after TLT_MESSAGE.
extern const char* const kNewestSchema[];
extern const int kNewestSchemaCount;

}  // namespace Teluma::store
