/*
 * Stores values by key through one of two engines: a grid cache with its own files, or an SQLite
 * table with an optional memory cache in front. The engine has to be chosen before opening, since
 * opening, closing and the data calls branch on it. Data calls first shorten the key with
 * NormalizeKey, so both engines see the same form. In the SQLite engine, changes are counted in
 * m_nPending and committed together by a later Get, by Commit, by dropping the table or by Close.
 */
#include "mapkit/engine/services/storage/VDataStorage.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::CVDatabase;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVResultSet;
using _zenmo_vi::CVStatement;

// CreateInstance compares the interface names to pick the engine, and CreateSqliteStorage
// registers and creates under the library name, so both sides have to use these same strings.
const char* const kDataStorageFileLibName = "zenmo_base_datastorage_file_0";
const char* const kDataStorageFileInterface = "zenmo_base_datastorage_file_engine";
const char* const kDataStorageSqliteLibName = "zenmo_base_datastorage_sqlite_0";
const char* const kDataStorageSqliteInterface = "zenmo_base_datastorage_sqlite_engine";

namespace {

// Table names go into the SQL text, so only plain identifier characters.
bool IsPlainTableName(const CVString& name) {
  // SQLite cannot bind a table name as a parameter, so a quote, space or semicolon in it would
  // become part of the statement. An empty name passes here; OpenTable refuses it where a database
  // table is needed.
  for (int i = 0; i < name.GetLength(); ++i) {
    const unsigned short u = name.GetAt(i);
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

CVDataStorage::CVDataStorage() = default;

CVDataStorage::~CVDataStorage() { Close(); }

VRESULT CVDataStorage::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr) return VI_E_NOTIMPL;
  const char* kind = nullptr;
  if (interfaceName.Compare(kDataStorageFileInterface) == 0) kind = "file";
  else if (interfaceName.Compare(kDataStorageSqliteInterface) == 0) kind = "sqlite";
  if (kind == nullptr) return VI_E_NOTIMPL;
  auto* store = new (std::nothrow) CVDataStorage();
  if (store == nullptr) return VI_E_NOTIMPL;
  // The engine must be set before the store is handed out, as OpenTable refuses a store without
  // one. QueryInterface then adds the reference that the caller gives back with Release.
  store->SetEngine(kind);
  const VRESULT r = store->QueryInterface(interfaceName, out);
  if (r != VI_S_OK) {
    delete store;
    *out = nullptr;
  }
  return r;
}

// An unknown kind leaves the engine as it was. Set it before opening: Close decides by the engine
// which objects to free.
int CVDataStorage::SetEngine(const CVString& kind) {
  if (kind.Compare("file") != 0 && kind.Compare("sqlite") != 0) return 0;
  m_strEngine = kind;
  return 1;
}

// Gives a key of at most 31 units, the most the grid caches hold. Shorter keys pass unchanged;
// longer ones become their MD5 hex text, packed two characters to a unit, which makes 16 units.
// GetAllKeys therefore returns the packed form for a long key, not the original text. An empty key
// is refused.
bool CVDataStorage::NormalizeKey(const CVString& key, CVString& out) {
  const int n = key.GetLength();
  if (n == 0) return false;
  if (n < 32) {
    out = key;
    return true;
  }
  char hex[33] = {};
  _zenmo_vi::MD5 md5;
  md5.GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(key.GetString()), static_cast<unsigned>(n) * 2);
  if (std::strlen(hex) != 32) return false;
  unsigned short units[17] = {};
  for (int i = 0; i < 16; ++i) {
    // The first character goes into the low byte: "a1" becomes the unit 0x3161.
    units[i] = static_cast<unsigned short>(static_cast<unsigned char>(hex[2 * i]) |
                                           static_cast<unsigned char>(hex[2 * i + 1]) << 8);
  }
  out = CVString(units);
  return true;
}

VRESULT CVDataStorage::QueryInterface(const CVString& name, IVInterface** out) {
  if (out == nullptr ||
      (name.Compare(kDataStorageFileInterface) != 0 && name.Compare(kDataStorageSqliteInterface) != 0)) {
    return VI_E_NOTIMPL;
  }
  m_ref.AddRef();
  *out = this;
  return VI_S_OK;
}

int CVDataStorage::AddRef() { return m_ref.AddRef(); }

