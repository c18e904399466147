// Thin classes over SQLite's UTF-16 interface: a connection, a compiled
// statement and a cursor over a statement's rows. SQLite's result codes pass
// through; 1001 is a close without a connection, 1002 a finalize without a
// statement. No locks: one thread at a time per database.
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"

struct sqlite3;
struct sqlite3_stmt;

namespace _zenmo_vi {

class CVResultSet;

class CVStatement {
 public:
  enum { kNoStatement = 1002 };
  CVStatement() = default;
  virtual ~CVStatement();
  CVStatement(const CVStatement&) = delete;
  CVStatement& operator=(const CVStatement&) = delete;

  int Finalize();
  // Parameter indexes start at 1.
  int BindNull(int index);
  // A string without a buffer binds NULL.
  int BindString(int index, const CVString& value);
  int BindInt(int index, int value);
  int BindDouble(int index, double value);
  // A null data pointer binds NULL.
  int BindBlob(int index, const void* data, int bytes);
  // Steps once: 1 (statement reset for reuse) when done, else 0.
  int ExecUpdate();
  // Attaches the result set, rewound, when the statement yields a row.
  void ExecQuery(CVResultSet& result);

  sqlite3_stmt* m_hStmt = nullptr;
};

class CVResultSet {
 public:
  CVResultSet() = default;
  virtual ~CVResultSet();
  CVResultSet(const CVResultSet&) = delete;
  CVResultSet& operator=(const CVResultSet&) = delete;

  int Next();
  // Counts the rows by running the query once more; call before Next.
  int GetRowCount();
  int GetColumnCount();
  int GetIntValue(int column);
  double GetDoubleValue(int column);
  void GetStringValue(int column, CVString& out);
  // With a null buffer or *len below the size only the size is stored.
  void GetBlobValue(int column, void* buffer, int* len);
  void Close();

  CVStatement* m_pStatement = nullptr;
};

class CVDatabase {
 public:
  enum { kNotOpen = 1001 };
  CVDatabase() = default;
  virtual ~CVDatabase();
  CVDatabase(const CVDatabase&) = delete;
  CVDatabase& operator=(const CVDatabase&) = delete;

  int Open(const CVString& path);
  int Close();
  int CompileStatement(const CVString& sql, CVStatement& statement);
  int BeginTransaction();
  int CommitTransaction();
  int RollbackTransaction();
  bool IsTableExist(const CVString& table);
  bool IsColumnExist(const CVString& table, const CVString& column);
  static bool IsThreadSafe();

  sqlite3* m_hDb = nullptr;
};

}  // namespace _zenmo_vi
