// The kit's thin SQLite layer: a connection for a path with open, close,
// updates and queries with bound "?" arguments, and a result set read by
// column name, where NULL reads as absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tlkit {

// A bound argument: SQL NULL, an integer or a text.
using DBArg = std::variant<std::nullptr_t, int64_t, std::string>;
using DBArgs = std::vector<DBArg>;

// An absent text binds NULL.
inline DBArg TextArg(const std::optional<std::string>& text) {
  if (text) return DBArg(*text);
  return DBArg(nullptr);
}

class DBResultSet {
 public:
  ~DBResultSet();
  DBResultSet(const DBResultSet&) = delete;
  DBResultSet& operator=(const DBResultSet&) = delete;

  bool next();
  // 0 for NULL or an unknown column.
  int64_t intForColumn(const std::string& column) const;
  // None for NULL or an unknown column.
  std::optional<std::string> stringForColumn(const std::string& column) const;

 private:
  friend class Database;
  explicit DBResultSet(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int ColumnIndex(const std::string& column) const;
  sqlite3_stmt* stmt_;
};

// One connection; used by one thread at a time.
class Database {
 public:
  explicit Database(std::string path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Creates the file when missing; never creates folders. True when open
  // (at once when already open).
  bool open();
  void close();
  bool isOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }

  bool executeUpdate(const std::string& sql, const DBArgs& args = {});
  // Null when the statement cannot be prepared or bound.
  std::unique_ptr<DBResultSet> executeQuery(const std::string& sql, const DBArgs& args = {});

 private:
  sqlite3_stmt* Prepare(const std::string& sql, const DBArgs& args);
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace tlkit