int CVDataStorage::Release() {
  // The count is kept in a local because the object may be gone on the next line. Deleting runs
  // Close, which commits pending changes.
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

int CVDataStorage::Open(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit,
                        int fileLimit, int option) {
  return OpenTable(folder, name, name, mode, memoryLimit, fileLimit, option);
}

int CVDataStorage::OpenTable(const CVString& folder, const CVString& name, const CVString& table,
                             const CVString& mode, int memoryLimit, int fileLimit, int option) {
  // The arguments are saved as given, before the checks and before negative limits are replaced,
  // so that Reopen passes on the same values. Close comes before the checks, so a refused call
  // leaves the store closed.
  m_strFolder = folder;
  m_strName = name;
  m_strMode = mode;
  m_nMemoryLimit = memoryLimit;
  m_nFileLimit = fileLimit;
  m_nOption = static_cast<unsigned>(option);
  Close();
  if (mode.IsEmpty() || mode.Compare("fifo") != 0 || m_strEngine.IsEmpty()) return 0;
  if (memoryLimit > kMaxLimit || fileLimit > kMaxLimit) return 0;
  if (!IsPlainTableName(table) && !(table.IsEmpty() && (folder.IsEmpty() || name.IsEmpty()))) return 0;
  // A negative limit means the largest one allowed. The check above has already refused values
  // over kMaxLimit.
  if (memoryLimit < 0) memoryLimit = kMaxLimit;
  if (fileLimit < 0) fileLimit = kMaxLimit;
  if (option < 0) option = 2147483647;
  // Files are used only with a folder, a name and both file limits other than 0. Otherwise the
  // store lives in memory, and then a memory limit of 0 leaves nothing to store in.
  const bool persistent = !folder.IsEmpty() && !name.IsEmpty() && fileLimit != 0 && option != 0;
  if (persistent && !CVFile::IsDirectoryExist(folder) && !CVFile::CreateDirectory(folder)) return 0;
  if (!persistent && memoryLimit == 0) return 0;
  m_strDataPath.Empty();
  if (IsFile()) {
    m_pGridCache = new (std::nothrow) CGridDataCache();
    if (!m_pGridCache) return 0;
    int ok;
    if (persistent) {
      // The parts are joined without a separator, so folder has to end with one: "/data/" and
      // "tiles" give "/data/tiles.idx" and "/data/tiles.dat".
      m_strDataPath = folder + name;
      // For the file engine fileLimit is the number of records and option the limit in bytes. The
      // SQLite branch below uses the two only through persistent.
      ok = m_pGridCache->Init(m_strDataPath + ".idx", m_strDataPath + ".dat", memoryLimit, fileLimit, option);
    } else {
      ok = m_pGridCache->Init(CVString(), CVString(), memoryLimit, 0, 0);
    }
    if (!ok) Close();
    return ok ? 1 : 0;
  }
  if (memoryLimit >= 1) {
    m_pMemCache = new (std::nothrow) CGridDataCache();
    if (!m_pMemCache || !m_pMemCache->Init(CVString(), CVString(), memoryLimit, 0, 0)) {
      Close();
      return 0;
    }
  }
  if (!persistent) return 1;
  if (table.IsEmpty()) {
    Close();
    return 0;
  }
  m_strDataPath = folder + name + ".sdb";
  m_strTable = table;
  m_pDatabase = new (std::nothrow) CVDatabase();
  if (!m_pDatabase || m_pDatabase->Open(m_strDataPath) != 0) {
    Close();
    return 0;
  }
  if (!m_pDatabase->IsTableExist(m_strTable) && !CreateSchema()) {
    Close();
    return 0;
  }
  // Opened after the schema exists, so the first changes already fall into a transaction and are
  // not committed one by one.
  m_pDatabase->BeginTransaction();
  return 1;
}

// Can be called again at any time, since the pointers are null afterwards. For SQLite the pending
// changes must be committed before the database is closed, or they would be lost.
int CVDataStorage::Close() {
  if (IsFile()) {
    delete m_pGridCache;  // writes its index back
    m_pGridCache = nullptr;
    return 1;
  }
  if (m_pDatabase) {
    if (m_nPending > 0) {
      m_nPending = 0;
      m_pDatabase->CommitTransaction();
    }
    m_pDatabase->Close();
    delete m_pDatabase;
    m_pDatabase = nullptr;
  }
  delete m_pMemCache;
  m_pMemCache = nullptr;
  return 1;
}

int CVDataStorage::Reopen() {
  // The cast brings back a negative option: -1 was kept as 4294967295 and becomes -1 again.
  return Open(m_strFolder, m_strName, m_strMode, m_nMemoryLimit, m_nFileLimit, static_cast<int>(m_nOption));
}

// Compiles, binds and runs one statement. Parameter indexes start at 1 as in SQLite, and an index
// of 0 means there is nothing to bind, so the schema statements pass 0 for both.
int CVDataStorage::RunUpdate(const CVString& sql, const CVString* key, int keyIndex, const void* blob,
                             int blobLength, int blobIndex) {
  if (!m_pDatabase) return 0;
  CVStatement st;
  if (m_pDatabase->CompileStatement(sql, st) != 0 || st.m_hStmt == nullptr) return 0;
  if (key && keyIndex > 0 && st.BindString(keyIndex, *key) != 0) return 0;
  if (blobIndex > 0 && st.BindBlob(blobIndex, blob, blobLength) != 0) return 0;
  return st.ExecUpdate();
}

int CVDataStorage::CreateSchema() {
  const CVString& t = m_strTable;
  // SQLite takes up this setting only while the database has no tables, so it has to run before
  // CREATE TABLE.
  if (!RunUpdate(CVString("PRAGMA auto_vacuum = 1;"), nullptr, 0, nullptr, 0, 0)) return 0;
  // The growing id records the order of insertion, which KeysInOrder sorts by. The index on key is
  // not unique, so a key can have several rows; Update and Remove act on all rows of a key.
  if (!RunUpdate("CREATE TABLE " + t + " ( id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(64), value blob )",
                 nullptr, 0, nullptr, 0, 0)) {
    return 0;
  }
  return RunUpdate("CREATE INDEX " + t + "_idx_key" + " ON " + t + "( key )", nullptr, 0, nullptr, 0, 0);
}

// Needs an open database. It ends the current transaction, so a caller that goes on using the
// table has to begin a new one, as Clear does. The result is that of dropping the table alone.
int CVDataStorage::DropTable() {
  const int d = RunUpdate("DROP TABLE IF EXISTS " + m_strTable, nullptr, 0, nullptr, 0, 0);
  RunUpdate("DROP INDEX IF EXISTS " + m_strTable + "_idx_key", nullptr, 0, nullptr, 0, 0);
  m_nPending = 0;
  m_pDatabase->CommitTransaction();
  return d;
}

int CVDataStorage::Put(const CVString& key, const void* data, int length) {
  CVString k;
  if (!data || length <= 0 || !NormalizeKey(key, k)) return 0;
  if (IsFile()) return m_pGridCache ? m_pGridCache->Put(k, data, length, true) : 0;
  int m = 0, d = 0;
  // The memory cache has no files behind it in this engine, hence false for toFile. One of the two
  // stores taking the value is enough for a result of 1.
  if (m_pMemCache) m = m_pMemCache->Put(k, data, length, false);
  if (m_pDatabase && RunUpdate("INSERT INTO " + m_strTable + " ( key, value )" + "VALUES( ?, ? )", &k, 1, data,
                               length, 2)) {
    ++m_nPending;
    d = 1;
  }
  return (m || d) ? 1 : 0;
}

// The typed calls store the raw bytes of the value in the machine's own byte order, without a type
// mark, so the reader has to ask for the type that was written.
int CVDataStorage::PutInt(const CVString& key, int32_t value) { return Put(key, &value, sizeof value); }
int CVDataStorage::PutUInt(const CVString& key, uint32_t value) { return Put(key, &value, sizeof value); }
int CVDataStorage::PutInt64(const CVString& key, int64_t value) { return Put(key, &value, sizeof value); }
int CVDataStorage::PutShort(const CVString& key, int16_t value) { return Put(key, &value, sizeof value); }
int CVDataStorage::PutFloat(const CVString& key, float value) { return Put(key, &value, sizeof value); }
int CVDataStorage::PutDouble(const CVString& key, double value) { return Put(key, &value, sizeof value); }
int CVDataStorage::PutString(const CVString& key, const CVString& value) {
  // Stores the units without a terminator, 2 bytes each: "abc" takes 6 bytes. An empty string has
  // length 0, which Put refuses.
  return Put(key, value.GetString(), value.GetLength() * 2);
}

// On success the caller owns the buffer and frees it with CVMem::Deallocate; on 0, out and length
// are not written. The SQLite engine asks the memory cache first, and a value found in the
// database is not added to that cache.
int CVDataStorage::Get(const CVString& key, void** out, int* length) {
  CVString k;
  if (!out || !length || !NormalizeKey(key, k)) return 0;
  if (IsFile()) {
    if (!m_pGridCache) return 0;
    int n = 0;
    void* p = m_pGridCache->Get(k, &n);
    if (!p) return 0;
    *out = p;
    *length = n;
    return 1;
  }
  if (m_pMemCache) {
    int n = 0;
    if (void* p = m_pMemCache->Get(k, &n)) {
      *out = p;
      *length = n;
      return 1;
    }
  }
  if (!m_pDatabase) return 0;
  bool row = false;
  void* value = nullptr;
  int size = 0;
  {
    CVStatement st;
    if (m_pDatabase->CompileStatement("SELECT value FROM " + m_strTable + " WHERE key = ?", st) != 0 ||
        st.m_hStmt == nullptr || st.BindString(1, k) != 0) {
      return 0;
    }
    CVResultSet rows;
    st.ExecQuery(rows);
    if (rows.Next()) {
      row = true;
      // The first call, without a buffer, only fetches the size; the second fills the buffer
      // allocated for it. An empty blob leaves value null and ends as not found.
      rows.GetBlobValue(0, nullptr, &size);
      if (size > 0) {
        value = CVMem::Allocate(size, __FILE__, __LINE__);
        int got = size;
        if (value) rows.GetBlobValue(0, value, &got);
      }
    }
  }
  // The block above ends the lifetime of the statement and its rows, so the commit runs after the
  // query is over. Put, Remove and Update only count changes; this is where a long run of them is
  // committed, once a read finds a row and more than kCommitAfter are pending.
  if (row && m_nPending > kCommitAfter) {
    m_nPending = 0;
    m_pDatabase->CommitTransaction();
  }
  if (!value) return 0;
  *out = value;
  *length = size;
  return 1;
}

// Copies the first sizeof(T) bytes and frees the buffer from Get. A value stored with PutInt has 4
// bytes, so GetInt64 returns 0 for it and leaves out unchanged, while a longer value is accepted
// and its remaining bytes are ignored.
template <class T>
int CVDataStorage::GetTyped(const CVString& key, T* out) {
  void* p = nullptr;
  int n = 0;
  if (!out || !Get(key, &p, &n)) return 0;
  // A value shorter than the type is not read past its end.
  const bool ok = n >= static_cast<int>(sizeof(T));
  if (ok) std::memcpy(out, p, sizeof(T));
  CVMem::Deallocate(p);
  return ok ? 1 : 0;
}

int CVDataStorage::GetInt(const CVString& key, int32_t* out) { return GetTyped(key, out); }
int CVDataStorage::GetUInt(const CVString& key, uint32_t* out) { return GetTyped(key, out); }
int CVDataStorage::GetShort(const CVString& key, int16_t* out) { return GetTyped(key, out); }
int CVDataStorage::GetInt64(const CVString& key, int64_t* out) { return GetTyped(key, out); }
int CVDataStorage::GetFloat(const CVString& key, float* out) { return GetTyped(key, out); }
int CVDataStorage::GetDouble(const CVString& key, double* out) { return GetTyped(key, out); }

int CVDataStorage::GetString(const CVString& key, CVString& out) {
  void* p = nullptr;
  int n = 0;
  if (!Get(key, &p, &n)) return 0;
  // An odd last byte is dropped, so 7 bytes give 3 units. The text buffer then needs (3 + 1) * 2 =
  // 8 bytes, because the stored value has no terminator.
  const int units = n / 2;
  int ok = 0;
  if (units > 0) {
    auto* text = static_cast<unsigned short*>(CVMem::Allocate((units + 1) * 2, __FILE__, __LINE__));
    if (text) {
      std::memcpy(text, p, static_cast<size_t>(units) * 2);
      text[units] = 0;
      out = text;
      CVMem::Deallocate(text);
      ok = 1;
    }
  }
  CVMem::Deallocate(p);
  return ok;
}

int CVDataStorage::Exists(const CVString& key) {
  CVString k;
  if (!NormalizeKey(key, k)) return 0;
  if (IsFile()) return m_pGridCache ? m_pGridCache->Exists(k) : 0;
  if (m_pMemCache && m_pMemCache->Exists(k)) return 1;
  if (!m_pDatabase) return 0;
  CVStatement st;
  if (m_pDatabase->CompileStatement("SELECT key FROM " + m_strTable + " WHERE key = ?", st) != 0 ||
      st.m_hStmt == nullptr || st.BindString(1, k) != 0) {
    return 0;
  }
  CVResultSet rows;
  st.ExecQuery(rows);
  return rows.Next() ? 1 : 0;
}

int CVDataStorage::Remove(const CVString& key) {
  CVString k;
  // Exists gets the original key and shortens it itself. Removing an unknown key returns 0 before
  // anything is changed or counted as pending.
  if (!NormalizeKey(key, k) || !Exists(key)) return 0;
  if (IsFile()) {
    if (!m_pGridCache) return 0;
    m_pGridCache->Remove(k, true);
    return 1;
  }
  int m = 0, d = 0;
  if (m_pMemCache) {
    m_pMemCache->Remove(k, false);
    m = 1;
  }
  if (m_pDatabase && RunUpdate("DELETE FROM " + m_strTable + " WHERE key = ?", &k, 1, nullptr, 0, 0)) {
    ++m_nPending;
    d = 1;
  }
  return (m || d) ? 1 : 0;
}

int CVDataStorage::Update(const CVString& key, const void* data, int length) {
  if (IsFile()) {
    // The grid cache keeps the value of a key it already holds, so the old entry has to go before
    // Put can store the new one. The result of Remove is ignored, so an unknown key is simply
    // added.
    Remove(key);
    return Put(key, data, length);
  }
  CVString k;
  if (!m_pDatabase || !data || length <= 0 || !NormalizeKey(key, k)) return 0;
  // The placeholders are in the reverse order of the INSERT: the value is number 1 and the key
  // number 2.
  if (!RunUpdate("UPDATE " + m_strTable + " SET value =  ?   WHERE key = ?", &k, 2, data, length, 1)) return 0;
  ++m_nPending;
  return 1;
}

int CVDataStorage::GetAllKeys(CVArray<CVString>& out) {
  if (out.GetSize() != 0) return 0;
  if (IsFile()) return m_pGridCache ? m_pGridCache->GetAllKeys(out) : 0;
  int d = 0;
  if (m_pDatabase) {
    CVStatement st;
    if (m_pDatabase->CompileStatement("SELECT key FROM " + m_strTable, st) == 0 && st.m_hStmt) {
      CVResultSet rows;
      st.ExecQuery(rows);
      while (rows.Next()) {
        CVString key;
        rows.GetStringValue(0, key);
        out.Add(key);
        d = 1;
      }
    }
  }
  int m = 0;
  if (m_pMemCache) {
    if (d) {
      // Memory keys are collected apart and added only if out does not have them yet, so a key
      // held in both places appears once. The search compares each memory key with the whole list,
      // which grows costly with many keys.
      CVArray<CVString> memory;
      m = m_pMemCache->GetAllKeys(memory);
      for (int i = 0; i < memory.GetSize(); ++i) {
        bool known = false;
        for (int j = 0; j < out.GetSize() && !known; ++j) known = out[j] == memory[i];
        if (!known) out.Add(memory[i]);
      }
    } else {
      m = m_pMemCache->GetAllKeys(out);
    }
  }
  return (d || m) ? 1 : 0;
}

int CVDataStorage::HasColumn(const CVString& column) {
  if (!IsSqlite() || !m_pDatabase || column.IsEmpty()) return 0;
  return m_pDatabase->IsColumnExist(m_strTable, column) ? 1 : 0;
}

int CVDataStorage::Clear() {
  if (IsFile()) return m_pGridCache ? m_pGridCache->Clear() : 0;
  int m = 0, d = 0;
  if (m_pMemCache) m = m_pMemCache->Clear();
  if (m_pDatabase) {
    d = DropTable();
    // DropTable has removed the table and ended the transaction, so both are made again before the
    // next change. If the table cannot be created, the store is closed.
    if (!m_pDatabase->IsTableExist(m_strTable) && !CreateSchema()) {
      Close();
      return 0;
    }
    m_pDatabase->BeginTransaction();
  }
  return (m || d) ? 1 : 0;
}

int CVDataStorage::RemoveFiles() {
  if (IsFile()) {
    // The cache is deleted first because it still writes its index on the way out; the files can
    // go only after that. A store in memory has an empty path and returns 0.
    delete m_pGridCache;
    m_pGridCache = nullptr;
    if (m_strDataPath.IsEmpty()) return 0;
    const bool index = CVFile::Remove(m_strDataPath + ".idx");
    const bool data = CVFile::Remove(m_strDataPath + ".dat");
    return (index && data) ? 1 : 0;
  }
  int m = 0, d = 0;
  if (m_pMemCache) m = m_pMemCache->Clear();
  // For SQLite this drops the table and its index; the database file stays, and the table is not
  // created again here.
  if (m_pDatabase) d = DropTable();
  return (m || d) ? 1 : 0;
}

int CVDataStorage::GetFileSize() {
  if (IsFile()) return m_pGridCache ? m_pGridCache->GetFileSize() : 0;
  if (!m_pDatabase) return 0;
  CVFile f;
  return f.Open(m_strDataPath, CVFile::kRead) ? f.GetLength() : 0;
}

// The file engine counts distinct keys. SQLite counts the rows of the table, so entries held only
// in memory are not included.
int CVDataStorage::GetCount() {
  if (IsFile()) {
    if (!m_pGridCache) return 0;
    CVArray<CVString> keys;
    m_pGridCache->GetAllKeys(keys);
    return keys.GetSize();
  }
  if (!m_pDatabase) return 0;
  CVStatement st;
  if (m_pDatabase->CompileStatement("SELECT count(*) FROM " + m_strTable, st) != 0 || !st.m_hStmt) return 0;
  CVResultSet rows;
  st.ExecQuery(rows);
  return rows.Next() ? rows.GetIntValue(0) : 0;
}

int CVDataStorage::KeysInOrder(CVArray<CVString>& out, int offset, int count, bool ascending) {
  if (IsFile()) {
    if (!m_pGridCache) return 0;
    CVArray<CVString> keys;
    m_pGridCache->GetAllKeys(keys);
    const int n = keys.GetSize();
    if (offset < 0 || count <= 0) return out.GetSize();
    if (ascending) {
      // The list runs from most recent to oldest, so ascending order walks it from the end. With 5
      // keys, offset 1 and count 2, d is 4 and keys[3] and keys[2] are added; descending order
      // adds keys[1] and keys[2]. An offset past the end adds nothing.
      const int d = n - offset;
      for (int i = d - 1; d > 0 && i >= 0 && i >= d - count; --i) out.Add(keys[i]);
    } else {
      for (int i = offset; i < n && i < offset + count; ++i) out.Add(keys[i]);
    }
    return out.GetSize();
  }
  if (!m_pDatabase) return 0;
  char tail[96];
  // Both numbers are formatted as integers, so the text stays within 56 bytes including the
  // terminator, even with the longest values.
  std::snprintf(tail, sizeof tail, ascending ? " order by id asc LIMIT %d OFFSET %d " : " order by id desc LIMIT %d OFFSET %d ",
                count, offset);
  CVStatement st;
  if (m_pDatabase->CompileStatement("SELECT key FROM " + m_strTable + tail, st) != 0 || !st.m_hStmt) return 0;
  CVResultSet rows;
  st.ExecQuery(rows);
  int n = 0;
  while (rows.Next()) {
    CVString key;
    rows.GetStringValue(0, key);
    out.Add(key);
    ++n;
  }
  // Counts the rows added by this call, whereas the file branch returns the full size of out,
  // including keys that were there before.
  return n;
}

int CVDataStorage::GetKeysAscending(CVArray<CVString>& out, int offset, int count) {
  return KeysInOrder(out, offset, count, true);
}

int CVDataStorage::GetKeysDescending(CVArray<CVString>& out, int offset, int count) {
  return KeysInOrder(out, offset, count, false);
}

// Makes the changes so far permanent without waiting for a Get or Close. The file engine has no
// database and returns 0.
int CVDataStorage::Commit() {
  if (!m_pDatabase) return 0;
  m_nPending = 0;
  m_pDatabase->CommitTransaction();
  return 1;
}

IVDataStorageInterface* CreateSqliteStorage() {
  // Registration must come first, as the registry creates the object through the function given
  // here. The cast below fits because CreateInstance puts a CVDataStorage into out.
  CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kDataStorageSqliteLibName, kDataStorageSqliteInterface, &out) != VI_S_OK)
    return nullptr;
  return static_cast<IVDataStorageInterface*>(out);
}

}  // namespace _zenmo_framework
